// The dialog font and its base units, which turn the dialog-unit layouts of the smaller windows into pixels.
#pragma once
#include <QFont>

#include "dialog/dialog_units.h"

namespace dialogqt {

// The dialog font: an 8-point sans fixed at 11 pixels, as the main dialog's native controls use it.
QFont dialogFont();

// The font's average width of the 52 letters A..Z a..z (rounded) and its height, in pixels.
DialogBaseUnits dialogBaseUnits(const QFont& font);

}  // namespace dialogqt
