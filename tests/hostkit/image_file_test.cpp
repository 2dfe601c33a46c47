// Image files: the 16-bit scale, exact round trips of every layout and depth, profiles, masks and bad files.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>

#include "hostkit/atomic_file.h"
#include "hostkit/errors.h"
#include "hostkit/image_file.h"
#include "hostkit/png_writer.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh directory: SetUp creates it and TearDown removes it with everything
// inside. Counts from filesInDir() therefore cover what the current test and the host wrote, and
// nothing from other tests.
class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string. Only after the call does it hold the real directory name.
        std::string pattern = (fs::temp_directory_path() / "hostkit-images-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::size_t filesInDir() const
    {
        // Counts the direct entries of the directory, whatever their names, so a temporary file
        // left by a failed write shows up even if its name is unknown.
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    fs::path dir_;
};

// Random samples on the image's own scale: 0..255, 0..32768, or floats including values outside 0..1.
hostkit::HostImage randomImage(int w, int h, int colour, bool alpha, int depth, bool halfValues, unsigned seed)
{
    hostkit::HostImage image = hostkit::makeImage(w, h, colour, alpha, depth);
    // The standard fixes the sequence mt19937 yields for a seed, and the samples come from it by
    // plain remainders. One seed thus gives the same picture on every run.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int p = 0; p < image.planes(); ++p) {
                // The 16-bit remainder is 32769 because 32768 is itself a valid sample. Half
                // values are n / 1024 with n from -1024 to 2047, and the cast to int comes first
                // so that the subtraction can go negative. Full floats run from -0.25 to about
                // 1.66 in steps of 2^-19, which a 32-bit float holds without rounding.
                double v;
                if (depth == 8)
                    v = rng() % 256;
                else if (depth == 16)
                    v = rng() % 32769;
                else if (halfValues)
                    v = (static_cast<int>(rng() % 3072) - 1024) / 1024.0;  // -1 to 2 in steps a half float holds
                else
                    v = std::ldexp(static_cast<double>(rng() % 1000000), -19) - 0.25;
                hostkit::setSample(image, x, y, p, v);
            }
    return image;
}

TEST(SixteenBitScale, HostValuesSurviveTheFileExactly)
{
    for (std::uint32_t v = 0; v <= 32768; ++v)
        ASSERT_EQ(hostkit::fileToHost16(hostkit::hostToFile16(static_cast<std::uint16_t>(v))), v) << v;
    EXPECT_EQ(hostkit::fileToHost16(65535), 32768);
    EXPECT_EQ(hostkit::hostToFile16(32768), 65535);
    // 65536 file values cannot all fit 32769 host values: each comes back within one step, and a second
    // pass through the host changes nothing.
    for (std::uint32_t v = 0; v <= 65535; ++v) {
        // The counter is 32 bits wide because a 16-bit one would wrap from 65535 to 0 and the loop
        // would not end. The first trip may move a value by one; `once` is the value that must
        // then stay put.
        const std::uint16_t once = hostkit::hostToFile16(hostkit::fileToHost16(static_cast<std::uint16_t>(v)));
        ASSERT_LE(std::abs(int(once) - int(v)), 1) << v;
        ASSERT_EQ(hostkit::hostToFile16(hostkit::fileToHost16(once)), once) << v;
    }
}

TEST_F(ImageFileTest, EveryLayoutAndDepthRoundTripsExactly)
{
    struct Case {
        const char* name;
        int colour;
        bool alpha;
        int depth;
        bool half;
    } cases[] = {
        {"rgb8.png", 3, false, 8, false},   {"rgba8.png", 3, true, 8, false},    {"grey8.png", 1, false, 8, false},
        {"greya8.png", 1, true, 8, false},  {"rgb16.png", 3, false, 16, false},  {"greya16.png", 1, true, 16, false},
        {"rgba16.tif", 3, true, 16, false}, {"grey8.tif", 1, false, 8, false},   {"rgb32.tif", 3, false, 32, false},
        {"rgba32.exr", 3, true, 32, false}, {"grey32.exr", 1, false, 32, false}, {"rgbhalf.exr", 3, false, 32, true},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        const hostkit::HostImage image = randomImage(35, 39, c.colour, c.alpha, c.depth, c.half, seed++);
        hostkit::ImageFileFormat format;
        format.halfFloat = c.half;
        hostkit::writeImageFile(path(c.name), image, format);
        const hostkit::ImageFile back = hostkit::readImageFile(path(c.name));
        EXPECT_EQ(back.image.width, 35) << c.name;
        EXPECT_EQ(back.image.height, 39) << c.name;
        EXPECT_EQ(back.image.colourPlanes, c.colour) << c.name;
        EXPECT_EQ(back.image.hasAlpha, c.alpha) << c.name;
        EXPECT_EQ(back.image.depth, c.depth) << c.name;
        EXPECT_EQ(back.format.halfFloat, c.half) << c.name;
        EXPECT_TRUE(back.image.samples == image.samples) << c.name << ": samples changed";
    }
    EXPECT_EQ(filesInDir(), std::size(cases)) << "no temporary files are left behind";
}

TEST_F(ImageFileTest, ModesOfImages)
{
    // Alpha is on in the first and fourth images and off in the others: the mode follows from the
    // colour planes and the depth, and an alpha plane does not change it.
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 1, true, 8)), plugInModeGrayScale);
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 3, false, 8)), plugInModeRGBColor);
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 1, false, 16)), plugInModeGray16);
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 3, true, 16)), plugInModeRGB48);
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 3, false, 32)), plugInModeRGB96);
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 1, false, 32)), plugInModeGray32);

    // A CMYK TIFF keeps its four ink planes and is mode 4.
    auto out = OIIO::ImageOutput::create("tif");
    OIIO::ImageSpec spec(3, 2, 4, OIIO::TypeDesc::UINT8);
    // Four 8-bit channels could just as well be RGB with alpha, so the file has to state that they
    // are inks.
    spec.attribute("tiff:ColorSpace", "CMYK");
    const std::vector<std::uint8_t> inks(3 * 2 * 4, 60);
    ASSERT_TRUE(out->open(path("cmyk.tif"), spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, inks.data()));
    // The file must be closed before it is read back, since a writer may hold data until then.
    out->close();
    const hostkit::ImageFile cmyk = hostkit::readImageFile(path("cmyk.tif"));
    EXPECT_EQ(hostkit::imageModeOf(cmyk.image), plugInModeCMYKColor);
    EXPECT_EQ(cmyk.image.planes(), 4);
}

TEST_F(ImageFileTest, ProfileOrientationAndResolutionTravelWithTheImage)
{
    hostkit::HostImage image = randomImage(4, 4, 3, false, 8, false, 7);
    // The bytes are compared as an opaque block. The zeros at the front would expose a copy that
    // treats the profile as text and stops at the first zero.
    image.iccProfile = {0, 0, 1, 2, 'a', 'c', 's', 'p', 9, 8, 7};
    hostkit::ImageFileFormat format;
    // The kind tells which of the three value fields counts: integer, number or text, in that
    // order. The value 6 differs from the usual orientation of 1, so a dropped attribute cannot
    // pass as a default.
    hostkit::FileAttribute orientation{"Orientation", hostkit::FileAttribute::Kind::Integer, 6, 0, ""};
    hostkit::FileAttribute resolution{"XResolution", hostkit::FileAttribute::Kind::Float, 0, 300, ""};
    format.attributes = {orientation, resolution};
    hostkit::writeImageFile(path("icc.tif"), image, format);
    const hostkit::ImageFile back = hostkit::readImageFile(path("icc.tif"));
    EXPECT_EQ(back.image.iccProfile, image.iccProfile);
    // Writes again from what was read, using back.format. The attributes are looked up only in
    // this second file, so they must survive two writes and two reads.
    hostkit::writeImageFile(path("copy.tif"), back.image, back.format);
    const hostkit::ImageFile copy = hostkit::readImageFile(path("copy.tif"));
    bool sawOrientation = false, sawResolution = false;
    // The reader may report further attributes and in another order, so the loop searches the list
    // instead of comparing it whole.
    for (const hostkit::FileAttribute& a : copy.format.attributes) {
        sawOrientation = sawOrientation || (a.name == "Orientation" && a.integer == 6);
        sawResolution = sawResolution || (a.name == "XResolution" && a.number == 300);
    }
    EXPECT_TRUE(sawOrientation && sawResolution);
}

// A TIFF whose attributes need a directory of their own (EXIF) must still be one whole file: its writer links
// the directories by reading the file back.
TEST_F(ImageFileTest, TiffWithExifAttributesReadsBackWhole)
{
    const hostkit::HostImage image = randomImage(99, 37, 3, false, 8, false, 11);
    hostkit::ImageFileFormat format;
    format.attributes = {{"Exif:ColorSpace", hostkit::FileAttribute::Kind::Integer, 1, 0, ""},
                         {"XResolution", hostkit::FileAttribute::Kind::Float, 0, 72, ""}};
    hostkit::writeImageFile(path("exif.tif"), image, format);
    const hostkit::ImageFile back = hostkit::readImageFile(path("exif.tif"));
    EXPECT_EQ(back.image.width, 99);
    EXPECT_EQ(back.image.height, 37);
    EXPECT_EQ(back.image.samples, image.samples);
    // Opens the file with the library directly, so the EXIF value is confirmed without going
    // through the host's own reader.
    auto in = OIIO::ImageInput::open(path("exif.tif"));
    ASSERT_TRUE(in) << OIIO::geterror();
    EXPECT_EQ(in->spec().get_int_attribute("Exif:ColorSpace"), 1);
}

TEST_F(ImageFileTest, BadFilesAreRefusedWithTheirName)
{
    const hostkit::HostImage image = randomImage(35, 39, 3, false, 8, false, 3);
    hostkit::writeImageFile(path("good.png"), image);
    std::ifstream in(path("good.png"), std::ios::binary);
    // The extra parentheses around the first iterator keep the compiler from taking this line for
    // a function declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Half of the file still begins with a valid signature and header, so the reader gets past the
    // first checks and must notice that the rest is cut off.
    std::ofstream(path("truncated.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    // The unnamed stream creates an empty file and closes it at the end of the statement.
    std::ofstream(path("empty.png"), std::ios::binary);
    std::ofstream(path("text.png"), std::ios::binary) << "not an image at all";
    for (const char* name : {"truncated.png", "empty.png", "text.png", "missing.png"}) {
        try {
            // missing.png is the one name that was not created. A try block is used instead of
            // EXPECT_THROW because where() of the caught error is checked as well.
            hostkit::readImageFile(path(name));
            ADD_FAILURE() << name << " was read";
        } catch (const hostkit::HostError& e) {
            EXPECT_EQ(e.where(), path(name));
        }
    }
    // An unwritable output leaves nothing behind, and an existing file stays as it was.
    EXPECT_THROW(hostkit::writeImageFile(path("no/such/folder/out.png"), image), hostkit::HostError);
    EXPECT_THROW(hostkit::writeImageFile(path("out.unknownformat"), image), hostkit::HostError);
    const std::size_t before = filesInDir();
    hostkit::HostImage floats = randomImage(3, 3, 3, false, 32, false, 4);
    // PNG has no float samples, yet the write must succeed. good.png exists already, so the number
    // of entries stays equal unless something extra is left behind.
    EXPECT_NO_THROW(hostkit::writeImageFile(path("good.png"), floats));
    EXPECT_EQ(filesInDir(), before);
}

TEST_F(ImageFileTest, AnImageIsReadAgainOnlyFromTheFileItWasReadFrom)
{
    const hostkit::HostImage image = randomImage(40, 30, 3, true, 16, false, 5);
    hostkit::writeImageFile(path("in.png"), image);
    hostkit::writeImageFile(path("other.png"), randomImage(40, 30, 3, true, 16, false, 6));
    EXPECT_FALSE(hostkit::imageFileRereader(path("missing.png")));
    EXPECT_FALSE(hostkit::imageFileRereader(dir_.string()));

    const auto again = hostkit::imageFileRereader(path("in.png"));
    const hostkit::HostImage first = hostkit::readImageFile(path("in.png")).image;
    ASSERT_TRUE(again);
    EXPECT_EQ(again().samples, first.samples);
    EXPECT_EQ(again().samples, first.samples);
    // Replaced by another file of the same size, or written over in place with the same bytes: refused.
    const auto replaced = hostkit::imageFileRereader(path("in.png"));
    fs::rename(path("other.png"), path("in.png"));
    const auto rewritten = hostkit::imageFileRereader(path("in.png"));
    std::ifstream in(path("in.png"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file system's clock moves in ticks of a few milliseconds: written again until the write shows.
    struct stat before {
    }, now{};
    ASSERT_EQ(::stat(path("in.png").c_str(), &before), 0);
    for (int tries = 0; tries < 200; ++tries) {
        std::ofstream(path("in.png"), std::ios::binary | std::ios::in) << bytes;
        ASSERT_EQ(::stat(path("in.png").c_str(), &now), 0);
        if (now.st_ctim.tv_nsec != before.st_ctim.tv_nsec || now.st_ctim.tv_sec != before.st_ctim.tv_sec)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto* reader : {&replaced, &rewritten}) {
        try {
            (*reader)();
            ADD_FAILURE() << "a changed file was read again";
        } catch (const hostkit::HostError& e) {
            EXPECT_EQ(e.where(), path("in.png"));
            EXPECT_EQ(e.message(), "changed while the filter ran, which needed its pixels again");
        }
    }
}

TEST_F(ImageFileTest, MasksMustBeGreyEightBitOfTheImageSize)
{
    // Each refused file differs from mask.png in one property, its depth or its colour planes, so
    // each refusal has one cause.
    hostkit::writeImageFile(path("mask.png"), randomImage(5, 4, 1, false, 8, false, 5));
    hostkit::writeImageFile(path("mask16.png"), randomImage(5, 4, 1, false, 16, false, 5));
    hostkit::writeImageFile(path("maskrgb.png"), randomImage(5, 4, 3, false, 8, false, 5));
    EXPECT_EQ(hostkit::readMaskFile(path("mask.png"), 5, 4).samples.size(), 20u);
    // 4 x 5 has the same 20 samples as 5 x 4, so comparing sample counts alone would let this
    // through; width and height have to be compared one by one.
    EXPECT_THROW(hostkit::readMaskFile(path("mask.png"), 4, 5), hostkit::HostError);
    EXPECT_THROW(hostkit::readMaskFile(path("mask16.png"), 5, 4), hostkit::HostError);
    EXPECT_THROW(hostkit::readMaskFile(path("maskrgb.png"), 5, 4), hostkit::HostError);
}

std::string dataFile(const std::string& name)
{
    return std::string(PRISMATORIA_TEST_DATA_DIR) + "/images/" + name;
}

// A PNG of nothing but a header that claims width x height RGB 8-bit samples (and an end marker); with
// bandIndex, also the index of a picture cut into bands of 16 rows, as the host's writer cuts them, and the
// start of its image data.
std::vector<std::uint8_t> pngHeaderOnly(std::uint32_t width, std::uint32_t height, bool bandIndex = false)
{
    auto crc = [](const std::uint8_t* p, std::size_t n) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= p[i];
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
        return c ^ 0xFFFFFFFFu;
    };
    std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
        std::vector<std::uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        const std::uint32_t n = static_cast<std::uint32_t>(data.size());
        for (int s = 24; s >= 0; s -= 8)
            file.push_back(static_cast<std::uint8_t>(n >> s));
        file.insert(file.end(), body.begin(), body.end());
        const std::uint32_t c = crc(body.data(), body.size());
        for (int s = 24; s >= 0; s -= 8)
            file.push_back(static_cast<std::uint8_t>(c >> s));
    };
    std::vector<std::uint8_t> header;
    for (const std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8)
            header.push_back(static_cast<std::uint8_t>(v >> s));
    header.insert(header.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", header);
    if (bandIndex) {
        std::vector<std::uint8_t> index;
        for (const std::uint32_t v : {16u, (height + 15) / 16})
            for (int s = 24; s >= 0; s -= 8)
                index.push_back(static_cast<std::uint8_t>(v >> s));
        chunk(hostkit::kPngBandIndexChunk, index);
        chunk("IDAT", {0x78, 0x9c, 0x00, 0x00, 0x00, 0xff, 0xff});
    }
    chunk("IEND", {});
    return file;
}

// Runs body in a child process and answers its exit status (-1 when a signal ended it) and its peak memory.
struct ChildResult {
    // The bodies in these tests return 1 for the expected HostError and 0 when no error came, so
    // -1 stays free to mean a crash.
    int status;
    long peakKiB;
};
// A child keeps a crash or a lowered resource limit away from the test program and has a peak
// memory figure of its own. The body must return its verdict as a small number and catch what it
// throws, since an assertion failing in the child would not reach the parent.
template <typename Body>
ChildResult inChild(Body body)
{
    const pid_t child = fork();
    // _exit skips exit handlers and does not flush the output buffers copied from the parent, so
    // nothing is printed twice.
    if (child == 0)
        _exit(body());
    int raw = 0;
    struct rusage usage {};
    // wait4 also reports the resource use of this one child; on Linux ru_maxrss is in KiB.
    wait4(child, &raw, 0, &usage);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, usage.ru_maxrss};
}

TEST_F(ImageFileTest, HeadersThatClaimMoreThanTheFileHoldsCostNoMemory)
{
    // 30 GB of samples are refused before anything is taken, naming the size.
    try {
        hostkit::readImageFile(dataFile("png-claims-100000x100000.png"));
        ADD_FAILURE() << "read";
    } catch (const hostkit::HostError& e) {
        EXPECT_NE(e.message().find("100000 x 100000"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("GiB"), std::string::npos) << e.message();
    }
    // 768 MB claimed by a file without pixels, also by one that says it is cut into bands: it fails without
    // filling that memory first.
    for (const bool bands : {false, true}) {
        SCOPED_TRACE(bands ? "with a band index" : "plain");
        const std::vector<std::uint8_t> header = pngHeaderOnly(16000, 16000, bands);
        std::ofstream(path("claims.png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        const ChildResult r = inChild([&] {
            try {
                hostkit::readImageFile(path("claims.png"));
                return 0;
            } catch (const hostkit::HostError&) {
                return 1;
            }
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_LT(r.peakKiB, 256 * 1024);
    }
}

TEST_F(ImageFileTest, DamagedFilesFailCleanlyAndNameTheFile)
{
    // A damaged 16-bit TIFF crashed the library's threaded strip decoder in most runs.
    for (int run = 0; run < 20; ++run) {
        const ChildResult r = inChild([&] {
            try {
                hostkit::readImageFile(dataFile("tiff16-damaged-strips.tif"));
                return 0;
            } catch (const hostkit::HostError& e) {
                return e.where() == dataFile("tiff16-damaged-strips.tif") ? 1 : 2;
            }
        });
        ASSERT_EQ(r.status, 1) << "run " << run;
    }
    // A JPEG cut short decodes with a grey lower half and only a warning: that is a failure too.
    hostkit::HostImage picture = randomImage(96, 64, 3, false, 8, false, 5);
    hostkit::writeImageFile(path("whole.jpg"), picture);
    std::ifstream in(path("whole.jpg"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(path("cut.jpg"), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    EXPECT_NO_THROW(hostkit::readImageFile(path("whole.jpg")));
    try {
        hostkit::readImageFile(path("cut.jpg"));
        ADD_FAILURE() << "read";
    } catch (const hostkit::HostError& e) {
        EXPECT_EQ(e.where(), path("cut.jpg"));
    }
}

TEST_F(ImageFileTest, FailedWritesFailAndKeepTheOlderFile)
{
    const hostkit::HostImage image = randomImage(300, 200, 3, false, 8, false, 9);
    // The size limit makes every write past 16 KiB fail as a full disk does; the signal it would send is ignored.
    for (const char* name : {"out.png", "out.jpg", "out.tif", "out.exr", "out.bmp"}) {
        std::ofstream(path(name)) << "older";
        const ChildResult r = inChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit = {16384, 16384};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                hostkit::writeImageFile(path(name), image);
                return 0;
            } catch (const hostkit::HostError& e) {
                const bool named = e.message().find("cannot write: File too large") != std::string::npos;
                return e.where() == path(name) && named ? 1 : 2;
            }
        });
        EXPECT_EQ(r.status, 1) << name;
        std::ifstream in(path(name));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "older") << name;
        EXPECT_EQ(filesInDir(), 1u) << name;
        fs::remove(path(name));
    }
    // libjpeg cannot take a side over 65500: the host says so instead of the library ending the process.
    const ChildResult wide = inChild([&] {
        try {
            hostkit::writeImageFile(path("wide.jpg"), hostkit::makeImage(65501, 1, 3, false, 8));
            return 0;
        } catch (const hostkit::HostError& e) {
            return e.message().find("65500") != std::string::npos ? 1 : 2;
        }
    });
    EXPECT_EQ(wide.status, 1);
    EXPECT_EQ(filesInDir(), 0u);
}

// A signal that ends the program while it writes leaves no temporary file, wherever it comes: here a child
// writes a small file over and over (so that creating the temporary file is a large part of its time) and
// is ended at random moments by a signal whose handler removes the pending temporary files, as the
// program's own does.
extern "C" void removeTemporaryAndEnd(int signal)
{
    hostkit::removePendingTempFile();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

TEST_F(ImageFileTest, ASignalWhileWritingLeavesNoTemporaryFile)
{
    std::mt19937 rng(7);
    const std::string target = path("out.txt");
    for (int round = 0; round < 150; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGTERM, removeTemporaryAndEnd);
            for (;;)
                hostkit::writeFileAtomically(target, [](hostkit::PendingFile& f) { hostkit::writeAll(f, "x", 1); });
        }
        usleep(200 + rng() % 3000);
        kill(child, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        for (const auto& entry : fs::directory_iterator(dir_))
            ASSERT_NE(entry.path().filename().string()[0], '.')
                << "round " << round << ": a temporary file stayed: " << entry.path().filename();
    }
}

}  // namespace
