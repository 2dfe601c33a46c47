// The limits every image reader of the host keeps, and the words it uses for them.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace hostkit {

// The largest image buffer the host takes: a quarter of the machine's memory, since a run holds the image,
// the filter's output and its working copies at once.
inline std::int64_t imageMemoryLimit()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::int64_t(1) << 32;
    return std::int64_t(pages) * pageSize / 4;
}

// Images larger than this in either direction are refused before any memory is taken.
constexpr std::int64_t kMaxImageSide = 1 << 20;

// The JPEG format's limit on either side.
constexpr std::int32_t kMaxJpegSide = 65500;

inline std::string byteSize(std::int64_t bytes)
{
    char text[32];
    if (bytes >= (std::int64_t(1) << 30))
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / static_cast<double>(1 << 30));
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / static_cast<double>(1 << 20));
    return text;
}

// The failure for an image whose samples would take more than imageMemoryLimit(), or an empty text.
inline std::string imageTooLarge(std::int64_t width, std::int64_t height, int channels, int depth)
{
    const std::int64_t bytes = width * height * channels * (depth / 8);
    if (bytes <= imageMemoryLimit())
        return {};
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) + " with " + std::to_string(channels) +
           " channels of " + std::to_string(depth) + " bits; its " + byteSize(bytes) + " of samples are more than the " +
           byteSize(imageMemoryLimit()) + " this machine allows an image (a quarter of its memory)";
}

// The failure for an unusable size, or an empty text.
inline std::string unusableSize(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
        return "unusable image size " + std::to_string(width) + " x " + std::to_string(height);
    return {};
}

}  // namespace hostkit
