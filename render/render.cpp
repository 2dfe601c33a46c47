// The render entry points around one common frame: save the view state and Settings, set up the target,
// prepare the engine, run the pattern job, restore everything.
#include "render/render.h"

#include <algorithm>

#include "engine/tables.h"
#include "image/tiled_image.h"
#include "settings/settings_ops.h"

namespace {

// A plain global without a lock, for the main thread alone. A worker gets its rectangle from its
// tile instead.
PixelRect currentArea;

// What every render entry point leaves as it found it.
class RenderFrame {
public:
    // Construct the frame before changing any parameter, since it saves whatever it finds at that
    // moment.
    explicit RenderFrame(RenderHost& host) : host_(host)
    {
        const ParameterBlock& pb = host.parameters();
        requests_ = host.requestRects();
        previewScale_ = pb.previewScale;
        viewOriginX_ = pb.viewOriginX;
        viewOriginY_ = pb.viewOriginY;
        renderTarget_ = pb.renderTarget;
        area_ = currentArea;
        copySettings(settings_, pb.settings);
    }

    // Runs on early returns and when runTileJob throws, too. The workers have left the job by
    // then, so none sees the values change back.
    ~RenderFrame()
    {
        ParameterBlock& pb = host_.parameters();
        currentArea = area_;
        host_.setRequestRects(requests_);
        pb.previewScale = previewScale_;
        pb.viewOriginX = viewOriginX_;
        pb.viewOriginY = viewOriginY_;
        pb.renderTarget = renderTarget_;
        copySettings(pb.settings, settings_);
        // Tests the restored target and comes after the scale is back. If a final render
        // interrupts a preview at scale 4, it runs at scale 1, and the preview's rectangle is then
        // recomputed for 4.
        if (pb.renderTarget == kTargetPreview)
            host_.setPreviewRect(pb.previewScale);
    }

    RenderFrame(const RenderFrame&) = delete;
    RenderFrame& operator=(const RenderFrame&) = delete;

private:
    RenderHost& host_;
    RequestRects requests_;
    PixelRect area_;
    std::int32_t previewScale_ = 1, viewOriginX_ = 0, viewOriginY_ = 0, renderTarget_ = 0;
    Settings settings_{};
};

// Expects the caller to have set currentArea, the target, scale and origin, and to have prepared
// state: the workers read state while the job runs.
TileJobReport runPatternJob(RenderHost& host, const PatternState& state, TiledImage* image,
                            StopQuestion* stop = nullptr)
{
    const RenderGeometry geometry = host.geometry();
    const ParameterBlock& pb = host.parameters();
    // At least 1, because the view origin is divided by it below.
    const std::int32_t s = std::max<std::int32_t>(pb.previewScale, 1);

    PatternJob job;
    // The job keeps bare pointers to state, host, stop and image. They need to live only until
    // runTileJob returns, as it waits for its workers first.
    job.state = &state;
    job.view = PatternView{s, pb.viewOriginX, pb.viewOriginY, choosePatternRow()};
    job.host = &host;
    job.stop = stop;
    CompositeTile& c = job.composite;
    c.target = pb.renderTarget;
    c.depth = geometry.depth;
    c.planes = geometry.planes;
    c.greyscale = geometry.greyscale;
    c.transparencyPlane = geometry.transparencyPlane;
    c.sampleRate = s;
    // The view takes the origin unreduced, the composite takes it in reduced pixels. The division
    // drops the fraction: origin 130 at scale 4 gives 32.
    c.originX = pb.viewOriginX / s;
    c.originY = pb.viewOriginY / s;
    c.filterWidth = geometry.filterRect.width();
    c.filterHeight = geometry.filterRect.height();
    const PreviewTarget preview = host.preview();
    c.preview = preview.buffer;
    c.previewWidth = preview.width;
    c.previewHeight = preview.height;
    c.previewPlanes = preview.planes;
    c.image = image;
    // A 32-bit image gets the pattern without a glue mode; its preview shows the same.
    c.floatOutput = ((c.target == kTargetHost || c.target == kTargetPreview) && c.depth == 32) ||
                    (c.target == kTargetImage && image != nullptr && image->format == PixelFormat::RgbaFloat);
    c.glue = glueFunctionFor(pb.settings.glue);
    c.glueMode = pb.settings.glue;
    c.glueTables = builtInGlueTables();
    // When this comes out false the tiles are still computed, but beginPatternComposite skips each
    // one and nothing is written.
    if (c.target == kTargetImage)
        job.composites = image != nullptr && image->imageTileCount > 0;
    else if (c.target == kTargetPreview)
        job.composites = c.depth != 0 && c.preview != nullptr;
    else
        job.composites = c.depth != 0;

    TileJobArguments arguments;
    arguments.pattern = &job;
    const TileJobReport report = runTileJob(TileJobKind::Pattern, currentArea, arguments);
    // Read once the job is over; it holds the code of the first failed request, after which no
    // more were made.
    if (job.hostError != 0)
        host.fail(job.hostError);
    return report;
}

}  // namespace

PixelRect renderArea()
{
    return currentArea;
}

TileJobReport renderToHost(RenderHost& host, PatternState& state)
{
    RenderFrame frame(host);
    ParameterBlock& pb = host.parameters();
    pb.renderTarget = kTargetHost;
    currentArea = host.geometry().filterRect;
    pb.previewScale = 1;
    host.prepareRequests(currentArea, 1);
    pb.viewOriginX = pb.viewOriginY = 0;
    // Has to come before the job starts, because the workers compute from state.
    preparePattern(pb.settings, state);
    return runPatternJob(host, state, nullptr);
}

TileJobReport renderToPreviewBuffer(RenderHost& host, PatternState& state)
{
    RenderFrame frame(host);
    ParameterBlock& pb = host.parameters();
    pb.renderTarget = kTargetPreview;
    // This rectangle is in reduced coordinates, so the caller's scale and view origin stay in
    // force here.
    currentArea = host.preview().rect;
    host.prepareRequests(currentArea, pb.previewScale);
    preparePattern(pb.settings, state);
    return runPatternJob(host, state, nullptr);
}

TileJobReport renderToImage(RenderHost& host, PatternState& state, TiledImage& image,
                            const std::function<bool()>& keepGoing)
{
    RenderFrame frame(host);
    ParameterBlock& pb = host.parameters();
    pb.previewScale = 1;
    pb.viewOriginX = pb.viewOriginY = 0;
    // One question serves both loading and rendering, so a no given while loading also counts
    // afterwards. It refers to keepGoing, which lives until this call returns.
    StopQuestion stop(keepGoing);
    // Loading comes first because the composite takes its source from the image and makes no host
    // requests.
    host.loadSource(image, &stop);
    if (stop.stopped()) {
        TileJobReport report;
        report.stopped = true;
        return report;
    }
    // Height comes before width, as the order is top, left, bottom, right: an image 640 wide and
    // 480 high gives {0, 0, 480, 640}.
    currentArea = PixelRect{0, 0, image.levelHeight[0], image.levelWidth[0]};
    pb.renderTarget = kTargetImage;
    preparePattern(pb.settings, state);
    return runPatternJob(host, state, &image, &stop);
}
