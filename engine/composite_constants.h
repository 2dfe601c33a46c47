// The numbers and steps that the scalar composite (pixel_render.cpp) and its SIMD rows (composite_simd.cpp)
// share, written once so that the two forms cannot drift apart: the mask byte's scale, the fade towards what
// lies behind a partly selected pixel and the preview's checkerboard.
#pragma once
#include <cstdint>

// A mask byte b is the selection b x kMaskByteScale (not b / 255: the product rounds differently).
inline constexpr float kMaskByteScale = 0.003921568627451f;

// Where the mask m is below 1, a channel moves from the glued result towards what lies behind the pixel:
// (result - behind) x m + behind, in single precision and in this order.
inline constexpr float maskFade(float result, float behind, float m)
{
    return (result - behind) * m + behind;
}

// Behind the preview's selection: squares of 8 x 8 pixels, light where this bit of column ^ row is clear.
inline constexpr std::int32_t kCheckerSquareBit = 8;
inline constexpr float kCheckerLight = 1.0f;
inline constexpr float kCheckerDark = 0.8f;
inline constexpr float checkerboardShade(std::int32_t column, std::int32_t row)
{
    return ((column ^ row) & kCheckerSquareBit) == 0 ? kCheckerLight : kCheckerDark;
}
