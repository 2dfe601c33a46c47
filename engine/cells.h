// The cell pattern: 25 seeded lattice cells around a point, painted in key order with stripes,
// soft edges and one of four merge rules.
#pragma once
#include <cstdint>

#include "engine/pattern_state.h"

inline constexpr std::int32_t kFreshCentre = -99999;
inline constexpr int kCellSlots = 25;

// The painting order of the 25 cells around one centre cell; one per caller and pattern layer, used
// with one PatternState only (a fresh cache is made for every render tile).
struct CellOrderCache {
    std::int32_t order[kCellSlots] = {};
    std::int32_t centreX = kFreshCentre;
    std::int32_t centreY = kFreshCentre;
};

// Three colour channels, red, green, blue.
struct CellColour {
    float channel[3];
};

// Sorts keys[lo..hi] ascending by a middle-pivot quicksort, applying every exchange to slots too;
// the order of equal keys is the one this exact procedure produces.
void orderSort(std::int32_t* keys, std::int32_t* slots, int lo, int hi);

// The cell colour at the point; the point is warped in place and stays warped for the caller.
// merge 1..3 pick their rules and any other value the fourth; stripeKind's two low bits of
// (stripeKind - 1) pick the profile; shapes outside 1..7 measure as points.
CellColour cellPattern(const PatternState& state, PatternPoint& point, std::int32_t merge, std::int32_t stripeKind,
                       std::int32_t shape, CellOrderCache& cache);
