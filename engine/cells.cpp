// The cell pattern: 25 seeded lattice cells around a point, painted in key order with stripes,
// soft edges and one of four merge rules.
#include "engine/cells.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/noise.h"
#include "engine/pattern_constants.h"
#include "settings/settings.h"

namespace {

// Both arrays move together, so a key stays paired with the slot it was read for; the caller uses
// only the slots afterwards.
void exchange(std::int32_t* keys, std::int32_t* slots, int a, int b)
{
    std::swap(keys[a], keys[b]);
    std::swap(slots[a], slots[b]);
}

// Every shape returns a squared distance, so the caller can compare each with the squared radius
// and take one square root. For dx = 0.3, dy = -0.4, diamonds give (0.3 + 0.4)² = 0.49 and circles
// 0.25, which is already a square and returns early. Fleurons can make d negative; the final
// squaring removes the sign.
float shapeMeasure(std::int32_t shape, float dx, float dy)
{
    const float ax = std::fabs(dx);
    const float ay = std::fabs(dy);
    float d;
    switch (shape) {
    case kShapeCircles: return dx * dx + dy * dy;
    case kShapeDiamonds: d = ax + ay; break;
    case kShapeSquares: d = std::max(ax, ay); break;
    case kShapeOctagons: d = std::max(ay * kOctagonHalfSide + ax, ax * kOctagonHalfSide + ay); break;
    case kShapeTVs: d = (dx * dx + dy * dy + std::max(ax, ay)) * kTvMeasureScale; break;
    case kShapeFleurons: d = dx * dx + dy * dy - 2.0f * std::min(ax, ay); break;
    case kShapePoints:
    default: d = (ax * ay * kPointsCrossWeight + (ax + ay)) * kPointsMeasureScale; break;
    }
    return d * d;
}

// A smoothstep-like curve evaluated in double precision from the single-precision square.
float smoothProfile(float s)
{
    const float square = s * s;
    return static_cast<float>(1.0 - (3.0 - 2.0 * static_cast<double>(s)) * square);
}

// Falls from 1 to 0, rises back to 1 and falls to 0 again as s goes from 0 to 1. Beyond 1 it turns
// negative (s = 1.2 gives -0.6), which the painting loop folds back.
float triangleProfile(float s)
{
    if (s < kTriangleFirstCorner)
        return 1.0f - 3.0f * s;
    if (s < kTriangleSecondCorner)
        return 3.0f * s - 1.0f;
    return 3.0f - 3.0f * s;
}

// The two branches of each rule meet at v = 0.5, so there is no jump in colour there. On a black
// channel (F = 0) rule 4 gives 0 for v = 0.3 but 1 - 2 x 0.2 = 0.6 for v = 0.8.
float mergeChannel(std::int32_t merge, float F, float v)
{
    switch (merge) {
    case kMergeRule1: return 1.0f - v < 0.5f ? 2.0f * (1.0f - v) * F : 1.0f - 2.0f * v * (1.0f - F);
    case kMergeRule2: return 1.0f - v < 0.5f ? 2.0f * (1.0f - v) * (1.0f - F) : 1.0f - 2.0f * F * v;
    case kMergeRule3: return v < 0.5f ? 2.0f * v * (1.0f - F) : 1.0f - 2.0f * F * (1.0f - v);
    case kMergeRule4:
    default: return v < 0.5f ? 2.0f * v * F : 1.0f - 2.0f * (1.0f - F) * (1.0f - v);
    }
}

// Cell hashes wrap in unsigned arithmetic, which keeps the low bits of the two's-complement result.
std::uint32_t u32(std::int32_t v)
{
    return static_cast<std::uint32_t>(v);
}

}  // namespace

void orderSort(std::int32_t* keys, std::int32_t* slots, int lo, int hi)
{
    // The left part is sorted by recursion and the right part by the next turn of this loop; an
    // empty or single-element range ends it.
    while (lo < hi) {
        if (hi == lo + 1) {
            if (keys[lo] > keys[hi])
                exchange(keys, slots, lo, hi);
            return;
        }
        const int mid = (lo + hi) / 2;
        exchange(keys, slots, mid, hi);
        const std::int32_t pivot = keys[hi];
        int i = lo;
        int j = hi;
        for (;;) {
            while (keys[i] <= pivot && i < j)
                ++i;
            while (pivot <= keys[j] && i < j)
                --j;
            if (i < j)
                exchange(keys, slots, i, j);
            else
                break;
        }
        // The scans have met at a key not below the pivot, or at hi itself, so this exchange puts
        // the pivot in its final place.
        exchange(keys, slots, j, hi);
        orderSort(keys, slots, lo, j - 1);
        lo = j + 1;
    }
}

CellColour cellPattern(const PatternState& state, PatternPoint& point, std::int32_t merge, std::int32_t stripeKind,
                       std::int32_t shape, CellOrderCache& cache)
{
    const PatternTables& t = state.tables;
    const PatternParams& p = state.params;
    CellColour colour{{0.0f, 0.0f, 0.0f}};

    warpPoint(state, point);
    const float x = point.x;
    const float y = point.y;
    const std::int32_t cx = latticeTrunc(x);
    const std::int32_t cy = latticeTrunc(y);

    std::int32_t cellX[kCellSlots];
    std::int32_t cellY[kCellSlots];
    float measure[kCellSlots];
    std::int32_t keys[kCellSlots];
    for (std::int32_t X = cx - 2; X <= cx + 2; ++X) {
        for (std::int32_t Y = cy - 2; Y <= cy + 2; ++Y) {
            // X picks the group of five and Y the place in it: the centre cell is slot 12, and (cx
            // - 2, cy + 1) is slot 3.
            const int n = 5 * (X - cx + 2) + (Y - cy + 2);
            const float jx = static_cast<float>(t.jitterTable[cellJitterXIndex(u32(X), u32(Y))] * kJitterScale);
            const float jy = static_cast<float>(t.jitterTable[cellJitterYIndex(u32(X), u32(Y))] * kJitterScale);
            keys[n] = t.orderKeys[cellOrderIndex(u32(X), u32(Y))];
            const float dx = x - (jx + static_cast<float>(X));
            const float dy = y - (jy + static_cast<float>(Y));
            cellX[n] = X;
            cellY[n] = Y;
            measure[n] = shapeMeasure(shape, dx, dy);
        }
    }

    // The order depends on the centre cell alone, so neighbouring points in one cell skip the
    // sort. On a miss the slots must restart as 0..24, since orderSort permutes whatever they
    // hold.
    if (cache.centreX != cx || cache.centreY != cy) {
        for (int n = 0; n < kCellSlots; ++n)
            cache.order[n] = n;
        orderSort(keys, cache.order, 0, kCellSlots - 1);
        cache.centreX = cx;
        cache.centreY = cy;
    }

    const float radiusSquared = p.overlapRadius * p.overlapRadius;
    const float invRadius = 1.0f / p.overlapRadius;
    const float invSoftWidth = 1.0f / p.softWidth;
    // Kind 1 is smooth, 2 triangle, 3 smooth twice, 4 triangle then smooth. Kind 0 wraps to all
    // bits set and acts like 4.
    const std::uint32_t kindBits = u32(stripeKind) - 1u;
    const bool triangle = (kindBits & 1u) != 0;
    const bool secondSmoothing = (kindBits & 2u) != 0;
    for (int k = 0; k < kCellSlots; ++k) {
        const int n = cache.order[k];
        const float m = measure[n];
        // Written as a negation so that a NaN measure is skipped too.
        if (!(m < radiusSquared))
            continue;
        // r becomes sqrt(m) / overlapRadius, and the guard makes it 0 at the feature point instead
        // of dividing by zero.
        const float invSqrt = m > 0.0f ? 1.0f / std::sqrt(m) : 0.0f;
        const float r = invSqrt * (m * invRadius);
        // Full strength up to 1 - softWidth, then linear down to 0 at the rim. With softWidth 0.25
        // and r = 0.9, e is 4 - 3.6 = 0.4 and w is 1 - 0.36 = 0.64.
        const float e = r <= 1.0f - p.softWidth ? 1.0f : invSoftWidth - r * invSoftWidth;
        const float w = 1.0f - (1.0f - e) * (1.0f - e);
        const float s = r * p.stripeScale;
        float profile = triangle ? triangleProfile(s) : smoothProfile(s);
        if (secondSmoothing)
            profile = smoothProfile(profile);

        const std::uint32_t X = u32(cellX[n]);
        const std::uint32_t Y = u32(cellY[n]);
        const std::uint32_t base = u32(t.colourPerm[cellColourBaseIndex(X)]);
        for (int c = 0; c < 3; ++c) {
            const float tint = t.tintTable[t.colourPerm[cellTintIndex(base, Y, c)]];
            float v = profile * tint * p.invDoublure;
            // Folding at 1 comes first because it can yield a negative for the second fold: 1.3
            // becomes 0.7, while 2.5 becomes -0.5 and then 0.5.
            if (v > 1.0f)
                v = 2.0f - v;
            if (v < 0.0f)
                v = -v;
            const float F = colour.channel[c];
            const float a = mergeChannel(merge, F, v);
            // The result is the next cell's F, so the painting order changes the colour.
            colour.channel[c] = a * w + (1.0f - w) * F;
        }
    }
    return colour;
}
