// JPEG streams in memory: the encoder with the system's fixed settings and markers, and the decoder.
#pragma once
#include <cstdint>

inline constexpr int kJpegMinimumSide = 16;    // smaller pictures are padded by repeating edges
inline constexpr int kJpegStagingSize = 4096;  // the encoder's staging area and the decoder's block
inline constexpr int kJpegIccChunk = 65519;    // profile bytes per APP2 marker
inline constexpr int kJpegMaximumDecodeSide = 8192;

// The quantization tables of quality 80 (deciles 80..89), natural row-major order.
extern const unsigned int kJpegLuminance80[64];
extern const unsigned int kJpegChrominance80[64];

// Optional blocks placed after the stream's header; a null pointer or zero length leaves one out.
struct JpegMetadata {
    const std::uint8_t* icc = nullptr;
    std::int64_t iccLength = 0;
    const std::uint8_t* exif = nullptr;  // the software block with its Exif header (APP1)
    std::int32_t exifLength = 0;
    const std::uint8_t* iptc = nullptr;  // an IPTC-NAA resource block (APP13)
    std::int32_t iptcLength = 0;
};

// A picture to encode. readRow fills width x 3 bytes (red, green, blue) of row y; it is asked for
// rows and columns up to the padded stream size and must repeat the picture's edges beyond it.
struct JpegRowSource {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const void* context = nullptr;
    void (*readRow)(const void* context, std::int32_t y, std::int32_t width, std::uint8_t* rgb) = nullptr;
};

// A plain picture: rows of red, green, blue bytes without padding.
struct RgbPixels {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint8_t* rgb = nullptr;
};
JpegRowSource rgbRowSource(const RgbPixels& pixels);

// Quality below 0 becomes 0, 100 and above 99.
int limitJpegQuality(int quality);

// The stream side for a picture side: at least kJpegMinimumSide.
inline std::int32_t jpegStreamSide(std::int32_t side)
{
    return side < kJpegMinimumSide ? kJpegMinimumSide : side;
}

// Encodes the picture into buffer and returns the bytes produced; 0 when nothing usable was
// produced (no picture, a library error, or a buffer too small). Never writes past capacity.
std::int64_t encodeJpegRows(const JpegRowSource& source, int quality, const JpegMetadata& metadata,
                            std::uint8_t* buffer, std::int64_t capacity);

// Where decoded rows go. begin learns the stream's size and components (1 grey, 3 RGB) and may
// refuse it; storeRow gets each row of width x components bytes.
struct JpegRowSink {
    void* context = nullptr;
    bool (*begin)(void* context, std::int32_t width, std::int32_t height, std::int32_t components) = nullptr;
    void (*storeRow)(void* context, std::int32_t y, const std::uint8_t* samples, std::int32_t width,
                     std::int32_t components) = nullptr;
};

// Decodes a stream held in the first capacity bytes of bytes. False for a corrupt, truncated or
// unsupported stream (rows already stored may then be incomplete); nothing is read past capacity.
bool decodeJpegRows(const std::uint8_t* bytes, std::int64_t capacity, const JpegRowSink& sink);
