// Picture sizes from the first bytes of PNG, JPEG and TIFF files.
#include "app/picture_header.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace app {

namespace {

// Finds a picture's size, channel count and sample depth without decoding pixels.
// readPictureHeader loads up to 32 bytes and tries PNG on them, then hands the open stream to the
// JPEG or TIFF reader, which seeks to its own data. Those two must clear the stream first, since a
// short first read leaves it in a failed state. Numbers are assembled byte by byte, so the
// machine's own byte order does not matter.
std::uint32_t bigEndian(const unsigned char* p, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Takes the least significant byte first, from whichever end holds it: bytes 01 02 give 0x0201
// when little is set and 0x0102 when it is not.
std::uint32_t tiffNumber(const unsigned char* p, int bytes, bool little)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<std::uint32_t>(p[little ? i : bytes - 1 - i]) << (8 * i);
    return v;
}

std::optional<PictureHeader> pngHeader(const std::vector<unsigned char>& b)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The fields read below end with the colour type at offset 25, hence 26 bytes; the size test
    // must come first because memcmp reads up to offset 15.
    if (b.size() < 26 || std::memcmp(b.data(), signature, 8) != 0 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
        return std::nullopt;
    PictureHeader h;
    h.width = bigEndian(&b[16], 4);
    h.height = bigEndian(&b[20], 4);
    h.bitsPerSample = b[24];
    switch (b[25]) {
    case 0: h.channels = 1; break;
    case 2: h.channels = 3; break;
    case 3:  // a palette may carry transparency: RGBA at worst
        h.channels = 4;
        h.bitsPerSample = 8;
        break;
    case 4: h.channels = 2; break;
    case 6: h.channels = 4; break;
    default: return std::nullopt;
    }
    return h;
}

std::optional<PictureHeader> jpegHeader(std::ifstream& in)
{
    in.clear();
    in.seekg(2);
    unsigned char m[2];
    while (in.read(reinterpret_cast<char*>(m), 2)) {
        if (m[0] != 0xFF)
            return std::nullopt;
        if (m[1] == 0xFF) {  // fill byte
            // Steps back one byte so that the second 0xFF can start the next marker pair.
            in.seekg(-1, std::ios::cur);
            continue;
        }
        unsigned char len[2];
        if (!in.read(reinterpret_cast<char*>(len), 2))
            return std::nullopt;
        const std::uint32_t length = bigEndian(len, 2);
        // Markers 0xC0 to 0xCF start a frame, except 0xC4, 0xC8 and 0xCC, which share the range
        // but carry no picture size.
        const bool frame = m[1] >= 0xC0 && m[1] <= 0xCF && m[1] != 0xC4 && m[1] != 0xC8 && m[1] != 0xCC;
        if (frame) {
            unsigned char f[6];
            if (!in.read(reinterpret_cast<char*>(f), 6))
                return std::nullopt;
            PictureHeader h;
            h.bitsPerSample = f[0];
            h.height = bigEndian(&f[1], 2);
            h.width = bigEndian(&f[3], 2);
            h.channels = f[5];
            return h;
        }
        if (length < 2)
            return std::nullopt;
        // The length counts its own two bytes, already read, so a segment of length 16 is skipped
        // by 14. The check above keeps the unsigned subtraction from wrapping.
        in.seekg(length - 2, std::ios::cur);
    }
    return std::nullopt;
}

std::optional<PictureHeader> tiffHeader(std::ifstream& in, const std::vector<unsigned char>& b)
{
    if (b.size() < 8)
        return std::nullopt;
    const bool little = b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0;
    const bool big = b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42;
    if (!little && !big)
        return std::nullopt;
    in.clear();
    in.seekg(tiffNumber(&b[4], 4, little));
    unsigned char count[2];
    if (!in.read(reinterpret_cast<char*>(count), 2))
        return std::nullopt;
    PictureHeader h;
    // One channel of one bit stands when the directory has no tag 277 or 258.
    h.channels = 1;
    h.bitsPerSample = 1;
    for (std::uint32_t i = 0, n = tiffNumber(count, 2, little); i < n; ++i) {
        unsigned char e[12];
        if (!in.read(reinterpret_cast<char*>(e), 12))
            return std::nullopt;
        const std::uint32_t tag = tiffNumber(e, 2, little);
        const std::uint32_t type = tiffNumber(e + 2, 2, little);
        // A SHORT value sits in the first two bytes of the field, a LONG fills it.
        const std::uint32_t value = type == 3 ? tiffNumber(e + 8, 2, little) : tiffNumber(e + 8, 4, little);
        // Two SHORT values fill the four-byte field; with three or more, the field holds an offset
        // instead of the sizes.
        const std::uint32_t values = tiffNumber(e + 4, 4, little);
        if (tag == 256)
            h.width = value;
        else if (tag == 257)
            h.height = value;
        else if (tag == 277)
            h.channels = static_cast<int>(value);
        else if (tag == 258 && values <= 2)
            h.bitsPerSample = static_cast<int>(value);
        else if (tag == 258)
            h.bitsPerSample = 16;  // the samples' sizes lie elsewhere in the file; count them as 16 bits
    }
    if (h.width <= 0 || h.height <= 0)
        return std::nullopt;
    return h;
}

}  // namespace

std::int64_t PictureHeader::sampleBytes() const
{
    // Samples take whole bytes: 12 bits count as 2, so 100 x 50 with 3 channels gives 30000.
    const int bytes = bitsPerSample <= 8 ? 1 : bitsPerSample <= 16 ? 2 : 4;
    return width * height * channels * bytes;
}

std::optional<PictureHeader> readPictureHeader(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b(32);
    // A file that is shorter or did not open leaves only the bytes that arrived, possibly none, so
    // the readers' size checks see the true count.
    if (!in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size())))
        b.resize(static_cast<std::size_t>(in.gcount()));
    if (auto png = pngHeader(b))
        return png;
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return jpegHeader(in);
    return tiffHeader(in, b);
}

}  // namespace app
