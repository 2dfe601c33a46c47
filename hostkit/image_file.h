// Reading and writing image files, and reading the selection mask.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/image.h"

namespace hostkit {

// A piece of the file's description that the output keeps (orientation, resolution, colour space, gamma).
struct FileAttribute {
    std::string name;
    enum class Kind {
        Integer,
        Float,
        Text
    } kind = Kind::Text;
    int integer = 0;
    float number = 0;
    std::string text;
};

inline FileAttribute floatAttribute(const char* name, float value)
{
    FileAttribute a;
    a.name = name;
    a.kind = FileAttribute::Kind::Float;
    a.number = value;
    return a;
}

inline FileAttribute textAttribute(const char* name, std::string value)
{
    FileAttribute a;
    a.name = name;
    a.kind = FileAttribute::Kind::Text;
    a.text = std::move(value);
    return a;
}

// How the file stored its samples and described them, so that the output can be written the same way.
struct ImageFileFormat {
    std::string formatName;  // the general image library's name of the format ("png", "tiff", "openexr", "jpeg")
    bool halfFloat = false;  // 32-bit images whose file held 16-bit floats
    std::vector<FileAttribute> attributes;
};

struct ImageFile {
    HostImage image;
    ImageFileFormat format;
};

// How hard to compress and on how many processors; the format's own default where not given.
struct ImageWriteOptions {
    std::optional<int> compression;  // 0..9: PNG's deflate level, and TIFF's (0 writes it uncompressed)
    std::optional<int> jpegQuality;  // 1..100: JPEG's quality
    int threads = 0;                 // at most this many workers; 0 for every processor
};

struct ImageReadOptions {
    // Keep a 16-bit file's own samples beside the image (HostImage::fileSamples16), so that the samples a run
    // leaves alone are written back exactly as they were read.
    bool keepFileSamples16 = false;
};

// Reads an image file; throws HostError naming the file when it cannot be read or used, when it is damaged
// (also where the decoder only warns) or when its samples would take more than a quarter of the machine's memory.
// 16-bit samples come on the 0..32768 scale.
ImageFile readImageFile(const std::string& path, const ImageReadOptions& options = {});

// How to read the same image again later, for a filter host that lets go of the original while it filters
// (HostSetup::rereadOriginal). Made before the first read: the file is then as it is now, and reading it
// again throws HostError naming it once it has been changed or replaced. Empty when the file cannot be
// looked at.
std::function<HostImage()> imageFileRereader(const std::string& path, const ImageReadOptions& options = {});

// Writes an image through a temporary file beside it, renamed into place only when complete and flushed.
// The file format follows the path's extension; throws HostError when any part cannot be written (a full
// disk, a file size limit), or for a JPEG with a side over 65500; the older file then stays as it was.
// 8- and 16-bit grey and RGB PNG files go through the host's parallel writer, the JPEG and TIFF files its
// writers cover through libjpeg and libtiff; other formats through the general image library.
void writeImageFile(const std::string& path, const HostImage& image, const ImageFileFormat& hint = {},
                    const ImageWriteOptions& options = {});

// Why a file of format (an OpenImageIO format name or an extension) cannot hold an image like image (its
// sides, channels and depth), as the format's library says when a writer opens on a scratch file in folder
// (removed again); empty when it can. Nothing of image's samples is read.
std::string imageFormatRefusal(const std::string& format, const HostImage& image, const ImageFileFormat& hint,
                               const std::string& folder);

// The one line for a reader's failure: a file that ends early says so in our words, whichever words the
// reader used ("the file ends early (damaged or cut PNG)"); other failures keep the reader's text after
// "cannot read image: " (or, when damaged, "the image is damaged or cut short: "). formatName is the reader's
// format name or the file's extension.
std::string readFailureText(const std::string& formatName, const std::string& readerText, bool damaged = false);

// Reads a selection mask: a grey 8-bit image of exactly width x height; one byte per pixel.
HostImage readMaskFile(const std::string& path, std::int32_t width, std::int32_t height);

}  // namespace hostkit
