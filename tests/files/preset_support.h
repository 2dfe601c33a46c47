// Helpers for the preset tests: a preset thumbnail, hand-built files and field-by-field comparison.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "files/preset_file.h"
#include "image/sampling.h"
#include "tests/support/scratch_folder.h"

struct PresetThumbnail {
    TiledImage image;
    explicit PresetThumbnail(bool withStorage = true)
    {
        initTiledImage(image, &sharedSamplingTable());
        if (withStorage) {
            EXPECT_TRUE(allocatePresetThumbnail(image));
        }
    }
    ~PresetThumbnail() { releaseTiledImage(image); }
};

// Settings whose every field differs from the defaults and from each other.
inline Settings distinctSettings()
{
    Settings s{};
    s.glue = 17;
    s.overlap = 61;
    s.stripes = 12;
    s.warping = 88;
    s.softness = 5;
    s.doublure = 33;
    s.color = 71;
    s.zoom = 9;
    s.complexity = 46;
    s.hue = 99;
    s.merge = 2;
    s.auxVector1[0] = 0.70710677f;
    s.auxVector1[1] = -1.2345f;
    s.auxVector1[2] = 3.0f;
    s.auxVector2[0] = 0.25f;
    s.auxVector2[1] = 0.5f;
    s.auxVector2[2] = 0.75f;
    const std::uint16_t c1[3] = {245, 240, 65535}, c2[3] = {0, 99, 39};
    std::memcpy(s.gradientColor1, c1, sizeof c1);
    std::memcpy(s.gradientColor2, c2, sizeof c2);
    s.shape = 6;
    s.stripeKind = 3;
    s.randomSeed = -123456;
    s.settingsVersion = 7;
    std::strcpy(s.settingsName, "distinct");
    return s;
}

// Settings filled with a value no file holds, to see which fields a read changed.
inline Settings sentinelSettings()
{
    Settings s{};
    for (std::int32_t* f :
         {&s.glue, &s.overlap, &s.stripes, &s.warping, &s.softness, &s.doublure, &s.color, &s.zoom, &s.complexity,
          &s.hue, &s.merge, &s.shape, &s.stripeKind, &s.randomSeed, &s.settingsVersion})
        *f = -777;
    for (float& v : s.auxVector1)
        v = -7.77f;
    for (float& v : s.auxVector2)
        v = -7.77f;
    for (int c = 0; c < 3; ++c)
        s.gradientColor1[c] = s.gradientColor2[c] = 4321;
    std::strcpy(s.settingsName, "sentinel");
    return s;
}

inline bool sameBytes(const Settings& a, const Settings& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Builds files int by int.
struct FileBuilder {
    std::vector<std::uint8_t> bytes;
    FileBuilder& i32(std::int64_t v)
    {
        const auto u = static_cast<std::uint32_t>(v);
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(u >> shift));
        return *this;
    }
    FileBuilder& raw(const std::vector<std::uint8_t>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    // Fields 1..23 of the given format: glue to hue 3, 6, .. 30, merge 2, aux ints 70 -123 300, colours
    // when >= 190, shape 5, stripe kind 4: every setting inside its range.
    FileBuilder& head(std::int32_t format)
    {
        i32(format);
        for (int v = 1; v <= 10; ++v)
            i32(v * 3);
        i32(2);
        i32(70).i32(-123).i32(300);
        if (format >= 190)
            i32(10).i32(20).i32(30).i32(0x10041).i32(50).i32(60);
        return i32(5).i32(4);  // shape, stripeKind
    }
};

// Snapshot of level 0 of an Rgba8 image, to see whether a read changed it.
inline std::vector<std::uint32_t> levelZero(const TiledImage& image)
{
    std::vector<std::uint32_t> words;
    for (int y = 0; y < image.levelHeight[0]; ++y)
        for (int x = 0; x < image.levelWidth[0]; ++x) {
            const IntChannels c = getPixelRgba8(x, y, image, 0);
            words.push_back(packRgba8(c.r, c.g, c.b, c.a));
        }
    return words;
}
