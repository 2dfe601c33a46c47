// The vector composite rows against the scalar composite (compositePixel over glue), byte for byte, for
// every glue mode, with and without a mask and an alpha plane, on every SIMD target this processor runs.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cstring>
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
    switch (rng() % 6) {
    case 0: return 0.0f;
    case 1: return 1.0f;
    case 2: return static_cast<float>(rng() % 32769) / 32768.0f;
    case 3: return static_cast<float>(rng() % 256) / 255.0f;
    default: return static_cast<float>(rng() % 16777217) / 16777216.0f;
    }
}

std::uint8_t randomByte(std::mt19937_64& rng)
{
    switch (rng() % 5) {
    case 0: return 0;
    case 1: return 255;
    default: return static_cast<std::uint8_t>(rng());
    }
}

struct Fixture {
    std::int32_t width, height, planes;
    bool mask;
    bool preview;  // planar 8-bit preview output with the checkerboard behind the mask
    std::vector<Rgba> pattern;
    std::vector<std::uint8_t> source, maskBytes;
};

Fixture makeFixture(std::mt19937_64& rng, std::int32_t width, std::int32_t height, std::int32_t planes, bool mask,
                    bool preview)
{
    Fixture f{width, height, planes, mask, preview, {}, {}, {}};
    const PixelRect rect{0, 0, height, width};
    f.pattern.resize(patternBufferCells(rect));
    for (Rgba& c : f.pattern)
        c = Rgba{randomChannel(rng), randomChannel(rng), randomChannel(rng), rng() % 8 == 0 ? randomChannel(rng) : 1.0f};
    f.source.resize(static_cast<std::size_t>(width) * height * planes);
    for (std::uint8_t& b : f.source)
        b = randomByte(rng);
    f.maskBytes.resize(static_cast<std::size_t>(width) * height);
    for (std::uint8_t& b : f.maskBytes)
        b = randomByte(rng);
    return f;
}

std::vector<std::uint8_t> composite(const Fixture& f, int mode, bool fast)
{
    setPatternSimdEnabled(fast);
    std::vector<std::uint8_t> out(f.source.size(), 0xA5);
    CompositeTile tile;
    tile.target = f.preview ? kTargetPreview : kTargetHost;
    tile.rect = {0, 0, f.height, f.width};
    if (f.preview) {
        tile.preview = out.data();
        tile.previewWidth = f.width;
        tile.previewHeight = f.height;
        tile.previewPlanes = 3;
    }
    tile.depth = 8;
    tile.planes = f.planes;
    tile.transparencyPlane = f.planes == 4 ? 3 : -1;
    tile.source = HostPixels{f.source.data(), f.width * f.planes};
    tile.output = out.data();
    tile.outputRowBytes = f.width * f.planes;
    if (f.mask)
        tile.mask = HostPixels{f.maskBytes.data(), f.width};
    tile.filterWidth = f.width;
    tile.filterHeight = f.height;
    tile.glue = glueFunctionFor(mode);
    tile.glueMode = mode;
    tile.glueTables = builtInGlueTables();
    if (fast) {
        EXPECT_EQ(compositeRowKernel(tile) != nullptr, glueRowKernelFor(mode) != nullptr);
    }
    compositeTile(tile, f.pattern.data());
    return out;
}

class GlueSimd : public ::testing::Test {
protected:
    void TearDown() override
    {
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
        bool mask, preview;
    };
    const Shape shapes[] = {{67, 9, 3, false, false}, {67, 9, 3, true, false}, {33, 7, 4, false, false},
                            {256, 3, 4, true, false}, {5, 2, 3, true, false},  {71, 19, 3, true, true},
                            {40, 3, 4, false, true}};
    std::vector<Fixture> fixtures;
    for (const Shape& s : shapes)
        fixtures.push_back(makeFixture(rng, s.width, s.height, s.planes, s.mask, s.preview));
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
                    << f.planes << (f.mask ? " masked" : "") << (f.preview ? " preview" : "") << ": byte " << first << " scalar "
                    << int(want[first]) << " fast " << int(got[first]);
            }
        }
        if (target != HWY_SCALAR) {
            EXPECT_GE(vectorModes, 40) << hwy::TargetName(target);
        }
    }
}
