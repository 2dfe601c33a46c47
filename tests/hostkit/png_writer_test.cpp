// The host's parallel PNG writer: exact pixels through libpng and outside decoders for every layout, depth
// and awkward size, the library's chunks kept, sizes against the library's writer, and failed writes.
#include <gtest/gtest.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "hostkit/errors.h"
#include "hostkit/image_file.h"
#include "hostkit/png_writer.h"

namespace {

namespace fs = std::filesystem;
namespace OIIO = OIIO_NAMESPACE;
using Bytes = std::vector<std::uint8_t>;

// Gives each test its own directory, deleted with everything left in it afterwards, so tests never
// see each other's files. SetUp must succeed before path() or files() means anything.
class PngWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's in place, so it needs this writable string,
        // which then holds the real directory name.
        std::string pattern = (fs::temp_directory_path() / "hostkit-png-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        // A directory is iterated in no fixed order; sorting lets a test compare the names with a
        // plain list.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

// Runs the command through the shell and returns what it writes to standard output. status becomes
// the exit code, or -1 when the pipe cannot be opened or the shell does not exit normally, so 0
// means success alone.
std::string run(const std::string& command, int& status)
{
    std::string out;
    if (std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[1 << 16];
        std::size_t n;
        // Appending by count rather than as a C string keeps zero bytes, which the raw samples
        // from a decoder may well contain.
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        // pclose waits for the command and returns a wait status, not an exit code; WEXITSTATUS
        // has a meaning only if WIFEXITED holds.
        const int raw = pclose(pipe);
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    } else {
        status = -1;
    }
    return out;
}

// The shell's "command -v" succeeds for a program on the PATH as well as for an absolute path, so
// both kinds of entry in kPeers work.
bool havePeer(const char* name)
{
    int status = 0;
    run(std::string("command -v ") + name + " >/dev/null", status);
    return status == 0;
}

// The decoders the exactness tests compare with; a test skips, saying which are missing, rather than pass
// on libpng alone.
constexpr const char* kPeers[] = {"pngcheck", "/usr/bin/convert", "vips"};

// Joins the names with commas for the skip message; an empty result means every peer was found.
std::string missingPeers()
{
    std::string missing;
    for (const char* peer : kPeers)
        if (!havePeer(peer))
            missing += std::string(missing.empty() ? "" : ", ") + peer;
    return missing;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would end the helper and let the test run on. The caller's semicolon completes the statement.
#define SKIP_WITHOUT_PEERS() \
    if (const std::string missing = missingPeers(); !missing.empty()) \
    GTEST_SKIP() << "the outside decoders " << missing << " are missing (scripts/install-deps installs them)"

Bytes readBytes(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // vector, which then fails the caller's comparison.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Smooth ramps with noise on top, so that every row filter wins somewhere and the picture compresses as
// photographs and renders do; samples on the image's own scale.
hostkit::HostImage testPicture(int w, int h, int colour, bool alpha, int depth, unsigned seed, int noise = 24)
{
    hostkit::HostImage image = hostkit::makeImage(w, h, colour, alpha, depth);
    std::mt19937 rng(seed);
    // Full scale for the depth: 16-bit samples in a HostImage run to 32768 here, not 65535, and
    // fileSamples converts them before they are compared with an outside decoder's.
    const double top = depth == 8 ? 255 : 32768;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int p = 0; p < image.planes(); ++p) {
                // Each plane climbs at its own slope and wraps after 512 steps, giving 0 to 1. For
                // plane 0 at x = 100, y = 200 the sum is 700, which wraps to 188, and 188 / 511 is
                // about 0.37.
                const double ramp = (x * (p + 1) + y * (3 - p % 3)) % 512 / 511.0;
                // Even spread over -noise..noise, in 8-bit steps: with noise 24 the remainder is
                // 0..48, less 24. The cast comes before the subtraction, which would otherwise
                // wrap round in unsigned arithmetic.
                const double jitter = static_cast<int>(rng() % (2 * noise + 1)) - noise;
                // The jitter is scaled by top / 255, so grain is equally strong at both depths. It
                // can push a sample past either end of the range, hence the clamp before storing.
                hostkit::setSample(image, x, y, p, std::clamp(std::round(ramp * top + jitter * top / 255), 0.0, top));
            }
    return image;
}

// The samples as a decoder outside the host hands them over: 16-bit values on the file's 0..65535 scale.
Bytes fileSamples(const hostkit::HostImage& image, bool bigEndian)
{
    // Single bytes have no byte order, and 8-bit samples are already on the file's scale.
    if (image.depth == 8)
        return image.samples;
    Bytes out(image.samples.size());
    for (std::size_t i = 0; i < out.size(); i += 2) {
        std::uint16_t v;
        std::memcpy(&v, &image.samples[i], 2);
        v = hostkit::hostToFile16(v);
        // The two index choices place the high and low bytes: 0x1234 is stored as 12 34 for
        // big-endian and 34 12 for little-endian, whatever the host's own order.
        out[i + (bigEndian ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8);
        out[i + (bigEndian ? 1 : 0)] = static_cast<std::uint8_t>(v);
    }
    return out;
}

// The samples of a PAM file (ImageMagick's output): a text header, then big-endian samples.
Bytes pamSamples(const std::string& pam)
{
    // The samples start right after the marker, which is 7 characters long with its newline.
    // Output without the marker gives no samples, so the comparison fails rather than reading a
    // header as pixels.
    const std::size_t end = pam.find("ENDHDR\n");
    return end == std::string::npos ? Bytes() : Bytes(pam.begin() + static_cast<long>(end + 7), pam.end());
}

// Checks one written file with libpng (through the host's reader) and with each outside peer (the tests
// that call it skip when one is missing).
void expectDecodesExactly(const std::string& file, const hostkit::HostImage& image, const std::string& scratch)
{
    // Only EXPECT checks are used from here on, so a mismatch in one decoder does not hide what
    // the others say about the same file.
    const hostkit::ImageFile back = hostkit::readImageFile(file);
    EXPECT_EQ(back.image.width, image.width);
    EXPECT_EQ(back.image.height, image.height);
    EXPECT_EQ(back.image.colourPlanes, image.colourPlanes);
    EXPECT_EQ(back.image.hasAlpha, image.hasAlpha);
    EXPECT_EQ(back.image.depth, image.depth);
    EXPECT_TRUE(back.image.samples == image.samples) << "libpng";
    int status = 0;
    {
        const std::string report = run("pngcheck -q '" + file + "'", status);
        EXPECT_EQ(status, 0) << "pngcheck: " << report;
    }
    {
        // Plain grey comes out as raw samples; its PAM form would be RGB.
        const std::string depth = std::to_string(image.depth);
        // Grey with alpha is forced to GrayscaleAlpha so that the PAM holds two samples a pixel,
        // as the image does. Both forms deliver 16-bit samples high byte first, which is why they
        // are compared with the big-endian fileSamples.
        const std::string command = image.colourPlanes == 1 && !image.hasAlpha
                                        ? "/usr/bin/convert '" + file + "' -depth " + depth + " -endian MSB gray:-"
                                        : "/usr/bin/convert '" + file + "'" +
                                              (image.colourPlanes == 1 ? " -type GrayscaleAlpha" : "") + " pam:-";
        const std::string out = run(command, status);
        EXPECT_EQ(status, 0) << "ImageMagick";
        const Bytes samples =
            command.find("pam:") != std::string::npos ? pamSamples(out) : Bytes(out.begin(), out.end());
        EXPECT_TRUE(samples == fileSamples(image, true)) << "ImageMagick";
    }
    {
        // The raw dump has no header, so the whole file is compared, here with the little-endian
        // samples.
        const std::string raw = scratch + ".raw";
        run("vips rawsave '" + file + "' '" + raw + "'", status);
        EXPECT_EQ(status, 0) << "vips";
        EXPECT_TRUE(readBytes(raw) == fileSamples(image, false)) << "vips";
        fs::remove(raw);
    }
}

// Four layouts, two depths and four sizes make 32 pictures, each with its own seed. Each file is
// removed once checked, so the directory does not fill up.
TEST_F(PngWriterTest, EveryLayoutDepthAndSizeDecodesExactlyEverywhere)
{
    SKIP_WITHOUT_PEERS();
    struct Layout {
        const char* name;
        int colour;
        bool alpha;
    } layouts[] = {{"grey", 1, false}, {"greya", 1, true}, {"rgb", 3, false}, {"rgba", 3, true}};
    // One pixel, one column, one long row (as wide as ImageMagick's limits allow), and a tall picture whose
    // last band is short.
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {1, 700}, {16000, 1}, {301, 4001}};
    unsigned seed = 1;
    for (const Layout& l : layouts)
        for (int depth : {8, 16})
            for (const Size& s : sizes) {
                const std::string name = std::string(l.name) + std::to_string(depth) + "-" + std::to_string(s.w) + "x" +
                                         std::to_string(s.h) + ".png";
                SCOPED_TRACE(name);
                const hostkit::HostImage image = testPicture(s.w, s.h, l.colour, l.alpha, depth, seed++);
                hostkit::writeImageFile(path(name), image);
                expectDecodesExactly(path(name), image, path(name));
                fs::remove(path(name));
            }
}

TEST_F(PngWriterTest, LargePictureDecodesExactlyAndTheBytesDoNotDependOnThreads)
{
    SKIP_WITHOUT_PEERS();
    // 4096 x 4096 pixels of three bytes are about 50 million bytes of samples. The file is written
    // with the default thread setting, and the loop below then encodes the same picture with one
    // and two threads.
    const hostkit::HostImage image = testPicture(4096, 4096, 3, false, 8, 7);
    hostkit::writeImageFile(path("big.png"), image);
    expectDecodesExactly(path("big.png"), image, path("big"));

    const Bytes onFile = readBytes(path("big.png"));
    for (int threads : {1, 2}) {
        Bytes bytes;
        hostkit::PngWriteOptions options;
        options.threads = threads;
        hostkit::encodePng(image, hostkit::PngExtraChunks{}, options,
                           [&](const std::uint8_t* d, std::size_t n) { bytes.insert(bytes.end(), d, d + n); });
        // The file carries the library's chunks as well; the image data must be the same bytes.
        const auto idat = [](const Bytes& png) {
            // Joins the bodies of the IDAT chunks, so what is compared is the compressed stream
            // itself.
            Bytes data;
            for (const hostkit::PngChunk& c : hostkit::splitPngChunks(png.data(), png.size()))
                if (std::memcmp(c.type.data(), "IDAT", 4) == 0)
                    data.insert(data.end(), c.data.begin(), c.data.end());
            return data;
        };
        EXPECT_TRUE(idat(bytes) == idat(onFile)) << threads << " threads";
    }
}

// The picture written by the library's own PNG writer, as the host wrote every PNG before.
void writeWithLibrary(const std::string& file, const hostkit::HostImage& image, const OIIO::ImageSpec& spec, int level)
{
    // The caller's description stays untouched; the level goes into a copy. The ASSERT checks need
    // a function returning void, and a failed one ends only this helper.
    OIIO::ImageSpec s = spec;
    s.attribute("png:compressionLevel", level);
    auto out = OIIO::ImageOutput::create(file);
    ASSERT_TRUE(out && out->open(file, s));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, image.samples.data()));
    // Closing is checked too, because the file is complete only after it and a write error may
    // show up no earlier.
    ASSERT_TRUE(out->close());
}

TEST_F(PngWriterTest, DefaultLevelStaysNearTheLibrarysSizeAndTheHighestBeatsIt)
{
    // Noise of 6 instead of the usual 24 leaves the picture compressible, so that the levels
    // differ in size.
    const hostkit::HostImage image = testPicture(1024, 768, 3, false, 8, 3, 6);
    const OIIO::ImageSpec spec(image.width, image.height, 3, OIIO::TypeDesc::UINT8);
    writeWithLibrary(path("library.png"), image, spec, 6);
    const double library = static_cast<double>(fs::file_size(path("library.png")));
    hostkit::writeImageFile(path("default.png"), image);
    hostkit::ImageWriteOptions smallest;
    smallest.compression = 9;
    hostkit::writeImageFile(path("smallest.png"), image, {}, smallest);
    hostkit::ImageWriteOptions stored;
    stored.compression = 0;
    hostkit::writeImageFile(path("stored.png"), image, {}, stored);
    EXPECT_LE(static_cast<double>(fs::file_size(path("default.png"))), 1.10 * library);
    EXPECT_LE(static_cast<double>(fs::file_size(path("smallest.png"))), library);
    // Level 0 does not compress, so the file can be no smaller than its samples: 1024 x 768 x 3 =
    // 2,359,296 bytes.
    EXPECT_GE(fs::file_size(path("stored.png")), image.samples.size());
    for (const char* name : {"default.png", "smallest.png", "stored.png"})
        EXPECT_TRUE(hostkit::readImageFile(path(name)).image.samples == image.samples) << name;
}

// A small but well-formed ICC profile with a description tag.
Bytes iccProfile()
{
    // The layout is a 128-byte header, the tag count at 128, one 12-byte table entry at 132 and
    // the tag's data at 144. put32 writes big-endian and grows the buffer when a field lies past
    // its end.
    Bytes p(128, 0);
    const auto put32 = [&p](std::size_t at, std::uint32_t v) {
        if (p.size() < at + 4)
            p.resize(at + 4);
        for (int i = 0; i < 4; ++i)
            p[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    // Packs the first character into the highest byte, so that put32 lays the four out in reading
    // order.
    const auto tag = [](const char* s) {
        return std::uint32_t(s[0]) << 24 | std::uint32_t(s[1]) << 16 | std::uint32_t(s[2]) << 8 | std::uint32_t(s[3]);
    };
    put32(8, 0x02100000);
    put32(12, tag("mntr"));
    put32(16, tag("RGB "));
    put32(20, tag("XYZ "));
    put32(36, tag("acsp"));
    put32(68, 0x0000F6D6);
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 1);  // one tag: desc at 144
    put32(132, tag("desc"));
    put32(136, 144);
    // The test that uses this profile looks for the same text in exiftool's output, so the two
    // must change together.
    const std::string text = "Prismatoria band test";
    put32(144, tag("desc"));
    put32(148, 0);
    put32(152, static_cast<std::uint32_t>(text.size() + 1));
    p.insert(p.end(), text.begin(), text.end());
    // The first of these zeros ends the text, which is why the length stored at 152 is one more
    // than text.size().
    p.insert(p.end(), 1 + 4 + 4 + 2 + 1 + 67, 0);
    while (p.size() % 4 != 0)
        p.push_back(0);
    // Both sizes can be filled in only after the padding. The text starts at 156 and has 21
    // characters; with 79 zeros the profile ends at 256, so the tag is 112 bytes long.
    put32(140, static_cast<std::uint32_t>(p.size() - 144));
    put32(0, static_cast<std::uint32_t>(p.size()));
    return p;
}

TEST_F(PngWriterTest, KeepsTheProfileAndEveryChunkTheLibraryWrites)
{
    hostkit::HostImage image = testPicture(64, 1500, 3, true, 16, 11);
    image.iccProfile = iccProfile();
    hostkit::ImageFileFormat format;
    format.attributes = {{"XResolution", hostkit::FileAttribute::Kind::Float, 0, 300.0f, ""},
                         {"YResolution", hostkit::FileAttribute::Kind::Float, 0, 300.0f, ""},
                         {"ResolutionUnit", hostkit::FileAttribute::Kind::Text, 0, 0, "inch"},
                         {"oiio:ColorSpace", hostkit::FileAttribute::Kind::Text, 0, 0, "sRGB"}};
    hostkit::writeImageFile(path("profiled.png"), image, format);

    const hostkit::ImageFile back = hostkit::readImageFile(path("profiled.png"));
    EXPECT_TRUE(back.image.iccProfile == image.iccProfile);
    EXPECT_TRUE(back.image.samples == image.samples);
    // Everything but the image data and its band index matches what the library writes for the same
    // description.
    auto out = OIIO::ImageOutput::create("png");
    ASSERT_TRUE(out);
    OIIO::ImageSpec spec(image.width, image.height, 4, OIIO::TypeDesc::UINT16);
    spec.channelnames = {"R", "G", "B", "A"};
    spec.alpha_channel = 3;
    // The library gets the same attributes the host was given, each from the field its kind uses:
    // number for Float, text for the others.
    for (const hostkit::FileAttribute& a : format.attributes) {
        if (a.kind == hostkit::FileAttribute::Kind::Float)
            spec.attribute(a.name, a.number);
        else
            spec.attribute(a.name, a.text);
    }
    spec.attribute("oiio:UnassociatedAlpha", 1);
    spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(image.iccProfile.size())),
                   image.iccProfile.data());
    std::vector<unsigned char> library;
    // The proxy collects the output in memory and must be set before open; the name passed to open
    // then creates no file.
    OIIO::Filesystem::IOVecOutput proxy(library);
    ASSERT_TRUE(out->set_ioproxy(&proxy));
    ASSERT_TRUE(out->open("library.png", spec));
    // Blank samples will do, since the image data is left out of the comparison; only the size and
    // format have to match.
    const std::vector<std::uint16_t> zeros(static_cast<std::size_t>(image.width) * image.height * 4, 0);
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT16, zeros.data()));
    ASSERT_TRUE(out->close());
    // Turns each remaining chunk into its type followed by its data. Comparing the lists in order
    // catches a chunk that is missing, added, moved or changed.
    const auto described = [](const std::uint8_t* data, std::size_t size) {
        std::vector<std::string> chunks;
        for (const hostkit::PngChunk& c : hostkit::splitPngChunks(data, size))
            if (std::memcmp(c.type.data(), "IDAT", 4) != 0 &&
                std::memcmp(c.type.data(), hostkit::kPngBandIndexChunk, 4) != 0)
                chunks.push_back(std::string(c.type.begin(), c.type.end()) + std::string(c.data.begin(), c.data.end()));
        return chunks;
    };
    const Bytes ours = readBytes(path("profiled.png"));
    EXPECT_EQ(described(ours.data(), ours.size()), described(library.data(), library.size()));

    // This comes last so that the checks above have run even where the tool is absent; only the
    // reading of the description is skipped.
    if (!havePeer("exiftool"))
        GTEST_SKIP()
            << "exiftool is missing (scripts/install-deps installs it): the profile's description is unchecked";
    int status = 0;
    const std::string text = run("exiftool -s -ProfileDescription '" + path("profiled.png") + "'", status);
    EXPECT_NE(text.find("Prismatoria band test"), std::string::npos) << text;
}

TEST(PngChunks, DamagedFilesAreRefused)
{
    hostkit::HostImage image = testPicture(9, 5, 1, false, 8, 2);
    Bytes png;
    hostkit::encodePng(image, {}, {}, [&](const std::uint8_t* d, std::size_t n) { png.insert(png.end(), d, d + n); });
    // A picture this small gets one header, one image data chunk and one end chunk, with no band
    // index.
    EXPECT_EQ(hostkit::splitPngChunks(png.data(), png.size()).size(), 3u);
    Bytes flipped = png;
    // The signature takes 8 bytes and the IHDR chunk 25, and the next chunk's length and type 8
    // more, so its data starts at 41 and this is its fifth byte.
    flipped[45] ^= 1;  // inside the image data: its CRC no longer matches
    EXPECT_THROW(hostkit::splitPngChunks(flipped.data(), flipped.size()), std::runtime_error);
    // The end chunk is 12 bytes long, so losing 5 takes its CRC and the last letter of its type.
    // The line after drops the first byte of the signature instead.
    EXPECT_THROW(hostkit::splitPngChunks(png.data(), png.size() - 5), std::runtime_error);
    EXPECT_THROW(hostkit::splitPngChunks(png.data() + 1, png.size() - 1), std::runtime_error);
}

TEST_F(PngWriterTest, AFullDiskLeavesNoFileAndTheOlderOneUntouched)
{
    // Strong noise keeps the roughly 3 MB of samples from compressing below the 100 KB limit,
    // without which the write would not fail.
    const hostkit::HostImage image = testPicture(2048, 512, 3, false, 8, 5, 80);
    const Bytes old = {'o', 'l', 'd'};
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the fork.
    std::ofstream(path("kept.png"), std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 3);
    for (const char* name : {"kept.png", "new.png"}) {
        SCOPED_TRACE(name);
        // A child process whose files may not grow past 100 KB, as on a disk that fills up mid-write.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The signal's default action would kill the child at the limit; ignored, it lets the
            // write fail with an error that the writer can report.
            std::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limits are both lowered, which cannot be undone without privilege, so
            // this is done in a child and not in the test process.
            const rlimit limit{100 * 1024, 100 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                hostkit::writeImageFile(path(name), image);
            } catch (const hostkit::HostError& e) {
                // The exit code tells the parent what happened: 7 for a reported write failure, 8
                // for a HostError with another message, 9 for any other exception and 0 if the
                // write went through.
                _exit(std::strstr(e.what(), "cannot write") != nullptr ? 7 : 8);
            } catch (...) {
                _exit(9);
            }
            // _exit skips the test framework's clean-up and the copied stdio buffers; otherwise
            // the child could remove the directory the parent still needs or print its output
            // twice.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 7) << "the failed write is reported as one";
    }
    // The list must hold the older file alone, which rules out a partial new.png as well as any
    // temporary file left behind by either attempt.
    EXPECT_EQ(files(), std::vector<std::string>{"kept.png"});
    EXPECT_TRUE(readBytes(path("kept.png")) == old);
}

}  // namespace
