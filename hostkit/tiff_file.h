// TIFF files read through libtiff, as the general image library reads them: grey and RGB with or without
// alpha at 8 and 16 bits and 32-bit float, in strips, with orientation, resolution, ICC profile and the
// Exif colour space.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostkit/image_file.h"

struct tiff;

namespace hostkit {

// libtiff's message handlers of the host's reader and writer: the first error's text (with the module that
// says it) goes to the std::string the handler's user pointer names, later ones and warnings are dropped.
extern "C" int keepFirstTiffError(struct tiff*, void* firstError, const char* module, const char* format,
                                  std::va_list arguments);
extern "C" int dropTiffWarning(struct tiff*, void*, const char*, const char*, std::va_list);

// Whether the bytes start as a TIFF file does (either byte order, classic or big).
bool hasTiffSignature(const std::uint8_t* bytes, std::size_t size);

// Reads a TIFF file, 16-bit samples as the file holds them (0..65535). Answers false, having read nothing, for layouts and descriptions left to the general
// library (tiles, separate planes, other photometric kinds and depths, XMP, IPTC and Photoshop blocks).
// Throws HostError naming the file when it cannot be read, is damaged or cut short, or is too large.
bool readTiffFile(const std::string& path, ImageFile& file);

}  // namespace hostkit
