// The tiled multi-level raster of the image store: record, level and tile geometry, creation and release,
// and single-pixel access in the three pixel formats.
#pragma once
#include <cstdint>
#include <cstring>
#include <limits>

#include "image/pixel_rect.h"

struct SamplingTable;  // the shared filter weights of image/sampling.h

enum class PixelFormat : std::int32_t {
    Rgba8 = 3,
    Rgba16 = 4,
    RgbaFloat = 9,
};

inline constexpr std::int32_t kMaxLevels = 20;
inline constexpr std::int32_t kTileSize = 512;
inline constexpr std::int32_t kTileShift = 9;
inline constexpr std::int32_t kTileMask = 511;

// Positions outside a level read the nearest edge pixel.
inline constexpr std::int32_t kEdgeModeClamp = 0;
// Normalized coordinates are clamped into [0, 1].
inline constexpr std::int32_t kCoordModeClamp = 3;

struct ImageTile {
    std::int32_t top = -1;
    std::int32_t left = -1;
    std::int32_t width = -1;
    std::int32_t height = -1;
    void* pixels = nullptr;  // width x height pixels, row-major, row stride = width; owned
};

struct TiledImage {
    std::int32_t levelWidth[kMaxLevels] = {};
    std::int32_t levelHeight[kMaxLevels] = {};
    float levelMaxXf[kMaxLevels] = {};
    float levelMaxYf[kMaxLevels] = {};
    std::int32_t levelMaxX[kMaxLevels] = {};
    std::int32_t levelMaxY[kMaxLevels] = {};
    float levelWidthF[kMaxLevels] = {};
    float levelHeightF[kMaxLevels] = {};
    std::int32_t maxLevel = 0;
    std::int32_t bytesPerPixel = 0;
    std::int32_t channelCount = 0;
    std::int32_t bytesPerChannel = 0;
    PixelFormat format = PixelFormat::Rgba8;
    std::int32_t imageTileCount = 0;
    ImageTile* tiles = nullptr;  // imageTileCount records; owned
    std::int32_t firstTile[kMaxLevels] = {};
    std::int32_t lastTile[kMaxLevels] = {};
    std::int32_t levelTilesAcross[kMaxLevels] = {};
    const SamplingTable* samplingTable = nullptr;  // not owned
    float levelInvWidth[kMaxLevels] = {};
    float levelInvHeight[kMaxLevels] = {};
    std::int32_t edgeMode = kEdgeModeClamp;
    std::int32_t coordMode = kCoordModeClamp;
    float invScale = 0.0f;
    float scale = 0.0f;
    bool ownsSelf = false;

    TiledImage() = default;
    // The record owns its tiles, so a copy would free them twice.
    TiledImage(const TiledImage&) = delete;
    TiledImage& operator=(const TiledImage&) = delete;
};

// Channel values of one pixel: integers for Rgba8 (0..255) and Rgba16 (0..32768), floats otherwise.
struct IntChannels {
    std::int32_t r, g, b, a;
};
struct FloatChannels {
    float r, g, b, a;
};

struct LevelSize {
    std::int32_t width;
    std::int32_t height;
};

void initTiledImage(TiledImage& image, const SamplingTable* samplingTable);
bool allocateTiledImage(TiledImage& image, std::int32_t width, std::int32_t height, PixelFormat format,
                        std::int32_t edgeMode);
// A heap record that destroyTiledImage frees; none when the size is invalid or memory runs out.
TiledImage* createTiledImage(const SamplingTable* samplingTable, std::int32_t width, std::int32_t height,
                             PixelFormat format, std::int32_t edgeMode);
void releaseTiledImage(TiledImage& image);
// Releases the image; a record made by createTiledImage is freed too and the reference cleared.
void destroyTiledImage(TiledImage*& image);

// Size of level L of a width0 x height0 image; (0, 0) beyond the 1 x 1 level.
LevelSize levelDimensions(std::int32_t width0, std::int32_t height0, std::int32_t level);
// Index of the 1 x 1 level, or 19 when the chain is longer.
std::int32_t maxLevelFor(std::int32_t width0, std::int32_t height0);
PixelRect levelRect(const TiledImage& image, std::int32_t level);
PixelRect tileRect(const TiledImage& image, std::int32_t tileIndex);
bool sameSize(const TiledImage& a, const TiledImage& b);

// Storage of pixel (x, y) of a level; x and y must lie inside it.
inline void* pixelAddress(const TiledImage& image, std::int32_t level, std::int32_t x, std::int32_t y)
{
    const ImageTile& tile =
        image.tiles[image.levelTilesAcross[level] * (y >> kTileShift) + image.firstTile[level] + (x >> kTileShift)];
    const std::int32_t offset = (y & kTileMask) * tile.width + (x & kTileMask);
    return static_cast<unsigned char*>(tile.pixels) + static_cast<std::size_t>(offset) * image.bytesPerPixel;
}

inline std::int32_t clampToLevel(std::int32_t v, std::int32_t maxV)
{
    return v < 0 ? 0 : (v > maxV ? maxV : v);
}

inline bool insideLevel(const TiledImage& image, std::int32_t level, std::int32_t x, std::int32_t y)
{
    return static_cast<std::uint32_t>(x) < static_cast<std::uint32_t>(image.levelWidth[level]) &&
           static_cast<std::uint32_t>(y) < static_cast<std::uint32_t>(image.levelHeight[level]);
}

inline IntChannels unpackRgba8(std::uint32_t word)
{
    return {static_cast<std::int32_t>(word >> 24), static_cast<std::int32_t>((word >> 16) & 255u),
            static_cast<std::int32_t>((word >> 8) & 255u), static_cast<std::int32_t>(word & 255u)};
}

inline std::uint32_t packRgba8(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t a)
{
    return static_cast<std::uint32_t>(r) << 24 | (static_cast<std::uint32_t>(g) & 255u) << 16 |
           (static_cast<std::uint32_t>(b) & 255u) << 8 | (static_cast<std::uint32_t>(a) & 255u);
}

// Reads clamp x and y into the level (level 0..maxLevel), so edge pixels repeat.
inline IntChannels getPixelRgba8(std::int32_t x, std::int32_t y, const TiledImage& image, std::int32_t level)
{
    x = clampToLevel(x, image.levelMaxX[level]);
    y = clampToLevel(y, image.levelMaxY[level]);
    std::uint32_t word;
    std::memcpy(&word, pixelAddress(image, level, x, y), sizeof word);
    return unpackRgba8(word);
}

inline IntChannels getPixelRgba16(std::int32_t x, std::int32_t y, const TiledImage& image, std::int32_t level)
{
    x = clampToLevel(x, image.levelMaxX[level]);
    y = clampToLevel(y, image.levelMaxY[level]);
    std::uint16_t v[4];
    std::memcpy(v, pixelAddress(image, level, x, y), sizeof v);
    return {v[0], v[1], v[2], v[3]};
}

inline FloatChannels getPixelRgbaFloat(std::int32_t x, std::int32_t y, const TiledImage& image, std::int32_t level)
{
    x = clampToLevel(x, image.levelMaxX[level]);
    y = clampToLevel(y, image.levelMaxY[level]);
    FloatChannels c;
    std::memcpy(&c, pixelAddress(image, level, x, y), sizeof c);
    return c;
}

// Writes outside the level are dropped. G, B and A are stored modulo 256; callers pass 0..255.
inline void putPixelRgba8(std::int32_t x, std::int32_t y, TiledImage& image, std::int32_t level, std::int32_t r,
                          std::int32_t g, std::int32_t b, std::int32_t a)
{
    if (!insideLevel(image, level, x, y))
        return;
    const std::uint32_t word = packRgba8(r, g, b, a);
    std::memcpy(pixelAddress(image, level, x, y), &word, sizeof word);
}

inline void putPixelRgba16(std::int32_t x, std::int32_t y, TiledImage& image, std::int32_t level, std::int32_t r,
                           std::int32_t g, std::int32_t b, std::int32_t a)
{
    if (!insideLevel(image, level, x, y))
        return;
    const std::uint16_t v[4] = {static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(g),
                                static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(a)};
    std::memcpy(pixelAddress(image, level, x, y), v, sizeof v);
}

inline void putPixelRgbaFloat(std::int32_t x, std::int32_t y, TiledImage& image, std::int32_t level, float r, float g,
                              float b, float a)
{
    if (!insideLevel(image, level, x, y))
        return;
    const FloatChannels c{r, g, b, a};
    std::memcpy(pixelAddress(image, level, x, y), &c, sizeof c);
}

// Stored value times scale, truncated toward zero, as putPixelNormalized stores it; out-of-range values are
// held inside int32 first.
inline std::int32_t scaledChannel(float value, float scale)
{
    const float v = value * scale;
    if (!(v > -2147483648.0f))
        return v != v ? 0 : std::numeric_limits<std::int32_t>::min();
    if (v >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// Channels on the 0..1 scale for the integer formats (stored value times invScale), stored floats otherwise.
// Level 0 of an Rgba8 image as packed interleaved bytes, rows top first: R, G, B of each pixel, and its A
// too when channels is 4; out holds width * height * channels bytes.
void copyRgba8ToBytes(const TiledImage& image, std::uint8_t* out, int channels);

FloatChannels getPixelNormalized(std::int32_t x, std::int32_t y, const TiledImage& image, std::int32_t level);
// Each value times scale, truncated toward zero, for the integer formats; floats unchanged. Callers clamp.
void putPixelNormalized(std::int32_t x, std::int32_t y, TiledImage& image, std::int32_t level,
                        const FloatChannels& value);
