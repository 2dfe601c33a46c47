// The building blocks that the glue modes share, on 15-bit fixed-point channels (32768 = 1.0).
#pragma once
#include <algorithm>
#include <cstdint>

#include "glue/rgba.h"

namespace glueblocks {

using Fixed = std::int32_t;

inline constexpr Fixed ONE = 32768;
inline constexpr Fixed HALF = 16384;

// Channel products stay within 32768 x 32768 = 2^30, so every formula fits 32-bit signed arithmetic.
struct FixedRgb {
    Fixed c[3];
};

// trunc(v x 32768) in single precision; values outside [0, 1] (not produced by callers) are limited first.
inline Fixed toFixed(float v)
{
    const float scaled = v * 32768.0f;
    if (!(scaled > 0.0f))
        return 0;
    return scaled >= 32768.0f ? ONE : static_cast<Fixed>(scaled);
}

// trunc(x) of a float result of the colour-space families; the limits only keep the conversion defined.
inline Fixed truncToFixed(float x)
{
    if (!(x > -1073741824.0f))
        return x < 0.0f ? -1073741824 : 0;
    return x < 1073741824.0f ? static_cast<Fixed>(x) : 1073741824;
}

inline float fromFixed(Fixed v)
{
    return static_cast<float>(v) * (1.0f / 32768.0f);
}

inline FixedRgb toFixed(const Rgba& c)
{
    return {{toFixed(c.r), toFixed(c.g), toFixed(c.b)}};
}

inline Fixed clampOne(Fixed x)
{
    return std::clamp(x, 0, ONE);
}

// Hard light: t decides the branch.
inline Fixed HL(Fixed t, Fixed b)
{
    return t < HALF ? (t * b) >> 14 : ONE - (((ONE - t) * (ONE - b)) >> 14);
}

// Pin light of light over base.
inline Fixed PL(Fixed base, Fixed light)
{
    return light < HALF ? std::min(base, 2 * light) : std::max(base, 2 * light - ONE);
}

// From x towards y by t.
inline Fixed mix(Fixed x, Fixed y, Fixed t)
{
    return (y * t + (ONE - t) * x) >> 15;
}

// Integer luma kept at full scale, its low 8 bits cleared.
inline Fixed L8(const FixedRgb& c)
{
    return (77 * c.c[0] + 150 * c.c[1] + 28 * c.c[2]) & ~Fixed{255};
}

// Float luma in [0, 1].
inline float Ylum(const FixedRgb& c)
{
    return static_cast<float>((77 * c.c[0] + 150 * c.c[1] + 28 * c.c[2]) >> 8) * (1.0f / 32768.0f);
}

// a relative to b: 0.5 at a = b, towards 0 as b outgrows a and towards 1 as a outgrows b.
inline float D(float a, float b)
{
    double d;
    if (b > a)
        d = b > 0.0f ? static_cast<double>(a) * 0.5 / static_cast<double>(b) : 1.0;
    else
        d = a > 0.0f ? 1.0 - static_cast<double>(b) * 0.5 / static_cast<double>(a) : 1.0;
    return static_cast<float>(std::min(d, 1.0));
}

// Distance of l from 0.5, doubled: 0 at mid lightness, 1 at black and white.
inline float bend(float l)
{
    const double f = 2.0 * static_cast<double>(l);
    return static_cast<float>(1.0 - (f > 1.0 ? 2.0 - f : f));
}

}  // namespace glueblocks
