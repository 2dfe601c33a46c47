// TIFF encoding through libtiff over the pending file's descriptor, every write checked.
#include "hostkit/tiff_writer.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "hostkit/errors.h"
#include "hostkit/file_description.h"
#include "hostkit/processors.h"
#include "hostkit/tiff_file.h"

namespace hostkit {

namespace {

constexpr std::uint32_t kRowsPerStrip = 32;
constexpr int kDefaultDeflateLevel = 6;

// The tags the library writes for a description; false for one it writes in ways not followed here.
struct TiffPlan {
    std::uint16_t orientation = 1;
    std::optional<float> resX, resY;
    std::optional<std::uint16_t> unit;
    bool srgb = false;
};

bool planTags(const ImageFileFormat& hint, TiffPlan& plan)
{
    FileDescription d;
    if (!readFileDescription(hint, d))
        return false;
    if (!exifColourSpace(d, plan.srgb))
        return false;
    if (d.orientation) {
        if (*d.orientation < 1 || *d.orientation > 8)
            return false;
        plan.orientation = static_cast<std::uint16_t>(*d.orientation);
    }
    // The library gives the vertical resolution as the horizontal one times the pixels' aspect (1 unless
    // given), whatever vertical resolution the description holds.
    if (d.resX.has_value() != d.resY.has_value() || (d.aspect && !d.resX))
        return false;
    if (d.resX) {
        if (!(*d.resX >= 1.0f) || !(*d.resX < 1e9f))
            return false;
        const float aspect = d.aspect.value_or(1.0f);
        if (!(aspect > 0.0f) || !(*d.resX * aspect >= 1.0f) || !(*d.resX * aspect < 1e9f))
            return false;
        plan.resX = *d.resX;
        plan.resY = *d.resX * aspect;
    }
    if (d.unit) {
        if (*d.unit == "in" || *d.unit == "inch")
            plan.unit = RESUNIT_INCH;
        else if (*d.unit == "cm")
            plan.unit = RESUNIT_CENTIMETER;
        else if (*d.unit == "none")
            plan.unit = RESUNIT_NONE;
        else
            return false;
    }
    return true;
}

// The pending file as libtiff's client file: reads and writes at libtiff's own position, and the first
// failed write kept with its errno (libtiff itself then fails the call that wrote).
struct ClientFile {
    int fd = -1;
    toff_t position = 0;
    int writeError = 0;
    std::string firstFailure;
};

extern "C" tmsize_t clientRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* f = static_cast<ClientFile*>(handle);
    auto* p = static_cast<char*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(f->fd, p + done, static_cast<std::size_t>(size - done),
                                  static_cast<off_t>(f->position + static_cast<toff_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    f->position += static_cast<toff_t>(done);
    return done;
}

extern "C" tmsize_t clientWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* f = static_cast<ClientFile*>(handle);
    if (f->writeError != 0)
        return -1;
    const auto* p = static_cast<const char*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(f->fd, p + done, static_cast<std::size_t>(size - done),
                                   static_cast<off_t>(f->position + static_cast<toff_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            f->writeError = n < 0 ? errno : ENOSPC;
            return -1;
        }
        done += n;
    }
    f->position += static_cast<toff_t>(done);
    return done;
}

extern "C" toff_t clientSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* f = static_cast<ClientFile*>(handle);
    if (whence == SEEK_SET) {
        f->position = offset;
    } else if (whence == SEEK_CUR) {
        f->position += offset;
    } else {
        struct stat s {};
        if (::fstat(f->fd, &s) != 0)
            return static_cast<toff_t>(-1);
        f->position = static_cast<toff_t>(s.st_size) + offset;
    }
    return f->position;
}

extern "C" int clientClose(thandle_t)
{
    return 0;
}

extern "C" toff_t clientSize(thandle_t handle)
{
    struct stat s {};
    return ::fstat(static_cast<ClientFile*>(handle)->fd, &s) == 0 ? static_cast<toff_t>(s.st_size) : 0;
}

extern "C" int clientMap(thandle_t, void**, toff_t*)
{
    return 0;
}

extern "C" void clientUnmap(thandle_t, void*, toff_t) {}

// The date and time of the write, as TIFF writes them ("2024:05:06 07:08:09"), in local time.
std::string dateTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

void setTags(TIFF* tiff, const HostImage& image, const TiffPlan& plan, int level)
{
    const int samples = image.planes();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(samples));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(image.depth));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT,
                 static_cast<std::uint16_t>(image.depth == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 static_cast<std::uint16_t>(image.colourPlanes == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, plan.orientation);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    if (level == 0) {
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(COMPRESSION_NONE));
    } else {
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(COMPRESSION_ADOBE_DEFLATE));
        // The strips libtiff deflates itself (floating-point samples) through libdeflate where libtiff has
        // it, as the others are.
        TIFFSetField(tiff, TIFFTAG_DEFLATE_SUBCODEC, DEFLATE_SUBCODEC_LIBDEFLATE);
        TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, level);
        TIFFSetField(tiff, TIFFTAG_PREDICTOR,
                     static_cast<std::uint16_t>(image.depth == 32 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL));
    }
    if (image.hasAlpha) {
        const std::uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(1), &kind);
    }
    if (plan.resX) {
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(*plan.resX));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(*plan.resY));
    }
    if (plan.unit)
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, *plan.unit);
    const std::string date = dateTimeNow();
    TIFFSetField(tiff, TIFFTAG_DATETIME, date.c_str());
    if (!image.iccProfile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(image.iccProfile.size()),
                     image.iccProfile.data());
}

// Strip index's samples as the file holds them (16-bit ones at the file's scale), into strip.
void stripSamples(const HostImage& image, std::uint32_t index, std::vector<std::uint8_t>& strip)
{
    const std::size_t rowBytes = image.rowBytes();
    const auto height = static_cast<std::uint32_t>(image.height);
    const std::uint32_t top = index * kRowsPerStrip;
    const std::size_t bytes = rowBytes * std::min(kRowsPerStrip, height - top);
    strip.resize(bytes);
    const std::uint8_t* source = image.samples.data() + rowBytes * top;
    if (image.depth == 16) {
        const std::size_t first = rowBytes * top / 2;
        for (std::size_t i = 0; i < bytes / 2; ++i) {
            std::uint16_t v;
            std::memcpy(&v, source + 2 * i, 2);
            v = fileValue16(image, first + i, v);
            std::memcpy(strip.data() + 2 * i, &v, 2);
        }
    } else {
        std::memcpy(strip.data(), source, bytes);
    }
}

// The horizontal predictor as libtiff applies it when it encodes: in each row every sample becomes its
// difference from the same sample of the pixel on its left (modulo the sample's size).
template <typename Sample>
void differenceRows(std::uint8_t* bytes, std::size_t size, std::size_t rowBytes, std::size_t stride)
{
    const std::size_t perRow = rowBytes / sizeof(Sample);
    for (std::size_t row = 0; row + rowBytes <= size; row += rowBytes) {
        Sample* s = reinterpret_cast<Sample*>(bytes + row);
        for (std::size_t i = perRow; i-- > stride;)
            s[i] = static_cast<Sample>(s[i] - s[i - stride]);
    }
}

// One strip predicted as libtiff's encoder predicts it and deflated by libdeflate into one zlib stream, the
// form libtiff's deflate codec reads, into out; false when the compressor fails.
bool encodeStrip(const HostImage& image, std::uint32_t index, libdeflate_compressor* compressor,
                 std::vector<std::uint8_t>& strip, std::vector<std::uint8_t>& out)
{
    stripSamples(image, index, strip);
    const auto stride = static_cast<std::size_t>(image.planes());
    if (image.depth == 16)
        differenceRows<std::uint16_t>(strip.data(), strip.size(), image.rowBytes(), stride);
    else
        differenceRows<std::uint8_t>(strip.data(), strip.size(), image.rowBytes(), stride);
    out.resize(libdeflate_zlib_compress_bound(compressor, strip.size()));
    const std::size_t size = libdeflate_zlib_compress(compressor, strip.data(), strip.size(), out.data(), out.size());
    out.resize(size);
    return size > 0;
}

// Each strip through libtiff's own encoder, in turn.
bool writeStripsInTurn(TIFF* tiff, const HostImage& image)
{
    std::vector<std::uint8_t> strip;
    const std::uint32_t strips = (static_cast<std::uint32_t>(image.height) + kRowsPerStrip - 1) / kRowsPerStrip;
    for (std::uint32_t index = 0; index < strips; ++index) {
        // A buffer of its own: libtiff's predictor changes the bytes it is given.
        stripSamples(image, index, strip);
        if (TIFFWriteEncodedStrip(tiff, index, strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
            return false;
    }
    return true;
}

// Deflated strips are made on every processor (or on as many threads as asked, the same bytes on any
// number), a batch at a time, and written in order; a deflate level of 0 (no compression) and the
// floating-point predictor go through libtiff in turn.
bool writeStrips(TIFF* tiff, const HostImage& image, int level, int threads)
{
    const std::uint32_t strips = (static_cast<std::uint32_t>(image.height) + kRowsPerStrip - 1) / kRowsPerStrip;
    const int workers =
        std::max(1, std::min<int>(threads > 0 ? threads : availableProcessors(), static_cast<int>(strips)));
    if (level == 0 || image.depth == 32)
        return writeStripsInTurn(tiff, image);
    const std::uint32_t batch = static_cast<std::uint32_t>(workers) * 4;
    std::vector<std::vector<std::uint8_t>> encoded(batch);
    std::vector<char> ok(batch);
    for (std::uint32_t first = 0; first < strips; first += batch) {
        const std::uint32_t count = std::min(batch, strips - first);
        std::atomic<std::uint32_t> next{0};
        const auto work = [&] {
            std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
                libdeflate_alloc_compressor(level), libdeflate_free_compressor);
            std::vector<std::uint8_t> strip;
            for (std::uint32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
                ok[i] = compressor && encodeStrip(image, first + i, compressor.get(), strip, encoded[i]) ? 1 : 0;
        };
        runShares(std::min<std::size_t>(static_cast<std::size_t>(workers), count), [&](std::size_t) { work(); });
        for (std::uint32_t i = 0; i < count; ++i)
            if (!ok[i] ||
                TIFFWriteRawStrip(tiff, first + i, encoded[i].data(), static_cast<tmsize_t>(encoded[i].size())) < 0)
                return false;
    }
    return true;
}

// The Exif directory naming sRGB, written after the image's own directory, which then points to it.
bool writeExifColourSpace(TIFF* tiff)
{
    TIFFSetField(tiff, TIFFTAG_EXIFIFD, static_cast<std::uint64_t>(0));
    if (TIFFWriteDirectory(tiff) != 1 || TIFFCreateEXIFDirectory(tiff) != 0)
        return false;
    TIFFSetField(tiff, EXIFTAG_COLORSPACE, static_cast<std::uint16_t>(1));
    std::uint64_t offset = 0;
    if (TIFFWriteCustomDirectory(tiff, &offset) != 1 || TIFFSetDirectory(tiff, 0) != 1)
        return false;
    TIFFSetField(tiff, TIFFTAG_EXIFIFD, offset);
    return TIFFRewriteDirectory(tiff) == 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

}  // namespace

bool tiffWriterCovers(const HostImage& image, const ImageFileFormat& hint)
{
    TiffPlan plan;
    return (image.colourPlanes == 1 || image.colourPlanes == 3) &&
           (image.depth == 8 || image.depth == 16 || (image.depth == 32 && !hint.halfFloat)) && image.width > 0 &&
           image.height > 0 && planTags(hint, plan);
}

void writeTiff(const PendingFile& file, const HostImage& image, const ImageFileFormat& hint,
               std::optional<int> compression, int threads)
{
    TiffPlan plan;
    if (!tiffWriterCovers(image, hint) || !planTags(hint, plan))
        throw std::invalid_argument("the TIFF writer does not cover this picture");
    ClientFile client;
    client.fd = file.fd;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepFirstTiffError, &client.firstFailure);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), dropTiffWarning, nullptr);
    auto fail = [&]() -> HostError {
        if (client.writeError != 0)
            return HostError(file.target, cannotWrite(client.writeError));
        return HostError(file.target, "cannot write: " + (client.firstFailure.empty() ? std::string("unknown error")
                                                                                      : client.firstFailure));
    };
    std::unique_ptr<TIFF, TiffCloser> opened(TIFFClientOpenExt(file.path.c_str(), "w", &client, clientRead, clientWrite,
                                                               clientSeek, clientClose, clientSize, clientMap,
                                                               clientUnmap, options.get()));
    if (!opened)
        throw fail();
    TIFF* tiff = opened.get();
    const int level = std::clamp(compression.value_or(kDefaultDeflateLevel), 0, 9);
    setTags(tiff, image, plan, level);
    // Without an Exif directory the image's directory goes first, before the strips, as the library places
    // it; with one, it follows the strips and the Exif directory.
    if (!plan.srgb && TIFFCheckpointDirectory(tiff) != 1)
        throw fail();
    if (!writeStrips(tiff, image, level, threads) ||
        !(plan.srgb ? writeExifColourSpace(tiff) : TIFFWriteDirectory(tiff) == 1))
        throw fail();
    opened.reset();
    if (client.writeError != 0 || !client.firstFailure.empty())
        throw fail();
}

}  // namespace hostkit
