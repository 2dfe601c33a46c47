// The host's in-memory image: interleaved samples at 8 bits, 16 bits on the 0..32768 scale, or 32-bit float.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pluginapi/basics.h"

namespace hostkit {

// The name of an image mode as people know it ("RGB 8-bit", "greyscale 16-bit").
std::string imageModeName(int mode);

// copyImage (below) copies each member by name: a new member goes there too.
struct HostImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int colourPlanes = 3;                  // 1 grey, 3 RGB, 4 CMYK, more for multichannel
    bool hasAlpha = false;                 // the alpha sample follows the colour samples
    int depth = 8;                         // bits per sample: 8, 16 or 32 (float)
    std::vector<std::uint8_t> samples;     // rows of interleaved samples, rowBytes() apart
    std::vector<std::uint8_t> iccProfile;  // the file's colour profile, empty when it has none
    // The file's own 16-bit samples, kept by a run that must give back the samples it leaves alone exactly as
    // they were read (a selection): the 0..32768 scale holds only about half of the file's values.
    std::vector<std::uint16_t> fileSamples16;

    int planes() const { return colourPlanes + (hasAlpha ? 1 : 0); }
    std::size_t bytesPerSample() const { return static_cast<std::size_t>(depth / 8); }
    std::size_t pixelBytes() const { return bytesPerSample() * static_cast<std::size_t>(planes()); }
    std::size_t rowBytes() const { return pixelBytes() * static_cast<std::size_t>(width); }
    std::uint8_t* pixel(std::int32_t x, std::int32_t y)
    {
        return samples.data() + static_cast<std::size_t>(y) * rowBytes() + static_cast<std::size_t>(x) * pixelBytes();
    }
    const std::uint8_t* pixel(std::int32_t x, std::int32_t y) const
    {
        return samples.data() + static_cast<std::size_t>(y) * rowBytes() + static_cast<std::size_t>(x) * pixelBytes();
    }
};

// A zero-filled image; throws std::invalid_argument for a depth other than 8, 16, 32 or a negative size.
HostImage makeImage(std::int32_t width, std::int32_t height, int colourPlanes, bool hasAlpha, int depth);

// The interface's image mode (plugInMode...): grey and RGB at each depth, CMYK, multichannel otherwise.
int imageModeOf(const HostImage& image);

// Sample access in the image's own units (0..255, 0..32768, or the float), for tests and the demo picture.
double sampleAt(const HostImage& image, std::int32_t x, std::int32_t y, int plane);
void setSample(HostImage& image, std::int32_t x, std::int32_t y, int plane, double value);

// 16-bit file values to the interface's 0..32768 scale and back, rounded to nearest.
constexpr std::uint16_t fileToHost16(std::uint16_t v)
{
    return static_cast<std::uint16_t>((static_cast<std::uint32_t>(v) * 32768u + 32767u) / 65535u);
}
constexpr std::uint16_t hostToFile16(std::uint16_t v)
{
    const std::uint32_t clamped = v > 32768 ? 32768u : v;
    return static_cast<std::uint16_t>((clamped * 65535u + 16384u) / 32768u);
}

// The file value of 16-bit sample i whose value on the 0..32768 scale is v: the file's own value where the
// image keeps it and the sample is still what was read, else v on the file's scale.
inline std::uint16_t fileValue16(const HostImage& image, std::size_t i, std::uint16_t v)
{
    if (i < image.fileSamples16.size() && fileToHost16(image.fileSamples16[i]) == v)
        return image.fileSamples16[i];
    return hostToFile16(v);
}

// A copy of the image, its samples in fresh memory faulted in on several threads (a picture of tens of
// megabytes copied by one thread spends most of the time faulting the pages in).
HostImage copyImage(const HostImage& image);

// The 16-bit samples of an image as a file holds them (0..65535) brought to the 0..32768 scale in place; the
// file's own values are kept in fileSamples16 first when keepFileSamples is set.
void fileSamplesToHostScale(HostImage& image, bool keepFileSamples);

}  // namespace hostkit
