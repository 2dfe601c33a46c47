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
#include <span>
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

// A tile in flight and the hand-over of its bands. A band of a pattern tile is done once its pattern is
// computed and, when the tile composites, glued onto the host's rectangle: by the worker that computed it when
// the rectangle is already delivered, else by any worker once the main thread has it delivered.
struct Slot {
    RenderTile tile;
    std::atomic<std::int32_t> stepsLeft{0};  // pattern and composite steps of the tile's bands still to run
    std::atomic<bool> delivered{false};      // composite, kernel and the host's pixels are ready
    std::atomic<std::uint8_t> patternDone[kMaxBandsPerTile] = {};
    std::atomic<std::uint8_t> claimed[kMaxBandsPerTile] = {};  // the band's composite has a thread
    CompositeTile composite;
    GlueRowKernel kernel = nullptr;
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

// The work waiting for the workers, in two lanes that the main thread alone fills and any worker takes from,
// with no lock: the composite bands of the tile the main thread is handing back to the host, which come
// first, and the pattern bands of started tiles, in the order they were queued. Each entry names a slot and a
// band of its tile. Each ring holds every entry that can wait at once (a slot's bands are queued again only
// after its tile finished, and one tile composites at a time), so the main thread never overwrites an entry
// that is still to be taken.
enum class Lane : std::size_t {
    Composite = 0,
    Pattern = 1
};

class WorkQueue {
public:
    WorkQueue(std::size_t compositeCapacity, std::size_t patternCapacity)
        : lanes_{Ring(compositeCapacity), Ring(patternCapacity)}
    {
    }

    // Main thread: queues bands 0 .. count - 1 of the tile in a slot.
    void push(Lane lane, std::size_t slot, std::int32_t count)
    {
        Ring& ring = lanes_[static_cast<std::size_t>(lane)];
        std::uint64_t tail = ring.tail.load(std::memory_order_relaxed);
        for (std::int32_t b = 0; b < count; ++b, ++tail)
            ring.entries[tail % ring.capacity].store(entry(slot, b), std::memory_order_relaxed);
        publish(ring, tail);
    }

    // Main thread: queues the given bands of the tile in a slot.
    void push(Lane lane, std::size_t slot, std::span<const std::int32_t> bands)
    {
        Ring& ring = lanes_[static_cast<std::size_t>(lane)];
        std::uint64_t tail = ring.tail.load(std::memory_order_relaxed);
        for (const std::int32_t b : bands)
            ring.entries[tail++ % ring.capacity].store(entry(slot, b), std::memory_order_relaxed);
        publish(ring, tail);
    }

    // Worker: takes the next band, composites first, spinning a little and then sleeping while none waits;
    // false once the queue is closed and empty.
    bool pop(Lane& lane, std::size_t& slot, std::int32_t& band)
    {
        for (int round = 0;; ++round) {
            if (takeAny(lane, slot, band))
                return true;
            if (closed_.load(std::memory_order_seq_cst))
                return takeAny(lane, slot, band);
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

    // Worker: takes the next band of a lane without waiting; false when none waits there.
    bool take(Lane lane, std::size_t& slot, std::int32_t& band)
    {
        Ring& ring = lanes_[static_cast<std::size_t>(lane)];
        // A relaxed look first: most calls find the lane empty and leave at once.
        if (ring.head.load(std::memory_order_relaxed) == ring.tail.load(std::memory_order_relaxed))
            return false;
        return take(ring, slot, band);
    }

    // Main thread: no more bands come; sleeping workers wake and leave once the queue is empty.
    void close()
    {
        closed_.store(true, std::memory_order_seq_cst);
        signal_.changed();
    }

private:
    struct Ring {
        explicit Ring(std::size_t size)
            : capacity(std::max<std::size_t>(size, 1)), entries(new std::atomic<std::uint64_t>[capacity])
        {
            for (std::size_t i = 0; i < capacity; ++i)
                entries[i].store(0, std::memory_order_relaxed);
        }
        std::size_t capacity;
        std::unique_ptr<std::atomic<std::uint64_t>[]> entries;
        alignas(64) std::atomic<std::uint64_t> head{0};
        alignas(64) std::atomic<std::uint64_t> tail{0};
    };

    void publish(Ring& ring, std::uint64_t tail)
    {
        ring.tail.store(tail, std::memory_order_seq_cst);
        signal_.changed();
    }

    static std::uint64_t entry(std::size_t slot, std::int32_t band)
    {
        return (static_cast<std::uint64_t>(slot) << 32) | static_cast<std::uint32_t>(band);
    }

    bool waiting() const
    {
        for (const Ring& ring : lanes_)
            if (ring.tail.load(std::memory_order_seq_cst) != ring.head.load(std::memory_order_seq_cst))
                return true;
        return false;
    }

    bool takeAny(Lane& lane, std::size_t& slot, std::int32_t& band)
    {
        for (const Lane l : {Lane::Composite, Lane::Pattern})
            if (take(lanes_[static_cast<std::size_t>(l)], slot, band)) {
                lane = l;
                return true;
            }
        return false;
    }

    static bool take(Ring& ring, std::size_t& slot, std::int32_t& band)
    {
        std::uint64_t head = ring.head.load(std::memory_order_acquire);
        while (head != ring.tail.load(std::memory_order_seq_cst)) {
            // An entry read from a head that another worker has taken meanwhile may already be overwritten;
            // the failed exchange then discards it.
            const std::uint64_t value = ring.entries[head % ring.capacity].load(std::memory_order_relaxed);
            if (ring.head.compare_exchange_weak(head, head + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
                slot = static_cast<std::size_t>(value >> 32);
                band = static_cast<std::int32_t>(value & 0xffffffffu);
                return true;
            }
        }
        return false;
    }

    Ring lanes_[2];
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
    return job.tilesAcross *
           ((tilesDown - 1) * bandCountFor(kRenderTileSize, bandsPerTile) + bandCountFor(lastHeight, bandsPerTile));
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
        admitted_ = admitted;
        for (std::int32_t i = 0; i < admitted; ++i) {
            Worker& worker = *workers_[static_cast<std::size_t>(i)];
            worker.work = work;
            worker.argument = argument;
        }
        // The main thread wakes workers 0 and 1, and worker i wakes 2i + 2 and 2i + 3: waking a job's workers
        // costs the main thread two calls rather than one per worker.
        wake(0, 2);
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
        std::int32_t index = 0;  // its place in the pool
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
            wake(2 * worker.index + 2, 2 * worker.index + 4);
            worker.work(worker.argument);
            // The last worker out wakes the main thread; the release pairs with end().
            if (inJob_.fetch_sub(1, std::memory_order_acq_rel) == 1)
                inJob_.notify_all();
        }
    }

    // Wakes the job's workers first .. last - 1, those admitted. The release hands the job's fields (and its
    // records) on to each woken worker.
    void wake(std::int32_t first, std::int32_t last)
    {
        for (std::int32_t i = first; i < last && i < admitted_; ++i) {
            Worker& worker = *workers_[static_cast<std::size_t>(i)];
            worker.ticket.fetch_add(1, std::memory_order_release);
            worker.ticket.notify_one();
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
                    worker->index = static_cast<std::int32_t>(workers_.size());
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
    std::int32_t admitted_ = 0;  // the running job's workers; written before they are woken
};

WorkerPool workerPool;

class JobRun {
public:
    JobRun(TileJob& job, EventSet* events, std::size_t slots, std::int32_t bandsPerTile, bool ownProcessor,
           TileJobReport& report)
        : job_(job), events_(events), slots_(slots), bandsPerTile_(bandsPerTile), ownProcessor_(ownProcessor),
          report_(report), queue_(static_cast<std::size_t>(kMaxBandsPerTile),
                                  slots * static_cast<std::size_t>(std::max(bandsPerTile, 1)))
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

    // Pattern tiles finish in tile order, tile k in slot k mod slots: the host is asked for each tile's
    // rectangle as soon as the tile before it is handed back, in the order the tiles were started, and the
    // main thread then waits for that tile alone. Pyramid tiles finish as they complete.
    void run()
    {
        job_.running = true;
        for (std::size_t i = 0; i < slots_.size(); ++i)
            startTile(job_.tilesStarted, i);
        while (job_.running) {
            std::size_t slot = next_++ % slots_.size();
            if (threaded() && job_.kind == TileJobKind::Pattern) {
                deliver(slot);
                waitForTile(slot);
            } else if (threaded()) {
                slot = events_->waitAny(0, slots_.size());
            }
            finishTile(slot);
        }
    }

    void work()
    {
        Lane lane = Lane::Pattern;
        std::size_t i = 0;
        std::int32_t b = 0;
        while (queue_.pop(lane, i, b)) {
            Slot& slot = slots_[i];
            if (lane == Lane::Composite) {
                compositeBand(slot, b);
                step(slot);
                continue;
            }
            if (slot.tile.kind != TileJobKind::Pattern) {
                const PixelRect& rect = slot.tile.rect;
                const std::int32_t rows = bandRowsFor(rect.height(), bandsPerTile_);
                const std::int32_t top = rect.top + b * rows;
                runBand(slot.tile, Band{i, top, std::min(top + rows, rect.bottom)});
                step(slot);
                continue;
            }
            patternBand(i, b);
        }
    }

private:
    // A pattern band, on a worker or on the main thread: row by row, turning to the composite the main thread
    // waits for as soon as it is queued.
    void patternBand(std::size_t i, std::int32_t b)
    {
        Slot& slot = slots_[i];
        const PixelRect& rect = slot.tile.rect;
        const std::int32_t rows = bandRowsFor(rect.height(), bandsPerTile_);
        const std::int32_t top = rect.top + b * rows;
        const std::int32_t bottom = std::min(top + rows, rect.bottom);
        for (std::int32_t y = top; y < bottom; ++y) {
            runPatternRows(*slot.tile.arguments.pattern, slot.tile, y, y + 1);
            takeComposites();
        }
        // Either this thread sees the rectangle delivered, or the main thread sees the band done when it
        // delivers (both accesses are sequentially consistent); the claim gives the band to one of them.
        slot.patternDone[b].store(1, std::memory_order_seq_cst);
        if (slot.delivered.load(std::memory_order_seq_cst) &&
            slot.claimed[b].exchange(1, std::memory_order_acq_rel) == 0) {
            compositeBand(slot, b);
            step(slot);
        }
        step(slot);
    }

    // Main thread, after delivering the tile in a slot. With a processor of its own it would otherwise wait
    // idle for most of a tile's time: while the tile still has pattern rows to compute it takes the next
    // pattern band itself (of this or a later tile), one at a time, and looks again after each. Once only
    // the tile's composite is left, or no band waits, it waits awake: the tile is then a few tens of
    // microseconds away, less than a sleeping thread takes to run again. It makes no host call meanwhile.
    void waitForTile(std::size_t i)
    {
        if (!ownProcessor_) {
            events_->wait(i, kSpinRounds);
            return;
        }
        std::size_t other = 0;
        std::int32_t b = 0;
        while (!events_->tryWait(i)) {
            if (!patternLeft(slots_[i]) || !queue_.take(Lane::Pattern, other, b)) {
                events_->wait(i, kAwakeWaitRounds);
                return;
            }
            patternBand(other, b);
        }
    }

    // Whether a band of the tile in a slot has its pattern still to compute.
    bool patternLeft(const Slot& slot) const
    {
        const std::int32_t bands = bandCountFor(slot.tile.rect.height(), bandsPerTile_);
        for (std::int32_t b = 0; b < bands; ++b)
            if (slot.patternDone[b].load(std::memory_order_relaxed) == 0)
                return true;
        return false;
    }

    bool threaded() const { return events_ != nullptr && workers_ > 0; }

    // Runs the composite bands waiting, if any.
    void takeComposites()
    {
        std::size_t i = 0;
        std::int32_t b = 0;
        while (queue_.take(Lane::Composite, i, b)) {
            compositeBand(slots_[i], b);
            step(slots_[i]);
        }
    }

    // The last step of a tile hands it back; the release pairs with the other steps.
    void step(Slot& slot)
    {
        if (slot.stepsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1)
            events_->set(slot.tile.doneEvent);
    }

    void compositeBand(const Slot& slot, std::int32_t b)
    {
        const RenderTile& tile = slot.tile;
        const std::int32_t rows = bandRowsFor(tile.rect.height(), bandsPerTile_);
        const std::int32_t top = tile.rect.top + b * rows;
        compositePatternRows(slot.composite, slot.kernel, tile, top, top + rows);
    }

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
        if (!threaded()) {
            // Without workers the tile runs here, at once; the loop then finishes it like any other.
            tile.status = kTileStartFailed;
            runBand(tile, Band{i, tile.rect.top, tile.rect.bottom});
            return;
        }
        events_->reset(tile.doneEvent);
        tile.status = kTileStarted;
        // A pattern band has its composite step too, run or skipped when the main thread delivers the tile.
        slot.stepsLeft.store(tile.kind == TileJobKind::Pattern ? 2 * bands : bands, std::memory_order_relaxed);
        slot.delivered.store(false, std::memory_order_relaxed);
        for (std::int32_t b = 0; b < kMaxBandsPerTile; ++b) {
            slot.patternDone[b].store(0, std::memory_order_relaxed);
            slot.claimed[b].store(0, std::memory_order_relaxed);
        }
        // Queuing the bands is the tile's start signal: no worker touches the tile before it.
        queue_.push(Lane::Pattern, i, bands);
        report_.bands += bands;
    }

    // Main thread, once the tile before has been handed back: the host's rectangle for the tile in a slot.
    // Its bands whose pattern is done already go to the workers' composite lane; the others are glued on by
    // the worker that computes them. A tile that is not composited (no buffer, no request, a failed one)
    // has its composite steps counted off here.
    void deliver(std::size_t i)
    {
        Slot& slot = slots_[i];
        RenderTile& tile = slot.tile;
        const std::int32_t bands = bandCountFor(tile.rect.height(), bandsPerTile_);
        if (!beginPatternComposite(*tile.arguments.pattern, tile, slot.composite)) {
            if (slot.stepsLeft.fetch_sub(bands, std::memory_order_acq_rel) == bands)
                events_->set(tile.doneEvent);
            return;
        }
        slot.kernel = compositeRowKernel(slot.composite);
        report_.compositeBands += bands;
        // The store publishes the composite and the kernel to the workers that load it.
        slot.delivered.store(true, std::memory_order_seq_cst);
        std::int32_t ready[kMaxBandsPerTile];
        std::int32_t count = 0;
        for (std::int32_t b = 0; b < bands; ++b)
            if (slot.patternDone[b].load(std::memory_order_seq_cst) != 0 &&
                slot.claimed[b].exchange(1, std::memory_order_acq_rel) == 0)
                ready[count++] = b;
        if (count > 0)
            queue_.push(Lane::Composite, i, std::span<const std::int32_t>(ready, static_cast<std::size_t>(count)));
    }

    void finishTile(std::size_t i)
    {
        Slot& slot = slots_[i];
        RenderTile& tile = slot.tile;
        if (tile.kind == TileJobKind::Pattern) {
            if (!threaded())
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
    bool ownProcessor_;  // the main thread has a processor that no worker uses
    TileJobReport& report_;
    WorkQueue queue_;
    std::int32_t workers_ = 0;
    std::int32_t inFlight_ = 0;
    std::size_t next_ = 0;  // the slot whose tile finishes next, counted from the first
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
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(tileCount, std::int64_t(kTilesInFlightPerWorker) * workers));
}

std::int32_t bandsPerTileFor(std::int32_t processors, std::int32_t tileCount)
{
    if (tileCount <= 0)
        return 1;
    const std::int64_t wanted =
        (kBandsPerWorker * static_cast<std::int64_t>(std::max(processors, 1)) + tileCount - 1) / tileCount;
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
    // A job that composites keeps one processor for the main thread, which hands each tile to the host as
    // soon as its last band is glued on and computes pattern bands while it waits. Its tiles are cut into
    // bands so that the tile the main thread waits for is spread over several workers: at least
    // kMinCompositeBands, and as many as keep every worker busy in a small job (a preview). A render into a
    // store image composites in plain rows, several times the cost of the host's SIMD rows, and takes the
    // most bands, so that the composite of the tile waited for is spread the widest.
    const bool composites = kind == TileJobKind::Pattern && arguments.pattern->composites;
    const bool ownProcessor = composites && processors >= kMainProcessorFrom;
    const std::int32_t workerProcessors = ownProcessor ? processors - 1 : processors;
    const bool storeImage = composites && arguments.pattern->composite.target == kTargetImage;
    const std::int32_t bandsPerTile =
        kind != TileJobKind::Pattern ? 1
        : composites && workerProcessors > 1
            ? (storeImage ? kMaxBandsPerTile : std::max(kMinCompositeBands, bandsPerTileFor(processors, job.tileCount)))
            : bandsPerTileFor(processors, job.tileCount);
    std::unique_ptr<EventSet> events;
    try {
        events = std::make_unique<EventSet>(slots);
    } catch (...) {
        events.reset();
    }
    report.ran = true;
    report.slots = static_cast<std::int32_t>(slots);
    try {
        JobRun run(job, events.get(), slots, bandsPerTile, ownProcessor, report);
        const std::int64_t pieces = kind == TileJobKind::Pattern ? jobBandCount(job, bandsPerTile) : job.tileCount;
        run.startWorkers(static_cast<std::int32_t>(
            std::min<std::int64_t>({std::max(workerProcessors, 1), pieces, kMaxWorkerThreads})));
        run.run();
    } catch (...) {
        jobRunning.store(false);
        throw;
    }
    jobRunning.store(false);
    return report;
}

namespace {

// The bands of runBandsOnWorkers, taken in turn by every thread that takes part.
struct BandRun {
    const std::function<void(std::int32_t)>* band = nullptr;
    std::int32_t count = 0;
    std::atomic<std::int32_t> next{0};

    void work()
    {
        for (std::int32_t b = next.fetch_add(1, std::memory_order_relaxed); b < count;
             b = next.fetch_add(1, std::memory_order_relaxed))
            (*band)(b);
    }
};

}  // namespace

void runBandsOnWorkers(std::int32_t count, const std::function<void(std::int32_t)>& band, std::int32_t processors)
{
    if (count <= 0)
        return;
    bool expected = false;
    const std::int32_t helpers = std::min({std::max(processors, 1) - 1, count - 1, kMaxWorkerThreads});
    if (helpers <= 0 || !jobRunning.compare_exchange_strong(expected, true)) {
        for (std::int32_t b = 0; b < count; ++b)
            band(b);
        return;
    }
    BandRun run;
    run.band = &band;
    run.count = count;
    // The pool's admission hands the record to the workers, and its end hands their work back.
    const std::int32_t admitted = workerPool.begin([](void* r) { static_cast<BandRun*>(r)->work(); }, &run, helpers);
    run.work();
    if (admitted > 0)
        workerPool.end();
    jobRunning.store(false);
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
