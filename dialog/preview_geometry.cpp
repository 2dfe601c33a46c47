// Fit scale, preview rectangles, re-centring and clamping.
#include "dialog/preview_geometry.h"

#include <algorithm>

#include "dialog/control_table.h"

namespace {

// Turns the filter rectangle, a scale and a pan origin into fit scale, preview rectangles and new
// origins, keeping no state of its own; recentreOrigin ends in clampOrigin, so a change of scale
// cannot leave the origin out of range.
std::int32_t ceilDiv(std::int32_t a, std::int32_t b)
{
    return (a + b - 1) / b;
}

}  // namespace

std::int32_t computeFitScale(PixelRect filter, bool reducedPreviews)
{
    const std::int32_t fw = filter.width();
    const std::int32_t fh = filter.height();
    if (!reducedPreviews || fw <= 0 || fh <= 0)
        return 1;
    // A side that already fits is divided by itself and gives 1. A filter of 2000 x 1000 gives
    // max(4, 3), so 4.
    return std::max(ceilDiv(fw, std::min(fw, kPreviewFullWidth)), ceilDiv(fh, std::min(fh, kPreviewFullHeight)));
}

PixelRect previewAreaFor(PixelRect filter)
{
    PixelRect a = previewInset();
    a.right = a.left + std::clamp(filter.width(), 0, a.width());
    a.bottom = a.top + std::clamp(filter.height(), 0, a.height());
    return a;
}

PixelRect previewRectFor(PixelRect filter, std::int32_t z, PixelRect previewArea)
{
    z = std::max<std::int32_t>(z, 1);
    PixelRect r{filter.top / z, filter.left / z, filter.bottom / z, filter.right / z};
    r.right = r.left + std::clamp<std::int32_t>(r.width(), 0, std::max<std::int32_t>(previewArea.width(), 0));
    r.bottom = r.top + std::clamp<std::int32_t>(r.height(), 0, std::max<std::int32_t>(previewArea.height(), 0));
    return r;
}

std::int32_t clampOrigin(const ViewAxis& axis, std::int32_t z)
{
    // Each end is divided separately, as in previewRectFor: from 5 to 14 at z 10 the length is 1,
    // not 0.
    const std::int32_t f = axis.filterEnd / z - axis.filterStart / z;
    const std::int32_t limit = std::max<std::int32_t>(0, z * (f - axis.area));
    return std::min(std::max<std::int32_t>(0, axis.origin), limit);
}

std::int32_t recentreOrigin(const ViewAxis& axis, std::int32_t a, std::int32_t b)
{
    const std::int32_t o = axis.origin;
    // Both scales must be nonzero. With origin 100, a 2, b 1 and both lengths 200, the old view
    // spans 100 to 500 with centre 300, the new one 100 to 300 with centre 200, so the origin
    // moves to 200 before clamping.
    const std::int64_t oldStart = static_cast<std::int64_t>(a) * (o / a);
    const std::int64_t oldEnd = static_cast<std::int64_t>(a) * (o / a + axis.shown);
    const auto c1 = static_cast<std::int64_t>(static_cast<double>(oldStart + oldEnd) * 0.5);
    const std::int64_t newStart = static_cast<std::int64_t>(b) * (o / b);
    const std::int64_t newEnd = static_cast<std::int64_t>(b) * (o / b + axis.area);
    const std::int64_t c2 = (newStart + newEnd) / 2;
    ViewAxis moved = axis;
    moved.origin = static_cast<std::int32_t>(o + c1 - c2);
    return clampOrigin(moved, b);
}
