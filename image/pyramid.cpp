// Reduction of one pyramid level into the next with a fixed separable kernel, and the level-by-level build.
#include "image/pyramid.h"

#include <cstddef>
#include <cstring>

#include "image/stored_pixels.h"

namespace {

// Rows and columns 2y-2..2y+3 and 2x-2..2x+3; the outer product of 1 16 64 64 16 1 over 16, corners dropped.
constexpr float kReduceWeights[6][6] = {
    {0, 1, 4, 4, 1, 0},       {1, 16, 64, 64, 16, 1}, {4, 64, 256, 256, 64, 4},
    {4, 64, 256, 256, 64, 4}, {1, 16, 64, 64, 16, 1}, {0, 1, 4, 4, 1, 0},
};
// Both passes over the 36 taps use this size, so it must match the dimensions of kReduceWeights.
constexpr std::int32_t kTaps = 6;

inline float channel(const Word8& p, int c)
{
    return static_cast<float>((p.word >> (24 - 8 * c)) & 255u);
}
inline float channel(const Quad16& p, int c)
{
    return static_cast<float>(p.v[c]);
}
inline float channel(const QuadFloat& p, int c)
{
    return p.v[c];
}

// True when the six taps from s on lie inside 0..maxV and within one tile.
inline bool spanInOneTile(std::int32_t s, std::int32_t maxV)
{
    // Checking the two ends is enough, since tiles are contiguous runs. Destination row 0 starts
    // at s = -2 and fails; row 1 covers 0..5 and passes if the level has six rows and all six
    // share a tile.
    return s >= 0 && s + kTaps - 1 <= maxV && (s >> kTileShift) == ((s + kTaps - 1) >> kTileShift);
}

template <typename Pixel>
void readClamped(const TiledImage& image, std::int32_t level, std::int32_t x, std::int32_t y, Pixel& out)
{
    // Taps beyond an edge repeat the edge pixel. This happens even for destination pixels well
    // inside their level's bounds: a source 5 wide reduces to 4, so destination x = 3 asks for
    // columns 4..9 and reads column 4 six times.
    const std::int32_t cx = clampToLevel(x, image.levelMaxX[level]);
    const std::int32_t cy = clampToLevel(y, image.levelMaxY[level]);
    std::memcpy(&out, pixelAddress(image, level, cx, cy), sizeof out);
}

// The 6 x 6 source pixels of destination (x, y), straight from the tile or through clamped reads.
template <typename Pixel>
void gather(const TiledImage& image, std::int32_t level, std::int32_t x, std::int32_t y, bool direct,
            Pixel (&taps)[kTaps][kTaps])
{
    // The window is centred on the source pair 2x, 2x + 1: destination x = 3 reads columns 4..9,
    // with the heaviest weights on 6 and 7.
    const std::int32_t sx = 2 * x - 2;
    const std::int32_t sy = 2 * y - 2;
    if (direct) {
        const auto* first = static_cast<const unsigned char*>(pixelAddress(image, level, sx, sy));
        // The row step is the width of this very tile, in pixels, because tiles at the right edge
        // of a level can be narrower than the others.
        const std::ptrdiff_t stride =
            image
                .tiles[image.levelTilesAcross[level] * (sy >> kTileShift) + image.firstTile[level] + (sx >> kTileShift)]
                .width;
        for (std::int32_t r = 0; r < kTaps; ++r)
            std::memcpy(taps[r], first + r * stride * std::ptrdiff_t{sizeof(Pixel)}, sizeof taps[r]);
        return;
    }
    for (std::int32_t r = 0; r < kTaps; ++r)
        for (std::int32_t c = 0; c < kTaps; ++c)
            readClamped(image, level, sx + c, sy + r, taps[r][c]);
}

template <typename Pixel>
void weightedSums(const Pixel (&taps)[kTaps][kTaps], float (&sum)[4])
{
    for (int ch = 0; ch < 4; ++ch) {
        float s = 0.0f;
        for (std::int32_t r = 0; r < kTaps; ++r)
            for (std::int32_t c = 0; c < kTaps; ++c) {
                const float w = kReduceWeights[r][c];
                // Skipping the zero corners is more than a saving: with float pixels an infinity
                // or NaN in a corner times 0 would be NaN and spoil the whole sum.
                if (w != 0.0f)
                    s = s + w * channel(taps[r][c], ch);
            }
        sum[ch] = s;
    }
}

inline std::int32_t normaliseInteger(float sum, std::int32_t limit)
{
    // The cap is needed for bright areas. The weights add up to 1640, so a flat area of 255 sums
    // to 418200; over 1630 that is about 256.6, truncated to 256, and the limit brings it back to
    // 255. Without it the value would not fit the 8 bits of its channel.
    const std::int32_t v = static_cast<std::int32_t>(sum * (1.0f / 1630.0f));
    return v < limit ? v : limit;
}

inline float normaliseFloat(float sum)
{
    const float v = sum * (1.0f / 1640.0f);
    // Written as a negated comparison so that NaN, which fails every comparison, becomes 0
    // together with the negative values; an infinite sum ends at 65535 below.
    if (!(v > 0.0f))
        return 0.0f;
    return v < 65535.0f ? v : 65535.0f;
}

// The unnamed last parameter only selects the overload for the stored format; reduceAs passes an
// empty Pixel for it.
void store(TiledImage& image, std::int32_t level, std::int32_t x, std::int32_t y, const float (&sum)[4], Word8)
{
    putPixelRgba8(x, y, image, level, normaliseInteger(sum[0], 255), normaliseInteger(sum[1], 255),
                  normaliseInteger(sum[2], 255), normaliseInteger(sum[3], 255));
}

void store(TiledImage& image, std::int32_t level, std::int32_t x, std::int32_t y, const float (&sum)[4], Quad16)
{
    putPixelRgba16(x, y, image, level, normaliseInteger(sum[0], 32768), normaliseInteger(sum[1], 32768),
                   normaliseInteger(sum[2], 32768), normaliseInteger(sum[3], 32768));
}

void store(TiledImage& image, std::int32_t level, std::int32_t x, std::int32_t y, const float (&sum)[4], QuadFloat)
{
    putPixelRgbaFloat(x, y, image, level, normaliseFloat(sum[0]), normaliseFloat(sum[1]), normaliseFloat(sum[2]),
                      normaliseFloat(sum[3]));
}

template <typename Pixel>
void reduceAs(TiledImage& image, std::int32_t level, const PixelRect& rect, bool allowDirect)
{
    // Taps come from level and results go to level + 1, which has its own tiles, so no write can
    // alter a tap of the same step. That is why steps with separate rectangles can run in any
    // order.
    const std::int32_t maxX = image.levelMaxX[level];
    const std::int32_t maxY = image.levelMaxY[level];
    Pixel taps[kTaps][kTaps];
    float sum[4];
    for (std::int32_t y = rect.top; y < rect.bottom; ++y) {
        // The row test is the same for the whole row, so it is made once; the column test is
        // repeated per pixel. Both must pass before gather may address the tile directly.
        const bool rowsDirect = allowDirect && spanInOneTile(2 * y - 2, maxY);
        for (std::int32_t x = rect.left; x < rect.right; ++x) {
            gather(image, level, x, y, rowsDirect && spanInOneTile(2 * x - 2, maxX), taps);
            weightedSums(taps, sum);
            store(image, level + 1, x, y, sum, Pixel{});
        }
    }
}

void reduceWith(TiledImage& image, std::int32_t level, PixelRect rect, bool allowDirect)
{
    // maxLevel is itself a valid level, so the last one that can be reduced is maxLevel - 1. An
    // image without tiles is left alone.
    if (image.imageTileCount == 0 || level < 0 || level >= image.maxLevel)
        return;
    if (rect.top < 0)
        rect.top = 0;
    if (rect.left < 0)
        rect.left = 0;
    if (rect.bottom > image.levelHeight[level + 1])
        rect.bottom = image.levelHeight[level + 1];
    if (rect.right > image.levelWidth[level + 1])
        rect.right = image.levelWidth[level + 1];
    if (rect.empty())
        return;
    switch (image.format) {
    case PixelFormat::Rgba16: reduceAs<Quad16>(image, level, rect, allowDirect); break;
    case PixelFormat::RgbaFloat: reduceAs<QuadFloat>(image, level, rect, allowDirect); break;
    case PixelFormat::Rgba8:
    default: reduceAs<Word8>(image, level, rect, allowDirect); break;
    }
}

}  // namespace

void reduceLevel(TiledImage& image, std::int32_t level, PixelRect rect)
{
    reduceWith(image, level, rect, true);
}

void reduceLevelClamped(TiledImage& image, std::int32_t level, PixelRect rect)
{
    reduceWith(image, level, rect, false);
}

void runPyramidStep(const PyramidStep& step)
{
    reduceLevel(*step.image, step.level, step.rect);
}

void runPyramidStepsInOrder(std::span<const PyramidStep> steps)
{
    for (const PyramidStep& step : steps)
        runPyramidStep(step);
}

std::vector<PyramidStep> pyramidSteps(TiledImage& image, std::int32_t level)
{
    std::vector<PyramidStep> steps;
    // Uses the same limits as reduceWith, so a level with no successor gives an empty list.
    if (image.imageTileCount == 0 || level < 0 || level >= image.maxLevel)
        return steps;
    const std::int32_t w = image.levelWidth[level + 1];
    const std::int32_t h = image.levelHeight[level + 1];
    for (std::int32_t top = 0; top < h; top += kPyramidTileSize)
        for (std::int32_t left = 0; left < w; left += kPyramidTileSize) {
            // The last piece of each row and column takes what remains: a width of 600 is cut into
            // 0..256, 256..512 and 512..600. The pieces cover the level without overlapping, so no
            // pixel is written twice.
            const std::int32_t bottom = h - top > kPyramidTileSize ? top + kPyramidTileSize : h;
            const std::int32_t right = w - left > kPyramidTileSize ? left + kPyramidTileSize : w;
            steps.push_back({&image, level, {top, left, bottom, right}});
        }
    return steps;
}

void buildPyramid(TiledImage& image, const PyramidStepRunner& run)
{
    if (image.imageTileCount == 0)
        return;
    // Each pass reads what the previous one wrote, so run must not return before all its steps are
    // done. The steps point into the local list and at the image, which is a second reason a
    // runner must not keep them for later.
    for (std::int32_t level = 0; level < image.maxLevel; ++level) {
        const std::vector<PyramidStep> steps = pyramidSteps(image, level);
        run(steps);
    }
}
