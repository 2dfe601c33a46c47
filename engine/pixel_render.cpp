// The pattern pass and the per-pixel composite of a render tile, in plain scalar form; the SIMD rows of the
// composite are in composite_simd.cpp.
#include "engine/pixel_render.h"

#include <algorithm>
#include <cstring>

#include "engine/composite_constants.h"
#include "engine/zoom.h"
#include "image/tiled_image.h"
#include "settings/settings.h"

namespace {

// Any depth other than 16 or 32 counts as one byte per sample. readSample and writeSample fall
// back the same way, and hostPixel takes its pixel step from here, so a new depth has to be added
// to all three together.
std::size_t sampleBytes(std::int32_t depth)
{
    return depth == 16 ? 2 : depth == 32 ? 4 : 1;
}

// The sample of one plane on the 0..1 scale.
float readSample(const unsigned char* pixel, std::int32_t plane, std::int32_t depth)
{
    // Host rows are addressed as plain bytes, so wider samples go through memcpy rather than a
    // cast pointer, which would assume alignment. Full scale is 32768, not 65535: a stored 16384
    // reads as 0.5, and 65535 reads just under 2.
    if (depth == 16) {
        std::uint16_t v;
        std::memcpy(&v, pixel + 2 * plane, sizeof v);
        return static_cast<float>(v) * (1.0f / 32768.0f);
    }
    // Float samples pass through unscaled and unlimited, so values below 0, above 1 or NaN reach
    // the caller as they are.
    if (depth == 32) {
        float v;
        std::memcpy(&v, pixel + 4 * plane, sizeof v);
        return v;
    }
    return static_cast<float>(pixel[plane]) * (1.0f / 255.0f);
}

// The 8 and 16 bit branches limit the value while converting it; the 32 bit branch stores it
// exactly as given.
void writeSample(unsigned char* pixel, std::int32_t plane, std::int32_t depth, float v)
{
    if (depth == 16) {
        const std::uint16_t s = storedSample16(v);
        std::memcpy(pixel + 2 * plane, &s, sizeof s);
    } else if (depth == 32) {
        std::memcpy(pixel + 4 * plane, &v, sizeof v);
    } else {
        pixel[plane] = storedByte(v);
    }
}

// Column and row are in the coordinates of tile.rect, whose top left corner is the first pixel of
// the data; nothing here checks that they lie inside it. Samples of a pixel lie side by side, so
// with 4 planes at depth 16 the column three to the right of rect.left starts 24 bytes into the
// row. The differences are widened before multiplying, so large rows do not overflow 32 bits.
const unsigned char* hostPixel(const HostPixels& pixels, const CompositeTile& tile, std::int32_t column,
                               std::int32_t row)
{
    return static_cast<const unsigned char*>(pixels.data) +
           static_cast<std::ptrdiff_t>(row - tile.rect.top) * pixels.rowBytes +
           static_cast<std::ptrdiff_t>(column - tile.rect.left) * tile.planes *
               static_cast<std::ptrdiff_t>(sampleBytes(tile.depth));
}

// v x scale truncated toward zero; NaN and values beyond the type's range cannot reach a conversion.
std::int32_t truncatedWithin(float scaled, float maxValue)
{
    // Written as a negated comparison because NaN fails every ordered comparison: it lands here
    // together with zero and negative values.
    if (!(scaled > 0.0f))
        return 0;
    // The limit is tested before the cast, since converting a float that does not fit the integer
    // type is undefined behaviour.
    if (scaled >= maxValue)
        return static_cast<std::int32_t>(maxValue);
    return static_cast<std::int32_t>(scaled);
}

}  // namespace

// Fills the buffer cells of the tile row by row. The frequency, the origin and the row function
// are settled once before the loop, so all rows of the tile sample the same pattern grid. A tile
// without height simply runs the loop zero times.
void renderPatternBand(const PatternState& state, const PatternView& view, const PixelRect& tile, Rgba* buffer)
{
    if (tile.right <= tile.left)
        return;
    // A preview scale of zero or less becomes 1, which keeps the two divisions below from dividing
    // by zero.
    const std::int32_t scale = view.previewScale > 1 ? view.previewScale : 1;
    const float f = zoomFrequency(state.zoomSteps, scale);
    // Integer division truncates toward zero: an origin of -5 at scale 2 becomes -2, not -3.
    const std::int32_t originX = view.viewOriginX / scale;
    const std::int32_t originY = view.viewOriginY / scale;
    const PatternRowFunction rowFunction = view.row != nullptr ? view.row : patternRowScalar;
    for (std::int32_t row = tile.top; row < tile.bottom; ++row)
        rowFunction(state, f, originX, originY, row, tile.left, tile.right,
                    buffer + patternCellIndex(tile, tile.left, row));
}

// The weights add up to 1, so a neutral colour keeps its brightness apart from rounding, while
// pure green becomes 0.59. Alpha passes through unchanged.
Rgba greyReduced(const Rgba& P)
{
    const float grey = P.g * 0.59f + P.r * 0.3f + P.b * 0.11f;
    return {grey, grey, grey, P.a};
}

// Truncates instead of rounding: 0.5 gives 127.5 and is stored as 127. Values from 1 upward store
// 255; negative values and NaN store 0.
std::uint8_t storedByte(float v)
{
    return static_cast<std::uint8_t>(truncatedWithin(v * 255.0f, 255.0f));
}

// The value 1 is stored as 32768, but the limit is the type's 65535, so a value such as 1.5 is
// kept as 49152 rather than cut to 1. Callers that want 1 as the maximum must limit the value
// first, as compositePixel does for colour.
std::uint16_t storedSample16(float v)
{
    return static_cast<std::uint16_t>(truncatedWithin(v * 32768.0f, 65535.0f));
}

// Without a mask the pixel counts as fully selected; with one, a position outside the filter
// rectangle counts as unselected, and its mask byte is not read.
float maskValue(const CompositeTile& tile, std::int32_t column, std::int32_t row)
{
    if (tile.mask.data == nullptr)
        return 1.0f;
    // The bounds test works in filter coordinates, tile position plus origin times the sample
    // rate: column 10 with origin 5 and rate 4 is tested as 60. Widening to 64 bits comes first so
    // that neither the sum nor the product overflows.
    const std::int64_t x = (static_cast<std::int64_t>(column) + tile.originX) * tile.sampleRate;
    const std::int64_t y = (static_cast<std::int64_t>(row) + tile.originY) * tile.sampleRate;
    if (x < 0 || y < 0 || x >= tile.filterWidth || y >= tile.filterHeight)
        return 0.0f;
    // The address uses the offset inside the tile, not the scaled position above: the mask holds
    // one byte per tile pixel whatever the sample rate.
    const unsigned char* m = static_cast<const unsigned char*>(tile.mask.data) +
                             static_cast<std::ptrdiff_t>(row - tile.rect.top) * tile.mask.rowBytes +
                             (column - tile.rect.left);
    return static_cast<float>(*m) * kMaskByteScale;
}

namespace {

// A pixel of host data on the 0..1 scale: a grey image's one plane feeds red, green and blue; alpha from the
// transparency plane, else 1.
Rgba readHostPixel(const HostPixels& pixels, const CompositeTile& tile, std::int32_t column, std::int32_t row)
{
    const unsigned char* pixel = hostPixel(pixels, tile, column, row);
    Rgba S;
    if (tile.greyscale) {
        S.r = S.g = S.b = readSample(pixel, 0, tile.depth);
    } else {
        S.r = readSample(pixel, 0, tile.depth);
        S.g = readSample(pixel, 1, tile.depth);
        S.b = readSample(pixel, 2, tile.depth);
    }
    S.a = tile.transparencyPlane >= 0 ? readSample(pixel, tile.transparencyPlane, tile.depth) : 1.0f;
    return S;
}

}  // namespace

// A store image is its own source and is read at level 0; host and preview tiles both read the
// host's source buffer.
Rgba readSourcePixel(const CompositeTile& tile, std::int32_t column, std::int32_t row)
{
    if (tile.target == kTargetImage) {
        const FloatChannels c = getPixelNormalized(column, row, *tile.image, 0);
        return {c.r, c.g, c.b, c.a};
    }
    return readHostPixel(tile.source, tile, column, row);
}

// For host output this reads the pixel that storePixel is about to overwrite, so it has to be
// called before the store. Other targets fall back to the source; for a store image that is the
// same pixel, as it is composited in place.
Rgba readDestinationPixel(const CompositeTile& tile, std::int32_t column, std::int32_t row)
{
    if (tile.target != kTargetHost)
        return readSourcePixel(tile, column, row);
    return readHostPixel(HostPixels{tile.output, tile.outputRowBytes}, tile, column, row);
}

void storePixel(const CompositeTile& tile, std::int32_t column, std::int32_t row, const Rgba& R)
{
    switch (tile.target) {
    case kTargetHost: {
        unsigned char* pixel =
            const_cast<unsigned char*>(hostPixel(HostPixels{tile.output, tile.outputRowBytes}, tile, column, row));
        if (tile.greyscale) {
            writeSample(pixel, 0, tile.depth, R.g);
        } else {
            writeSample(pixel, 0, tile.depth, R.r);
            writeSample(pixel, 1, tile.depth, R.g);
            writeSample(pixel, 2, tile.depth, R.b);
        }
        if (tile.transparencyPlane >= 0)
            writeSample(pixel, tile.transparencyPlane, tile.depth, R.a);
        break;
    }
    case kTargetPreview: {
        // Preview positions outside the buffer are dropped without an error, so a tile may
        // overhang the preview.
        if (column < 0 || row < 0 || column >= tile.previewWidth || row >= tile.previewHeight)
            break;
        // The preview is planar: whole planes follow one another. At 200 by 100, green lies 20000
        // bytes after red and blue 40000. Alpha is not stored, and with fewer than three planes
        // green alone is written.
        const std::size_t planeSize =
            static_cast<std::size_t>(tile.previewWidth) * static_cast<std::size_t>(tile.previewHeight);
        std::uint8_t* at = tile.preview + static_cast<std::size_t>(row) * tile.previewWidth + column;
        if (tile.previewPlanes < 3) {
            at[0] = storedByte(R.g);
        } else {
            at[0] = storedByte(R.r);
            at[planeSize] = storedByte(R.g);
            at[2 * planeSize] = storedByte(R.b);
        }
        break;
    }
    // Any target other than host and preview ends here, so tile.image must be set for it.
    default: putPixelNormalized(column, row, *tile.image, 0, FloatChannels{R.r, R.g, R.b, R.a}); break;
    }
}

// The order matters: grey reduction, glue, limiting, mask fade, store. Several row forms repeat
// these steps for speed, so a change here has to be carried over to compositeFloatRowOf and
// compositeImageRowOf where it applies, or the result would depend on which path a row takes.
void compositePixel(const CompositeTile& tile, std::int32_t column, std::int32_t row, Rgba P)
{
    if (tile.greyscale)
        P = greyReduced(P);
    const Rgba S = readSourcePixel(tile, column, row);
    Rgba R;
    if (tile.floatOutput) {
        // Float output takes the pattern as it is: no glue and no limit at 1.
        R = P;
    } else {
        R = tile.glue(P, S, tile.glueTables);
        // Whatever alpha the glue returned is replaced by the pattern's own.
        R.a = P.a;
        // Colour is limited before the mask fade, so that an overshoot from the glue is not mixed
        // into partly selected pixels. Negative values are not touched here.
        if (R.r > 1.0f)
            R.r = 1.0f;
        if (R.g > 1.0f)
            R.g = 1.0f;
        if (R.b > 1.0f)
            R.b = 1.0f;
    }
    const bool preview = tile.target == kTargetPreview;
    const float C = checkerboardShade(column, row);
    const float m = maskValue(tile, column, row);
    if (m < 1.0f) {
        // The glue sees the source as the host delivered it, matted onto black where it is transparent; what
        // lies behind a partly selected pixel is the layer's own pixel, straight, as the destination holds it.
        const Rgba B = preview ? Rgba{C, C, C, 1.0f} : readDestinationPixel(tile, column, row);
        R.r = maskFade(R.r, B.r, m);
        R.g = maskFade(R.g, B.g, m);
        R.b = maskFade(R.b, B.b, m);
        R.a = maskFade(R.a, B.a, m);
    }
    storePixel(tile, column, row, R);
}

namespace {

// A row of 32-bit host output: the pattern replaces the image and the mask fades it towards the pixel the
// output holds before it is written, the same steps as compositePixel without its choices per pixel.
template <std::size_t kPlanes>
std::int32_t compositeFloatRowOf(const GlueRow& r)
{
    for (std::int32_t i = 0; i < r.count; ++i) {
        Rgba R = r.pattern[i];
        const std::size_t at = static_cast<std::size_t>(i) * kPlanes * sizeof(float);
        const float m = r.mask != nullptr ? static_cast<float>(r.mask[i]) * kMaskByteScale : 1.0f;
        if (m < 1.0f) {
            // With three planes the copy below fills just the colours, and the fourth entry keeps
            // its 1, so alpha fades towards opaque.
            float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            std::memcpy(s, r.output + at, kPlanes * sizeof(float));
            R.r = maskFade(R.r, s[0], m);
            R.g = maskFade(R.g, s[1], m);
            R.b = maskFade(R.b, s[2], m);
            R.a = maskFade(R.a, s[3], m);
        }
        const float out[4] = {R.r, R.g, R.b, R.a};
        // Copies kPlanes floats, so with three planes alpha is dropped and the red of the next
        // pixel, which follows directly, is not overwritten.
        std::memcpy(r.output + at, out, kPlanes * sizeof(float));
    }
    // Reports the whole row as done, which leaves nothing for the pixel loop in compositeRow.
    return r.count;
}

// Anything but 4 planes is handled as 3; compositeRowKernel admits no other layout.
std::int32_t compositeFloatRow(const GlueRow& r)
{
    return r.planes == 4 ? compositeFloatRowOf<4>(r) : compositeFloatRowOf<3>(r);
}

// A row of a store image (target 2): the steps of compositePixel without its choices per pixel, the source
// read from and the result stored into the image's own pixels as getPixelNormalized and putPixelNormalized
// do, one image tile's run of the row at a time. The store image has no mask.
template <PixelFormat kFormat>
void compositeImageRowOf(const CompositeTile& tile, std::int32_t row, const Rgba* pattern)
{
    const TiledImage& image = *tile.image;
    const float inv = image.invScale;
    const float scale = image.scale;
    for (std::int32_t x = tile.rect.left; x < tile.rect.right;) {
        // Ends the run at the edge of the image tile or of the rectangle, whichever comes first.
        // If kTileSize were 256, columns 200 to 299 would be done as a run of 56 and one of 44.
        // The pixel address is looked up again for each run, as it holds for one image tile only.
        const std::int32_t count = std::min(tile.rect.right - x, kTileSize - (x & kTileMask));
        auto* pixels = static_cast<unsigned char*>(pixelAddress(image, 0, x, row));
        const Rgba* patternRun = pattern + (x - tile.rect.left);
        for (std::int32_t i = 0; i < count; ++i) {
            Rgba P = patternRun[i];
            if (tile.greyscale)
                P = greyReduced(P);
            Rgba S;
            if constexpr (kFormat == PixelFormat::Rgba8) {
                std::uint32_t word;
                std::memcpy(&word, pixels + 4 * i, sizeof word);
                const IntChannels c = unpackRgba8(word);
                S = {static_cast<float>(c.r) * inv, static_cast<float>(c.g) * inv, static_cast<float>(c.b) * inv,
                     static_cast<float>(c.a) * inv};
            } else if constexpr (kFormat == PixelFormat::Rgba16) {
                std::uint16_t v[4];
                std::memcpy(v, pixels + 8 * i, sizeof v);
                S = {static_cast<float>(v[0]) * inv, static_cast<float>(v[1]) * inv, static_cast<float>(v[2]) * inv,
                     static_cast<float>(v[3]) * inv};
            } else {
                // Copies 16 bytes straight into the struct, which relies on Rgba being four floats
                // in the order r, g, b, a.
                std::memcpy(&S, pixels + 16 * i, sizeof S);
            }
            Rgba R;
            if (tile.floatOutput) {
                R = P;
            } else {
                R = tile.glue(P, S, tile.glueTables);
                R.a = P.a;
                if (R.r > 1.0f)
                    R.r = 1.0f;
                if (R.g > 1.0f)
                    R.g = 1.0f;
                if (R.b > 1.0f)
                    R.b = 1.0f;
            }
            if constexpr (kFormat == PixelFormat::Rgba8) {
                const std::uint32_t word = packRgba8(scaledChannel(R.r, scale), scaledChannel(R.g, scale),
                                                     scaledChannel(R.b, scale), scaledChannel(R.a, scale));
                std::memcpy(pixels + 4 * i, &word, sizeof word);
            } else if constexpr (kFormat == PixelFormat::Rgba16) {
                const std::uint16_t v[4] = {static_cast<std::uint16_t>(scaledChannel(R.r, scale)),
                                            static_cast<std::uint16_t>(scaledChannel(R.g, scale)),
                                            static_cast<std::uint16_t>(scaledChannel(R.b, scale)),
                                            static_cast<std::uint16_t>(scaledChannel(R.a, scale))};
                std::memcpy(pixels + 8 * i, v, sizeof v);
            } else {
                std::memcpy(pixels + 16 * i, &R, sizeof R);
            }
        }
        x += count;
    }
}

// The row form of a store image's composite, for the image's format; nullptr when the row must go pixel by
// pixel: the fast forms are switched off, or the tile reaches outside the image or has a mask.
using ImageRow = void (*)(const CompositeTile&, std::int32_t, const Rgba*);

// Decides per row, since a tile that overhangs the image at the top or bottom still has rows
// inside it. The row form computes addresses without bounds checks of its own, so the row and both
// column ends must lie within level 0. The image pointer is tested before it is followed.
ImageRow imageRowFor(const CompositeTile& tile, std::int32_t row)
{
    if (tile.target != kTargetImage || tile.image == nullptr || tile.mask.data != nullptr || !patternSimdEnabled())
        return nullptr;
    const TiledImage& image = *tile.image;
    if (image.imageTileCount == 0 || row < 0 || row >= image.levelHeight[0] || tile.rect.left < 0 ||
        tile.rect.right > image.levelWidth[0])
        return nullptr;
    switch (image.format) {
    case PixelFormat::Rgba8: return compositeImageRowOf<PixelFormat::Rgba8>;
    case PixelFormat::Rgba16: return compositeImageRowOf<PixelFormat::Rgba16>;
    case PixelFormat::RgbaFloat: return compositeImageRowOf<PixelFormat::RgbaFloat>;
    }
    return nullptr;
}

}  // namespace

// Picks the row kernel for a whole tile; nullptr sends its pixels through compositePixel, unless
// compositeRow finds an image row form.
GlueRowKernel compositeRowKernel(const CompositeTile& tile)
{
    const bool host = tile.target == kTargetHost && tile.output != nullptr;
    const bool preview = tile.target == kTargetPreview && tile.preview != nullptr && tile.previewPlanes >= 3;
    // Either three colour planes without transparency, or four with transparency last. Four planes
    // whose fourth is not the transparency plane go pixel by pixel.
    const bool layout =
        (tile.planes == 3 && tile.transparencyPlane < 0) || (tile.planes == 4 && tile.transparencyPlane == 3);
    if (!(host || preview) || !layout || tile.greyscale || tile.source.data == nullptr || !patternSimdEnabled())
        return nullptr;
    // The float row exists for 32 bit host output alone; a preview or another depth with
    // floatOutput uses the pixel path.
    if (tile.floatOutput)
        return host && tile.depth == 32 ? compositeFloatRow : nullptr;
    const bool depth = tile.depth == 8 || tile.depth == 16;
    // The kernel is looked up by mode, while compositePixel calls tile.glue. If the two differ,
    // the kernel could compute another blend than the pixel path, so it is refused.
    if (!depth || tile.glue != glueFunctionFor(tile.glueMode))
        return nullptr;
    return glueRowKernelFor(tile.glueMode);
}

// Tries the image row first, then the kernel, then single pixels. The pattern pointer refers to
// the pixel at rect.left, not to column 0.
void compositeRow(const CompositeTile& tile, std::int32_t row, const Rgba* pattern, GlueRowKernel kernel)
{
    if (const ImageRow imageRow = imageRowFor(tile, row); imageRow != nullptr) {
        imageRow(tile, row, pattern);
        return;
    }
    std::int32_t column = tile.rect.left;
    if (kernel != nullptr) {
        // The kernel reads mask bytes as they are, so the whole row must lie inside the filter rectangle.
        const std::int64_t y = (static_cast<std::int64_t>(row) + tile.originY) * tile.sampleRate;
        const std::int64_t x0 = (static_cast<std::int64_t>(tile.rect.left) + tile.originX) * tile.sampleRate;
        // Testing the two ends covers the columns between them, as positions grow steadily with a
        // positive sample rate. For columns 0 to 63, origin 10 and rate 2, they are 20 and 146, so
        // the filter must be at least 147 wide.
        const std::int64_t x1 = (static_cast<std::int64_t>(tile.rect.right) - 1 + tile.originX) * tile.sampleRate;
        const bool inside = y >= 0 && y < tile.filterHeight && x0 >= 0 && x1 < tile.filterWidth;
        const bool preview = tile.target == kTargetPreview;
        // The preview stores only the positions of its buffer.
        const bool stored = !preview || (row >= 0 && row < tile.previewHeight && tile.rect.left >= 0 &&
                                         tile.rect.right <= tile.previewWidth);
        // If either condition fails, column stays at rect.left and the loop at the end does the
        // full row, with the bounds checks of maskValue and storePixel applied per pixel.
        if ((tile.mask.data == nullptr || inside) && stored) {
            const std::ptrdiff_t rowOffset = static_cast<std::ptrdiff_t>(row - tile.rect.top);
            GlueRow r;
            r.depth = tile.depth;
            r.pattern = pattern;
            r.source = static_cast<const std::uint8_t*>(tile.source.data) + rowOffset * tile.source.rowBytes;
            if (preview) {
                // The preview is addressed by absolute row and column, while the source, mask and
                // host output start at the tile's corner.
                r.output = tile.preview + static_cast<std::ptrdiff_t>(row) * tile.previewWidth + tile.rect.left;
                r.previewPlaneBytes = tile.previewWidth * tile.previewHeight;
                r.column = tile.rect.left;
                r.row = row;
            } else {
                r.output = static_cast<std::uint8_t*>(tile.output) + rowOffset * tile.outputRowBytes;
            }
            r.mask = tile.mask.data != nullptr
                         ? static_cast<const std::uint8_t*>(tile.mask.data) + rowOffset * tile.mask.rowBytes
                         : nullptr;
            r.count = tile.rect.width();
            r.planes = tile.planes;
            // A kernel returns how many pixels it finished, which may be fewer than the count: if
            // it returned 64 of 67, the loop below would composite the last three.
            column += kernel(r);
        }
    }
    for (; column < tile.rect.right; ++column)
        compositePixel(tile, column, row, pattern[column - tile.rect.left]);
}

// The buffer must already hold the pattern for this same rectangle, as renderPatternBand lays it
// out, because both find their rows through patternCellIndex.
void compositeTile(const CompositeTile& tile, const Rgba* buffer)
{
    const GlueRowKernel kernel = compositeRowKernel(tile);
    for (std::int32_t row = tile.rect.top; row < tile.rect.bottom; ++row)
        compositeRow(tile, row, buffer + patternCellIndex(tile.rect, tile.rect.left, row), kernel);
}
