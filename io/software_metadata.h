// The small Exif/TIFF block that names the software inside exported images.
#pragma once
#include <cstdint>

inline constexpr int kSoftwareMetadataCapacity = 1000;

// A block is built once; a further build of the same block returns 0 and changes nothing.
struct SoftwareMetadata {
    std::uint8_t bytes[kSoftwareMetadataCapacity] = {};
    std::int32_t length = 0;
    bool built = false;
};

// Builds the block (with the "Exif\0\0" header when asked) and returns its byte count: 44 with the
// header, 38 without. With measureOnly only the count is returned and nothing is stored.
std::int32_t buildSoftwareMetadata(SoftwareMetadata& block, bool withExifHeader, bool measureOnly);
