// The dialog's preview: fit scale and rectangles, renders, the display into the drawing surface, zoom,
// re-centring, clamping and panning.
#include <algorithm>
#include <cstring>

#include "dialog/dialog_controller.h"
#include "dialog/preview_geometry.h"

// Keeps the preview's scale, origin, rectangle and buffer in step and draws the result into the
// dialog's surface. The scale is a reduction, 1 being full size and larger values showing more of
// the image. A picture takes a fixed path: this method sets area and scale, setPreviewRect derives
// the rectangle, allocatePreviewBuffer sizes the buffer from it, the host fills that buffer
// through previewRequest, and showPreview displays it. Zooming changes only scale, origin and
// rectangle, so a new picture needs a renderPreview afterwards, while panBy fetches and shows one
// itself.
void DialogController::computeFitScale()
{
    const PixelRect filter = host_.filterRect();
    PreviewRecords& p = records_.preview;
    ParameterBlock& pb = records_.parameters;
    p.previewArea = previewAreaFor(filter);
    p.fitScale = ::computeFitScale(filter, true);
    const std::int32_t used = host_.hostSupportsReducedPreview() ? p.fitScale : 1;
    pb.previewScale = used;
    pb.viewOriginX = pb.viewOriginY = 0;
    p.effectiveFitScale = used;
}

// Needs the previewArea that computeFitScale stored. Without reduced previews the stored scale is
// forced to 1 as well as z, because previewRequest reads the stored one.
void DialogController::setPreviewRect(std::int32_t z)
{
    if (!host_.hostSupportsReducedPreview()) {
        z = 1;
        records_.parameters.previewScale = 1;
    }
    records_.preview.previewRect = previewRectFor(host_.filterRect(), z, records_.preview.previewArea);
}

// Negative extents count as 0, and an empty buffer becomes a null pointer, which callers test
// before asking the host to draw. The storage may move here, so a PreviewRequest made earlier must
// not be used afterwards.
void DialogController::allocatePreviewBuffer()
{
    PreviewRecords& p = records_.preview;
    const std::int32_t w = std::max<std::int32_t>(p.previewRect.width(), 0);
    const std::int32_t h = std::max<std::int32_t>(p.previewRect.height(), 0);
    const std::int32_t planes = std::max<std::int32_t>(host_.planes(), 0);
    // Widened before multiplying, so the product is not formed in 32 bits; 300 x 200 with 3 planes
    // gives 180000 bytes.
    previewStorage_.assign(static_cast<std::size_t>(planes) * static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    p.previewBuffer = previewStorage_.empty() ? nullptr : previewStorage_.data();
    p.previewWidth = w;
    p.previewHeight = h;
    p.previewPlaneSize = w * h;
    p.previewPlanes = planes;
}

PreviewRequest DialogController::previewRequest() const
{
    const PreviewRecords& p = records_.preview;
    const ParameterBlock& pb = records_.parameters;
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

void DialogController::renderPreview()
{
    // The host renders with the records' settings at the time of the call, so the controls must be
    // read first.
    readControlsIntoSettings();
    setCursor(CursorKind::Wait);
    setPreviewRect(records_.parameters.previewScale);
    allocatePreviewBuffer();
    if (records_.preview.previewBuffer != nullptr)
        host_.renderPreview(previewRequest());
    setCursor(CursorKind::Arrow);
    showPreview(true);
}

void DialogController::openPreview()
{
    computeFitScale();
    setPreviewRect(records_.parameters.previewScale);
    setCursor(CursorKind::Wait);
    // An error left from before switches the preview off and is then cleared, since panBy would
    // otherwise keep refusing to draw because of it. Nothing is displayed here; that takes a
    // showPreview.
    if (host_.hostErrorPending()) {
        previewOn_ = false;
        host_.clearHostError();
    } else {
        previewOn_ = true;
        allocatePreviewBuffer();
        if (records_.preview.previewBuffer != nullptr)
            host_.renderPreview(previewRequest());
    }
    setCursor(CursorKind::Arrow);
}

// Draws the ring, then the white surround if asked for, then the picture, and tells the view last,
// when the surface is complete.
void DialogController::showPreview(bool fillAround)
{
    DrawingSurface surface = previewSurface();
    if (surface.pixels == nullptr)
        return;
    // Clips to the surface, so a rectangle partly outside is cut and an empty or inverted one
    // writes nothing. Alpha becomes 255 because the view paints the surface over its background.
    const auto fill = [&](PixelRect r, std::uint8_t value) {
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
    // Right and bottom edges are exclusive, hence the - 1: a ring from top 10 to bottom 210 gets
    // its lines in rows 10 and 209.
    fill(PixelRect{ring.top, ring.left, ring.top + 1, ring.right}, 0);
    fill(PixelRect{ring.bottom - 1, ring.left, ring.bottom, ring.right}, 0);
    fill(PixelRect{ring.top, ring.left, ring.bottom, ring.left + 1}, 0);
    fill(PixelRect{ring.top, ring.right - 1, ring.bottom, ring.right}, 0);

    const PreviewRecords& p = records_.preview;
    const PixelRect inset = previewInset();
    const bool picture = previewOn_ && p.previewBuffer != nullptr && p.previewWidth > 0 && p.previewHeight > 0;
    pictureDestination_ = picture ? previewPictureRect(p.previewWidth, p.previewHeight) : PixelRect{};
    if (fillAround) {
        // White wherever the picture will not stand, so the last picture never shows around a smaller one.
        const PixelRect d = pictureDestination_;
        if (d.empty()) {
            fill(inset, 255);
        } else {
            // Bands above and below span the whole inset, those at the sides only the picture's
            // rows. With an inset of 0 to 200 both ways and a picture in rows 20 to 180, columns
            // 50 to 150, they are 20 rows high and 50 columns wide.
            fill(PixelRect{inset.top, inset.left, d.top, inset.right}, 255);
            fill(PixelRect{d.bottom, inset.left, inset.bottom, inset.right}, 255);
            fill(PixelRect{d.top, inset.left, d.bottom, d.left}, 255);
            fill(PixelRect{d.top, d.right, d.bottom, inset.right}, 255);
        }
    }
    if (picture)
        host_.displayPreview(previewRequest(), pictureDestination_.top, pictureDestination_.left, surface);
    pictureShown_ = picture;
    if (view_ != nullptr)
        view_->previewUpdated();
}

// Holds the origin within what the image's edges allow at the current scale; it must run before
// previewRequest copies the origin.
void DialogController::clampViewOrigin()
{
    const PixelRect filter = host_.filterRect();
    const PreviewRecords& p = records_.preview;
    ParameterBlock& pb = records_.parameters;
    const std::int32_t z = std::max<std::int32_t>(pb.previewScale, 1);
    pb.viewOriginX = clampOrigin(ViewAxis{pb.viewOriginX, 0, p.previewArea.width(), filter.left, filter.right}, z);
    pb.viewOriginY = clampOrigin(ViewAxis{pb.viewOriginY, 0, p.previewArea.height(), filter.top, filter.bottom}, z);
}

// Uses the rectangle of the old scale, so it has to be called before setPreviewRect moves on to
// the new one.
void DialogController::recentre(std::int32_t from, std::int32_t to)
{
    const PixelRect filter = host_.filterRect();
    const PreviewRecords& p = records_.preview;
    ParameterBlock& pb = records_.parameters;
    pb.viewOriginX = recentreOrigin(
        ViewAxis{pb.viewOriginX, p.previewRect.width(), p.previewArea.width(), filter.left, filter.right}, from, to);
    pb.viewOriginY = recentreOrigin(
        ViewAxis{pb.viewOriginY, p.previewRect.height(), p.previewArea.height(), filter.top, filter.bottom}, from, to);
}

bool DialogController::zoomOut()
{
    if (!host_.hostSupportsReducedPreview())
        return false;
    ParameterBlock& pb = records_.parameters;
    const std::int32_t fit = records_.preview.effectiveFitScale;
    // With a fit scale of 3, a step from 2 re-centres, reaches 3 and resets the origin, as the
    // fitted view has no pan. At the fit scale nothing moves, yet the answer is still true, unlike
    // zoomIn at 1.
    if (pb.previewScale < fit) {
        recentre(pb.previewScale, pb.previewScale + 1);
        pb.previewScale += 1;
        if (pb.previewScale == fit)
            pb.viewOriginX = pb.viewOriginY = 0;
    }
    setPreviewRect(pb.previewScale);
    return true;
}

bool DialogController::zoomIn()
{
    if (!host_.hostSupportsReducedPreview())
        return false;
    ParameterBlock& pb = records_.parameters;
    if (pb.previewScale < 2)
        return false;
    recentre(pb.previewScale, pb.previewScale - 1);
    pb.previewScale -= 1;
    setPreviewRect(pb.previewScale);
    return true;
}

bool DialogController::zoomTo100()
{
    if (!host_.hostSupportsReducedPreview())
        return false;
    ParameterBlock& pb = records_.parameters;
    // Jumps in one step from any scale, so the re-centring gets the whole change rather than one
    // level.
    recentre(pb.previewScale, 1);
    pb.previewScale = 1;
    setPreviewRect(1);
    return true;
}

void DialogController::panBy(int dx, int dy)
{
    if (dx == 0 && dy == 0)
        return;
    ParameterBlock& pb = records_.parameters;
    const std::int32_t z = std::max<std::int32_t>(pb.previewScale, 1);
    // One preview pixel covers z image pixels, and the origin moves against the drag so that the
    // picture follows it: 10 pixels right at scale 3 takes 30 off viewOriginX.
    pb.viewOriginX -= z * dx;
    pb.viewOriginY -= z * dy;
    clampViewOrigin();
    setPreviewRect(pb.previewScale);
    allocatePreviewBuffer();
    // Shows the unfiltered source; the filtered picture returns with the next renderPreview. With
    // a host error pending the surface keeps its last picture, although the origin has already
    // moved.
    if (!host_.hostErrorPending()) {
        if (records_.preview.previewBuffer != nullptr)
            host_.fetchPreviewSource(previewRequest());
        showPreview(true);
    }
}

void DialogController::updateZoomButtons()
{
    const ParameterBlock& pb = records_.parameters;
    const bool reduced = host_.hostSupportsReducedPreview();
    const bool canZoomIn = reduced && pb.previewScale > 1;
    const bool canZoomOut = reduced && pb.previewScale < records_.preview.effectiveFitScale;
    // Recorded even without a view, so controlEnabled does not depend on one being attached.
    control(kIdZoomIn).enabled = canZoomIn;
    control(kIdZoomOut).enabled = canZoomOut;
    if (view_ == nullptr)
        return;
    view_->setControlEnabled(kIdZoomIn, canZoomIn);
    view_->setControlEnabled(kIdZoomOut, canZoomOut);
    // Whole-number division: scale 3 reads 33%.
    view_->setButtonText(kIdZoom100, std::to_string(100 / std::max<std::int32_t>(pb.previewScale, 1)) + "%");
}

DrawingSurface DialogController::previewSurface() const
{
    DrawingSurface s;
    if (surfacePixels_.empty())
        return s;
    // The surface type carries a writable pointer because the host draws through it, so this const
    // method has to cast.
    s.pixels = const_cast<std::uint8_t*>(surfacePixels_.data());
    s.width = kDialogWidth;
    s.height = kDialogHeight;
    s.rowBytes = 4 * kDialogWidth;
    return s;
}

PixelRect DialogController::previewOutlineRect() const { return previewOutline(); }

PixelRect DialogController::previewPictureDestination() const
{
    // The rectangle of the last showPreview, not one worked out anew from the current scale.
    return pictureShown_ ? pictureDestination_ : PixelRect{};
}
