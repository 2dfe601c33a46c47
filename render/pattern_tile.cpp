// The pattern kind of a tile job: buffers, the worker's pass, the host request and the composite.
#include "render/pattern_tile.h"

#include <cstdlib>

#include "settings/settings.h"

void allocatePatternBuffer(const PatternJob& job, RenderTile& tile)
{
    const std::size_t bytes = patternBufferCells(tile.rect) * sizeof(Rgba);
    if (job.call != nullptr) {
        tile.buffer = allocateTileBuffer(*job.call->record, bytes);
    } else {
        tile.buffer.pointer = std::calloc(bytes, 1);
        tile.buffer.bufferID = nullptr;
    }
}

void releasePatternBuffer(const PatternJob& job, RenderTile& tile)
{
    if (tile.buffer.pointer == nullptr && tile.buffer.bufferID == nullptr)
        return;
    if (job.call != nullptr) {
        releaseTileBuffer(*job.call->record, tile.buffer);
    } else {
        std::free(tile.buffer.pointer);
        tile.buffer = TileBuffer{};
    }
}

void runPatternTile(const PatternJob& job, RenderTile& tile)
{
    if (tile.buffer.pointer == nullptr)
        return;
    renderPatternBand(*job.state, job.view, tile.rect, static_cast<Rgba*>(tile.buffer.pointer));
}

void finishPatternTile(PatternJob& job, RenderTile& tile)
{
    if (tile.buffer.pointer == nullptr || !job.composites)
        return;
    CompositeTile composite = job.composite;
    composite.rect = tile.rect;
    if (composite.target != kTargetImage) {
        if (job.call == nullptr || job.hostError != noErr)
            return;
        const OSErr err = requestHostRect(*job.call, tile.rect);
        if (err != noErr) {
            job.hostError = err;
            return;
        }
        const FilterRecord& fr = *job.call->record;
        if (fr.inData == nullptr || (composite.target == kTargetHost && fr.outData == nullptr))
            return;
        composite.source = HostPixels{fr.inData, fr.inRowBytes};
        composite.output = fr.outData;
        composite.outputRowBytes = fr.outRowBytes;
        composite.mask = fr.haveMask && fr.maskData != nullptr ? HostPixels{fr.maskData, fr.maskRowBytes}
                                                               : HostPixels{};
    }
    compositeTile(composite, static_cast<const Rgba*>(tile.buffer.pointer));
}

bool reportsProgress(const PatternJob& job) { return job.call != nullptr && job.composite.target == kTargetHost; }

void reportPatternProgress(const PatternJob& job, std::int32_t done, std::int32_t total)
{
    reportProgress(*job.call->record, done, total);
}
