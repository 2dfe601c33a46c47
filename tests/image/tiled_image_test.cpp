// Geometry, lifecycle and single-pixel access of TiledImage.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "image/tiled_image.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/vectors.h"

using imagetest::OwnedImage;

namespace {

// Joins the sizes of levels 0 to maxLevel, both included, in the form "WxH,WxH". The sizes come
// from levelDimensions alone, so the text can be checked without allocating an image. A negative
// maxLevel gives an empty string.
std::string chainText(std::int32_t w, std::int32_t h, std::int32_t maxLevel)
{
    std::string out;
    for (std::int32_t l = 0; l <= maxLevel; ++l) {
        const LevelSize s = levelDimensions(w, h, l);
        if (l > 0)
            out += ',';
        out += std::to_string(s.width) + "x" + std::to_string(s.height);
    }
    return out;
}

// Lists the tiles of each level, then a semicolon and the total. A 5x5 image has four levels of
// one tile each and gives "1,1,1,1;4". The total is read from imageTileCount and not summed here,
// so the two halves can disagree if the bookkeeping is off.
std::string tileCountText(const TiledImage& image)
{
    std::string out;
    for (std::int32_t l = 0; l <= image.maxLevel; ++l) {
        if (l > 0)
            out += ',';
        // lastTile is the index of the level's last tile, not one past it, hence the + 1.
        out += std::to_string(image.lastTile[l] - image.firstTile[l] + 1);
    }
    return out + ";" + std::to_string(image.imageTileCount);
}

}  // namespace

TEST(TiledImageGeometry, LevelChainsAndTileCountsMatchVectors)
{
    const auto table = testsupport::loadVectors("pyramid.tsv");
    int checked = 0;
    for (const auto& row : table.rows) {
        if (row["kind"] != "levels")
            continue;
        const auto w = static_cast<std::int32_t>(testsupport::toInt(row["width"]));
        const auto h = static_cast<std::int32_t>(testsupport::toInt(row["height"]));
        const auto maxLevel = static_cast<std::int32_t>(testsupport::toInt(row["maxLevel"]));
        SCOPED_TRACE(row["width"] + "x" + row["height"]);
        // The free functions are compared before anything is allocated, so a wrong size rule shows
        // up apart from a wrong tile layout.
        EXPECT_EQ(maxLevelFor(w, h), maxLevel);
        EXPECT_EQ(chainText(w, h, maxLevel), row["levelChain"]);

        // A fresh record for each row, so no row depends on what the one before it left behind.
        OwnedImage owned;
        TiledImage& image = owned.image;
        ASSERT_TRUE(allocateTiledImage(image, w, h, PixelFormat::Rgba8, kEdgeModeClamp));
        EXPECT_EQ(image.maxLevel, maxLevel);
        EXPECT_EQ(tileCountText(image), row["tiles"]);
        // Levels follow each other in the tile array and every tile's rectangle lies inside its level.
        for (std::int32_t l = 0; l <= image.maxLevel; ++l) {
            if (l > 0) {
                EXPECT_EQ(image.firstTile[l], image.lastTile[l - 1] + 1);
            }
            const PixelRect level = levelRect(image, l);
            // PixelRect lists top, left, bottom, right, so the height comes before the width.
            EXPECT_EQ(level, (PixelRect{0, 0, levelDimensions(w, h, l).height, levelDimensions(w, h, l).width}));
            std::int64_t area = 0;
            for (std::int32_t t = image.firstTile[l]; t <= image.lastTile[l]; ++t) {
                const PixelRect r = tileRect(image, t);
                // Each tile starts on a multiple of kTileSize. Tiles at the right and bottom edges
                // are cut to the level, so their rectangles may be smaller than a full tile but
                // never empty.
                EXPECT_TRUE(r.top % kTileSize == 0 && r.left % kTileSize == 0 && r.right <= level.right &&
                            r.bottom <= level.bottom && !r.empty());
                // Widened before multiplying, so that the product is not formed in 32 bits.
                area += static_cast<std::int64_t>(r.width()) * r.height();
            }
            // A tile missing from the level, or one cut too short, would leave the sum below the
            // level's area.
            EXPECT_EQ(area, static_cast<std::int64_t>(level.width()) * level.height());
        }
        EXPECT_TRUE(levelRect(image, image.maxLevel + 1).empty());
        // Counted at the end of the body: a row that fails the allocation check above leaves the
        // test before it gets here.
        ++checked;
    }
    // The filter must name the same kind as the test at the top of the loop, or checked and the
    // number of selected rows no longer belong together.
    EXPECT_TRUE(testsupport::comparedEveryRow(table, checked, testsupport::rowsWhere("kind", "levels")));
}

// A 5x5 image reaches one pixel at level 3, so level 4 is 0x0 rather than another 1x1. A source
// with no width already has width 0 at level 0.
TEST(TiledImageGeometry, LevelsBeyondTheLastAreEmpty)
{
    EXPECT_EQ(levelDimensions(5, 5, 3).width, 1);
    EXPECT_EQ(levelDimensions(5, 5, 4).width, 0);
    EXPECT_EQ(levelDimensions(5, 5, 4).height, 0);
    EXPECT_EQ(levelDimensions(0, 5, 0).width, 0);
    // The chain of a 2^20-wide row goes on past level 19, but the image keeps only 20 levels.
    EXPECT_EQ(levelDimensions(1 << 20, 1, 20).width, 1);
    // Halving 2^20 reaches 1 at level 20, but with 20 levels kept, numbered from 0, the last index
    // is 19.
    EXPECT_EQ(maxLevelFor(1 << 20, 1), 19);
}

TEST(TiledImageGeometry, TileLayoutOfAnImageOneColumnWiderThanATile)
{
    OwnedImage owned;
    TiledImage& image = owned.image;
    ASSERT_TRUE(allocateTiledImage(image, 513, 512, PixelFormat::Rgba16, kEdgeModeClamp));
    EXPECT_EQ(tileRect(image, 0), (PixelRect{0, 0, 512, 512}));
    // The 513th column gets a tile of its own, one pixel wide: left 512, right 513. The right and
    // bottom edges are exclusive.
    EXPECT_EQ(tileRect(image, 1), (PixelRect{0, 512, 512, 513}));
    EXPECT_EQ(image.tiles[1].width, 1);
    // Half of 513 is 256.5, yet the expected width is 258, not the 257 that plain rounding up
    // would give. The even 512 halves exactly to 256.
    EXPECT_EQ(image.levelWidth[1], 258);
    EXPECT_EQ(image.levelHeight[1], 256);
    // Level 0 uses tiles 0 and 1, so tile 2 is the first of level 1. Its rectangle starts again at
    // 0,0 because coordinates are relative to the level.
    EXPECT_EQ(tileRect(image, 2), (PixelRect{0, 0, 256, 258}));
    // The largest valid x, one less than the width.
    EXPECT_EQ(image.levelMaxX[0], 512);
    EXPECT_FLOAT_EQ(image.levelWidthF[1], 258.0f);
    EXPECT_EQ(image.levelInvWidth[1], 1.0f / 258.0f);
    EXPECT_EQ(image.bytesPerPixel, 8);
    // The 16-bit format maps 1.0 to 32768, not 65535. As a power of two its inverse is exact in a
    // float, so both can be compared with plain equality.
    EXPECT_EQ(image.scale, 32768.0f);
    EXPECT_EQ(image.invScale, 1.0f / 32768.0f);
    // One past the last tile index: the answer is an empty rectangle.
    EXPECT_EQ(tileRect(image, image.imageTileCount).empty(), true);

    OwnedImage single;
    ASSERT_TRUE(allocateTiledImage(single.image, 1, 1, PixelFormat::Rgba8, kEdgeModeClamp));
    EXPECT_EQ(single.image.maxLevel, 0);
    EXPECT_EQ(single.image.imageTileCount, 1);
    EXPECT_EQ(tileRect(single.image, 0), (PixelRect{0, 0, 1, 1}));
}

TEST(TiledImagePixels, ReadsClampAndWritesOutsideAreDropped)
{
    for (PixelFormat format : {PixelFormat::Rgba8, PixelFormat::Rgba16, PixelFormat::RgbaFloat}) {
        SCOPED_TRACE(static_cast<int>(format));
        OwnedImage owned;
        TiledImage& image = owned.image;
        // Wider than a tile so that reads and writes cross the tile boundary at x = 512.
        ASSERT_TRUE(allocateTiledImage(image, 515, 3, format, kEdgeModeClamp));
        // With varied content, a stray write or a read from the wrong pixel is visible, and the
        // comparison of columns 511 and 512 below can come out different.
        imagetest::fillRandom(image, 0, 7);
        const auto before = imagetest::levelBytes(image, 0);

        // The first four positions lie one step outside each edge: 515 is the width and 3 the
        // height. The smallest 32-bit integer is written as -2147483647 - 1 because 2147483648
        // does not fit an int before the minus is applied.
        for (auto [x, y] : {std::pair{515, 0}, {-1, 0}, {0, 3}, {0, -1}, {600, 600}, {-2147483647 - 1, 1}}) {
            putPixelNormalized(x, y, image, 0, {0.5f, 0.5f, 0.5f, 0.5f});
            putPixelRgba8(x, y, image, 0, 1, 2, 3, 4);
        }
        EXPECT_EQ(imagetest::levelBytes(image, 0), before);

        // Compares bytes instead of float values, so that a NaN in the float format would still
        // equal itself.
        auto same = [&](std::int32_t x, std::int32_t y, std::int32_t ex, std::int32_t ey) {
            const FloatChannels a = getPixelNormalized(x, y, image, 0);
            const FloatChannels b = getPixelNormalized(ex, ey, image, 0);
            return std::memcmp(&a, &b, sizeof a) == 0;
        };
        EXPECT_TRUE(same(-5, -5, 0, 0));
        // Column 525 is read as 514, the last one, which lies in the second tile.
        EXPECT_TRUE(same(515 + 10, 0, 514, 0));
        EXPECT_TRUE(same(513, 99, 513, 2));
        // The extreme coordinates must clamp too, so the range check cannot rely on arithmetic
        // that overflows.
        EXPECT_TRUE(same(2147483647, -2147483647 - 1, 514, 0));
        // Neighbours on either side of the tile boundary are different pixels. This also shows
        // that the helper is able to report a difference.
        EXPECT_FALSE(same(511, 0, 512, 0));
    }
}

TEST(TiledImagePixels, Rgba8PacksOneWordAndKeepsLowBytes)
{
    OwnedImage owned;
    TiledImage& image = owned.image;
    ASSERT_TRUE(allocateTiledImage(image, 2, 2, PixelFormat::Rgba8, kEdgeModeClamp));
    // Values above 255 lose their high bits instead of saturating: 0x134 is stored as 0x34.
    putPixelRgba8(1, 1, image, 0, 0x12, 0x134, 0x156, 0x178);
    std::uint32_t word;
    // Copied out with memcpy, since reading the pixel through a pointer of another type could
    // break aliasing or alignment rules.
    std::memcpy(&word, pixelAddress(image, 0, 1, 1), 4);
    // Red is in the most significant byte of the word and alpha in the least. On a little-endian
    // machine the bytes in memory therefore run alpha, blue, green, red.
    EXPECT_EQ(word, 0x12345678u);
    const IntChannels c = getPixelRgba8(1, 1, image, 0);
    EXPECT_EQ(c.r, 0x12);
    EXPECT_EQ(c.g, 0x34);
    EXPECT_EQ(c.b, 0x56);
    EXPECT_EQ(c.a, 0x78);
}

TEST(TiledImagePixels, NormalizedAccessUsesTheFormatScaleAndTruncates)
{
    struct Case {
        PixelFormat format;
        float in;
        std::int32_t stored;  // for the integer formats
        float out;
    };
    // Storing multiplies by the scale and drops the fraction: 0.5 * 255 = 127.5 becomes 127, and
    // 0.99999 * 32768 = 32767.67 becomes 32767. The float format keeps values outside 0 to 1 as
    // they are, and its stored column is not checked.
    const Case cases[] = {
        {PixelFormat::Rgba8, 0.99999f, 254, 254.0f / 255.0f},
        {PixelFormat::Rgba8, 1.0f, 255, 1.0f},
        {PixelFormat::Rgba8, 0.5f, 127, 127.0f * (1.0f / 255.0f)},
        {PixelFormat::Rgba16, 1.0f, 32768, 1.0f},
        {PixelFormat::Rgba16, 0.25f, 8192, 0.25f},
        {PixelFormat::Rgba16, 0.99999f, 32767, 32767.0f / 32768.0f},
        {PixelFormat::RgbaFloat, 1234.5f, 0, 1234.5f},
        {PixelFormat::RgbaFloat, -0.25f, 0, -0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.format)) + " " + std::to_string(c.in));
        OwnedImage owned;
        TiledImage& image = owned.image;
        ASSERT_TRUE(allocateTiledImage(image, 1, 1, c.format, kEdgeModeClamp));
        // The same value goes into all four channels, so the checks below can each look at a
        // different one: red, alpha and green.
        putPixelNormalized(0, 0, image, 0, {c.in, c.in, c.in, c.in});
        if (c.format == PixelFormat::Rgba8) {
            EXPECT_EQ(getPixelRgba8(0, 0, image, 0).r, c.stored);
        }
        if (c.format == PixelFormat::Rgba16) {
            EXPECT_EQ(getPixelRgba16(0, 0, image, 0).a, c.stored);
        }
        EXPECT_FLOAT_EQ(getPixelNormalized(0, 0, image, 0).g, c.out);
    }
}

// Because storing truncates, a value that came back a hair too small after dividing and
// multiplying would drop by one. This goes through each integer of both formats to show that none
// does.
TEST(TiledImagePixels, NormalizedRoundTripKeepsEveryIntegerValue)
{
    OwnedImage eight, sixteen;
    ASSERT_TRUE(allocateTiledImage(eight.image, 256, 1, PixelFormat::Rgba8, kEdgeModeClamp));
    // One column for each value; 0 to 32768 inclusive makes 32769 of them.
    ASSERT_TRUE(allocateTiledImage(sixteen.image, 32769, 1, PixelFormat::Rgba16, kEdgeModeClamp));
    for (std::int32_t v = 0; v < 256; ++v) {
        putPixelRgba8(v, 0, eight.image, 0, v, 255 - v, v, 0);
        putPixelNormalized(v, 0, eight.image, 0, getPixelNormalized(v, 0, eight.image, 0));
        EXPECT_EQ(getPixelRgba8(v, 0, eight.image, 0).r, v);
    }
    for (std::int32_t v = 0; v <= 32768; ++v) {
        putPixelRgba16(v, 0, sixteen.image, 0, v, 0, 0, 0);
        putPixelNormalized(v, 0, sixteen.image, 0, getPixelNormalized(v, 0, sixteen.image, 0));
        // ASSERT stops at the first mismatch, where EXPECT could print tens of thousands of
        // failures.
        ASSERT_EQ(getPixelRgba16(v, 0, sixteen.image, 0).r, v);
    }
}

TEST(TiledImageLifecycle, ReallocationReleaseAndInvalidSizes)
{
    OwnedImage owned;
    TiledImage& image = owned.image;
    releaseTiledImage(image);  // nothing allocated yet
    ASSERT_TRUE(allocateTiledImage(image, 1000, 10, PixelFormat::RgbaFloat, kEdgeModeClamp));
    EXPECT_EQ(image.maxLevel, 10);
    // A new size replaces the old tiles (the leak checker of the sanitizer build sees any left behind).
    ASSERT_TRUE(allocateTiledImage(image, 5, 5, PixelFormat::Rgba8, kEdgeModeClamp));
    EXPECT_EQ(image.maxLevel, 3);
    EXPECT_EQ(image.imageTileCount, 4);
    // Level 4 was in use in the 1000x10 image before. Reallocation must clear the entries past the
    // new last level, or old sizes would remain there.
    EXPECT_EQ(image.levelWidth[4], 0);
    EXPECT_EQ(image.levelTilesAcross[4], 0);
    EXPECT_EQ(image.bytesPerPixel, 4);

    // An invalid size or format leaves the record as it was.
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 7}}) {
        EXPECT_FALSE(allocateTiledImage(image, w, h, PixelFormat::Rgba8, kEdgeModeClamp));
        EXPECT_EQ(image.imageTileCount, 4);
        EXPECT_EQ(image.levelWidth[0], 5);
    }
    // The size is valid here, so the refusal comes from the format value alone.
    EXPECT_FALSE(allocateTiledImage(image, 5, 5, static_cast<PixelFormat>(5), kEdgeModeClamp));
    EXPECT_EQ(image.imageTileCount, 4);

    releaseTiledImage(image);
    // A second release finds nothing left to free and must do no harm.
    releaseTiledImage(image);
    EXPECT_EQ(image.imageTileCount, 0);
    EXPECT_EQ(image.tiles, nullptr);
    // The released record can be allocated again without initialising it first.
    ASSERT_TRUE(allocateTiledImage(image, 2, 2, PixelFormat::Rgba16, kEdgeModeClamp));
}

TEST(TiledImageLifecycle, CreatedRecordsAreFreedAndEmbeddedOnesKept)
{
    // With nullptr as the first argument the record itself is created too, and ownsSelf marks that
    // destroyTiledImage has to free it along with the tiles.
    TiledImage* created = createTiledImage(nullptr, 300, 200, PixelFormat::Rgba16, kEdgeModeClamp);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->ownsSelf);
    EXPECT_EQ(created->maxLevel, 9);
    destroyTiledImage(created);
    // destroyTiledImage resets the caller's pointer, so it does not dangle.
    EXPECT_EQ(created, nullptr);
    EXPECT_EQ(createTiledImage(nullptr, 0, 1, PixelFormat::Rgba8, kEdgeModeClamp), nullptr);

    OwnedImage owned;
    ASSERT_TRUE(allocateTiledImage(owned.image, 3, 3, PixelFormat::Rgba8, kEdgeModeClamp));
    // This record is part of owned, so destroying it must release the tiles but neither free the
    // record nor reset the pointer.
    TiledImage* embedded = &owned.image;
    destroyTiledImage(embedded);
    EXPECT_EQ(embedded, &owned.image);
    EXPECT_EQ(owned.image.imageTileCount, 0);
}

TEST(TiledImageLifecycle, ASizeWhoseTilesCannotBeCountedFailsCleanly)
{
    OwnedImage owned;
    TiledImage& image = owned.image;
    ASSERT_TRUE(allocateTiledImage(image, 64, 64, PixelFormat::Rgba8, kEdgeModeClamp));
    // At 512 pixels a tile, each side needs 4194304 tiles, or 2^44 for level 0, far more than a
    // 32-bit count holds.
    EXPECT_FALSE(allocateTiledImage(image, 2147483647, 2147483647, PixelFormat::Rgba8, kEdgeModeClamp));
    // Unlike a zero or negative size, which leaves the record as it was, this failure empties it:
    // the 64x64 tiles are gone.
    EXPECT_EQ(image.imageTileCount, 0);
    EXPECT_EQ(image.tiles, nullptr);
    EXPECT_EQ(createTiledImage(nullptr, 2147483647, 2147483647, PixelFormat::Rgba8, kEdgeModeClamp), nullptr);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

// In a child process whose address space is limited, so that a tile allocation fails part way.
[[noreturn]] void allocateWithLittleRoom()
{
    // Zero also stands for "size unknown", so a failed open or read ends in the exit with status 2
    // below.
    long pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        // The first number in statm is the total size of the process's address space, in pages.
        if (std::fscanf(f, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    // The limit counts what is already mapped, so the room is added to the current size: 96 << 20
    // is 96 MiB on top.
    const rlimit rl{static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (96u << 20),
                    RLIM_INFINITY};
    if (pages == 0 || setrlimit(RLIMIT_AS, &rl) != 0)
        std::_Exit(2);
    TiledImage image;
    initTiledImage(image, nullptr);
    // About 340 MB of tiles against less than 100 MB of room.
    const bool ok = allocateTiledImage(image, 4096, 4096, PixelFormat::RgbaFloat, kEdgeModeClamp);
    // A failed allocation must report false and also leave the record empty, not holding the tiles
    // that did fit.
    const bool clean = !ok && image.imageTileCount == 0 && image.tiles == nullptr;
    TiledImage* created = createTiledImage(nullptr, 4096, 4096, PixelFormat::RgbaFloat, kEdgeModeClamp);
    // Level 0 of 600x600 needs about 5.8 MB at 16 bytes a pixel. It fits if the two failed
    // attempts gave their memory back.
    const bool small = allocateTiledImage(image, 600, 600, PixelFormat::RgbaFloat, kEdgeModeClamp);
    releaseTiledImage(image);
    // Status 0 means all three outcomes held, 1 that one did not, and 2 is kept for a limit that
    // could not be set. _Exit skips exit handlers and destructors.
    std::_Exit(clean && created == nullptr && small ? 0 : 1);
}

}  // namespace

TEST(TiledImageLifecycleDeathTest, RunningOutOfMemoryPartWayFreesEverything)
{
    // The death test runs the call in a child process, so the memory limit does not touch the
    // tests that follow.
    EXPECT_EXIT(allocateWithLittleRoom(), ::testing::ExitedWithCode(0), "");
}
#endif
