// A GIMP drawable as the host's image: its pixels through GEGL in its own precision, the selection as the
// filter's mask, and the result written back as one undo step.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/image.h"

namespace gimpbridge {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;  // in the drawable's coordinates
};

struct DrawablePixels {
    std::int32_t drawable = -1;
    hostkit::HostImage image;                // the whole drawable, as the filter's image mode wants it
    std::optional<hostkit::HostImage> mask;  // the selection over the drawable, none when nothing is selected
    Box box;                                 // what the filter may change: the selection's box, or everything
    bool linear = false;                     // GIMP holds the samples with a linear tone curve
    std::vector<std::uint16_t> original16;   // a 16-bit drawable's own samples, to keep those left unchanged
    bool keepAlpha = false;                  // the layer's alpha is locked: it goes back as it was
    hostkit::HostImage asRead;               // with keepAlpha at 8 and 32 bits, the samples as read
};

// Why GIMP would not let the drawable be written, in GIMP's own words ("Item 'x' (5) cannot be modified
// because its contents are locked", or "because it is a group item"); empty when it may be. A lock on a
// group holds for the layers inside it.
std::string whyNotModifiable(std::int32_t drawable);

// Why the image and the drawable cannot be used together (an invalid image or drawable, or a drawable of
// another image), in GIMP's words; empty when they belong together.
std::string whyNotTogether(std::int32_t image, std::int32_t drawable);

// Reads the drawable; nullopt when the selection does not reach it, so there is nothing to filter.
// Throws HostError for a precision or a kind of drawable the filter has no image mode for.
std::optional<DrawablePixels> readDrawable(std::int32_t image, std::int32_t drawable);

// Writes the filtered box back as one undo step and updates the drawable.
void writeDrawable(std::int32_t image, const DrawablePixels& pixels);

}  // namespace gimpbridge
