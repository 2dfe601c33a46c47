// The memory dots and the thumbnail well: their gestures, hover, the well's clicks and the dots' part of the
// opening sequence.
#include "dialog/dialog_controller.h"

void DialogController::clearMemoryDotDisplay() {}
void DialogController::showStoredMemoryDots() {}
void DialogController::storeOpeningSettingsInFreeDot() {}
void DialogController::showHoveredDotInWell() {}
void DialogController::discardMemoryDotDisplay() {}
void DialogController::memoryDotCommand(int) {}
bool DialogController::memoryDotHoldsSettings(int) const { return false; }
bool DialogController::wellShowsDot() const { return false; }
void DialogController::demoteCurrentDot() {}
