// The tile job runner: tile geometry, slots and threads, empty areas, the pyramid on workers, and results
// that do not depend on the number of threads.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <memory>
#include <random>
#include <vector>

#include "engine/tables.h"
#include "glue/glue.h"
#include "image/pyramid.h"
#include "image/tiled_image.h"
#include "render/pattern_tile.h"
#include "render/tile_job.h"
#include "render_fixtures.h"
#include "settings/settings_ops.h"

namespace {

// Checks the tile runner at three depths: the arithmetic for tiles, slots, workers and bands is
// called directly, pyramid and pattern jobs are run for real, and the threads' processor lists are
// read back from the kernel. Runs are compared byte for byte, which works because randomImage
// gives the same pixels for the same seed. Pattern tests go through renderIntoImage, which builds
// its source, settings and job afresh on each call, so that for one size only the processor count,
// glue mode and stop question vary. With 0 processors it bypasses runTileJob and serves as the
// reference.
struct Size {
    std::int32_t width, height;
};

TEST(TileGeometry, AreasAreCutInto256PixelTilesWithShortLastColumnsAndRows)
{
    struct Case {
        PixelRect area;
        std::vector<Size> tiles;
    };
    // A PixelRect is written top, left, bottom, right, so {0, 0, 200, 300} is 300 wide and 200
    // high: one full 256-pixel column and one of 300 - 256 = 44. Tiles are listed row by row, so
    // an area 513 wide has a one-pixel tile at the end of each row.
    const Case cases[] = {
        {{0, 0, 200, 300}, {{256, 200}, {44, 200}}},
        {{0, 0, 512, 512}, {{256, 256}, {256, 256}, {256, 256}, {256, 256}}},
        {{0, 0, 512, 513}, {{256, 256}, {256, 256}, {1, 256}, {256, 256}, {256, 256}, {1, 256}}},
        {{10, 20, 11, 21}, {{1, 1}}},
        {{0, 0, 257, 255}, {{255, 256}, {255, 1}}},
    };
    for (const Case& c : cases) {
        const TileJob job = makeTileJob(TileJobKind::Pattern, c.area, {});
        ASSERT_EQ(job.tileCount, static_cast<std::int32_t>(c.tiles.size()));
        std::int64_t covered = 0;
        for (std::int32_t k = 0; k < job.tileCount; ++k) {
            const PixelRect r = tileRectOf(job, k);
            EXPECT_EQ(r.width(), c.tiles[k].width) << k;
            EXPECT_EQ(r.height(), c.tiles[k].height) << k;
            // Tile positions count from the area's own corner: the area at top 10, left 20 still
            // expects its single tile at 0, 0. Tile k lies in column k % tilesAcross and row k /
            // tilesAcross.
            EXPECT_EQ(r.left, 256 * (k % job.tilesAcross));
            EXPECT_EQ(r.top, 256 * (k / job.tilesAcross));
            covered += static_cast<std::int64_t>(r.width()) * r.height();
        }
        EXPECT_EQ(covered, static_cast<std::int64_t>(c.area.width()) * c.area.height());
    }
    // The first area has no height but is 95 wide. The second has both sides at -5, whose product
    // is a positive 25, so a check of the product alone would not find it empty.
    EXPECT_EQ(makeTileJob(TileJobKind::Pattern, {5, 5, 5, 100}, {}).tileCount, 0);
    EXPECT_EQ(makeTileJob(TileJobKind::Pattern, {5, 5, 0, 0}, {}).tileCount, 0);
}

TEST(TileJob, ThreadCountIsTheLeastOfProcessorsTilesAndOneHundred)
{
    struct Case {
        std::int32_t processors, tiles, expected;
    };
    // Zero processors must still give one worker, and 200 processors with 500 tiles stop at the
    // cap of 100.
    for (const Case& c : {Case{8, 3, 3}, Case{1, 10, 1}, Case{0, 10, 1}, Case{200, 500, 100}, Case{16, 16, 16}})
        EXPECT_EQ(workerCountFor(c.processors, c.tiles), c.expected) << c.processors << " " << c.tiles;
    EXPECT_GE(availableProcessors(), 1);
}

// The rules that hold whatever the tuning: every tile has a slot to start in, a job never keeps more tiles
// in flight than it has, pyramid jobs and single workers take one tile per worker, and pattern jobs keep at
// least a tile per worker in flight (cut into bands), so that workers find work while the main thread
// composites.
TEST(TileJob, TilesInFlightFollowTheirRulesOverEveryCount)
{
    for (const std::int32_t processors : {1, 2, 3, 8, 15, 40, 100, 200})
        for (const std::int32_t tiles : {1, 2, 3, 7, 12, 64, 100, 256, 1000}) {
            SCOPED_TRACE(std::to_string(processors) + " processors, " + std::to_string(tiles) + " tiles");
            const std::int32_t workers = workerCountFor(processors, tiles);
            const std::int32_t pattern = slotCountFor(TileJobKind::Pattern, processors, tiles);
            EXPECT_EQ(slotCountFor(TileJobKind::Pyramid, processors, tiles), workers);
            EXPECT_GE(pattern, workers);
            EXPECT_LE(pattern, tiles);
            // One worker, whether from a single processor or a single tile, gets no spare slot, so
            // it finishes a tile before it starts the next.
            if (workers == 1) {
                EXPECT_EQ(pattern, 1);
            }
        }
}

// Bands: at least one per tile, never more than the limit per tile, and more per tile when a job has fewer
// tiles than processors.
TEST(TileJob, BandsPerTileStayWithinTheirLimits)
{
    for (const std::int32_t processors : {1, 2, 8, 15, 100})
        for (const std::int32_t tiles : {0, 1, 2, 4, 16, 256, 4096}) {
            // A tile count of 0 is among the inputs, so the result must stay at one or more even
            // when there is nothing to divide the processors among.
            const std::int32_t bands = bandsPerTileFor(processors, tiles);
            EXPECT_GE(bands, 1) << processors << " " << tiles;
            EXPECT_LE(bands, kMaxBandsPerTile) << processors << " " << tiles;
            if (tiles > 0 && tiles < processors) {
                // With 8 processors and 2 tiles, the tiles together must give at least 8 bands, 4
                // each, unless kMaxBandsPerTile is lower; then the cap times the tile count is all
                // that is asked.
                EXPECT_GE(bands * tiles, std::min(processors, tiles * kMaxBandsPerTile))
                    << "every processor has a band";
            }
        }
}

// A TiledImage with random level-0 pixels.
std::unique_ptr<TiledImage> randomImage(std::int32_t w, std::int32_t h, PixelFormat format, unsigned seed)
{
    auto image = std::make_unique<TiledImage>();
    initTiledImage(*image, nullptr);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(allocateTiledImage(*image, w, h, format, kEdgeModeClamp));
    std::mt19937 random(seed);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            // One draw per pixel supplies all its channels, and pixels are visited row by row, so
            // a seed fixes the whole image. The 8-bit format takes the four bytes of the draw; the
            // 16-bit one reduces shifted copies modulo 32769 to reach 0..32768 and keeps alpha at
            // 32768.
            const auto v = random();
            if (format == PixelFormat::Rgba8)
                putPixelRgba8(x, y, *image, 0, v & 255, (v >> 8) & 255, (v >> 16) & 255, (v >> 24) & 255);
            else
                putPixelRgba16(x, y, *image, 0, v % 32769, (v >> 3) % 32769, (v >> 7) % 32769, 32768);
        }
    return image;
}

// Sizes and pixel depth are taken from a alone, so both images must have been allocated with the
// same dimensions and format; otherwise the comparison could read past a tile of b.
bool sameLevels(const TiledImage& a, const TiledImage& b)
{
    if (a.imageTileCount != b.imageTileCount)
        return false;
    for (std::int32_t t = 0; t < a.imageTileCount; ++t) {
        const ImageTile& ta = a.tiles[t];
        if (std::memcmp(ta.pixels, b.tiles[t].pixels,
                        static_cast<std::size_t>(ta.width) * ta.height * a.bytesPerPixel) != 0)
            return false;
    }
    return true;
}

TEST(TileJob, JobsStayWithinTheirTilesAndProcessors)
{
    // Level 1 of a 1536 x 512 image is 768 x 256: three pyramid tiles.
    auto image = randomImage(1536, 512, PixelFormat::Rgba8, 1);
    const std::vector<PyramidStep> steps = pyramidSteps(*image, 0);
    ASSERT_EQ(steps.size(), 3u);
    TileJobArguments arguments;
    // The arguments hold a bare pointer into the vector, so steps must stay alive and unchanged in
    // size until runTileJob returns.
    arguments.steps = steps.data();
    arguments.stepCount = steps.size();
    const PixelRect area = levelRect(*image, 1);

    const TileJobReport eight = runTileJob(TileJobKind::Pyramid, area, arguments, 8);
    EXPECT_TRUE(eight.ran);
    // Upper bounds rather than exact counts: 8 processors are offered, but three tiles limit the
    // job to three slots and three workers.
    EXPECT_LE(eight.slots, 3) << "no more tiles in flight than the job has";
    EXPECT_LE(eight.workers, 3);
    EXPECT_GE(eight.workers, 1);
    EXPECT_LE(eight.peakInFlight, eight.slots);
    EXPECT_EQ(eight.tilesCompleted, 3);

    // One processor: one slot and one worker, the tiles one after another.
    auto tall = randomImage(512, 2560, PixelFormat::Rgba8, 2);
    const std::vector<PyramidStep> five = pyramidSteps(*tall, 0);
    // Level 1 of a 512 x 2560 image is 256 x 1280, a single column of 1280 / 256 = 5 tiles.
    ASSERT_EQ(five.size(), 5u);
    arguments.steps = five.data();
    arguments.stepCount = five.size();
    const TileJobReport one = runTileJob(TileJobKind::Pyramid, levelRect(*tall, 1), arguments, 1);
    EXPECT_EQ(one.slots, 1);
    EXPECT_EQ(one.workers, 1);
    EXPECT_EQ(one.peakInFlight, 1);
    EXPECT_EQ(one.tilesCompleted, 5);
    EXPECT_EQ(one.progressReports, 0) << "pyramid jobs report no progress";

    releaseTiledImage(*image);
    releaseTiledImage(*tall);
}

TEST(TileJob, AnEmptyAreaReturnsAtOnce)
{
    // No PatternState is prepared for this job, so the runner has to recognise the empty area
    // before it renders anything. The last area below has both sides at -30, not zero.
    PatternJob job;
    TileJobArguments arguments;
    arguments.pattern = &job;
    for (const PixelRect& area : {PixelRect{}, PixelRect{0, 0, 0, 300}, PixelRect{40, 40, 10, 10}}) {
        const TileJobReport report = runTileJob(TileJobKind::Pattern, area, arguments, 8);
        EXPECT_FALSE(report.ran);
        EXPECT_EQ(report.slots, 0);
        EXPECT_EQ(report.workers, 0);
    }
}

TEST(TileJob, PyramidOnWorkersEqualsThePyramidBuiltInOrder)
{
    for (PixelFormat format : {PixelFormat::Rgba8, PixelFormat::Rgba16}) {
        // Both images start from seed 3, so any difference after the two builds comes from the way
        // the steps were run. Neither 700 nor 613 is a multiple of 256, which brings short tiles
        // into the comparison.
        auto a = randomImage(700, 613, format, 3);
        auto b = randomImage(700, 613, format, 3);
        buildPyramid(*a, runPyramidStepsInOrder);
        buildPyramid(*b, runPyramidStepsOnWorkers);
        EXPECT_TRUE(sameLevels(*a, *b));
        releaseTiledImage(*a);
        releaseTiledImage(*b);
    }
}

// A pattern job into a store image without a host, with the given worker limit; processors 0 renders
// each whole tile in turn on this thread without the runner, as a reference for the runner's bands.
std::vector<std::uint8_t> renderIntoImage(std::int32_t w, std::int32_t h, std::int32_t processors, int glueMode,
                                          TileJobReport* reportOut = nullptr, StopQuestion* stop = nullptr)
{
    auto image = randomImage(w, h, PixelFormat::Rgba8, 7);
    Settings settings;
    // Clearing the bytes first gives any field that resetSettingsToDefaults might leave alone the
    // same value on each call.
    std::memset(&settings, 0, sizeof settings);
    resetSettingsToDefaults(settings);
    settings.zoom = 40;
    settings.complexity = 60;
    auto state = std::make_unique<PatternState>();
    preparePattern(settings, *state);
    PatternJob job;
    // The job only points at the state, the image and the stop question; all of them outlive the
    // render below, and the image is released only after its pixels have been read back.
    job.state = state.get();
    job.composite.target = 2;
    job.composite.image = image.get();
    job.composite.glue = glueFunctionFor(glueMode);
    job.composite.glueTables = builtInGlueTables();
    job.stop = stop;
    TileJobArguments arguments;
    arguments.pattern = &job;
    if (processors > 0) {
        const TileJobReport report = runTileJob(TileJobKind::Pattern, {0, 0, h, w}, arguments, processors);
        if (reportOut != nullptr)
            *reportOut = report;
    } else {
        const TileJob tiles = makeTileJob(TileJobKind::Pattern, {0, 0, h, w}, arguments);
        for (std::int32_t k = 0; k < tiles.tileCount; ++k) {
            const PixelRect rect = tileRectOf(tiles, k);
            std::vector<Rgba> buffer(patternBufferCells(rect));
            renderPatternBand(*job.state, job.view, rect, buffer.data());
            // Each tile gets its own copy of the composite, since the rectangle differs per tile
            // while the target, image and glue in job.composite are shared.
            CompositeTile composite = job.composite;
            composite.rect = rect;
            compositeTile(composite, buffer.data());
        }
    }
    // The result holds four bytes per pixel, row by row, so pixel (x, y) starts at 4 * (y * w +
    // x). pixelOf in the stop test relies on this layout.
    std::vector<std::uint8_t> bytes;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            const IntChannels c = getPixelRgba8(x, y, *image, 0);
            bytes.insert(bytes.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b), std::uint8_t(c.a)});
        }
    releaseTiledImage(*image);
    return bytes;
}

TEST(TileJob, PatternJobsGiveTheSameBytesWithAnyNumberOfThreads)
{
    TileJobReport report;
    // 513 x 300 is cut into 3 columns and 2 rows, hence 6 tiles. The one-worker result is the
    // reference; the run on all processors is done twice, so that a result that depends on timing
    // has a second chance to show.
    const std::vector<std::uint8_t> one = renderIntoImage(513, 300, 1, 12, &report);
    EXPECT_EQ(report.tilesCompleted, 6);
    EXPECT_EQ(report.progressReports, 0) << "only the final render reports progress";
    EXPECT_EQ(renderIntoImage(513, 300, 2, 12), one);
    EXPECT_EQ(renderIntoImage(513, 300, availableProcessors(), 12), one);
    EXPECT_EQ(renderIntoImage(513, 300, availableProcessors(), 12), one);
    EXPECT_NE(renderIntoImage(513, 300, 2, 9), one) << "the glue mode reaches the composite";
}

// A no at the first finished tile starts no more tiles: those in flight finish, the rest keep the source.
TEST(TileJob, AStopQuestionAnsweredNoEndsThePatternJobWithTheTilesInFlight)
{
    constexpr std::int32_t kW = 1300, kH = 1000;  // 6 x 4 tiles, more than four workers keep in flight
    const std::vector<std::uint8_t> whole = renderIntoImage(kW, kH, availableProcessors(), 12);
    const auto pixelOf = [](const std::vector<std::uint8_t>& bytes, std::int32_t x, std::int32_t y) {
        const auto at = bytes.begin() + 4 * (static_cast<std::ptrdiff_t>(y) * kW + x);
        return std::vector<std::uint8_t>(at, at + 4);
    };
    for (const std::int32_t processors : {1, 4}) {
        SCOPED_TRACE(processors);
        int asked = 0;
        // The first call already raises asked to 1, and 1 < 1 is false, so the answer is no from
        // the start while the calls are counted.
        const std::function<bool()> no = [&asked] { return ++asked < 1; };
        StopQuestion stop(no);
        TileJobReport report;
        const std::vector<std::uint8_t> stopped = renderIntoImage(kW, kH, processors, 12, &report, &stop);
        EXPECT_TRUE(report.stopped);
        EXPECT_EQ(asked, 1);
        // With one processor there is one slot, so exactly one tile is completed. With four, the
        // tiles already started finish and nothing fills the slots they free.
        EXPECT_EQ(report.tilesCompleted, report.slots) << "the tiles in flight, and no more";
        EXPECT_LT(report.tilesCompleted, 24);
        EXPECT_EQ(pixelOf(stopped, 5, 5), pixelOf(whole, 5, 5)) << "the first tile is rendered";
        // The bottom right pixel belongs to tile 23, the last of 24, so after the stop it still
        // holds the random source instead of the composite.
        EXPECT_NE(pixelOf(stopped, kW - 1, kH - 1), pixelOf(whole, kW - 1, kH - 1)) << "the last is not";
    }
}

TEST(TileJob, SmallJobsAreCutIntoBandsThatGiveTheWholeTilesBytes)
{
    struct Case {
        std::int32_t width, height, processors;
    };
    const Case cases[] = {
        {300, 200, 8}, {300, 200, 1},    {513, 20, 8},  // 20 rows: bands of at least kMinBandRows rows
        {1, 1, 8},     {1024, 1024, 15}, {2048, 2048, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " + std::to_string(c.processors));
        TileJobReport report;
        const std::vector<std::uint8_t> banded = renderIntoImage(c.width, c.height, c.processors, 12, &report);
        const TileJob job = makeTileJob(TileJobKind::Pattern, {0, 0, c.height, c.width}, {});
        // Each tile is cut into whole bands of at least kMinBandRows rows (one band when it is shorter).
        std::int64_t mostBands = 0;
        for (std::int32_t k = 0; k < job.tileCount; ++k)
            mostBands += std::max(1, std::min(kMaxBandsPerTile, tileRectOf(job, k).height() / kMinBandRows));
        EXPECT_GE(report.bands, job.tileCount);
        EXPECT_LE(report.bands, mostBands);
        // Workers are limited by bands, not by tiles: 300 x 200 has only two tiles, yet on 8
        // processors it may use more than two workers once those tiles are cut.
        EXPECT_LE(report.workers, std::min(c.processors, report.bands));
        EXPECT_GE(report.workers, 1);
        EXPECT_EQ(report.tilesCompleted, job.tileCount);
        EXPECT_EQ(banded, renderIntoImage(c.width, c.height, 0, 12));
    }
}

// The processors every thread of this process may run on, as the kernel lists them.
std::set<std::string> threadAffinities()
{
    std::set<std::string> lists;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            // Each entry is a thread of this process. One that ends before its status is opened
            // adds no line, and equal lists collapse in the set, so a size of 1 means that the
            // threads agree.
            std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
            for (std::string line; std::getline(status, line);)
                if (line.rfind("Cpus_allowed_list:", 0) == 0)
                    lists.insert(line);
        }
        closedir(tasks);
    }
    return lists;
}

TEST(TileJob, WorkersKeptFromANarrowerJobRunWhereTheMainThreadMayRunNow)
{
    if (availableProcessors() < 2)
        GTEST_SKIP() << "needs two processors";
    {
        // The limit to one processor covers only this inner scope. Linux threads inherit the
        // processors of the thread that creates them, so workers kept from this render would stay
        // confined unless the wider job below updates them.
        const rendertest::ScopedAffinity one(1);
        renderIntoImage(600, 300, 1, 12);
    }
    renderIntoImage(600, 300, availableProcessors(), 12);
    EXPECT_EQ(threadAffinities().size(), 1u) << "every thread allows the same processors";
}

}  // namespace
