// The pattern kind of a tile job: the worker's pattern pass and the main thread's host traffic and composite.
#pragma once
#include <cstdint>

#include "render/tile_job.h"

// Main thread: the tile's pattern buffer from the host's buffer service, or platform memory; none on failure.
void allocatePatternBuffer(const PatternJob& job, RenderTile& tile);
void releasePatternBuffer(const PatternJob& job, RenderTile& tile);

// Worker: renderPatternBand over the tile into its buffer; nothing without a buffer.
void runPatternTile(const PatternJob& job, RenderTile& tile);

// Main thread: the tile's source, output and mask from the host (except for a store image), then the
// composite of every pixel. A tile without a buffer, or whose request fails, is skipped.
void finishPatternTile(PatternJob& job, RenderTile& tile);

// Progress goes to the host for the final render only.
bool reportsProgress(const PatternJob& job);
void reportPatternProgress(const PatternJob& job, std::int32_t done, std::int32_t total);
