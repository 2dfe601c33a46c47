// Where a window of another program stands on an X11 screen, asked of the X server through the connection
// Qt's X11 platform holds. libxcb is looked up at run time, as that platform has loaded it.
#pragma once
#include <QRect>

#include <cstdint>

namespace dialogqt {

// The client area of X11 window window in root-window (screen) coordinates; empty when the platform is
// not X11, the window does not exist, or the server cannot say.
QRect x11WindowArea(std::uintptr_t window);

}  // namespace dialogqt
