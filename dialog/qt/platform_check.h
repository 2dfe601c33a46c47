// Decides, before any QApplication exists, whether Qt can start a window-system platform in this process,
// so that a missing display or platform plugin becomes one line for the host instead of Qt aborting.
#pragma once
#include <string>

namespace dialogqt {

struct PlatformChoice {
    bool usable = false;
    std::string platform;  // the platform Qt will start, when usable
    std::string problem;   // what is missing and what to set, when not
};

// Reads QT_QPA_PLATFORM (a list separated by ';' as Qt reads it; unset means xcb, then wayland) and checks
// each candidate in order: xcb needs DISPLAY and an X connection that opens, wayland needs WAYLAND_DISPLAY,
// and every platform needs its plugin file to load.
PlatformChoice choosePlatform();

}  // namespace dialogqt
