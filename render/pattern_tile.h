// The pattern kind of a tile job: the worker's pattern pass and the main thread's host traffic and composite.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/tile_job.h"

// Blocks of platform memory kept between tiles and jobs, so that renders without the host's buffer
// service do not map, fault in and unmap a fresh block for every tile. Only the main thread of the running
// job touches it.
struct SpareBuffer {
    void* pointer = nullptr;
    std::size_t bytes = 0;
};
inline constexpr std::size_t kMaxSpareBuffers = 16;
using SpareBuffers = std::vector<SpareBuffer>;

// Main thread: the tile's pattern buffer from the host's buffer service, or platform memory (a spare block
// when one is large enough, its margin cleared); none on failure.
void allocatePatternBuffer(const PatternJob& job, RenderTile& tile, SpareBuffers& spares);
// Platform memory goes back to the spares while there are fewer than kMaxSpareBuffers; host buffers go
// back to the host.
void releasePatternBuffer(const PatternJob& job, RenderTile& tile, SpareBuffers& spares);

// Worker: renderPatternBand over rows top .. bottom - 1 of the tile into its buffer; nothing without one.
void runPatternRows(const PatternJob& job, const RenderTile& tile, std::int32_t top, std::int32_t bottom);

// Main thread: the tile's source, output and mask from the host (except for a store image) into composite,
// ready for compositePatternRows. False when the tile is skipped: it has no buffer, the job does not
// composite, or the request fails or delivers nothing to write.
bool beginPatternComposite(PatternJob& job, const RenderTile& tile, CompositeTile& composite);

// Any thread, once the tile's pattern is complete: the composite of rows top .. bottom - 1 of the tile, each
// with the row kernel chosen once for the tile (compositeRowKernel). Bands of different rows may run at once.
void compositePatternRows(const CompositeTile& composite, GlueRowKernel kernel, const RenderTile& tile,
                          std::int32_t top, std::int32_t bottom);

// Main thread: beginPatternComposite, then the composite of every row here.
void finishPatternTile(PatternJob& job, RenderTile& tile);

// Progress goes to the host for the final render only.
bool reportsProgress(const PatternJob& job);
void reportPatternProgress(const PatternJob& job, std::int32_t done, std::int32_t total);
