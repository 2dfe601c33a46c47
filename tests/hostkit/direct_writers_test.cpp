// The host's own JPEG and TIFF writers against the general image library's: for a table of pictures and
// descriptions, the same decoded samples and kept description whichever reader reads either file back, the
// same JPEG bytes, the same TIFF tags; and unwritable paths fail without leaving anything.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>

#include "hostkit/atomic_file.h"
#include "hostkit/errors.h"
#include "hostkit/image_file.h"
#include "hostkit/image_library.h"
#include "hostkit/jpeg_writer.h"
#include "hostkit/tiff_writer.h"

// After the host's headers: libtiff declares the interface's integer names again, as deprecated.
#include <tiffio.h>

namespace {

namespace fs = std::filesystem;
using hostkit::FileAttribute;

// A file that cannot be opened gives an empty vector instead of an error, which is how the test
// over the table of cases notices a missing colour profile.
std::vector<std::uint8_t> bytesOf(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    // The empty braces become the end-of-stream iterator, so the vector is built from the range up
    // to the end of the file.
    return {std::istreambuf_iterator<char>(in), {}};
}

FileAttribute number(const char* name, float v)
{
    return hostkit::floatAttribute(name, v);
}
FileAttribute text(const char* name, const char* v)
{
    return hostkit::textAttribute(name, v);
}
FileAttribute integer(const char* name, int v)
{
    // Filled in by hand; the fields for the other kinds keep their defaults, and the kind tells
    // describe() which one to print.
    FileAttribute a;
    a.name = name, a.kind = FileAttribute::Kind::Integer, a.integer = v;
    return a;
}

// Smooth ramps with grain in every plane, at the image's own scale.
hostkit::HostImage testPicture(int w, int h, int colour, bool alpha, int depth, unsigned seed)
{
    // The seed fixes the picture, since the generator's sequence is laid down by the C++ standard:
    // the same arguments give the same samples on each run.
    hostkit::HostImage image = hostkit::makeImage(w, h, colour, alpha, depth);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int p = 0; p < image.planes(); ++p) {
                // The ramp gives 0 to 199 and the grain 0 to 55, so v stays between 0 and 254/255.
                // At x 10, y 4, plane 1 the ramp is 50 + 12 + 40 = 102; with a grain of 20, v is
                // 122/255. That is stored as 122 at depth 8, 15677 at depth 16, where full scale
                // is 32768, and about 0.468 at depth 32. Float samples run from -0.25 to about
                // 1.24, so a writer that clamped to 0..1 would be caught.
                const double v = ((x * 5 + y * 3 + p * 40) % 200 + rng() % 56) / 255.0;
                hostkit::setSample(image, x, y, p,
                                   depth == 8    ? std::round(v * 255)
                                   : depth == 16 ? std::round(v * 32768)
                                                 : v * 1.5 - 0.25);
            }
    return image;
}

// Puts all that a reader kept, apart from the samples, on one line, so that a failed comparison
// shows both descriptions in readable form. Attributes appear in stored order, so a different
// order counts as a difference. The profile is given by size alone; expectSameReading() compares
// its bytes.
std::string describe(const hostkit::ImageFile& f)
{
    std::string t = std::to_string(f.image.width) + "x" + std::to_string(f.image.height) + " planes " +
                    std::to_string(f.image.colourPlanes) + (f.image.hasAlpha ? "+alpha" : "") + " depth " +
                    std::to_string(f.image.depth) + " icc " + std::to_string(f.image.iccProfile.size()) + " |";
    for (const FileAttribute& a : f.format.attributes) {
        // Nine significant digits are enough to tell any two floats apart, so resolutions that
        // differ in the last bit print differently. snprintf cuts what does not fit, so a text of
        // more than 45 characters loses its end here.
        char value[48];
        if (a.kind == FileAttribute::Kind::Integer)
            std::snprintf(value, sizeof value, "i%d", a.integer);
        else if (a.kind == FileAttribute::Kind::Float)
            std::snprintf(value, sizeof value, "f%.9g", static_cast<double>(a.number));
        else
            std::snprintf(value, sizeof value, "'%s'", a.text.c_str());
        t += " " + a.name + "=" + value;
    }
    return t;
}

// The TIFF tags that say how the file is stored and described, as libtiff reads them.
std::string tiffTags(const std::string& file)
{
    // TIFFGetField fails for a tag that is not set, and such a tag adds nothing to the string. A
    // tag written by one writer and left out by the other therefore shows up as a difference.
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (t == nullptr)
        return "unreadable";
    std::string tags;
    for (const auto& [name, tag] :
         std::initializer_list<std::pair<const char*, ttag_t>>{{"compression", TIFFTAG_COMPRESSION},
                                                               {"predictor", TIFFTAG_PREDICTOR},
                                                               {"photometric", TIFFTAG_PHOTOMETRIC},
                                                               {"bits", TIFFTAG_BITSPERSAMPLE},
                                                               {"format", TIFFTAG_SAMPLEFORMAT},
                                                               {"samples", TIFFTAG_SAMPLESPERPIXEL},
                                                               {"planar", TIFFTAG_PLANARCONFIG},
                                                               {"orientation", TIFFTAG_ORIENTATION},
                                                               {"unit", TIFFTAG_RESOLUTIONUNIT}}) {
        // libtiff stores the value through an untyped pointer, so the variable must have the tag's
        // exact width. The tags in this table are all 16-bit; one of another type needs its own
        // read, like those below.
        std::uint16_t v = 0;
        if (TIFFGetField(t, tag, &v) == 1)
            tags += std::string(" ") + name + "=" + std::to_string(v);
    }
    // This count is 32 bits wide and would overrun the variable used in the loop.
    std::uint32_t rows = 0;
    if (TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &rows) == 1)
        tags += " rows=" + std::to_string(rows);
    // The resolution is reported only when both directions are present.
    float x = 0, y = 0;
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) == 1 && TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) == 1)
        tags += " res=" + std::to_string(x) + "," + std::to_string(y);
    std::uint16_t extraCount = 0;
    // libtiff hands out a pointer to its own array, which is valid until the file is closed and
    // must not be freed here. The same goes for the date, software and profile pointers below.
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 && extraCount > 0)
        tags += " extra=" + std::to_string(extra[0]);
    // The two files are written at different moments, so their times may differ by a second.
    // Comparing the length still shows whether both have a date in the same form, which is 19
    // characters for "YYYY:MM:DD HH:MM:SS".
    char* date = nullptr;
    if (TIFFGetField(t, TIFFTAG_DATETIME, &date) == 1)
        tags += " date of " + std::to_string(std::strlen(date)) + " characters";
    char* software = nullptr;
    if (TIFFGetField(t, TIFFTAG_SOFTWARE, &software) == 1)
        tags += std::string(" software=") + software;
    std::uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc) == 1)
        tags += " icc=" + std::to_string(iccSize);
    // The value is the offset of the Exif directory, which may differ between two equivalent
    // files, so it is not printed; the colour space found there is.
    toff_t exif = 0;
    if (TIFFGetField(t, TIFFTAG_EXIFIFD, &exif) == 1) {
        std::uint16_t space = 0;
        // Reading the Exif directory makes it the current one, and the next TIFFGetField looks
        // there instead of in the main directory. This block must therefore stay last: a main tag
        // asked for after it would not be found.
        tags += TIFFReadEXIFDirectory(t, exif) == 1 && TIFFGetField(t, EXIFTAG_COLORSPACE, &space) == 1
                    ? " exif colour space=" + std::to_string(space)
                    : std::string(" exif without colour space");
    }
    TIFFClose(t);
    return tags;
}

// gtest builds a new fixture for each test, so each test has a temporary directory of its own and
// can reuse file names without meeting another test's files.
class DirectWriters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the
        // string holds the real directory name only after the call.
        std::string pattern = (fs::temp_directory_path() / "hostkit-writers-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Writes the picture through the general library, as the program wrote every JPEG and TIFF file before.
    void writeWithLibrary(const std::string& file, const hostkit::HostImage& image,
                          const hostkit::ImageFileFormat& hint, const hostkit::ImageWriteOptions& options)
    {
        // The library writes into the same kind of pending file as the host's own writers, so both
        // results reach their final name the same way. A failed ASSERT inside the lambda leaves
        // the lambda, not the test, but the failure is still recorded.
        hostkit::writeFileAtomically(file, [&](hostkit::PendingFile& pending) {
            int writeError = 0;
            const std::string failure =
                hostkit::imageLibrary().write(file, pending.fd, pending.path, image, hint, options, writeError);
            ASSERT_EQ(failure, "");
            ASSERT_EQ(writeError, 0);
        });
    }

    // Both files read back by the host and by the library: the same samples, profile and description.
    void expectSameReading(const std::string& direct, const std::string& library, const std::string& name)
    {
        // Each reader's view of one file is compared with the same reader's view of the other. The
        // two readers are not compared with each other, as they may keep different descriptions.
        const hostkit::ImageFile hostOfDirect = hostkit::readImageFile(direct);
        const hostkit::ImageFile hostOfLibrary = hostkit::readImageFile(library);
        EXPECT_EQ(describe(hostOfDirect), describe(hostOfLibrary)) << name;
        // Comparing inside EXPECT_TRUE keeps a failure from printing whole sample arrays, as
        // EXPECT_EQ would.
        EXPECT_TRUE(hostOfDirect.image.samples == hostOfLibrary.image.samples) << name << ": the samples differ";
        EXPECT_TRUE(hostOfDirect.image.iccProfile == hostOfLibrary.image.iccProfile) << name;
        hostkit::ImageFile libraryOfDirect, libraryOfLibrary;
        // The library reports failure through the returned text, empty on success. A failure here
        // ends this function only, and the calling test goes on with its next file.
        ASSERT_EQ(hostkit::imageLibrary().read(direct, libraryOfDirect), "") << name;
        ASSERT_EQ(hostkit::imageLibrary().read(library, libraryOfLibrary), "") << name;
        EXPECT_EQ(describe(libraryOfDirect), describe(libraryOfLibrary)) << name;
        EXPECT_TRUE(libraryOfDirect.image.samples == libraryOfLibrary.image.samples) << name;
        EXPECT_TRUE(libraryOfDirect.image.iccProfile == libraryOfLibrary.image.iccProfile) << name;
    }

    fs::path dir_;
};

// The table fills these fields by position, so a new field belongs at the end, with a default, or
// the existing rows change meaning.
struct WriterCase {
    // More than a label: the test looks for "level" and "quality" in it to decide which formats a
    // case is written in.
    const char* name;
    int colour = 3;
    bool alpha = false;
    int depth = 8;
    bool profile = false;
    std::vector<FileAttribute> attributes = {};
    std::optional<int> level = {};  // the TIFF deflate level, the JPEG quality
};

// Taken from the system's Ghostscript files. Where that file is absent the result is empty, and
// the check before the loop stops the test.
std::vector<std::uint8_t> iccProfile()
{
    return bytesOf("/usr/share/color/icc/ghostscript/srgb.icc");
}

TEST_F(DirectWriters, EveryCoveredPictureComesOutAsTheLibraryWritesIt)
{
    // What the host's readers keep: a PNG's resolution is "inch" in pixels per metre, a JPEG's and TIFF's "in".
    const std::vector<FileAttribute> png72 = {text("oiio:ColorSpace", "sRGB"), number("XResolution", 72.0090027f),
                                              number("YResolution", 72.0090027f), text("ResolutionUnit", "inch")};
    // The aspect agrees with the resolutions, 150 / 300 = 0.5. An aspect without resolutions is
    // tried in the next test, among the descriptions that are not covered.
    const std::vector<FileAttribute> tiff300 = {number("XResolution", 300), number("YResolution", 150),
                                                text("ResolutionUnit", "in"), number("PixelAspectRatio", 0.5f)};
    std::vector<WriterCase> cases;
    // Three depths, two plane counts, with and without alpha: twelve plain cases.
    for (const int depth : {8, 16, 32})
        for (const int colour : {1, 3})
            for (const bool alpha : {false, true})
                cases.push_back({"plain", colour, alpha, depth});
    for (const int depth : {8, 16, 32})
        cases.push_back({"profile and a PNG's description", 3, true, depth, true, png72});
    cases.push_back({"grey with a profile", 1, false, 8, true});
    cases.push_back({"a TIFF's 300 x 150 dpi", 3, false, 8, false, tiff300});
    cases.push_back({"per cm",
                     1,
                     false,
                     16,
                     false,
                     {number("XResolution", 50), number("YResolution", 50), text("ResolutionUnit", "cm")}});
    cases.push_back({"unit none",
                     3,
                     false,
                     8,
                     false,
                     {number("XResolution", 2), number("YResolution", 3), text("ResolutionUnit", "none")}});
    cases.push_back({"no unit", 3, false, 8, false, {number("XResolution", 72), number("YResolution", 72)}});
    // Values with no short exact fraction, so the writer has to turn a float into the file's
    // integers just as the library does.
    cases.push_back(
        {"odd resolutions",
         3,
         false,
         8,
         false,
         {number("XResolution", 299.999390f), number("YResolution", 1234.5678f), text("ResolutionUnit", "in")}});
    cases.push_back(
        {"more odd resolutions",
         3,
         false,
         8,
         false,
         {number("XResolution", 150.0001f), number("YResolution", 3.14159265f), text("ResolutionUnit", "cm")}});
    // 70000 is more than the 65535 that JFIF's 16-bit density field can hold, while a TIFF
    // rational can hold it.
    cases.push_back({"huge resolution",
                     3,
                     false,
                     8,
                     false,
                     {number("XResolution", 70000), number("YResolution", 96.012f), text("ResolutionUnit", "in")}});
    cases.push_back({"unit alone", 3, false, 8, false, {text("ResolutionUnit", "in")}});
    // Here the gamma comes with a colour space that names it; a gamma on its own is one of the
    // uncovered descriptions in the next test.
    cases.push_back(
        {"a PNG's gamma", 1, true, 8, false, {text("oiio:ColorSpace", "Gamma2.2"), number("oiio:Gamma", 2.2f)}});
    cases.push_back(
        {"a PNG's linear gamma", 3, false, 16, false, {text("oiio:ColorSpace", "linear"), number("oiio:Gamma", 1.0f)}});
    cases.push_back({"orientation", 3, false, 8, false, {integer("Orientation", 6)}});
    cases.push_back(
        {"orientation 1 and sRGB", 1, true, 8, false, {integer("Orientation", 1), text("oiio:ColorSpace", "sRGB")}});
    // The last value is the deflate level or the JPEG quality. Deflate level 0 stores the data
    // without compressing it, 1 is the fastest and 9 the most thorough.
    cases.push_back({"level 0", 3, true, 16, false, {}, 0});
    cases.push_back({"level 1", 3, false, 32, false, {}, 1});
    cases.push_back({"level 9", 1, false, 8, false, {}, 9});
    cases.push_back({"quality 100", 3, false, 8, false, {}, 100});
    cases.push_back({"quality 1", 1, false, 8, false, {}, 1});

    // A picture read from a JPEG with an Exif block (orientation, resolution) and a profile.
    hostkit::HostImage exifPicture = testPicture(70, 45, 3, false, 8, 3);
    exifPicture.iccProfile = iccProfile();
    hostkit::ImageFileFormat exifHint;
    exifHint.attributes = {integer("Orientation", 8), number("XResolution", 240), number("YResolution", 240),
                           text("ResolutionUnit", "in"), text("oiio:ColorSpace", "sRGB")};
    // The case starts from a file on disk, so that its attributes are those the host's reader
    // really returns and not the ones set above.
    writeWithLibrary(path("exif.jpg"), exifPicture, exifHint, {});
    const hostkit::ImageFile fromExif = hostkit::readImageFile(path("exif.jpg"));

    // Counts files written, not cases. It keeps the file names apart and also shifts the seed, so
    // the pictures change from case to case.
    int n = 0;
    const std::vector<std::uint8_t> icc = iccProfile();
    ASSERT_FALSE(icc.empty());
    // One pass more than the table has rows: the last takes the picture read from the Exif JPEG,
    // and cases[c] is not evaluated there.
    for (std::size_t c = 0; c <= cases.size(); ++c) {
        const bool exif = c == cases.size();
        const WriterCase w = exif ? WriterCase{"read from a JPEG with Exif"} : cases[c];
        hostkit::HostImage image = exif ? fromExif.image : testPicture(67, 41, w.colour, w.alpha, w.depth, 7 + n);
        hostkit::ImageFileFormat hint = exif ? fromExif.format : hostkit::ImageFileFormat{};
        // The Exif case keeps the profile and attributes it was read with.
        if (!exif) {
            hint.attributes = w.attributes;
            if (w.profile)
                image.iccProfile = icc;
        }
        for (const char* extension : {".tif", ".jpg"}) {
            const bool jpeg = std::string_view(extension) == ".jpg";
            // The JPEG writer does not cover float pictures, as the next test checks.
            if (jpeg && image.depth == 32)
                continue;
            // Level and quality share one field, so the name settles which is meant. "level 9" is
            // skipped for JPEG, where 9 would be a quality; "quality 1" is also below 10 but has
            // no "level" in its name, so it is written as JPEG and skipped for TIFF.
            if (jpeg ? (w.level && *w.level < 10 && std::string_view(w.name).find("level") != std::string_view::npos)
                     : std::string_view(w.name).find("quality") != std::string_view::npos)
                continue;
            const std::string name = std::string(w.name) + " " + std::to_string(image.colourPlanes) +
                                     (image.hasAlpha ? "+alpha " : " ") + std::to_string(image.depth) + extension;
            // Without this check, a picture the direct writer declined could be written by the
            // library on both sides, and the comparison would prove nothing.
            ASSERT_TRUE(jpeg ? hostkit::jpegWriterCovers(image, hint) : hostkit::tiffWriterCovers(image, hint)) << name;
            hostkit::ImageWriteOptions options;
            // A case without a level passes an empty option on, so both writers are compared at
            // their defaults too.
            if (jpeg)
                options.jpegQuality = w.level;
            else
                options.compression = w.level;
            const std::string direct = path("direct" + std::to_string(n) + extension);
            // The counter goes up here, after the direct file's name was made, so both files of a
            // pair carry the same number.
            const std::string library = path("library" + std::to_string(n++) + extension);
            hostkit::writeImageFile(direct, image, hint, options);
            writeWithLibrary(library, image, hint, options);
            // JPEG files must match byte for byte. For TIFF the tags are compared here and the
            // samples by the reading below, so the compressed data itself may differ.
            if (jpeg)
                EXPECT_TRUE(bytesOf(direct) == bytesOf(library)) << name << ": the files differ";
            else
                EXPECT_EQ(tiffTags(direct), tiffTags(library)) << name;
            expectSameReading(direct, library, name);
        }
    }
}

TEST_F(DirectWriters, DescriptionsOutsideTheWritersGoToTheLibrary)
{
    const hostkit::HostImage rgb = testPicture(5, 4, 3, false, 8, 1);
    // Each entry must be declined by at least one of the two writers, not necessarily by both,
    // hence the && inside the EXPECT_FALSE below.
    const std::vector<std::pair<const char*, std::vector<FileAttribute>>> descriptions = {
        {"a gamma without a colour space", {number("oiio:Gamma", 2.2f)}},
        {"a colour space of its own", {text("oiio:ColorSpace", "ACEScg")}},
        {"a resolution below 1", {number("XResolution", 0.5f), number("YResolution", 0.5f)}},
        {"an aspect alone", {number("PixelAspectRatio", 1.5f)}},
        {"another attribute", {text("Artist", "someone")}},
        {"an orientation out of range", {integer("Orientation", 9)}},
    };
    for (const auto& [name, attributes] : descriptions) {
        hostkit::ImageFileFormat hint;
        hint.attributes = attributes;
        EXPECT_FALSE(hostkit::jpegWriterCovers(rgb, hint) && hostkit::tiffWriterCovers(rgb, hint)) << name;
        for (const char* extension : {".tif", ".jpg"}) {
            // The name is the same for each description, so from the second one on the write also
            // replaces an existing file.
            const std::string file = path(std::string("other") + extension);
            EXPECT_NO_THROW(hostkit::writeImageFile(file, rgb, hint)) << name << extension;
            EXPECT_NO_THROW(hostkit::readImageFile(file)) << name << extension;
        }
    }
    // The first test shows that plain 32-bit float is covered by the TIFF writer, so it is the
    // half-float hint that makes the difference here.
    hostkit::ImageFileFormat half;
    half.halfFloat = true;
    EXPECT_FALSE(hostkit::tiffWriterCovers(testPicture(5, 4, 3, false, 32, 1), half));
    EXPECT_FALSE(hostkit::jpegWriterCovers(testPicture(5, 4, 3, false, 32, 1), {}));
    // Four colour planes without alpha; the table above covers one and three.
    EXPECT_FALSE(hostkit::tiffWriterCovers(hostkit::makeImage(5, 4, 4, false, 8), {}));
}

TEST_F(DirectWriters, UnwritablePathsFailNamingTheFileAndLeaveNothing)
{
    const hostkit::HostImage image = testPicture(20, 10, 3, true, 8, 2);
    for (const char* name : {"out.tif", "out.jpg"}) {
        // The folder "missing" does not exist, and the emptiness check at the end also shows that
        // the failed write did not create it.
        const std::string file = path(std::string("missing/") + name);
        try {
            hostkit::writeImageFile(file, image);
            // Reached only when the write did not throw, which is itself the failure.
            ADD_FAILURE() << name;
        } catch (const hostkit::HostError& e) {
            EXPECT_EQ(e.where(), file);
        }
        // A folder where the file should be stays a folder.
        fs::create_directory(path(name));
        // The directory already has the target's name, so the finished file cannot be put in its
        // place.
        EXPECT_THROW(hostkit::writeImageFile(path(name), image), hostkit::HostError) << name;
        EXPECT_TRUE(fs::is_directory(path(name)));
        // fs::remove deletes a directory only if it is empty and throws otherwise, so a file left
        // inside would show up here.
        fs::remove(path(name));
    }
    // Also catches a temporary file left beside the target by any of the failed writes.
    EXPECT_TRUE(fs::is_empty(dir_));
}

// The raw (compressed) bytes of every strip of a TIFF file, in order.
std::vector<std::vector<std::uint8_t>> rawStrips(const std::string& file)
{
    std::vector<std::vector<std::uint8_t>> strips;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    // An unreadable file gives no strips; the caller's check of the strip count turns that into a
    // failure.
    if (t == nullptr)
        return strips;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        // The raw size is the number of bytes stored in the file, and TIFFReadRawStrip copies them
        // without inflating, so the comparison sees the deflate output itself.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(TIFFRawStripSize(t, s)));
        // A strip that cannot be read stays in the list as an empty entry, which keeps the
        // positions equal to the strip numbers.
        if (TIFFReadRawStrip(t, s, bytes.data(), static_cast<tmsize_t>(bytes.size())) < 0)
            bytes.clear();
        strips.push_back(std::move(bytes));
    }
    TIFFClose(t);
    return strips;
}

// Strips deflated on several threads come out as on one: the same compressed bytes strip by strip, for
// every depth and layout the threads take, sizes whose last strip is short, and several levels; and they
// read back exactly.
TEST_F(DirectWriters, TiffStripsAreTheSameOnOneThreadAndOnMany)
{
    struct Layout {
        int colour;
        bool alpha;
        int depth;
    };
    const Layout layouts[] = {{1, false, 8}, {3, true, 8}, {3, false, 16}, {1, true, 16}, {3, false, 8}};
    // With 32 rows to a strip, height 70 gives strips of 32, 32 and 6 rows, 33 leaves a last strip
    // of a single row, and 64 divides evenly. Width 1 gives the shortest possible rows.
    const std::pair<int, int> sizes[] = {{37, 70}, {1, 33}, {300, 64}};
    for (const Layout& l : layouts)
        for (const auto& [w, h] : sizes)
            for (const int level : {1, 6, 9}) {
                const std::string name = std::to_string(l.colour) + (l.alpha ? "+alpha " : " ") +
                                         std::to_string(l.depth) + " bits " + std::to_string(w) + "x" +
                                         std::to_string(h) + " level " + std::to_string(level);
                const hostkit::HostImage image = testPicture(w, h, l.colour, l.alpha, l.depth, 5);
                for (const int threads : {1, 4}) {
                    // writeTiff is called directly because the thread count is one of its
                    // arguments. The files are named after that count and are replaced for each
                    // combination.
                    hostkit::writeFileAtomically(path(std::to_string(threads) + ".tif"), [&](hostkit::PendingFile& f) {
                        hostkit::writeTiff(f, image, {}, level, threads);
                    });
                }
                const auto inTurn = rawStrips(path("1.tif"));
                // Rounds up to whole strips: (70 + 31) / 32 = 3 and (64 + 31) / 32 = 2. It also
                // keeps two unreadable files, both with no strips, from passing as equal.
                ASSERT_EQ(inTurn.size(), static_cast<std::size_t>((h + 31) / 32)) << name;
                EXPECT_TRUE(rawStrips(path("4.tif")) == inTurn) << name;
                // Deflate loses nothing, so the samples must match the source exactly. Reading the
                // threaded file is enough, as its strips were just compared with the other's.
                EXPECT_TRUE(hostkit::readImageFile(path("4.tif")).image.samples == image.samples) << name;
            }
}

}  // namespace
