// The companion windows (About, Info, the PSD size dialog and its export) and the tooltips, as the
// controller opens and closes them.
#include "dialog/dialog_controller.h"

void DialogController::createTooltips() {}
void DialogController::openPsdSizeDialog() {}
void DialogController::openAboutBox() {}
void DialogController::openInfoBox() {}
void DialogController::forgetDialogWindow() {}
void DialogController::closeCompanionWindows() {}
