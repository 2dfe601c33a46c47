// The numbers that the scalar pattern functions and their SIMD forms in pattern_simd.cpp share, written
// once so that the two forms cannot drift apart: the cell hashes, the offsets of the second and third
// layers, the warp's constants and the lattice limit.
#pragma once
#include <cstdint>

// Cell (X, Y)'s entries in the seeded tables, from the lattice point's coordinates taken modulo 2^32.
inline constexpr std::uint32_t cellJitterXIndex(std::uint32_t X, std::uint32_t Y)
{
    return (31u * X + 11u * Y + 742u) & 2047u;
}
inline constexpr std::uint32_t cellJitterYIndex(std::uint32_t X, std::uint32_t Y)
{
    return (11u * X + 31u * Y + 424u) & 2047u;
}
inline constexpr std::uint32_t cellOrderIndex(std::uint32_t X, std::uint32_t Y)
{
    return (149u * X + Y) & 2047u;
}
// The colour permutation's entry for channel c of cell (X, Y), from base = colourPerm[X & 255].
inline constexpr std::uint32_t cellColourBaseIndex(std::uint32_t X)
{
    return X & 255u;
}
inline constexpr std::uint32_t cellTintIndex(std::uint32_t base, std::uint32_t Y, int c)
{
    return (77u * static_cast<std::uint32_t>(c) + base + Y) & 255u;
}
// Jitter table entries are 0..255 in 1/256 of a cell; the product is taken in double, then rounded.
inline constexpr double kJitterScale = 0.00390625;

// The second and third layers sample the pattern further along x, each offset added in two steps in
// this order (the float sums differ from a single constant).
inline constexpr float kSecondLayerShift[2] = {287.34f, 183.745f};
inline constexpr float kThirdLayerShift[2] = {237.74f, 123.145f};

// The warp offsets the point by unitTable[100] and [101] times kWarpOffsetScale before taking noise, and
// takes its second noise kWarpSecondNoiseShift further along x.
inline constexpr int kWarpOffsetEntryX = 100;
inline constexpr int kWarpOffsetEntryY = 101;
inline constexpr float kWarpOffsetScale = 50.0f;
inline constexpr float kWarpSecondNoiseShift = 70.0f;

// Lattice coordinates are clamped to ±2^30 before the conversion to an integer.
inline constexpr std::int32_t kLatticeLimitInteger = 1073741824;
inline constexpr float kLatticeLimit = 1073741824.0f;

// The shapes' distance measures: octagons take the larger of ay / 2 + ax and ax / 2 + ay, TVs half the sum
// of the circle's and the square's, points (ax ay 3 + ax + ay) 3/4.
inline constexpr float kOctagonHalfSide = 0.5f;
inline constexpr float kTvMeasureScale = 0.5f;
inline constexpr float kPointsCrossWeight = 3.0f;
inline constexpr float kPointsMeasureScale = 0.75f;

// The triangle profile's corners. The first is the six-digit decimal the reference uses, not the nearest
// float to 1/3 (0.333333f is 0.33333299..., 1.0f / 3.0f is 0.33333334...); the second is 2/3 rounded once.
inline constexpr float kTriangleFirstCorner = 0.333333f;
inline constexpr float kTriangleSecondCorner = 2.0f / 3.0f;

// The four merge rules, by the numbers the dialog, files and scripts give them (Settings merge 1..4). F is
// the channel painted so far, v the cell's value: rules 1 and 2 test 1 - v against one half, 3 and 4 test v.
enum MergeRule : std::int32_t {
    kMergeRule1 = 1,  // 2 (1 - v) F, else 1 - 2 v (1 - F)
    kMergeRule2 = 2,  // 2 (1 - v) (1 - F), else 1 - 2 F v
    kMergeRule3 = 3,  // 2 v (1 - F), else 1 - 2 F (1 - v)
    kMergeRule4 = 4,  // 2 v F, else 1 - 2 (1 - F) (1 - v); also any value outside 1..4
};
