// TIFF files through libtiff, with the failures of each file kept apart from those of any other.
#include "hostkit/tiff_file.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostkit/errors.h"
#include "hostkit/image_limits.h"
#include "hostkit/processors.h"

namespace hostkit {

namespace {

FileAttribute attribute(const char* name, FileAttribute::Kind kind)
{
    FileAttribute a;
    a.name = name;
    a.kind = kind;
    return a;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

}  // namespace

extern "C" int keepFirstTiffError(TIFF*, void* firstError, const char* module, const char* format, va_list arguments)
{
    auto* first = static_cast<std::string*>(firstError);
    if (first->empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        *first = (module && *module ? std::string(module) + ": " : std::string()) + text;
    }
    return 1;
}

extern "C" int dropTiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

bool hasTiffSignature(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 4)
        return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I' && (bytes[2] == 42 || bytes[2] == 43) && bytes[3] == 0;
    const bool big = bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 && (bytes[3] == 42 || bytes[3] == 43);
    return little || big;
}

namespace {

// What the host needs of a file's first directory to read it itself.
struct TiffLayout {
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 1;
    int colour = 1;  // colour planes: 1 grey, 3 RGB
};

// The layout of a grey or RGB image of 8, 16 or 32-bit float samples in contiguous strips, with nothing but
// alpha beside its colour and no foreign blocks; false for anything else, which the library reads.
bool readableLayout(TIFF* tiff, TiffLayout& layout)
{
    std::uint16_t format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
        return false;
    const std::uint16_t samples = layout.samples, bits = layout.bits;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && (samples == 1 || samples == 2);
    const bool rgb = photometric == PHOTOMETRIC_RGB && (samples == 3 || samples == 4);
    const bool depthKnown =
        (format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16)) || (format == SAMPLEFORMAT_IEEEFP && bits == 32);
    std::uint16_t extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    layout.colour = grey ? 1 : 3;
    void* unused = nullptr;
    std::uint32_t unusedCount = 0;
    const bool foreignBlocks = TIFFGetField(tiff, TIFFTAG_XMLPACKET, &unusedCount, &unused) == 1 ||
                               TIFFGetField(tiff, TIFFTAG_RICHTIFFIPTC, &unusedCount, &unused) == 1 ||
                               TIFFGetField(tiff, TIFFTAG_PHOTOSHOP, &unusedCount, &unused) == 1;
    return (grey || rgb) && depthKnown && planar == PLANARCONFIG_CONTIG && !TIFFIsTiled(tiff) && !foreignBlocks &&
           extraCount == samples - layout.colour;
}

// The orientation and the resolution the file states, as the library names them; false for a resolution
// given on one axis only, an unknown unit or a horizontal resolution that is not positive.
bool keepPlacement(TIFF* tiff, std::vector<FileAttribute>& kept)
{
    std::uint16_t orientation = 0;
    if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation) == 1) {
        FileAttribute a = attribute("Orientation", FileAttribute::Kind::Integer);
        a.integer = orientation;
        kept.push_back(a);
    }
    float resX = 0, resY = 0;
    const bool hasX = TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &resX) == 1;
    const bool hasY = TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &resY) == 1;
    if (hasX != hasY)
        return false;
    std::uint16_t unit = 0;
    const bool hasUnit = TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit) == 1;
    if (hasX) {
        FileAttribute x = attribute("XResolution", FileAttribute::Kind::Float),
                      y = attribute("YResolution", FileAttribute::Kind::Float);
        x.number = resX;
        y.number = resY;
        kept.push_back(x);
        kept.push_back(y);
    }
    if (hasUnit) {
        if (unit < RESUNIT_NONE || unit > RESUNIT_CENTIMETER)
            return false;
        FileAttribute u = attribute("ResolutionUnit", FileAttribute::Kind::Text);
        u.text = unit == RESUNIT_INCH ? "in" : unit == RESUNIT_CENTIMETER ? "cm" : "none";
        kept.push_back(u);
    }
    if (hasX) {
        if (!(resX > 0))
            return false;
        FileAttribute aspect = attribute("PixelAspectRatio", FileAttribute::Kind::Float);
        aspect.number = resY / resX;
        kept.push_back(aspect);
    }
    return true;
}

// The ICC profile, and the colour space the Exif block names; false for an Exif block the library cannot
// read or one that names a space other than sRGB.
bool keepColourSpace(TIFF* tiff, HostImage& image, std::vector<FileAttribute>& kept)
{
    std::uint32_t profileSize = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) == 1 && profile != nullptr && profileSize > 0)
        image.iccProfile.assign(static_cast<const std::uint8_t*>(profile),
                                static_cast<const std::uint8_t*>(profile) + profileSize);
    toff_t exif = 0;
    if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &exif) == 1) {
        // The Exif block names the colour space the library keeps; sRGB is the only one it names.
        std::uint16_t space = 0;
        const bool read = TIFFReadEXIFDirectory(tiff, exif) == 1;
        const bool named = read && TIFFGetField(tiff, EXIFTAG_COLORSPACE, &space) == 1;
        if (!read || TIFFSetDirectory(tiff, 0) != 1 || (named && space != 1))
            return false;
        if (named) {
            FileAttribute cs = attribute("oiio:ColorSpace", FileAttribute::Kind::Text);
            cs.text = "sRGB";
            kept.push_back(cs);
        }
    }
    return true;
}

// The strips must lie in the file and hold at least a 5000th of the samples they claim (more than any of
// the usual codecs packs), so that a header that claims more than the file holds takes no memory; otherwise
// the library reads the file its own way. Gives the rows per strip and the number of strips.
bool stripsFitTheFile(TIFF* tiff, const std::string& path, std::size_t total, std::uint32_t height,
                      std::uint32_t& rowsPerStrip, std::uint32_t& strips)
{
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, height);
    strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (TIFFNumberOfStrips(tiff) != strips || TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) != 1 ||
        TIFFGetField(tiff, TIFFTAG_STRIPBYTECOUNTS, &counts) != 1 || offsets == nullptr || counts == nullptr)
        return false;
    std::error_code error;
    const std::uint64_t fileSize = std::filesystem::file_size(path, error);
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < strips; ++i) {
        if (error || offsets[i] > fileSize || counts[i] > fileSize - offsets[i])
            return false;
        stored += counts[i];
    }
    return stored * 5000 >= total;
}

// A handle of its own on the file, whose failures go to error: libtiff's handles share nothing, so each
// thread may decode strips through its own. Null when the file cannot be opened again.
std::unique_ptr<TIFF, TiffCloser> openAgain(const std::string& path, std::string& error)
{
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options)
        return std::unique_ptr<TIFF, TiffCloser>();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepFirstTiffError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), dropTiffWarning, nullptr);
    return std::unique_ptr<TIFF, TiffCloser>(TIFFOpenExt(path.c_str(), "r", options.get()));
}

// Each strip decoded whole by libtiff, straight into its rows: a picture of a megabyte or more on every
// processor, the calling thread through tiff and each helper through a handle of its own, taking strips in
// order. A failure names the first strip that fails, as one thread reading them in order would: libtiff's
// reason, or a strip that is missing or short.
void readStrips(TIFF* tiff, std::string& firstError, const std::string& path, HostImage& image,
                std::uint32_t rowsPerStrip, std::uint32_t strips)
{
    const std::size_t rowBytes = image.rowBytes();
    const auto height = static_cast<std::uint32_t>(image.height);
    std::atomic<std::uint32_t> next{0};
    std::atomic<std::uint32_t> firstFailed{strips};
    std::mutex failureMutex;
    std::string failure;
    const auto work = [&](TIFF* t, std::string& error) {
        for (std::uint32_t index; (index = next.fetch_add(1)) < strips && index < firstFailed;) {
            const std::uint32_t top = index * rowsPerStrip;
            const std::uint32_t rows = std::min(rowsPerStrip, height - top);
            const tmsize_t wanted = static_cast<tmsize_t>(rowBytes * rows);
            error.clear();
            const tmsize_t got = TIFFReadEncodedStrip(t, index, image.samples.data() + rowBytes * top, wanted);
            if (got == wanted && error.empty())
                continue;
            std::lock_guard lock(failureMutex);
            if (index < firstFailed) {
                firstFailed = index;
                failure = error.empty() ? std::string("a strip of the image is missing or short") : error;
            }
        }
    };
    constexpr std::size_t kBytesForThreads = std::size_t(1) << 20;
    struct stat first {};
    const std::size_t helpers =
        rowBytes * height < kBytesForThreads || ::fstat(TIFFFileno(tiff), &first) != 0
            ? 0
            : std::min<std::size_t>(static_cast<std::size_t>(availableProcessors()), strips) - 1;
    std::vector<std::string> errors(helpers);
    std::vector<std::unique_ptr<TIFF, TiffCloser>> handles;
    for (std::size_t i = 0; i < helpers; ++i) {
        std::unique_ptr<TIFF, TiffCloser> handle = openAgain(path, errors[i]);
        // The same file, not one put in its place since.
        struct stat again {};
        if (!handle || ::fstat(TIFFFileno(handle.get()), &again) != 0 || again.st_dev != first.st_dev ||
            again.st_ino != first.st_ino)
            break;
        handles.push_back(std::move(handle));
    }
    runShares(handles.size() + 1, [&](std::size_t i) {
        if (i == 0)
            work(tiff, firstError);
        else
            work(handles[i - 1].get(), errors[i - 1]);
    });
    if (firstFailed < strips)
        throw HostError(path, readFailureText("tiff", failure));
}

}  // namespace

bool readTiffFile(const std::string& path, ImageFile& file)
{
    std::string firstError;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepFirstTiffError, &firstError);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), dropTiffWarning, nullptr);
    std::unique_ptr<TIFF, TiffCloser> opened(TIFFOpenExt(path.c_str(), "r", options.get()));
    TIFF* tiff = opened.get();
    // Anything the host does not read the library's way, including a file libtiff cannot open, goes to the
    // library, which says what is wrong in its own words.
    if (tiff == nullptr)
        return false;

    TiffLayout layout;
    if (!readableLayout(tiff, layout))
        return false;
    const std::uint32_t width = layout.width, height = layout.height;
    if (const std::string size = unusableSize(width, height); !size.empty())
        throw HostError(path, size);
    if (const std::string tooLarge = imageTooLarge(width, height, layout.samples, layout.bits); !tooLarge.empty())
        throw HostError(path, tooLarge);

    file = ImageFile();
    file.format.formatName = "tiff";
    HostImage& image = file.image;
    if (!keepPlacement(tiff, file.format.attributes) || !keepColourSpace(tiff, image, file.format.attributes) ||
        !firstError.empty())
        return false;

    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.colourPlanes = layout.colour;
    image.hasAlpha = layout.samples > layout.colour;
    image.depth = layout.bits;
    const std::size_t rowBytes = image.rowBytes();
    if (static_cast<std::size_t>(TIFFScanlineSize64(tiff)) != rowBytes)
        return false;
    const std::size_t total = rowBytes * height;
    std::uint32_t rowsPerStrip = 0, strips = 0;
    if (!stripsFitTheFile(tiff, path, total, height, rowsPerStrip, strips))
        return false;
    image.samples.resize(total);
    readStrips(tiff, firstError, path, image, rowsPerStrip, strips);
    return true;
}

}  // namespace hostkit
