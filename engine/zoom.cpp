// The pattern's sampling frequency, from the zoom setting.
#include "engine/zoom.h"

#include <algorithm>
#include <cmath>

std::int32_t zoomSteps(std::int32_t zoom)
{
    const std::int32_t z = std::clamp<std::int32_t>(zoom, 0, 100);
    // The exponent 7 - t falls from 1 at zoom 0 to -5 at zoom 100, so the truncated result runs
    // from 200 to 3.
    const float t = static_cast<float>(z * 6 / 100.0 + 6.0);
    return static_cast<std::int32_t>(std::pow(2.0, 7.0 - t) * 100.0);
}

float zoomFrequency(std::int32_t steps, std::int32_t previewScale)
{
    return static_cast<float>(steps * 0.001 * previewScale);
}
