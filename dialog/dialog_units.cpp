// Dialog units in pixels.
#include "dialog/dialog_units.h"

PixelRect dialogUnitsToPixels(PixelRect units, DialogBaseUnits base)
{
    // Half a pixel and more rounds up, as template units are converted on the platform the layout comes from.
    const auto x = [&](std::int32_t u) { return (u * base.x + 2) / 4; };
    const auto y = [&](std::int32_t u) { return (u * base.y + 4) / 8; };
    return PixelRect{y(units.top), x(units.left), y(units.bottom), x(units.right)};
}
