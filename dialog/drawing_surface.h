// The dialog's drawing surface, which the host's display service draws into and the view paints.
#pragma once
#include <cstdint>

// RGBA 8-bit pixels, row by row (the host draws into it like a device context).
struct DrawingSurface {
    std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rowBytes = 0;
};
