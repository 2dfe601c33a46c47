// JPEG files through libjpeg: the decoder's defaults (accurate integer transform, smooth upsampling),
// YCbCr to RGB, grey as grey.
#include "hostkit/jpeg_file.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "hostkit/errors.h"
#include "hostkit/image_limits.h"

namespace hostkit {

namespace {

// Rows decoded at a time; memory grows with what the file really holds.
constexpr int kBandRows = 64;

// libjpeg knows only the manager; the handlers cast its address back to the whole struct, so
// manager has to stay the first member. failure holds the text of the fatal error that caused a
// jump, warning the first warning met.
struct JpegErrors {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
    char failure[JMSG_LENGTH_MAX] = {};
    char warning[JMSG_LENGTH_MAX] = {};
};

extern "C" void onJpegFailure(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->failure);
    // libjpeg requires that its error exit does not return. The jump lands in whichever of
    // readHeader, startPixels, readRows or readProfile made the current call, and that one answers
    // false.
    std::longjmp(errors->jump, 1);
}

// Warnings (corrupt data, a file that ends early) are kept: the picture they leave is not the file's.
extern "C" void onJpegMessage(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    // libjpeg gives warnings a negative level and trace messages zero or more, so traces are
    // dropped. Only the first warning is kept, as later ones tend to follow from it.
    if (level < 0 && errors->warning[0] == '\0')
        (*info->err->format_message)(info, errors->warning);
}

// What one decoding needs, handed to each step in turn. created tells the clean-up in readJpegFile
// whether there is a decoder to destroy.
struct JpegState {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    std::FILE* file = nullptr;
    bool created = false;
};

// The markers whose meaning the host reads the library's way: JFIF, Exif, the ICC profile, Adobe's colour
// transform, comments. Anything else (XMP, IPTC, other blocks) is left to the library.
bool onlyKnownMarkers(const jpeg_decompress_struct& info)
{
    // The list holds the comment and application markers that readHeader asked libjpeg to save;
    // without that request it would be empty and every file would pass.
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
        auto startsWith = [&](const char* tag, std::size_t n) {
            return m->data_length >= n && std::memcmp(m->data, tag, n) == 0;
        };
        if (m->marker == JPEG_COM)
            continue;
        // The lengths 5, 12 and 6 used for JFIF, ICC_PROFILE and Exif take in the zero bytes that
        // end those tags, so a longer name with the same beginning does not match.
        if (m->marker == JPEG_APP0 && (startsWith("JFIF", 5) || startsWith("JFXX", 5)))
            continue;
        if (m->marker == JPEG_APP0 + 2 && startsWith("ICC_PROFILE", 12))
            continue;
        if (m->marker == JPEG_APP0 + 14 && startsWith("Adobe", 5))
            continue;
        if (m->marker == JPEG_APP0 + 1 && startsWith("Exif\0\0", 6))
            continue;
        return false;
    }
    return true;
}

// The resolution an Exif block gives, as the library reads it: the first directory's XResolution and
// YResolution as single-precision quotients. Answers false for a block the host does not read the library's
// way (damaged, two of them, a tag of an unusual type).
struct ExifResolution {
    // Each is empty until its tag is met. unit only records that a resolution unit tag was there;
    // its value is not kept.
    std::optional<float> x, y;
    bool unit = false;
};

bool readExifResolution(const jpeg_decompress_struct& info, ExifResolution& out)
{
    int blocks = 0;
    for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
            continue;
        if (++blocks > 1)
            return false;
        // Past the six-byte tag lies a TIFF structure, and the offsets in it count from t, not
        // from the start of the marker.
        const std::uint8_t* t = m->data + 6;
        const std::size_t size = m->data_length - 6;
        if (size < 8)
            return false;
        const bool little = t[0] == 'I' && t[1] == 'I';
        if (!little && !(t[0] == 'M' && t[1] == 'M'))
            return false;
        // Neither reader checks its bounds; each use below has to prove first that its two or four
        // bytes lie within size.
        auto u16 = [&](std::size_t at) {
            return little ? static_cast<std::uint32_t>(t[at] | (t[at + 1] << 8))
                          : static_cast<std::uint32_t>((t[at] << 8) | t[at + 1]);
        };
        auto u32 = [&](std::size_t at) {
            return little ? (std::uint32_t(t[at]) | (std::uint32_t(t[at + 1]) << 8) | (std::uint32_t(t[at + 2]) << 16) |
                             (std::uint32_t(t[at + 3]) << 24))
                          : ((std::uint32_t(t[at]) << 24) | (std::uint32_t(t[at + 1]) << 16) |
                             (std::uint32_t(t[at + 2]) << 8) | std::uint32_t(t[at + 3]));
        };
        if (u16(2) != 42)
            return false;
        const std::size_t directory = u32(4);
        // Bounds are tested by subtracting from size, so a huge offset in the file cannot wrap a
        // sum around. With size 100 and directory 8, the division below gives (100 - 8 - 2) / 12 =
        // 7, so a count of 8 entries is refused.
        if (directory > size || size - directory < 2)
            return false;
        const std::size_t entries = u16(directory);
        if ((size - directory - 2) / 12 < entries)
            return false;
        for (std::size_t e = 0; e < entries; ++e) {
            const std::size_t at = directory + 2 + 12 * e;
            const std::uint32_t tag = u16(at), type = u16(at + 2), count = u32(at + 4);
            if (tag == 282 || tag == 283) {
                const std::size_t value = u32(at + 8);
                // Type 5 is a rational: two 32-bit numbers, too long for the entry's four value
                // bytes, which hold an offset instead. A stored 720000 over 10000 gives 72.
                if (type != 5 || count != 1 || value > size || size - value < 8)
                    return false;
                const std::uint32_t numerator = u32(value), denominator = u32(value + 4);
                if (denominator == 0)
                    return false;
                (tag == 282 ? out.x : out.y) = static_cast<float>(numerator) / static_cast<float>(denominator);
            } else if (tag == 296 || tag == 274) {
                // Type 3 is a 16-bit number. Tag 274, the orientation, is checked for its form
                // only; its value goes nowhere.
                if (type != 3 || count != 1)
                    return false;
                out.unit = out.unit || tag == 296;
            }
        }
    }
    return true;
}

// The four functions from here to readProfile each set the jump anew, because a jump buffer is
// dead once the function that filled it has returned. They keep no locals with destructors, as a
// jump over those would be undefined behaviour.
bool readHeader(JpegState& s)
{
    if (setjmp(s.errors.jump))
        return false;
    jpeg_create_decompress(&s.info);
    s.created = true;
    jpeg_stdio_src(&s.info, s.file);
    // Must come before jpeg_read_header, which otherwise skips these markers. The limit 0xffff is
    // above what a marker's 16-bit length can describe, so none is cut.
    jpeg_save_markers(&s.info, JPEG_COM, 0xffff);
    for (int m = 0; m < 16; ++m)
        jpeg_save_markers(&s.info, JPEG_APP0 + m, 0xffff);
    jpeg_read_header(&s.info, TRUE);
    return true;
}

bool startPixels(JpegState& s, J_COLOR_SPACE out)
{
    if (setjmp(s.errors.jump))
        return false;
    // Set between the header, which puts in libjpeg's own default, and the start, which fixes the
    // conversion.
    s.info.out_color_space = out;
    jpeg_start_decompress(&s.info);
    return true;
}

bool readRows(JpegState& s, JSAMPARRAY rows, int count)
{
    if (setjmp(s.errors.jump))
        return false;
    // jpeg_read_scanlines may deliver fewer rows than asked for, often one, so it is called until
    // count rows are there.
    for (int done = 0; done < count;)
        done += static_cast<int>(jpeg_read_scanlines(&s.info, rows + done, static_cast<JDIMENSION>(count - done)));
    return true;
}

bool readProfile(JpegState& s, std::vector<std::uint8_t>& profile)
{
    if (setjmp(s.errors.jump))
        return false;
    JOCTET* data = nullptr;
    unsigned int size = 0;
    // Answers false when the file has no usable profile; that is no failure, and profile is left
    // as it was. The block comes from malloc and is the caller's to free.
    if (jpeg_read_icc_profile(&s.info, &data, &size) && data != nullptr) {
        profile.assign(data, data + size);
        std::free(data);
    }
    return true;
}

// The library's reading: the Exif resolution, then the JFIF densities over it when both exceed 1 (the
// decoder's are 1 and 1 without a JFIF block), their ratio (x over y) as the pixels' aspect, and the JFIF
// unit wherever a resolution was given. False for what the library reads otherwise.
bool keepResolution(const jpeg_decompress_struct& info, std::vector<FileAttribute>& kept)
{
    ExifResolution exif;
    if (!readExifResolution(info, exif))
        return false;
    const float x = info.X_density, y = info.Y_density;
    // Exif must give both resolutions or neither, which is why testing resX alone is enough below.
    // A unit tag beside a zero density is also left to the library.
    if (exif.x.has_value() != exif.y.has_value() || (exif.unit && (x == 0 || y == 0)))
        return false;
    std::optional<float> resX = exif.x, resY = exif.y;
    // Exif 300 x 300 with JFIF 72 x 72 gives 72 x 72; with JFIF 1 x 1 the 300 stays.
    if (x > 1 && y > 1)
        resX = x, resY = y;
    if (resX) {
        kept.push_back(floatAttribute("XResolution", *resX));
        kept.push_back(floatAttribute("YResolution", *resY));
    }
    if (x != 0 && y != 0) {
        if (resX)
            kept.push_back(textAttribute("ResolutionUnit", info.density_unit == 1   ? "in"
                                                           : info.density_unit == 2 ? "cm"
                                                                                    : "none"));
        // Densities of 2 and 1 set no resolution, as both must exceed 1, but still give an aspect
        // of 2. The test above keeps zero out of the division.
        if (x / y != 1.0f)
            kept.push_back(floatAttribute("PixelAspectRatio", x / y));
    }
    return true;
}

// The image's rows, kBandRows at a time; a failure or a warning of the decoder is the file's error.
void readPixels(JpegState& s, const std::string& path, HostImage& image, std::int64_t height)
{
    const std::size_t rowBytes = image.rowBytes();
    image.samples.reserve(rowBytes * static_cast<std::size_t>(height));
    std::vector<std::uint8_t> band(rowBytes * kBandRows);
    std::vector<JSAMPROW> rows(kBandRows);
    // The row pointers are set once; each band overwrites the same buffer after its rows were
    // copied out.
    for (int r = 0; r < kBandRows; ++r)
        rows[static_cast<std::size_t>(r)] = band.data() + static_cast<std::size_t>(r) * rowBytes;
    for (std::int64_t top = 0; top < height; top += kBandRows) {
        // A height of 150 is read as 64, 64 and 22 rows.
        const int count = static_cast<int>(std::min<std::int64_t>(kBandRows, height - top));
        if (!readRows(s, rows.data(), count))
            throw HostError(path, readFailureText("jpeg", s.errors.failure));
        // libjpeg fills in for missing or corrupt data and carries on with just a warning, so
        // readRows can succeed on a damaged file. Warnings from the header and the profile are
        // caught here too, after the first band.
        if (s.errors.warning[0] != '\0')
            throw HostError(path, readFailureText("jpeg", s.errors.warning, true));
        image.samples.insert(image.samples.end(), band.begin(),
                             band.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<std::size_t>(count)));
    }
}

}  // namespace

bool hasJpegSignature(const std::uint8_t* bytes, std::size_t size)
{
    return size >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
}

bool readJpegFile(const std::string& path, ImageFile& file)
{
    JpegState s;
    s.file = std::fopen(path.c_str(), "rb");
    if (s.file == nullptr)
        throw HostError(path, readFailureText("jpeg", std::strerror(errno)));
    // The error manager has to be in place before readHeader creates the decoder, since creation
    // itself can fail through it. The two handlers go in after jpeg_std_error, which fills in the
    // whole table.
    s.info.err = jpeg_std_error(&s.errors.manager);
    s.errors.manager.error_exit = onJpegFailure;
    s.errors.manager.emit_message = onJpegMessage;
    // Made only once the file is open, and declared after s so that it runs while s still exists,
    // on returns and exceptions alike.
    struct Closer {
        JpegState& s;
        ~Closer()
        {
            if (s.created)
                jpeg_destroy_decompress(&s.info);
            std::fclose(s.file);
        }
    } closer{s};
    auto fail = [&]() -> HostError { return HostError(path, readFailureText("jpeg", s.errors.failure)); };

    if (!readHeader(s))
        throw fail();
    const J_COLOR_SPACE space = s.info.jpeg_color_space;
    const bool grey = space == JCS_GRAYSCALE;
    if (!(grey || space == JCS_YCbCr || space == JCS_RGB) || !onlyKnownMarkers(s.info))
        return false;

    const std::int64_t width = s.info.image_width, height = s.info.image_height;
    // The sides are checked first: with both at most 1 << 20, the byte count worked out by
    // imageTooLarge fits easily in 64 bits.
    if (const std::string size = unusableSize(width, height); !size.empty())
        throw HostError(path, size);
    const int channels = grey ? 1 : 3;
    if (const std::string tooLarge = imageTooLarge(width, height, channels, 8); !tooLarge.empty())
        throw HostError(path, tooLarge);

    file = ImageFile();
    file.format.formatName = "jpeg";
    std::vector<FileAttribute>& kept = file.format.attributes;
    if (!keepResolution(s.info, kept))
        return false;
    kept.push_back(textAttribute("oiio:ColorSpace", "sRGB"));
    HostImage& image = file.image;
    if (!readProfile(s, image.iccProfile))
        throw fail();

    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.colourPlanes = channels;
    image.hasAlpha = false;
    image.depth = 8;
    if (!startPixels(s, grey ? JCS_GRAYSCALE : JCS_RGB))
        throw fail();
    // The band's rows are sized from the image's planes, so a decoder that gave more components
    // per pixel would write past them.
    if (static_cast<int>(s.info.output_components) != channels)
        throw HostError(path, readFailureText("jpeg", "unexpected sample layout"));
    readPixels(s, path, image, height);
    return true;
}

}  // namespace hostkit
