// Bridges the JPEG codec and the image store.
#include "files/jpeg_image.h"

#include <memory>
#include <new>

#include "files/iptc_block.h"
#include "io/software_metadata.h"

namespace {

// Scales 0..1 to 0..255 and truncates rather than rounds: 0.5 gives 127.5 and is stored as 127,
// while 1.0 and anything above it gives 255.
std::uint8_t toByte(float v)
{
    // Written so that a NaN becomes 0.
    const float limited = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    return static_cast<std::uint8_t>(static_cast<int>(limited * 255.0f));
}

// The row callback that encodeJpeg gives the codec. The context must be the TiledImage itself,
// because the cast below cannot check it. Reading through getPixelNormalized is what lets every
// pixel format be encoded.
void readImageRow(const void* context, std::int32_t y, std::int32_t width, std::uint8_t* rgb)
{
    const auto& image = *static_cast<const TiledImage*>(context);
    for (std::int32_t x = 0; x < width; ++x) {
        const FloatChannels c = getPixelNormalized(x, y, image, 0);
        rgb[3 * x] = toByte(c.r);
        rgb[3 * x + 1] = toByte(c.g);
        rgb[3 * x + 2] = toByte(c.b);
    }
}

// The decoding counterpart of readImageRow. One component is grey and is repeated in all three
// channels; any other count must supply at least three samples for each pixel.
void storeImageRow(void* context, std::int32_t y, const std::uint8_t* samples, std::int32_t width,
                   std::int32_t components)
{
    auto& image = *static_cast<TiledImage*>(context);
    for (std::int32_t x = 0; x < width; ++x) {
        // The index is widened before the multiplication, so the offset is not computed in 32
        // bits.
        const std::uint8_t* s = samples + static_cast<std::ptrdiff_t>(x) * components;
        if (components == 1)
            putPixelRgba8(x, y, image, 0, s[0], s[0], s[0], 255);
        else
            putPixelRgba8(x, y, image, 0, s[0], s[1], s[2], 255);
    }
}

}  // namespace

std::int64_t jpegBufferSize(const TiledImage& image)
{
    return std::int64_t{jpegStreamSide(image.levelWidth[0])} * jpegStreamSide(image.levelHeight[0]) * 6;
}

std::int64_t encodeJpeg(const TiledImage& image, int quality, const JpegMetadata& metadata, std::uint8_t* buffer,
                        std::int64_t capacity)
{
    if (image.imageTileCount == 0 || image.tiles == nullptr)
        return 0;
    const JpegRowSource source{image.levelWidth[0], image.levelHeight[0], &image, readImageRow};
    return encodeJpegRows(source, quality, metadata, buffer, capacity);
}

bool decodeJpeg(const std::uint8_t* bytes, std::int64_t capacity, TiledImage& image)
{
    // storeImageRow writes with putPixelRgba8, so an image in another format is turned away before
    // decoding starts.
    if (image.imageTileCount == 0 || image.tiles == nullptr || image.format != PixelFormat::Rgba8)
        return false;
    JpegRowSink sink;
    sink.context = &image;
    sink.storeRow = storeImageRow;
    return decodeJpegRows(bytes, capacity, sink);
}

FileResult writeImageAsJpeg(const TiledImage& image, FileHandle& file, bool withMetadata,
                            const std::uint8_t* iccProfile, std::int64_t iccLength)
{
    // These two own the bytes that metadata merely points to, so they are declared outside the if
    // and must live until encodeJpeg has returned.
    SoftwareMetadata software;
    std::vector<std::uint8_t> iptc;
    JpegMetadata metadata;
    if (withMetadata) {
        buildSoftwareMetadata(software, true, false);
        iptc = buildIptcBlock({}, utcDateToday());
        metadata.exif = software.bytes;
        metadata.exifLength = software.length;
        metadata.iptc = iptc.data();
        metadata.iptcLength = static_cast<std::int32_t>(iptc.size());
        if (iccProfile != nullptr && iccLength > 0) {
            metadata.icc = iccProfile;
            metadata.iccLength = iccLength;
        }
    }
    // Room for the picture and for every marker block besides it, so a large profile still fits.
    const std::int64_t pieces = (metadata.iccLength + kJpegIccChunk - 1) / kJpegIccChunk;
    // The piece count is rounded up: a profile one byte longer than kJpegIccChunk takes two pieces
    // and so 36 extra bytes.
    const std::int64_t capacity =
        jpegBufferSize(image) + 4096 + metadata.exifLength + metadata.iptcLength + metadata.iccLength + pieces * 18;
    // The non-throwing new turns a lack of memory into kFileWriteFailed, and control still reaches
    // closeFile.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(capacity)]);
    FileResult result = kFileWriteFailed;
    if (buffer != nullptr) {
        const std::int64_t produced = encodeJpeg(image, 80, metadata, buffer.get(), capacity);
        if (produced > 0) {
            result = writeBytes(file, buffer.get(), produced);
            if (result == kFileOk)
                result = truncateHere(file);
        }
    }
    const FileResult closed = closeFile(file);
    // An earlier failure outranks the result of closing, which counts when everything before it
    // succeeded.
    return result != kFileOk ? result : closed;
}
