// Colour-space helpers: HSL, HSY (hue, saturation, luma), the lightness-opponent tables and vectorAngle.
#pragma once
#include <cstdint>

struct Rgb {
    float r, g, b;
};
struct Hsl {
    float h, s, l;
};  // s is the saturation sigma
struct Hsy {
    float h, s, y;
};
struct Fixed3 {
    std::int32_t c[3];
};  // three fixed-point components, 32768 = 1.0

// Bytes of the lightness-opponent tables: 16 x 16 x 16 entries of three bytes each.
inline constexpr int kLabTableBytes = 16 * 16 * 16 * 3;

// Grid spacing of the tables for fixed-point inputs 0..32768.
inline constexpr float kLabGridSpacing = 2184.5334f;

Hsl rgbToHsl(float r, float g, float b);
Rgb hslToRgb(float h, float s, float l);
float hueLuma(float h, float s);
float lightnessForLuma(float f, float y);
Hsy rgbToHsy(float r, float g, float b);
Rgb hsyToRgb(float h, float s, float y);

// Tetrahedral interpolation over a 12288-byte table; each output is about 128.5 x the interpolated byte.
Fixed3 tableLookup(const std::uint8_t* table, std::int32_t x0, std::int32_t x1, std::int32_t x2);

// Fixed-point RGB to (L, a, b) and back, through the built-in tables.
Fixed3 labForward(std::int32_t r, std::int32_t g, std::int32_t b);
Fixed3 labInverse(std::int32_t L, std::int32_t a, std::int32_t b);

// The two built-in tables (kLabTableBytes each).
const std::uint8_t* labForwardTable();
const std::uint8_t* labInverseTable();

// Angle of (x, y) from the positive x axis towards the positive y axis, in [0, 2 pi).
float vectorAngle(float x, float y);
