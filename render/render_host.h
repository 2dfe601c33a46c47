// What a render needs from the program that runs the module, in render's own terms: the geometry of the
// image being filtered, the module's parameters and preview, requests for the pixels of a rectangle, tile
// buffers and progress. The module implements it over the host's filter record; render never sees that
// record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/pixel_render.h"
#include "image/pixel_rect.h"
#include "settings/settings.h"

class StopQuestion;

struct TiledImage;

// The filter record's geometry, as a render reads it.
struct RenderGeometry {
    PixelRect filterRect;    // the area being filtered, in image coordinates
    std::int32_t depth = 0;  // bits per sample: 8, 16 or 32; 0 when none of these applies
    std::int32_t planes = 0;
    bool greyscale = false;
    std::int32_t transparencyPlane = -1;  // the editable transparency plane; -1 when there is none
};

// The dialog's preview: the part of the image it shows and its 8-bit buffer, one plane after another.
struct PreviewTarget {
    PixelRect rect;  // in reduced coordinates
    std::uint8_t* buffer = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t planes = 0;
};

// The host's three request rectangles, kept across a render and put back after it.
struct RequestRects {
    PixelRect in, out, mask;
};

// What one request delivered; data stays null where the host delivered nothing.
struct DeliveredPixels {
    HostPixels source;
    void* output = nullptr;
    std::int32_t outputRowBytes = 0;
    HostPixels mask;
};

// A tile buffer: the host's memory (hostBuffer set) or platform memory (hostBuffer null).
struct TileBuffer {
    void* pointer = nullptr;
    void* hostBuffer = nullptr;
};

// Error codes are the host's own; 0 means none.
class RenderHost {
public:
    virtual ~RenderHost() = default;

    virtual RenderGeometry geometry() const = 0;
    // Settings, render target, preview scale and view origin; requests read the scale and the origin.
    virtual ParameterBlock& parameters() = 0;
    // No buffer when there is no preview.
    virtual PreviewTarget preview() const = 0;
    // The preview's rectangle for reduction z, recomputed after a render that changed the scale.
    virtual void setPreviewRect(std::int32_t z) = 0;

    virtual RequestRects requestRects() const = 0;
    virtual void setRequestRects(const RequestRects& rects) = 0;
    // Every request rectangle set to area at the sampling rate, before the first request of a job.
    virtual void prepareRequests(const PixelRect& area, std::int32_t samplingRate) = 0;
    // Source, output and mask of rect (relative to the view origin at the preview scale); the host's code.
    virtual std::int32_t requestRect(const PixelRect& rect, DeliveredPixels& delivered) = 0;
    // Level 0 of image filled from the host's source; a failed request stays as the call's result. stop,
    // when given, is asked between pieces; a no leaves the rest of the image as it was.
    virtual void loadSource(TiledImage& image, StopQuestion* stop) = 0;
    // The call's result becomes code.
    virtual void fail(std::int32_t code) = 0;

    // True when tile buffers come from the host's memory rather than the platform's.
    virtual bool hostBuffers() const = 0;
    // pointer stays null when no memory could be had.
    virtual TileBuffer allocateTileBuffer(std::size_t bytes) = 0;
    virtual void releaseTileBuffer(TileBuffer& buffer) = 0;

    virtual void reportProgress(std::int32_t done, std::int32_t total) = 0;
};
