// The limits every image reader of the host keeps, and the words it uses for them.
#pragma once
#include <cstdint>
#include <string>

#include "hostkit/memory_limit.h"

namespace hostkit {

// Images larger than this in either direction are refused before any memory is taken.
constexpr std::int64_t kMaxImageSide = 1 << 20;

// The JPEG format's limit on either side.
constexpr std::int32_t kMaxJpegSide = 65500;

// The failure for an image whose samples would take more than imageMemoryLimit(), or an empty text: both
// sizes with the digits that tell them apart, and what sets the limit.
inline std::string imageTooLarge(std::int64_t width, std::int64_t height, int channels, int depth)
{
    const std::int64_t bytes = width * height * channels * (depth / 8);
    const MemoryLimit limit = runMemoryLimit();
    if (bytes <= limit.bytes / 4)
        return {};
    const ByteSizes sizes = byteSizes(bytes, limit.bytes / 4);
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) + " with " +
           std::to_string(channels) + " channels of " + std::to_string(depth) + " bits; its " + sizes.first +
           " of samples are more than the " + sizes.second + " a run may take for an image: a quarter of the " +
           byteSize(limit.bytes) + " " + (limit.source == "memory" ? std::string("of memory") : limit.source);
}

// The failure for an unusable size, or an empty text.
inline std::string unusableSize(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        return "unusable image size " + std::to_string(width) + " x " + std::to_string(height);
    return {};
}

}  // namespace hostkit
