// Image files read and written sample for sample, as the file holds them, for end-to-end tests.
#pragma once
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct RawImage {
    int width = 0, height = 0, channels = 0;
    OIIO::TypeDesc type = OIIO::TypeDesc::UINT8;
    std::vector<std::uint8_t> bytes;  // interleaved samples, rows from the top

    std::size_t bytesPerSample() const { return type.size(); }
    // Sample c of pixel (x, y) on the file's own scale (8-bit, 16-bit or float).
    double sample(int x, int y, int c) const
    {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * channels + c;
        if (type == OIIO::TypeDesc::UINT8)
            return bytes[i];
        if (type == OIIO::TypeDesc::UINT16) {
            std::uint16_t v;
            std::memcpy(&v, &bytes[2 * i], 2);
            return v;
        }
        float f;
        std::memcpy(&f, &bytes[4 * i], 4);
        return f;
    }
};

// The file's samples with straight alpha; an empty image when it cannot be read.
RawImage readRaw(const std::string& path);

// Writes the samples with straight alpha (the last of 2 or 4 channels); returns an error text or "".
std::string writeRawFile(const std::string& path, const RawImage& image, const std::vector<std::string>& names = {});

// writeRawFile that fails the running test when the file cannot be written.
inline void writeRaw(const std::string& path, const RawImage& image, const std::vector<std::string>& names = {})
{
    const std::string error = writeRawFile(path, image, names);
    ASSERT_EQ(error, "") << path;
}

}  // namespace testsupport
