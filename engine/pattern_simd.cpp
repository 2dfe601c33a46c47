// The fast form of the pattern pass: neighbouring pixels of a row in SIMD lanes, lanes that share a
// centre cell share its painting order, cell set-ups and colours; bit for bit equal to patternColour.
#include "engine/pattern_simd.h"

#ifndef PRISMATORIA_PATTERN_SIMD_COMMON
#define PRISMATORIA_PATTERN_SIMD_COMMON

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cells.h"
#include "engine/colouring.h"
#include "engine/pattern_constants.h"
#include "settings/settings.h"

namespace patternsimd {

// One centre cell's 25 neighbours as every lane that sees them needs them: the feature points as
// floats, the painting order, and the three colour values of each cell.
struct CentreSetup {
    // The start value marks an entry that is not built yet. It must lie outside the ±2^30 that
    // LatticeTrunc can yield, or CentreFor would return an unfilled entry as a match.
    std::int32_t centreX = kFreshCentre;
    std::int32_t centreY = kFreshCentre;
    // Slot numbers in painting order: order[0] is painted first and later cells go over it.
    std::int32_t order[kCellSlots];
    float featureX[kCellSlots];  // jx + X
    float featureY[kCellSlots];  // jy + Y
    float tint[kCellSlots][3];
};

// Two set-ups per layer, so that a vector straddling a cell boundary does not rebuild them in turn.
struct LayerSetups {
    CentreSetup entry[2];
    // The entry that the next miss overwrites. It flips between 0 and 1, so the older build goes,
    // however recently it was used.
    int next = 0;
};

// Negative lattice coordinates wrap modulo 2^32 (-1 becomes 4294967295), so the hash products wrap
// too instead of overflowing a signed type.
inline std::uint32_t u32(std::int32_t v)
{
    return static_cast<std::uint32_t>(v);
}

// RankOrder reads the keys N at a time up to this count, so the lane count N must divide 32.
inline constexpr int kPaddedSlots = 32;  // the order keys padded to whole vectors

// The same cell hashes, order keys and colour look-ups as cellPattern, for one centre cell; keys gets
// the 25 order keys in slot order followed by padding that sorts after every real key.
inline void buildCentre(const PatternTables& t, std::int32_t cx, std::int32_t cy, CentreSetup& setup,
                        std::int32_t* keys)
{
    for (std::int32_t X = cx - 2; X <= cx + 2; ++X) {
        for (std::int32_t Y = cy - 2; Y <= cy + 2; ++Y) {
            // Slots run through Y first, then X: the corner (cx - 2, cy - 2) is slot 0 and the
            // centre is 5 x 2 + 2 = 12. The feature points, tints, keys and measures all use this
            // number.
            const int n = 5 * (X - cx + 2) + (Y - cy + 2);
            // A table entry of 128 puts the feature point at 128 x 0.00390625 = 0.5 of the cell.
            const float jx = static_cast<float>(t.jitterTable[cellJitterXIndex(u32(X), u32(Y))] * kJitterScale);
            const float jy = static_cast<float>(t.jitterTable[cellJitterYIndex(u32(X), u32(Y))] * kJitterScale);
            keys[n] = t.orderKeys[cellOrderIndex(u32(X), u32(Y))];
            // The float sum of jitter and cell is rounded here, once. Measuring as (x - X) - jx
            // instead would round differently and lose the bit-for-bit match.
            setup.featureX[n] = jx + static_cast<float>(X);
            setup.featureY[n] = jy + static_cast<float>(Y);
            const std::uint32_t base = u32(t.colourPerm[cellColourBaseIndex(u32(X))]);
            for (int c = 0; c < 3; ++c) {
                // The channels read the permutation 77 entries apart: base 10 and Y = 3 give the
                // indices 13, 90 and 167, each then looked up in the tint table.
                setup.tint[n][c] = t.tintTable[t.colourPerm[cellTintIndex(base, u32(Y), c)]];
            }
        }
    }
    // A real key equal to INT32_MAX would tie with this padding; RankOrder then reports a tie and
    // CentreFor sorts the real slots alone.
    for (int n = kCellSlots; n < kPaddedSlots; ++n)
        keys[n] = INT32_MAX;
    // The centre is the key that CentreFor compares, so it has to be stored together with the data
    // it describes.
    setup.centreX = cx;
    setup.centreY = cy;
}

// Whether the columns' integer sums fit the 32-bit lanes of the fast form.
inline bool columnsFitLanes(std::int32_t originX, std::int32_t c0, std::int32_t c1)
{
    // The sums are taken in 64 bits, since the 32-bit ones are what may overflow. With originX =
    // 2147483640, c1 = 8 ends exactly at INT32_MAX and fits, while c1 = 9 does not.
    const std::int64_t first = static_cast<std::int64_t>(originX) + c0;
    const std::int64_t last = static_cast<std::int64_t>(originX) + c1 - 1;
    return first >= INT32_MIN && last <= INT32_MAX;
}

inline float scaledCoordinate(std::int32_t origin, std::int32_t position, float f)
{
    // The integer sum is exact and is rounded once on conversion, then multiplied by f.
    // PatternRow's lanes take the same two steps, so both forms get the same coordinate.
    return static_cast<float>(static_cast<std::int64_t>(origin) + position) * f;
}

}  // namespace patternsimd

#endif  // PRISMATORIA_PATTERN_SIMD_COMMON

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again for each SIMD target. The include guard above keeps
// the shared helpers to one definition, while the code below is compiled anew each time.
#define HWY_TARGET_INCLUDE "engine/pattern_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// From here to HWY_AFTER_NAMESPACE the code is compiled for the current target's instruction set,
// so it may run only through the dispatch at the end of the file.
HWY_BEFORE_NAMESPACE();
namespace patternsimd {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Called through the same dispatch as PatternRow, this tells which target was chosen;
// patternSimdTargetName turns the bit into a name.
std::int64_t TargetBits()
{
    return HWY_TARGET;
}

#if HWY_TARGET == HWY_SCALAR

// The one-lane target has no half vectors for the double steps; it runs the reference.
void PatternRow(const PatternState& state, float f, std::int32_t originX, std::int32_t originY, std::int32_t row,
                std::int32_t c0, std::int32_t c1, Rgba* out)
{
    patternRowScalar(state, f, originX, originY, row, c0, c1, out);
}

#else

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DH = hn::Half<DF>;
using DD = hn::Rebind<double, DH>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using MF = hn::Mask<DF>;

// The per-render numbers of the cell pattern, in the form the painting loop uses them.
struct CellConstants {
    // ShapeMeasure returns squared distances, so cells out of reach are rejected without a square
    // root.
    float radiusSquared;
    float invRadius;
    float invSoftWidth;
    float hardLimit;  // 1 - softWidth
    float stripeScale;
    float invDoublure;
    std::int32_t merge;
    std::int32_t shape;
    int profile;  // bit 0 triangle profile, bit 1 second smoothing
};

inline CellConstants cellConstants(const PatternState& state)
{
    const PatternParams& p = state.params;
    // Stripe kinds 1 to 4 become the profiles 0 to 3: smooth, triangle, smooth twice, triangle
    // then smooth. Kind 0 wraps to all ones and gives profile 3, like kind 4.
    const std::uint32_t kindBits = u32(state.stripeKind) - 1u;
    // The values are matched to the fields by position, so a change in the order of CellConstants
    // has to be repeated here.
    return CellConstants{p.overlapRadius * p.overlapRadius,
                         1.0f / p.overlapRadius,
                         1.0f / p.softWidth,
                         1.0f - p.softWidth,
                         p.stripeScale,
                         p.invDoublure,
                         state.merge,
                         state.shape,
                         static_cast<int>(kindBits & 3u)};
}

// std::max and std::min keep their first argument on ties and unordered inputs; so do these.
HWY_INLINE VF StdMax(VF a, VF b)
{
    return hn::IfThenElse(a < b, b, a);
}

HWY_INLINE VF StdMin(VF a, VF b)
{
    return hn::IfThenElse(b < a, b, a);
}

HWY_INLINE VF Clamp01(VF v)
{
    const DF df;
    // NaN passes through, because neither comparison holds for it.
    return hn::IfThenElse(v < hn::Zero(df), hn::Zero(df), hn::IfThenElse(v > hn::Set(df, 1.0f), hn::Set(df, 1.0f), v));
}

// floor with the sign of its argument, as std::floor gives it also where the target emulates Floor.
HWY_INLINE VF FloorExact(VF v)
{
    return hn::CopySign(hn::Floor(v), v);
}

// latticeTrunc: beyond ±2^30 and NaN clamp before the conversion.
HWY_INLINE VI LatticeTrunc(VF v)
{
    const DF df;
    const DI di;
    const VF limit = hn::Set(df, kLatticeLimit);
    const VF low = hn::Set(df, -kLatticeLimit);
    // The limit 2^30 is exact in a float and fits the integer lanes. NaN fails both comparisons
    // and becomes the lower limit, as in the scalar function.
    const VF clamped = hn::IfThenElse(v >= limit, limit, hn::IfThenElse(v > low, v, low));
    return hn::ConvertTo(di, clamped);
}

// Rounds doubles to float as a C++ conversion does, beyond the float range to infinity; the emulated
// target's DemoteTo saturates there instead.
HWY_INLINE hn::Vec<DH> DemoteExact(hn::Vec<DD> v)
{
    const DH dh;
#if HWY_TARGET == HWY_EMU128
    const DD dd;
    HWY_ALIGN double wide[hn::MaxLanes(dd)];
    HWY_ALIGN float narrow[hn::MaxLanes(dh)];
    hn::Store(v, dd, wide);
    for (std::size_t i = 0; i < hn::Lanes(dh); ++i)
        narrow[i] = static_cast<float>(wide[i]);
    return hn::Load(dh, narrow);
#else
    return hn::DemoteTo(dh, v);
#endif
}

// op on the promoted halves of a and b, in double precision, rounded back to float once.
template <class Op>
HWY_INLINE VF InDouble(VF a, VF b, Op op)
{
    const DF df;
    const DH dh;
    const DD dd;
    // A double vector holds half as many lanes as a float vector, so op runs once on each half.
    // Combine takes the upper half first.
    const auto lo = op(hn::PromoteTo(dd, hn::LowerHalf(dh, a)), hn::PromoteTo(dd, hn::LowerHalf(dh, b)));
    const auto hi = op(hn::PromoteTo(dd, hn::UpperHalf(dh, a)), hn::PromoteTo(dd, hn::UpperHalf(dh, b)));
    return hn::Combine(df, DemoteExact(hi), DemoteExact(lo));
}

// The same with three operands.
template <class Op>
HWY_INLINE VF InDouble(VF a, VF b, VF c, Op op)
{
    const DF df;
    const DH dh;
    const DD dd;
    const auto lo = op(hn::PromoteTo(dd, hn::LowerHalf(dh, a)), hn::PromoteTo(dd, hn::LowerHalf(dh, b)),
                       hn::PromoteTo(dd, hn::LowerHalf(dh, c)));
    const auto hi = op(hn::PromoteTo(dd, hn::UpperHalf(dh, a)), hn::PromoteTo(dd, hn::UpperHalf(dh, b)),
                       hn::PromoteTo(dd, hn::UpperHalf(dh, c)));
    return hn::Combine(df, DemoteExact(hi), DemoteExact(lo));
}

// 1 - (3 - 2s) s² in double precision from the single-precision square.
HWY_INLINE VF SmoothProfile(VF s)
{
    const DD dd;
    // s = 0 gives 1, s = 0.5 gives 1 - 2 x 0.25 = 0.5 and s = 1 gives 0. With a stripeScale above
    // 1, s can pass 1 and the result can leave 0..1; paint folds it back.
    return InDouble(s, s * s, [dd](auto sd, auto square) {
        return hn::Set(dd, 1.0) - (hn::Set(dd, 3.0) - hn::Set(dd, 2.0) * sd) * square;
    });
}

HWY_INLINE VF TriangleProfile(VF s)
{
    const DF df;
    const VF three = hn::Set(df, 3.0f);
    const VF one = hn::Set(df, 1.0f);
    const VF falling = one - three * s;
    const VF rising = three * s - one;
    const VF fallingAgain = three - three * s;
    return hn::IfThenElse(s < hn::Set(df, kTriangleFirstCorner), falling,
                          hn::IfThenElse(s < hn::Set(df, kTriangleSecondCorner), rising, fallingAgain));
}

HWY_INLINE VF MergeChannel(std::int32_t merge, VF F, VF v)
{
    const DF df;
    const VF one = hn::Set(df, 1.0f);
    const VF two = hn::Set(df, 2.0f);
    const VF half = hn::Set(df, 0.5f);
    switch (merge) {
    case kMergeRule1: return hn::IfThenElse(one - v < half, two * (one - v) * F, one - two * v * (one - F));
    case kMergeRule2: return hn::IfThenElse(one - v < half, two * (one - v) * (one - F), one - two * F * v);
    case kMergeRule3: return hn::IfThenElse(v < half, two * v * (one - F), one - two * F * (one - v));
    case kMergeRule4:
    default: return hn::IfThenElse(v < half, two * v * F, one - two * (one - F) * (one - v));
    }
}

HWY_INLINE VF ShapeMeasure(std::int32_t shape, VF dx, VF dy)
{
    const DF df;
    const VF ax = hn::Abs(dx);
    const VF ay = hn::Abs(dy);
    VF d;
    switch (shape) {
    case kShapeCircles: return dx * dx + dy * dy;
    case kShapeDiamonds: d = ax + ay; break;
    case kShapeSquares: d = StdMax(ax, ay); break;
    case kShapeOctagons:
        d = StdMax(ay * hn::Set(df, kOctagonHalfSide) + ax, ax * hn::Set(df, kOctagonHalfSide) + ay);
        break;
    case kShapeTVs: d = (dx * dx + dy * dy + StdMax(ax, ay)) * hn::Set(df, kTvMeasureScale); break;
    case kShapeFleurons: d = dx * dx + dy * dy - hn::Set(df, 2.0f) * StdMin(ax, ay); break;
    case kShapePoints:
    default: d = (ax * ay * hn::Set(df, kPointsCrossWeight) + (ax + ay)) * hn::Set(df, kPointsMeasureScale); break;
    }
    return d * d;
}

HWY_INLINE VF Fade(VF t)
{
    const DF df;
    return ((t * hn::Set(df, 6.0f) - hn::Set(df, 15.0f)) * t + hn::Set(df, 10.0f)) * (t * t * t);
}

HWY_INLINE VF Lerp(VF t, VF a, VF b)
{
    // The multiplication and the addition stay separate, as in the scalar lerp; a fused MulAdd
    // rounds once and would give other bits.
    return (b - a) * t + a;
}

// The corner gradient for a hash that differs between lanes.
HWY_INLINE VF Grad(VI hash, VF a, VF b)
{
    const DF df;
    const DI di;
    const VI h = hash & hn::Set(di, 15);
    const auto special = hn::Or(h == hn::Set(di, 12), h == hn::Set(di, 13));
    // The scalar branches become masks, so each lane picks its own gradient. Hash 13 is one of the
    // two special values and has bit 0 set, which makes -a + b.
    const MF firstIsA = hn::RebindMask(df, hn::Or(h < hn::Set(di, 8), special));
    const MF secondIsB = hn::RebindMask(df, hn::Or(h < hn::Set(di, 4), special));
    const MF negateFirst = hn::RebindMask(df, (h & hn::Set(di, 1)) != hn::Zero(di));
    const MF negateSecond = hn::RebindMask(df, (h & hn::Set(di, 2)) != hn::Zero(di));
    VF first = hn::IfThenElse(firstIsA, a, b);
    VF second = hn::IfThenElse(secondIsB, b, hn::Zero(df));
    // Neg flips the sign bit of zero as well, like the scalar unary minus; subtracting from zero
    // would not.
    first = hn::IfThenElse(negateFirst, hn::Neg(first), first);
    second = hn::IfThenElse(negateSecond, hn::Neg(second), second);
    return first + second;
}

// The corner gradient for a hash every lane shares.
HWY_INLINE VF GradUniform(std::int32_t hash, VF a, VF b)
{
    // With one hash for the whole vector, ordinary branches choose the operands once and no masks
    // are needed.
    const DF df;
    const std::int32_t h = hash & 15;
    VF first = (h < 8 || h == 12 || h == 13) ? a : b;
    VF second = (h < 4 || h == 12 || h == 13) ? b : hn::Zero(df);
    if (h & 1)
        first = hn::Neg(first);
    if (h & 2)
        second = hn::Neg(second);
    return first + second;
}

HWY_INLINE VF GradientNoise(const PatternTables& tables, VF x, VF y)
{
    const DF df;
    const DI di;
    const std::int32_t* perm = tables.noisePerm;
    const VF fx = FloorExact(x);
    const VF fy = FloorExact(y);
    const VI mask = hn::Set(di, 255);
    // Truncating the floored value equals latticeFloor(x), and the floor is at hand already
    // because u needs it.
    const VI X = LatticeTrunc(fx) & mask;
    const VI Y = LatticeTrunc(fy) & mask;
    const VF u = x - fx;
    const VF v = y - fy;
    const VF fu = Fade(u);
    const VF fv = Fade(v);
    const VF one = hn::Set(df, 1.0f);

    VF g00, g10, g01, g11;
    const std::int32_t x0 = hn::GetLane(X);
    const std::int32_t y0 = hn::GetLane(Y);
    // Neighbouring pixels often fall into one lattice square. Then six plain reads for the
    // corners' sums and hashes and four for the gradients replace the gathers; both branches
    // compute the same values.
    if (hn::AllTrue(di, hn::And(X == hn::Set(di, x0), Y == hn::Set(di, y0)))) {
        const std::int32_t A = perm[x0] + y0;
        const std::int32_t B = perm[x0 + 1] + y0;
        g00 = GradUniform(perm[perm[A]], u, v);
        g10 = GradUniform(perm[perm[B]], u - one, v);
        g01 = GradUniform(perm[perm[A + 1]], u, v - one);
        g11 = GradUniform(perm[perm[B + 1]], u - one, v - one);
    } else {
        const VI oneI = hn::Set(di, 1);
        // The gathers follow the scalar chain of look-ups lane by lane: the column's entry plus Y,
        // then the entry there, then the corner's gradient hash.
        const VI A = hn::GatherIndex(di, perm, X) + Y;
        const VI B = hn::GatherIndex(di, perm, X + oneI) + Y;
        const VI AA = hn::GatherIndex(di, perm, A);
        const VI AB = hn::GatherIndex(di, perm, A + oneI);
        const VI BA = hn::GatherIndex(di, perm, B);
        const VI BB = hn::GatherIndex(di, perm, B + oneI);
        g00 = Grad(hn::GatherIndex(di, perm, AA), u, v);
        g10 = Grad(hn::GatherIndex(di, perm, BA), u - one, v);
        g01 = Grad(hn::GatherIndex(di, perm, AB), u, v - one);
        g11 = Grad(hn::GatherIndex(di, perm, BB), u - one, v - one);
    }
    const VF bottom = Lerp(fu, g00, g10);
    const VF top = Lerp(fu, g01, g11);
    return Lerp(fv, bottom, top);
}

HWY_INLINE void WarpPoint(const PatternState& state, VF& x, VF& y)
{
    const DF df;
    // The offset product is computed in scalar float, exactly as warpPoint does, and then shared
    // by the lanes.
    const VF wx = hn::Set(df, state.tables.unitTable[kWarpOffsetEntryX] * kWarpOffsetScale) + x;
    const VF wy = hn::Set(df, state.tables.unitTable[kWarpOffsetEntryY] * kWarpOffsetScale) + y;
    const VF amount = hn::Set(df, state.params.warpAmount);
    // Both displacements are computed before x and y are overwritten, so the second noise does not
    // see the first one's effect.
    const VF nx = GradientNoise(state.tables, wx, wy) * amount + x;
    const VF ny = GradientNoise(state.tables, wx + hn::Set(df, kWarpSecondNoiseShift), wy) * amount + y;
    x = nx;
    y = ny;
}

// The painting order by ranks: when no two keys are equal every sort gives this order, and counting
// is much faster than the quicksort; false when two keys tie, whose order only orderSort decides.
HWY_INLINE bool RankOrder(const std::int32_t* keys, std::int32_t* order)
{
    const DI di;
    const std::size_t N = hn::Lanes(di);
    // The number of smaller keys is a slot's position in the order. With the keys 30, 10 and 20,
    // the last has one key below it, so order[1] = 2.
    for (int n = 0; n < kCellSlots; ++n) {
        const VI key = hn::Set(di, keys[n]);
        std::size_t below = 0;
        std::size_t notAbove = 0;
        for (std::size_t j = 0; j < static_cast<std::size_t>(kPaddedSlots); j += N) {
            const VI other = hn::LoadU(di, keys + j);
            below += hn::CountTrue(di, other < key);
            notAbove += hn::CountTrue(di, hn::Not(key < other));
        }
        // Without a tie, the only key that is neither below nor above is the key itself. For 10,
        // 20, 20 the second key has one below but three not above, so the function gives up; order
        // may be partly written by then.
        if (notAbove != below + 1)
            return false;
        order[below] = n;
    }
    return true;
}

// Returns the set-up of a centre cell, building it on a miss. The reference points into setups and
// a later miss may overwrite it, so it must be used before centres are looked up again.
HWY_INLINE const CentreSetup& CentreFor(const PatternTables& t, LayerSetups& setups, std::int32_t cx, std::int32_t cy)
{
    for (const CentreSetup& s : setups.entry)
        if (s.centreX == cx && s.centreY == cy)
            return s;
    CentreSetup& s = setups.entry[setups.next];
    setups.next ^= 1;
    std::int32_t keys[kPaddedSlots];
    buildCentre(t, cx, cy, s, keys);
    if (!RankOrder(keys, s.order)) {
        // order is refilled with the slot numbers because RankOrder may have left it half written,
        // and for tied keys the sort's result depends on the sequence it starts from.
        for (int n = 0; n < kCellSlots; ++n)
            s.order[n] = n;
        orderSort(keys, s.order, 0, kCellSlots - 1);
    }
    return s;
}

// The shape measure of every cell of a centre for every lane, in slot order.
template <std::int32_t kShape>
HWY_INLINE void MeasureCells(const CentreSetup& setup, VF x, VF y, float* measure)
{
    const DF df;
    const std::size_t N = hn::Lanes(df);
    for (int n = 0; n < kCellSlots; ++n) {
        // All lanes are measured, also those that belong to another centre; PaintCells masks them
        // out. Cell n occupies the N floats from n x N on.
        const VF dx = x - hn::Set(df, setup.featureX[n]);
        const VF dy = y - hn::Set(df, setup.featureY[n]);
        hn::Store(ShapeMeasure(kShape, dx, dy), df, measure + n * N);
    }
}

HWY_INLINE void MeasureCells(std::int32_t shape, const CentreSetup& setup, VF x, VF y, float* measure)
{
    // Choosing the shape here, once per centre, turns it into a constant inside the loop over the
    // cells. kShapePoints has no case in ShapeMeasure and uses its default formula, so unlisted
    // shape values look the same.
    switch (shape) {
    case kShapeCircles: return MeasureCells<kShapeCircles>(setup, x, y, measure);
    case kShapeDiamonds: return MeasureCells<kShapeDiamonds>(setup, x, y, measure);
    case kShapeSquares: return MeasureCells<kShapeSquares>(setup, x, y, measure);
    case kShapeOctagons: return MeasureCells<kShapeOctagons>(setup, x, y, measure);
    case kShapeTVs: return MeasureCells<kShapeTVs>(setup, x, y, measure);
    case kShapeFleurons: return MeasureCells<kShapeFleurons>(setup, x, y, measure);
    default: return MeasureCells<kShapePoints>(setup, x, y, measure);
    }
}

// Paints the measured cells of one centre onto the lanes of group, in the centre's painting order;
// kMerge is the merge rule, kProfile the two stripe-kind bits (1 triangle, 2 second smoothing).
template <std::int32_t kMerge, int kProfile>
HWY_INLINE void PaintCells(const CellConstants& k, const CentreSetup& setup, MF group, const float* measure,
                           VF colour[3])
{
    const DF df;
    const std::size_t N = hn::Lanes(df);
    const VF one = hn::Set(df, 1.0f);
    const VF radiusSquared = hn::Set(df, k.radiusSquared);
    VF red = colour[0], green = colour[1], blue = colour[2];
    for (int slot = 0; slot < kCellSlots; ++slot) {
        // slot counts through the painting order, while n is the cell whose measure and tint are
        // read.
        const int n = setup.order[slot];
        const VF m = hn::Load(df, measure + n * N);
        // The comparison is strict: a lane exactly on the radius is not painted, nor is one whose
        // measure is NaN.
        const MF active = hn::And(group, m < radiusSquared);
        if (hn::AllFalse(df, active))
            continue;
        // r is sqrt(m) / radius, written as (1 / sqrt(m)) x (m x invRadius) to keep the rounding:
        // m = 0.25 and radius 2 give 2 x 0.125 = 0.25. At m = 0 the product would be infinity
        // times zero, NaN, so the reciprocal is set to 0 there and r becomes 0.
        const VF invSqrt = hn::IfThenElseZero(m > hn::Zero(df), one / hn::Sqrt(m));
        const VF r = invSqrt * (m * hn::Set(df, k.invRadius));
        const VF invSoft = hn::Set(df, k.invSoftWidth);
        // The cell is opaque up to hardLimit and fades out to r = 1. With softWidth 0.25, r = 0.75
        // still gives 1 and r = 0.875 gives 4 - 3.5 = 0.5.
        const VF e = hn::IfThenElse(r <= hn::Set(df, k.hardLimit), one, invSoft - r * invSoft);
        // Rounds the linear fade into a parabola that arrives flat at full cover: e = 0.5 gives 1
        // - 0.25 = 0.75.
        const VF w = one - (one - e) * (one - e);
        const VF keep = one - w;
        const VF s = r * hn::Set(df, k.stripeScale);
        VF profile = (kProfile & 1) ? TriangleProfile(s) : SmoothProfile(s);
        if (kProfile & 2)
            profile = SmoothProfile(profile);

        const VF invDoublure = hn::Set(df, k.invDoublure);
        // Paints one channel. Cover and profile are shared by the three channels; only the tint
        // differs.
        auto paint = [&](VF F, float tint) {
            VF v = profile * hn::Set(df, tint) * invDoublure;
            // Values outside 0..1 are reflected at 1, then at 0: 1.25 becomes 0.75, and 2.5
            // becomes -0.5 and then 0.5. One reflection at each end is enough for -1..3.
            v = hn::IfThenElse(v > one, hn::Set(df, 2.0f) - v, v);
            v = hn::IfThenElse(v < hn::Zero(df), hn::Neg(v), v);
            const VF a = MergeChannel(kMerge, F, v);
            // Inactive lanes keep F itself, not a blend with zero cover, since their w was
            // computed from a distance outside the cell's radius.
            return hn::IfThenElse(active, a * w + keep * F, F);
        };
        red = paint(red, setup.tint[n][0]);
        green = paint(green, setup.tint[n][1]);
        blue = paint(blue, setup.tint[n][2]);
    }
    colour[0] = red;
    colour[1] = green;
    colour[2] = blue;
}

template <std::int32_t kMerge>
HWY_INLINE void PaintCells(const CellConstants& k, const CentreSetup& setup, MF group, const float* measure,
                           VF colour[3])
{
    // Resolving the profile outside the cell loop gives one loop body per pair of merge rule and
    // profile, with no choice left per cell. The profile has two bits, so default means 3.
    switch (k.profile) {
    case 0: return PaintCells<kMerge, 0>(k, setup, group, measure, colour);
    case 1: return PaintCells<kMerge, 1>(k, setup, group, measure, colour);
    case 2: return PaintCells<kMerge, 2>(k, setup, group, measure, colour);
    default: return PaintCells<kMerge, 3>(k, setup, group, measure, colour);
    }
}

// Paints the cells of one centre onto the lanes of group.
HWY_INLINE void PaintCentre(const CellConstants& k, const CentreSetup& setup, MF group, VF x, VF y, VF colour[3])
{
    const DF df;
    HWY_ALIGN float measure[kCellSlots * hn::MaxLanes(df)];
    // The measures are independent of merge rule and profile, so they are taken once, before the
    // painting loop is chosen.
    MeasureCells(k.shape, setup, x, y, measure);
    switch (k.merge) {
    case 1: return PaintCells<1>(k, setup, group, measure, colour);
    case 2: return PaintCells<2>(k, setup, group, measure, colour);
    case 3: return PaintCells<3>(k, setup, group, measure, colour);
    // The argument 4 stands for every other merge value: MergeChannel has no case for it and uses
    // its default rule.
    default: return PaintCells<4>(k, setup, group, measure, colour);
    }
}

// cellPattern for every lane: warps the point in place and paints each distinct centre cell's lanes.
HWY_INLINE void CellPattern(const PatternState& state, const CellConstants& k, LayerSetups& setups, VF& x, VF& y,
                            VF colour[3])
{
    const DF df;
    const DI di;
    // The caller's x and y keep the warped position after the call, and PatternRow's next layer
    // starts from there.
    WarpPoint(state, x, y);
    // The centre is truncated toward zero, not floored, so -0.7 and 0.7 share centre 0; changing
    // this would change which 25 cells are considered.
    const VI cx = LatticeTrunc(x);
    const VI cy = LatticeTrunc(y);
    colour[0] = colour[1] = colour[2] = hn::Zero(df);

    HWY_ALIGN std::int32_t centreX[hn::MaxLanes(di)];
    HWY_ALIGN std::int32_t centreY[hn::MaxLanes(di)];
    hn::Store(cx, di, centreX);
    hn::Store(cy, di, centreY);
    // Starts with every lane set; a lane leaves the set once its centre has been painted.
    MF remaining = hn::FirstN(df, hn::Lanes(df));
    std::size_t lane = 0;
    // Each pass takes the first unpainted lane and paints all lanes with the same centre. Lanes
    // with the centres 7, 7, 8, 8 need two passes. The group contains at least the lane it was
    // built from, so the loop ends.
    for (;;) {
        const std::int32_t X = centreX[lane];
        const std::int32_t Y = centreY[lane];
        const MF group = hn::RebindMask(df, hn::And(cx == hn::Set(di, X), cy == hn::Set(di, Y)));
        PaintCentre(k, CentreFor(state.tables, setups, X, Y), group, x, y, colour);
        remaining = hn::AndNot(group, remaining);
        if (hn::AllFalse(df, remaining))
            break;
        lane = static_cast<std::size_t>(hn::FindFirstTrue(df, remaining));
    }
}

// The layer blend of patternColour: e × o in single precision, the mix around it in double precision.
HWY_INLINE VF BlendLayer(VF v, VF o, VF weight)
{
    const DF df;
    const VF e =
        hn::IfThenElse(v < hn::Set(df, 0.5f), hn::Set(df, 2.0f) * v, hn::Set(df, 2.0f) - hn::Set(df, 2.0f) * v);
    const DD dd;
    const VF mixed =
        InDouble(e, v, e * o, [dd](auto ed, auto vd, auto eo) { return (hn::Set(dd, 1.0) - ed) * vd + eo; });
    return (mixed - v) * weight + v;
}

// The three layers of cells at (x, y): the first, then the second and third blended on where their weights
// are above 0, each shifted along x from the one before.
HWY_INLINE void LayeredColour(const PatternState& state, const CellConstants& k, LayerSetups (&setups)[3], VF x, VF y,
                              VF (&colour)[3])
{
    const DF df;
    CellPattern(state, k, setups[0], x, y, colour);
    if (state.w1 > 0.0f) {
        x = x + hn::Set(df, kSecondLayerShift[0]);
        x = x + hn::Set(df, kSecondLayerShift[1]);
        VF layer[3];
        CellPattern(state, k, setups[1], x, y, layer);
        const VF w = hn::Set(df, state.w1);
        for (int c = 0; c < 3; ++c)
            colour[c] = BlendLayer(colour[c], layer[c], w);
    }
    if (state.w2 > 0.0f) {
        x = x + hn::Set(df, kThirdLayerShift[0]);
        x = x + hn::Set(df, kThirdLayerShift[1]);
        VF layer[3];
        CellPattern(state, k, setups[2], x, y, layer);
        const VF w = hn::Set(df, state.w2);
        for (int c = 0; c < 3; ++c)
            colour[c] = BlendLayer(colour[c], layer[c], w);
    }
}

// rgbToHsl of the clamped colour, then the hue turn: hue, saturation and lightness, each within 0..1.
HWY_INLINE void TurnedHsl(const PatternState& state, const VF (&colour)[3], VF& hue, VF& s, VF& light)
{
    const DF df;
    const VF one = hn::Set(df, 1.0f);
    const VF r = Clamp01(colour[0]);
    const VF g = Clamp01(colour[1]);
    const VF b = Clamp01(colour[2]);
    const VF half = hn::Set(df, 0.5f);
    const VF mx = StdMax(r, StdMax(g, b));
    const VF mn = StdMin(r, StdMin(g, b));
    const VF l = (mn + mx) * half;
    const VF delta = mx - mn;
    const MF grey = hn::Or(l <= hn::Zero(df), hn::Not(delta > hn::Zero(df)));
    const VF sat = hn::IfThenElse(l <= half, delta / (mn + mx), delta / (hn::Set(df, 2.0f) - mx - mn));
    const VF rc = (mx - r) / delta;
    const VF gc = (mx - g) / delta;
    const VF bc = (mx - b) / delta;
    const VF sectorR = hn::IfThenElse(g == mn, hn::Set(df, 5.0f) + bc, one - gc);
    const VF sectorG = hn::IfThenElse(b == mn, one + rc, hn::Set(df, 3.0f) - bc);
    const VF sectorB = hn::IfThenElse(r == mn, hn::Set(df, 3.0f) + gc, hn::Set(df, 5.0f) - rc);
    const VF sector = hn::IfThenElse(r == mx, sectorR, hn::IfThenElse(g == mx, sectorG, sectorB));

    // The hue turn.
    hue = Clamp01(hn::IfThenZeroElse(grey, sector * hn::Set(df, 0.16666667f)));
    s = Clamp01(hn::IfThenZeroElse(grey, sat));
    light = Clamp01(l);
    hue = hue + hn::Set(df, state.hueShift);
    hue = hue - hn::Trunc(hue);
    hue = Clamp01(hue);
}

// hslToRgb, each channel within 0..1.
HWY_INLINE void HslToRgb(VF hue, VF s, VF light, VF& outR, VF& outG, VF& outB)
{
    const DF df;
    const VF one = hn::Set(df, 1.0f);
    const VF half = hn::Set(df, 0.5f);
    const VF v = hn::IfThenElse(light <= half, (s + one) * light, s + light - s * light);
    const MF black = v <= hn::Zero(df);
    const VF h6 = hue * hn::Set(df, 6.0f);
    const VF six = hn::Set(df, 6.0f);
    const VF e = hn::IfThenElseZero(h6 > hn::Zero(df), hn::Trunc(hn::IfThenElse(six < h6, six, h6)));
    const VF m = light + light - v;
    const VF sv = (v - m) / v;
    const VF fraction = h6 - e;
    const VF vsf = v * sv * fraction;
    const VF mid1 = m + vsf;
    const VF mid2 = v - vsf;
    const MF e1 = e == one;
    const MF e2 = e == hn::Set(df, 2.0f);
    const MF e3 = e == hn::Set(df, 3.0f);
    const MF e4 = e == hn::Set(df, 4.0f);
    const MF e5 = e == hn::Set(df, 5.0f);
    outR = hn::IfThenElse(e1, mid2, hn::IfThenElse(hn::Or(e2, e3), m, hn::IfThenElse(e4, mid1, v)));
    outG = hn::IfThenElse(hn::Or(e1, e2), v, hn::IfThenElse(e3, mid2, hn::IfThenElse(hn::Or(e4, e5), m, mid1)));
    outB =
        hn::IfThenElse(e1, m, hn::IfThenElse(e2, mid1, hn::IfThenElse(hn::Or(e3, e4), v, hn::IfThenElse(e5, mid2, m))));
    outR = Clamp01(hn::IfThenZeroElse(black, outR));
    outG = Clamp01(hn::IfThenZeroElse(black, outG));
    outB = Clamp01(hn::IfThenZeroElse(black, outB));
}

// A row of the pattern: the layered cells, the hue turn and back to RGB, N pixels at a time; columns the
// vectors cannot hold exactly, and the rest of the row, take the scalar form.
void PatternRow(const PatternState& state, float f, std::int32_t originX, std::int32_t originY, std::int32_t row,
                std::int32_t c0, std::int32_t c1, Rgba* out)
{
    if (c1 <= c0)
        return;
    if (!columnsFitLanes(originX, c0, c1)) {
        patternRowScalar(state, f, originX, originY, row, c0, c1, out);
        return;
    }
    const DF df;
    const DI di;
    const std::size_t N = hn::Lanes(df);
    const CellConstants k = cellConstants(state);
    LayerSetups setups[3];
    const VF one = hn::Set(df, 1.0f);
    const VF yRow = hn::Set(df, scaledCoordinate(originY, row, f));
    const std::size_t count = static_cast<std::size_t>(static_cast<std::int64_t>(c1) - c0);
    static_assert(sizeof(Rgba) == 4 * sizeof(float), "Rgba is four packed floats");
    HWY_ALIGN float pixels[4 * hn::MaxLanes(df)];

    std::size_t i = 0;
    for (; i + N <= count; i += N) {
        const std::int32_t first =
            static_cast<std::int32_t>(static_cast<std::int64_t>(originX) + c0 + static_cast<std::int64_t>(i));
        const VF x = hn::ConvertTo(df, hn::Iota(di, first)) * hn::Set(df, f);
        VF colour[3];
        LayeredColour(state, k, setups, x, yRow, colour);
        VF hue, s, light;
        TurnedHsl(state, colour, hue, s, light);
        VF outR, outG, outB;
        HslToRgb(hue, s, light, outR, outG, outB);
        hn::StoreInterleaved4(outR, outG, outB, one, df, pixels);
        std::memcpy(out + i, pixels, N * sizeof(Rgba));
    }
    if (i < count)
        patternRowScalar(state, f, originX, originY, row, static_cast<std::int32_t>(c0 + static_cast<std::int64_t>(i)),
                         c1, out + i);
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace patternsimd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace patternsimd {

// Collects the versions compiled for each target in a table, from which HWY_DYNAMIC_DISPATCH picks
// at run time; this must happen in the HWY_ONCE part.
HWY_EXPORT(PatternRow);
HWY_EXPORT(TargetBits);

// -1 follows the environment; 0 and 1 are set by setPatternSimdEnabled.
std::atomic<int> simdOverride{-1};

// The variable is read at every call. An unset variable, or a value other than the four words
// below in any letter case, allows SIMD.
bool environmentAllowsSimd()
{
    const char* value = std::getenv("PRISMATORIA_SIMD");
    if (value == nullptr)
        return true;
    std::string lower;
    // The cast to unsigned char is required: tolower is undefined for negative values other than
    // EOF, which a plain char may hold.
    for (const char* p = value; *p != '\0'; ++p)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return !(lower == "off" || lower == "0" || lower == "no" || lower == "false");
}

}  // namespace patternsimd

void patternRowScalar(const PatternState& state, float f, std::int32_t originX, std::int32_t originY, std::int32_t row,
                      std::int32_t c0, std::int32_t c1, Rgba* out)
{
    PatternCaches caches;
    const float y = patternsimd::scaledCoordinate(originY, row, f);
    for (std::int32_t c = c0; c < c1; ++c)
        out[static_cast<std::int64_t>(c) - c0] =
            patternColour(state, PatternPoint{patternsimd::scaledCoordinate(originX, c, f), y}, caches);
}

void patternRowFast(const PatternState& state, float f, std::int32_t originX, std::int32_t originY, std::int32_t row,
                    std::int32_t c0, std::int32_t c1, Rgba* out)
{
    HWY_DYNAMIC_DISPATCH(patternsimd::PatternRow)(state, f, originX, originY, row, c0, c1, out);
}

PatternRowFunction choosePatternRow()
{
    // The choice is made at this call; a function pointer kept by the caller does not follow later
    // changes of the setting.
    return patternSimdEnabled() ? patternRowFast : patternRowScalar;
}

void setPatternSimdEnabled(bool enabled)
{
    // From now on the environment is ignored, until followPatternSimdEnvironment stores -1 again.
    patternsimd::simdOverride.store(enabled ? 1 : 0);
}

void followPatternSimdEnvironment()
{
    patternsimd::simdOverride.store(-1);
}

bool patternSimdEnabled()
{
    // Loaded once, so that both tests see the same value even if another thread changes the
    // setting in between.
    const int forced = patternsimd::simdOverride.load();
    if (forced >= 0)
        return forced == 1;
    return patternsimd::environmentAllowsSimd();
}

const char* patternSimdTargetName()
{
    // Names the target the dispatch would use, whether or not SIMD is enabled at the moment.
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(patternsimd::TargetBits)());
}

#endif  // HWY_ONCE
