// The composite rows of the fixed-point glue modes over whole vectors of 8-bit and 16-bit host pixels and of
// colour previews: the glue rules of glue/glue_lanes.h, then the same clamps, mask fade, checkerboard and
// truncating stores as compositePixel, lane by lane.
#include "engine/composite_simd.h"

#include <algorithm>
#include <cstddef>

#include "engine/composite_constants.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/composite_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"
#include "glue/glue_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace compositesimd {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR

GlueRowKernel KernelFor(int)
{
    return nullptr;
}

#else

using namespace gluesimd::HWY_NAMESPACE;

// v x 255 truncated toward zero inside 0..255, as storedByte; NaN gives 0.
HWY_INLINE VI StoredByteLanes(VF v)
{
    const DF df;
    const VF scaled = v * hn::Set(df, 255.0f);
    return SmallTrunc(hn::IfThenElseZero(scaled > hn::Zero(df), hn::Min(scaled, hn::Set(df, 255.0f))));
}

// The stored byte of a glued channel r without a mask: r / 32768 limited to 1 and stored as trunc(v x 255) is
// exactly (clamp(r) x 255) >> 15, since r x 255 < 2^24 is exact in single precision and negatives store 0.
template <bool kInRange>
HWY_INLINE VI FixedToByte(VI r)
{
    return hn::ShiftRight<15>((kInRange ? r : ClampOne(r)) * K(255));
}

HWY_INLINE VF BytesToUnit(hn::Vec<DU> b)
{
    const DF df;
    return hn::ConvertTo(df, hn::BitCast(DI(), b)) * hn::Set(df, 1.0f / 255.0f);
}

// A glued channel on the 0..1 scale with values above 1 limited to 1, as the composite does before the mask:
// limiting the integer first is the same, since r / 32768 >= 1 exactly when r >= 32768.
HWY_INLINE VF FixedToUnit(VI r)
{
    return hn::ConvertTo(DF(), hn::Min(r, K(kOne))) * hn::Set(DF(), 1.0f / 32768.0f);
}

// N pixels of 3 interleaved bytes, each pixel's bytes in the low three bytes of its 32-bit lane; reads
// exactly 3N bytes.
HWY_INLINE hn::Vec<DU> LoadPixels3(const std::uint8_t* p, const LaneIndices& spread)
{
    const D8 d8;
    const hn::Half<D8> half;
    const hn::Half<hn::Half<D8>> quarter;
    const std::size_t n = hn::Lanes(DU());
    const auto bytes = hn::Combine(d8, hn::ZeroExtendVector(half, hn::LoadU(quarter, p + 2 * n)), hn::LoadU(half, p));
    // Lanes 3b..3b+2 to block b, then each pixel's three bytes to a lane of its own, the top byte zero.
    alignas(16) static constexpr std::uint8_t kSpread[16] = {0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80};
    const auto blocks = hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(DU(), bytes), spread));
    return hn::BitCast(DU(), hn::TableLookupBytesOr0(blocks, hn::LoadDup128(d8, kSpread)));
}

// The inverse of LoadPixels3: stores the low three bytes of every lane, exactly 3N bytes.
HWY_INLINE void StorePixels3(hn::Vec<DU> x, const LaneIndices& gather, std::uint8_t* p)
{
    const D8 d8;
    const hn::Half<D8> half;
    const hn::Half<hn::Half<D8>> quarter;
    const std::size_t n = hn::Lanes(DU());
    alignas(16) static constexpr std::uint8_t kGather[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};
    const auto packed = hn::TableLookupBytesOr0(hn::BitCast(d8, x), hn::LoadDup128(d8, kGather));
    const auto bytes = hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(DU(), packed), gather));
    hn::StoreU(hn::LowerHalf(half, bytes), half, p);
    hn::StoreU(hn::LowerHalf(quarter, hn::UpperHalf(half, bytes)), quarter, p + 2 * n);
}

// N pattern colours split into their four channels: pairs of channels move as 64-bit lanes first, then single
// channels, with two-source permutes that cost half the shuffles of a general four-way split.
HWY_INLINE void LoadPattern(const float* p, VF& r, VF& g, VF& b, VF& a)
{
    const DF df;
    const D64 d64;
    const std::size_t n = hn::Lanes(df);
    const auto q0 = hn::BitCast(d64, hn::LoadU(df, p));
    const auto q1 = hn::BitCast(d64, hn::LoadU(df, p + n));
    const auto q2 = hn::BitCast(d64, hn::LoadU(df, p + 2 * n));
    const auto q3 = hn::BitCast(d64, hn::LoadU(df, p + 3 * n));
    const VF rgLow = hn::BitCast(df, hn::ConcatEven(d64, q1, q0));
    const VF rgHigh = hn::BitCast(df, hn::ConcatEven(d64, q3, q2));
    const VF baLow = hn::BitCast(df, hn::ConcatOdd(d64, q1, q0));
    const VF baHigh = hn::BitCast(df, hn::ConcatOdd(d64, q3, q2));
    r = hn::ConcatEven(df, rgHigh, rgLow);
    g = hn::ConcatOdd(df, rgHigh, rgLow);
    b = hn::ConcatEven(df, baHigh, baLow);
    a = hn::ConcatOdd(df, baHigh, baLow);
}

// The low three bytes of every lane stored as three planes of N bytes, each plane `planeBytes` after the last.
HWY_INLINE void StorePlanes3(hn::Vec<DU> x, const LaneIndices& byPlane, std::uint8_t* p, std::ptrdiff_t planeBytes)
{
    const D8 d8;
    const hn::Half<D8> half;
    const hn::Half<hn::Half<D8>> quarter;
    // Within each block the bytes of one plane side by side, then the blocks' pieces of a plane together.
    alignas(16) static constexpr std::uint8_t kByPlane[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    const auto grouped = hn::TableLookupBytes(hn::BitCast(d8, x), hn::LoadDup128(d8, kByPlane));
    const auto bytes = hn::BitCast(d8, hn::TableLookupLanes(hn::BitCast(DU(), grouped), byPlane));
    const auto low = hn::LowerHalf(half, bytes);
    hn::StoreU(hn::LowerHalf(quarter, low), quarter, p);
    hn::StoreU(hn::UpperHalf(quarter, low), quarter, p + planeBytes);
    hn::StoreU(hn::LowerHalf(quarter, hn::UpperHalf(half, bytes)), quarter, p + 2 * planeBytes);
}

// Where the mask is below 1, maskFade of R towards B lane by lane: the same float steps in the same order.
template <class M>
HWY_INLINE VF Fade(M fade, VF R, VF B, VF m)
{
    return hn::IfThenElse(fade, (R - B) * m + B, R);
}

// checkerboardShade for the pixels from (column, row) on.
HWY_INLINE VF CheckerboardShades(std::int32_t column, std::int32_t row)
{
    const DF df;
    const DI di;
    const VI squares = hn::And(hn::Xor(hn::Iota(di, column), hn::Set(di, row)), hn::Set(di, kCheckerSquareBit));
    return hn::IfThenElse(hn::RebindMask(df, squares == hn::Zero(di)), hn::Set(df, kCheckerLight),
                          hn::Set(df, kCheckerDark));
}

template <class Rule, int kPlanes, bool kMask, bool kPreview, int kDepth = 8>
std::int32_t RowKernel(const GlueRow& row)
{
    static_assert(kDepth == 8 || kPreview, "16-bit host output has RowKernel16");
    const DF df;
    const DI di;
    const DU du;
    const DB db;
    const std::int32_t N = static_cast<std::int32_t>(hn::Lanes(df));
    // Lane indices that move the three-byte pixels of block b into place and back (block = 4 lanes).
    alignas(64) std::int32_t spreadLanes[HWY_MAX_BYTES / 4];
    alignas(64) std::int32_t gatherLanes[HWY_MAX_BYTES / 4];
    alignas(64) std::int32_t planeLanes[HWY_MAX_BYTES / 4];
    for (std::int32_t k = 0; k < N; ++k) {
        spreadLanes[k] = 3 * (k / 4) + std::min(k % 4, 2);
        gatherLanes[k] = k < 3 * N / 4 ? 4 * (k / 3) + k % 3 : 0;
        planeLanes[k] = 4 * (k % (N / 4)) + k / (N / 4);
    }
    const LaneIndices spread = hn::SetTableIndices(du, spreadLanes);
    const LaneIndices gather = hn::SetTableIndices(du, gatherLanes);
    const LaneIndices byPlane = hn::SetTableIndices(du, planeLanes);
    const VF one = hn::Set(df, 1.0f);
    const auto byteMask = hn::Set(du, 255u);
    const float* pattern = reinterpret_cast<const float*>(row.pattern);
    std::int32_t i = 0;
    for (; i + N <= row.count; i += N) {
        VF P0, P1, P2, P3;
        LoadPattern(pattern + 4 * i, P0, P1, P2, P3);
        hn::Vec<DU> source, b0, b1, b2;
        VI s0, s1, s2;
        if constexpr (kDepth == 16) {
            // A preview of 16-bit samples: only the glue reads them, the fade goes towards the checkerboard.
            const D16 d16;
            const auto* samples = reinterpret_cast<const std::uint16_t*>(row.source);
            hn::Vec<D16> a0, a1, a2, a3;
            if constexpr (kPlanes == 4)
                hn::LoadInterleaved4(d16, samples + 4 * i, a0, a1, a2, a3);
            else
                hn::LoadInterleaved3(d16, samples + 3 * i, a0, a1, a2);
            s0 = SampleToFixed(hn::BitCast(di, hn::PromoteTo(du, a0)));
            s1 = SampleToFixed(hn::BitCast(di, hn::PromoteTo(du, a1)));
            s2 = SampleToFixed(hn::BitCast(di, hn::PromoteTo(du, a2)));
        } else {
            if constexpr (kPlanes == 4)
                source = hn::BitCast(du, hn::LoadU(D8(), row.source + 4 * i));
            else
                source = LoadPixels3(row.source + 3 * i, spread);
            b0 = hn::And(source, byteMask);
            b1 = hn::And(hn::ShiftRight<8>(source), byteMask);
            b2 = kPlanes == 4 ? hn::And(hn::ShiftRight<16>(source), byteMask) : hn::ShiftRight<16>(source);
            s0 = ByteToFixed(b0);
            s1 = ByteToFixed(b1);
            s2 = ByteToFixed(b2);
        }

        VI r0, r1, r2;
        Rule()(ToFixed(P0), ToFixed(P1), ToFixed(P2), s0, s1, s2, r0, r1, r2);

        VI o0, o1, o2, o3;
        if constexpr (kMask) {
            VF R0 = FixedToUnit(r0), R1 = FixedToUnit(r1), R2 = FixedToUnit(r2), R3 = P3;
            const VF m = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(db, row.mask + i))) * hn::Set(df, kMaskByteScale);
            const auto fade = m < one;
            if constexpr (kPreview) {
                const VF C = CheckerboardShades(row.column + i, row.row);
                R0 = Fade(fade, R0, C, m);
                R1 = Fade(fade, R1, C, m);
                R2 = Fade(fade, R2, C, m);
            } else if constexpr (kDepth == 8) {
                const VF S0 = BytesToUnit(b0), S1 = BytesToUnit(b1), S2 = BytesToUnit(b2);
                R0 = Fade(fade, R0, S0, m);
                R1 = Fade(fade, R1, S1, m);
                R2 = Fade(fade, R2, S2, m);
                if constexpr (kPlanes == 4) {
                    const VF S3 = BytesToUnit(hn::ShiftRight<24>(source));
                    R3 = Fade(fade, R3, S3, m);
                }
            }
            o0 = StoredByteLanes(R0);
            o1 = StoredByteLanes(R1);
            o2 = StoredByteLanes(R2);
            o3 = StoredByteLanes(R3);
        } else {
            o0 = FixedToByte<kUnitResult<Rule>>(r0);
            o1 = FixedToByte<kUnitResult<Rule>>(r1);
            o2 = FixedToByte<kUnitResult<Rule>>(r2);
            o3 = StoredByteLanes(P3);
        }
        const auto rgb = hn::Or3(hn::BitCast(du, o0), hn::ShiftLeft<8>(hn::BitCast(du, o1)),
                                 hn::ShiftLeft<16>(hn::BitCast(du, o2)));
        if constexpr (kPreview) {
            StorePlanes3(rgb, byPlane, row.output + i, row.previewPlaneBytes);
        } else {
            if constexpr (kPlanes == 4)
                hn::StoreU(hn::BitCast(D8(), hn::Or(rgb, hn::ShiftLeft<24>(hn::BitCast(du, o3)))), D8(),
                           row.output + 4 * i);
            else
                StorePixels3(rgb, gather, row.output + 3 * i);
        }
    }
    return i;
}

// v x 32768 truncated toward zero inside 0..65535, as storedSample16; NaN gives 0.
HWY_INLINE VI StoredSampleLanes(VF v)
{
    const DF df;
    const VF scaled = v * hn::Set(df, 32768.0f);
    return SmallTrunc(hn::IfThenElseZero(scaled > hn::Zero(df), hn::Min(scaled, hn::Set(df, 65535.0f))));
}

// The stored 16-bit sample of a glued channel r without a mask: r / 32768 limited to 1, times 32768, is r
// limited to ONE, and negatives store 0.
template <bool kInRange>
HWY_INLINE VI FixedToSample(VI r)
{
    return kInRange ? r : ClampOne(r);
}

// Rows of 16-bit samples: planes split from and merged back into interleaved rows, widened to 32-bit lanes.
template <class Rule, int kPlanes, bool kMask>
std::int32_t RowKernel16(const GlueRow& row)
{
    const DF df;
    const DI di;
    const DU du;
    const DB db;
    const D16 d16;
    const std::int32_t N = static_cast<std::int32_t>(hn::Lanes(df));
    const VF one = hn::Set(df, 1.0f);
    const float* pattern = reinterpret_cast<const float*>(row.pattern);
    // Host rows of 16-bit samples start at even addresses.
    const auto* source = reinterpret_cast<const std::uint16_t*>(row.source);
    auto* output = reinterpret_cast<std::uint16_t*>(row.output);
    auto widen = [&](hn::Vec<D16> v) { return hn::BitCast(di, hn::PromoteTo(du, v)); };
    std::int32_t i = 0;
    for (; i + N <= row.count; i += N) {
        hn::Vec<D16> a0, a1, a2, a3;
        if constexpr (kPlanes == 4)
            hn::LoadInterleaved4(d16, source + 4 * i, a0, a1, a2, a3);
        else
            hn::LoadInterleaved3(d16, source + 3 * i, a0, a1, a2);
        const VI v0 = widen(a0), v1 = widen(a1), v2 = widen(a2);
        VF P0, P1, P2, P3;
        LoadPattern(pattern + 4 * i, P0, P1, P2, P3);

        VI r0, r1, r2;
        Rule()(ToFixed(P0), ToFixed(P1), ToFixed(P2), SampleToFixed(v0), SampleToFixed(v1), SampleToFixed(v2), r0,
               r1, r2);

        VI o0, o1, o2, o3;
        if constexpr (kMask) {
            const VF unit = hn::Set(df, 1.0f / 32768.0f);
            VF R0 = FixedToUnit(r0), R1 = FixedToUnit(r1), R2 = FixedToUnit(r2), R3 = P3;
            const VF m = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(db, row.mask + i))) * hn::Set(df, kMaskByteScale);
            const auto fade = m < one;
            const VF S0 = hn::ConvertTo(df, v0) * unit, S1 = hn::ConvertTo(df, v1) * unit,
                     S2 = hn::ConvertTo(df, v2) * unit;
            R0 = Fade(fade, R0, S0, m);
            R1 = Fade(fade, R1, S1, m);
            R2 = Fade(fade, R2, S2, m);
            if constexpr (kPlanes == 4) {
                const VF S3 = hn::ConvertTo(df, widen(a3)) * unit;
                R3 = Fade(fade, R3, S3, m);
            }
            o0 = StoredSampleLanes(R0);
            o1 = StoredSampleLanes(R1);
            o2 = StoredSampleLanes(R2);
            o3 = StoredSampleLanes(R3);
        } else {
            o0 = FixedToSample<kUnitResult<Rule>>(r0);
            o1 = FixedToSample<kUnitResult<Rule>>(r1);
            o2 = FixedToSample<kUnitResult<Rule>>(r2);
            o3 = StoredSampleLanes(P3);
        }
        // Every lane is inside 0..65535, so the narrowing keeps it.
        if constexpr (kPlanes == 4)
            hn::StoreInterleaved4(hn::DemoteTo(d16, o0), hn::DemoteTo(d16, o1), hn::DemoteTo(d16, o2),
                                  hn::DemoteTo(d16, o3), d16, output + 4 * i);
        else
            hn::StoreInterleaved3(hn::DemoteTo(d16, o0), hn::DemoteTo(d16, o1), hn::DemoteTo(d16, o2), d16,
                                  output + 3 * i);
    }
    return i;
}

template <class Rule, bool kPreview>
std::int32_t RowKernelFor(const GlueRow& row)
{
    if (row.depth == 16) {
        if constexpr (kPreview) {
            if (row.planes == 4)
                return row.mask != nullptr ? RowKernel<Rule, 4, true, true, 16>(row) : RowKernel<Rule, 4, false, true, 16>(row);
            if (row.planes == 3)
                return row.mask != nullptr ? RowKernel<Rule, 3, true, true, 16>(row) : RowKernel<Rule, 3, false, true, 16>(row);
            return 0;
        }
        if (row.planes == 4)
            return row.mask != nullptr ? RowKernel16<Rule, 4, true>(row) : RowKernel16<Rule, 4, false>(row);
        if (row.planes == 3)
            return row.mask != nullptr ? RowKernel16<Rule, 3, true>(row) : RowKernel16<Rule, 3, false>(row);
        return 0;
    }
    if (row.depth != 8)
        return 0;
    if (row.planes == 4)
        return row.mask != nullptr ? RowKernel<Rule, 4, true, kPreview>(row) : RowKernel<Rule, 4, false, kPreview>(row);
    if (row.planes == 3)
        return row.mask != nullptr ? RowKernel<Rule, 3, true, kPreview>(row) : RowKernel<Rule, 3, false, kPreview>(row);
    return 0;
}

// The row kernel of a glue rule, in the form KernelForMode builds its table from.
template <class Rule>
struct CompositeKernels {
    static std::int32_t Run(const GlueRow& row)
    {
        return row.previewPlaneBytes > 0 ? RowKernelFor<Rule, true>(row) : RowKernelFor<Rule, false>(row);
    }
};

GlueRowKernel KernelFor(int mode)
{
    return KernelForMode<CompositeKernels>(mode);
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace compositesimd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace compositesimd {
HWY_EXPORT(KernelFor);
}  // namespace compositesimd

GlueRowKernel glueRowKernelFor(int mode)
{
    return HWY_DYNAMIC_DISPATCH(compositesimd::KernelFor)(mode);
}

#endif  // HWY_ONCE
