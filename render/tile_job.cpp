// The tile job runner: slots with two auto-reset events each, one short-lived worker thread per tile,
// the main thread finishing tiles as their done events arrive.
#include "render/tile_job.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "render/events.h"
#include "render/pattern_tile.h"

namespace {

std::atomic<bool> jobRunning{false};

std::int64_t wholeSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The work of a tile, on whichever thread runs it.
void runTileKind(RenderTile& tile)
{
    if (tile.kind == TileJobKind::Pattern) {
        runPatternTile(*tile.arguments.pattern, tile);
    } else if (static_cast<std::size_t>(tile.index) < tile.arguments.stepCount) {
        runPyramidStep(tile.arguments.steps[tile.index]);
    }
}

struct Slot {
    RenderTile tile;
    pthread_t thread{};
    bool threadRunning = false;
};

struct WorkerStart {
    EventSet* events;
    Slot* slot;
};

void* workerMain(void* argument)
{
    const WorkerStart start = *static_cast<WorkerStart*>(argument);
    delete static_cast<WorkerStart*>(argument);
    RenderTile& tile = start.slot->tile;
    start.events->wait(tile.startEvent);
    runTileKind(tile);
    start.events->set(tile.doneEvent);
    return nullptr;
}

bool startThread(EventSet& events, Slot& slot)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    const std::size_t stack = std::max<std::size_t>(kWorkerStackBytes, PTHREAD_STACK_MIN);
    bool ok = pthread_attr_setstacksize(&attr, stack) == 0;
    WorkerStart* start = ok ? new (std::nothrow) WorkerStart{&events, &slot} : nullptr;
    ok = start != nullptr && pthread_create(&slot.thread, &attr, workerMain, start) == 0;
    if (!ok)
        delete start;
    pthread_attr_destroy(&attr);
    slot.threadRunning = ok;
    return ok;
}

class JobRun {
public:
    JobRun(TileJob& job, EventSet* events, std::size_t slots, TileJobReport& report)
        : job_(job), events_(events), slots_(slots), report_(report)
    {
    }

    ~JobRun()
    {
        for (Slot& slot : slots_)
            joinWorker(slot);
    }

    void run()
    {
        job_.running = true;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            startTile(job_.tilesStarted, i);
        while (job_.running) {
            const std::size_t n = slots_.size();
            const std::size_t slot = events_ != nullptr ? events_->waitAny(n, n) - n : 0;
            finishTile(slot);
        }
    }

private:
    void startTile(std::int32_t k, std::size_t i)
    {
        Slot& slot = slots_[i];
        RenderTile& tile = slot.tile;
        tile = RenderTile{};
        tile.index = k;
        tile.rect = tileRectOf(job_, k);
        tile.kind = job_.kind;
        tile.slot = i;
        tile.startEvent = i;
        tile.doneEvent = slots_.size() + i;
        tile.arguments = job_.arguments;
        if (tile.kind == TileJobKind::Pattern)
            allocatePatternBuffer(*tile.arguments.pattern, tile);
        ++job_.tilesStarted;
        ++inFlight_;
        report_.peakInFlight = std::max(report_.peakInFlight, inFlight_);
        if (events_ == nullptr) {
            // Without events the tile runs here, at once; the loop then finishes it like any other.
            tile.status = kTileStartFailed;
            runTileKind(tile);
            return;
        }
        events_->reset(tile.doneEvent);
        events_->set(tile.startEvent);
        tile.status = kTileStarted;
        if (startThread(*events_, slot)) {
            ++report_.threadsCreated;
            return;
        }
        // No thread: the main thread does the tile's work itself so the job neither loses nor waits for it.
        events_->wait(tile.startEvent);
        runTileKind(tile);
        events_->set(tile.doneEvent);
    }

    void joinWorker(Slot& slot)
    {
        if (slot.threadRunning) {
            pthread_join(slot.thread, nullptr);
            slot.threadRunning = false;
        }
    }

    void finishTile(std::size_t i)
    {
        Slot& slot = slots_[i];
        joinWorker(slot);
        RenderTile& tile = slot.tile;
        if (tile.kind == TileJobKind::Pattern) {
            finishPatternTile(*tile.arguments.pattern, tile);
            releasePatternBuffer(*tile.arguments.pattern, tile);
        }
        --inFlight_;
        if (job_.tilesStarted < job_.tileCount)
            startTile(job_.tilesStarted, i);
        ++job_.tilesCompleted;
        ++report_.tilesCompleted;
        if (job_.tilesCompleted >= job_.tileCount)
            job_.running = false;
        if (job_.kind == TileJobKind::Pattern && reportsProgress(*job_.arguments.pattern)) {
            const std::int64_t now = wholeSeconds();
            if (now - job_.lastReportSeconds >= kProgressIntervalSeconds) {
                reportPatternProgress(*job_.arguments.pattern, job_.tilesCompleted, job_.tileCount);
                ++report_.progressReports;
                job_.lastReportSeconds = now;
            }
        }
    }

    TileJob& job_;
    EventSet* events_;
    std::vector<Slot> slots_;
    TileJobReport& report_;
    std::int32_t inFlight_ = 0;
};

}  // namespace

TileJob makeTileJob(TileJobKind kind, const PixelRect& area, const TileJobArguments& arguments)
{
    TileJob job;
    job.area = area;
    job.kind = kind;
    job.arguments = arguments;
    job.width = std::max<std::int32_t>(area.width(), 0);
    job.height = std::max<std::int32_t>(area.height(), 0);
    job.tilesAcross = (job.width + kRenderTileSize - 1) / kRenderTileSize;
    const std::int32_t tilesDown = (job.height + kRenderTileSize - 1) / kRenderTileSize;
    const std::int64_t count = static_cast<std::int64_t>(job.tilesAcross) * tilesDown;
    job.tileCount = static_cast<std::int32_t>(std::min<std::int64_t>(count, std::numeric_limits<std::int32_t>::max()));
    return job;
}

PixelRect tileRectOf(const TileJob& job, std::int32_t k)
{
    const std::int32_t c = k % job.tilesAcross;
    const std::int32_t r = k / job.tilesAcross;
    PixelRect rect;
    rect.left = kRenderTileSize * c;
    rect.top = kRenderTileSize * r;
    rect.right = c == job.tilesAcross - 1 ? job.width : rect.left + kRenderTileSize;
    rect.bottom = rect.top + kRenderTileSize >= job.height ? job.height : rect.top + kRenderTileSize;
    return rect;
}

std::int32_t availableProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::max(CPU_COUNT(&set), 1);
}

std::int32_t workerCountFor(std::int32_t processors, std::int32_t tileCount)
{
    return std::min({std::max(processors, 1), tileCount, kMaxWorkerThreads});
}

TileJobReport runTileJob(TileJobKind kind, const PixelRect& area, const TileJobArguments& arguments,
                         std::int32_t processors)
{
    TileJobReport report;
    TileJob job = makeTileJob(kind, area, arguments);
    job.lastReportSeconds = wholeSeconds() - kProgressIntervalSeconds;
    if (job.tileCount == 0)
        return report;
    if (kind == TileJobKind::Pattern && arguments.pattern == nullptr)
        return report;
    bool expected = false;
    if (!jobRunning.compare_exchange_strong(expected, true))
        return report;
    job.threadCount = workerCountFor(processors, job.tileCount);
    const auto slots = static_cast<std::size_t>(job.threadCount);
    std::unique_ptr<EventSet> events;
    try {
        events = std::make_unique<EventSet>(2 * slots);
    } catch (...) {
        events.reset();
    }
    report.ran = true;
    report.slots = job.threadCount;
    try {
        JobRun run(job, events.get(), events ? slots : 1, report);
        run.run();
    } catch (...) {
        jobRunning.store(false);
        throw;
    }
    jobRunning.store(false);
    return report;
}

void runPyramidStepsOnWorkers(std::span<const PyramidStep> steps)
{
    if (steps.empty())
        return;
    const PixelRect area = levelRect(*steps.front().image, steps.front().level + 1);
    TileJobArguments arguments;
    arguments.steps = steps.data();
    arguments.stepCount = steps.size();
    const TileJob job = makeTileJob(TileJobKind::Pyramid, area, arguments);
    bool matches = static_cast<std::size_t>(job.tileCount) == steps.size();
    for (std::int32_t k = 0; matches && k < job.tileCount; ++k)
        matches = steps[static_cast<std::size_t>(k)].image == steps.front().image &&
                  steps[static_cast<std::size_t>(k)].level == steps.front().level &&
                  steps[static_cast<std::size_t>(k)].rect == tileRectOf(job, k);
    // Steps that are not exactly the level's tiles, or a call inside a running job, run here in order.
    if (!matches || !runTileJob(TileJobKind::Pyramid, area, arguments).ran)
        runPyramidStepsInOrder(steps);
}
