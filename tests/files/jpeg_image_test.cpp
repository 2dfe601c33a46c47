// JPEG streams of TiledImage pictures: what level 0 contributes, decoding into Rgba8, gallery files.
#include <gtest/gtest.h>

#include <cmath>

#include "files/jpeg_image.h"
#include "tests/support/jpeg_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Ties a TiledImage to a scope, so its storage is released even when a fatal assertion leaves the
// test early.
struct OwnedImage {
    TiledImage image;
    OwnedImage(int w, int h, PixelFormat format)
    {
        // Initialisation comes before allocation. The allocation is checked with EXPECT because
        // the ASSERT macros return from the function, which a constructor does not allow; a
        // failure is recorded and the test goes on.
        initTiledImage(image, nullptr);
        EXPECT_TRUE(allocateTiledImage(image, w, h, format, kEdgeModeClamp));
    }
    ~OwnedImage() { releaseTiledImage(image); }
};

// Encodes at quality 80 without metadata into a buffer of the size that jpegBufferSize asks for. A
// failure gives 0 and so an empty result.
Bytes encodeImage(const TiledImage& image)
{
    Bytes buffer(static_cast<std::size_t>(jpegBufferSize(image)));
    const std::int64_t n = encodeJpeg(image, 80, {}, buffer.data(), static_cast<std::int64_t>(buffer.size()));
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
}

}  // namespace

// Three images with equal visible colours but different alpha, format and range must give
// byte-identical streams. Alpha is therefore neither stored nor multiplied into the colours, and
// float channels are limited before they are coded.
TEST(JpegImage, OnlyLimitedColourChannelsReachTheStream)
{
    OwnedImage opaque(13, 11, PixelFormat::Rgba8), seeThrough(13, 11, PixelFormat::Rgba8),
        floats(13, 11, PixelFormat::RgbaFloat);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 13; ++x) {
            const int r = (x * 19) % 256, g = (y * 23) % 256, b = ((x + y) % 3 == 0) ? 255 : 0;
            putPixelRgba8(x, y, opaque.image, 0, r, g, b, 255);
            putPixelRgba8(x, y, seeThrough.image, 0, r, g, b, (x * y) % 2 ? 0 : 77);
            // Blue is 0 or 1 in the 8-bit images; here it is out of range (or NaN) with the same limits.
            const float blue = b == 255 ? 2.5f : (x % 2 ? -1.0f : std::nanf(""));
            putPixelRgbaFloat(x, y, floats.image, 0, r / 255.0f, g / 255.0f, blue, 0.3f);
        }
    const Bytes reference = encodeImage(opaque.image);
    // Without this, three failed encodes would compare equal as empty vectors and the test would
    // pass.
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(encodeImage(seeThrough.image), reference);
    EXPECT_EQ(encodeImage(floats.image), reference);

    // Initialised but never allocated, so there is no level 0 to encode and the result must be 0.
    TiledImage empty;
    initTiledImage(empty, nullptr);
    Bytes buffer(100000);
    EXPECT_EQ(encodeJpeg(empty, 80, {}, buffer.data(), 100000), 0);
}

TEST(JpegImage, DecodesIntoRgba8DroppingWhatDoesNotFit)
{
    ScratchFolder scratch;
    OwnedImage source(40, 30, PixelFormat::Rgba8);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            putPixelRgba8(x, y, source.image, 0, 200, 100 + y, 50 + x, 0);
    const Bytes stream = encodeImage(source.image);
    OwnedImage smaller(20, 10, PixelFormat::Rgba8);
    ASSERT_TRUE(decodeJpeg(stream.data(), static_cast<std::int64_t>(stream.size()), smaller.image));
    // The last pixel that fits must show the source pixel at the same position: green 100 + 9 and
    // blue 50 + 19. Had the picture been scaled to 20 x 10, values near 128 and 89 would appear
    // here instead.
    const IntChannels p = getPixelRgba8(19, 9, smaller.image, 0);
    EXPECT_NEAR(p.r, 200, 4);
    EXPECT_NEAR(p.g, 109, 4);
    EXPECT_NEAR(p.b, 69, 4);
    EXPECT_EQ(p.a, 255);

    // A flat grey picture survives compression exactly, which permits the equality checks below.
    // At cjpeg's default quality of 75 the constant term is 8 x (90 - 128) = -304, a whole
    // multiple of its step of 8.
    std::string pgm = "P5 16 16 255\n" + std::string(256, static_cast<char>(90));
    writeFileBytes(scratch.file("g.pgm"), Bytes(pgm.begin(), pgm.end()));
    int status = -1;
    runCommand("cjpeg -grayscale -outfile '" + scratch.file("g.jpg") + "' '" + scratch.file("g.pgm") + "'", &status);
    ASSERT_EQ(status, 0);
    const Bytes grey = fileBytes(scratch.file("g.jpg"));
    OwnedImage thumb(16, 16, PixelFormat::Rgba8);
    ASSERT_TRUE(decodeJpeg(grey.data(), static_cast<std::int64_t>(grey.size()), thumb.image));
    for (int i = 0; i < 16; ++i) {
        // Walks the diagonal from bottom left to top right, so each row and each column is visited
        // once. The single grey component must be copied to all three colours.
        const IntChannels q = getPixelRgba8(i, 15 - i, thumb.image, 0);
        EXPECT_EQ(q.r, 90);
        EXPECT_EQ(q.g, 90);
        EXPECT_EQ(q.b, 90);
        EXPECT_EQ(q.a, 255);
    }

    // The same stream was accepted a moment ago, so the 16-bit destination format alone is the
    // reason for the refusal.
    OwnedImage wide(16, 16, PixelFormat::Rgba16);
    EXPECT_FALSE(decodeJpeg(grey.data(), static_cast<std::int64_t>(grey.size()), wide.image));
}

TEST(JpegImage, GalleryFileHoldsExactlyTheStream)
{
    ScratchFolder scratch;
    OwnedImage picture(30, 20, PixelFormat::Rgba8);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            putPixelRgba8(x, y, picture.image, 0, x * 8, y * 12, 128, 255);
    // 70000 bytes exceed the 65519 that fit into one marker, so the profile is split in two: 65519
    // and 4481 bytes.
    const Bytes icc(70000, 3);
    for (const bool withMetadata : {true, false}) {
        const std::string path = scratch.file(withMetadata ? "with.jpg" : "without.jpg");
        writeFileBytes(path, Bytes(300000, 0xEE));  // an older, longer file of the same name
        FileHandle file;
        ASSERT_EQ(openFile(path.c_str(), true, file), kFileOk);
        // The profile is passed in both rounds; with withMetadata false it must be ignored, which
        // the listing confirms below.
        EXPECT_EQ(writeImageAsJpeg(picture.image, file, withMetadata, icc.data(), 70000), kFileOk);
        // Writing also closes the file and resets the handle, so the caller has nothing left to
        // close after a success.
        EXPECT_EQ(file.fd, -1);
        const Bytes written = fileBytes(path);
        ASSERT_GE(written.size(), 4u);
        // The file must end with the end-of-image marker. Leftovers of the older 300000-byte file
        // would put 0xEE here.
        EXPECT_EQ(written[written.size() - 2], 0xFF);
        EXPECT_EQ(written[written.size() - 1], 0xD9);
        Ppm decoded;
        EXPECT_TRUE(decodeWithDjpeg(scratch, written, decoded));
        EXPECT_EQ(decoded.width, 30);
        const std::string listing = runCommand("exiftool -v3 '" + path + "'");
        EXPECT_EQ(listing.find("Software = Prismatoria") != std::string::npos, withMetadata);
        EXPECT_EQ(listing.find("ICC_Profile chunk 2 of 2") != std::string::npos, withMetadata);
        EXPECT_EQ(listing.find("Caption-Abstract = Made with Prismatoria") != std::string::npos, withMetadata);
    }
    TiledImage empty;
    initTiledImage(empty, nullptr);
    const std::string path = scratch.file("empty.jpg");
    FileHandle file;
    ASSERT_EQ(openFile(path.c_str(), true, file), kFileOk);
    // An image without storage is reported as a failed write, and the opened file is left with no
    // bytes in it.
    EXPECT_EQ(writeImageAsJpeg(empty, file, true, nullptr, 0), kFileWriteFailed);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}
