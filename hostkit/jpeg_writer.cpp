// JPEG encoding through libjpeg with the general image library's settings and blocks, so that a picture
// comes out the same whichever of the two writes it.
#include "hostkit/jpeg_writer.h"

#include <jpeglib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "hostkit/errors.h"
#include "hostkit/file_description.h"

namespace hostkit {

namespace {

// An Exif resolution as the library writes it: the number times ten, in single precision, until it is whole
// or six times over, cut to a whole numerator over that power of ten. Answers false for numbers below 1,
// which the library writes its own way, and for numerators past 32 bits.
bool exifRational(float value, std::uint32_t& numerator, std::uint32_t& denominator)
{
    if (!(value >= 1.0f) || !(value < 4294967296.0f))
        return false;
    float scaled = value;
    std::uint32_t d = 1;
    while (scaled != std::floor(scaled) && d < 1000000) {
        scaled *= 10.0f;
        d *= 10;
    }
    if (!(scaled < 4294967296.0f))
        return false;
    numerator = static_cast<std::uint32_t>(scaled);
    denominator = d;
    return true;
}

// What the file's JFIF and Exif blocks say of the picture.
struct JpegBlocks {
    UINT8 densityUnit = 0;
    UINT16 xDensity = 1, yDensity = 1;
    std::vector<std::uint8_t> exif;
};

void put16(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}

// A directory entry whose value fits in its four bytes, or (for a rational) the offset of its value.
void putEntry(std::vector<std::uint8_t>& b, std::uint32_t tag, std::uint32_t type, std::uint32_t count,
              std::uint32_t value)
{
    put16(b, tag);
    put16(b, type);
    put32(b, count);
    put32(b, value);
}

void putUndefined4(std::vector<std::uint8_t>& b, std::uint32_t tag, const char (&value)[4])
{
    put16(b, tag);
    put16(b, 7);
    put32(b, 4);
    b.insert(b.end(), value, value + 4);
}

// The library's blocks for the description; false for one it writes in ways not followed here.
bool planBlocks(const ImageFileFormat& hint, JpegBlocks& blocks)
{
    FileDescription d;
    if (!readFileDescription(hint, d))
        return false;
    bool srgb = false;
    if (!exifColourSpace(d, srgb) || d.resX.has_value() != d.resY.has_value() ||
        (d.aspect && (!d.resX || !(*d.aspect > 0.0f))))
        return false;
    if (d.orientation && (*d.orientation < 1 || *d.orientation > 8))
        return false;

    // JFIF: dots per inch or per centimetre, else the unit "none"; the densities rounded, at most 65535. With
    // the pixels' aspect given, the library takes the vertical density as the horizontal one over it.
    if (d.unit)
        blocks.densityUnit = *d.unit == "in" ? 1 : *d.unit == "cm" ? 2 : 0;
    std::uint32_t rational[2][2] = {};
    if (d.resX) {
        for (int axis = 0; axis < 2; ++axis) {
            const float r = axis == 0 ? *d.resX : *d.resY;
            if (!exifRational(r, rational[axis][0], rational[axis][1]))
                return false;
            const double density = axis == 1 && d.aspect ? static_cast<double>(*d.resX / *d.aspect) : r;
            const double rounded = std::min(65535.0, std::round(density));
            (axis == 0 ? blocks.xDensity : blocks.yDensity) = static_cast<UINT16>(rounded);
        }
    }

    // Exif: the first directory holds the orientation, the resolution and, for an sRGB picture, the offset
    // of a directory that names the colour space; the rationals' values come first, after the header.
    std::vector<std::uint8_t>& e = blocks.exif;
    const char header[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
    e.assign(header, header + sizeof header);
    const std::uint32_t values = d.resX ? 16 : 0;
    const std::uint32_t entries = (d.orientation ? 1 : 0) + (d.resX ? 2 : 0) + (srgb ? 1 : 0);
    put32(e, 8 + values);
    if (d.resX)
        for (const auto& r : rational) {
            put32(e, r[0]);
            put32(e, r[1]);
        }
    put16(e, entries);
    if (d.orientation)
        putEntry(e, 274, 3, 1, static_cast<std::uint32_t>(*d.orientation));
    if (d.resX) {
        putEntry(e, 282, 5, 1, 8);
        putEntry(e, 283, 5, 1, 16);
    }
    if (srgb)
        putEntry(e, 34665, 4, 1, 8 + values + 2 + 12 * entries + 4);
    put32(e, 0);
    if (srgb) {
        put16(e, 4);
        putUndefined4(e, 0x9000, {'0', '2', '3', '0'});
        putUndefined4(e, 0x9101, {1, 2, 3, 0});
        putUndefined4(e, 0xa000, {'0', '1', '0', '0'});
        putEntry(e, 0xa001, 3, 1, 1);
        put32(e, 0);
    }
    return true;
}

struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char failure[JMSG_LENGTH_MAX] = {};
};

extern "C" void onJpegWriteFailure(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->failure);
    std::longjmp(errors->jump, 1);
}

extern "C" void onJpegWriteMessage(j_common_ptr, int) {}

// The coder's output in pieces of a megabyte, handed to the sink; the first failure of the sink is kept and
// the rest of the stream dropped, since libjpeg cannot be left halfway through a call.
constexpr std::size_t kOutputBytes = 1 << 20;

struct SinkDestination {
    jpeg_destination_mgr manager{};
    std::vector<JOCTET> buffer;
    const std::function<void(const std::uint8_t*, std::size_t)>* sink = nullptr;
    std::exception_ptr failure;

    void hand(std::size_t count) noexcept
    {
        if (failure || count == 0)
            return;
        try {
            (*sink)(buffer.data(), count);
        } catch (...) {
            failure = std::current_exception();
        }
    }
};

extern "C" void startDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<SinkDestination*>(info->dest);
    d->manager.next_output_byte = d->buffer.data();
    d->manager.free_in_buffer = d->buffer.size();
}

extern "C" boolean emptyDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<SinkDestination*>(info->dest);
    d->hand(d->buffer.size());
    d->manager.next_output_byte = d->buffer.data();
    d->manager.free_in_buffer = d->buffer.size();
    return TRUE;
}

extern "C" void endDestination(j_compress_ptr info)
{
    auto* d = reinterpret_cast<SinkDestination*>(info->dest);
    d->hand(d->buffer.size() - d->manager.free_in_buffer);
}

struct JpegEncoder {
    jpeg_compress_struct info{};
    JpegErrors errors;
    SinkDestination destination;
    bool created = false;
    ~JpegEncoder()
    {
        if (created)
            jpeg_destroy_compress(&info);
    }
};

bool startEncoder(JpegEncoder& s, const HostImage& image, const JpegBlocks& blocks, int quality,
                  const std::vector<std::uint8_t>& profile)
{
    if (setjmp(s.errors.jump))
        return false;
    jpeg_create_compress(&s.info);
    s.created = true;
    s.info.dest = &s.destination.manager;
    const bool grey = image.colourPlanes == 1;
    s.info.image_width = static_cast<JDIMENSION>(image.width);
    s.info.image_height = static_cast<JDIMENSION>(image.height);
    s.info.input_components = grey ? 1 : 3;
    s.info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&s.info);
    jpeg_set_quality(&s.info, quality, TRUE);
    s.info.density_unit = blocks.densityUnit;
    s.info.X_density = blocks.xDensity;
    s.info.Y_density = blocks.yDensity;
    jpeg_start_compress(&s.info, TRUE);
    jpeg_write_marker(&s.info, JPEG_APP0 + 1, blocks.exif.data(), static_cast<unsigned>(blocks.exif.size()));
    if (!profile.empty())
        jpeg_write_icc_profile(&s.info, profile.data(), static_cast<unsigned>(profile.size()));
    return true;
}

bool writeRows(JpegEncoder& s, JSAMPARRAY rows, int count)
{
    if (setjmp(s.errors.jump))
        return false;
    for (int done = 0; done < count;)
        done += static_cast<int>(jpeg_write_scanlines(&s.info, rows + done, static_cast<JDIMENSION>(count - done)));
    return true;
}

bool finishEncoder(JpegEncoder& s)
{
    if (setjmp(s.errors.jump))
        return false;
    jpeg_finish_compress(&s.info);
    return true;
}

constexpr int kBandRows = 64;

}  // namespace

bool jpegWriterCovers(const HostImage& image, const ImageFileFormat& hint)
{
    JpegBlocks blocks;
    return (image.depth == 8 || image.depth == 16) && (image.colourPlanes == 1 || image.colourPlanes == 3) &&
           image.width > 0 && image.height > 0 && planBlocks(hint, blocks);
}

void encodeJpeg(const HostImage& image, const ImageFileFormat& hint, int quality, const std::string& where,
                const std::function<void(const std::uint8_t* data, std::size_t size)>& sink)
{
    JpegBlocks blocks;
    if (!jpegWriterCovers(image, hint) || !planBlocks(hint, blocks))
        throw std::invalid_argument("the JPEG writer does not cover this picture");
    JpegEncoder s;
    s.info.err = jpeg_std_error(&s.errors.manager);
    s.errors.manager.error_exit = onJpegWriteFailure;
    s.errors.manager.emit_message = onJpegWriteMessage;
    s.destination.buffer.resize(kOutputBytes);
    s.destination.sink = &sink;
    s.destination.manager.init_destination = startDestination;
    s.destination.manager.empty_output_buffer = emptyDestination;
    s.destination.manager.term_destination = endDestination;
    auto fail = [&] { return HostError(where, std::string("cannot write: ") + s.errors.failure); };
    if (!startEncoder(s, image, blocks, quality, image.iccProfile))
        throw fail();

    // Rows without alpha, kBandRows at a time; an 8-bit picture without alpha goes to the coder as it stands.
    // 16-bit samples come to 8 bits from the file's scale, rounded to nearest, as the library brings them.
    const int channels = image.colourPlanes;
    const auto planes = static_cast<std::size_t>(image.planes());
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(channels);
    const bool asStored = image.depth == 8 && !image.hasAlpha;
    std::vector<JSAMPLE> band(asStored ? 0 : rowBytes * kBandRows);
    std::vector<JSAMPROW> rows(kBandRows);
    for (std::int32_t top = 0; top < image.height; top += kBandRows) {
        const int count = std::min(kBandRows, image.height - top);
        for (int r = 0; r < count; ++r) {
            const std::uint8_t* source = image.pixel(0, top + r);
            if (asStored) {
                rows[static_cast<std::size_t>(r)] = const_cast<JSAMPROW>(source);
                continue;
            }
            JSAMPLE* out = band.data() + static_cast<std::size_t>(r) * rowBytes;
            const std::size_t first =
                static_cast<std::size_t>(top + r) * static_cast<std::size_t>(image.width) * planes;
            for (std::size_t x = 0; x < static_cast<std::size_t>(image.width); ++x)
                for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
                    const std::size_t i = x * planes + c;
                    if (image.depth == 8) {
                        out[x * static_cast<std::size_t>(channels) + c] = source[i];
                        continue;
                    }
                    std::uint16_t v;
                    std::memcpy(&v, source + 2 * i, 2);
                    const std::uint32_t file = fileValue16(image, first + i, v);
                    out[x * static_cast<std::size_t>(channels) + c] =
                        static_cast<JSAMPLE>((file * 255u + 32767u) / 65535u);
                }
            rows[static_cast<std::size_t>(r)] = out;
        }
        if (!writeRows(s, rows.data(), count))
            throw fail();
    }
    if (!finishEncoder(s))
        throw fail();
    if (s.destination.failure)
        std::rethrow_exception(s.destination.failure);
}

}  // namespace hostkit
