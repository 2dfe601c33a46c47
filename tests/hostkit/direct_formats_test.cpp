// The host's own PNG reader and chunk writer against the general image library: the same samples, layout,
// profile and kept description for every colour type, depth, interlacing and chunk, the same outcome for
// damaged files, and the same chunks written for every description.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include "hostkit/errors.h"
#include "hostkit/image_file.h"
#include "hostkit/image_library.h"
#include "hostkit/png_file.h"
#include "hostkit/processors.h"

// After the host's headers: libtiff declares the interface's integer names again, as deprecated.
#include <tiffio.h>

namespace {

namespace fs = std::filesystem;

// What a PNG file holds, for the test's own libpng writer.
struct PngLayout {
    // Goes into the failure messages, to tell which row of a table went wrong.
    const char* name;
    int colourType;
    // Bits per channel, as in the PNG header: 8 with an RGB colour type makes three bytes a pixel.
    // For a palette it is the size of an index.
    int bitDepth;
    bool interlaced = false;
    bool transparency = false;  // a tRNS chunk: a transparent colour, or alpha for palette entries
    // Called by writeTestPng once header, palette and transparency are set but before anything is
    // written, so it can add chunks or change the writer's settings, such as the row filter. An
    // empty function is skipped.
    std::function<void(png_structp, png_infop)> chunks = {};
};

// Reads the sRGB profile that Ghostscript installs. When the file can't be opened the stream
// starts out failed and the result is an empty vector, not an error; the chunk writer's test
// asserts that it is not empty before relying on it.
std::vector<std::uint8_t> iccProfile()
{
    std::ifstream in("/usr/share/color/icc/ghostscript/srgb.icc", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes one PNG file with libpng, its pixels filled from the seed, so a failing case can be made
// again exactly. It returns void because gtest's ASSERT and FAIL macros return from the function
// they stand in; the caller goes on after such a failure.
void writeTestPng(const std::string& path, const PngLayout& layout, int width, int height, unsigned seed)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error callbacks given, libpng reports an error by jumping back here, where setjmp
    // then returns non-zero. The block frees the writer, closes the file and fails the test with
    // the layout's name.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << layout.name << ": libpng refused the test file";
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), layout.bitDepth,
                 layout.colourType, layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // One entry per possible index: 2 at depth 1, 16 at depth 4, 256 at depth 8. The cap at 8
    // keeps depth 16 from asking for 65536 entries. The colours wrap to a byte, so entry 7 has red
    // 7 * 37 = 259, stored as 3.
    std::vector<png_color> palette(static_cast<std::size_t>(1 << std::min(layout.bitDepth, 8)));
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i * 5)};
    // Alphas for palette entries, wrapped to a byte: entry 0 is fully transparent, entry 8 has 232
    // and entry 9 has 261 - 256 = 5. The other colour types pass a count of 0 and take the
    // transparent colour instead.
    std::vector<png_byte> alphas(palette.size());
    for (std::size_t i = 0; i < alphas.size(); ++i)
        alphas[i] = static_cast<png_byte>(i * 29);
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_color_16 transparent{};
    // A third of the way up the range, so the value fits the depth: 1 at depth 2, 85 at depth 8,
    // 21845 at depth 16.
    transparent.gray = static_cast<png_uint_16>((1 << layout.bitDepth) / 3);
    // These three values must match the pixels planted further down, in every third pixel of the
    // first row. Random 8-bit RGB would hardly ever hit the exact colour, and the transparent case
    // would then go untested.
    transparent.red = 7, transparent.green = 9, transparent.blue = 11;
    // A palette gets alphas for the first half of its entries, 128 of 256 at depth 8. PNG lets the
    // list be shorter than the palette, and the entries past its end are opaque.
    if (layout.transparency)
        png_set_tRNS(png, info, alphas.data(),
                     layout.colourType == PNG_COLOR_TYPE_PALETTE ? static_cast<int>(alphas.size() / 2) : 0,
                     &transparent);
    if (layout.chunks)
        layout.chunks(png, info);
    // Writes everything that comes before the pixel data, so what was set above has to be set by
    // now.
    png_write_info(png, info);
    // libpng counts a palette index as one channel, so the row size below holds for palettes too.
    // The size rounds up to whole bytes: 37 pixels of 1 bit need (37 + 7) / 8 = 5 bytes, and the
    // spare bits at the end are random like the rest.
    const int channels = png_get_channels(png, info);
    const std::size_t rowBytes =
        (static_cast<std::size_t>(width) * static_cast<std::size_t>(channels * layout.bitDepth) + 7) / 8;
    std::vector<png_byte> pixels(rowBytes * static_cast<std::size_t>(height));
    // The C++ standard fixes this generator's sequence, so a seed gives the same bytes with every
    // standard library.
    std::mt19937 rng(seed);
    for (png_byte& b : pixels)
        b = static_cast<png_byte>(rng());
    // Some exact transparent colours, so the tRNS colour is met.
    if (layout.transparency && layout.colourType == PNG_COLOR_TYPE_RGB && layout.bitDepth == 8)
        for (std::size_t i = 0; i + 3 <= rowBytes; i += 9)
            pixels[i] = 7, pixels[i + 1] = 9, pixels[i + 2] = 11;
    // png_write_image takes all the rows at once and goes through the Adam7 passes itself, so
    // interlaced and plain layouts need no separate code.
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = pixels.data() + y * rowBytes;
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void sRGB(png_structp p, png_infop i)
{
    png_set_sRGB(p, i, PNG_sRGB_INTENT_PERCEPTUAL);
}
// The value is in hundred-thousandths and is the exponent the samples were encoded with, the
// inverse of the usual display gamma: 45455 means 0.45455, that is 1 / 2.2.
std::function<void(png_structp, png_infop)> gamma(png_fixed_point g)
{
    // Captured by value, as the returned function is called long after this one has ended.
    return [g](png_structp p, png_infop i) { png_set_gAMA_fixed(p, i, g); };
}
// Pixels per metre when the unit is PNG_RESOLUTION_METER: 2835 * 0.0254 gives 72.009 dpi. With the
// unknown unit the two numbers give just the shape of a pixel.
std::function<void(png_structp, png_infop)> physical(png_uint_32 x, png_uint_32 y, int unit)
{
    return [=](png_structp p, png_infop i) { png_set_pHYs(p, i, x, y, unit); };
}
// Keeps the two pointers, not the characters, so both strings must live until the file is written.
// The callers pass literals.
std::function<void(png_structp, png_infop)> text(const char* key, const char* value)
{
    return [=](png_structp p, png_infop i) {
        png_text t{};
        t.compression = PNG_TEXT_COMPRESSION_NONE;
        t.key = const_cast<char*>(key);
        t.text = const_cast<char*>(value);
        // libpng copies the entry and its strings here, so the local png_text may go out of scope
        // before the file is written. The casts above are needed because its fields are not const.
        png_set_text(p, i, &t, 1);
    };
}
void profile(png_structp p, png_infop i)
{
    // Read once and kept for every later file. The function has the signature of
    // PngLayout::chunks, so a table can name it directly.
    static const std::vector<std::uint8_t> icc = iccProfile();
    png_set_iCCP(p, i, "test profile", 0, icc.data(), static_cast<png_uint_32>(icc.size()));
}

// The three helpers below set the kind together with the one value field that belongs to it.
// describe() looks at the kind to choose the field, so the two must agree.
hostkit::FileAttribute floatAttribute(const char* name, float v)
{
    hostkit::FileAttribute a;
    a.name = name, a.kind = hostkit::FileAttribute::Kind::Float, a.number = v;
    return a;
}
hostkit::FileAttribute textAttribute(const char* name, const char* v)
{
    hostkit::FileAttribute a;
    a.name = name, a.kind = hostkit::FileAttribute::Kind::Text, a.text = v;
    return a;
}
hostkit::FileAttribute intAttribute(const char* name, int v)
{
    hostkit::FileAttribute a;
    a.name = name, a.kind = hostkit::FileAttribute::Kind::Integer, a.integer = v;
    return a;
}

// Gives each test a new directory of its own, so tests can use the same file names, such as
// layout0.png, and still run side by side. The directory and what is in it go when the test ends.
class DirectFormats : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "hostkit-direct-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in the buffer it is given. The pattern
        // therefore has to be a writable string, and the directory's name is read from it
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// Puts all but the samples and the profile's bytes into one line, so a single string comparison
// checks it and a failure shows both sides whole. Attributes come in their stored order, so a
// different order counts as a difference. The profile appears just by its size; its bytes are
// compared separately.
std::string describe(const hostkit::ImageFile& f)
{
    std::string text = std::to_string(f.image.width) + "x" + std::to_string(f.image.height) + " planes " +
                       std::to_string(f.image.colourPlanes) + (f.image.hasAlpha ? "+alpha" : "") + " depth " +
                       std::to_string(f.image.depth) + " icc " + std::to_string(f.image.iccProfile.size()) +
                       " format " + f.format.formatName + " |";
    // The letter before a number keeps the kinds apart: an integer 6 reads i6 and a float 6 reads
    // f6, so a value kept under the wrong kind does not pass.
    for (const hostkit::FileAttribute& a : f.format.attributes) {
        text += " " + a.name + "=";
        if (a.kind == hostkit::FileAttribute::Kind::Integer)
            text += "i" + std::to_string(a.integer);
        else if (a.kind == hostkit::FileAttribute::Kind::Float) {
            // Nine significant digits are enough to tell any two floats apart, so two different
            // values never give the same text, even when they differ in the last bit.
            char number[32];
            std::snprintf(number, sizeof number, "f%.9g", static_cast<double>(a.number));
            text += number;
        } else
            text += "'" + a.text + "'";
    }
    return text;
}

// The host's reading of the file and the library's: the same outcome, and on success the same everything.
void expectSameAsLibrary(const std::string& file, const std::string& name)
{
    // The two readers report failure differently: the host throws a HostError, while the library
    // returns a message that is empty on success. Both are brought to a message here, so they can
    // be compared.
    hostkit::ImageFile direct, library;
    std::string directFailure;
    try {
        direct = hostkit::readImageFile(file);
    } catch (const hostkit::HostError& e) {
        // The error must name the very file that was read, for whichever damage caused it.
        EXPECT_EQ(e.where(), file) << name;
        directFailure = e.message();
    }
    const std::string libraryFailure = hostkit::imageLibrary().read(file, library);
    // Just whether each side failed has to agree. The wording may differ, so both messages go into
    // the output when one side fails alone.
    EXPECT_EQ(directFailure.empty(), libraryFailure.empty())
        << name << ": host says '" << directFailure << "', the library '" << libraryFailure << "'";
    // After a failure on either side there is no pair of pictures to compare. One that failed
    // alone has already been reported above.
    if (!directFailure.empty() || !libraryFailure.empty())
        return;
    // The library's 16-bit samples are in another scale than those readImageFile returns, so they
    // are converted before the comparison. Other depths are compared as they come.
    if (library.image.depth == 16)
        hostkit::fileSamplesToHostScale(library.image, false);
    EXPECT_EQ(describe(direct), describe(library)) << name;
    // Compared inside EXPECT_TRUE, so that gtest does not print the contents of two large arrays.
    // These checks don't stop at the first difference: one run tells whether description, samples
    // or profile differ.
    EXPECT_TRUE(direct.image.samples == library.image.samples) << name << ": the samples differ";
    EXPECT_TRUE(direct.image.iccProfile == library.image.iccProfile) << name << ": the profiles differ";
}

// Writes 24 layouts at three sizes, 72 files, and reads each with both readers.
TEST_F(DirectFormats, EveryPngLayoutReadsAsTheLibraryReadsIt)
{
    // The two flags after the depth are interlacing and transparency, in that order; the last row
    // sets both.
    const PngLayout layouts[] = {
        {"grey1", PNG_COLOR_TYPE_GRAY, 1},
        {"grey2", PNG_COLOR_TYPE_GRAY, 2},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16},
        {"grey8 transparent colour", PNG_COLOR_TYPE_GRAY, 8, false, true},
        {"grey2 transparent colour", PNG_COLOR_TYPE_GRAY, 2, false, true},
        {"grey16 transparent colour", PNG_COLOR_TYPE_GRAY, 16, false, true},
        {"grey+alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"grey+alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16},
        {"rgb8 transparent colour", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb16 transparent colour", PNG_COLOR_TYPE_RGB, 16, false, true},
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
        {"palette1", PNG_COLOR_TYPE_PALETTE, 1},
        {"palette4", PNG_COLOR_TYPE_PALETTE, 4},
        {"palette8", PNG_COLOR_TYPE_PALETTE, 8},
        {"palette8 with alphas", PNG_COLOR_TYPE_PALETTE, 8, false, true},
        {"interlaced rgb8", PNG_COLOR_TYPE_RGB, 8, true},
        {"interlaced rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
        {"interlaced grey1", PNG_COLOR_TYPE_GRAY, 1, true},
        {"interlaced palette", PNG_COLOR_TYPE_PALETTE, 4, true, true},
    };
    int n = 0;
    // The sizes reach different edges. At 1 x 1 an interlaced picture has pixels in just the first
    // of its seven passes. A width of 37 leaves the last byte of a row partly filled at 1, 2 and 4
    // bits. 130 x 70 has several whole groups of 8 x 8 pixels and a partial one at the edges.
    for (const PngLayout& layout : layouts)
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{37, 5}, std::pair{130, 70}}) {
            // The counter is raised in making the name, so layout0.png gets seed 1 below. Each
            // file has a name and a seed of its own.
            const std::string file = path("layout" + std::to_string(n++) + ".png");
            writeTestPng(file, layout, w, h, static_cast<unsigned>(n));
            expectSameAsLibrary(file, std::string(layout.name) + " " + std::to_string(w) + "x" + std::to_string(h));
        }
}

// Each of the five row filters, on its own, at every distance the filters look back (1 to 8 bytes).
TEST_F(DirectFormats, EveryRowFilterAtEveryPixelSizeReadsAsTheLibraryReadsIt)
{
    // libpng takes these as a set of flags from which it may choose row by row. A single flag
    // leaves it no choice, so every row has the filter under test.
    const std::pair<const char*, int> filters[] = {{"none", PNG_FILTER_NONE},
                                                   {"sub", PNG_FILTER_SUB},
                                                   {"up", PNG_FILTER_UP},
                                                   {"average", PNG_FILTER_AVG},
                                                   {"paeth", PNG_FILTER_PAETH}};
    // The filters work on bytes and look back by one whole pixel: 1 byte for grey8, 2 for
    // grey+alpha8 and grey16, 3 for rgb8, 4 for rgba8, 6 for rgb16 and 8 for rgba16.
    const std::tuple<const char*, int, int> layouts[] = {
        {"grey8", PNG_COLOR_TYPE_GRAY, 8},        {"grey+alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8},          {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16},      {"rgb16", PNG_COLOR_TYPE_RGB, 16},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
    };
    int n = 0;
    for (const auto& [layoutName, type, depth] : layouts)
        for (const auto& [filterName, filter] : filters) {
            // A plain copy, because C++17 does not let a lambda capture a name from a structured
            // binding.
            const int chosen = filter;
            // The chunks hook adds no chunk here. It sets the filter, which needs the header to be
            // set and must be done before the first row is written.
            const PngLayout layout{layoutName, type,
                                   depth,      false,
                                   false,      [chosen](png_structp p, png_infop) { png_set_filter(p, 0, chosen); }};
            const std::string file = path("filter" + std::to_string(n++) + ".png");
            // 23 rows give each filter a first row, which has none above it and must take zeros
            // instead, and 22 rows that do have one.
            writeTestPng(file, layout, 61, 23, static_cast<unsigned>(n));
            expectSameAsLibrary(file, std::string(layoutName) + " " + filterName);
        }
}

TEST_F(DirectFormats, EveryChunkTheHostKeepsReadsAsTheLibraryReadsIt)
{
    // Each row adds one kind of chunk, or a pair that has to be weighed against each other, to a
    // small picture. The gammas are 100000 divided by the named value: 55556 for 1.8 and 34000 for
    // 2.94. 99999 lies one step from 1.0, to test where the readers stop calling a value linear.
    const PngLayout layouts[] = {
        {"sRGB", PNG_COLOR_TYPE_RGB, 8, false, false, sRGB},
        {"gamma 2.2", PNG_COLOR_TYPE_RGB, 8, false, false, gamma(45455)},
        {"gamma 1.0", PNG_COLOR_TYPE_RGB, 8, false, false, gamma(100000)},
        {"gamma 1.8", PNG_COLOR_TYPE_RGB, 16, false, false, gamma(55556)},
        {"gamma 2.94", PNG_COLOR_TYPE_RGB, 8, false, false, gamma(34000)},
        {"gamma 0.5", PNG_COLOR_TYPE_RGB, 8, false, false, gamma(200000)},
        {"gamma near 1", PNG_COLOR_TYPE_RGB, 8, false, false, gamma(99999)},
        {"gamma 1.29", PNG_COLOR_TYPE_RGB, 8, false, false, gamma(77777)},
        {"sRGB and gamma", PNG_COLOR_TYPE_RGB, 8, false, false,
         [](png_structp p, png_infop i) { png_set_sRGB_gAMA_and_cHRM(p, i, 0); }},
        {"72 dpi", PNG_COLOR_TYPE_RGB, 8, false, false, physical(2835, 2835, PNG_RESOLUTION_METER)},
        {"300 x 150 dpi", PNG_COLOR_TYPE_RGB, 8, false, false, physical(11811, 5906, PNG_RESOLUTION_METER)},
        {"aspect only", PNG_COLOR_TYPE_GRAY, 8, false, false, physical(2, 3, PNG_RESOLUTION_UNKNOWN)},
        {"square unknown unit", PNG_COLOR_TYPE_GRAY, 8, false, false, physical(5, 5, PNG_RESOLUTION_UNKNOWN)},
        {"profile", PNG_COLOR_TYPE_RGB, 8, false, false, profile},
        {"profile 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, profile},
        {"colour space text", PNG_COLOR_TYPE_RGB, 8, false, false,
         [](png_structp p, png_infop i) {
             // The helpers that take arguments return a function, which is called at once here.
             // Two sources for the colour space are given on purpose, and they disagree: both
             // readers must settle it the same way.
             sRGB(p, i);
             text("oiio:ColorSpace", "Linear")(p, i);
         }},
        {"colour space text and gamma", PNG_COLOR_TYPE_RGB, 8, false, false,
         [](png_structp p, png_infop i) {
             gamma(45455)(p, i);
             text("oiio:ColorSpace", "sRGB")(p, i);
         }},
        {"orientation text", PNG_COLOR_TYPE_RGB, 8, false, false, text("Orientation", "6")},
        {"resolution text", PNG_COLOR_TYPE_RGB, 8, false, false, text("XResolution", "72")},
        {"other text", PNG_COLOR_TYPE_RGB, 8, false, false, text("Comment", "hello")},
        {"time", PNG_COLOR_TYPE_RGB, 8, false, false,
         [](png_structp p, png_infop i) {
             // The fields are year, month, day, hour, minute and second, in that order.
             png_time t{2020, 1, 2, 3, 4, 5};
             png_set_tIME(p, i, &t);
         }},
        {"offset", PNG_COLOR_TYPE_RGB, 8, false, false,
         [](png_structp p, png_infop i) { png_set_oFFs(p, i, 5, 7, PNG_OFFSET_PIXEL); }},
        {"everything", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false,
         [](png_structp p, png_infop i) {
             // A profile and a gamma both speak about colour, so this row also tests which of them
             // the description keeps. The 3780 pixels per metre are 96.012 dpi.
             profile(p, i);
             gamma(45455)(p, i);
             physical(3780, 3780, PNG_RESOLUTION_METER)(p, i);
         }},
    };
    int n = 0;
    for (const PngLayout& layout : layouts) {
        const std::string file = path("chunks" + std::to_string(n++) + ".png");
        writeTestPng(file, layout, 9, 4, static_cast<unsigned>(n));
        expectSameAsLibrary(file, layout.name);
    }
}

// The whole file as bytes; empty when it can't be opened.
std::vector<std::uint8_t> bytesOf(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary that is destroyed at the end of the statement. The bytes are therefore
// flushed and the file closed before a reader opens it. A file of the same name is replaced.
void writeBytes(const std::string& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Offsets of the chunks of a PNG file, by type.
std::vector<std::pair<std::string, std::size_t>> chunkOffsets(const std::vector<std::uint8_t>& b)
{
    // Each offset is that of the chunk's length field: the type stands 4 bytes further, the data
    // 8, and the check sum follows the data.
    std::vector<std::pair<std::string, std::size_t>> chunks;
    // Starts past the 8-byte signature. A chunk takes 12 bytes besides its data: 4 for the length,
    // 4 for the type and 4 for the check sum. The header's 13 data bytes thus put the second chunk
    // at 8 + 12 + 13 = 33. The loop ends when less than an empty chunk is left.
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::size_t length =
            (std::size_t(b[at]) << 24) | (std::size_t(b[at + 1]) << 16) | (std::size_t(b[at + 2]) << 8) | b[at + 3];
        chunks.emplace_back(std::string(b.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                        b.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                            at);
        at += 12 + length;
    }
    return chunks;
}

// Writes one good file, derives the damaged ones from its bytes, and lets expectSameAsLibrary
// check that host and library agree on each. The test doesn't say which damage has to fail: the
// library decides, as a reader may accept some of it.
TEST_F(DirectFormats, DamagedPngFilesFailWhereTheLibraryFailsAndNameTheFile)
{
    const std::string good = path("good.png");
    // The text chunk is there to be damaged: a reader can do without it, unlike the header and the
    // pixel data.
    writeTestPng(good, {"rgb8 with text", PNG_COLOR_TYPE_RGB, 8, false, false, text("Comment", "a note")}, 300, 200, 5);
    const std::vector<std::uint8_t> bytes = bytesOf(good);
    const auto chunks = chunkOffsets(bytes);
    // Finds the first chunk of a type, which matters for IDAT, as libpng splits the pixel data
    // over several. An unknown type gives 0, the start of the signature; the four types asked for
    // below are all in the file.
    auto offsetOf = [&](const char* type) {
        for (const auto& [t, at] : chunks)
            if (t == type)
                return at;
        return std::size_t(0);
    };
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases;
    // 8 bytes are the bare signature, 20 end inside the header just after the width, and 33 hold
    // the signature and the whole header. The end chunk is 12 bytes long, so taking off 13 also
    // removes the last byte of the check sum before it. Taking off 1 cuts the end chunk's own
    // check sum.
    for (const std::size_t size : {std::size_t(8), std::size_t(20), std::size_t(33), bytes.size() / 3, bytes.size() / 2,
                                   bytes.size() - 13, bytes.size() - 1})
        cases.emplace_back("cut at " + std::to_string(size),
                           std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
    // Works on a copy, so each case has one changed bit and the good bytes stay as they were.
    auto flipped = [&](std::size_t at) {
        std::vector<std::uint8_t> b = bytes;
        b[at] ^= 0x40;
        return b;
    };
    // A chunk's data starts 8 bytes after its offset, so this is byte 100 of the first piece of
    // compressed pixels.
    cases.emplace_back("pixel data changed", flipped(offsetOf("IDAT") + 8 + 100));
    // Past 8 bytes of length and type and the header's 13 data bytes comes the first byte of its
    // check sum. The header's values themselves stay right.
    cases.emplace_back("header's check sum wrong", flipped(offsetOf("IHDR") + 8 + 13));
    // This byte is the second letter of the key, so "Comment" turns into "C/mment" and the stored
    // check sum no longer fits the data.
    cases.emplace_back("text's check sum wrong", flipped(offsetOf("tEXt") + 9));
    // The end chunk has no data, so its check sum starts right at 8.
    cases.emplace_back("end's check sum wrong", flipped(offsetOf("IEND") + 8));
    std::vector<std::uint8_t> trailing = bytes;
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
    cases.emplace_back("bytes after the end", trailing);
    std::vector<std::uint8_t> noEnd(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offsetOf("IEND")));
    cases.emplace_back("no end chunk", noEnd);
    // Bytes 16 to 19 are the width: the 8-byte signature, then the header chunk's length and type,
    // then its first field.
    std::vector<std::uint8_t> zeroSize = bytes;
    std::fill(zeroSize.begin() + 16, zeroSize.begin() + 20, 0);
    cases.emplace_back("zero width", zeroSize);
    int n = 0;
    for (const auto& [name, b] : cases) {
        const std::string file = path("damaged" + std::to_string(n++) + ".png");
        writeBytes(file, b);
        expectSameAsLibrary(file, name);
    }
}

// What a JPEG file holds, for the test's own libjpeg writer.
struct JpegLayout {
    // Names the case in messages. The fields are in the order the tables use them, with the rarely
    // set ones last; those are set by name instead.
    const char* name;
    bool grey = false;
    int hSampling = 2, vSampling = 2;  // of the first component; the others are 1 x 1
    bool progressive = false;
    bool arithmetic = false;
    // A restart marker after every so many rows of coded blocks; 0 for none.
    int restartRows = 0;
    // As the JFIF header counts them: unit 0 gives just the ratio of the two densities, 1 is dots
    // per inch, 2 is dots per centimetre.
    int densityUnit = 0, xDensity = 1, yDensity = 1;
    bool profile = false;
    bool comment = false;
    bool rgbInFile = false;  // RGB stored as it is, marked by Adobe's block
    bool exif = false;       // an Exif block with an orientation
    // Without it the file has no JFIF header, and the densities above are then stored nowhere.
    bool jfif = true;
    // An Exif block with a resolution as these quotients, a unit when given, in either byte order.
    std::uint32_t exifX[2] = {0, 0}, exifY[2] = {0, 0};
    // Inch is 2 and centimetre 3, as in TIFF; 0 leaves the tag out.
    int exifUnit = 0;
    bool exifBigEndian = false;
};

// An Exif block: its first directory holds an orientation, the resolution given and the unit given.
std::vector<std::uint8_t> exifBlock(const JpegLayout& l)
{
    // After these six bytes the block is a small TIFF file. Its offsets count from the byte order
    // mark, not from the start of the block.
    std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0};
    const bool big = l.exifBigEndian;
    // The two helpers append a number in the block's byte order: 300, which is 0x012c, becomes 01
    // 2c when big-endian and 2c 01 otherwise.
    auto put16 = [&](std::uint32_t v) {
        if (big)
            b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        else
            b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    };
    auto put32 = [&](std::uint32_t v) {
        if (big)
            b.insert(b.end(), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                               static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
        else
            b.insert(b.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
    };
    // II or MM tells the reader the byte order of all that follows. Then come TIFF's fixed 42 and
    // the offset of the first directory, 8, right behind this header.
    b.insert(b.end(), {static_cast<std::uint8_t>(big ? 'M' : 'I'), static_cast<std::uint8_t>(big ? 'M' : 'I')});
    put16(42);
    put32(8);
    // The horizontal denominator alone decides: when it is set, both directions are written, so
    // exifY must be set along with exifX.
    const bool resolution = l.exifX[1] != 0;
    const std::uint32_t entries = 1 + (resolution ? 2 : 0) + (l.exifUnit ? 1 : 0);
    put16(entries);
    // Where the quotients start: 8 bytes of header, 2 for the number of entries, 12 for each entry
    // and 4 for the link to a next directory. With all four entries that is 8 + 2 + 48 + 4 = 62.
    // It must match what is appended below, or the resolution entries point at the wrong bytes.
    const std::uint32_t data = 8 + 2 + 12 * entries + 4;
    // An entry is a tag, a type, a count and a 4-byte value field. A 16-bit value, type 3, stands
    // in the first half of the field in either byte order, so two zero bytes fill it up. TIFF
    // wants tags in rising order, which is why the unit, 296, comes last.
    put16(274), put16(3), put32(1), put16(6), put16(0);
    if (resolution) {
        // A quotient, type 5, takes 8 bytes and doesn't fit the value field, so the field holds
        // its offset. The vertical one follows 8 bytes after the horizontal one.
        put16(282), put16(5), put32(1), put32(data);
        put16(283), put16(5), put32(1), put32(data + 8);
    }
    if (l.exifUnit)
        put16(296), put16(3), put32(1), put16(static_cast<std::uint32_t>(l.exifUnit)), put16(0);
    // No further directory. These 4 bytes are the last part counted in the data offset above.
    put32(0);
    if (resolution)
        put32(l.exifX[0]), put32(l.exifX[1]), put32(l.exifY[0]), put32(l.exifY[1]);
    return b;
}

// Writes one JPEG file with libjpeg. The order of the settings matters, as some of libjpeg's calls
// reset what others have set.
void writeTestJpeg(const std::string& path, const JpegLayout& layout, int width, int height, unsigned seed)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct c{};
    jpeg_error_mgr errors{};
    // Must be in place before the compressor is created, which can already report errors. The
    // standard handler prints the message and ends the program, so the calls below have no result
    // to check.
    c.err = jpeg_std_error(&errors);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, file);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = layout.grey ? 1 : 3;
    c.in_color_space = layout.grey ? JCS_GRAYSCALE : JCS_RGB;
    // Chooses its defaults from the input colour space, so that has to be set first. It overwrites
    // the sampling factors, the JFIF fields and the coding options, so the layout's own values
    // come after it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // Stores RGB without turning it into YCbCr. The call fills the component table anew, so it
    // must come before the sampling factors are set.
    if (layout.rgbInFile)
        jpeg_set_colorspace(&c, JCS_RGB);
    // Factors of 2 and 2 beside 1 and 1 for the others give 4:2:0: the first component has twice
    // the samples both ways. A grey picture has one component and nothing to sample against, so
    // its factors stay at the default.
    if (!layout.grey) {
        c.comp_info[0].h_samp_factor = layout.hSampling;
        c.comp_info[0].v_samp_factor = layout.vSampling;
    }
    // Builds its list of scans from the number of components and the colour space, so both must be
    // final by now.
    if (layout.progressive)
        jpeg_simple_progression(&c);
    c.arith_code = layout.arithmetic ? TRUE : FALSE;
    c.restart_in_rows = layout.restartRows;
    // Set after the colour space, because choosing one also sets this flag.
    c.write_JFIF_header = layout.jfif ? TRUE : FALSE;
    c.density_unit = static_cast<UINT8>(layout.densityUnit);
    c.X_density = static_cast<UINT16>(layout.xDensity);
    c.Y_density = static_cast<UINT16>(layout.yDensity);
    // Writes the start of the file. Extra markers are accepted between this call and the first row
    // of pixels, so profile, comment and Exif block are all written in that gap.
    jpeg_start_compress(&c, TRUE);
    if (layout.profile) {
        const std::vector<std::uint8_t> icc = iccProfile();
        jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
    }
    // Six bytes are the text without its closing zero, as the marker stores its own length.
    if (layout.comment)
        jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>("a note"), 6);
    if (layout.exif) {
        const std::vector<std::uint8_t> exif = exifBlock(layout);
        // An Exif block goes into the APP1 marker, and its leading letters tell it from other uses
        // of that marker.
        jpeg_write_marker(&c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    }
    std::mt19937 rng(seed);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(c.input_components);
    std::vector<JSAMPLE> row(rowBytes);
    // A sample is a ramp of 0 to 127 plus grain of 0 to 63, so at most 190 and never wrapped. For
    // i = 100 in row 10 the ramp is (300 + 50) % 256 / 2 = 47.
    for (int y = 0; y < height; ++y) {
        // Smooth ramps with grain, so the coder has both edges and flat parts.
        for (std::size_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<JSAMPLE>((i * 3 + static_cast<std::size_t>(y) * 5) % 256 / 2 + rng() % 64);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    // Writes what the coder still holds and the end marker, so the file may be closed only after
    // it.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(file);
}

TEST_F(DirectFormats, EveryJpegLayoutReadsAsTheLibraryReadsIt)
{
    // The values after the name are grey, the two sampling factors, progressive, arithmetic and
    // restart rows; what is left out keeps its default.
    std::vector<JpegLayout> layouts = {
        {"4:2:0"},
        {"grey", true},
        {"4:2:2", false, 2, 1},
        {"4:4:4", false, 1, 1},
        {"4:1:1", false, 4, 1},
        {"4:4:0", false, 1, 2},
        {"progressive", false, 2, 2, true},
        {"arithmetic", false, 2, 2, false, true},
        {"restart markers", false, 2, 2, false, false, 1},
        {"grey progressive", true, 1, 1, true},
    };
    // Starts from the defaults and changes only the named fields, which saves counting positions
    // for fields at the end of the struct.
    auto with = [](const char* name, auto change) {
        JpegLayout l;
        l.name = name;
        change(l);
        return l;
    };
    layouts.push_back(with("300 dpi", [](JpegLayout& l) { l.densityUnit = 1, l.xDensity = 300, l.yDensity = 300; }));
    layouts.push_back(with("72 dpi", [](JpegLayout& l) { l.densityUnit = 1, l.xDensity = 72, l.yDensity = 72; }));
    layouts.push_back(with("per cm", [](JpegLayout& l) { l.densityUnit = 2, l.xDensity = 50, l.yDensity = 40; }));
    layouts.push_back(with("aspect only", [](JpegLayout& l) { l.densityUnit = 0, l.xDensity = 2, l.yDensity = 3; }));
    // Numbers that look like resolutions but have no unit. The readers must agree whether they are
    // densities or just a ratio.
    layouts.push_back(
        with("unitless densities", [](JpegLayout& l) { l.densityUnit = 0, l.xDensity = 200, l.yDensity = 100; }));
    // A density of 1 often stands for "not known". Here it is so in one direction only, with a
    // real value in the other.
    layouts.push_back(
        with("one density of 1", [](JpegLayout& l) { l.densityUnit = 1, l.xDensity = 1, l.yDensity = 96; }));
    layouts.push_back(with("zero densities", [](JpegLayout& l) { l.densityUnit = 1, l.xDensity = 0, l.yDensity = 0; }));
    layouts.push_back(with("profile", [](JpegLayout& l) { l.profile = true; }));
    layouts.push_back(with("comment", [](JpegLayout& l) { l.comment = true; }));
    // Sampling is set to 1 x 1 because red is the first component here: the default of 2 x 2 would
    // halve green and blue instead of colour differences.
    layouts.push_back(
        with("RGB in the file", [](JpegLayout& l) { l.rgbInFile = true, l.hSampling = 1, l.vSampling = 1; }));
    layouts.push_back(
        with("Exif", [](JpegLayout& l) { l.exif = true, l.densityUnit = 1, l.xDensity = 300, l.yDensity = 300; }));
    layouts.push_back(with("Exif orientation only", [](JpegLayout& l) { l.exif = true; }));
    // Each row sets the JFIF header's resolution against the Exif block's, or leaves the header
    // out. 72009 / 1000 is a value that isn't whole, 1 / 3 one that no float holds exactly, and a
    // unit of 0 means the Exif block names none.
    const std::tuple<const char*, bool, int, int, int, std::uint32_t, std::uint32_t, int, bool> exifCases[] = {
        // name, JFIF, its unit, x and y density, the Exif quotient's numerator and denominator, its unit, big-endian
        {"Exif 72 dpi, JFIF 1:1", true, 1, 1, 1, 72, 1, 2, false},
        {"Exif 72.009 dpi, no JFIF", false, 0, 1, 1, 72009, 1000, 2, false},
        {"Exif 300 dpi big-endian, no JFIF", false, 0, 1, 1, 300, 1, 2, true},
        {"Exif third, no JFIF", false, 0, 1, 1, 1, 3, 0, false},
        {"Exif per cm under JFIF 100 per cm", true, 2, 100, 100, 50, 1, 3, false},
        {"Exif 299.999 dpi, JFIF aspect", true, 0, 2, 1, 299999, 1000, 2, false},
        {"Exif without a unit, JFIF 1:1", true, 1, 1, 1, 96, 1, 0, false},
    };
    for (const auto& [name, jfif, unit, xd, yd, num, den, exifUnit, big] : exifCases) {
        // The same quotient serves for both directions. The Exif block is always on here, so each
        // of these files also holds an orientation.
        JpegLayout l;
        l.name = name, l.exif = true, l.jfif = jfif, l.densityUnit = unit, l.xDensity = xd, l.yDensity = yd;
        l.exifX[0] = num, l.exifX[1] = den, l.exifY[0] = num, l.exifY[1] = den, l.exifUnit = exifUnit,
        l.exifBigEndian = big;
        layouts.push_back(l);
    }
    int n = 0;
    for (const JpegLayout& layout : layouts)
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{37, 5}, std::pair{130, 70}}) {
            const std::string file = path("layout" + std::to_string(n++) + ".jpg");
            writeTestJpeg(file, layout, w, h, static_cast<unsigned>(n));
            expectSameAsLibrary(file, std::string(layout.name) + " " + std::to_string(w) + "x" + std::to_string(h));
        }
    // Files as the program writes them, through the general library (with its Exif block).
    for (const auto& [colour, resolution] : {std::pair{3, 72.0090027f}, std::pair{1, 300.0f}, std::pair{3, 0.0f}}) {
        // A small picture whose samples step by 5 and wrap at a byte: sample 52 is 260 - 256 = 4.
        hostkit::HostImage image = hostkit::makeImage(29, 13, colour, false, 8);
        for (std::size_t i = 0; i < image.samples.size(); ++i)
            image.samples[i] = static_cast<std::uint8_t>(i * 5);
        hostkit::ImageFileFormat hint;
        hint.attributes = {textAttribute("oiio:ColorSpace", "sRGB")};
        // A resolution of 0 stands for a description without one. 72.0090027 is what 2835 pixels
        // per metre, the usual PNG form of 72 dpi, comes to in dots per inch.
        if (resolution > 0)
            hint.attributes.insert(hint.attributes.end(), {floatAttribute("XResolution", resolution),
                                                           floatAttribute("YResolution", resolution),
                                                           textAttribute("ResolutionUnit", "inch")});
        // The profile is one for RGB, so the grey picture goes without.
        image.iccProfile = colour == 3 ? iccProfile() : std::vector<std::uint8_t>();
        const std::string file = path("written" + std::to_string(n++) + ".jpg");
        hostkit::writeImageFile(file, image, hint);
        expectSameAsLibrary(file, "written by the program, " + std::to_string(colour) + " planes");
    }
}

TEST_F(DirectFormats, DamagedJpegFilesFailWhereTheLibraryFailsAndNameTheFile)
{
    // Both forms are tested because damage hits them differently: a plain file has one scan from
    // top to bottom, a progressive one has several over the whole picture. The second round
    // replaces the files of the first, which have been read by then.
    for (const bool progressive : {false, true}) {
        const std::string good = path("good.jpg");
        JpegLayout layout{"damage"};
        layout.progressive = progressive;
        writeTestJpeg(good, layout, 300, 200, 9);
        const std::vector<std::uint8_t> bytes = bytesOf(good);
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases;
        // 2 bytes are just the start marker, 20 end within the first header and 400 leave little
        // more than tables. Taking off 2 removes exactly the end marker and leaves all the pixel
        // data.
        for (const std::size_t size : {std::size_t(2), std::size_t(20), std::size_t(400), bytes.size() / 3,
                                       bytes.size() / 2, bytes.size() - 10, bytes.size() - 2})
            cases.emplace_back(
                "cut at " + std::to_string(size),
                std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
        // In a JPEG file the byte 0xff introduces a marker, so a run of 40 in the middle of the
        // coded data breaks the decoder's place in it. The file's length stays the same.
        std::vector<std::uint8_t> corrupt = bytes;
        for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 40; ++i)
            corrupt[i] = 0xff;
        cases.emplace_back("corrupt scan", corrupt);
        std::vector<std::uint8_t> trailing = bytes;
        trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
        cases.emplace_back("bytes after the end", trailing);
        int n = 0;
        for (const auto& [name, b] : cases) {
            const std::string file = path("damaged" + std::to_string(n++) + ".jpg");
            writeBytes(file, b);
            expectSameAsLibrary(file, std::string(progressive ? "progressive " : "") + name);
        }
    }
}

// A description of a file and the image it goes with, for the chunk writer.
struct Description {
    // A plain pointer: the text must outlive the description.
    const char* name;
    std::vector<hostkit::FileAttribute> attributes;
    bool profile = false;
};

// Drops the header, the pixel data and the end, which the chunk writer under test does not make.
// What is left keeps the order of the file, and the test compares in that order.
std::vector<hostkit::PngChunk> splitProbe(const std::vector<std::uint8_t>& bytes)
{
    std::vector<hostkit::PngChunk> kept;
    for (hostkit::PngChunk& c : hostkit::splitPngChunks(bytes.data(), bytes.size())) {
        // The type is a bare run of characters, so the string is built from its two ends.
        const std::string type(c.type.begin(), c.type.end());
        if (type != "IHDR" && type != "IDAT" && type != "IEND")
            kept.push_back(std::move(c));
    }
    return kept;
}

// Has the library write a tiny PNG file for each description, takes its chunks apart and compares
// them with those the host makes for the same picture and description. It works in memory, so it
// needs no directory and no fixture.
TEST(DirectPngChunks, TheHostWritesTheChunksTheLibraryWrites)
{
    using hostkit::FileAttribute;
    // The spellings of the colour space differ on purpose, in case, in the number after "Gamma"
    // and in whether a gamma attribute goes along or contradicts it, as "Gamma1.8 gamma 2.2" does.
    // The "read" rows hold the inexact floats that reading a PNG file gives, which must lead back
    // to its whole number of pixels per metre.
    std::vector<Description> descriptions = {
        {"nothing", {}},
        {"sRGB", {textAttribute("oiio:ColorSpace", "sRGB")}},
        {"srgb", {textAttribute("oiio:ColorSpace", "srgb")}},
        {"linear", {textAttribute("oiio:ColorSpace", "linear"), floatAttribute("oiio:Gamma", 1)}},
        {"Linear", {textAttribute("oiio:ColorSpace", "Linear")}},
        {"Gamma2.2", {textAttribute("oiio:ColorSpace", "Gamma2.2"), floatAttribute("oiio:Gamma", 2.2f)}},
        {"Gamma1.8 gamma 2.2", {textAttribute("oiio:ColorSpace", "Gamma1.8"), floatAttribute("oiio:Gamma", 2.2f)}},
        {"Gamma2.9", {textAttribute("oiio:ColorSpace", "Gamma2.9"), floatAttribute("oiio:Gamma", 2.94f)}},
        {"Gamma0.5", {textAttribute("oiio:ColorSpace", "Gamma0.5"), floatAttribute("oiio:Gamma", 0.5f)}},
        {"GammaCorrected2.4", {textAttribute("oiio:ColorSpace", "GammaCorrected2.4")}},
        {"GammaCorrected with gamma",
         {textAttribute("oiio:ColorSpace", "GammaCorrected"), floatAttribute("oiio:Gamma", 1.8f)}},
        {"GammaCorrected alone", {textAttribute("oiio:ColorSpace", "GammaCorrected")}},
        {"Rec709", {textAttribute("oiio:ColorSpace", "Rec709")}},
        {"lin_srgb", {textAttribute("oiio:ColorSpace", "lin_srgb")}},
        {"empty colour space", {textAttribute("oiio:ColorSpace", "")}},
        {"gamma alone", {floatAttribute("oiio:Gamma", 1.8f)}},
        {"orientation", {intAttribute("Orientation", 6), textAttribute("oiio:ColorSpace", "sRGB")}},
        {"72 dpi",
         {floatAttribute("XResolution", 72), floatAttribute("YResolution", 72),
          textAttribute("ResolutionUnit", "inch")}},
        {"read 72 dpi",
         {floatAttribute("XResolution", 72.0090027f), floatAttribute("YResolution", 72.0090027f),
          textAttribute("ResolutionUnit", "inch")}},
        {"read 300 dpi",
         {floatAttribute("XResolution", 299.99939f), floatAttribute("YResolution", 150.012405f),
          textAttribute("ResolutionUnit", "inch"), floatAttribute("PixelAspectRatio", 0.500042319f)}},
        {"read 1000 dpi",
         {floatAttribute("XResolution", 999.997986f), floatAttribute("YResolution", 999.997986f),
          textAttribute("ResolutionUnit", "inch")}},
        {"read 71.98 dpi",
         {floatAttribute("XResolution", 71.9835968f), floatAttribute("YResolution", 71.9835968f),
          textAttribute("ResolutionUnit", "in")}},
        {"per cm",
         {floatAttribute("XResolution", 300), floatAttribute("YResolution", 150),
          textAttribute("ResolutionUnit", "cm")}},
        {"unit none",
         {floatAttribute("XResolution", 2), floatAttribute("YResolution", 3), textAttribute("ResolutionUnit", "none"),
          floatAttribute("PixelAspectRatio", 1.5f)}},
        {"x only", {floatAttribute("XResolution", 96)}},
        {"aspect only", {floatAttribute("PixelAspectRatio", 0.7f)}},
        {"odd dpi and aspect",
         {floatAttribute("XResolution", 72.3f), floatAttribute("YResolution", 96.7f),
          textAttribute("ResolutionUnit", "inch"), floatAttribute("PixelAspectRatio", 1.5f)}},
        {"profile", {}, true},
        {"profile and sRGB", {textAttribute("oiio:ColorSpace", "sRGB")}, true},
        {"everything",
         {intAttribute("Orientation", 1), floatAttribute("XResolution", 300), floatAttribute("YResolution", 300),
          textAttribute("ResolutionUnit", "inch"), textAttribute("oiio:ColorSpace", "Gamma2.2"),
          floatAttribute("oiio:Gamma", 2.2f)},
         true},
    };
    // Every pixels-per-metre value a PNG file can give in a range round the common ones comes back as it was.
    for (std::uint32_t ppm :
         {1u, 39u, 2834u, 2835u, 2836u, 3779u, 3780u, 3937u, 5905u, 5906u, 11811u, 23622u, 39370u, 393701u}) {
        static std::vector<std::string> names;
        names.push_back("read " + std::to_string(ppm) + " per metre");
        // The resolution as a float, as a reader works it out: 2835 becomes 72.009 and 1 becomes
        // 0.0254. The rounding to float is part of the test, since the writer gets just this value
        // to find the whole number again.
        const float dpi = static_cast<float>(static_cast<float>(ppm) * (2.54 / 100.0));
        descriptions.push_back({names.back().c_str(),
                                {floatAttribute("XResolution", dpi), floatAttribute("YResolution", dpi),
                                 textAttribute("ResolutionUnit", "inch"), textAttribute("oiio:ColorSpace", "sRGB")}});
    }
    const std::vector<std::uint8_t> icc = iccProfile();
    // With an empty profile the profile rows would pass without testing anything, so the test
    // stops here instead.
    ASSERT_FALSE(icc.empty());
    // Counts the rounds the host handles itself. The check at the end allows at most four to be
    // left to the library; without it, a host that refused every description would pass.
    int covered = 0;
    for (const Description& d : descriptions)
        for (const auto& [colour, alpha, depth] : {std::tuple{3, false, 8}, std::tuple{1, true, 16}}) {
            // The samples don't matter, as the pixel data is dropped before the comparison. The
            // two shapes are there because the chunks may depend on colour, alpha and depth.
            hostkit::HostImage image = hostkit::makeImage(2, 2, colour, alpha, depth);
            // The profile describes RGB, so the grey round of such a description is tested without
            // one.
            if (d.profile && colour == 3)
                image.iccProfile = icc;
            hostkit::ImageFileFormat hint;
            hint.attributes = d.attributes;
            std::vector<std::uint8_t> probe;
            // Gives the bytes of the PNG file the library writes for this picture and description,
            // which splitProbe then takes apart.
            ASSERT_TRUE(hostkit::imageLibrary().pngProbe(image, hint, probe)) << d.name;
            const std::vector<hostkit::PngChunk> expected = splitProbe(probe);
            hostkit::PngExtraChunks chunks;
            if (!hostkit::makePngChunks(image, hint, chunks))
                continue;  // left to the library
            ++covered;
            // The chunks before the pixel data, then those after it: the order they have in a
            // file, and so the order of the expected list.
            std::vector<hostkit::PngChunk> made = chunks.beforeImage;
            made.insert(made.end(), chunks.afterImage.begin(), chunks.afterImage.end());
            // Must stop the test when it fails, as the loop below uses one index for both lists.
            ASSERT_EQ(made.size(), expected.size()) << d.name;
            for (std::size_t i = 0; i < made.size(); ++i) {
                EXPECT_EQ(std::string(made[i].type.begin(), made[i].type.end()),
                          std::string(expected[i].type.begin(), expected[i].type.end()))
                    << d.name;
                EXPECT_TRUE(made[i].data == expected[i].data) << d.name << ": chunk " << i;
            }
        }
    // Only the forms no PNG reader gives are left to the library.
    EXPECT_GE(covered, static_cast<int>(2 * descriptions.size()) - 4);
}

// What a TIFF file holds, for the test's own libtiff writer.
struct TiffLayout {
    // The defaults make an 8-bit RGB file with LZW and five rows a strip. A table row names just
    // what differs.
    const char* name;
    int samples = 3;
    int bits = 8;
    int format = SAMPLEFORMAT_UINT;
    int photometric = PHOTOMETRIC_RGB;
    // One of libtiff's compression codes, handed on as it is.
    int compression = COMPRESSION_LZW;
    // 1 stores samples as they are, 2 stores differences from the pixel to the left, and 3 is the
    // form for floats.
    int predictor = 1;
    // Not used for tiled files. A value above the height puts the whole picture into one strip.
    int rowsPerStrip = 5;
    bool tiled = false;
    bool separatePlanes = false;
    // What the samples beyond the colours mean; it matters just when there are more samples than
    // colours.
    int extraKind = EXTRASAMPLE_UNASSALPHA;
    int resolutionUnit = -1;  // -1: no resolution tags; 0: resolutions without a unit tag
    float resX = 0, resY = 0;
    // 0 leaves the tag out, which is a different case from writing the normal orientation, 1.
    int orientation = 0;
    bool profile = false;
    // When not 0, the file gets an Exif directory with this value as its colour space.
    int exifColourSpace = 0;
};

// The tags of a test file of layout l, before its pixels.
void setTestTiffTags(TIFF* t, const TiffLayout& l, int width, int height)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // Has to come before the predictor: that tag belongs to the compression method, and libtiff
    // doesn't accept it until a method that has it is chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression);
    if (l.predictor != 1)
        TIFFSetField(t, TIFFTAG_PREDICTOR, l.predictor);
    // RGB has three colour samples, and the other kinds used here have one. What goes beyond is
    // declared as extra, so five samples in RGB give two extras, both of the same kind.
    const int colour = l.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (l.samples > colour) {
        std::vector<std::uint16_t> kinds(static_cast<std::size_t>(l.samples - colour),
                                         static_cast<std::uint16_t>(l.extraKind));
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, l.samples - colour, kinds.data());
    }
    // One entry per index, 256 for 8 bits, wrapped to 16 bits: entry 85 is 85 * 771 = 65535 and
    // entry 86 starts again at 770. The same table serves for red, green and blue, so the palette
    // holds greys.
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        std::vector<std::uint16_t> map(static_cast<std::size_t>(1) << l.bits);
        for (std::size_t i = 0; i < map.size(); ++i)
            map[i] = static_cast<std::uint16_t>(i * 257 * 3);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // Three cases: below 0 no resolution at all, 0 a resolution without its unit, above 0 both.
    // TIFF takes the inch when the unit is missing, and the readers must agree on that case too.
    if (l.resolutionUnit >= 0) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, l.resX);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, l.resY);
        if (l.resolutionUnit > 0)
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, l.resolutionUnit);
    }
    if (l.orientation)
        TIFFSetField(t, TIFFTAG_ORIENTATION, l.orientation);
    // libtiff keeps a copy of the profile, so the local vector may go before the file is written.
    if (l.profile) {
        const std::vector<std::uint8_t> icc = iccProfile();
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    }
    // TIFF wants tile sides in multiples of 16, so this is the smallest tile there is. Tiles take
    // the place of strips, so a file gets one setting or the other.
    if (l.tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rowsPerStrip);
    }
}

// Random samples of layout l, rows of rowBytes; floats in -0.5..2.5 for a float layout.
std::vector<std::uint8_t> testTiffPixels(const TiffLayout& l, std::size_t rowBytes, int height, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(height));
    // A random part of 0 to 199 plus a part of 0 to 49 that follows the position: at most 248, so
    // nothing wraps.
    for (std::uint8_t& b : pixels)
        b = static_cast<std::uint8_t>(rng() % 200 + (&b - pixels.data()) % 50);
    // Overwrites the bytes with real floats, as random bytes could also form NaNs, which no
    // comparison by value can match. The values run below 0 and above 1, so a reader that clips to
    // that range is caught.
    if (l.format == SAMPLEFORMAT_IEEEFP)
        for (std::size_t i = 0; i < pixels.size() / 4; ++i) {
            // For example, a remainder of 2000 gives 2.0 - 0.5 = 1.5.
            const float v = static_cast<float>(rng() % 3000) / 1000.0f - 0.5f;
            std::memcpy(pixels.data() + 4 * i, &v, 4);
        }
    return pixels;
}

// The pixels as l stores them: in 16 x 16 tiles, in separate planes, or in rows.
void writeTestTiffPixels(TIFF* t, const TiffLayout& l, int width, int height, std::vector<std::uint8_t>& pixels,
                         std::size_t rowBytes, std::size_t sampleBytes)
{
    if (l.tiled) {
        // Tiles and separate planes are copied in whole bytes per sample, so they need layouts of
        // 8 bits or more. Smaller samples have to take the last branch, which hands over packed
        // rows as they are.
        const std::size_t pixelBytes = static_cast<std::size_t>(l.samples) * sampleBytes;
        std::vector<std::uint8_t> tile(16 * 16 * pixelBytes);
        for (int ty = 0; ty < height; ty += 16)
            for (int tx = 0; tx < width; tx += 16) {
                // A tile at the right or lower edge is only partly covered by the picture. Without
                // this it would carry pixels of the tile before it into its unused part.
                std::fill(tile.begin(), tile.end(), 0);
                // Stops at the tile's side or the picture's, whichever comes first. At 37 x 19
                // there are three tiles across and two down, and the last one holds 5 x 3 pixels.
                for (int y = 0; y < 16 && ty + y < height; ++y)
                    for (int x = 0; x < 16 && tx + x < width; ++x)
                        std::memcpy(tile.data() + (static_cast<std::size_t>(y) * 16 + x) * pixelBytes,
                                    pixels.data() + static_cast<std::size_t>(ty + y) * rowBytes +
                                        static_cast<std::size_t>(tx + x) * pixelBytes,
                                    pixelBytes);
                TIFFWriteTile(t, tile.data(), static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty), 0, 0);
            }
    } else if (l.separatePlanes) {
        // Picks one sample out of each pixel to make a row of one plane. With three 8-bit samples,
        // sample 1 of pixel 2 comes from byte 2 * 3 + 1 = 7 of the row.
        std::vector<std::uint8_t> plane(static_cast<std::size_t>(width) * sampleBytes);
        // A whole plane is written before the next one begins. Compressed rows have to be written
        // in sequence, so going from plane to plane within a row would not work.
        for (int s = 0; s < l.samples; ++s)
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x)
                    std::memcpy(plane.data() + static_cast<std::size_t>(x) * sampleBytes,
                                pixels.data() + static_cast<std::size_t>(y) * rowBytes +
                                    (static_cast<std::size_t>(x) * l.samples + s) * sampleBytes,
                                sampleBytes);
                TIFFWriteScanline(t, plane.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(s));
            }
    } else {
        for (int y = 0; y < height; ++y)
            TIFFWriteScanline(t, pixels.data() + static_cast<std::size_t>(y) * rowBytes, static_cast<std::uint32_t>(y),
                              0);
    }
}

// Writes one TIFF file in libtiff's order: tags first, since they decide how pixels are packed,
// then the pixels, then the Exif directory if there is one.
void writeTestTiff(const std::string& path, const TiffLayout& l, int width, int height, unsigned seed)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    setTestTiffTags(t, l, width, height);
    // Where the Exif directory lies isn't known until it has been written, so the tag goes into
    // the main directory as 0 first and gets its real value at the end.
    std::uint64_t exifOffset = 0;
    if (l.exifColourSpace)
        TIFFSetField(t, TIFFTAG_EXIFIFD, exifOffset);
    // 1 byte for 1 and 8 bits, 2 for 16 and 4 for 32.
    const std::size_t sampleBytes = static_cast<std::size_t>(std::max(l.bits, 8) / 8);
    // Below 8 bits the samples are packed and the row is rounded up to a byte: 37 samples of 1 bit
    // take 5 bytes.
    const std::size_t rowBytes = l.bits < 8 ? (static_cast<std::size_t>(width) * l.samples * l.bits + 7) / 8
                                            : static_cast<std::size_t>(width) * l.samples * sampleBytes;
    std::vector<std::uint8_t> pixels = testTiffPixels(l, rowBytes, height, seed);
    writeTestTiffPixels(t, l, width, height, pixels, rowBytes, sampleBytes);
    // The order is fixed by libtiff. The main directory is written first to finish it; then the
    // Exif directory is made and written, which yields its offset. Then the main directory is
    // loaded again, given the offset, and written anew. Without that return to directory 0, the
    // tag would be set on the wrong directory.
    if (l.exifColourSpace) {
        TIFFWriteDirectory(t);
        TIFFCreateEXIFDirectory(t);
        TIFFSetField(t, EXIFTAG_COLORSPACE, l.exifColourSpace);
        TIFFWriteCustomDirectory(t, &exifOffset);
        TIFFSetDirectory(t, 0);
        TIFFSetField(t, TIFFTAG_EXIFIFD, exifOffset);
        TIFFRewriteDirectory(t);
    }
    // Also writes the main directory when no Exif step has done so above.
    TIFFClose(t);
}

TEST_F(DirectFormats, EveryTiffLayoutReadsAsTheLibraryReadsIt)
{
    // The same helper as for JPEG: the defaults first, then the one change that the name tells.
    auto with = [](const char* name, auto change) {
        TiffLayout l;
        l.name = name;
        change(l);
        return l;
    };
    // The rows go from sample types to compression, storage, colour kinds and tags. A reader may
    // handle the common ones itself and pass on the rest; the comparison is the same either way,
    // so the table needn't say which is which.
    const std::vector<TiffLayout> layouts = {
        with("rgb8", [](TiffLayout&) {}),
        with("rgb16", [](TiffLayout& l) { l.bits = 16; }),
        with("rgba8", [](TiffLayout& l) { l.samples = 4; }),
        with("rgba16", [](TiffLayout& l) { l.samples = 4, l.bits = 16; }),
        with("rgb float", [](TiffLayout& l) { l.bits = 32, l.format = SAMPLEFORMAT_IEEEFP; }),
        with("rgba float", [](TiffLayout& l) { l.samples = 4, l.bits = 32, l.format = SAMPLEFORMAT_IEEEFP; }),
        with("grey8", [](TiffLayout& l) { l.samples = 1, l.photometric = PHOTOMETRIC_MINISBLACK; }),
        with("grey16", [](TiffLayout& l) { l.samples = 1, l.bits = 16, l.photometric = PHOTOMETRIC_MINISBLACK; }),
        with("grey+alpha8", [](TiffLayout& l) { l.samples = 2, l.photometric = PHOTOMETRIC_MINISBLACK; }),
        with("grey float",
             [](TiffLayout& l) {
                 l.samples = 1, l.bits = 32, l.format = SAMPLEFORMAT_IEEEFP, l.photometric = PHOTOMETRIC_MINISBLACK;
             }),
        with("uncompressed", [](TiffLayout& l) { l.compression = COMPRESSION_NONE; }),
        with("deflate and predictor",
             [](TiffLayout& l) { l.compression = COMPRESSION_ADOBE_DEFLATE, l.predictor = 2; }),
        with("deflate 16 and predictor",
             [](TiffLayout& l) { l.compression = COMPRESSION_ADOBE_DEFLATE, l.predictor = 2, l.bits = 16; }),
        with("float predictor",
             [](TiffLayout& l) {
                 // Predictor 3 is defined for floats alone, so the depth and the sample format
                 // have to be set with it.
                 l.compression = COMPRESSION_ADOBE_DEFLATE, l.predictor = 3, l.bits = 32,
                 l.format = SAMPLEFORMAT_IEEEFP;
             }),
        with("packbits", [](TiffLayout& l) { l.compression = COMPRESSION_PACKBITS; }),
        with("one strip", [](TiffLayout& l) { l.rowsPerStrip = 100000; }),
        with("row strips", [](TiffLayout& l) { l.rowsPerStrip = 1; }),
        with("associated alpha", [](TiffLayout& l) { l.samples = 4, l.extraKind = EXTRASAMPLE_ASSOCALPHA; }),
        with("two extra samples", [](TiffLayout& l) { l.samples = 5; }),
        with("tiles", [](TiffLayout& l) { l.tiled = true; }),
        with("separate planes", [](TiffLayout& l) { l.separatePlanes = true; }),
        with("min is white", [](TiffLayout& l) { l.samples = 1, l.photometric = PHOTOMETRIC_MINISWHITE; }),
        with("palette", [](TiffLayout& l) { l.samples = 1, l.photometric = PHOTOMETRIC_PALETTE; }),
        with("one bit", [](TiffLayout& l) { l.samples = 1, l.bits = 1, l.photometric = PHOTOMETRIC_MINISBLACK; }),
        with("signed 16", [](TiffLayout& l) { l.bits = 16, l.format = SAMPLEFORMAT_INT; }),
        with("300 x 150 dpi", [](TiffLayout& l) { l.resolutionUnit = RESUNIT_INCH, l.resX = 300, l.resY = 150; }),
        with("per cm", [](TiffLayout& l) { l.resolutionUnit = RESUNIT_CENTIMETER, l.resX = 50, l.resY = 50; }),
        with("unit none", [](TiffLayout& l) { l.resolutionUnit = RESUNIT_NONE, l.resX = 2, l.resY = 3; }),
        with("no unit tag", [](TiffLayout& l) { l.resolutionUnit = 0, l.resX = 72, l.resY = 72; }),
        with("odd resolution",
             [](TiffLayout& l) { l.resolutionUnit = RESUNIT_INCH, l.resX = 72.0090027f, l.resY = 71.5f; }),
        with("orientation 6", [](TiffLayout& l) { l.orientation = 6; }),
        with("orientation 1", [](TiffLayout& l) { l.orientation = 1; }),
        with("profile", [](TiffLayout& l) { l.profile = true; }),
        with("Exif sRGB", [](TiffLayout& l) { l.exifColourSpace = 1; }),
        with("Exif uncalibrated", [](TiffLayout& l) { l.exifColourSpace = 0xffff; }),
    };
    int n = 0;
    // With five rows a strip, 19 rows make three full strips and a last one of four, and neither
    // 37 nor 19 is a multiple of the tile's 16. At 1 x 1 every strip and tile is nearly empty.
    for (const TiffLayout& layout : layouts)
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{37, 19}}) {
            const std::string file = path("layout" + std::to_string(n++) + ".tif");
            writeTestTiff(file, layout, w, h, static_cast<unsigned>(n));
            expectSameAsLibrary(file, std::string(layout.name) + " " + std::to_string(w) + "x" + std::to_string(h));
        }
    // Files as the program writes them, through the general library, with what a PNG's reading keeps.
    for (const auto& [colour, alpha, depth] :
         {std::tuple{3, false, 8}, std::tuple{1, true, 16}, std::tuple{3, true, 32}}) {
        // One picture for each depth the program writes here: 8-bit RGB, 16-bit grey with alpha
        // and float RGB with alpha.
        hostkit::HostImage image = hostkit::makeImage(23, 11, colour, alpha, depth);
        // For floats every fourth byte is 0x3f. On a little-endian machine that is the top byte,
        // which holds each value from 0.5 up to just under 2 and so keeps out NaNs and infinities.
        for (std::size_t i = 0; i < image.samples.size(); ++i)
            image.samples[i] = static_cast<std::uint8_t>(depth == 32 ? (i % 4 == 3 ? 0x3f : i) : i * 7);
        // Clears the top bit of each sample's high byte, again as little-endian machines store it,
        // so that no 16-bit sample is above 32767.
        if (depth == 16)
            for (std::size_t i = 1; i < image.samples.size(); i += 2)
                image.samples[i] &= 0x7f;
        hostkit::ImageFileFormat hint;
        hint.attributes = {textAttribute("oiio:ColorSpace", "sRGB"), floatAttribute("XResolution", 72.0090027f),
                           floatAttribute("YResolution", 72.0090027f), textAttribute("ResolutionUnit", "inch")};
        image.iccProfile = colour == 3 ? iccProfile() : std::vector<std::uint8_t>();
        const std::string file = path("written" + std::to_string(n++) + ".tif");
        hostkit::writeImageFile(file, image, hint);
        expectSameAsLibrary(file, "written by the program, depth " + std::to_string(depth));
    }
}

// Pictures of a megabyte or more, whose strips are decoded on every processor.
TEST_F(DirectFormats, LargeTiffsReadOnEveryProcessorAsTheLibraryReadsThem)
{
    // At 700 x 600 these are 1.26, 3.36 and 1.68 million bytes of samples, each in 120 strips of
    // five rows.
    const TiffLayout layouts[] = {
        {"rgb8 LZW"},
        {"rgba16 deflate and predictor", 4, 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 2},
        {"grey float predictor", 1, 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, 3},
    };
    int n = 0;
    for (const TiffLayout& layout : layouts) {
        const std::string file = path("large" + std::to_string(n++) + ".tif");
        writeTestTiff(file, layout, 700, 600, static_cast<unsigned>(n));
        expectSameAsLibrary(file, layout.name);
    }

    // A damaged strip in the middle fails where the library fails, with the same words on one processor
    // and on all: those of the first strip that fails.
    TiffLayout layout{"damaged"};
    // With deflate each strip is a zlib stream of its own, whose first byte can be spoilt so that
    // the strip fails at once.
    layout.compression = COMPRESSION_ADOBE_DEFLATE;
    const std::string file = path("large-damaged.tif");
    writeTestTiff(file, layout, 700, 600, 9);
    // The zlib headers of four strips in a row spoilt: strips decoded at the same time.
    std::vector<std::uint64_t> offsets;
    {
        // The file is opened with libtiff just to learn where the strips lie. The array belongs to
        // the open file, so it is copied before the file is closed.
        TIFF* t = TIFFOpen(file.c_str(), "r");
        ASSERT_NE(t, nullptr);
        std::uint64_t* stripOffsets = nullptr;
        ASSERT_EQ(TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &stripOffsets), 1);
        offsets.assign(stripOffsets, stripOffsets + TIFFNumberOfStrips(t));
        TIFFClose(t);
    }
    // 600 rows at five a strip make 120 strips. The check makes sure that strips 40 to 43 exist
    // and lie well inside the file.
    ASSERT_GT(offsets.size(), 90u);
    std::vector<std::uint8_t> bytes = bytesOf(file);
    // The low four bits of a zlib stream's first byte name its method, and deflate is 8. Flipping
    // them gives 8 ^ 15 = 7, which zlib refuses.
    for (const std::size_t strip : {std::size_t(40), std::size_t(41), std::size_t(42), std::size_t(43)})
        bytes[static_cast<std::size_t>(offsets[strip])] ^= 0x0f;
    writeBytes(file, bytes);
    expectSameAsLibrary(file, "damaged strips");
    // Returns the host's message, or "read" when the file is read without an error, so that both
    // outcomes can be compared as text.
    const auto failure = [&] {
        try {
            hostkit::readImageFile(file);
        } catch (const hostkit::HostError& e) {
            return e.message();
        }
        return std::string("read");
    };
    std::string oneProcessor;
    {
        // The limit holds until the end of this block, so the runs below use all processors again.
        hostkit::ScopedProcessorLimit limit(1);
        oneProcessor = failure();
    }
    // Without this, reading the damaged file without an error every time would also count as the
    // same outcome.
    EXPECT_NE(oneProcessor, "read");
    // Which thread meets its damaged strip first can change from run to run, so one equal message
    // would prove little. Five runs give a wrong choice more chances to show.
    for (int run = 0; run < 5; ++run)
        EXPECT_EQ(failure(), oneProcessor);
}

TEST_F(DirectFormats, DamagedTiffFilesFailWhereTheLibraryFailsAndNameTheFile)
{
    const std::string good = path("good.tif");
    TiffLayout layout{"damage"};
    // Deflate notices changed bytes, while uncompressed strips would just give other samples.
    layout.compression = COMPRESSION_ADOBE_DEFLATE;
    writeTestTiff(good, layout, 120, 90, 4);
    const std::vector<std::uint8_t> bytes = bytesOf(good);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases;
    // 4 bytes are the byte order mark and the version, and 8 the whole header without anything it
    // points to. libtiff writes the directory behind the strips, so the cuts near the end fall
    // there and not in the pixels.
    for (const std::size_t size : {std::size_t(4), std::size_t(8), std::size_t(100), bytes.size() / 3, bytes.size() / 2,
                                   bytes.size() - 30, bytes.size() - 1})
        cases.emplace_back("cut at " + std::to_string(size),
                           std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)));
    // These 60 bytes lie in the first strip, which starts behind the 8-byte header: five rows of
    // 120 pixels are 1800 bytes, and random samples hardly shrink.
    std::vector<std::uint8_t> corrupt = bytes;
    for (std::size_t i = 200; i < 260 && i < corrupt.size(); ++i)
        corrupt[i] ^= 0x5a;
    cases.emplace_back("corrupt strip", corrupt);
    int n = 0;
    for (const auto& [name, b] : cases) {
        const std::string file = path("damaged" + std::to_string(n++) + ".tif");
        writeBytes(file, b);
        expectSameAsLibrary(file, name);
    }
    // A fixed file from the test data, not one made here, so this check doesn't depend on what the
    // libtiff in use writes.
    expectSameAsLibrary(std::string(PRISMATORIA_TEST_DATA_DIR) + "/images/tiff16-damaged-strips.tif",
                        "damaged 16-bit strips");
}

}  // namespace
