// The tile job runner: an area cut into 256 x 256 render tiles, each computed in bands of rows by the job's
// worker threads (and the main thread while it waits) and handed back by the main thread: a pattern job's
// tiles in tile order, once the host's rectangle is delivered and the bands glued on, pyramid pieces in the
// order they complete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/pixel_render.h"
#include "image/pixel_rect.h"
#include "image/pyramid.h"
#include "render/render_host.h"
#include "render/stop_question.h"

inline constexpr std::int32_t kRenderTileSize = 256;
inline constexpr std::int32_t kMaxWorkerThreads = 100;
inline constexpr std::size_t kWorkerStackBytes = 200000;
inline constexpr std::int64_t kProgressIntervalSeconds = 2;
// A pattern tile is cut into bands so that a job has about this many pieces per worker, within these limits.
inline constexpr std::int64_t kBandsPerWorker = 16;
inline constexpr std::int32_t kMaxBandsPerTile = 16;
inline constexpr std::int32_t kMinBandRows = 8;
// The fewest bands a tile of a job that composites is cut into.
inline constexpr std::int32_t kMinCompositeBands = 4;
// Tiles in flight per worker of a pattern job (about 1 MB of pattern each). Tiles finish in tile order and
// are cut into bands, so a tile per worker already leaves queued bands ahead of the tile the main thread
// hands back; more only adds fresh memory that every worker faults in at once (a second tile per worker
// made a fresh process's 4096 x 4096 render 3 ms slower and 16 MB larger).
inline constexpr std::int32_t kTilesInFlightPerWorker = 1;
// From this many processors a job that composites leaves one to the main thread, which computes pattern
// bands while its tile has pattern left and then waits for it awake, up to kAwakeWaitRounds rounds of
// spinning (about half a millisecond) before it sleeps.
inline constexpr std::int32_t kMainProcessorFrom = 3;
inline constexpr int kAwakeWaitRounds = 16384;

enum class TileJobKind : std::int32_t {
    Pattern = 0,  // compute pattern tiles and composite them
    Pyramid = 1,  // compute 256 x 256 pieces of a pyramid level
};

// What the tiles of a pattern job read (workers) and where they go (main thread).
struct PatternJob {
    const PatternState* state = nullptr;
    PatternView view;
    RenderHost* host = nullptr;  // none for a render into an image without host buffers
    CompositeTile composite;     // everything but the tile's rectangle and host data, set up once per job
    bool composites = true;      // false when the host's depth is none the composite can read and write
    std::int32_t hostError = 0;  // the first failed request's code; later tiles make no more requests
    // Asked on the main thread as tiles finish; a no starts no more tiles and ends the job once those in
    // flight are done. None: the job always runs whole.
    StopQuestion* stop = nullptr;
};

// Passed unchanged to every tile of a job.
struct TileJobArguments {
    PatternJob* pattern = nullptr;       // pattern kind
    const PyramidStep* steps = nullptr;  // pyramid kind: one step per tile, in tile order
    std::size_t stepCount = 0;
};

struct TileJob {
    PixelRect area;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t tilesAcross = 0;
    std::int32_t tileCount = 0;
    TileJobKind kind = TileJobKind::Pattern;
    std::int32_t tilesStarted = 0;
    std::int32_t tilesCompleted = 0;
    bool running = false;
    std::int32_t threadCount = 0;
    std::int64_t lastReportSeconds = 0;
    TileJobArguments arguments;
};

// Status of a RenderTile.
inline constexpr std::int32_t kTileNotStarted = -1;
inline constexpr std::int32_t kTileStarted = 0;
inline constexpr std::int32_t kTileStartFailed = -2;

// One tile in flight, owned by the main thread; its worker reads it and writes only its buffer.
struct RenderTile {
    std::int32_t index = 0;
    PixelRect rect;  // relative to the job area's top-left corner
    TileJobKind kind = TileJobKind::Pattern;
    std::int32_t status = kTileNotStarted;
    std::size_t doneEvent = 0;  // its slot's event in the job's EventSet
    TileJobArguments arguments;
    TileBuffer buffer;  // pattern kind: (width + 2) x (height + 2) Rgba cells
};

// The job's geometry for an area: W, H, tiles across and the tile count.
TileJob makeTileJob(TileJobKind kind, const PixelRect& area, const TileJobArguments& arguments);
// Tile k: column k mod tilesAcross, row k div tilesAcross; the last column and row end at W and H.
PixelRect tileRectOf(const TileJob& job, std::int32_t k);

// The processors this process may run on (its CPU affinity), at least 1.
std::int32_t availableProcessors();
// The thread count of a job: min(processors (at least 1), tileCount, 100).
std::int32_t workerCountFor(std::int32_t processors, std::int32_t tileCount);
// Tiles in flight: a pattern job on several workers keeps kTilesInFlightPerWorker tiles per worker started,
// so that workers find queued work while the main thread waits for the host; otherwise one per worker.
std::int32_t slotCountFor(TileJobKind kind, std::int32_t processors, std::int32_t tileCount);
// Bands per pattern tile: about kBandsPerWorker pieces per processor over the job, 1 to kMaxBandsPerTile.
std::int32_t bandsPerTileFor(std::int32_t processors, std::int32_t tileCount);

// What a job did, for callers that account for it.
struct TileJobReport {
    bool ran = false;          // false when the area was empty or another job was running
    std::int32_t slots = 0;    // tiles in flight at most
    std::int32_t workers = 0;  // worker threads that took part: min(processors, bands, 100) unless creation failed
    std::int32_t bands = 0;    // pattern pieces handed to the workers
    std::int32_t compositeBands = 0;  // composite pieces handed to the workers
    std::int32_t tilesCompleted = 0;
    std::int32_t peakInFlight = 0;  // most tiles started and not yet finished at one time
    std::int32_t progressReports = 0;
    bool stopped = false;  // the stop question said no: tiles not completed were left as they were
};

// Runs one job to completion on the calling (main) thread. Jobs do not nest: a call while another job
// runs does nothing. processors limits the worker threads; by default the process's own CPU count.
TileJobReport runTileJob(TileJobKind kind, const PixelRect& area, const TileJobArguments& arguments,
                         std::int32_t processors = availableProcessors());

// Runs band(0) .. band(count - 1) on the job runner's workers and this thread, and returns when all are done;
// one after another on this thread while a job runs (jobs do not nest) or when no worker can be had.
// band must not throw.
void runBandsOnWorkers(std::int32_t count, const std::function<void(std::int32_t)>& band,
                       std::int32_t processors = availableProcessors());

// A pyramid step runner for buildPyramid that computes a level's pieces on the job's workers.
void runPyramidStepsOnWorkers(std::span<const PyramidStep> steps);
