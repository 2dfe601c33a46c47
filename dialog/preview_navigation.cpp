// The dialog's preview: fit scale and rectangles, renders, the display into the drawing surface, zoom,
// re-centring, clamping and panning.
#include <algorithm>
#include <cstring>

#include "dialog/control_table.h"
#include "dialog/preview_geometry.h"
#include "dialog/preview_navigation.h"

// Keeps the preview's scale, pan origin, rectangle and pixel buffer in step and paints the picture
// into the dialog's drawing surface. The order matters: the rectangle follows from the scale, the
// buffer from the rectangle, and the request handed to the host carries them all. open sets the
// fit scale and has the first picture rendered without showing it. The zoom steps change only
// scale, origin and rectangle and leave rendering to their caller, while render and panBy also
// refill the buffer and show it.
PreviewNavigation::PreviewNavigation(ParameterBlock& parameters, PreviewRecords records, DialogHost& host,
                                     DialogOutput& output)
    : parameters_(parameters), records_(records), host_(host), output_(output),
      surfacePixels_(static_cast<std::size_t>(4) * kDialogWidth * kDialogHeight, 0)
{
}

PreviewNavigation::~PreviewNavigation()
{
    PreviewRecords& p = records_;
    // The records are cleared only while they still point at this object's storage, which is about
    // to be freed; a buffer set by someone else is left alone.
    if (!storage_.empty() && p.previewBuffer == storage_.data()) {
        p.previewBuffer = nullptr;
        p.previewWidth = p.previewHeight = p.previewPlaneSize = p.previewPlanes = 0;
    }
}

void PreviewNavigation::computeFitScale()
{
    const PixelRect filter = host_.filterRect();
    PreviewRecords& p = records_;
    ParameterBlock& pb = parameters_;
    p.previewArea = previewAreaFor(filter);
    p.fitScale = ::computeFitScale(filter, true);
    // fitScale keeps the reduction the filter would need, while effectiveFitScale is what the host
    // can show, 1 without reduced previews. The zoom steps use the latter as their upper end.
    const std::int32_t used = host_.hostSupportsReducedPreview() ? p.fitScale : 1;
    pb.previewScale = used;
    pb.viewOriginX = pb.viewOriginY = 0;
    p.effectiveFitScale = used;
}

void PreviewNavigation::setPreviewRect(std::int32_t z)
{
    if (!host_.hostSupportsReducedPreview()) {
        // The scale in the parameter block is reset along with z, because request sends that scale
        // together with the rectangle computed here.
        z = 1;
        parameters_.previewScale = 1;
    }
    records_.previewRect = previewRectFor(host_.filterRect(), z, records_.previewArea);
}

void PreviewNavigation::allocateBuffer()
{
    PreviewRecords& p = records_;
    const std::int32_t w = std::max<std::int32_t>(p.previewRect.width(), 0);
    const std::int32_t h = std::max<std::int32_t>(p.previewRect.height(), 0);
    const std::int32_t planes = std::max<std::int32_t>(host_.planes(), 0);
    // Assigning zeroes the pixels even when the size is unchanged, and may move the storage, so
    // earlier buffer pointers are no longer valid. If planes, width or height is 0 the storage is
    // empty, the buffer becomes null and callers skip the host.
    storage_.assign(static_cast<std::size_t>(planes) * static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    p.previewBuffer = storage_.empty() ? nullptr : storage_.data();
    p.previewWidth = w;
    p.previewHeight = h;
    p.previewPlaneSize = w * h;
    p.previewPlanes = planes;
}

// The request borrows the buffer and is good only until the next allocateBuffer, so it is built
// afresh for each host call.
PreviewRequest PreviewNavigation::request() const
{
    const PreviewRecords& p = records_;
    const ParameterBlock& pb = parameters_;
    PreviewRequest r;
    r.previewRect = p.previewRect;
    r.scale = pb.previewScale;
    r.viewOriginX = pb.viewOriginX;
    r.viewOriginY = pb.viewOriginY;
    r.buffer = p.previewBuffer;
    r.width = p.previewWidth;
    r.height = p.previewHeight;
    r.planes = p.previewPlanes;
    return r;
}

void PreviewNavigation::render()
{
    output_.setCursor(CursorKind::Wait);
    setPreviewRect(parameters_.previewScale);
    allocateBuffer();
    if (records_.previewBuffer != nullptr)
        host_.renderPreview(request());
    output_.setCursor(CursorKind::Arrow);
    // Called even when there was no buffer to render into; show then paints the area white.
    show(true);
}

void PreviewNavigation::open()
{
    // Off until proven otherwise: a host without preview, or one with an error pending, leaves it
    // so. The pending error is cleared and nothing is rendered.
    on_ = false;
    if (!host_.hostCanPreview())
        return;
    computeFitScale();
    setPreviewRect(parameters_.previewScale);
    output_.setCursor(CursorKind::Wait);
    if (host_.hostErrorPending()) {
        on_ = false;
        host_.clearHostError();
    } else {
        on_ = true;
        allocateBuffer();
        if (records_.previewBuffer != nullptr)
            host_.renderPreview(request());
    }
    output_.setCursor(CursorKind::Arrow);
}

void PreviewNavigation::show(bool fillAround)
{
    DrawingSurface surface = this->surface();
    if (surface.pixels == nullptr)
        return;
    const auto fill = [&](PixelRect r, std::uint8_t value) {
        // Clipping to the surface keeps the writes in bounds, and a rectangle with no width or
        // height left fills nothing.
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, surface.width);
        r.bottom = std::min(r.bottom, surface.height);
        for (std::int32_t y = r.top; y < r.bottom; ++y)
            for (std::int32_t x = r.left; x < r.right; ++x) {
                std::uint8_t* px = surface.pixels + static_cast<std::ptrdiff_t>(y) * surface.rowBytes + 4 * x;
                px[0] = px[1] = px[2] = value;
                px[3] = 255;
            }
    };
    const PixelRect ring = previewOutline();
    // The outline is drawn as four strips one pixel thick. PixelRect takes its values in the order
    // top, left, bottom, right, with the end coordinates exclusive.
    fill(PixelRect{ring.top, ring.left, ring.top + 1, ring.right}, 0);
    fill(PixelRect{ring.bottom - 1, ring.left, ring.bottom, ring.right}, 0);
    fill(PixelRect{ring.top, ring.left, ring.bottom, ring.left + 1}, 0);
    fill(PixelRect{ring.top, ring.right - 1, ring.bottom, ring.right}, 0);

    const PreviewRecords& p = records_;
    const PixelRect inset = previewInset();
    const bool picture = on_ && p.previewBuffer != nullptr && p.previewWidth > 0 && p.previewHeight > 0;
    pictureDestination_ = picture ? previewPictureRect(p.previewWidth, p.previewHeight) : PixelRect{};
    if (fillAround) {
        // White wherever the picture will not stand, so the last picture never shows around a smaller one.
        const PixelRect d = pictureDestination_;
        if (d.empty()) {
            fill(inset, 255);
        } else {
            // The bands above and below take the full width, those at the sides only the picture's
            // height, so none overlap. In an area of rows 0 to 100 with the picture at 40 to 60,
            // they cover rows 0 to 40, 60 to 100, and 40 to 60 on either side.
            fill(PixelRect{inset.top, inset.left, d.top, inset.right}, 255);
            fill(PixelRect{d.bottom, inset.left, inset.bottom, inset.right}, 255);
            fill(PixelRect{d.top, inset.left, d.bottom, d.left}, 255);
            fill(PixelRect{d.top, d.right, d.bottom, inset.right}, 255);
        }
    }
    if (picture)
        host_.displayPreview(request(), pictureDestination_.top, pictureDestination_.left, surface);
    pictureShown_ = picture;
    // The view is told last, when the surface already holds the finished picture.
    if (output_.view() != nullptr)
        output_.view()->previewUpdated();
}

void PreviewNavigation::clampViewOrigin()
{
    const PixelRect filter = host_.filterRect();
    const PreviewRecords& p = records_;
    ParameterBlock& pb = parameters_;
    const std::int32_t z = std::max<std::int32_t>(pb.previewScale, 1);
    // The shown length is passed as 0 because clampOrigin does not read it. It does divide by z,
    // hence the lower bound of 1 above.
    pb.viewOriginX = clampOrigin(ViewAxis{pb.viewOriginX, 0, p.previewArea.width(), filter.left, filter.right}, z);
    pb.viewOriginY = clampOrigin(ViewAxis{pb.viewOriginY, 0, p.previewArea.height(), filter.top, filter.bottom}, z);
}

// Reads the rectangle that belongs to the scale being left, so it must run before setPreviewRect
// is called for the new scale.
void PreviewNavigation::recentre(std::int32_t from, std::int32_t to)
{
    const PixelRect filter = host_.filterRect();
    const PreviewRecords& p = records_;
    ParameterBlock& pb = parameters_;
    pb.viewOriginX = recentreOrigin(
        ViewAxis{pb.viewOriginX, p.previewRect.width(), p.previewArea.width(), filter.left, filter.right}, from, to);
    pb.viewOriginY = recentreOrigin(
        ViewAxis{pb.viewOriginY, p.previewRect.height(), p.previewArea.height(), filter.top, filter.bottom}, from, to);
}

bool PreviewNavigation::zoomOut()
{
    if (!host_.hostSupportsReducedPreview())
        return false;
    ParameterBlock& pb = parameters_;
    const std::int32_t fit = records_.effectiveFitScale;
    if (pb.previewScale < fit) {
        recentre(pb.previewScale, pb.previewScale + 1);
        pb.previewScale += 1;
        // At the fit scale the view starts again from the origin: with a fit of 4, the step from 3
        // to 4 discards the re-centred position.
        if (pb.previewScale == fit)
            pb.viewOriginX = pb.viewOriginY = 0;
    }
    setPreviewRect(pb.previewScale);
    // Answers true even when the scale was already at the fit and did not change; zoomIn answers
    // false at its own end, scale 1.
    return true;
}

bool PreviewNavigation::zoomIn()
{
    if (!host_.hostSupportsReducedPreview())
        return false;
    ParameterBlock& pb = parameters_;
    if (pb.previewScale < 2)
        return false;
    recentre(pb.previewScale, pb.previewScale - 1);
    pb.previewScale -= 1;
    setPreviewRect(pb.previewScale);
    return true;
}

bool PreviewNavigation::zoomTo100()
{
    if (!host_.hostSupportsReducedPreview())
        return false;
    ParameterBlock& pb = parameters_;
    // Goes to scale 1 in one step, so the view's centre is carried over once instead of being
    // rounded at each scale between.
    recentre(pb.previewScale, 1);
    pb.previewScale = 1;
    setPreviewRect(1);
    return true;
}

void PreviewNavigation::panBy(int dx, int dy)
{
    if (dx == 0 && dy == 0)
        return;
    ParameterBlock& pb = parameters_;
    const std::int32_t z = std::max<std::int32_t>(pb.previewScale, 1);
    // Drag distances are in screen pixels and the origin in full-resolution ones: 10 pixels to the
    // right at scale 3 lowers the origin by 30, so the picture follows the pointer.
    pb.viewOriginX -= z * dx;
    pb.viewOriginY -= z * dy;
    clampViewOrigin();
    setPreviewRect(pb.previewScale);
    allocateBuffer();
    // allocateBuffer has just zeroed the pixels, so they are fetched again before being shown.
    // With a host error pending, the surface keeps the last picture.
    if (!host_.hostErrorPending()) {
        if (records_.previewBuffer != nullptr)
            host_.fetchPreviewSource(request());
        show(true);
    }
}

bool PreviewNavigation::canZoomIn() const
{
    return host_.hostSupportsReducedPreview() && parameters_.previewScale > 1;
}

bool PreviewNavigation::canZoomOut() const
{
    // False at the fit scale, where zoomOut itself would still answer true.
    return host_.hostSupportsReducedPreview() && parameters_.previewScale < records_.effectiveFitScale;
}

DrawingSurface PreviewNavigation::surface() const
{
    DrawingSurface s;
    if (surfacePixels_.empty())
        return s;
    // The cast lets a const method hand out pixels that the caller may write. The surface borrows
    // them from this object and must not outlive it.
    s.pixels = const_cast<std::uint8_t*>(surfacePixels_.data());
    s.width = kDialogWidth;
    s.height = kDialogHeight;
    s.rowBytes = 4 * kDialogWidth;
    return s;
}
