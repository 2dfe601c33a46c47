// PNG files read through libpng, and the chunks around the pixels that the host's writer puts in a PNG, as
// the general image library reads and writes them: the same samples, colour space, gamma, resolution and
// profile whichever of the two handles a file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "hostkit/image_file.h"
#include "hostkit/png_writer.h"

namespace hostkit {

// Whether the bytes start with the PNG signature.
bool hasPngSignature(const std::uint8_t* bytes, std::size_t size);

// Reads a PNG file, 16-bit samples as the file holds them (0..65535). Answers false, having read nothing, when the file holds text chunks that name the
// description the host keeps (left to the general library, which reads them its own way). Throws HostError
// naming the file when it cannot be read, is damaged or cut short, or is too large.
bool readPngFile(const std::string& path, ImageFile& file);

// The chunks for the host's writer for this image and description. Answers false when the description holds
// something outside what is written here the library's way (an unknown colour space, text attributes, a
// resolution out of range): the caller then asks the library itself.
bool makePngChunks(const HostImage& image, const ImageFileFormat& hint, PngExtraChunks& chunks);

}  // namespace hostkit
