// Image files: the 16-bit scale, exact round trips of every layout and depth, profiles, masks and bad files.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "hostkit/errors.h"
#include "hostkit/image_file.h"

namespace {

namespace fs = std::filesystem;

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "hostkit-images-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::size_t filesInDir() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    fs::path dir_;
};

// Random samples on the image's own scale: 0..255, 0..32768, or floats including values outside 0..1.
hostkit::HostImage randomImage(int w, int h, int colour, bool alpha, int depth, bool halfValues, unsigned seed)
{
    hostkit::HostImage image = hostkit::makeImage(w, h, colour, alpha, depth);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int p = 0; p < image.planes(); ++p) {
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
        {"rgb8.png", 3, false, 8, false},    {"rgba8.png", 3, true, 8, false},  {"grey8.png", 1, false, 8, false},
        {"greya8.png", 1, true, 8, false},   {"rgb16.png", 3, false, 16, false}, {"greya16.png", 1, true, 16, false},
        {"rgba16.tif", 3, true, 16, false},  {"grey8.tif", 1, false, 8, false}, {"rgb32.tif", 3, false, 32, false},
        {"rgba32.exr", 3, true, 32, false},  {"grey32.exr", 1, false, 32, false}, {"rgbhalf.exr", 3, false, 32, true},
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
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 1, true, 8)), plugInModeGrayScale);
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 3, false, 8)), plugInModeRGBColor);
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 1, false, 16)), plugInModeGray16);
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 3, true, 16)), plugInModeRGB48);
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 3, false, 32)), plugInModeRGB96);
    EXPECT_EQ(hostkit::imageModeOf(hostkit::makeImage(1, 1, 1, false, 32)), plugInModeGray32);

    // A CMYK TIFF keeps its four ink planes and is mode 4.
    auto out = OIIO::ImageOutput::create("tif");
    OIIO::ImageSpec spec(3, 2, 4, OIIO::TypeDesc::UINT8);
    spec.attribute("tiff:ColorSpace", "CMYK");
    const std::vector<std::uint8_t> inks(3 * 2 * 4, 60);
    ASSERT_TRUE(out->open(path("cmyk.tif"), spec));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, inks.data()));
    out->close();
    const hostkit::ImageFile cmyk = hostkit::readImageFile(path("cmyk.tif"));
    EXPECT_EQ(hostkit::imageModeOf(cmyk.image), plugInModeCMYKColor);
    EXPECT_EQ(cmyk.image.planes(), 4);
}

TEST_F(ImageFileTest, ProfileOrientationAndResolutionTravelWithTheImage)
{
    hostkit::HostImage image = randomImage(4, 4, 3, false, 8, false, 7);
    image.iccProfile = {0, 0, 1, 2, 'a', 'c', 's', 'p', 9, 8, 7};
    hostkit::ImageFileFormat format;
    hostkit::FileAttribute orientation{"Orientation", hostkit::FileAttribute::Kind::Integer, 6, 0, ""};
    hostkit::FileAttribute resolution{"XResolution", hostkit::FileAttribute::Kind::Float, 0, 300, ""};
    format.attributes = {orientation, resolution};
    hostkit::writeImageFile(path("icc.tif"), image, format);
    const hostkit::ImageFile back = hostkit::readImageFile(path("icc.tif"));
    EXPECT_EQ(back.image.iccProfile, image.iccProfile);
    hostkit::writeImageFile(path("copy.tif"), back.image, back.format);
    const hostkit::ImageFile copy = hostkit::readImageFile(path("copy.tif"));
    bool sawOrientation = false, sawResolution = false;
    for (const hostkit::FileAttribute& a : copy.format.attributes) {
        sawOrientation = sawOrientation || (a.name == "Orientation" && a.integer == 6);
        sawResolution = sawResolution || (a.name == "XResolution" && a.number == 300);
    }
    EXPECT_TRUE(sawOrientation && sawResolution);
}

TEST_F(ImageFileTest, BadFilesAreRefusedWithTheirName)
{
    const hostkit::HostImage image = randomImage(35, 39, 3, false, 8, false, 3);
    hostkit::writeImageFile(path("good.png"), image);
    std::ifstream in(path("good.png"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(path("truncated.png"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(path("empty.png"), std::ios::binary);
    std::ofstream(path("text.png"), std::ios::binary) << "not an image at all";
    for (const char* name : {"truncated.png", "empty.png", "text.png", "missing.png"}) {
        try {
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
    EXPECT_NO_THROW(hostkit::writeImageFile(path("good.png"), floats));
    EXPECT_EQ(filesInDir(), before);
}

TEST_F(ImageFileTest, MasksMustBeGreyEightBitOfTheImageSize)
{
    hostkit::writeImageFile(path("mask.png"), randomImage(5, 4, 1, false, 8, false, 5));
    hostkit::writeImageFile(path("mask16.png"), randomImage(5, 4, 1, false, 16, false, 5));
    hostkit::writeImageFile(path("maskrgb.png"), randomImage(5, 4, 3, false, 8, false, 5));
    EXPECT_EQ(hostkit::readMaskFile(path("mask.png"), 5, 4).samples.size(), 20u);
    EXPECT_THROW(hostkit::readMaskFile(path("mask.png"), 4, 5), hostkit::HostError);
    EXPECT_THROW(hostkit::readMaskFile(path("mask16.png"), 5, 4), hostkit::HostError);
    EXPECT_THROW(hostkit::readMaskFile(path("maskrgb.png"), 5, 4), hostkit::HostError);
}

}  // namespace
