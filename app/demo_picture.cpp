// The demo picture: bands that show what a filter does to hues, saturated patches and greys.
#include "app/demo_picture.h"

#include <array>
#include <cstdint>

namespace app {

namespace {

// Builds a picture in memory from four horizontal bands, computing each pixel from its coordinates
// alone. makeDemoPicture picks the band by row and takes the colour from hue, from kPatches or
// from a grey formula. The band limits and cell sizes are literals that fit 512 by 384, so a
// change of size must revise them too.
constexpr int kWidth = 512;
constexpr int kHeight = 384;

// Fully saturated hue at position h of 0..1535 (six ramps of 256), in integers.
std::array<int, 3> hue(int h)
{
    const int segment = h / 256;
    const int f = h % 256;
    switch (segment) {
    case 0: return {255, f, 0};
    case 1: return {255 - f, 255, 0};
    case 2: return {0, 255, f};
    case 3: return {0, 255 - f, 255};
    case 4: return {f, 0, 255};
    default: return {255, 0, 255 - f};
    }
}

constexpr std::array<std::array<int, 3>, 16> kPatches = {{
    {255, 0, 0},
    {0, 255, 0},
    {0, 0, 255},
    {0, 255, 255},
    {255, 0, 255},
    {255, 255, 0},
    {0, 0, 0},
    {255, 255, 255},
    {224, 172, 132},
    {141, 85, 54},
    {96, 128, 56},
    {70, 110, 170},
    {200, 80, 40},
    {240, 200, 40},
    {128, 128, 128},
    {40, 40, 60},
}};

}  // namespace

hostkit::HostImage makeDemoPicture()
{
    hostkit::HostImage image = hostkit::makeImage(kWidth, kHeight, 3, false, 8);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::array<int, 3> rgb{};
            if (y < 128) {
                // Hue across, fading to white downwards.
                const std::array<int, 3> h = hue(x * 1536 / kWidth);
                // Mixes in white by y / 127: row 0 keeps the pure hue and row 127 is all 255. A
                // channel of 55 at row 64 becomes 55 + 200 * 64 / 127 = 155.
                for (int c = 0; c < 3; ++c)
                    rgb[static_cast<std::size_t>(c)] =
                        h[static_cast<std::size_t>(c)] + (255 - h[static_cast<std::size_t>(c)]) * y / 127;
            } else if (y < 256) {
                // Cells are 64 pixels square, eight to a row: x = 130, y = 200 gives 1 * 8 + 2,
                // entry 10.
                rgb = kPatches[static_cast<std::size_t>(((y - 128) / 64) * 8 + x / 64)];
            } else if (y < 320) {
                rgb.fill(x * 255 / (kWidth - 1));
            } else {
                // Sixteen steps of 32 pixels, from 0 to 15 * 17 = 255.
                rgb.fill((x / 32) * 17);
            }
            std::uint8_t* p = image.pixel(x, y);
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<std::uint8_t>(rgb[static_cast<std::size_t>(c)]);
        }
    }
    return image;
}

}  // namespace app
