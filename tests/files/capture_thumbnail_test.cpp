// The preset thumbnail captured from the preview picture (the centred square, resampled to 128 x 128), and
// the pyramid runner the caller hands to the preset reader, writer and capture.
#include <gtest/gtest.h>

#include <vector>

#include "tests/files/preset_support.h"
#include "tests/support/scratch_folder.h"

namespace {

// A planar preview whose centred square is one colour and whose margins are another.
std::vector<std::uint8_t> framedPreview(int width, int height, int planes, const std::uint8_t inside[3],
                                        const std::uint8_t outside[3])
{
    const int side = std::min(width, height);
    // Each half is truncated separately. For 201 x 333 the side is 201, left is 100 - 100 = 0 and
    // top is 166 - 100 = 66.
    const int left = width / 2 - side / 2, top = height / 2 - side / 2;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(planes) * width * height);
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The far edges are exclusive: with left 50 and side 200, columns 50 to 249 are
                // inside.
                const bool in = x >= left && x < left + side && y >= top && y < top + side;
                pixels[(static_cast<std::size_t>(p) * height + y) * width + x] = in ? inside[p] : outside[p];
            }
    return pixels;
}

TEST(CaptureThumbnail, TakesTheCentredSquareOfEveryPreviewShape)
{
    struct Case {
        int width, height, planes;
        std::uint8_t inside[3];
    } cases[] = {
        {300, 200, 3, {20, 140, 230}},  // wider: the square starts at column 50
        {201, 333, 3, {200, 10, 90}},   // taller, odd sides
        {128, 128, 4, {77, 66, 55}},    // already square, with a transparency plane
        {90, 60, 1, {123, 123, 123}},   // one grey plane, enlarged
    };
    // Differs from each inside colour by far more than the tolerance of 1 in some channel, so
    // margin pixels leaking into the thumbnail show up.
    const std::uint8_t outside[3] = {255, 0, 0};
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> preview = framedPreview(c.width, c.height, c.planes, c.inside, outside);
        PresetThumbnail thumbnail;
        captureThumbnail(PreviewPicture{preview.data(), c.width, c.height, c.planes}, thumbnail.image);
        // Steps of 9 visit 0, 9, up to 126, which makes 15 x 15 points per case and reaches close
        // to all four edges, where a misplaced square would show first.
        for (int y = 0; y < 128; y += 9)
            for (int x = 0; x < 128; x += 9) {
                const IntChannels p = getPixelRgba8(x, y, thumbnail.image, 0);
                // A single plane has only inside[0] to offer, so red, green and blue are all
                // expected to equal it.
                const int grey = c.planes == 1;
                // Storing value / 255 normalized truncates, so a channel may come out one lower.
                EXPECT_NEAR(p.r, c.inside[0], 1) << c.width << "x" << c.height << " at " << x << "," << y;
                EXPECT_NEAR(p.g, c.inside[grey ? 0 : 1], 1) << c.width << "x" << c.height;
                EXPECT_NEAR(p.b, c.inside[grey ? 0 : 2], 1) << c.width << "x" << c.height;
                EXPECT_EQ(p.a, 255);
            }
    }
}

TEST(CaptureThumbnail, WithoutAPictureOrStorageNothingChanges)
{
    PresetThumbnail thumbnail;
    // Plants a recognisable pixel, so that clearing or redrawing the image would be noticed after
    // capturing from an empty picture.
    putPixelRgba8(5, 5, thumbnail.image, 0, 1, 2, 3, 4);
    captureThumbnail(PreviewPicture{}, thumbnail.image);
    const IntChannels p = getPixelRgba8(5, 5, thumbnail.image, 0);
    EXPECT_EQ(p.r, 1);
    EXPECT_EQ(p.a, 4);
    // Here the picture is valid and the image has no tiles. The capture must leave the pointer
    // null instead of allocating storage.
    PresetThumbnail none(false);
    const std::uint8_t pixel[3] = {1, 2, 3};
    captureThumbnail(PreviewPicture{pixel, 1, 1, 3}, none.image);
    EXPECT_EQ(none.image.tiles, nullptr);
}

TEST(CaptureThumbnail, PresetFilesBuildTheirPyramidsWithTheCallersRunner)
{
    int levels = 0;
    // Counts one per call and then delegates, so the pyramid is still really built. The counter is
    // captured by reference and has to be reset before each operation that is measured.
    const PyramidStepRunner counting = [&levels](std::span<const PyramidStep> steps) {
        ++levels;
        runPyramidStepsInOrder(steps);
    };
    const std::uint8_t inside[3] = {10, 200, 30}, outside[3] = {0, 0, 0};
    const std::vector<std::uint8_t> preview = framedPreview(50, 40, 3, inside, outside);
    PresetThumbnail byRunner, inOrder;
    captureThumbnail(PreviewPicture{preview.data(), 50, 40, 3}, byRunner.image, counting);
    captureThumbnail(PreviewPicture{preview.data(), 50, 40, 3}, inOrder.image);
    // Two pyramids are expected: one over the square cut from the 50 x 40 preview, whose side is
    // the shorter 40, and one over the finished 128 x 128 thumbnail.
    EXPECT_EQ(levels, maxLevelFor(40, 40) + maxLevelFor(128, 128)) << "the 40 x 40 square and the thumbnail";

    ScratchFolder folder;
    const std::string path = folder.file("p.sa9");
    Settings s = distinctSettings();
    levels = 0;
    // An assertion that ends the test, because the reads below depend on this file having been
    // written.
    ASSERT_EQ(writePresetFile(path.c_str(), s, byRunner.image, counting), kFileOk);
    // 128 halves to 1 in seven steps: 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(levels, 7);
    levels = 0;
    PresetThumbnail readByRunner, readInOrder;
    Settings t = s;
    ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::LoadAll, t, readByRunner.image, nullptr, counting), kFileOk);
    // Reads the same file without passing the counting runner, so this call adds nothing to levels
    // and the total below belongs to the first read alone.
    ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::LoadAll, t, readInOrder.image), kFileOk);
    EXPECT_EQ(levels, 2 * 7) << "the decoded picture and the thumbnail";
    // Compares every pixel of every level, from the full picture to the smallest, to show that the
    // choice of runner does not alter the result. ASSERT stops at the first difference instead of
    // reporting thousands.
    for (std::int32_t level = 0; level <= readInOrder.image.maxLevel; ++level)
        for (std::int32_t y = 0; y < readInOrder.image.levelHeight[level]; ++y)
            for (std::int32_t x = 0; x < readInOrder.image.levelWidth[level]; ++x) {
                const IntChannels a = getPixelRgba8(x, y, readByRunner.image, level);
                const IntChannels b = getPixelRgba8(x, y, readInOrder.image, level);
                ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << level << ": " << x << "," << y;
            }
}

}  // namespace
