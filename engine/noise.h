// Two-dimensional gradient noise over the seeded permutation, and the warp it applies to pattern points.
#pragma once
#include <cstdint>

#include "engine/pattern_state.h"

// The noise value at (x, y); zero at every lattice point, periodic with period 256 on both axes.
float gradientNoise(const PatternTables& tables, float x, float y);

// Displaces the point by the noise field scaled by warpAmount.
void warpPoint(const PatternState& state, PatternPoint& point);

// A float's integer part toward zero, or its floor, as a lattice coordinate; values beyond ±2^30
// (never reached by a render) and NaN are clamped so that the conversion is always defined.
std::int32_t latticeTrunc(float v);
std::int32_t latticeFloor(float v);
