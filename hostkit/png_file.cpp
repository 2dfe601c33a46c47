// PNG files through libpng: every colour type and depth, expanded as the general library does (palettes to
// RGB, low depths to 8 bits, a transparent colour to an alpha channel), 16-bit samples on the 0..32768 scale.
#include "hostkit/png_file.h"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <strings.h>
#include <sys/stat.h>

#include "hostkit/errors.h"
#include "hostkit/image_limits.h"
#include "hostkit/fresh_memory.h"
#include "hostkit/png_bands.h"
#include "hostkit/processors.h"

namespace hostkit {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Rows decoded at a time; the image's memory grows band by band with what the file really holds, so a
// header that claims more than the file holds fails after one band.
constexpr int kBandRows = 64;

// libpng reports failures by jumping back to the call that asked; the message is kept for the caller.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    char failure[200] = {};
    // The file's own layout, before the reader's expansions.
    int fileColourType = 0;
    int fileDepth = 0;
    bool fileTransparency = false;
    // The band index of a picture the host's writer cut into bands, or zeros.
    std::uint32_t rowsPerBand = 0;
    std::uint32_t bandCount = 0;
};

extern "C" void onPngFailure(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->failure, sizeof state->failure, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

extern "C" void onPngWarning(png_structp, png_const_charp) {}

extern "C" void readFromFile(png_structp png, png_bytep data, png_size_t size)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (std::fread(data, 1, size, state->file) != size)
        png_error(png, std::ferror(state->file) ? "the file cannot be read" : "unexpected end of file");
}

// Each step below is one libpng call sequence under its own jump target, with nothing to clean up on the
// way out but what PngState owns; each answers false with state.failure set.
bool readHeader(PngState& state)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_set_read_fn(state.png, &state, readFromFile);
    png_set_keep_unknown_chunks(state.png, PNG_HANDLE_CHUNK_ALWAYS,
                                reinterpret_cast<png_const_bytep>(kPngBandIndexChunk), 1);
    png_read_info(state.png, state.info);
    png_unknown_chunkp unknown = nullptr;
    const int unknownCount = png_get_unknown_chunks(state.png, state.info, &unknown);
    for (int i = 0; i < unknownCount; ++i)
        if (std::memcmp(unknown[i].name, kPngBandIndexChunk, 4) == 0 && unknown[i].size == kPngBandIndexBytes) {
            const png_byte* d = unknown[i].data;
            state.rowsPerBand = png_get_uint_32(d);
            state.bandCount = png_get_uint_32(d + 4);
        }
    state.fileColourType = png_get_color_type(state.png, state.info);
    state.fileDepth = png_get_bit_depth(state.png, state.info);
    state.fileTransparency = png_get_valid(state.png, state.info, PNG_INFO_tRNS) != 0;
    png_set_expand(state.png);
    if (png_get_bit_depth(state.png, state.info) == 16)
        png_set_swap(state.png);
    if (png_get_interlace_type(state.png, state.info) != PNG_INTERLACE_NONE)
        png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);
    return true;
}

bool readRows(PngState& state, png_bytepp rows, png_uint_32 count)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_read_rows(state.png, rows, nullptr, count);
    return true;
}

bool readImage(PngState& state, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_read_image(state.png, rows);
    return true;
}

class PngReader {
public:
    explicit PngReader(const std::string& path) : path_(path)
    {
        state_.file = std::fopen(path.c_str(), "rb");
        if (state_.file == nullptr)
            throw HostError(path, readFailureText("png", std::strerror(errno)));
        std::setvbuf(state_.file, nullptr, _IOFBF, 1 << 18);
        state_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state_, onPngFailure, onPngWarning);
        if (state_.png != nullptr)
            state_.info = png_create_info_struct(state_.png);
        if (state_.info == nullptr) {
            png_destroy_read_struct(&state_.png, nullptr, nullptr);
            std::fclose(state_.file);
            throw std::bad_alloc();
        }
    }
    ~PngReader()
    {
        png_destroy_read_struct(&state_.png, &state_.info, nullptr);
        std::fclose(state_.file);
    }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    [[noreturn]] void fail() const { throw HostError(path_, readFailureText("png", state_.failure)); }
    PngState& state() { return state_; }

private:
    std::string path_;
    PngState state_;
};

// The general library's names for what a PNG says of its colours: "sRGB" unless the file gives a gamma
// without an sRGB chunk; its gamma rounded to hundredths, "linear" for 1.
void describeColours(png_structp png, png_infop info, std::optional<std::string>& colourSpace,
                     std::optional<float>& gamma)
{
    colourSpace = "sRGB";
    int intent = 0;
    double fileGamma = 0;
    if (png_get_sRGB(png, info, &intent) != 0)
        return;
    if (png_get_gAMA(png, info, &fileGamma) == 0 || fileGamma <= 0)
        return;
    const float g = static_cast<float>(std::round(100.0 / fileGamma) / 100.0);
    gamma = g;
    if (g == 1.0f) {
        colourSpace = "linear";
    } else {
        char name[32];
        std::snprintf(name, sizeof name, "Gamma%.2g", static_cast<double>(g));
        colourSpace = name;
    }
}

constexpr const char* kKeptNames[] = {"Orientation",      "XResolution",     "YResolution", "ResolutionUnit",
                                      "PixelAspectRatio", "oiio:ColorSpace", "oiio:Gamma"};

// The pixels of a plain (not interlaced, no palette, no transparent colour, 8 or 16 bits) PNG, from the
// image data chunks that start at the file's position: a picture the host's writer cut into bands taken
// apart on every processor (PngBandDecoder), any other, or one whose bands do not hold, inflated in one
// piece with libdeflate, then unfiltered. Answers false, having changed nothing the caller keeps, at anything unusual (a check sum
// that does not match, a stream too short or too long, trailing bytes, a file that ends early), so that
// libpng reads the file and reports exactly what it finds.
bool readPlainPixels(const PngState& state, HostImage& image)
{
    std::FILE* file = state.file;
    const long start = std::ftell(file);
    if (start < 8 || std::fseek(file, start - 8, SEEK_SET) != 0)
        return false;
    const std::size_t rowBytes = image.rowBytes();
    const std::size_t inflatedSize = (rowBytes + 1) * static_cast<std::size_t>(image.height);
    // A stream for these pixels is never much longer than they are: chunks that claim more are damage.
    const std::size_t mostStream = inflatedSize + 65536;
    struct stat status {};
    const std::size_t fileRest = fstat(fileno(file), &status) == 0 && status.st_size > start
                                     ? static_cast<std::size_t>(status.st_size - start)
                                     : 0;
    // Reads the image data chunks in order, each into the room place gives for its length (nullptr: stop),
    // then tells read; answers whether they all were read, their CRCs right, up to the next other chunk.
    const auto readChunks = [&](const std::function<std::uint8_t*(std::size_t)>& place,
                                const std::function<void()>& read) {
        std::size_t total = 0;
        for (;;) {
            std::uint8_t header[8];
            if (std::fread(header, 1, 8, file) != 8)
                return false;
            if (std::memcmp(header + 4, "IDAT", 4) != 0)
                return true;
            const std::size_t length = png_get_uint_32(header);
            if (length > 0x7fffffffu || total + length > std::min(mostStream, fileRest))
                return false;
            total += length;
            std::uint8_t* at = place(length);
            std::uint8_t crc[4];
            if ((at == nullptr && length > 0) || std::fread(at, 1, length, file) != length ||
                std::fread(crc, 1, 4, file) != 4)
                return false;
            std::uint32_t sum = libdeflate_crc32(0, header + 4, 4);
            sum = libdeflate_crc32(sum, at, length);
            if (sum != png_get_uint_32(crc))
                return false;
            read();
        }
    };
    // A picture cut into bands is decoded as its chunks come in. The decoder takes the image's memory before
    // the stream is read, so only for a file large enough to hold the pixels its header claims (a deflate
    // stream holds at most about 1032 bytes per byte).
    if (state.bandCount > 1 && fileRest + 1024 >= inflatedSize / 1100 && pngBandsPayOff(state.bandCount)) {
        {
            PngBandDecoder bands(state.rowsPerBand, state.bandCount, std::min(fileRest, mostStream), image);
            const bool whole =
                readChunks([&](std::size_t length) { return bands.chunkRoom(length); }, [&] { bands.chunkRead(); });
            if (bands.finish(whole))
                return true;
        }
        // Read again as one stream, which finds what the bands could not take.
        if (std::fseek(file, start - 8, SEEK_SET) != 0)
            return false;
    }
    // Room for the rest of the file at once (never more than a stream for these pixels can take), so that
    // the chunks are read into place instead of into a buffer that grows and moves; a plain new[], which
    // nothing writes before the file's bytes.
    const std::size_t room = std::min(fileRest, mostStream);
    const std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[std::max<std::size_t>(room, 1)]);
    adviseLargePages(stream.get(), room);
    std::size_t streamSize = 0;
    const bool whole = readChunks(
        [&](std::size_t length) {
            streamSize += length;
            return stream.get() + streamSize - length;
        },
        [] {});
    if (!whole || streamSize == 0 || inflatedSize / 1100 > streamSize + 1024)
        return false;

    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!inflater)
        return false;
    reserveLargePages(image.samples, inflatedSize);
    image.samples.resize(inflatedSize);
    std::size_t consumed = 0, produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        inflater.get(), stream.get(), streamSize, image.samples.data(), inflatedSize, &consumed, &produced);
    if (result != LIBDEFLATE_SUCCESS || consumed != streamSize || produced != inflatedSize ||
        !unfilterRowsInPlace(image.samples.data(), rowBytes, static_cast<std::size_t>(image.height),
                             image.pixelBytes())) {
        image.samples.clear();
        return false;
    }
    image.samples.resize(rowBytes * static_cast<std::size_t>(image.height));
    if (image.depth == 16)
        runSlices(image.samples.size() / 2, std::size_t(1) << 20, [&](std::size_t from, std::size_t to) {
            pngSamplesFromBigEndian(image.samples.data() + 2 * from, to - from);
        });
    return true;
}

}  // namespace

namespace {
void readPixelsWithLibpng(const std::string& path, HostImage& image);
}  // namespace

bool hasPngSignature(const std::uint8_t* bytes, std::size_t size)
{
    return size >= sizeof kSignature && std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
}

bool readPngFile(const std::string& path, ImageFile& file)
{
    PngReader reader(path);
    PngState& s = reader.state();
    if (!readHeader(s))
        reader.fail();
    png_structp png = s.png;
    png_infop info = s.info;

    std::optional<std::string> colourSpace;
    std::optional<float> gamma;
    describeColours(png, info, colourSpace, gamma);
    png_textp texts = nullptr;
    const int textCount = png_get_text(png, info, &texts, nullptr);
    for (int i = 0; i < textCount; ++i) {
        if (std::strcmp(texts[i].key, "oiio:ColorSpace") == 0) {
            colourSpace = std::string(texts[i].text, texts[i].text_length);
            continue;
        }
        for (const char* name : kKeptNames)
            if (strcasecmp(texts[i].key, name) == 0)
                return false;
    }

    const std::int64_t width = png_get_image_width(png, info);
    const std::int64_t height = png_get_image_height(png, info);
    if (const std::string size = unusableSize(width, height); !size.empty())
        throw HostError(path, size);
    const int channels = png_get_channels(png, info);
    const int depth = png_get_bit_depth(png, info) == 16 ? 16 : 8;
    if (const std::string tooLarge = imageTooLarge(width, height, channels, depth); !tooLarge.empty())
        throw HostError(path, tooLarge);

    file = ImageFile();
    file.format.formatName = "png";
    std::vector<FileAttribute>& kept = file.format.attributes;
    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &resX, &resY, &unit) != 0) {
        // Pixels per metre become pixels per inch.
        const double scale = unit == PNG_RESOLUTION_METER ? 2.54 / 100.0 : 1.0;
        kept.push_back(floatAttribute("XResolution", static_cast<float>(static_cast<float>(resX) * scale)));
        kept.push_back(floatAttribute("YResolution", static_cast<float>(static_cast<float>(resY) * scale)));
        kept.push_back(textAttribute("ResolutionUnit", unit == PNG_RESOLUTION_METER ? "inch" : "none"));
    }
    const float aspect = png_get_pixel_aspect_ratio(png, info);
    if (aspect != 0 && aspect != 1)
        kept.push_back(floatAttribute("PixelAspectRatio", aspect));
    if (colourSpace)
        kept.push_back(textAttribute("oiio:ColorSpace", *colourSpace));
    if (gamma)
        kept.push_back(floatAttribute("oiio:Gamma", *gamma));
    png_charp profileName = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    HostImage& image = file.image;
    if (png_get_iCCP(png, info, &profileName, &compression, &profile, &profileSize) != 0 && profile && profileSize > 0)
        image.iccProfile.assign(profile, profile + profileSize);

    image.width = static_cast<std::int32_t>(width);
    image.height = static_cast<std::int32_t>(height);
    image.colourPlanes = channels >= 3 ? 3 : 1;
    image.hasAlpha = channels == 2 || channels == 4;
    image.depth = depth;
    const std::size_t rowBytes = image.rowBytes();
    if (png_get_rowbytes(png, info) != rowBytes)
        throw HostError(path, readFailureText("png", "unexpected row layout"));

    const bool plain = png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
                       s.fileColourType != PNG_COLOR_TYPE_PALETTE && !s.fileTransparency && s.fileDepth >= 8;
    if (plain && readPlainPixels(s, image))
        return true;
    readPixelsWithLibpng(path, image);
    return true;
}

namespace {

// The pixels through libpng, from a fresh start of the file.
void readPixelsWithLibpng(const std::string& path, HostImage& image)
{
    PngReader reader(path);
    PngState& s = reader.state();
    if (!readHeader(s))
        reader.fail();
    const std::size_t rowBytes = image.rowBytes();
    const std::size_t total = rowBytes * static_cast<std::size_t>(image.height);
    const std::int64_t height = image.height;
    image.samples.clear();
    if (png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE) {
        // The passes fill the whole picture together.
        image.samples.resize(total);
        std::vector<png_bytep> rows(static_cast<std::size_t>(height));
        for (std::size_t y = 0; y < rows.size(); ++y)
            rows[y] = image.samples.data() + y * rowBytes;
        if (!readImage(s, rows.data()))
            reader.fail();
    } else {
        image.samples.reserve(total);
        std::vector<std::uint8_t> band(rowBytes * kBandRows);
        std::vector<png_bytep> rows(kBandRows);
        for (int r = 0; r < kBandRows; ++r)
            rows[static_cast<std::size_t>(r)] = band.data() + static_cast<std::size_t>(r) * rowBytes;
        for (std::int64_t top = 0; top < height; top += kBandRows) {
            const int count = static_cast<int>(std::min<std::int64_t>(kBandRows, height - top));
            if (!readRows(s, rows.data(), static_cast<png_uint_32>(count)))
                reader.fail();
            image.samples.insert(
                image.samples.end(), band.begin(),
                band.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<std::size_t>(count)));
        }
    }
    // What follows the pixels (text, the end chunk) is not read: a file whose pixels are whole reads, as
    // the general library reads it.
}

}  // namespace

namespace {

// The chunks the general library writes for a description, made with libpng the way that library makes them.
struct ChunkPlan {
    std::optional<std::string> colourSpace;
    std::optional<double> gamma;  // the file gamma's inverse: the display gamma
    bool srgb = false;
    bool physical = false;
    png_uint_32 resX = 0, resY = 0;
    int unit = PNG_RESOLUTION_UNKNOWN;
};

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// A number that follows a colour space's name ("Gamma2.2"), or nothing when the rest is not one.
std::optional<float> numberAfter(const std::string& text, std::size_t at)
{
    if (at >= text.size())
        return std::nullopt;
    char* end = nullptr;
    const float value = std::strtof(text.c_str() + at, &end);
    if (end != text.c_str() + text.size() || !(value > 0.01f) || !(value < 100.0f))
        return std::nullopt;
    return value;
}

// The colour spaces written with their own chunks, and those written as a name only.
bool planColourSpace(const std::string& cs, std::optional<float> gammaAttribute, ChunkPlan& plan)
{
    plan.colourSpace = cs;
    if (strcasecmp(cs.c_str(), "sRGB") == 0) {
        plan.srgb = true;
        return true;
    }
    if (strcasecmp(cs.c_str(), "linear") == 0) {
        plan.gamma = 1.0;
        return true;
    }
    for (const char* prefix : {"GammaCorrected", "Gamma"}) {
        if (!startsWithNoCase(cs, prefix))
            continue;
        const std::size_t at = std::strlen(prefix);
        if (at == cs.size()) {
            if (std::strcmp(prefix, "Gamma") == 0)
                return false;
            plan.gamma = gammaAttribute.value_or(1.0f);
            return true;
        }
        const std::optional<float> g = numberAfter(cs, at);
        if (!g)
            return false;
        plan.gamma = *g;
        return true;
    }
    for (const char* plain : {"", "Rec709", "lin_srgb", "scene_linear", "g22_rec709", "AdobeRGB"})
        if (cs == plain)
            return true;
    return false;
}

// Pixels per metre (or per unit) that fit the chunk's field.
bool planResolution(float x, std::optional<float> y, std::optional<float> aspect, const std::string& unitName,
                    ChunkPlan& plan)
{
    // In single precision, as the library computes it, so that the same pixels per metre come out.
    float scale = 1;
    plan.unit = PNG_RESOLUTION_UNKNOWN;
    if (unitName == "inch" || unitName == "in") {
        scale = 100.0f / 2.54f;
        plan.unit = PNG_RESOLUTION_METER;
    } else if (unitName == "cm") {
        scale = 100.0f;
        plan.unit = PNG_RESOLUTION_METER;
    } else if (!(unitName.empty() || unitName == "none")) {
        return false;
    }
    float yRes = y.value_or(x);
    if (aspect)
        yRes = x * *aspect;
    const float px = x * scale, py = yRes * scale;
    if (!(x > 0) || !(yRes > 0) || !(px >= 1) || !(py >= 1) || px > 1e9f || py > 1e9f)
        return false;
    plan.physical = true;
    plan.resX = static_cast<png_uint_32>(px);
    plan.resY = static_cast<png_uint_32>(py);
    return true;
}

struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> bytes;
    char failure[200] = {};
};

extern "C" void writeToMemory(png_structp png, png_bytep data, png_size_t size)
{
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->bytes.insert(state->bytes.end(), data, data + size);
}

extern "C" void flushMemory(png_structp) {}

bool writeProbe(WriteState& state, const HostImage& image, const ChunkPlan& plan, png_textp text, png_bytep row)
{
    if (setjmp(png_jmpbuf(state.png)))
        return false;
    png_set_write_fn(state.png, &state, writeToMemory, flushMemory);
    const int type = image.colourPlanes == 1 ? (image.hasAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                             : (image.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(state.png, state.info, 1, 1, image.depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (plan.srgb)
        png_set_sRGB_gAMA_and_cHRM(state.png, state.info, PNG_sRGB_INTENT_ABSOLUTE);
    else if (plan.gamma)
        png_set_gAMA(state.png, state.info, 1.0 / *plan.gamma);
    if (!image.iccProfile.empty())
        png_set_iCCP(state.png, state.info, "Embedded Profile", 0, image.iccProfile.data(),
                     static_cast<png_uint_32>(image.iccProfile.size()));
    png_set_oFFs(state.png, state.info, 0, 0, PNG_OFFSET_PIXEL);
    if (plan.physical)
        png_set_pHYs(state.png, state.info, plan.resX, plan.resY, plan.unit);
    if (text != nullptr)
        png_set_text(state.png, state.info, text, 1);
    png_write_info(state.png, state.info);
    png_write_row(state.png, row);
    png_write_end(state.png, nullptr);
    return true;
}

}  // namespace

bool makePngChunks(const HostImage& image, const ImageFileFormat& hint, PngExtraChunks& chunks)
{
    std::optional<std::string> colourSpace, unit;
    std::optional<float> gamma, resX, resY, aspect;
    for (const FileAttribute& a : hint.attributes) {
        const bool isFloat = a.kind == FileAttribute::Kind::Float, isText = a.kind == FileAttribute::Kind::Text;
        if (a.name == "Orientation" && a.kind == FileAttribute::Kind::Integer)
            continue;  // PNG has no orientation of its own; the library leaves it out
        if (a.name == "oiio:ColorSpace" && isText)
            colourSpace = a.text;
        else if (a.name == "oiio:Gamma" && isFloat)
            gamma = a.number;
        else if (a.name == "XResolution" && isFloat)
            resX = a.number;
        else if (a.name == "YResolution" && isFloat)
            resY = a.number;
        else if (a.name == "PixelAspectRatio" && isFloat)
            aspect = a.number;
        else if (a.name == "ResolutionUnit" && isText)
            unit = a.text;
        else
            return false;
    }
    ChunkPlan plan;
    if (colourSpace && !planColourSpace(*colourSpace, gamma, plan))
        return false;
    if (aspect && (!(*aspect > 0.001f) || !(*aspect < 1000.0f)))
        return false;
    if (resX || aspect) {
        if (!planResolution(resX.value_or(100.0f), resY, aspect, unit.value_or(""), plan))
            return false;
    } else if (resY) {
        return false;
    }

    WriteState state;
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onPngFailure, onPngWarning);
    if (state.png == nullptr)
        return false;
    state.info = png_create_info_struct(state.png);
    std::string key = "oiio:ColorSpace";
    std::string value = colourSpace.value_or("");
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = key.data();
    text.text = value.data();
    text.text_length = value.size();
    std::vector<std::uint8_t> row(image.pixelBytes(), 0);
    const bool written =
        state.info != nullptr && writeProbe(state, image, plan, colourSpace ? &text : nullptr, row.data());
    png_destroy_write_struct(&state.png, &state.info);
    if (!written)
        return false;
    return splitExtraChunks(state.bytes, chunks);
}

}  // namespace hostkit
