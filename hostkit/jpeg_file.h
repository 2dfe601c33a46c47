// JPEG files read through libjpeg, as the general image library reads them: grey or RGB, the JFIF and
// Exif resolution, the ICC profile, and damage (a cut-short file, corrupt data) as a failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostkit/image_file.h"

namespace hostkit {

// Whether the bytes start as a JPEG stream does.
bool hasJpegSignature(const std::uint8_t* bytes, std::size_t size);

// Reads a JPEG file. Answers false, having read nothing, for files whose description the general library
// reads its own way (XMP, IPTC and other application blocks, an unusual Exif block) and for ink (CMYK,
// YCCK) pictures. Throws
// HostError naming the file when it cannot be read, is damaged or cut short, or is too large.
bool readJpegFile(const std::string& path, ImageFile& file);

}  // namespace hostkit
