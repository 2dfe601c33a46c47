// Image files: PNG, plain JPEG and TIFF read and written by the host itself, every other format through the
// general image library, loaded when such a file is first met. Straight (unassociated) alpha, 16-bit samples on the
// 0..32768 scale.
#include "hostkit/image_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "hostkit/atomic_file.h"
#include "hostkit/errors.h"
#include "hostkit/image_library.h"
#include "hostkit/image_limits.h"
#include "hostkit/jpeg_file.h"
#include "hostkit/jpeg_writer.h"
#include "hostkit/output_path.h"
#include "hostkit/png_file.h"
#include "hostkit/png_writer.h"
#include "hostkit/tiff_file.h"
#include "hostkit/tiff_writer.h"

namespace hostkit {

namespace {

std::string lowercaseExtension(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The first bytes of the file, to tell its format by.
std::vector<std::uint8_t> leadingBytes(const std::string& path, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return {};
    bytes.resize(std::fread(bytes.data(), 1, count, file));
    std::fclose(file);
    return bytes;
}

// The library's one-row PNG for this description, split into the chunks around its pixels.
bool libraryPngChunks(const HostImage& image, const ImageFileFormat& hint, PngExtraChunks& chunks)
{
    std::vector<std::uint8_t> bytes;
    if (!imageLibrary().pngProbe(image, hint, bytes))
        return false;
    return splitExtraChunks(bytes, chunks);
}

// Writes the PNG through the host's checked replace; every write is checked, a failure throws HostError.
void writePngFile(const std::string& path, const HostImage& image, const PngExtraChunks& chunks,
                  const PngWriteOptions& options)
{
    writeFileAtomically(path, [&](PendingFile& file) {
        // Writes go out in pieces of about a megabyte, so the disk works while the bands are compressed.
        std::vector<std::uint8_t> pending;
        pending.reserve(1 << 20);
        encodePng(image, chunks, options, [&](const std::uint8_t* data, std::size_t size) {
            if (pending.size() + size > pending.capacity()) {
                writeAll(file, pending.data(), pending.size());
                pending.clear();
            }
            if (size >= pending.capacity())
                writeAll(file, data, size);
            else
                pending.insert(pending.end(), data, data + size);
        });
        writeAll(file, pending.data(), pending.size());
    });
}

bool isTiffExtension(const std::string& extension)
{
    return extension == ".tif" || extension == ".tiff";
}

std::string jpegSideRefusal(const HostImage& image)
{
    if (image.width <= kMaxJpegSide && image.height <= kMaxJpegSide)
        return {};
    return "a JPEG picture is at most " + std::to_string(kMaxJpegSide) + " pixels on a side";
}

}  // namespace

std::string imageFormatRefusal(const std::string& format, const HostImage& image, const ImageFileFormat& hint,
                               const std::string& folder)
{
    // The host's own PNG writer holds every picture it covers, as the library's would.
    std::string name = format;
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "png" && pngWriterCovers(image))
        return {};
    // So do its JPEG and TIFF writers, but for JPEG's limit on the sides.
    if ((name == "tiff" || isTiffExtension("." + name)) && tiffWriterCovers(image, hint))
        return {};
    if ((name == "jpeg" || isJpegPath("x." + name)) && jpegWriterCovers(image, hint))
        return jpegSideRefusal(image);
    return imageLibrary().formatRefusal(format, image, hint, folder);
}

ImageFile readImageFile(const std::string& path, const ImageReadOptions& options)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw HostError(path, "no such file");
    if (std::filesystem::is_directory(path, ec))
        throw HostError(path, "is a folder, not an image file");

    ImageFile file;
    const std::vector<std::uint8_t> lead = leadingBytes(path, 8);
    const bool readDirectly = (hasPngSignature(lead.data(), lead.size()) && readPngFile(path, file)) ||
                              (hasJpegSignature(lead.data(), lead.size()) && readJpegFile(path, file)) ||
                              (hasTiffSignature(lead.data(), lead.size()) && readTiffFile(path, file));
    if (!readDirectly)
        if (const std::string failure = imageLibrary().read(path, file); !failure.empty())
            throw HostError(path, failure);
    // Each reader gives 16-bit samples as the file holds them; here they come to the host's scale.
    if (file.image.depth == 16)
        fileSamplesToHostScale(file.image, options.keepFileSamples16);
    return file;
}

std::function<HostImage()> imageFileRereader(const std::string& path, const ImageReadOptions& options)
{
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode))
        return {};
    // Any write to the file moves its change time, which no program can set back.
    const auto same = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    };
    return [path, options, before, same]() {
        const auto unchanged = [&] {
            struct stat now {};
            if (::stat(path.c_str(), &now) != 0 || !same(before, now))
                throw HostError(path, "changed while the filter ran, which needed its pixels again");
        };
        unchanged();
        HostImage image = readImageFile(path, options).image;
        unchanged();
        return image;
    };
}

void writeImageFile(const std::string& path, const HostImage& image, const ImageFileFormat& hint,
                    const ImageWriteOptions& options)
{
    if (lowercaseExtension(path) == ".png" && pngWriterCovers(image)) {
        PngExtraChunks chunks;
        bool described = makePngChunks(image, hint, chunks);
        if (!described) {
            chunks = {};
            described = libraryPngChunks(image, hint, chunks);
        }
        if (described) {
            PngWriteOptions png;
            png.compression = options.compression.value_or(kDefaultPngCompression);
            png.threads = options.threads;
            writePngFile(path, image, chunks, png);
            return;
        }
    }

    if (isTiffExtension(lowercaseExtension(path)) && tiffWriterCovers(image, hint)) {
        writeFileAtomically(path, [&](PendingFile& file) { writeTiff(file, image, hint, options.compression); });
        return;
    }
    if (isJpegPath(path) && jpegWriterCovers(image, hint)) {
        if (const std::string refusal = jpegSideRefusal(image); !refusal.empty())
            throw HostError(
                path, refusal + ", this one is " + std::to_string(image.width) + " x " + std::to_string(image.height));
        writeFileAtomically(path, [&](PendingFile& file) {
            encodeJpeg(image, hint, options.jpegQuality.value_or(kDefaultJpegQuality), path,
                       [&](const std::uint8_t* data, std::size_t size) { writeAll(file, data, size); });
        });
        return;
    }

    const ImageLibraryCalls& library = imageLibrary();
    if (const std::string failure = library.checkWritable(path, image); !failure.empty())
        throw HostError(path, failure);
    writeFileAtomically(path, [&](PendingFile& file) {
        int writeError = 0;
        const std::string failure = library.write(path, file.fd, file.path, image, hint, options, writeError);
        if (writeError != 0)
            throw HostError(path, cannotWrite(writeError));
        if (!failure.empty())
            throw HostError(path, failure);
    });
}

HostImage readMaskFile(const std::string& path, std::int32_t width, std::int32_t height)
{
    ImageFile file = readImageFile(path);
    const HostImage& mask = file.image;
    if (mask.colourPlanes != 1 || mask.hasAlpha || mask.depth != 8)
        throw HostError(path, "a mask must be a grey 8-bit image without alpha, this one is " +
                                  imageModeName(imageModeOf(mask)) + (mask.hasAlpha ? " with alpha" : ""));
    if (mask.width != width || mask.height != height)
        throw HostError(path, "the mask is " + std::to_string(mask.width) + " x " + std::to_string(mask.height) +
                                  ", the image " + std::to_string(width) + " x " + std::to_string(height));
    return std::move(file.image);
}

}  // namespace hostkit
