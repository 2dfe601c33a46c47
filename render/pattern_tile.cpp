// The pattern kind of a tile job: buffers, the worker's pass, the host request and the composite.
#include "render/pattern_tile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "settings/settings.h"

namespace {

// The one-cell margin of a reused block is cleared, as a fresh zero-filled block would have it; the
// worker writes every cell inside it.
void clearMargin(Rgba* cells, const PixelRect& rect)
{
    // The block is the tile plus one cell on each side, stored row by row. A tile 4 wide and 3
    // high has stride 6 and 5 rows: the two memsets clear cells 0 to 5 and 24 to 29, the loop
    // clears the end cells 6, 11, 12, 17, 18 and 23.
    const std::size_t stride = static_cast<std::size_t>(rect.width()) + 2;
    const std::size_t rows = static_cast<std::size_t>(rect.height()) + 2;
    std::memset(static_cast<void*>(cells), 0, stride * sizeof(Rgba));
    std::memset(static_cast<void*>(cells + (rows - 1) * stride), 0, stride * sizeof(Rgba));
    for (std::size_t y = 1; y + 1 < rows; ++y) {
        cells[y * stride] = Rgba{};
        cells[y * stride + stride - 1] = Rgba{};
    }
}

bool usesHostBuffers(const PatternJob& job)
{
    return job.host != nullptr && job.host->hostBuffers();
}

}  // namespace

void allocatePatternBuffer(const PatternJob& job, RenderTile& tile, SpareBuffers& spares)
{
    const std::size_t bytes = patternBufferCells(tile.rect) * sizeof(Rgba);
    if (!usesHostBuffers(job)) {
        for (std::size_t i = 0; i < spares.size(); ++i)
            if (spares[i].bytes >= bytes) {
                tile.buffer.pointer = spares[i].pointer;
                tile.buffer.hostBuffer = nullptr;
                spares.erase(spares.begin() + static_cast<std::ptrdiff_t>(i));
                clearMargin(static_cast<Rgba*>(tile.buffer.pointer), tile.rect);
                return;
            }
    }
    // A block that comes back with hostBuffer null can later enter the spares, which are freed
    // with std::free, so it has to be memory that std::free accepts.
    if (job.host != nullptr) {
        tile.buffer = job.host->allocateTileBuffer(bytes);
    } else {
        // Zero-filled, so the margin needs no clearing. On failure the pointer stays null, and
        // runPatternRows and beginPatternComposite then pass the tile over.
        tile.buffer.pointer = std::calloc(bytes, 1);
        tile.buffer.hostBuffer = nullptr;
    }
}

void releasePatternBuffer(const PatternJob& job, RenderTile& tile, SpareBuffers& spares)
{
    if (tile.buffer.pointer == nullptr && tile.buffer.hostBuffer == nullptr)
        return;
    if (tile.buffer.hostBuffer == nullptr && spares.size() < kMaxSpareBuffers) {
        try {
            // The size noted is what this tile needed, not what a larger reused block really
            // holds. It can be too small but not too large, so a later first-fit search stays
            // within the block.
            spares.push_back(SpareBuffer{tile.buffer.pointer, patternBufferCells(tile.rect) * sizeof(Rgba)});
            // The spares own the block now; with both pointers null, a second release returns at
            // the first test.
            tile.buffer = TileBuffer{};
            return;
        } catch (const std::bad_alloc&) {
            // No room to keep it: freed below.
        }
    }
    if (job.host != nullptr) {
        job.host->releaseTileBuffer(tile.buffer);
    } else {
        std::free(tile.buffer.pointer);
        tile.buffer = TileBuffer{};
    }
}

void runPatternRows(const PatternJob& job, const RenderTile& tile, std::int32_t top, std::int32_t bottom)
{
    if (tile.buffer.pointer == nullptr || bottom <= top)
        return;
    PixelRect band = tile.rect;
    band.top = top;
    band.bottom = bottom;
    // The band's rows sit at their place in the tile's buffer.
    Rgba* cells = static_cast<Rgba*>(tile.buffer.pointer) +
                  static_cast<std::size_t>(top - tile.rect.top) * (static_cast<std::size_t>(tile.rect.width()) + 2);
    renderPatternBand(*job.state, job.view, band, cells);
}

bool beginPatternComposite(PatternJob& job, const RenderTile& tile, CompositeTile& composite)
{
    if (tile.buffer.pointer == nullptr || !job.composites)
        return false;
    composite = job.composite;
    composite.rect = tile.rect;
    // A store image already holds its source pixels, so its tiles need no request.
    if (composite.target != kTargetImage) {
        // The first failed request ends the requests of the whole job: later tiles are still
        // computed but not composited.
        if (job.host == nullptr || job.hostError != 0)
            return false;
        DeliveredPixels delivered;
        const std::int32_t err = job.host->requestRect(tile.rect, delivered);
        if (err != 0) {
            job.hostError = err;
            return false;
        }
        // Only the final render writes through delivered.output; a preview needs just the source.
        if (delivered.source.data == nullptr || (composite.target == kTargetHost && delivered.output == nullptr))
            return false;
        composite.source = delivered.source;
        composite.output = delivered.output;
        composite.outputRowBytes = delivered.outputRowBytes;
        composite.mask = delivered.mask;
    }
    return true;
}

void compositePatternRows(const CompositeTile& composite, GlueRowKernel kernel, const RenderTile& tile,
                          std::int32_t top, std::int32_t bottom)
{
    const auto* buffer = static_cast<const Rgba*>(tile.buffer.pointer);
    // Both ends are clipped to the tile because callers pass whole bands: with 10 rows in bands of
    // 4, the third band asks for rows 8 to 11 and gets 8 and 9.
    for (std::int32_t row = std::max(top, tile.rect.top); row < bottom && row < tile.rect.bottom; ++row)
        compositeRow(composite, row, buffer + patternCellIndex(tile.rect, tile.rect.left, row), kernel);
}

// Used when a job has no workers; the pattern was then computed on this thread when the tile
// started.
void finishPatternTile(PatternJob& job, RenderTile& tile)
{
    CompositeTile composite;
    if (beginPatternComposite(job, tile, composite))
        compositePatternRows(composite, compositeRowKernel(composite), tile, tile.rect.top, tile.rect.bottom);
}

bool reportsProgress(const PatternJob& job)
{
    return job.host != nullptr && job.composite.target == kTargetHost;
}

void reportPatternProgress(const PatternJob& job, std::int32_t done, std::int32_t total)
{
    // The host is used without a null check, so call this only after reportsProgress answered
    // true.
    job.host->reportProgress(done, total);
}
