// Checks of an output path made before any work, so that a run that cannot write its result fails at once,
// before the filter renders or changes its working files.
#pragma once
#include <string>

namespace hostkit {

// Throws HostError when path cannot take a file: an empty name (reported at where), a missing folder, a
// folder or other non-file at the path, or a folder this process may not write into.
void checkOutputPath(const std::string& path, const std::string& where);

// checkOutputPath, and the extension must name an image format that can be written; the error lists the
// extensions that work.
void checkImageOutputPath(const std::string& path, const std::string& where);

// The extensions of the image formats that can be written, as ".png, .tif, ...".
std::string writableImageExtensions();

}  // namespace hostkit
