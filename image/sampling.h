// Filtered sampling of a TiledImage at fractional positions and levels, with the shared table of weights.
#pragma once
#include <cstdint>

#include "image/tiled_image.h"

inline constexpr std::int32_t kSamplingPhases = 128;
inline constexpr std::int32_t kSamplingTaps = 5;

// Five weights per sub-pixel phase i / 128; weight k applies to the pixel 2 - k from the centre pixel.
struct SamplingTable {
    float floatWeights[kSamplingPhases][kSamplingTaps];         // sum to 1
    std::int32_t weights2048[kSamplingPhases][kSamplingTaps];   // 11-bit, sum to exactly 2048
    std::int32_t weights32768[kSamplingPhases][kSamplingTaps];  // 15-bit, sum to exactly 32768
};

// Fills the table from a box-averaged two-lobe windowed sinc; deterministic.
void buildSamplingTable(SamplingTable& table);

// One table built on first use and never changed afterwards, for images that need no other.
const SamplingTable& sharedSamplingTable();

// Sample of level L at pixel coordinates (x, y) of that level, in the image's stored units.
// Positions are expected at x, y >= -0.5; smaller ones sample as -0.5. An image bound to no table uses
// the shared one.
FloatChannels sampleLevel(const TiledImage& image, std::int32_t level, float x, float y);

// The same with every tap read through the clamped single-pixel accessors; sampleLevel equals it bit for bit.
FloatChannels sampleLevelClamped(const TiledImage& image, std::int32_t level, float x, float y);

// Sample at normalized (u, v), clamped into [0, 1], on the 0..1 scale, blending level e with level e + 1 by
// fraction where e is the level limited to 0..maxLevel - 1.
FloatChannels sampleNormalized(const TiledImage& image, std::int32_t level, float fraction, float u, float v);
