// The host's in-memory image: allocation, image modes and sample access.
#include "hostkit/image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "hostkit/fresh_memory.h"
#include "hostkit/processors.h"

namespace hostkit {

// A mode not listed still gets its number, so messages built from this are never blank.
std::string imageModeName(int mode)
{
    switch (mode) {
    case plugInModeGrayScale: return "greyscale 8-bit (mode 1)";
    case plugInModeRGBColor: return "RGB 8-bit (mode 3)";
    case plugInModeCMYKColor: return "CMYK (mode 4)";
    case plugInModeMultichannel: return "multichannel (mode 7)";
    case plugInModeGray16: return "greyscale 16-bit (mode 10)";
    case plugInModeRGB48: return "RGB 16-bit (mode 11)";
    case plugInModeRGB96: return "RGB 32-bit float (mode 16)";
    case plugInModeGray32: return "greyscale 32-bit float (mode 17)";
    default: return "mode " + std::to_string(mode);
    }
}

// The checks come before any size is computed, because a negative side cast to size_t would turn
// into a huge allocation. A zero width or height passes and gives an image without samples.
HostImage makeImage(std::int32_t width, std::int32_t height, int colourPlanes, bool hasAlpha, int depth)
{
    if (width < 0 || height < 0)
        throw std::invalid_argument("negative image size");
    if (depth != 8 && depth != 16 && depth != 32)
        throw std::invalid_argument("image depth must be 8, 16 or 32");
    if (colourPlanes < 1)
        throw std::invalid_argument("an image needs at least one colour plane");
    HostImage image;
    image.width = width;
    image.height = height;
    image.colourPlanes = colourPlanes;
    image.hasAlpha = hasAlpha;
    image.depth = depth;
    // rowBytes() reads the fields set above, so this comes last: RGB with alpha at 16 bits and 100
    // pixels wide takes 4 * 2 * 100 = 800 bytes a row.
    image.samples.assign(image.rowBytes() * static_cast<std::size_t>(height), 0);
    return image;
}

HostImage copyImage(const HostImage& image)
{
    HostImage copy;
    copy.width = image.width;
    copy.height = image.height;
    copy.colourPlanes = image.colourPlanes;
    copy.hasAlpha = image.hasAlpha;
    copy.depth = image.depth;
    copy.iccProfile = image.iccProfile;
    copy.fileSamples16 = image.fileSamples16;
    // Only the pixels take the threaded path; the members above are copied by plain assignment.
    copyIntoFreshMemory(image.samples, copy.samples);
    return copy;
}

// Expects 16-bit samples still on the file's scale and must run once per image: a second pass
// would take 65535 from 32768 down to 16384.
void fileSamplesToHostScale(HostImage& image, bool keepFileSamples)
{
    auto* samples = reinterpret_cast<std::uint16_t*>(image.samples.data());
    const std::size_t count = image.samples.size() / 2;
    // The loop below overwrites the samples, and the scaling cannot be undone: file values 1 and 2
    // both become 1.
    if (keepFileSamples)
        image.fileSamples16.assign(samples, samples + count);
    // A large picture in slices on every processor, a million samples at least to each.
    runSlices(count, std::size_t(1) << 20, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            samples[i] = fileToHost16(samples[i]);
    });
}

// Alpha does not count here, so RGB with alpha stays an RGB mode. Four colour planes mean CMYK at
// any depth, and 2 or 5 mean multichannel.
int imageModeOf(const HostImage& image)
{
    if (image.colourPlanes == 4)
        return plugInModeCMYKColor;
    if (image.colourPlanes != 1 && image.colourPlanes != 3)
        return plugInModeMultichannel;
    const bool grey = image.colourPlanes == 1;
    switch (image.depth) {
    case 8: return grey ? plugInModeGrayScale : plugInModeRGBColor;
    case 16: return grey ? plugInModeGray16 : plugInModeRGB48;
    default: return grey ? plugInModeGray32 : plugInModeRGB96;
    }
}

// Coordinates and plane are not checked and must lie inside the image; the alpha sample, if
// present, is plane number colourPlanes.
double sampleAt(const HostImage& image, std::int32_t x, std::int32_t y, int plane)
{
    const std::uint8_t* p = image.pixel(x, y) + static_cast<std::size_t>(plane) * image.bytesPerSample();
    if (image.depth == 8)
        return *p;
    if (image.depth == 16) {
        std::uint16_t v;
        // The samples are stored as bytes, so memcpy reads the wider types without alignment or
        // aliasing trouble.
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    float f;
    std::memcpy(&f, p, sizeof f);
    return f;
}

// Integer depths clamp to their range and drop the fraction: at 8 bits 300 is stored as 255 and
// 127.9 as 127.
void setSample(HostImage& image, std::int32_t x, std::int32_t y, int plane, double value)
{
    std::uint8_t* p = image.pixel(x, y) + static_cast<std::size_t>(plane) * image.bytesPerSample();
    if (image.depth == 8) {
        *p = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    } else if (image.depth == 16) {
        // The top of the 16-bit scale is 32768, so 40000 is stored as 32768.
        const std::uint16_t v = static_cast<std::uint16_t>(value < 0 ? 0 : value > 32768 ? 32768 : value);
        std::memcpy(p, &v, sizeof v);
    } else {
        // Float samples are not clamped, so values below 0 or above 1 are kept.
        const float f = static_cast<float>(value);
        std::memcpy(p, &f, sizeof f);
    }
}

}  // namespace hostkit
