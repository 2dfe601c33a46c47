// The vector composite rows against the scalar composite (compositePixel over glue), byte for byte, for
// every glue mode, 8-bit, 16-bit and 32-bit samples, with and without a mask and an alpha plane, on every
// SIMD target this processor runs. The host output starts as an image of its own, unlike the source, as when
// the source is matted: the glue reads the source and the mask fades towards the output's pixels.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

#include "engine/pattern_simd.h"
#include "engine/pixel_render.h"
#include "glue/glue.h"
#include "glue/glue_simd.h"
#include "settings/settings.h"

namespace {

// Pattern channels as the pattern pass makes them, plus exact steps of 1/32768 and the ends.
float randomChannel(std::mt19937_64& rng)
{
    // Remainders 4 and 5 both reach the default, so a third of the values are fine steps. The
    // divisor is 2 to the power 24 and the remainder can equal it, so 1.0 can occur there too and
    // each step is exact in a float.
    switch (rng() % 6) {
    case 0: return 0.0f;
    case 1: return 1.0f;
    case 2: return static_cast<float>(rng() % 32769) / 32768.0f;
    case 3: return static_cast<float>(rng() % 256) / 255.0f;
    default: return static_cast<float>(rng() % 16777217) / 16777216.0f;
    }
}

// Pattern values the pattern pass never makes but the composite must still store as the scalar path does.
float extremeChannel(std::mt19937_64& rng)
{
    // The list covers both signs of NaN and infinity, negative zero, and values just beside a
    // limit: slightly under the first step of 1 / 32768 and the floats next to 1 on either side.
    static const float kValues[] = {std::numeric_limits<float>::quiet_NaN(),
                                    -std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(),
                                    -1.0f,
                                    -0.0f,
                                    1e-30f,
                                    0.99999f / 32768.0f,
                                    1.0f / 32768.0f,
                                    0.5f,
                                    std::nextafter(1.0f, 0.0f),
                                    std::nextafter(1.0f, 2.0f),
                                    2.0f,
                                    1e30f};
    // Half of the draws come from the list and half are ordinary, so that odd and normal values
    // meet within one vector.
    return rng() % 2 == 0 ? kValues[rng() % std::size(kValues)] : randomChannel(rng);
}

std::uint8_t randomByte(std::mt19937_64& rng)
{
    // Two draws in five are forced to 0 or 255. Left to chance, these ends of the mask would turn
    // up about once in 128 bytes.
    switch (rng() % 5) {
    case 0: return 0;
    case 1: return 255;
    default: return static_cast<std::uint8_t>(rng());
    }
}

// A 16-bit host sample: the host's range 0..32768 with its ends, and now and then a value above it.
std::uint16_t randomSample(std::mt19937_64& rng, bool extreme)
{
    switch (rng() % 8) {
    case 0: return 0;
    case 1: return 32768;
    case 2: return 32767;
    case 3: return extreme ? static_cast<std::uint16_t>(32768 + rng() % 32768) : 1;
    default: return static_cast<std::uint16_t>(rng() % 32769);
    }
}

struct Fixture {
    std::int32_t width, height, planes, depth;
    bool mask;
    bool preview;  // planar 8-bit preview output with the checkerboard behind the mask
    bool extreme;  // NaN, infinite and out-of-range pattern values, every source byte in every plane
    std::vector<Rgba> pattern;
    std::vector<std::uint8_t> source, maskBytes;
    // What the output holds before the composite: the image as it is, which a matted source differs from.
    std::vector<std::uint8_t> destination;
};

Fixture makeFixture(std::mt19937_64& rng, std::int32_t width, std::int32_t height, std::int32_t planes, bool mask,
                    bool preview, bool extreme, std::int32_t depth = 8)
{
    Fixture f{width, height, planes, depth, mask, preview, extreme, {}, {}, {}, {}};
    const PixelRect rect{0, 0, height, width};
    f.pattern.resize(patternBufferCells(rect));
    const auto channel = [&] { return extreme ? extremeChannel(rng) : randomChannel(rng); };
    for (Rgba& c : f.pattern)
        c = Rgba{channel(), channel(), channel(), rng() % 8 == 0 || extreme ? channel() : 1.0f};
    const auto fill = [&](std::vector<std::uint8_t>& samples, std::size_t shift) {
        samples.resize(static_cast<std::size_t>(width) * height * planes * (depth / 8));
        if (depth == 32) {
            for (std::size_t i = 0; i < samples.size(); i += 4) {
                const float v = extreme ? extremeChannel(rng) : randomChannel(rng);
                std::memcpy(&samples[i], &v, sizeof v);
            }
        } else if (depth == 16) {
            for (std::size_t i = 0; i < samples.size(); i += 2) {
                const std::uint16_t v = randomSample(rng, extreme);
                std::memcpy(&samples[i], &v, sizeof v);
            }
        } else {
            // Counting bytes, shifted by one every 256, give each plane every value once the buffer has 1024
            // bytes.
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = extreme ? static_cast<std::uint8_t>(i + i / 256 + shift) : randomByte(rng);
        }
    };
    fill(f.source, 0);
    fill(f.destination, 97);
    f.maskBytes.resize(static_cast<std::size_t>(width) * height);
    for (std::uint8_t& b : f.maskBytes)
        b = randomByte(rng);
    return f;
}

// The tile of a fixture, storing into out.
CompositeTile tileOf(const Fixture& f, int mode, std::vector<std::uint8_t>& out)
{
    // The tile holds pointers into the fixture and into out, so both must outlive it and out must
    // not be resized while it is in use.
    CompositeTile tile;
    tile.target = f.preview ? kTargetPreview : kTargetHost;
    tile.rect = {0, 0, f.height, f.width};
    // A preview is written to the same buffer as host output would be. It needs width * height * 3
    // bytes, which a buffer of the source's size provides with 3 or 4 planes at all depths used
    // here.
    if (f.preview) {
        tile.preview = out.data();
        tile.previewWidth = f.width;
        tile.previewHeight = f.height;
        tile.previewPlanes = 3;
    }
    tile.depth = f.depth;
    tile.floatOutput = f.depth == 32;
    tile.planes = f.planes;
    // With four planes the last one, index 3, is alpha; -1 stands for no such plane.
    tile.transparencyPlane = f.planes == 4 ? 3 : -1;
    // Row lengths are in bytes: 67 pixels of 3 planes at 16 bits make 67 * 3 * 2 = 402.
    tile.source = HostPixels{f.source.data(), f.width * f.planes * (f.depth / 8)};
    tile.output = out.data();
    tile.outputRowBytes = f.width * f.planes * (f.depth / 8);
    if (f.mask)
        tile.mask = HostPixels{f.maskBytes.data(), f.width};
    tile.filterWidth = f.width;
    tile.filterHeight = f.height;
    tile.glue = glueFunctionFor(mode);
    tile.glueMode = mode;
    tile.glueTables = builtInGlueTables();
    return tile;
}

std::vector<std::uint8_t> composite(const Fixture& f, int mode, bool fast)
{
    setPatternSimdEnabled(fast);
    std::vector<std::uint8_t> out = f.preview ? std::vector<std::uint8_t>(f.source.size(), 0xA5) : f.destination;
    const CompositeTile tile = tileOf(f, mode, out);
    if (fast && f.depth == 32) {
        EXPECT_NE(compositeRowKernel(tile), nullptr) << "32-bit rows store the pattern whatever the mode";
    } else if (fast) {
        EXPECT_EQ(compositeRowKernel(tile) != nullptr, glueRowKernelFor(mode) != nullptr);
    }
    compositeTile(tile, f.pattern.data());
    return out;
}

class GlueSimd : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Passing 0 lifts the restriction to one target, which would otherwise carry over to later
        // tests.
        hwy::SetSupportedTargetsForTest(0);
        setPatternSimdEnabled(true);
    }
};

}  // namespace

TEST_F(GlueSimd, EveryModeAndTargetStoresTheScalarCompositeBytes)
{
    hwy::SetSupportedTargetsForTest(0);
    const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    std::mt19937_64 rng(7177);
    struct Shape {
        std::int32_t width, height, planes;
        bool mask, preview, extreme;
        std::int32_t depth = 8;
    };
    const Shape shapes[] = {{67, 9, 3, false, false, false},
                            {67, 9, 3, true, false, false},
                            {33, 7, 4, false, false, false},
                            {256, 3, 4, true, false, false},
                            {5, 2, 3, true, false, false},
                            {71, 19, 3, true, true, false},
                            {40, 3, 4, false, true, false},
                            {35, 5, 3, false, true, false},
                            {37, 6, 4, true, true, false},
                            {53, 11, 3, false, false, true},
                            {48, 8, 4, false, false, true},
                            {53, 11, 3, true, false, true},
                            {48, 8, 4, true, false, true},
                            {49, 9, 3, false, true, true},
                            {50, 9, 4, true, true, true},
                            // 16-bit host rows and previews of them (whose output is 8-bit).
                            {67, 9, 3, false, false, false, 16},
                            {33, 7, 4, false, false, false, 16},
                            {71, 19, 3, true, true, false, 16},
                            {40, 3, 4, false, true, true, 16},
                            {37, 6, 4, true, true, true, 16},
                            {67, 9, 3, true, false, false, 16},
                            {256, 3, 4, true, false, false, 16},
                            {53, 11, 3, false, false, true, 16},
                            {48, 8, 4, true, false, true, 16},
                            // 32-bit host rows: the pattern itself, faded by the mask.
                            {19, 5, 3, false, false, false, 32},
                            {21, 4, 4, true, false, false, 32},
                            {17, 6, 3, true, false, true, 32},
                            {18, 5, 4, true, false, true, 32}};
    std::vector<Fixture> fixtures;
    for (const Shape& s : shapes)
        fixtures.push_back(makeFixture(rng, s.width, s.height, s.planes, s.mask, s.preview, s.extreme, s.depth));
    for (std::int64_t target : targets) {
        hwy::SetSupportedTargetsForTest(target);
        int vectorModes = 0;
        for (int mode = 0; mode <= 63; ++mode) {
            if (mode >= 1 && mode <= 62 && glueRowKernelFor(mode) != nullptr)
                ++vectorModes;
            for (const Fixture& f : fixtures) {
                const std::vector<std::uint8_t> want = composite(f, mode, false);
                const std::vector<std::uint8_t> got = composite(f, mode, true);
                std::size_t first = 0;
                while (first < want.size() && want[first] == got[first])
                    ++first;
                ASSERT_EQ(first, want.size())
                    << hwy::TargetName(target) << " mode " << mode << " " << f.width << "x" << f.height << "x"
                    << f.planes << " at " << f.depth << " bits" << (f.mask ? " masked" : "")
                    << (f.preview ? " preview" : "") << (f.extreme ? " extreme" : "") << ": byte " << first
                    << " scalar " << int(want[first]) << " fast " << int(got[first]);
            }
        }
        if (target != HWY_SCALAR) {
            EXPECT_GE(vectorModes, 40) << hwy::TargetName(target);
        }
    }
}

// Nanoseconds per pixel of one 256 x 256 tile composited while it is in cache, per output form, for a few
// modes and the mean over every mode with a vector form; the best of many runs.
TEST_F(GlueSimd, DISABLED_SpeedPerForm)
{
    std::mt19937_64 rng(99);
    const int modes[] = {1, 4, 9, 13, 27, 28, 48};
    for (const bool preview : {false, true})
        for (const std::int32_t planes : {3, 4})
            for (const bool mask : {false, true}) {
                const Fixture f = makeFixture(rng, 256, 256, planes, mask, preview, false);
                std::vector<std::uint8_t> out(f.source.size());
                auto nanoseconds = [&](int mode) {
                    const CompositeTile tile = tileOf(f, mode, out);
                    double best = 1e30;
                    for (int run = 0; run < 30; ++run) {
                        const auto start = std::chrono::steady_clock::now();
                        compositeTile(tile, f.pattern.data());
                        best = std::min(
                            best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                    }
                    return best * 1e9 / (256.0 * 256.0);
                };
                std::printf("%s %d planes%s:", preview ? "preview" : "host", planes, mask ? ", mask" : "");
                for (int mode : modes)
                    std::printf(" mode %d %.3f", mode, nanoseconds(mode));
                double sum = 0;
                int count = 0;
                for (int mode = 1; mode <= 62; ++mode)
                    if (glueRowKernelFor(mode) != nullptr) {
                        sum += nanoseconds(mode);
                        ++count;
                    }
                std::printf(", mean of %d modes %.3f ns per pixel\n", count, sum / count);
            }
}
