// The numbers that the scalar pattern functions and their SIMD forms in pattern_simd.cpp share, written
// once so that the two forms cannot drift apart: the cell hashes, the offsets of the second and third
// layers, the warp's constants and the lattice limit.
#pragma once
#include <cstdint>

// Cell (X, Y)'s entries in the seeded tables, from the lattice point's coordinates taken modulo 2^32.
inline constexpr std::uint32_t cellJitterXIndex(std::uint32_t X, std::uint32_t Y) { return (31u * X + 11u * Y + 742u) & 2047u; }
inline constexpr std::uint32_t cellJitterYIndex(std::uint32_t X, std::uint32_t Y) { return (11u * X + 31u * Y + 424u) & 2047u; }
inline constexpr std::uint32_t cellOrderIndex(std::uint32_t X, std::uint32_t Y) { return (149u * X + Y) & 2047u; }
// The colour permutation's entry for channel c of cell (X, Y), from base = colourPerm[X & 255].
inline constexpr std::uint32_t cellColourBaseIndex(std::uint32_t X) { return X & 255u; }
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
