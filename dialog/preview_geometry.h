// The preview's geometry as plain arithmetic: the fit scale, the preview area and rectangle, re-centring
// between scales and clamping the pan origin. The controller and the module's commands share it.
#pragma once
#include <cstdint>

#include "image/pixel_rect.h"

inline constexpr std::int32_t kPreviewFullWidth = 546;  // the PreviewArea, 330, 13 to 876, 460
inline constexpr std::int32_t kPreviewFullHeight = 447;

// The smallest reduction at which the whole filter rectangle fits the PreviewArea; 1 without reduced
// previews (and for an empty rectangle).
std::int32_t computeFitScale(PixelRect filter, bool reducedPreviews);

// The PreviewArea inset by 2 pixels, shrunk with its top-left corner kept to at most the filter's size.
PixelRect previewAreaFor(PixelRect filter);

// The filter rectangle divided by z, shrunk with its top-left corner kept to at most previewArea's size.
PixelRect previewRectFor(PixelRect filter, std::int32_t z, PixelRect previewArea);

// One axis of the view: the pan origin in full-resolution pixels, the shown length at the current scale
// (previewRect's), the preview area's length, and the filter rectangle's first and end coordinates.
struct ViewAxis {
    std::int32_t origin;
    std::int32_t shown;
    std::int32_t area;
    std::int32_t filterStart;
    std::int32_t filterEnd;
};

// The origin kept within 0 and z x (F - P), F the filter's length at scale z.
std::int32_t clampOrigin(const ViewAxis& axis, std::int32_t z);

// The origin after going from scale a to scale b with the image point at the view's centre kept there,
// then clamped at b.
std::int32_t recentreOrigin(const ViewAxis& axis, std::int32_t a, std::int32_t b);
