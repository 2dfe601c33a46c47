// Checks of an output path made before any work, so that a run that cannot write its result fails at once,
// before the filter renders or changes its working files.
#pragma once
#include "hostkit/image.h"
#include "hostkit/image_file.h"
#include <string>

namespace hostkit {

// Throws HostError when path cannot take a file: an empty name (reported at where), a missing folder, a
// folder or other non-file at the path, or a folder this process may not write into.
void checkOutputPath(const std::string& path, const std::string& where);

// checkOutputPath, and the extension must name an image format that can be written; the error lists the
// extensions that work.
void checkImageOutputPath(const std::string& path, const std::string& where);

// Throws HostError when the format path's extension names cannot hold image (its sides, channels and depth,
// as the format's library says); the message names the reason and the extensions that can hold it.
void checkImageFormatTakes(const std::string& path, const HostImage& image, const ImageFileFormat& hint = {});

// The extensions of the image formats that can be written, as ".png, .tif, ...".
std::string writableImageExtensions();

// Whether the path's extension names a JPEG file (.jpg, .jpeg, .jpe, .jif, .jfif, .jfi, in any case).
bool isJpegPath(const std::string& path);

}  // namespace hostkit
