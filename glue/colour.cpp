// Conversions between RGB and HSL, HSY and the table-given lightness-opponent space, and vectorAngle.
#include "glue/colour.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "resources/embedded.h"

// Hue comes out as sector / 6 in 0..1. Pure red takes the 5 + bc branch with bc = 1 and so gets
// hue 1, not 0; hslToRgb maps both to red.
Hsl rgbToHsl(float r, float g, float b)
{
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    const float l = (mn + mx) * 0.5f;
    // Returning early for black, and below for greys, keeps the saturation divisors away from
    // zero: mn + mx is 0 for black and 2 - mx - mn is 0 for white.
    if (l <= 0.0f)
        return {0.0f, 0.0f, l};
    const float delta = mx - mn;
    if (!(delta > 0.0f))
        return {0.0f, 0.0f, l};
    const float s = l <= 0.5f ? delta / (mn + mx) : delta / (2.0f - mx - mn);
    const float rc = (mx - r) / delta;
    const float gc = (mx - g) / delta;
    const float bc = (mx - b) / delta;
    float sector;
    // Exact float comparison works because mx and mn are copies of the inputs. Orange (1, 0.5, 0)
    // has gc = 0.5 and b as minimum, so sector = 1 - 0.5 = 0.5 and hue is about 0.083.
    if (r == mx)
        sector = g == mn ? 5.0f + bc : 1.0f - gc;
    else if (g == mx)
        sector = b == mn ? 1.0f + rc : 3.0f - bc;
    else
        sector = r == mn ? 3.0f + gc : 5.0f - rc;
    return {sector * 0.16666667f, s, l};
}

Rgb hslToRgb(float h, float s, float l)
{
    // v is the largest channel of the result and m, below, the smallest. For s = 1 and l = 0.5
    // they are 1 and 0. A v of 0 must leave before the division by v.
    const float v = l <= 0.5f ? (s + 1.0f) * l : s + l - s * l;
    if (v <= 0.0f)
        return {0.0f, 0.0f, 0.0f};
    // Hue is never negative here; the clamp only keeps the conversion defined for stray inputs.
    const float h6 = h * 6.0f;
    const int e = h6 > 0.0f ? static_cast<int>(std::min(h6, 6.0f)) : 0;
    const float m = l + l - v;
    const float sv = (v - m) / v;
    const float fraction = h6 - static_cast<float>(e);
    // Equals (v - m) x fraction, the distance travelled through the sector. Hue 0.083 at s = 1, l
    // = 0.5 gives e = 0 and fraction 0.5, so mid1 = 0.5 and the colour is (1, 0.5, 0) again.
    const float vsf = v * sv * fraction;
    const float mid1 = m + vsf;
    const float mid2 = v - vsf;
    switch (e) {
    case 1: return {mid2, v, m};
    case 2: return {m, v, mid1};
    case 3: return {m, mid2, v};
    case 4: return {mid1, m, v};
    case 5: return {v, m, mid2};
    default: return {v, mid1, m};  // sector 6 is sector 0
    }
}

// Luma of the hue and saturation at lightness 0.5, the point where the two straight lines of the
// luma scale meet. The weights add up to 1, so a grey gives 0.5; full red gives 0.28.
float hueLuma(float h, float s)
{
    const Rgb c = hslToRgb(h, s, 0.5f);
    return static_cast<float>(static_cast<double>(c.g) * 0.52 + static_cast<double>(c.r) * 0.28 +
                              static_cast<double>(c.b) * 0.2);
}

// Inverse of the luma formula in rgbToHsy: 0..f maps to lightness 0..0.5 and f..1 to 0.5..1. With
// f = 0.28, y = 0.64 gives 0.36 / 0.72 x 0.5 + 0.5 = 0.75. The early returns for y also protect
// the divisions: past them, 1 - d is positive when y > d, and d is positive otherwise.
float lightnessForLuma(float f, float y)
{
    const float d = std::clamp(f, 0.0f, 1.0f);
    if (y >= 1.0f)
        return 1.0f;
    if (y <= 0.0f)
        return 0.0f;
    if (y > d)
        return static_cast<float>((static_cast<double>(y) - d) / (1.0 - d) * 0.5 + 0.5);
    return static_cast<float>(static_cast<double>(y / d) * 0.5);
}

Hsy rgbToHsy(float r, float g, float b)
{
    const Hsl hsl = rgbToHsl(r, g, b);
    const float f = hueLuma(hsl.h, hsl.s);
    const double l = hsl.l;
    // Lightness 0.75 with f = 0.28 gives 0.5 x 0.72 + 0.28 = 0.64, which lightnessForLuma turns
    // back into 0.75. The two formulas must change together.
    const double y = l > 0.5 ? (l - 0.5) * 2.0 * (1.0 - f) + f : l * 2.0 * f;
    return {hsl.h, hsl.s, static_cast<float>(y)};
}

Rgb hsyToRgb(float h, float s, float y)
{
    return hslToRgb(h, s, lightnessForLuma(hueLuma(h, s), y));
}

Fixed3 tableLookup(const std::uint8_t* table, std::int32_t x0, std::int32_t x1, std::int32_t x2)
{
    // Byte strides of the axes: 3 bytes per entry, 16 entries per row, 16 rows per plane. x0 runs
    // fastest.
    static constexpr int kAxisStep[3] = {3, 48, 768};
    // Inputs are 0..32768 by construction; the clamp keeps a stray value from walking off the table.
    const std::int32_t x[3] = {std::clamp(x0, 0, 32768), std::clamp(x1, 0, 32768), std::clamp(x2, 0, 32768)};
    int index[3];
    std::int32_t rem[3];
    int base = 0;
    for (int c = 0; c < 3; ++c) {
        const float xf = static_cast<float>(x[c]);
        index[c] = std::min(static_cast<int>(xf / kLabGridSpacing), 15);
        rem[c] = static_cast<std::int32_t>(xf - static_cast<float>(index[c]) * kLabGridSpacing);
        base += kAxisStep[c] * index[c];
    }
    int order[3] = {0, 1, 2};
    // Sorting the remainders picks one of the six tetrahedra of the grid cell; the walk from the
    // base corner then steps along the axis with the largest remainder first. Equal remainders may
    // go in either order, because the corner between them gets weight 0.
    std::stable_sort(order, order + 3, [&](int a, int b) { return rem[a] > rem[b]; });
    const std::int32_t fFirst = rem[order[0]];
    const std::int32_t fSecond = rem[order[1]];
    const std::int32_t fThird = rem[order[2]];
    // Remainders 1000, 300, 600 give weights 1184, 400, 300, 300. The weights add up to 2184 after
    // truncation, so a byte of 255 at all four corners yields 255 x 2184 / 17 = 32760, slightly
    // below 1.0.
    const std::int32_t weights[4] = {static_cast<std::int32_t>(kLabGridSpacing - static_cast<float>(fFirst)),
                                     fFirst - fSecond, fSecond - fThird, fThird};
    // Inputs up to 32768 give indices up to 14, so every step stays inside the table.
    int position[4];
    position[0] = base;
    for (int k = 0; k < 3; ++k)
        position[k + 1] = position[k] + kAxisStep[order[k]];
    Fixed3 out{};
    for (int ch = 0; ch < 3; ++ch) {
        std::int32_t sum = 0;
        for (int k = 0; k < 4; ++k)
            sum += static_cast<std::int32_t>(table[position[k] + ch]) * weights[k];
        out.c[ch] = sum / 17;
    }
    return out;
}

namespace {

// tableLookup does no size check of its own, so the length is verified here before a pointer is
// handed out.
const std::uint8_t* requireTable(const char* name)
{
    const std::span<const std::uint8_t> bytes = embeddedResource(name);
    if (bytes.size() != static_cast<std::size_t>(kLabTableBytes)) {
        // The tables are compiled in; a missing one is a broken build, not a run-time condition.
        std::fprintf(stderr, "prismatoria: error: built-in table %s is missing or has the wrong size\n", name);
        std::abort();
    }
    return bytes.data();
}

}  // namespace

const std::uint8_t* labForwardTable()
{
    // The static runs the size check once, on first use; later calls just return the pointer.
    static const std::uint8_t* const table = requireTable("lab_forward.bin");
    return table;
}

const std::uint8_t* labInverseTable()
{
    static const std::uint8_t* const table = requireTable("lab_inverse.bin");
    return table;
}

Fixed3 labForward(std::int32_t r, std::int32_t g, std::int32_t b)
{
    return tableLookup(labForwardTable(), r, g, b);
}

Fixed3 labInverse(std::int32_t L, std::int32_t a, std::int32_t b)
{
    return tableLookup(labInverseTable(), L, a, b);
}

float vectorAngle(float x, float y)
{
    constexpr float kPi = 3.1415927f;
    constexpr float kTwoPi = 6.2831855f;
    // Handled first because x / y needs a nonzero y. The zero vector also lands here and gets pi.
    if (y == 0.0f)
        return x > 0.0f ? 0.0f : kPi;
    float t = std::atan(x / y);
    if (x >= 0.0f && y < 0.0f)
        t = t + kPi;
    if (x < 0.0f && y < 0.0f)
        t = t - kPi;
    const float u = t + kPi;
    // This is pi/2 - t, since t is measured from the y axis. For (1, -1), atan gives -pi/4, the
    // correction makes it 3pi/4, and the angle -pi/4 wraps to 7pi/4.
    float angle = 4.712389f - u;
    if (angle < 0.0f)
        angle = angle + kTwoPi;
    return angle;
}
