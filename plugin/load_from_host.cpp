// Level 0 of a TiledImage from the host: grey or RGB samples, alpha from the transparency plane.
#include "plugin/load_from_host.h"

#include <algorithm>
#include <cstring>

#include "plugin/host_services.h"
#include "image/tiled_image.h"
#include "render/tile_job.h"

namespace {

// Reads the host's source image into level 0 of a tiled image, one host call per tile.
// loadFromHost first turns away an image whose format does not fit the host's depth, because
// convertTile reads the delivered bytes as samples of that type. For each tile it then sets the
// request, lets advanceHost fill inData and converts the pixels, with grey spread over three
// channels and alpha taken from the transparency plane or set to full.
bool formatMatchesHost(const FilterRecord& fr, PixelFormat format)
{
    if (hostIs8Bit(fr))
        return format == PixelFormat::Rgba8;
    if (hostIs16Bit(fr))
        return format == PixelFormat::Rgba16;
    if (hostIs32Bit(fr))
        return format == PixelFormat::RgbaFloat;
    return false;
}

template <typename Sample>
Sample sampleAt(const unsigned char* pixel, std::int32_t plane)
{
    Sample v;
    // Copying the bytes avoids any demand on the alignment of the host's rows.
    std::memcpy(&v, pixel + plane * static_cast<std::int32_t>(sizeof(Sample)), sizeof v);
    return v;
}

// Converts rows first .. last - 1 of the delivered samples of one tile into the image; a row of the tile is
// one run of an image tile's row.
template <typename Sample>
void convertRows(const FilterRecord& fr, TiledImage& image, const PixelRect& rect, Sample fullScale, std::int32_t first,
                 std::int32_t last)
{
    const bool grey = isGreyscaleHost(fr);
    const std::int32_t alphaPlane =
        hasEditableTransparency(fr) && fr.inLayerPlanes >= 0 && fr.inLayerPlanes < fr.planes ? fr.inLayerPlanes : -1;
    const std::int32_t pixelBytes = fr.planes * static_cast<std::int32_t>(sizeof(Sample));
    for (std::int32_t y = first; y < last; ++y) {
        const auto* row =
            static_cast<const unsigned char*>(fr.inData) + static_cast<std::ptrdiff_t>(y - rect.top) * fr.inRowBytes;
        auto* out = static_cast<unsigned char*>(pixelAddress(image, 0, rect.left, y));
        for (std::int32_t i = 0; i < rect.width(); ++i) {
            const unsigned char* pixel = row + static_cast<std::ptrdiff_t>(i) * pixelBytes;
            const Sample r = sampleAt<Sample>(pixel, 0);
            const Sample g = grey ? r : sampleAt<Sample>(pixel, 1);
            const Sample b = grey ? r : sampleAt<Sample>(pixel, 2);
            const Sample a = alphaPlane >= 0 ? sampleAt<Sample>(pixel, alphaPlane) : fullScale;
            if constexpr (sizeof(Sample) == 1) {
                const std::uint32_t word = packRgba8(r, g, b, a);
                std::memcpy(out + 4 * static_cast<std::ptrdiff_t>(i), &word, sizeof word);
            } else {
                const Sample v[4] = {r, g, b, a};
                std::memcpy(out + sizeof v * static_cast<std::size_t>(i), v, sizeof v);
            }
        }
    }
}

// Rows of a tile converted by one worker at a time.
constexpr std::int32_t kConvertBandRows = 32;

// Converts the delivered samples of one tile into the image, in bands of rows on the tile job's workers; all
// are done before the host is asked for the next tile.
template <typename Sample>
void convertTile(const FilterRecord& fr, TiledImage& image, const PixelRect& rect, Sample fullScale)
{
    const std::int32_t bands = (rect.height() + kConvertBandRows - 1) / kConvertBandRows;
    runBandsOnWorkers(bands, [&](std::int32_t b) {
        const std::int32_t first = rect.top + b * kConvertBandRows;
        convertRows<Sample>(fr, image, rect, fullScale, first, std::min(first + kConvertBandRows, rect.bottom));
    });
}

}  // namespace

void loadFromHost(HostCall& call, TiledImage& image, StopQuestion* stop)
{
    FilterRecord& fr = *call.record;
    if (image.imageTileCount == 0 || !formatMatchesHost(fr, image.format))
        return;
    requestNothing(fr);
    for (std::int32_t t = image.firstTile[0]; t <= image.lastTile[0]; ++t) {
        if (stop != nullptr && !stop->keepGoing())
            return;
        const PixelRect rect = tileRect(image, t);
        setHostRequest(fr, *call.parameters, rect);
        requestNothing(fr);
        if (advanceHost(call) != noErr || fr.inData == nullptr)
            return;
        switch (image.format) {
        case PixelFormat::Rgba8: convertTile<std::uint8_t>(fr, image, rect, 255); break;
        case PixelFormat::Rgba16: convertTile<std::uint16_t>(fr, image, rect, 32768); break;
        case PixelFormat::RgbaFloat: convertTile<float>(fr, image, rect, 1.0f); break;
        }
    }
}
