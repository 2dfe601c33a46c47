// Level reduction against the vectors, the direct tile reads, and the order-free pyramid build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "image/pyramid.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/vectors.h"

using imagetest::OwnedImage;

// Level 0 is filled, smaller levels are derived from it, and the bytes are compared with stored
// vectors or with a second way of computing them. A reduction reads level L and writes a rectangle
// of level L + 1; buildPyramid splits each such level into steps and passes them to a runner, one
// level per call. Steps within a level may run in any order, but a runner has to finish them all
// before it returns, since the next level reads their output.
TEST(Pyramid, ReduceLevelMatchesVectors)
{
    const auto vectors = testsupport::loadVectors("pyramid.tsv");
    int checked = 0;
    for (const auto& row : vectors.rows) {
        if (row["kind"] != "reduce")
            continue;
        SCOPED_TRACE("line " + std::to_string(row.line) + " " + row["format"] + " " + row["levelChain"] + " " +
                     row["notes"]);
        // Each variant works on a freshly allocated image, so output left by the first cannot pass
        // for output of the second.
        for (bool direct : {true, false}) {
            OwnedImage owned;
            TiledImage& image = owned.image;
            ASSERT_TRUE(allocateTiledImage(image, static_cast<std::int32_t>(testsupport::toInt(row["width"])),
                                           static_cast<std::int32_t>(testsupport::toInt(row["height"])),
                                           imagetest::formatFromName(row["format"]), kEdgeModeClamp));
            // Checks the level 1 size first, as the expected pixel list only makes sense for that
            // size. The text has the form "1100x530->550x266".
            ASSERT_EQ(row["levelChain"], row["width"] + "x" + row["height"] + "->" +
                                             std::to_string(image.levelWidth[1]) + "x" +
                                             std::to_string(image.levelHeight[1]));
            imagetest::fillFromHexList(image, 0, row["input"]);
            // The level argument names the source, 0, but the rectangle is in pixels of the level
            // being written, 1.
            const PixelRect whole = levelRect(image, 1);
            if (direct)
                reduceLevel(image, 0, whole);
            else
                reduceLevelClamped(image, 0, whole);
            EXPECT_EQ(imagetest::hexList(image, 1), row["output"]);
        }
        // Counts rows, not the two passes per row, to match the number of rows whose kind is
        // reduce.
        ++checked;
    }
    EXPECT_TRUE(testsupport::comparedEveryRow(vectors, checked, testsupport::rowsWhere("kind", "reduce")));
}

// Reads straight from tiles must give the same bytes as clamped reads, over sizes that straddle tile seams.
TEST(Pyramid, DirectTileReadsEqualClampedReads)
{
    for (PixelFormat format : {PixelFormat::Rgba8, PixelFormat::Rgba16, PixelFormat::RgbaFloat}) {
        SCOPED_TRACE(static_cast<int>(format));
        OwnedImage fastOwned, slowOwned;
        TiledImage& fast = fastOwned.image;
        TiledImage& slow = slowOwned.image;
        ASSERT_TRUE(allocateTiledImage(fast, 1027, 515, format, kEdgeModeClamp));
        ASSERT_TRUE(allocateTiledImage(slow, 1027, 515, format, kEdgeModeClamp));
        // Equal seeds give both images the same level 0; from there each one builds its own chain.
        imagetest::fillRandom(fast, 0, 31);
        imagetest::fillRandom(slow, 0, 31);
        // Each pass reads the level written by the pass before, and the last one writes maxLevel.
        // The assertion stops at the first differing level, because the levels after it would
        // differ as a consequence.
        for (std::int32_t level = 0; level < fast.maxLevel; ++level) {
            reduceLevel(fast, level, levelRect(fast, level + 1));
            reduceLevelClamped(slow, level, levelRect(slow, level + 1));
            ASSERT_EQ(imagetest::levelBytes(fast, level + 1), imagetest::levelBytes(slow, level + 1)) << level;
        }
    }
}

// Steps run in a shuffled order, or spread over threads, give the same bytes as steps run in order.
TEST(Pyramid, BuildDoesNotDependOnStepOrderOrThreads)
{
    std::mt19937 rng(99);
    // The generator is captured by reference, so each level gets a new order while the fixed seed
    // keeps the run repeatable. The steps are copied because the span gives read-only access.
    const PyramidStepRunner shuffled = [&rng](std::span<const PyramidStep> steps) {
        std::vector<PyramidStep> order(steps.begin(), steps.end());
        std::shuffle(order.begin(), order.end(), rng);
        for (const PyramidStep& step : order)
            runPyramidStep(step);
    };
    const PyramidStepRunner threaded = [](std::span<const PyramidStep> steps) {
        // Hands out each index once. With 6 steps and 4 workers, indexes 0 to 5 are run, and the
        // calls that return 6 to 9 each end one worker's loop.
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next.fetch_add(1)) < steps.size();)
                    runPyramidStep(steps[i]);
            });
        // Joining before returning is required twice over: the next level reads these results, and
        // the workers hold references to next and steps, which end with this call.
        for (auto& w : workers)
            w.join();
    };
    for (PixelFormat format : {PixelFormat::Rgba8, PixelFormat::Rgba16, PixelFormat::RgbaFloat}) {
        SCOPED_TRACE(static_cast<int>(format));
        OwnedImage ordered, other;
        ASSERT_TRUE(allocateTiledImage(ordered.image, 1027, 515, format, kEdgeModeClamp));
        imagetest::fillRandom(ordered.image, 0, 41);
        // Kept to show that building the pyramid leaves level 0 itself untouched.
        const auto level0 = imagetest::levelBytes(ordered.image, 0);
        buildPyramid(ordered.image);
        EXPECT_EQ(imagetest::levelBytes(ordered.image, 0), level0);
        for (const PyramidStepRunner* runner : {&shuffled, &threaded}) {
            // Allocated and filled anew for each runner, so the threaded run cannot pass on levels
            // left by the shuffled one.
            ASSERT_TRUE(allocateTiledImage(other.image, 1027, 515, format, kEdgeModeClamp));
            imagetest::fillRandom(other.image, 0, 41);
            buildPyramid(other.image, *runner);
            for (std::int32_t l = 1; l <= ordered.image.maxLevel; ++l)
                ASSERT_EQ(imagetest::levelBytes(other.image, l), imagetest::levelBytes(ordered.image, l)) << l;
        }
    }
}

TEST(Pyramid, StepsCoverEachLevelInRunnerOrder)
{
    OwnedImage owned;
    TiledImage& image = owned.image;
    ASSERT_TRUE(allocateTiledImage(image, 1100, 530, PixelFormat::Rgba8, kEdgeModeClamp));
    const auto steps = pyramidSteps(image, 0);  // level 1 is 550 x 266
    // Steps are at most 256 pixels on a side. Columns end at 256, 512 and 550 and rows at 256 and
    // 266, which gives 3 * 2 = 6 steps, listed row by row.
    ASSERT_EQ(steps.size(), 6u);
    // The rectangle order is top, left, bottom, right, with bottom and right exclusive.
    EXPECT_EQ(steps[0].rect, (PixelRect{0, 0, 256, 256}));
    EXPECT_EQ(steps[2].rect, (PixelRect{0, 512, 256, 550}));
    // The last step is the remainder in both directions: 550 - 512 = 38 pixels wide and 266 - 256
    // = 10 high.
    EXPECT_EQ(steps[5].rect, (PixelRect{256, 512, 266, 550}));
    // The smallest level has no next one to write, so it has no steps.
    EXPECT_TRUE(pyramidSteps(image, image.maxLevel).empty());

    std::vector<std::int32_t> levels;
    buildPyramid(image, [&](std::span<const PyramidStep> s) {
        levels.push_back(s.front().level);
        // A runner that only recorded the level would leave the next one to be built from
        // unwritten pixels.
        runPyramidStepsInOrder(s);
    });
    // One call per level written, with source levels 0 to maxLevel - 1 in rising order.
    EXPECT_EQ(levels.size(), static_cast<std::size_t>(image.maxLevel));
    EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));

    // A 1 x 1 image consists of level 0 alone, so the runner is not called and the pixel stays as
    // it was.
    OwnedImage single;
    ASSERT_TRUE(allocateTiledImage(single.image, 1, 1, PixelFormat::Rgba8, kEdgeModeClamp));
    putPixelRgba8(0, 0, single.image, 0, 1, 2, 3, 4);
    bool called = false;
    buildPyramid(single.image, [&](std::span<const PyramidStep>) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(getPixelRgba8(0, 0, single.image, 0).b, 3);

    // An image without storage must not reach the runner either; called is still false from the
    // check above.
    OwnedImage empty;
    buildPyramid(empty.image, [&](std::span<const PyramidStep>) { called = true; });
    EXPECT_FALSE(called);
}

// A rectangle reaching outside level L + 1 is limited to it; a level without a next one is left alone.
TEST(Pyramid, ReduceLevelLimitsItsRectangle)
{
    OwnedImage a, b;
    ASSERT_TRUE(allocateTiledImage(a.image, 37, 23, PixelFormat::Rgba16, kEdgeModeClamp));
    ASSERT_TRUE(allocateTiledImage(b.image, 37, 23, PixelFormat::Rgba16, kEdgeModeClamp));
    imagetest::fillRandom(a.image, 0, 8);
    imagetest::fillRandom(b.image, 0, 8);
    reduceLevel(a.image, 0, levelRect(a.image, 1));
    // Far outside on all four sides, yet it has to give the same bytes as the exact rectangle of
    // level 1.
    reduceLevel(b.image, 0, {-100, -100, 100000, 100000});
    EXPECT_EQ(imagetest::levelBytes(a.image, 1), imagetest::levelBytes(b.image, 1));

    const auto last = imagetest::levelBytes(a.image, a.image.maxLevel);
    reduceLevel(a.image, a.image.maxLevel, {0, 0, 1, 1});
    // For the largest 32-bit value, level + 1 would overflow, so the level has to be checked
    // before anything is added to it. For -1 below, level + 1 is 0, a level that exists, so
    // checking the target alone would not be enough.
    reduceLevel(a.image, 2147483647, {0, 0, 1, 1});
    reduceLevel(a.image, -1, {0, 0, 1, 1});
    EXPECT_EQ(imagetest::levelBytes(a.image, a.image.maxLevel), last);
}
