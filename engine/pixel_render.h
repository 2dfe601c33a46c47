// One output pixel: the pattern pass of a render tile and the composite of its pixels onto the source,
// faded by the selection mask and stored into one of the three render targets.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/composite_simd.h"
#include "engine/pattern_simd.h"
#include "engine/pattern_state.h"
#include "glue/glue.h"
#include "glue/rgba.h"
#include "image/pixel_rect.h"

struct TiledImage;

// Where the pattern of a render is sampled: the reduction of the preview and the pan origin.
struct PatternView {
    std::int32_t previewScale = 1;  // at least 1
    std::int32_t viewOriginX = 0;   // full-resolution image pixels
    std::int32_t viewOriginY = 0;
    PatternRowFunction row = patternRowScalar;  // chosen once on the main thread (choosePatternRow)
};

// A tile's pattern buffer: (width + 2) x (height + 2) colours with a one-cell margin; pixel (x, y) of the
// job area lives in cell (x - tile.left + 1, y - tile.top + 1).
inline std::size_t patternBufferCells(const PixelRect& tile)
{
    return static_cast<std::size_t>(tile.width() + 2) * static_cast<std::size_t>(tile.height() + 2);
}
inline std::size_t patternCellIndex(const PixelRect& tile, std::int32_t column, std::int32_t row)
{
    return static_cast<std::size_t>(row - tile.top + 1) * static_cast<std::size_t>(tile.width() + 2) +
           static_cast<std::size_t>(column - tile.left + 1);
}

// Fills the tile's own cells of buffer with the pattern colour; the margin is left as it is.
void renderPatternBand(const PatternState& state, const PatternView& view, const PixelRect& tile, Rgba* buffer);

// Samples as the host delivers them: rows rowBytes apart, every plane of a pixel next to each other.
struct HostPixels {
    const void* data = nullptr;
    std::int32_t rowBytes = 0;
};

// Everything the composite of one tile reads and writes, set up once per tile on the main thread.
struct CompositeTile {
    std::int32_t target = 0;  // RenderTarget: 0 host image, 1 preview buffer, 2 TiledImage
    PixelRect rect;           // the tile in job-area coordinates; host data starts at its top-left

    // Host image (targets 0 and 1).
    std::int32_t depth = 8;               // 8, 16 or 32 bits per sample
    std::int32_t planes = 3;              // samples per delivered pixel
    bool greyscale = false;               // fewer than three colour planes
    std::int32_t transparencyPlane = -1;  // plane of the alpha sample, -1 without editable transparency
    HostPixels source;                    // inData, colour matted onto black where the image is transparent
    void* output = nullptr;               // outData (target 0): holds the image as it is until the pixel is stored
    std::int32_t outputRowBytes = 0;
    HostPixels mask;  // maskData, data null when the host supplies no selection
    // Positions of the job area outside the filter rectangle get mask 0: a pixel's image position is
    // (column + originX) x sampleRate, inside when below filterWidth (likewise rows).
    std::int32_t sampleRate = 1;
    std::int32_t originX = 0;
    std::int32_t originY = 0;
    std::int32_t filterWidth = 0;
    std::int32_t filterHeight = 0;

    // Preview buffer (target 1): planes one after another, rows previewWidth bytes.
    std::uint8_t* preview = nullptr;
    std::int32_t previewWidth = 0;
    std::int32_t previewHeight = 0;
    std::int32_t previewPlanes = 0;

    // Store image (target 2): source and destination at once, level 0.
    TiledImage* image = nullptr;

    bool floatOutput = false;  // 32-bit output: the pattern replaces the image without a glue mode
    GlueFunction glue = nullptr;
    GlueTables glueTables{};
    std::int32_t glueMode = 0;  // the mode glue belongs to, for its vector row kernel; 0 when unknown
};

// The grey value G x 0.59 + R x 0.3 + B x 0.11 in all three channels, as a greyscale host sees the pattern.
Rgba greyReduced(const Rgba& P);

// The stored value of a channel: v x scale truncated toward zero, kept inside the storage type.
std::uint8_t storedByte(float v);
std::uint16_t storedSample16(float v);

// The mask value at a position: 1 without a selection, 0 outside the filter rectangle, else byte / 255.
float maskValue(const CompositeTile& tile, std::int32_t column, std::int32_t row);

// The source colour on the 0..1 scale: host data for targets 0 and 1, the image's own pixel for target 2.
Rgba readSourcePixel(const CompositeTile& tile, std::int32_t column, std::int32_t row);

// What lies behind a partly selected pixel of the host's image, on the 0..1 scale: the output's pixel before
// it is written, which the host fills with the image itself (straight colour, whatever matte the source
// came with). For the store image, the source pixel.
Rgba readDestinationPixel(const CompositeTile& tile, std::int32_t column, std::int32_t row);

// Writes the colour into the tile's target at the position.
void storePixel(const CompositeTile& tile, std::int32_t column, std::int32_t row, const Rgba& R);

// Glues the pattern colour P onto the source, fades it by the mask and stores it.
void compositePixel(const CompositeTile& tile, std::int32_t column, std::int32_t row, Rgba P);

// compositePixel for every pixel of one row of the tile, left to right; pattern holds the row's colours.
// kernel, chosen once per tile by compositeRowKernel, does what it can of the row in SIMD lanes.
void compositeRow(const CompositeTile& tile, std::int32_t row, const Rgba* pattern, GlueRowKernel kernel);

// The row kernel for a tile: in SIMD lanes, 8-bit or 16-bit colour source into the host's output or a colour
// preview, with a mode that has one; the plain row of 32-bit host output; nullptr otherwise
// or while the fast forms are switched off (PRISMATORIA_SIMD=off, setPatternSimdEnabled).
GlueRowKernel compositeRowKernel(const CompositeTile& tile);

// compositePixel for every pixel of the tile, row by row from the top, taking P from the pattern buffer.
void compositeTile(const CompositeTile& tile, const Rgba* buffer);
