// Small helpers shared by the image store tests: owned test images, level contents as bytes, pixel lists.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/tiled_image.h"
#include "tests/support/vectors.h"

namespace imagetest {

// An initialised record released when the test ends.
struct OwnedImage {
    TiledImage image;
    // Initialising here means the destructor can release the record even if a test never allocates
    // it. The table stays null unless given; tests that sample or resample pass
    // sharedSamplingTable().
    explicit OwnedImage(const SamplingTable* table = nullptr) { initTiledImage(image, table); }
    ~OwnedImage() { releaseTiledImage(image); }
};

// A name other than the two tested here yields Rgba8, so a misspelt format in a vector file shows
// up as a mismatch later, not as an error here.
inline PixelFormat formatFromName(const std::string& name)
{
    if (name == "Rgba16")
        return PixelFormat::Rgba16;
    if (name == "RgbaFloat")
        return PixelFormat::RgbaFloat;
    return PixelFormat::Rgba8;
}

// Every pixel of a level in row-major order, as the bytes the accessors store.
inline std::vector<std::uint8_t> levelBytes(const TiledImage& image, std::int32_t level)
{
    // The result depends on size, format and pixel values but not on how tiles are laid out, so
    // two images can be compared with ==. In a 4 x 2 Rgba8 level, pixel (1, 1) starts at byte (1 *
    // 4 + 1) * 4 = 20.
    std::vector<std::uint8_t> bytes;
    const std::size_t bpp = static_cast<std::size_t>(image.bytesPerPixel);
    for (std::int32_t y = 0; y < image.levelHeight[level]; ++y)
        for (std::int32_t x = 0; x < image.levelWidth[level]; ++x) {
            // The address is looked up again for each pixel because neighbours on either side of a
            // tile seam need not be adjacent in memory.
            const auto* p = static_cast<const std::uint8_t*>(pixelAddress(image, level, x, y));
            bytes.insert(bytes.end(), p, p + bpp);
        }
    return bytes;
}

// One pixel of a vector list: Rgba8 the packed word, Rgba16 four 16-bit values, RgbaFloat four float bits.
inline void putHexPixel(TiledImage& image, std::int32_t level, std::int32_t x, std::int32_t y, const std::string& hex)
{
    // Cuts out the index-th group of digits and reads it as hex: part(1, 4) of "0123456789abcdef"
    // is 0x4567. std::stoul throws when the group holds no hex digits, which ends the test.
    auto part = [&](std::size_t index, std::size_t digits) {
        return static_cast<std::uint32_t>(std::stoul(hex.substr(index * digits, digits), nullptr, 16));
    };
    switch (image.format) {
    case PixelFormat::Rgba8: {
        // unpackRgba8 here and packRgba8 in hexList are counterparts, so the test needs no
        // knowledge of its own about the channel order within the word.
        const IntChannels c = unpackRgba8(part(0, 8));
        putPixelRgba8(x, y, image, level, c.r, c.g, c.b, c.a);
        break;
    }
    case PixelFormat::Rgba16:
        putPixelRgba16(x, y, image, level, static_cast<std::int32_t>(part(0, 4)), static_cast<std::int32_t>(part(1, 4)),
                       static_cast<std::int32_t>(part(2, 4)), static_cast<std::int32_t>(part(3, 4)));
        break;
    case PixelFormat::RgbaFloat:
        // Floats travel as their bits, eight digits each, so no decimal rounding comes between the
        // vector file and the stored pixel.
        putPixelRgbaFloat(x, y, image, level, testsupport::hexToFloat(hex.substr(0, 8)),
                          testsupport::hexToFloat(hex.substr(8, 8)), testsupport::hexToFloat(hex.substr(16, 8)),
                          testsupport::hexToFloat(hex.substr(24, 8)));
        break;
    }
}

// Fills a level from a comma-separated pixel list, row-major.
inline void fillFromHexList(TiledImage& image, std::int32_t level, const std::string& list)
{
    const auto pixels = testsupport::split(list, ',');
    const std::int32_t w = image.levelWidth[level];
    // With a width of 4, entry 6 goes to x = 2, y = 1. A list shorter than the level leaves the
    // remaining pixels as they were.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        putHexPixel(image, level, static_cast<std::int32_t>(i) % w, static_cast<std::int32_t>(i) / w, pixels[i]);
}

// A level as a comma-separated pixel list in the vector notation.
inline std::string hexList(const TiledImage& image, std::int32_t level)
{
    std::string out;
    // The longest pixel is RgbaFloat with 4 * 8 = 32 digits plus the terminating null, 33
    // characters in all.
    char buf[40];
    for (std::int32_t y = 0; y < image.levelHeight[level]; ++y)
        for (std::int32_t x = 0; x < image.levelWidth[level]; ++x) {
            // Puts a comma before each pixel except the first, so the text neither starts nor ends
            // with one.
            if (!out.empty())
                out += ',';
            if (image.format == PixelFormat::Rgba8) {
                const IntChannels c = getPixelRgba8(x, y, image, level);
                std::snprintf(buf, sizeof buf, "%08x", packRgba8(c.r, c.g, c.b, c.a));
            } else if (image.format == PixelFormat::Rgba16) {
                const IntChannels c = getPixelRgba16(x, y, image, level);
                // Digits are lower case and zero-padded (32768 prints as 8000), because callers
                // compare the whole string with the vector text.
                std::snprintf(buf, sizeof buf, "%04x%04x%04x%04x", c.r, c.g, c.b, c.a);
            } else {
                const FloatChannels c = getPixelRgbaFloat(x, y, image, level);
                std::snprintf(buf, sizeof buf, "%08x%08x%08x%08x", testsupport::floatBits(c.r),
                              testsupport::floatBits(c.g), testsupport::floatBits(c.b), testsupport::floatBits(c.a));
            }
            out += buf;
        }
    return out;
}

// Random contents over the format's whole range (floats from -0.5 to 2).
inline void fillRandom(TiledImage& image, std::int32_t level, std::uint32_t seed)
{
    // The same seed, size and format repeat the same pixels within one test run, and tests use
    // this to make twins or recover old contents. The standard leaves the distributions' exact
    // output to the library, so compare filled images with each other, not with fixed numbers.
    std::mt19937 rng(seed);
    for (std::int32_t y = 0; y < image.levelHeight[level]; ++y)
        for (std::int32_t x = 0; x < image.levelWidth[level]; ++x) {
            if (image.format == PixelFormat::Rgba8) {
                std::uniform_int_distribution<std::int32_t> d(0, 255);
                putPixelRgba8(x, y, image, level, d(rng), d(rng), d(rng), d(rng));
            } else if (image.format == PixelFormat::Rgba16) {
                // Full scale for Rgba16 is 32768, included here, and not 65535.
                std::uniform_int_distribution<std::int32_t> d(0, 32768);
                putPixelRgba16(x, y, image, level, d(rng), d(rng), d(rng), d(rng));
            } else {
                // Going past both 0 and 1 makes a path that limits floats differ from one that
                // does not.
                std::uniform_real_distribution<float> d(-0.5f, 2.0f);
                putPixelRgbaFloat(x, y, image, level, d(rng), d(rng), d(rng), d(rng));
            }
        }
}

}  // namespace imagetest
