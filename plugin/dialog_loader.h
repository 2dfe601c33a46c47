// The dialog's view library (Prismatoria-dialog.so beside the module's own file): loaded on first use and
// kept for the life of the process, so that runs without the dialog never map a toolkit library.
#pragma once
#include <string>

#include "dialog/dialog_library.h"

struct DialogLibrary {
    PrismatoriaDialogRunProc run = nullptr;   // null when the library or its entry could not be found
    PrismatoriaAboutRunProc about = nullptr;  // the About box alone, for the host's About command
    PrismatoriaAlertRunProc alert = nullptr;  // the "Plug-in error" alert
    std::string problem;                      // one line saying why, when run is null
};

// Loads the library the first time it is asked for; every later call answers what the first one found.
const DialogLibrary& dialogLibrary();

// Whether the process names a window system Qt could use (QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY):
// without one, the module shows no window at all and does not load the library for one.
bool windowSystemNamed();
