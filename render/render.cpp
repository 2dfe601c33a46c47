// The render entry points around one common frame: save the view state and Settings, set up the target,
// prepare the engine, run the pattern job, restore everything.
#include "render/render.h"

#include <algorithm>
#include <cstring>

#include "engine/tables.h"
#include "host/host_services.h"
#include "image/load_from_host.h"
#include "image/tiled_image.h"
#include "settings/settings_ops.h"

namespace {

PixelRect currentArea;

// What every render entry point leaves as it found it.
class RenderFrame {
public:
    explicit RenderFrame(HostCall& call) : call_(call)
    {
        const FilterRecord& fr = *call.record;
        const ParameterBlock& pb = *call.parameters;
        inRect_ = getInRect(fr);
        outRect_ = getOutRect(fr);
        maskRect_ = getMaskRect(fr);
        previewScale_ = pb.previewScale;
        viewOriginX_ = pb.viewOriginX;
        viewOriginY_ = pb.viewOriginY;
        renderTarget_ = pb.renderTarget;
        area_ = currentArea;
        copySettings(settings_, pb.settings);
    }

    ~RenderFrame()
    {
        FilterRecord& fr = *call_.record;
        ParameterBlock& pb = *call_.parameters;
        currentArea = area_;
        setInRect(fr, inRect_);
        setOutRect(fr, outRect_);
        setMaskRect(fr, maskRect_);
        pb.previewScale = previewScale_;
        pb.viewOriginX = viewOriginX_;
        pb.viewOriginY = viewOriginY_;
        pb.renderTarget = renderTarget_;
        copySettings(pb.settings, settings_);
        if (pb.renderTarget == kTargetPreview)
            setPreviewRect(call_, pb.previewScale);
    }

    RenderFrame(const RenderFrame&) = delete;
    RenderFrame& operator=(const RenderFrame&) = delete;

private:
    HostCall& call_;
    PixelRect inRect_, outRect_, maskRect_, area_;
    std::int32_t previewScale_ = 1, viewOriginX_ = 0, viewOriginY_ = 0, renderTarget_ = 0;
    Settings settings_{};
};

// Bits per sample of the host image, asked in the order 8, 16, 32; 0 when none applies.
std::int32_t hostDepth(const FilterRecord& fr)
{
    if (hostIs8Bit(fr))
        return 8;
    if (hostIs16Bit(fr))
        return 16;
    if (hostIs32Bit(fr))
        return 32;
    return 0;
}

TileJobReport runPatternJob(HostCall& call, const PatternState& state, TiledImage* image)
{
    const FilterRecord& fr = *call.record;
    const ParameterBlock& pb = *call.parameters;
    const PluginGlobals* g = call.globals;
    const std::int32_t s = std::max<std::int32_t>(pb.previewScale, 1);

    PatternJob job;
    job.state = &state;
    job.view = PatternView{s, pb.viewOriginX, pb.viewOriginY, choosePatternRow()};
    job.call = &call;
    CompositeTile& c = job.composite;
    c.target = pb.renderTarget;
    c.depth = hostDepth(fr);
    c.planes = fr.planes;
    c.greyscale = isGreyscaleHost(fr);
    c.transparencyPlane =
        hasEditableTransparency(fr) && fr.inLayerPlanes >= 0 && fr.inLayerPlanes < fr.planes ? fr.inLayerPlanes : -1;
    c.sampleRate = s;
    c.originX = pb.viewOriginX / s;
    c.originY = pb.viewOriginY / s;
    const PixelRect filter = getFilterRect(fr);
    c.filterWidth = filter.width();
    c.filterHeight = filter.height();
    if (g != nullptr) {
        c.preview = g->previewBuffer;
        c.previewWidth = g->previewWidth;
        c.previewHeight = g->previewHeight;
        c.previewPlanes = g->previewPlanes;
    }
    c.image = image;
    c.floatOutput = (c.target == kTargetHost && c.depth == 32) ||
                    (c.target == kTargetImage && image != nullptr && image->format == PixelFormat::RgbaFloat);
    c.glue = glueFunctionFor(pb.settings.glue);
    c.glueMode = pb.settings.glue;
    c.glueTables = builtInGlueTables();
    if (c.target == kTargetImage)
        job.composites = image != nullptr && image->imageTileCount > 0;
    else if (c.target == kTargetPreview)
        job.composites = c.depth != 0 && c.preview != nullptr;
    else
        job.composites = c.depth != 0;

    TileJobArguments arguments;
    arguments.pattern = &job;
    const TileJobReport report = runTileJob(TileJobKind::Pattern, currentArea, arguments);
    if (job.hostError != noErr)
        call.fail(job.hostError);
    return report;
}

}  // namespace

PixelRect renderArea() { return currentArea; }

TileJobReport renderToHost(HostCall& call, PatternState& state)
{
    RenderFrame frame(call);
    FilterRecord& fr = *call.record;
    ParameterBlock& pb = *call.parameters;
    pb.renderTarget = kTargetHost;
    currentArea = getFilterRect(fr);
    pb.previewScale = 1;
    prepareHostRequest(fr, currentArea, 1);
    pb.viewOriginX = pb.viewOriginY = 0;
    preparePattern(pb.settings, state);
    return runPatternJob(call, state, nullptr);
}

TileJobReport renderToPreviewBuffer(HostCall& call, PatternState& state)
{
    RenderFrame frame(call);
    ParameterBlock& pb = *call.parameters;
    pb.renderTarget = kTargetPreview;
    currentArea = call.globals != nullptr ? call.globals->previewRect : PixelRect{};
    prepareHostRequest(*call.record, currentArea, pb.previewScale);
    preparePattern(pb.settings, state);
    return runPatternJob(call, state, nullptr);
}

TileJobReport renderToImage(HostCall& call, PatternState& state, TiledImage& image)
{
    RenderFrame frame(call);
    ParameterBlock& pb = *call.parameters;
    pb.previewScale = 1;
    pb.viewOriginX = pb.viewOriginY = 0;
    loadFromHost(call, image);
    currentArea = PixelRect{0, 0, image.levelHeight[0], image.levelWidth[0]};
    pb.renderTarget = kTargetImage;
    preparePattern(pb.settings, state);
    return runPatternJob(call, state, &image);
}

void fetchPreviewSource(HostCall& call)
{
    FilterRecord& fr = *call.record;
    ParameterBlock& pb = *call.parameters;
    PluginGlobals& g = *call.globals;
    setPreviewRect(call, pb.previewScale);
    const std::int32_t w = g.previewRect.width();
    const std::int32_t h = g.previewRect.height();
    if (w <= 0 || h <= 0 || g.previewBuffer == nullptr)
        return;
    const std::int64_t planeSize = static_cast<std::int64_t>(w) * h;
    const std::int64_t capacity = std::max<std::int64_t>(
        g.previewPlaneSize, static_cast<std::int64_t>(g.previewWidth) * std::max<std::int32_t>(g.previewHeight, 0));
    if (planeSize > capacity)
        return;
    const std::int32_t depth = hostDepth(fr);
    if (depth == 0)
        return;
    setHostRequest(fr, pb, PixelRect{0, 0, h, w});
    for (std::int32_t p = 0; p < fr.planes && p < g.previewPlanes; ++p) {
        fr.inLoPlane = fr.inHiPlane = static_cast<int16>(p);
        if (advanceHost(call) != noErr || fr.inData == nullptr)
            return;
        std::uint8_t* plane = g.previewBuffer + static_cast<std::size_t>(p) * static_cast<std::size_t>(planeSize);
        for (std::int32_t y = 0; y < h; ++y) {
            const auto* row = static_cast<const unsigned char*>(fr.inData) + static_cast<std::ptrdiff_t>(y) * fr.inRowBytes;
            std::uint8_t* out = plane + static_cast<std::size_t>(y) * w;
            for (std::int32_t x = 0; x < w; ++x) {
                if (depth == 8) {
                    out[x] = row[x];
                } else if (depth == 16) {
                    std::uint16_t v;
                    std::memcpy(&v, row + 2 * x, sizeof v);
                    out[x] = static_cast<std::uint8_t>(std::min<std::int32_t>(10 * v / 1285, 255));
                } else {
                    float v;
                    std::memcpy(&v, row + 4 * x, sizeof v);
                    const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
                    out[x] = static_cast<std::uint8_t>(clamped * 255.0f);
                }
            }
        }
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
    z = std::max<std::int32_t>(z, 1);
    const PixelRect filter = getFilterRect(fr);
    PixelRect r{filter.top / z, filter.left / z, filter.bottom / z, filter.right / z};
    r.right = r.left + std::clamp<std::int32_t>(r.width(), 0, std::max<std::int32_t>(g.previewArea.width(), 0));
    r.bottom = r.top + std::clamp<std::int32_t>(r.height(), 0, std::max<std::int32_t>(g.previewArea.height(), 0));
    g.previewRect = r;
}
