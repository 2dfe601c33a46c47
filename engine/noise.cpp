// Two-dimensional gradient noise over the seeded permutation, and the warp it applies to pattern points.
#include "engine/noise.h"

#include <cmath>

#include "engine/pattern_constants.h"

namespace {

// The weight rises from 0 to 1 with zero slope at both ends, so neighbouring lattice squares join
// without a crease; t = 0.5 gives ((3 - 15) x 0.5 + 10) x 0.125 = 0.5.
float fade(float t)
{
    return ((t * 6.0f - 15.0f) * t + 10.0f) * (t * t * t);
}

float lerp(float t, float a, float b)
{
    return (b - a) * t + a;
}

// Hashes 0-3, 12 and 13 pick diagonal gradients, 4-7 horizontal ones, the rest vertical ones.
float grad(std::int32_t hash, float a, float b)
{
    const std::int32_t h = hash & 15;
    float first = (h < 8 || h == 12 || h == 13) ? a : b;
    float second = (h < 4 || h == 12 || h == 13) ? b : 0.0f;
    // Bits 0 and 1 flip the two signs: hash 5 selects a and 0, then bit 0 turns the result into
    // -a.
    if (h & 1)
        first = -first;
    if (h & 2)
        second = -second;
    return first + second;
}

}  // namespace

std::int32_t latticeTrunc(float v)
{
    // NaN fails both comparisons and ends at the last return, -2^30.
    if (v >= kLatticeLimit)
        return kLatticeLimitInteger;
    if (v > -kLatticeLimit)
        return static_cast<std::int32_t>(v);
    return -kLatticeLimitInteger;
}

std::int32_t latticeFloor(float v)
{
    return latticeTrunc(std::floor(v));
}

float gradientNoise(const PatternTables& tables, float x, float y)
{
    const std::int32_t* perm = tables.noisePerm;
    const float fx = std::floor(x);
    const float fy = std::floor(y);
    // The mask also wraps negative coordinates: -1 & 255 is 255.
    const std::int32_t X = latticeFloor(x) & 255;
    const std::int32_t Y = latticeFloor(y) & 255;
    const float u = x - fx;
    const float v = y - fy;
    const float fu = fade(u);
    const float fv = fade(v);

    // X + 1 reaches 256, and A + 1 reaches 511 for entries up to 255, so the table must repeat its
    // start beyond index 255 to keep the period.
    const std::int32_t A = perm[X] + Y;
    const std::int32_t AA = perm[A];
    const std::int32_t AB = perm[A + 1];
    const std::int32_t B = perm[X + 1] + Y;
    const std::int32_t BA = perm[B];
    const std::int32_t BB = perm[B + 1];

    const float g00 = grad(perm[AA], u, v);
    const float g10 = grad(perm[BA], u - 1.0f, v);
    const float g01 = grad(perm[AB], u, v - 1.0f);
    const float g11 = grad(perm[BB], u - 1.0f, v - 1.0f);

    const float bottom = lerp(fu, g00, g10);
    const float top = lerp(fu, g01, g11);
    return lerp(fv, bottom, top);
}

void warpPoint(const PatternState& state, PatternPoint& point)
{
    // Both noise samples start from the undisplaced point; point is written only after both are
    // taken.
    const float wx = state.tables.unitTable[kWarpOffsetEntryX] * kWarpOffsetScale + point.x;
    const float wy = state.tables.unitTable[kWarpOffsetEntryY] * kWarpOffsetScale + point.y;
    const float nx = gradientNoise(state.tables, wx, wy) * state.params.warpAmount + point.x;
    const float ny = gradientNoise(state.tables, wx + kWarpSecondNoiseShift, wy) * state.params.warpAmount + point.y;
    point.x = nx;
    point.y = ny;
}
