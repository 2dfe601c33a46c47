// Building the seeded tables and derived parameters of a render (preparePattern) from Settings.
#include "engine/tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

#include "engine/zoom.h"
#include "resources/embedded.h"
#include "settings/parameters.h"

namespace {

// Decodes a built-in table of little-endian unsigned 16-bit entries; a missing one is a broken build.
template <std::size_t N>
std::array<std::int32_t, N> decodeTable(std::string_view name)
{
    const std::span<const std::uint8_t> bytes = embeddedResource(name);
    if (bytes.size() != 2 * N) {
        std::fprintf(stderr, "prismatoria: built-in table %.*s is missing or has the wrong size\n",
                     static_cast<int>(name.size()), name.data());
        std::abort();
    }
    std::array<std::int32_t, N> table{};
    // The low byte comes first: bytes 0x34 0x12 give 0x1234 = 4660, so entries lie in 0..65535.
    for (std::size_t i = 0; i < N; ++i)
        table[i] = bytes[2 * i] | (bytes[2 * i + 1] << 8);
    return table;
}

float layerBase(std::int32_t complexity)
{
    return static_cast<float>(complexity * 0.02);
}

}  // namespace

std::array<std::int32_t, kJitterTableSize> loadHashSource()
{
    return decodeTable<kJitterTableSize>("hash_source.bin");
}

std::array<std::int32_t, 256> loadNoisePermutation()
{
    return decodeTable<256>("noise_permutation.bin");
}

// A shape outside the valid range becomes kShapePoints, not the nearest valid one; the other
// fields are clamped through the member pointers in kParameters, so a field without an entry there
// passes unchanged.
Settings clampedPatternSettings(const Settings& settings)
{
    Settings s = settings;
    if (s.shape < kShapeCircles || s.shape > kShapePoints)
        s.shape = kShapePoints;
    for (const ParameterInfo& p : kParameters)
        s.*p.member = std::clamp(s.*p.member, p.lo, p.hi);
    return s;
}

PatternParams derivePatternParams(const Settings& s)
{
    PatternParams p{};
    p.overlapRadius = static_cast<float>(1.0 + s.overlap / 100.0);
    p.stripeScale = static_cast<float>(s.stripes / 100.0);
    // The + 1 keeps the width above zero at softness 0 (1 / 101); softness 100 gives 1.
    p.softWidth = static_cast<float>((s.softness + 1) / 101.0);
    // Doublure 0 maps to about 1/3 and 100 to about 1, which keeps the divisor of the reciprocal
    // below away from zero.
    p.doublureScale = static_cast<float>(s.doublure / 100.0 * 0.66666666666 + 0.33333333333);
    p.invDoublure = static_cast<float>(1.0 / static_cast<double>(p.doublureScale));
    p.warpAmount = static_cast<float>(s.warping / 100.0);
    return p;
}

float unitValue(std::int32_t jitterByte)
{
    return static_cast<float>(jitterByte * 0.003921568627451);
}

float tintValue(float colourFraction, float unit)
{
    return static_cast<float>(colourFraction * unit + (1.0 - colourFraction));
}

void preparePattern(const Settings& settings, PatternState& state)
{
    const Settings s = clampedPatternSettings(settings);
    const std::array<std::int32_t, kJitterTableSize> hash = loadHashSource();
    const std::array<std::int32_t, 256> permutation = loadNoisePermutation();
    PatternTables& t = state.tables;
    // The seed only ever enters masked, so its two's-complement bits are taken without overflow.
    const std::uint32_t seed = static_cast<std::uint32_t>(s.randomSeed);

    for (int i = 0; i < kJitterTableSize; ++i)
        t.jitterTable[i] = hash[i] & 255;
    // Slot k receives the value slot i held, then slot i goes back to its own hash byte until a
    // later step targets it. The result is therefore not a permutation, and values can repeat.
    for (int i = 0; i < kJitterTableSize; ++i) {
        const std::int32_t k = hash[(seed + static_cast<std::uint32_t>(i)) & 2047u];
        std::swap(t.jitterTable[i], t.jitterTable[k]);
        t.jitterTable[i] = hash[i] & 255;
        t.orderKeys[i] = hash[i];
    }
    for (int k = 0; k < kJitterTableSize; ++k)
        t.unitTable[k] = unitValue(t.jitterTable[k]);

    for (int i = 0; i < kColourPermSize; ++i)
        t.colourPerm[i] = i;
    // Needs the finished jitterTable: k comes from its odd positions 1063 to 1571 and is a byte,
    // so it stays within 0..255. Swapping alone keeps colourPerm a permutation.
    for (int step = 0; step <= 254; ++step) {
        const int j = 255 - step;
        const std::int32_t k = t.jitterTable[1063 + 2 * step];
        std::swap(t.colourPerm[j], t.colourPerm[k]);
    }

    // The seed rotates the permutation: seed 5 puts permutation[5] first. The second half repeats
    // the first, so an index up to 511 needs no wrapping.
    for (int i = 0; i < 256; ++i) {
        t.noisePerm[i] = permutation[(seed + static_cast<std::uint32_t>(i)) & 255u];
        t.noisePerm[256 + i] = t.noisePerm[i];
    }

    state.params = derivePatternParams(s);

    const float c = static_cast<float>(s.color / 100.0);
    for (int k = 0; k < kJitterTableSize; ++k)
        t.tintTable[k] = tintValue(c, t.unitTable[k]);

    state.merge = s.merge;
    state.stripeKind = s.stripeKind;
    state.shape = s.shape;
    const float b = layerBase(s.complexity);
    // The first layer fills before the second starts: complexity 75 gives b = 1.5, hence w1 = 1
    // and w2 = 0.5.
    state.w1 = b <= 0.0f ? 0.0f : std::min(b, 1.0f);
    state.w2 = b <= 1.0f ? 0.0f : std::min(b - 1.0f, 1.0f);
    state.hueShift = static_cast<float>(s.hue * 0.01);
    state.zoomSteps = zoomSteps(s.zoom);
}
