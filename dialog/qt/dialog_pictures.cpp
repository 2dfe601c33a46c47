// Loads the dialog's pictures from the resources compiled into the view library.
#include "dialog/qt/dialog_pictures.h"

#include <QPixmap>
#include <QString>

namespace dialogqt {

QImage dialogPicture(const char* fileName)
{
    // The name is appended as it stands, so "background.png" is looked up as
    // ":/dialog/background.png".
    QImage picture(QStringLiteral(":/dialog/") + QString::fromLatin1(fileName));
    // A null image goes back unconverted; callers test for it with isNull() and paint a
    // substitute, such as the view's plain grey background.
    if (picture.isNull())
        return picture;
    // Palette and 24-bit pictures are converted once, so painting them is a plain copy.
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The names are string literals, so callers never free them.
const char* iconFileName(IconId icon)
{
    switch (icon) {
    case IconId::None: return nullptr;
    case IconId::Next: return "icon_next.png";
    case IconId::Caret: return "icon_caret.png";
    case IconId::ZoomIn: return "icon_plus.png";
    case IconId::ZoomOut: return "icon_minus.png";
    case IconId::Info: return "icon_info.png";
    case IconId::Randomseed: return "icon_randomseed.png";
    case IconId::Reset: return "icon_reset.png";
    case IconId::Psd: return "icon_psd.png";
    case IconId::Randomize: return "icon_randomize.png";
    case IconId::Dice3: return "icon_dice3.png";
    // Only the underscore before the dot tells this file from Dice3's.
    case IconId::Dice3Small: return "icon_dice3_.png";
    case IconId::Load: return "icon_load.png";
    case IconId::Save: return "icon_save.png";
    case IconId::Undo: return "icon_undo.png";
    case IconId::Logo: return "logo.png";
    }
    // Reached only by a value with no case above; without a default label, compilers can warn
    // about a forgotten enumerator.
    return nullptr;
}

QIcon buttonIcon(IconId icon)
{
    const char* name = iconFileName(icon);
    if (!name)
        return {};
    const QImage picture = dialogPicture(name);
    // setButtonIcon clears the caption first, so an empty icon leaves the button blank.
    return picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture));
}

}  // namespace dialogqt
