// Dialog units: the layouts of the dialog's smaller windows are given in the units of native dialog
// templates, quarters of the dialog font's average character width across and eighths of its height down.
#pragma once
#include <cstdint>

#include "image/pixel_rect.h"

// The dialog font's base units, as native dialog templates measure them: the average width of the letters
// A to Z and a to z, rounded, and the font's height, in pixels.
struct DialogBaseUnits {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Template units in pixels: x * base.x / 4 and y * base.y / 8, rounded to the nearest pixel.
PixelRect dialogUnitsToPixels(PixelRect units, DialogBaseUnits base);
