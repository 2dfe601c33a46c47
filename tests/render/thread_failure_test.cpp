// A job whose worker threads cannot be created still runs every tile, on the main thread, and ends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/pyramid.h"
#include "image/tiled_image.h"
#include "render/tile_job.h"

namespace {

bool sameLevel(const TiledImage& a, const TiledImage& b, std::int32_t level)
{
    for (std::int32_t t = a.firstTile[level]; t <= a.lastTile[level]; ++t)
        if (std::memcmp(a.tiles[t].pixels, b.tiles[t].pixels,
                        static_cast<std::size_t>(a.tiles[t].width) * a.tiles[t].height * a.bytesPerPixel) != 0)
            return false;
    return true;
}

// Runs in a fresh child process: no thread stack is cached yet, so with the address space capped at what
// the process already uses, creating a worker thread fails.
int jobWithoutThreads()
{
    TiledImage a, b;
    initTiledImage(a, nullptr);
    initTiledImage(b, nullptr);
    if (!allocateTiledImage(a, 1536, 512, PixelFormat::Rgba8, kEdgeModeClamp) ||
        !allocateTiledImage(b, 1536, 512, PixelFormat::Rgba8, kEdgeModeClamp))
        return 10;
    for (std::int32_t y = 0; y < 512; ++y)
        for (std::int32_t x = 0; x < 1536; ++x) {
            putPixelRgba8(x, y, a, 0, x & 255, y & 255, (x ^ y) & 255, 255);
            putPixelRgba8(x, y, b, 0, x & 255, y & 255, (x ^ y) & 255, 255);
        }
    const std::vector<PyramidStep> steps = pyramidSteps(b, 0);
    runPyramidStepsInOrder(pyramidSteps(a, 0));
    TileJobArguments arguments;
    arguments.steps = steps.data();
    arguments.stepCount = steps.size();
    std::vector<char> reserve(1 << 16);  // room for the job's own small records

    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    if (pages == 0)
        return 11;
    reserve.clear();
    reserve.shrink_to_fit();
    const rlim_t bytes = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const rlimit cap{bytes + (1 << 16), bytes + (1 << 16)};
    if (setrlimit(RLIMIT_AS, &cap) != 0)
        return 12;
    const TileJobReport report = runTileJob(TileJobKind::Pyramid, levelRect(b, 1), arguments, 8);
    const rlimit open{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_AS, &open);
    if (report.workers != 0)
        return 13;
    if (report.tilesCompleted != 3 || report.slots != 3)
        return 14;
    return sameLevel(a, b, 1) ? 0 : 15;
}

TEST(TileJobWithoutThreads, EveryTileStillRunsAndTheJobEnds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need address space of their own";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(jobWithoutThreads()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
