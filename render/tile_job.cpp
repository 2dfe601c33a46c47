// The tile job runner: slots with an auto-reset done event each, worker threads kept from job to job that
// take the bands of started tiles in order, and the main thread finishing tiles as their done events arrive.
#include "render/tile_job.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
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

// One piece of work: a band of rows of the tile in a slot.
struct Band {
    std::size_t slot = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;
};

struct Slot {
    RenderTile tile;
    std::atomic<std::int32_t> bandsLeft{0};
};

// Pattern blocks of platform memory kept from job to job; only the main thread of a running job uses them.
struct SpareBufferStore {
    SpareBuffers blocks;
    ~SpareBufferStore()
    {
        for (SpareBuffer& block : blocks)
            std::free(block.pointer);
    }
};
SpareBufferStore spareStore;
SpareBuffers& spareBuffers = spareStore.blocks;

// The work of a band, on whichever thread runs it; a pyramid tile is always one band.
void runBand(RenderTile& tile, const Band& band)
{
    if (tile.kind == TileJobKind::Pattern) {
        runPatternRows(*tile.arguments.pattern, tile, band.top, band.bottom);
    } else if (static_cast<std::size_t>(tile.index) < tile.arguments.stepCount) {
        runPyramidStep(tile.arguments.steps[tile.index]);
    }
}

// The bands waiting for a worker, in the order the main thread queued them: a ring written by the main
// thread alone and taken from by any worker, with no lock. Each entry names a slot and a band of its tile.
// The ring holds every band that can wait at once (a slot's bands are queued again only after its tile
// finished), so the main thread never overwrites an entry that is still to be taken.
class BandQueue {
public:
    explicit BandQueue(std::size_t capacity)
        : capacity_(std::max<std::size_t>(capacity, 1)), ring_(new std::atomic<std::uint64_t>[capacity_])
    {
        for (std::size_t i = 0; i < capacity_; ++i)
            ring_[i].store(0, std::memory_order_relaxed);
    }

    // Main thread: queues bands 0 .. count - 1 of the tile in a slot.
    void push(std::size_t slot, std::int32_t count)
    {
        std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        for (std::int32_t b = 0; b < count; ++b, ++tail)
            ring_[tail % capacity_].store(entry(slot, b), std::memory_order_relaxed);
        tail_.store(tail, std::memory_order_seq_cst);
        signal_.changed();
    }

    // Worker: takes the next band, spinning a little and then sleeping while none waits; false once the
    // queue is closed and empty.
    bool pop(std::size_t& slot, std::int32_t& band)
    {
        for (int round = 0;; ++round) {
            if (take(slot, band))
                return true;
            if (closed_.load(std::memory_order_seq_cst))
                return take(slot, band);
            if (round < kSpinRounds) {
                spinPause();
                continue;
            }
            const std::uint32_t seen = signal_.current();
            // Woken with nothing to take, it sleeps again at once.
            round = signal_.sleepUnless(seen, [&] { return waiting() || closed_.load(std::memory_order_seq_cst); })
                        ? 0
                        : kSpinRounds;
        }
    }

    // Main thread: no more bands come; sleeping workers wake and leave once the queue is empty.
    void close()
    {
        closed_.store(true, std::memory_order_seq_cst);
        signal_.changed();
    }

private:
    static std::uint64_t entry(std::size_t slot, std::int32_t band)
    {
        return (static_cast<std::uint64_t>(slot) << 32) | static_cast<std::uint32_t>(band);
    }

    bool waiting() const
    {
        return tail_.load(std::memory_order_seq_cst) != head_.load(std::memory_order_seq_cst);
    }

    bool take(std::size_t& slot, std::int32_t& band)
    {
        std::uint64_t head = head_.load(std::memory_order_acquire);
        while (head != tail_.load(std::memory_order_seq_cst)) {
            // An entry read from a head that another worker has taken meanwhile may already be overwritten;
            // the failed exchange then discards it.
            const std::uint64_t value = ring_[head % capacity_].load(std::memory_order_relaxed);
            if (head_.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
                slot = static_cast<std::size_t>(value >> 32);
                band = static_cast<std::int32_t>(value & 0xffffffffu);
                return true;
            }
        }
        return false;
    }

    const std::size_t capacity_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> ring_;
    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
    std::atomic<bool> closed_{false};
    ChangeSignal signal_;
};

// Bands of at least kMinBandRows rows (a shorter tile is one band), as even as the tile's height allows.
std::int32_t bandRowsFor(std::int32_t height, std::int32_t bandsPerTile)
{
    const std::int32_t bands = std::clamp(bandsPerTile, 1, std::max(height / kMinBandRows, 1));
    return std::max((height + bands - 1) / bands, 1);
}

std::int32_t bandCountFor(std::int32_t height, std::int32_t bandsPerTile)
{
    const std::int32_t rows = bandRowsFor(height, bandsPerTile);
    return std::max((height + rows - 1) / rows, 1);
}

// Every band of a job, for the number of workers worth starting.
std::int64_t jobBandCount(const TileJob& job, std::int32_t bandsPerTile)
{
    const std::int64_t tilesDown = job.tileCount / std::max(job.tilesAcross, 1);
    const std::int32_t lastHeight = job.height - kRenderTileSize * static_cast<std::int32_t>(tilesDown - 1);
    return job.tilesAcross * ((tilesDown - 1) * bandCountFor(kRenderTileSize, bandsPerTile) +
                              bandCountFor(lastHeight, bandsPerTile));
}

// Worker threads kept from job to job: creating and ending threads for every job costs more than a small
// job's work (each ending thread gives its stack back, which interrupts every processor). A job admits the
// first n workers; each runs the job's work function until it returns, and the job waits for all of them
// to leave before its records go away. Each worker sleeps on a ticket of its own, so that the admitted
// workers wake side by side: with a shared lock they would wake one after another, each waiting for the
// one before it to run.
class WorkerPool {
public:
    using Work = void (*)(void*);

    ~WorkerPool()
    {
        for (const std::unique_ptr<Worker>& worker : workers_) {
            worker->quit = true;
            worker->ticket.fetch_add(1, std::memory_order_release);
            worker->ticket.notify_one();
        }
        for (const std::unique_ptr<Worker>& worker : workers_)
            pthread_join(worker->thread, nullptr);
    }

    // Main thread: admits up to count workers, creating those missing; returns how many take part.
    std::int32_t begin(Work work, void* argument, std::int32_t count)
    {
        grow(count);
        followAffinity();
        const std::int32_t admitted = std::min(count, static_cast<std::int32_t>(workers_.size()));
        inJob_.store(admitted, std::memory_order_relaxed);
        for (std::int32_t i = 0; i < admitted; ++i) {
            Worker& worker = *workers_[static_cast<std::size_t>(i)];
            worker.work = work;
            worker.argument = argument;
            // The release hands the fields above (and the job's records) to the worker.
            worker.ticket.fetch_add(1, std::memory_order_release);
            worker.ticket.notify_one();
        }
        return admitted;
    }

    // Main thread: waits until every admitted worker has returned from the work function.
    void end()
    {
        for (std::int32_t left = inJob_.load(std::memory_order_acquire); left != 0;
             left = inJob_.load(std::memory_order_acquire))
            inJob_.wait(left, std::memory_order_acquire);
    }

private:
    // A worker's own record; the main thread writes its job only while the worker is outside one.
    struct alignas(64) Worker {
        WorkerPool* pool = nullptr;
        pthread_t thread{};
        std::atomic<std::uint32_t> ticket{0};  // bumped for each job the worker is admitted to
        Work work = nullptr;
        void* argument = nullptr;
        bool quit = false;
    };

    static void* threadMain(void* argument)
    {
        Worker& worker = *static_cast<Worker*>(argument);
        worker.pool->serve(worker);
        return nullptr;
    }

    void serve(Worker& worker)
    {
        for (std::uint32_t seen = 0;;) {
            worker.ticket.wait(seen, std::memory_order_acquire);
            const std::uint32_t now = worker.ticket.load(std::memory_order_acquire);
            if (now == seen)
                continue;
            seen = now;
            if (worker.quit)
                return;
            worker.work(worker.argument);
            // The last worker out wakes the main thread; the release pairs with end().
            if (inJob_.fetch_sub(1, std::memory_order_acq_rel) == 1)
                inJob_.notify_all();
        }
    }

    // The workers run where the main thread may run now, as threads created for this job would.
    void followAffinity()
    {
        cpu_set_t now;
        CPU_ZERO(&now);
        if (sched_getaffinity(0, sizeof now, &now) != 0 || CPU_EQUAL(&now, &applied_))
            return;
        for (const std::unique_ptr<Worker>& worker : workers_)
            pthread_setaffinity_np(worker->thread, sizeof now, &now);
        applied_ = now;
    }

    // Threads that cannot be created leave the pool smaller; a job then has fewer workers.
    void grow(std::int32_t count)
    {
        if (static_cast<std::int32_t>(workers_.size()) >= count)
            return;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0)
            return;
        const std::size_t stack = std::max<std::size_t>(kWorkerStackBytes, PTHREAD_STACK_MIN);
        if (pthread_attr_setstacksize(&attr, stack) == 0) {
            try {
                workers_.reserve(static_cast<std::size_t>(count));
                while (static_cast<std::int32_t>(workers_.size()) < count) {
                    auto worker = std::make_unique<Worker>();
                    worker->pool = this;
                    if (pthread_create(&worker->thread, &attr, threadMain, worker.get()) != 0)
                        break;
                    workers_.push_back(std::move(worker));  // cannot throw: reserved above
                }
            } catch (const std::bad_alloc&) {
                // Fewer workers than asked for.
            }
        }
        pthread_attr_destroy(&attr);
    }

    std::vector<std::unique_ptr<Worker>> workers_;  // touched by the main thread only
    cpu_set_t applied_{};                           // the processors the workers were last given
    std::atomic<std::int32_t> inJob_{0};
};

WorkerPool workerPool;

class JobRun {
public:
    JobRun(TileJob& job, EventSet* events, std::size_t slots, std::int32_t bandsPerTile, TileJobReport& report)
        : job_(job), events_(events), slots_(slots), bandsPerTile_(bandsPerTile), report_(report),
          queue_(slots * static_cast<std::size_t>(std::max(bandsPerTile, 1)))
    {
    }

    ~JobRun()
    {
        queue_.close();
        if (workers_ > 0)
            workerPool.end();
    }

    void startWorkers(std::int32_t count)
    {
        if (events_ != nullptr && count > 0)
            workers_ = workerPool.begin([](void* run) { static_cast<JobRun*>(run)->work(); }, this, count);
        report_.workers = workers_;
    }

    void run()
    {
        job_.running = true;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            startTile(job_.tilesStarted, i);
        while (job_.running) {
            const std::size_t slot = events_ != nullptr && workers_ > 0 ? events_->waitAny(0, slots_.size()) : next_++;
            finishTile(slot % slots_.size());
        }
    }

    void work()
    {
        std::size_t i = 0;
        std::int32_t b = 0;
        while (queue_.pop(i, b)) {
            Slot& slot = slots_[i];
            const PixelRect& rect = slot.tile.rect;
            const std::int32_t rows = bandRowsFor(rect.height(), bandsPerTile_);
            const std::int32_t top = rect.top + b * rows;
            runBand(slot.tile, Band{i, top, std::min(top + rows, rect.bottom)});
            // The last band of a tile hands the whole tile back; the release pairs with the others' bands.
            if (slot.bandsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
                events_->set(slot.tile.doneEvent);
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
        tile.doneEvent = i;
        tile.arguments = job_.arguments;
        if (tile.kind == TileJobKind::Pattern)
            allocatePatternBuffer(*tile.arguments.pattern, tile, spareBuffers);
        ++job_.tilesStarted;
        ++inFlight_;
        report_.peakInFlight = std::max(report_.peakInFlight, inFlight_);

        const std::int32_t height = tile.rect.height();
        const std::int32_t bands = bandCountFor(height, bandsPerTile_);
        if (events_ == nullptr || workers_ == 0) {
            // Without workers the tile runs here, at once; the loop then finishes it like any other.
            tile.status = kTileStartFailed;
            runBand(tile, Band{i, tile.rect.top, tile.rect.bottom});
            return;
        }
        events_->reset(tile.doneEvent);
        tile.status = kTileStarted;
        slot.bandsLeft.store(bands, std::memory_order_relaxed);
        // Queuing the bands is the tile's start signal: no worker touches the tile before it.
        queue_.push(i, bands);
        report_.bands += bands;
    }

    void finishTile(std::size_t i)
    {
        Slot& slot = slots_[i];
        RenderTile& tile = slot.tile;
        if (tile.kind == TileJobKind::Pattern) {
            finishPatternTile(*tile.arguments.pattern, tile);
            releasePatternBuffer(*tile.arguments.pattern, tile, spareBuffers);
        }
        --inFlight_;
        StopQuestion* stop = job_.kind == TileJobKind::Pattern ? job_.arguments.pattern->stop : nullptr;
        if (stop != nullptr && !stop->keepGoing())
            report_.stopped = true;
        if (!report_.stopped && job_.tilesStarted < job_.tileCount)
            startTile(job_.tilesStarted, i);
        ++job_.tilesCompleted;
        ++report_.tilesCompleted;
        if (job_.tilesCompleted >= job_.tileCount || (report_.stopped && inFlight_ == 0))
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
    std::int32_t bandsPerTile_;
    TileJobReport& report_;
    BandQueue queue_;
    std::int32_t workers_ = 0;
    std::int32_t inFlight_ = 0;
    std::size_t next_ = 0;  // without workers, slots are finished in turn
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

std::int32_t slotCountFor(TileJobKind kind, std::int32_t processors, std::int32_t tileCount)
{
    const std::int32_t workers = workerCountFor(processors, tileCount);
    if (kind != TileJobKind::Pattern || workers < 2)
        return workers;
    const std::int64_t wanted = std::max<std::int64_t>(
        std::int64_t(kMinTilesInFlightPerWorker) * workers,
        std::min<std::int64_t>(std::int64_t(kTilesInFlightPerWorker) * workers, kMaxTilesInFlight));
    return static_cast<std::int32_t>(std::min<std::int64_t>(tileCount, wanted));
}

std::int32_t bandsPerTileFor(std::int32_t processors, std::int32_t tileCount)
{
    if (tileCount <= 0)
        return 1;
    const std::int64_t wanted = (kBandsPerWorker * static_cast<std::int64_t>(std::max(processors, 1)) + tileCount - 1) / tileCount;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, 1, kMaxBandsPerTile));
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
    const auto slots = static_cast<std::size_t>(slotCountFor(kind, processors, job.tileCount));
    const std::int32_t bandsPerTile = kind == TileJobKind::Pattern ? bandsPerTileFor(processors, job.tileCount) : 1;
    std::unique_ptr<EventSet> events;
    try {
        events = std::make_unique<EventSet>(slots);
    } catch (...) {
        events.reset();
    }
    report.ran = true;
    report.slots = static_cast<std::int32_t>(slots);
    try {
        JobRun run(job, events.get(), slots, bandsPerTile, report);
        const std::int64_t pieces = kind == TileJobKind::Pattern ? jobBandCount(job, bandsPerTile) : job.tileCount;
        run.startWorkers(static_cast<std::int32_t>(
            std::min<std::int64_t>({std::max(processors, 1), pieces, kMaxWorkerThreads})));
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
