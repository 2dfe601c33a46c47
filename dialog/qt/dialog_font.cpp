// The dialog font and its base units.
#include "dialog/qt/dialog_font.h"

#include <QFontMetrics>
#include <QString>

namespace dialogqt {

QFont dialogFont()
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

DialogBaseUnits dialogBaseUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Halves are rounded up in whole numbers: 338 pixels for the 52 letters give 338 / 26 = 13,
    // then (13 + 1) / 2 = 7; 312 pixels give 6.
    return DialogBaseUnits{(letters / 26 + 1) / 2, metrics.height()};
}

}  // namespace dialogqt
