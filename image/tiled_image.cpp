// Creation, release and geometry of TiledImage records, and the normalized pixel accessors.
#include "image/tiled_image.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {

// The properties that follow from the format alone; allocateTiledImage copies them into the image.
// bytesPerPixel equals channelCount times bytesPerChannel, and scale is the stored value that
// stands for 1.0.
struct FormatInfo {
    std::int32_t bytesPerPixel;
    std::int32_t channelCount;
    std::int32_t bytesPerChannel;
    float scale;
    float invScale;
};

FormatInfo formatInfo(PixelFormat format)
{
    switch (format) {
    case PixelFormat::Rgba16: return {8, 4, 2, 32768.0f, 1.0f / 32768.0f};
    case PixelFormat::RgbaFloat: return {16, 4, 4, 1.0f, 1.0f};
    case PixelFormat::Rgba8:
    default: return {4, 4, 1, 255.0f, 1.0f / 255.0f};
    }
}

// Halves with rounding up, then makes sizes above 2 even: 100 gives 50, 50 gives 25 and so 26, 5
// gives 3 and so 4, and 3 gives 2. The result is smaller than d for every d above 1, so repeated
// use ends at 1, where it stays.
std::int32_t nextDimension(std::int32_t d)
{
    std::int32_t half = d / 2 + (d & 1);
    if (half > 2 && (half & 1) != 0)
        half += 1;
    return half;
}

std::int64_t tilesAlong(std::int32_t d)
{
    // Rounds up in 64 bits, because adding kTileSize - 1 to a very large d could overflow 32.
    return (static_cast<std::int64_t>(d) + kTileSize - 1) / kTileSize;
}

// Expects every pixels pointer up to imageTileCount to be null or to come from malloc. The pointer
// and count are reset afterwards, so a second call does nothing.
void freeTiles(TiledImage& image)
{
    if (image.tiles != nullptr) {
        for (std::int32_t i = 0; i < image.imageTileCount; ++i)
            std::free(image.tiles[i].pixels);
        delete[] image.tiles;
    }
    image.tiles = nullptr;
    image.imageTileCount = 0;
}

}  // namespace

// Must run before the first allocateTiledImage on a record, since that call begins by releasing
// whatever tiles and imageTileCount describe. The table is kept by address, so it has to outlive
// its use by the image.
void initTiledImage(TiledImage& image, const SamplingTable* samplingTable)
{
    image.samplingTable = samplingTable;
    image.tiles = nullptr;
    image.imageTileCount = 0;
    image.ownsSelf = false;
}

LevelSize levelDimensions(std::int32_t width0, std::int32_t height0, std::int32_t level)
{
    if (width0 < 1 || height0 < 1 || level < 0)
        return {0, 0};
    std::int32_t w = width0;
    std::int32_t h = height0;
    for (std::int32_t l = 0; l < level; ++l) {
        // The chain ends once both sides are 1, and anything deeper is reported as 0 x 0. For 5 x
        // 3 the levels are 5 x 3, 4 x 2, 2 x 1 and 1 x 1, and level 4 is empty. A side that
        // reaches 1 early stays there while the other shrinks.
        if (w == 1 && h == 1)
            return {0, 0};
        w = nextDimension(w);
        h = nextDimension(h);
    }
    return {w, h};
}

std::int32_t maxLevelFor(std::int32_t width0, std::int32_t height0)
{
    std::int32_t last = 0;
    // Starts at 1 because level 0 exists for any valid size, and stops at kMaxLevels because the
    // per-level arrays have that many entries.
    for (std::int32_t l = 1; l < kMaxLevels; ++l) {
        const LevelSize s = levelDimensions(width0, height0, l);
        if (s.width == 0 || s.height == 0)
            break;
        last = l;
    }
    return last;
}

bool allocateTiledImage(TiledImage& image, std::int32_t width, std::int32_t height, PixelFormat format,
                        std::int32_t edgeMode)
{
    // Size and format are checked before the release, so a call refused here leaves the old
    // contents untouched. A failure further down leaves the image with no tiles.
    if (width < 1 || height < 1)
        return false;
    if (format != PixelFormat::Rgba8 && format != PixelFormat::Rgba16 && format != PixelFormat::RgbaFloat)
        return false;
    releaseTiledImage(image);

    const std::int32_t maxLevel = maxLevelFor(width, height);
    LevelSize sizes[kMaxLevels] = {};
    std::int64_t count = 0;
    for (std::int32_t l = 0; l <= maxLevel; ++l) {
        sizes[l] = levelDimensions(width, height, l);
        count += tilesAlong(sizes[l].width) * tilesAlong(sizes[l].height);
    }
    // The tile count and every tile index are 32-bit.
    if (count > std::numeric_limits<std::int32_t>::max())
        return false;

    const FormatInfo info = formatInfo(format);
    image.tiles = new (std::nothrow) ImageTile[static_cast<std::size_t>(count)];
    if (image.tiles == nullptr)
        return false;
    image.imageTileCount = static_cast<std::int32_t>(count);

    // All levels share one array, level after level, and row by row within a level. The pyramid
    // and sampling code rely on this when they compute a tile as firstTile + row *
    // levelTilesAcross + column.
    std::int32_t index = 0;
    for (std::int32_t l = 0; l <= maxLevel; ++l) {
        const std::int32_t across = static_cast<std::int32_t>(tilesAlong(sizes[l].width));
        const std::int32_t down = static_cast<std::int32_t>(tilesAlong(sizes[l].height));
        image.firstTile[l] = index;
        image.levelTilesAcross[l] = across;
        for (std::int32_t row = 0; row < down; ++row) {
            for (std::int32_t col = 0; col < across; ++col) {
                ImageTile& tile = image.tiles[index];
                tile.top = row * kTileSize;
                tile.left = col * kTileSize;
                // The last column takes the remainder: a level kTileSize + 10 wide has two tiles
                // across, the second 10 wide. At an exact multiple the remainder is a full tile.
                // Rows work the same way, and no tile holds padding.
                tile.width = col + 1 < across ? kTileSize : sizes[l].width - kTileSize * (across - 1);
                tile.height = row + 1 < down ? kTileSize : sizes[l].height - kTileSize * (down - 1);
                // The memory is not initialised, so pixels have no defined value until something
                // writes them. Widening each factor first keeps the product out of 32-bit
                // arithmetic.
                tile.pixels = std::malloc(static_cast<std::size_t>(tile.width) * static_cast<std::size_t>(tile.height) *
                                          static_cast<std::size_t>(info.bytesPerPixel));
                if (tile.pixels == nullptr) {
                    freeTiles(image);
                    return false;
                }
                ++index;
            }
        }
        // Inclusive, unlike the bottom and right of a PixelRect.
        image.lastTile[l] = index - 1;
    }

    image.format = format;
    image.bytesPerPixel = info.bytesPerPixel;
    image.channelCount = info.channelCount;
    image.bytesPerChannel = info.bytesPerChannel;
    image.maxLevel = maxLevel;
    // Entries past maxLevel are set too, so nothing remains from an earlier, larger allocation.
    // Their inverses are 0 instead of a division by zero, and their maximum coordinates are 0
    // rather than -1.
    for (std::int32_t l = 0; l < kMaxLevels; ++l) {
        const bool used = l <= maxLevel;
        const std::int32_t w = used ? sizes[l].width : 0;
        const std::int32_t h = used ? sizes[l].height : 0;
        image.levelWidth[l] = w;
        image.levelHeight[l] = h;
        image.levelMaxX[l] = used ? w - 1 : 0;
        image.levelMaxY[l] = used ? h - 1 : 0;
        image.levelMaxXf[l] = static_cast<float>(image.levelMaxX[l]);
        image.levelMaxYf[l] = static_cast<float>(image.levelMaxY[l]);
        image.levelWidthF[l] = static_cast<float>(w);
        image.levelHeightF[l] = static_cast<float>(h);
        image.levelInvWidth[l] = used ? 1.0f / static_cast<float>(w) : 0.0f;
        image.levelInvHeight[l] = used ? 1.0f / static_cast<float>(h) : 0.0f;
        if (!used) {
            image.firstTile[l] = 0;
            image.lastTile[l] = 0;
            image.levelTilesAcross[l] = 0;
        }
    }
    image.edgeMode = edgeMode;
    image.coordMode = kCoordModeClamp;
    image.scale = info.scale;
    image.invScale = info.invScale;
    image.ownsSelf = false;
    return true;
}

TiledImage* createTiledImage(const SamplingTable* samplingTable, std::int32_t width, std::int32_t height,
                             PixelFormat format, std::int32_t edgeMode)
{
    TiledImage* image = new (std::nothrow) TiledImage;
    if (image == nullptr)
        return nullptr;
    initTiledImage(*image, samplingTable);
    if (!allocateTiledImage(*image, width, height, format, edgeMode)) {
        delete image;
        return nullptr;
    }
    // Set only after the allocation, which clears the flag itself; in the opposite order
    // destroyTiledImage would never delete the record.
    image->ownsSelf = true;
    return image;
}

void releaseTiledImage(TiledImage& image)
{
    freeTiles(image);
}

void destroyTiledImage(TiledImage*& image)
{
    if (image == nullptr)
        return;
    releaseTiledImage(*image);
    // Only a record made by createTiledImage is deleted and its pointer cleared. For one that
    // lives elsewhere the tiles are freed, but the record and the caller's pointer remain.
    if (image->ownsSelf) {
        delete image;
        image = nullptr;
    }
}

PixelRect levelRect(const TiledImage& image, std::int32_t level)
{
    // Depends on the stored geometry alone, which a release does not reset, so a non-empty result
    // does not prove that the tiles still exist.
    if (level < 0 || level > image.maxLevel)
        return {};
    return {0, 0, image.levelHeight[level], image.levelWidth[level]};
}

PixelRect tileRect(const TiledImage& image, std::int32_t tileIndex)
{
    if (tileIndex < 0 || tileIndex >= image.imageTileCount)
        return {};
    const ImageTile& t = image.tiles[tileIndex];
    // The rectangle is in pixels of the level the tile belongs to, so equal rectangles can come
    // from tiles of different levels.
    return {t.top, t.left, t.top + t.height, t.left + t.width};
}

bool sameSize(const TiledImage& a, const TiledImage& b)
{
    // Comparing level 0 is enough, because the sizes of the other levels are computed from it. The
    // formats may still differ.
    return a.levelWidth[0] == b.levelWidth[0] && a.levelHeight[0] == b.levelHeight[0];
}

// Reads through the 8-bit accessor whatever the format, so the image must be Rgba8. The output has
// no row padding and needs width * height * channels bytes, with channels at least 3, as three
// bytes are written for every pixel.
void copyRgba8ToBytes(const TiledImage& image, std::uint8_t* out, int channels)
{
    const std::int32_t w = image.levelWidth[0];
    for (std::int32_t y = 0; y < image.levelHeight[0]; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            const IntChannels c = getPixelRgba8(x, y, image, 0);
            // For a width of 100 with three channels, pixel (5, 2) starts at byte (2 * 100 + 5) *
            // 3 = 615. The cast on y makes the product size_t before it can overflow.
            std::uint8_t* p = out + (static_cast<std::size_t>(y) * w + x) * static_cast<std::size_t>(channels);
            p[0] = static_cast<std::uint8_t>(c.r);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.b);
            if (channels == 4)
                p[3] = static_cast<std::uint8_t>(c.a);
        }
}

// Brings integer formats to the 0..1 scale with the image's invScale: a stored 128 in Rgba8 reads
// as about 0.502, and 16384 in Rgba16 as 0.5. Floats are returned as stored and may lie outside
// that range.
FloatChannels getPixelNormalized(std::int32_t x, std::int32_t y, const TiledImage& image, std::int32_t level)
{
    switch (image.format) {
    case PixelFormat::RgbaFloat: return getPixelRgbaFloat(x, y, image, level);
    case PixelFormat::Rgba16: {
        const IntChannels c = getPixelRgba16(x, y, image, level);
        const float s = image.invScale;
        return {static_cast<float>(c.r) * s, static_cast<float>(c.g) * s, static_cast<float>(c.b) * s,
                static_cast<float>(c.a) * s};
    }
    case PixelFormat::Rgba8:
    default: {
        const IntChannels c = getPixelRgba8(x, y, image, level);
        const float s = image.invScale;
        return {static_cast<float>(c.r) * s, static_cast<float>(c.g) * s, static_cast<float>(c.b) * s,
                static_cast<float>(c.a) * s};
    }
    }
}

void putPixelNormalized(std::int32_t x, std::int32_t y, TiledImage& image, std::int32_t level,
                        const FloatChannels& value)
{
    // The counterpart of invScale in getPixelNormalized: 1.0 corresponds to 255 in Rgba8 and to
    // 32768 in Rgba16. The float format passes the value on without using it.
    const float s = image.scale;
    switch (image.format) {
    case PixelFormat::RgbaFloat: putPixelRgbaFloat(x, y, image, level, value.r, value.g, value.b, value.a); break;
    case PixelFormat::Rgba16:
        putPixelRgba16(x, y, image, level, scaledChannel(value.r, s), scaledChannel(value.g, s),
                       scaledChannel(value.b, s), scaledChannel(value.a, s));
        break;
    case PixelFormat::Rgba8:
    default:
        putPixelRgba8(x, y, image, level, scaledChannel(value.r, s), scaledChannel(value.g, s),
                      scaledChannel(value.b, s), scaledChannel(value.a, s));
        break;
    }
}
