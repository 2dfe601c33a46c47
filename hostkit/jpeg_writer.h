// JPEG files written through libjpeg as the general image library writes them: the same coder settings
// (quality 98 unless asked, 4:2:0 sampling, the standard tables), the same JFIF and Exif blocks for the
// picture's description, the ICC profile, and alpha left out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "hostkit/image_file.h"

namespace hostkit {

// The quality the library writes when none is asked for.
constexpr int kDefaultJpegQuality = 98;

// Whether the host's writer covers the picture and its description: grey or RGB at 8 or 16 bits (brought
// to 8), with or without alpha (which JPEG cannot hold), and a description of orientation, resolution in its usual forms and the
// sRGB colour space. Anything else is written by the general library.
bool jpegWriterCovers(const HostImage& image, const ImageFileFormat& hint);

// Encodes a covered picture (at most kMaxJpegSide on a side) as a whole JPEG file at quality 1..100,
// handing its bytes to sink in order. Throws HostError naming where with libjpeg's message when the coder
// fails; lets the first exception from sink through once the coder is done.
void encodeJpeg(const HostImage& image, const ImageFileFormat& hint, int quality, const std::string& where,
                const std::function<void(const std::uint8_t* data, std::size_t size)>& sink);

}  // namespace hostkit
