// The general image library (OpenImageIO), in a shared library of its own beside the program that is loaded
// only when a file of a format the host does not read or write itself is met. Commands that touch no such
// file never map it, nor the hundreds of libraries it brings along.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/image_file.h"

namespace hostkit {

// The library's file name, looked for in the program's own folder.
constexpr const char* kImageLibraryFileName = "Prismatoria-images.so";
constexpr const char* kImageLibraryEntryName = "prismatoriaImageLibrary";
// Raised whenever the table below changes, so that a stale library beside a new program is refused.
constexpr int kImageLibraryInterface = 2;

// A format the library writes, with its extensions ("tiff" -> tif, tiff).
using WritableFormat = std::pair<std::string, std::vector<std::string>>;

// The library's calls. None throws: each answers an empty text on success, else what went wrong with the
// file (the caller names the file).
struct ImageLibraryCalls {
    int interfaceVersion = 0;
    // Reads any image file the library knows into file, 16-bit samples as the file holds them (0..65535).
    std::string (*read)(const std::string& path, ImageFile& file) = nullptr;
    // Whether the library can write this image to a file named path (format by extension, JPEG's side limit).
    std::string (*checkWritable)(const std::string& path, const HostImage& image) = nullptr;
    // Writes the image to the open temporary file (fd at tempPath) for path; a failed write leaves its errno
    // in writeError and answers an empty text.
    std::string (*write)(const std::string& path, int fd, const std::string& tempPath, const HostImage& image,
                         const ImageFileFormat& hint, const ImageWriteOptions& options, int& writeError) = nullptr;
    // A whole one-row PNG file as the library writes it for this image and description, for its chunks.
    bool (*pngProbe)(const HostImage& image, const ImageFileFormat& hint, std::vector<std::uint8_t>& bytes) = nullptr;
    // Every format it writes.
    std::vector<WritableFormat> (*writableFormats)() = nullptr;
    // Why a file of format (a format name or an extension) cannot hold an image like image, as its writer
    // says when it opens on a scratch file in folder (removed again); empty when it can.
    std::string (*formatRefusal)(const std::string& format, const HostImage& image, const ImageFileFormat& hint,
                                 const std::string& folder) = nullptr;
};

using ImageLibraryEntryProc = const ImageLibraryCalls* (*)();

// Loads the library on first use; throws HostError naming the library when it is missing or unusable.
const ImageLibraryCalls& imageLibrary();

}  // namespace hostkit
