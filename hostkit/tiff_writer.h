// TIFF files written through libtiff as the general image library writes them: Adobe deflate at level 6
// (or the level asked, none at 0) with the horizontal or floating-point predictor, strips of 32 rows,
// orientation, resolution, ICC profile, the Exif colour space, the date, and unassociated alpha.
#pragma once
#include <optional>
#include <string>

#include "hostkit/atomic_file.h"
#include "hostkit/image_file.h"

namespace hostkit {

// Whether the host's writer covers the picture and its description: grey or RGB, with or without alpha,
// at 8 or 16 bits or as 32-bit float (not half float), and a description of orientation, resolution in
// its usual forms and the sRGB colour space. Anything else is written by the general library.
bool tiffWriterCovers(const HostImage& image, const ImageFileFormat& hint);

// Writes a covered picture (16-bit samples on the 0..32768 scale) into the pending file; compression is
// the deflate level 0..9, 6 when not given. Strips are deflated on up to threads threads (every processor
// at 0); the bytes never depend on it. Throws HostError naming the file's target when any part cannot be
// written.
void writeTiff(const PendingFile& file, const HostImage& image, const ImageFileFormat& hint,
               std::optional<int> compression, int threads = 0);

}  // namespace hostkit
