// The shared sampling table and the separable 5 x 5 filter over one level or two blended levels.
#include "image/sampling.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "image/stored_pixels.h"

namespace {

// The two-lobe Lanczos kernel, sinc(t) times sinc(t / 2). It is 1 at 0, falls to 0 at 1 and is
// negative between 1 and 2, which is where the negative weights of the table come from.
double windowedSinc(double t)
{
    if (!(t > -2.0 && t < 2.0))
        return 0.0;
    // The formula below would divide 0 by 0 here; 1 is its limit.
    if (t == 0.0)
        return 1.0;
    const double pi = 3.141592653;
    const double a = pi * t;
    const double b = pi * t / 2.0;
    return (std::sin(a) / a) * (std::sin(b) / b);
}

// Positions from 2^24 on are whole numbers, so holding them there keeps every phase and tap while the
// integer parts stay inside int32.
float limitPosition(float p)
{
    // NaN fails the comparison too and becomes 0, so the conversion to an integer in tapGrid is
    // defined for every input.
    if (!(p > 0.0f))
        return 0.0f;
    return p < 16777216.0f ? p : 16777216.0f;
}

struct TapGrid {
    std::int32_t cx, cy;  // centre pixel
    std::int32_t px, py;  // phases 0..127
};

// Splits a position into the pixel that contains it and a phase in 1/128 steps. Pixel centres lie
// at whole numbers, so half is added first: x = 10.25 becomes 10.75, giving pixel 10 and phase 96,
// while x = 10 gives phase 64. The fraction stays below 1, so the phase cannot exceed 127 and is a
// valid table row.
TapGrid tapGrid(float x, float y)
{
    const float fx = limitPosition(x + 0.5f);
    const float fy = limitPosition(y + 0.5f);
    TapGrid g;
    g.cx = static_cast<std::int32_t>(fx);
    g.cy = static_cast<std::int32_t>(fy);
    g.px = static_cast<std::int32_t>((fx - static_cast<float>(g.cx)) * 128.0f);
    g.py = static_cast<std::int32_t>((fy - static_cast<float>(g.cy)) * 128.0f);
    return g;
}

// True when the 5 x 5 taps lie inside one tile and at least two pixels from the level's edges.
bool tapsInOneTile(const TiledImage& image, std::int32_t level, const TapGrid& g)
{
    // The edge tests come first because the direct path does no clamping. A centre may even lie
    // past the last pixel, as for u = 1 in sampleNormalized, and is then refused here.
    return g.cx - 2 >= 0 && g.cy - 2 >= 0 && g.cx + 2 <= image.levelMaxX[level] && g.cy + 2 <= image.levelMaxY[level] &&
           ((g.cx - 2) >> kTileShift) == ((g.cx + 2) >> kTileShift) &&
           ((g.cy - 2) >> kTileShift) == ((g.cy + 2) >> kTileShift);
}

// The 25 taps of one channel layout: taps[m][k] is the pixel at column cx + 2 - k, row cy + 2 - m.
template <typename Pixel>
struct Taps {
    Pixel p[kSamplingTaps][kSamplingTaps];
};

template <typename Pixel>
void gatherDirect(const TiledImage& image, std::int32_t level, const TapGrid& g, Taps<Pixel>& taps)
{
    const auto* centre = static_cast<const unsigned char*>(pixelAddress(image, level, g.cx, g.cy));
    const std::ptrdiff_t stride =
        image
            .tiles[image.levelTilesAcross[level] * (g.cy >> kTileShift) + image.firstTile[level] + (g.cx >> kTileShift)]
            .width;
    // Offsets run backwards from the centre, so tap 0 is the pixel two to the right or two below.
    // This must stay in step with the weight order: weight k belongs to the pixel at 2 - k.
    for (std::int32_t m = 0; m < kSamplingTaps; ++m)
        for (std::int32_t k = 0; k < kSamplingTaps; ++k)
            std::memcpy(&taps.p[m][k], centre + ((2 - m) * stride + (2 - k)) * std::ptrdiff_t{sizeof(Pixel)},
                        sizeof(Pixel));
}

void gatherClamped(const TiledImage& image, std::int32_t level, const TapGrid& g, Taps<Word8>& taps)
{
    for (std::int32_t m = 0; m < kSamplingTaps; ++m)
        for (std::int32_t k = 0; k < kSamplingTaps; ++k) {
            const IntChannels c = getPixelRgba8(g.cx + 2 - k, g.cy + 2 - m, image, level);
            // Packed back into the stored word so that the filter sees the same record as after
            // gatherDirect, which keeps both paths equal.
            taps.p[m][k].word = packRgba8(c.r, c.g, c.b, c.a);
        }
}

void gatherClamped(const TiledImage& image, std::int32_t level, const TapGrid& g, Taps<Quad16>& taps)
{
    for (std::int32_t m = 0; m < kSamplingTaps; ++m)
        for (std::int32_t k = 0; k < kSamplingTaps; ++k) {
            const IntChannels c = getPixelRgba16(g.cx + 2 - k, g.cy + 2 - m, image, level);
            taps.p[m][k] = {{static_cast<std::uint16_t>(c.r), static_cast<std::uint16_t>(c.g),
                             static_cast<std::uint16_t>(c.b), static_cast<std::uint16_t>(c.a)}};
        }
}

void gatherClamped(const TiledImage& image, std::int32_t level, const TapGrid& g, Taps<QuadFloat>& taps)
{
    for (std::int32_t m = 0; m < kSamplingTaps; ++m)
        for (std::int32_t k = 0; k < kSamplingTaps; ++k) {
            const FloatChannels c = getPixelRgbaFloat(g.cx + 2 - k, g.cy + 2 - m, image, level);
            taps.p[m][k] = {{c.r, c.g, c.b, c.a}};
        }
}

// Channel c of a tap in stored units: R, G, B, A.
inline std::int32_t channel(const Word8& p, int c)
{
    return static_cast<std::int32_t>((p.word >> (24 - 8 * c)) & 255u);
}
inline std::int32_t channel(const Quad16& p, int c)
{
    return p.v[c];
}

// The two integer filters differ only in their weight table, in how a row's sum is scaled before its
// column weight (8-bit sums stay whole; 16-bit ones are divided by 32768, truncating, so the column sum
// stays within 64 bits) and in the final scale to floats.
template <typename Pixel>
struct IntegerFilter;

template <>
struct IntegerFilter<Word8> {
    static const std::int32_t* weights(const SamplingTable& t, std::int32_t phase) { return t.weights2048[phase]; }
    static std::int64_t rowSum(std::int64_t h) { return h; }
    // Both weight sets add up to 2048, so the sum carries a factor of 2048 * 2048 = 2^22. A flat
    // area of 200 gives 200 * 2048 * 2048, and this scale returns it to 200.
    static constexpr float kScale = 0x1p-22f;
};

template <>
struct IntegerFilter<Quad16> {
    static const std::int32_t* weights(const SamplingTable& t, std::int32_t phase) { return t.weights32768[phase]; }
    static std::int64_t rowSum(std::int64_t h) { return h / 32768; }
    // rowSum has already removed the factor of the horizontal weights, so only the 2^15 of the
    // vertical ones is left: a flat 20000 stays 20000 per row, becomes 20000 * 32768 in the column
    // sum and is scaled back to 20000.
    static constexpr float kScale = 0x1p-15f;
};

// Filters each row with the horizontal weights, then the five row results with the vertical ones.
// The result is in stored units and is not clamped: negative weights can push it a little below 0
// or above the format's maximum next to a sharp edge.
template <typename Pixel>
FloatChannels filter(const SamplingTable& t, const TapGrid& g, const Taps<Pixel>& taps)
{
    using F = IntegerFilter<Pixel>;
    const std::int32_t* wx = F::weights(t, g.px);
    const std::int32_t* wy = F::weights(t, g.py);
    float out[4];
    for (int c = 0; c < 4; ++c) {
        std::int64_t sum = 0;
        for (std::int32_t m = 0; m < kSamplingTaps; ++m) {
            std::int64_t h = 0;
            for (std::int32_t k = 0; k < kSamplingTaps; ++k)
                h += static_cast<std::int64_t>(wx[k]) * channel(taps.p[m][k], c);
            sum += static_cast<std::int64_t>(wy[m]) * F::rowSum(h);
        }
        out[c] = static_cast<float>(sum) * F::kScale;
    }
    return {out[0], out[1], out[2], out[3]};
}

// As a non-template overload this is preferred for QuadFloat, so IntegerFilter needs no float
// version. The order of the additions affects the rounding; changing it can change the low bits of
// results.
FloatChannels filter(const SamplingTable& t, const TapGrid& g, const Taps<QuadFloat>& taps)
{
    const float* wx = t.floatWeights[g.px];
    const float* wy = t.floatWeights[g.py];
    float out[4];
    for (int c = 0; c < 4; ++c) {
        float sum = 0.0f;
        for (std::int32_t m = 0; m < kSamplingTaps; ++m) {
            float h = 0.0f;
            for (std::int32_t k = 0; k < kSamplingTaps; ++k)
                h = h + wx[k] * taps.p[m][k].v[c];
            sum = sum + wy[m] * h;
        }
        out[c] = sum;
    }
    return {out[0], out[1], out[2], out[3]};
}

template <typename Pixel>
FloatChannels sampleAs(const TiledImage& image, std::int32_t level, const TapGrid& g, bool direct)
{
    Taps<Pixel> taps;
    if (direct)
        gatherDirect(image, level, g, taps);
    else
        gatherClamped(image, level, g, taps);
    // The choice is made per sample, so a table bound to the image must stay alive as long as the
    // image is sampled.
    return filter(image.samplingTable != nullptr ? *image.samplingTable : sharedSamplingTable(), g, taps);
}

FloatChannels sampleWith(const TiledImage& image, std::int32_t level, float x, float y, bool allowDirect)
{
    const TapGrid g = tapGrid(x, y);
    // The only difference between the two public samplers: the grid, the weights and the filter
    // are shared, and this flag merely decides how the taps are fetched.
    const bool direct = allowDirect && tapsInOneTile(image, level, g);
    switch (image.format) {
    case PixelFormat::Rgba16: return sampleAs<Quad16>(image, level, g, direct);
    case PixelFormat::RgbaFloat: return sampleAs<QuadFloat>(image, level, g, direct);
    case PixelFormat::Rgba8:
    default: return sampleAs<Word8>(image, level, g, direct);
    }
}

float clampUnit(float v)
{
    // Sends NaN to 0 as well as the negative values.
    if (!(v > 0.0f))
        return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

}  // namespace

void buildSamplingTable(SamplingTable& table)
{
    for (std::int32_t i = 0; i < kSamplingPhases; ++i) {
        // Phase i starts at i / 128 - 2, and adding k = 0..4 moves it to the distance of each tap.
        // At phase 64 this is -1.5, so tap 2 begins at 0.5 and its points reach down to about
        // -0.4, around the kernel's peak.
        const float x = static_cast<float>(i * 0.0078125 - 2.0);
        float a[kSamplingTaps] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
        // Averages twenty points of the kernel, 1/21 apart, which softens it slightly. The
        // conversions between float and double decide where rounding happens, so removing them can
        // change the weights.
        for (std::int32_t j = 0; j < 20; ++j) {
            const float d = static_cast<float>(static_cast<double>(x) - j / 21.0);
            for (std::int32_t k = 0; k < kSamplingTaps; ++k)
                a[k] = static_cast<float>(static_cast<double>(a[k]) + windowedSinc(static_cast<double>(d) + k));
        }
        const float n = static_cast<float>(1.0 / static_cast<double>(a[1] + a[0] + a[2] + a[3] + a[4]));
        float* w = table.floatWeights[i];
        for (std::int32_t k = 0; k < 4; ++k)
            w[k] = n * a[k];
        // The last weight is the remainder rather than n * a[4], so that rounding in the other
        // four does not shift the total.
        w[4] = 1.0f - (w[1] + w[0] + w[2] + w[3]);

        std::int32_t sum11 = 0;
        std::int32_t sum15 = 0;
        for (std::int32_t k = 0; k < 4; ++k) {
            // The conversion truncates towards zero: 0.3 becomes 614 of 2048, not 614.4. The lost
            // parts are collected in the fifth weight below, which keeps the total exact, so a
            // flat area keeps its value through the integer filters.
            table.weights2048[i][k] = static_cast<std::int32_t>(w[k] * 2048.0f);
            table.weights32768[i][k] = static_cast<std::int32_t>(w[k] * 32768.0f);
            sum11 += table.weights2048[i][k];
            sum15 += table.weights32768[i][k];
        }
        table.weights2048[i][4] = 2048 - sum11;
        table.weights32768[i][4] = 32768 - sum15;
    }
}

const SamplingTable& sharedSamplingTable()
{
    // Initialisation of a local static runs once even if several threads arrive together; the
    // others wait for it. Later calls only read.
    static const SamplingTable table = [] {
        SamplingTable t;
        buildSamplingTable(t);
        return t;
    }();
    return table;
}

FloatChannels sampleLevel(const TiledImage& image, std::int32_t level, float x, float y)
{
    return sampleWith(image, level, x, y, true);
}

FloatChannels sampleLevelClamped(const TiledImage& image, std::int32_t level, float x, float y)
{
    return sampleWith(image, level, x, y, false);
}

FloatChannels sampleNormalized(const TiledImage& image, std::int32_t level, float fraction, float u, float v)
{
    // Stops one level short of the deepest so that e + 1 exists for the blend. With maxLevel 8, a
    // request for level 8 is served from level 7, and level 8 itself contributes only through
    // fraction. An image with a single level uses level 0 and ignores fraction.
    const std::int32_t last = image.maxLevel > 0 ? image.maxLevel - 1 : 0;
    const std::int32_t e = level < 0 ? 0 : (level > last ? last : level);
    u = clampUnit(u);
    v = clampUnit(v);
    // Subtracting half turns an edge-based position into one where pixel centres are whole
    // numbers. At width 100, u = 0 gives -0.5, the smallest position the sampler expects, and u =
    // 0.5 gives 49.5, midway between pixels 49 and 50.
    FloatChannels a = sampleLevel(image, e, image.levelWidthF[e] * u - 0.5f, image.levelHeightF[e] * v - 0.5f);
    if (fraction != 0.0f && image.maxLevel > 0) {
        const FloatChannels b =
            sampleLevel(image, e + 1, image.levelWidthF[e + 1] * u - 0.5f, image.levelHeightF[e + 1] * v - 0.5f);
        a = {(b.r - a.r) * fraction + a.r, (b.g - a.g) * fraction + a.g, (b.b - a.b) * fraction + a.b,
             (b.a - a.a) * fraction + a.a};
    }
    // Blending is done in stored units, so one scaling at the end serves both levels.
    const float s = image.invScale;
    return {a.r * s, a.g * s, a.b * s, a.a * s};
}
