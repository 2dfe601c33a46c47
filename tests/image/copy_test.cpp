// copyLevelPixels and copyImage: straight copies, the choice of source levels, and the limits on the result.
#include <gtest/gtest.h>

#include "image/copy.h"
#include "image/sampling.h"
#include "tests/image/image_fixtures.h"

using imagetest::OwnedImage;

namespace {

// These tests fill small tiled images with known contents, run a copy between two of them, and
// compare the result with a reference reached another way. Straight copies are held against a
// pixel-by-pixel copy or against levels made by buildPyramid, byte for byte. Resampling copies
// start from flat-coloured levels, so a single number in the destination shows which source levels
// were mixed. The last tests feed out-of-range channels, images without storage and mismatched
// formats or levels, and look at what the destination holds afterwards.
void fillUniform(TiledImage& image, std::int32_t level, std::int32_t value)
{
    // Writes only the given level; the others keep what they had, which lets a test give each
    // level its own value. Alpha is fixed at 255, and uniformRgba8 expects exactly that.
    for (std::int32_t y = 0; y < image.levelHeight[level]; ++y)
        for (std::int32_t x = 0; x < image.levelWidth[level]; ++x)
            putPixelRgba8(x, y, image, level, value, value, value, 255);
}

bool uniformRgba8(const TiledImage& image, std::int32_t value)
{
    // Looks at level 0 only and allows no tolerance, so one pixel off by one fails the check.
    for (std::int32_t y = 0; y < image.levelHeight[0]; ++y)
        for (std::int32_t x = 0; x < image.levelWidth[0]; ++x) {
            const IntChannels c = getPixelRgba8(x, y, image, 0);
            if (c.r != value || c.g != value || c.b != value || c.a != 255)
                return false;
        }
    return true;
}

}  // namespace

// Tile-wide byte copies equal the pixel-by-pixel copy, over levels of different sizes and tile seams.
TEST(Copy, LevelPixelsEqualThePixelByPixelCopy)
{
    for (PixelFormat format : {PixelFormat::Rgba8, PixelFormat::Rgba16, PixelFormat::RgbaFloat}) {
        SCOPED_TRACE(static_cast<int>(format));
        OwnedImage source, fast, slow;
        // The source is wider and the destination taller, so the area they share at level 0 is 600
        // x 515: the width is limited by the destination, the height by the source.
        ASSERT_TRUE(allocateTiledImage(source.image, 1027, 515, format, kEdgeModeClamp));
        imagetest::fillRandom(source.image, 0, 1);
        imagetest::fillRandom(source.image, 1, 2);
        // Both destinations start from the same random pixels (seeds 3 and 4). Comparing whole
        // levels later therefore also catches a write outside the shared area.
        for (TiledImage* d : {&fast.image, &slow.image}) {
            ASSERT_TRUE(allocateTiledImage(*d, 600, 1100, format, kEdgeModeClamp));
            imagetest::fillRandom(*d, 0, 3);
            imagetest::fillRandom(*d, 1, 4);
        }
        copyLevelPixels(source.image, 0, fast.image, 0);
        copyLevelPixelsByPixel(source.image, 0, slow.image, 0);
        copyLevelPixels(source.image, 1, fast.image, 1);
        copyLevelPixelsByPixel(source.image, 1, slow.image, 1);
        for (std::int32_t l : {0, 1})
            EXPECT_EQ(imagetest::levelBytes(fast.image, l), imagetest::levelBytes(slow.image, l));
        // Inside the shared area the destination now holds the source; outside it keeps its own pixels.
        EXPECT_EQ(std::memcmp(pixelAddress(fast.image, 0, 599, 514), pixelAddress(source.image, 0, 599, 514),
                              static_cast<std::size_t>(fast.image.bytesPerPixel)),
                  0);
        // Same size, format and seed as the destination's level 0 before the copy, so it brings
        // back the old pixels. Row 515 is the first row below the 515-row source, while (599, 514)
        // above is the last pixel of the shared area.
        OwnedImage untouched;
        ASSERT_TRUE(allocateTiledImage(untouched.image, 600, 1100, format, kEdgeModeClamp));
        imagetest::fillRandom(untouched.image, 0, 3);
        EXPECT_EQ(std::memcmp(pixelAddress(fast.image, 0, 3, 515), pixelAddress(untouched.image, 0, 3, 515),
                              static_cast<std::size_t>(fast.image.bytesPerPixel)),
                  0);
    }
}

TEST(Copy, SameSizeDifferentFormatsKeepsLevelZeroAndRebuildsLevels)
{
    // The expected image starts as a twin of the destination, not of the source. With equal sizes
    // but different formats, copyImage has to leave level 0 as it was and only derive the smaller
    // levels from it.
    OwnedImage source, destination, expected;
    ASSERT_TRUE(allocateTiledImage(source.image, 128, 128, PixelFormat::Rgba16, kEdgeModeClamp));
    ASSERT_TRUE(allocateTiledImage(destination.image, 128, 128, PixelFormat::Rgba8, kEdgeModeClamp));
    ASSERT_TRUE(allocateTiledImage(expected.image, 128, 128, PixelFormat::Rgba8, kEdgeModeClamp));
    imagetest::fillRandom(source.image, 0, 5);
    imagetest::fillRandom(destination.image, 0, 6);
    imagetest::fillRandom(expected.image, 0, 6);
    buildPyramid(expected.image);
    copyImage(source.image, destination.image);
    // Level 0 is part of the loop, so source pixels arriving there would fail the test as well.
    for (std::int32_t l = 0; l <= destination.image.maxLevel; ++l)
        EXPECT_EQ(imagetest::levelBytes(destination.image, l), imagetest::levelBytes(expected.image, l)) << l;
}

TEST(Copy, SameSizeSameFormatCopiesAndBuildsThePyramid)
{
    OwnedImage source, destination;
    ASSERT_TRUE(allocateTiledImage(source.image, 300, 200, PixelFormat::RgbaFloat, kEdgeModeClamp));
    ASSERT_TRUE(allocateTiledImage(destination.image, 300, 200, PixelFormat::RgbaFloat, kEdgeModeClamp));
    imagetest::fillRandom(source.image, 0, 9);
    copyImage(source.image, destination.image);
    // The source pyramid is built only after the copy. The destination's smaller levels therefore
    // have to come from its own copied level 0, not from finished levels in the source.
    buildPyramid(source.image);
    for (std::int32_t l = 0; l <= source.image.maxLevel; ++l)
        EXPECT_EQ(imagetest::levelBytes(destination.image, l), imagetest::levelBytes(source.image, l)) << l;
}

// Each source level is one flat value, so the result shows which levels were read and with what share.
TEST(Copy, ResamplingReadsTheLevelsGivenByTheSizeRatio)
{
    // Images are square and the sizes are edge lengths. The l in the notes below equals
    // log2(source / destination) - 0.5: 512 to 128 gives 2 - 0.5 = 1.5, so half of 40 and half of
    // 80 make 60. For 64 to 100 the result is negative and level 0 is used.
    struct Case {
        std::int32_t sourceSize, destinationSize;
        std::int32_t expected;
    };
    // Level L of the source holds 40 L (level 0 holds 0, level 1 holds 255 where noted).
    const Case cases[] = {
        {512, 128, 60},  // l = 1.5: level 1 (40) with half of level 2 (80)
        {128, 88, 10},   // l = 0.0406: level 0 (0) with 0.0406 of level 1 (255) -> 10.3
        {64, 100, 0},    // enlarging reads level 0
        {8, 1, 100},     // l = 2.5 on a 4-level source: level 2 (80) with half of level 3 (120)
        {256, 16, 140},  // l = 3.5: level 3 (120) with half of level 4 (160)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sourceSize) + " -> " + std::to_string(c.destinationSize));
        // Both images get the shared sampling table, which the equal-size copies above do without.
        OwnedImage source(&sharedSamplingTable()), destination(&sharedSamplingTable());
        ASSERT_TRUE(allocateTiledImage(source.image, c.sourceSize, c.sourceSize, PixelFormat::Rgba8, kEdgeModeClamp));
        // Levels are written directly; buildPyramid would derive them from level 0 and make them
        // all alike. From level 7 on, 40 l exceeds 255 and is capped. The 128 source uses 0 and
        // 255 because a share of 0.0406 of 40 would be under 2, too small to tell much.
        for (std::int32_t l = 0; l <= source.image.maxLevel; ++l)
            fillUniform(source.image, l, c.sourceSize == 128 ? (l == 0 ? 0 : 255) : std::min(40 * l, 255));
        ASSERT_TRUE(allocateTiledImage(destination.image, c.destinationSize, c.destinationSize, PixelFormat::Rgba8,
                                       kEdgeModeClamp));
        copyImage(source.image, destination.image);
        EXPECT_TRUE(uniformRgba8(destination.image, c.expected)) << getPixelRgba8(0, 0, destination.image, 0).r;
    }
}

// Integer destinations take every channel within 0..1; float destinations colours within 0..65535, alpha 0..1.
TEST(Copy, ResampledChannelsAreLimitedByTheDestinationFormat)
{
    // Red lies below every limit, green inside, blue above 65535 and alpha above 1. As all pixels
    // are equal, filtering cannot move the values, and only the limits can.
    OwnedImage source(&sharedSamplingTable());
    ASSERT_TRUE(allocateTiledImage(source.image, 20, 20, PixelFormat::RgbaFloat, kEdgeModeClamp));
    for (std::int32_t y = 0; y < 20; ++y)
        for (std::int32_t x = 0; x < 20; ++x)
            putPixelRgbaFloat(x, y, source.image, 0, -3.0f, 0.5f, 1e6f, 7.0f);
    // Needed for the 9 x 9 copy: log2(20 / 9) - 0.5 is about 0.65, so it mixes levels 0 and 1. The
    // 30 x 30 copy enlarges and reads level 0.
    buildPyramid(source.image);

    OwnedImage eight(&sharedSamplingTable()), wide(&sharedSamplingTable());
    ASSERT_TRUE(allocateTiledImage(eight.image, 9, 9, PixelFormat::Rgba8, kEdgeModeClamp));
    ASSERT_TRUE(allocateTiledImage(wide.image, 30, 30, PixelFormat::RgbaFloat, kEdgeModeClamp));
    copyImage(source.image, eight.image);
    copyImage(source.image, wide.image);
    for (std::int32_t y = 0; y < 9; ++y)
        for (std::int32_t x = 0; x < 9; ++x) {
            // Red -3 ends at 0, blue 1e6 and alpha 7 at 255. Green 0.5 * 255 is 127.5, so the
            // tolerance of 1 accepts either rounding.
            const IntChannels c = getPixelRgba8(x, y, eight.image, 0);
            ASSERT_EQ(c.r, 0);
            ASSERT_EQ(c.b, 255);
            ASSERT_EQ(c.a, 255);
            ASSERT_NEAR(c.g, 127, 1);
        }
    for (std::int32_t y = 0; y < 30; ++y)
        for (std::int32_t x = 0; x < 30; ++x) {
            // Blue stops at 65535 here instead of 1, while alpha is still held to 1.
            const FloatChannels c = getPixelRgbaFloat(x, y, wide.image, 0);
            ASSERT_EQ(c.r, 0.0f);
            ASSERT_EQ(c.b, 65535.0f);
            ASSERT_EQ(c.a, 1.0f);
        }
}

TEST(Copy, ImagesWithoutStorageOrOfOtherFormatsAreLeftAlone)
{
    // The empty image is initialised but never allocated. It serves as source and then as
    // destination, and must neither change the other image nor gain tiles itself.
    OwnedImage empty, destination;
    ASSERT_TRUE(allocateTiledImage(destination.image, 40, 30, PixelFormat::Rgba8, kEdgeModeClamp));
    imagetest::fillRandom(destination.image, 0, 4);
    const auto before = imagetest::levelBytes(destination.image, 0);
    copyImage(empty.image, destination.image);
    copyImage(destination.image, empty.image);
    EXPECT_EQ(imagetest::levelBytes(destination.image, 0), before);
    EXPECT_EQ(empty.image.imageTileCount, 0);

    OwnedImage other;
    ASSERT_TRUE(allocateTiledImage(other.image, 40, 30, PixelFormat::Rgba16, kEdgeModeClamp));
    imagetest::fillRandom(other.image, 0, 5);
    // Same size but different formats: the level copy must write nothing rather than move bytes of
    // another pixel size.
    copyLevelPixels(other.image, 0, destination.image, 0);
    // Halving 40 x 30 reaches a single pixel well before level 9, so this destination level does
    // not exist and the call must do nothing.
    copyLevelPixels(destination.image, 0, destination.image, 9);
    EXPECT_EQ(imagetest::levelBytes(destination.image, 0), before);
}
