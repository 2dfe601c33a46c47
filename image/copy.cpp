// copyImage and copyLevelPixels: straight copies between equal sizes, filtered resampling otherwise.
#include "image/copy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/sampling.h"

namespace {

// Levels run from 0 to maxLevel inclusive, and an image that holds no tiles has no usable level at
// all.
bool levelUsable(const TiledImage& image, std::int32_t level)
{
    return image.imageTileCount > 0 && level >= 0 && level <= image.maxLevel;
}

// The shared area of the two levels; both start at (0, 0).
bool sharedArea(const TiledImage& source, std::int32_t sourceLevel, const TiledImage& destination,
                std::int32_t destinationLevel, std::int32_t& width, std::int32_t& height)
{
    // The formats must match because copyLevelPixels moves raw bytes using the source's pixel size
    // for both images. On false, width and height stay unset, so callers must return without
    // reading them.
    if (source.format != destination.format || !levelUsable(source, sourceLevel) ||
        !levelUsable(destination, destinationLevel))
        return false;
    // With unequal levels only the common top-left area is copied, and the rest of a larger
    // destination keeps its pixels.
    width = std::min(source.levelWidth[sourceLevel], destination.levelWidth[destinationLevel]);
    height = std::min(source.levelHeight[sourceLevel], destination.levelHeight[destinationLevel]);
    return true;
}

// Clamps to 0..high. The negated test also catches NaN, which fails every comparison and so
// becomes 0.
float limit(float v, float high)
{
    if (!(v > 0.0f))
        return 0.0f;
    return v < high ? v : high;
}

}  // namespace

void copyLevelPixelsByPixel(const TiledImage& source, std::int32_t sourceLevel, TiledImage& destination,
                            std::int32_t destinationLevel)
{
    std::int32_t width, height;
    if (!sharedArea(source, sourceLevel, destination, destinationLevel, width, height))
        return;
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            putPixelNormalized(x, y, destination, destinationLevel, getPixelNormalized(x, y, source, sourceLevel));
}

// Between equal formats the normalized round trip reproduces every stored value, so whole runs of a row
// inside one tile are copied as bytes.
void copyLevelPixels(const TiledImage& source, std::int32_t sourceLevel, TiledImage& destination,
                     std::int32_t destinationLevel)
{
    std::int32_t width, height;
    if (!sharedArea(source, sourceLevel, destination, destinationLevel, width, height))
        return;
    const std::size_t bpp = static_cast<std::size_t>(source.bytesPerPixel);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width;) {
            // Setting the mask bits of x gives the last column of its tile. With a mask of 7 and a
            // width of 10, the runs would be 0..7 and then 8..9, cut off by the width.
            const std::int32_t end = std::min(width, (x | kTileMask) + 1);
            std::memcpy(pixelAddress(destination, destinationLevel, x, y), pixelAddress(source, sourceLevel, x, y),
                        static_cast<std::size_t>(end - x) * bpp);
            x = end;
        }
}

void copyImage(const TiledImage& source, TiledImage& destination, const PyramidStepRunner& run)
{
    const bool storage = source.imageTileCount > 0 && destination.imageTileCount > 0;
    if (sameSize(source, destination)) {
        // Only level 0 is copied; the smaller levels are left to buildPyramid, which therefore has
        // to come afterwards.
        if (storage)
            copyLevelPixels(source, 0, destination, 0);
        buildPyramid(destination, run);
        return;
    }
    if (storage) {
        const std::int32_t w = destination.levelWidth[0];
        const std::int32_t h = destination.levelHeight[0];
        // The level comes from the width ratio alone. Going from 1024 to 256 gives log2(4) - 0.5 =
        // 1.5, so level 1 with fraction 0.5; enlarging gives a negative value, which limit raises
        // to 0.
        float l = static_cast<float>(std::log2(static_cast<double>(source.levelWidth[0]) / w) - 0.5);
        l = limit(l, static_cast<float>(source.maxLevel));
        const float base = std::floor(l);
        const float fraction = l - base;
        const std::int32_t level = static_cast<std::int32_t>(base);
        const bool floatDestination = destination.format == PixelFormat::RgbaFloat;
        // Float destinations keep colour above 1, up to 65535, while alpha is held to 1 in every
        // format.
        const float colourHigh = floatDestination ? 65535.0f : 1.0f;
        // Samples are taken at pixel centres, (2x + 1) / 2w: a width of 4 gives 0.125, 0.375,
        // 0.625 and 0.875. The doubling is done in 64 bits so that it cannot overflow.
        const float twiceW = static_cast<float>(2 * static_cast<std::int64_t>(w));
        const float twiceH = static_cast<float>(2 * static_cast<std::int64_t>(h));
        for (std::int32_t y = 0; y < h; ++y) {
            const float v = static_cast<float>(2 * static_cast<std::int64_t>(y) + 1) / twiceH;
            for (std::int32_t x = 0; x < w; ++x) {
                const float u = static_cast<float>(2 * static_cast<std::int64_t>(x) + 1) / twiceW;
                const FloatChannels c = sampleNormalized(source, level, fraction, u, v);
                putPixelNormalized(
                    x, y, destination, 0,
                    {limit(c.r, colourHigh), limit(c.g, colourHigh), limit(c.b, colourHigh), limit(c.a, 1.0f)});
            }
        }
    }
    buildPyramid(destination, run);
}
