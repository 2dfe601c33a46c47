// The render entry points for one selector call: RenderHost over the host's filter record and the
// module's records, and the preview operations that are host traffic alone.
#pragma once
#include <cstdint>
#include <functional>

#include "files/psd_export.h"
#include "plugin/plugin_globals.h"
#include "render/render.h"

// RenderHost over one selector call. Requests go through advanceState and leave its code as the call's
// result; tile buffers come from the host's buffer procedures when they are usable.
class FilterRecordHost final : public RenderHost {
public:
    explicit FilterRecordHost(HostCall& call) : call_(call) {}

    RenderGeometry geometry() const override;
    ParameterBlock& parameters() override { return *call_.parameters; }
    PreviewTarget preview() const override;
    void setPreviewRect(std::int32_t z) override;
    RequestRects requestRects() const override;
    void setRequestRects(const RequestRects& rects) override;
    void prepareRequests(const PixelRect& area, std::int32_t samplingRate) override;
    std::int32_t requestRect(const PixelRect& rect, DeliveredPixels& delivered) override;
    void loadSource(TiledImage& image, StopQuestion* stop) override;
    void fail(std::int32_t code) override { call_.fail(static_cast<OSErr>(code)); }
    bool hostBuffers() const override;
    TileBuffer allocateTileBuffer(std::size_t bytes) override;
    void releaseTileBuffer(TileBuffer& buffer) override;
    void reportProgress(std::int32_t done, std::int32_t total) override;

private:
    HostCall& call_;
};

// Bits per sample of the host image, asked in the order 8, 16, 32; 0 when none applies.
std::int32_t hostDepth(const FilterRecord& fr);
// The depth of what the module exports for the host image: hostDepth, or 8 when none applies.
std::int32_t exportDepth(const FilterRecord& fr);

// The render entry points of render/render.h for a selector call.
TileJobReport renderToHost(HostCall& call, PatternState& state);
TileJobReport renderToPreviewBuffer(HostCall& call, PatternState& state);
TileJobReport renderToImage(HostCall& call, PatternState& state, TiledImage& image,
                            const std::function<bool()>& keepGoing = {});
// renderToImage with the call's pattern, as the exports ask for their pictures; call must outlive it, and
// keepGoing too when given: a false answer stops the render part way.
PsdRenderStep imageRenderStep(HostCall& call, const std::function<bool()>* keepGoing = nullptr);
// The PSD writer's bands on the tile job's workers.
PsdBandRunner workerBandRunner();

// previewBuffer filled with the unfiltered source of previewRect, converted to 8 bits.
void fetchPreviewSource(HostCall& call);

// previewRect for reduction z: the filter rectangle divided by z, shrunk to the size of previewArea with its
// top-left corner kept; z becomes 1 when the host lacks reduced previews.
void setPreviewRect(HostCall& call, std::int32_t z);
