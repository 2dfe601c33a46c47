// RenderHost over the filter record, the render entry points for a selector call, and the preview's own
// host traffic.
#include "plugin/host_render.h"

#include <algorithm>
#include <cstring>

#include "plugin/host_services.h"
#include "plugin/load_from_host.h"

// Connects the selector call's FilterRecord to the rendering code through FilterRecordHost, which
// answers questions about geometry and preview from the record and globals and passes pixel
// requests, tile buffers and progress to the host services. The render entry points wrap a
// HostCall in such an adapter and hand it to the RenderHost overload of the same name. The
// preview's source takes its own path: fetchPreviewSource fits the rectangle with setPreviewRect,
// then asks the host for one plane at a time and converts it to 8 bits. The last functions package
// the image render and the worker threads as callbacks for the PSD export.
std::int32_t hostDepth(const FilterRecord& fr)
{
    if (hostIs8Bit(fr))
        return 8;
    if (hostIs16Bit(fr))
        return 16;
    if (hostIs32Bit(fr))
        return 32;
    // 0 stands for a depth none of the tests recognised: exportDepth turns it into 8, while
    // fetchPreviewSource gives up.
    return 0;
}

std::int32_t exportDepth(const FilterRecord& fr)
{
    const std::int32_t depth = hostDepth(fr);
    return depth != 0 ? depth : 8;
}

RenderGeometry FilterRecordHost::geometry() const
{
    const FilterRecord& fr = *call_.record;
    RenderGeometry g;
    g.filterRect = getFilterRect(fr);
    g.depth = hostDepth(fr);
    g.planes = fr.planes;
    g.greyscale = isGreyscaleHost(fr);
    // The plane index is passed on only when it lies inside the delivered planes: with
    // inLayerPlanes 3, a record of 4 planes gives 3, but one of 3 planes gives -1.
    g.transparencyPlane =
        hasEditableTransparency(fr) && fr.inLayerPlanes >= 0 && fr.inLayerPlanes < fr.planes ? fr.inLayerPlanes : -1;
    return g;
}

PreviewTarget FilterRecordHost::preview() const
{
    const PluginGlobals* g = call_.globals;
    if (g == nullptr)
        return {};
    return PreviewTarget{g->previewRect, g->previewBuffer, g->previewWidth, g->previewHeight, g->previewPlanes};
}

void FilterRecordHost::setPreviewRect(std::int32_t z)
{
    ::setPreviewRect(call_, z);
}

RequestRects FilterRecordHost::requestRects() const
{
    const FilterRecord& fr = *call_.record;
    return RequestRects{getInRect(fr), getOutRect(fr), getMaskRect(fr)};
}

void FilterRecordHost::setRequestRects(const RequestRects& rects)
{
    FilterRecord& fr = *call_.record;
    setInRect(fr, rects.in);
    setOutRect(fr, rects.out);
    setMaskRect(fr, rects.mask);
}

void FilterRecordHost::prepareRequests(const PixelRect& area, std::int32_t samplingRate)
{
    prepareHostRequest(*call_.record, area, samplingRate);
}

std::int32_t FilterRecordHost::requestRect(const PixelRect& rect, DeliveredPixels& delivered)
{
    // On an error, delivered stays as the caller passed it. On success it receives the host's own
    // pointers, not copies of the pixels.
    const OSErr err = requestHostRect(call_, rect);
    if (err != noErr)
        return err;
    const FilterRecord& fr = *call_.record;
    delivered.source = HostPixels{fr.inData, fr.inRowBytes};
    delivered.output = fr.outData;
    delivered.outputRowBytes = fr.outRowBytes;
    // Both the flag and the pointer must be there; otherwise an empty HostPixels tells the
    // renderer there is no mask.
    delivered.mask = fr.haveMask && fr.maskData != nullptr ? HostPixels{fr.maskData, fr.maskRowBytes} : HostPixels{};
    return noErr;
}

void FilterRecordHost::loadSource(TiledImage& image, StopQuestion* stop)
{
    loadFromHost(call_, image, stop);
}

bool FilterRecordHost::hostBuffers() const
{
    return bufferProcsUsable(*call_.record);
}

TileBuffer FilterRecordHost::allocateTileBuffer(std::size_t bytes)
{
    return ::allocateTileBuffer(*call_.record, bytes);
}

void FilterRecordHost::releaseTileBuffer(TileBuffer& buffer)
{
    ::releaseTileBuffer(*call_.record, buffer);
}

void FilterRecordHost::reportProgress(std::int32_t done, std::int32_t total)
{
    ::reportProgress(*call_.record, done, total);
}

TileJobReport renderToHost(HostCall& call, PatternState& state)
{
    FilterRecordHost host(call);
    return renderToHost(static_cast<RenderHost&>(host), state);
}

TileJobReport renderToPreviewBuffer(HostCall& call, PatternState& state)
{
    FilterRecordHost host(call);
    return renderToPreviewBuffer(static_cast<RenderHost&>(host), state);
}

TileJobReport renderToImage(HostCall& call, PatternState& state, TiledImage& image,
                            const std::function<bool()>& keepGoing)
{
    FilterRecordHost host(call);
    return renderToImage(static_cast<RenderHost&>(host), state, image, keepGoing);
}

namespace {

// One row of one plane of the preview's source in 8 bits, for a host depth: loops without a choice per
// sample, which the compiler turns into SIMD rows.
using SourceRow = void (*)(const unsigned char* row, std::uint8_t* out, std::int32_t w);

void sourceRow8(const unsigned char* row, std::uint8_t* out, std::int32_t w)
{
    std::memcpy(out, row, static_cast<std::size_t>(w));
}

void sourceRow16(const unsigned char* row, std::uint8_t* out, std::int32_t w)
{
    for (std::int32_t x = 0; x < w; ++x) {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * x, sizeof v);
        // Maps 0..32768 to 0..255, rounding down: 16384 gives 163840 / 1285 = 127 and 32768 gives
        // 255. The minimum keeps larger samples from wrapping in the byte.
        out[x] = static_cast<std::uint8_t>(std::min<std::int32_t>(10 * v / 1285, 255));
    }
}

void sourceRowFloat(const unsigned char* row, std::uint8_t* out, std::int32_t w)
{
    for (std::int32_t x = 0; x < w; ++x) {
        float v;
        std::memcpy(&v, row + 4 * x, sizeof v);
        // Written so that NaN fails the first comparison and becomes 0; converting it to an
        // integer would be undefined.
        const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        out[x] = static_cast<std::uint8_t>(clamped * 255.0f);
    }
}

SourceRow sourceRowFor(std::int32_t depth)
{
    return depth == 8 ? sourceRow8 : depth == 16 ? sourceRow16 : sourceRowFloat;
}

}  // namespace

void fetchPreviewSource(HostCall& call)
{
    FilterRecord& fr = *call.record;
    ParameterBlock& pb = *call.parameters;
    PluginGlobals& g = *call.globals;
    // Must come first: it sets the rectangle measured below and may reset pb.previewScale, which
    // setHostRequest then receives.
    setPreviewRect(call, pb.previewScale);
    const std::int32_t w = g.previewRect.width();
    const std::int32_t h = g.previewRect.height();
    if (w <= 0 || h <= 0 || g.previewBuffer == nullptr)
        return;
    const std::int64_t planeSize = static_cast<std::int64_t>(w) * h;
    // The rectangle was just recomputed and may differ from the one the buffer was made for, so
    // its plane is checked against the buffer's plane size, in 64 bits to avoid overflow. A 200 x
    // 100 buffer holds 20000 bytes per plane, so a 200 x 101 rectangle is refused.
    const std::int64_t capacity = std::max<std::int64_t>(
        g.previewPlaneSize, static_cast<std::int64_t>(g.previewWidth) * std::max<std::int32_t>(g.previewHeight, 0));
    if (planeSize > capacity)
        return;
    const std::int32_t depth = hostDepth(fr);
    if (depth == 0)
        return;
    setHostRequest(fr, pb, PixelRect{0, 0, h, w});
    for (std::int32_t p = 0; p < fr.planes && p < g.previewPlanes; ++p) {
        // One plane per request makes the samples of a row adjacent, as the row converters expect.
        fr.inLoPlane = fr.inHiPlane = static_cast<int16>(p);
        // A failure ends the fetch; planes converted earlier stay in the buffer.
        if (advanceHost(call) != noErr || fr.inData == nullptr)
            return;
        std::uint8_t* plane = g.previewBuffer + static_cast<std::size_t>(p) * static_cast<std::size_t>(planeSize);
        const SourceRow convert = sourceRowFor(depth);
        for (std::int32_t y = 0; y < h; ++y)
            convert(static_cast<const unsigned char*>(fr.inData) + static_cast<std::ptrdiff_t>(y) * fr.inRowBytes,
                    plane + static_cast<std::size_t>(y) * w, w);
    }
}

void setPreviewRect(HostCall& call, std::int32_t z)
{
    const FilterRecord& fr = *call.record;
    ParameterBlock& pb = *call.parameters;
    PluginGlobals& g = *call.globals;
    if (!hostSupportsReducedPreview(fr)) {
        z = 1;
        pb.previewScale = 1;
    }
    // Keeps the divisions below from dividing by zero.
    z = std::max<std::int32_t>(z, 1);
    const PixelRect filter = getFilterRect(fr);
    PixelRect r{filter.top / z, filter.left / z, filter.bottom / z, filter.right / z};
    // The top-left corner stays and the size is cut to the preview area: columns 10..1001 at z = 4
    // become 2..250, and an area 200 wide makes that 2..202. The inner maximum keeps the clamp's
    // bounds in order when the area's width is negative.
    r.right = r.left + std::clamp<std::int32_t>(r.width(), 0, std::max<std::int32_t>(g.previewArea.width(), 0));
    r.bottom = r.top + std::clamp<std::int32_t>(r.height(), 0, std::max<std::int32_t>(g.previewArea.height(), 0));
    g.previewRect = r;
}

PsdRenderStep imageRenderStep(HostCall& call, const std::function<bool()>* keepGoing)
{
    // The step holds a reference to call and the bare keepGoing pointer, so both must outlive it,
    // and engineMemory must be set by the time it runs. The render's report is dropped;
    // ModuleDialogHost::exportPsd checks call_.ok() afterwards instead.
    return [&call, keepGoing](TiledImage& image) {
        renderToImage(call, call.globals->engineMemory->pattern, image,
                      keepGoing != nullptr ? *keepGoing : std::function<bool()>{});
    };
}

PsdBandRunner workerBandRunner()
{
    return [](std::int32_t count, const std::function<void(std::int32_t)>& band) { runBandsOnWorkers(count, band); };
}
