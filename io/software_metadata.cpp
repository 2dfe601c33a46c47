// A big-endian TIFF directory with the single entry Software = "Prismatoria".
#include "io/software_metadata.h"

#include <cstring>

namespace {

constexpr char kSoftwareName[] = "Prismatoria";  // 11 characters and the terminator

struct BlockBuilder {
    std::uint8_t* out;  // nullptr when only measuring
    std::int32_t length = 0;

    void bytes(const void* data, std::int32_t count)
    {
        if (out != nullptr)
            std::memcpy(out + length, data, static_cast<std::size_t>(count));
        length += count;
    }
    void int16(std::uint32_t v)
    {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        bytes(b, 2);
    }
    void int32(std::uint32_t v)
    {
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        bytes(b, 4);
    }
};

}  // namespace

std::int32_t buildSoftwareMetadata(SoftwareMetadata& block, bool withExifHeader, bool measureOnly)
{
    if (block.built)
        return 0;
    BlockBuilder b{measureOnly ? nullptr : block.bytes};
    if (withExifHeader)
        b.bytes("Exif\0\0", 6);
    b.bytes("MM", 2);
    b.int16(42);
    b.int32(8);                     // offset of the first directory
    b.int16(1);                     // one entry
    b.int16(0x0131);                // Software
    b.int16(2);                     // text
    b.int32(sizeof kSoftwareName);  // characters with the terminator
    b.int32(26);                    // offset of the text from "MM"
    b.int32(0);                     // no further directory
    b.bytes(kSoftwareName, sizeof kSoftwareName);
    if (!measureOnly) {
        block.length = b.length;
        block.built = true;
    }
    return b.length;
}
