// The fixed-point glue modes over whole vectors of 8-bit host pixels: the same conversions, integer rules,
// clamps, mask fade and truncating stores as glue and compositePixel, lane by lane.
#include "glue/glue_simd.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each enabled instruction set, so the
// name must be defined before that include and must resolve to this very file. Everything down to
// HWY_AFTER_NAMESPACE is therefore compiled several times, each time in its own HWY_NAMESPACE,
// while the HWY_ONCE part at the end is compiled once.
#define HWY_TARGET_INCLUDE "glue/glue_simd.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace gluesimd {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR

// The scalar target still needs a KernelFor, because HWY_EXPORT refers to one for every compiled
// target.
GlueRowKernel KernelFor(int)
{
    return nullptr;
}

#else

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DB = hn::Rebind<std::uint8_t, DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;

// With ONE at 2^15, a product of two values in 0..ONE is at most 2^30 and fits a signed 32-bit
// lane; so does a mix whose two weights add up to ONE. Shifting by 15 brings a product back to
// scale, and shifting by 14 also doubles it.
constexpr std::int32_t kOne = 32768;
constexpr std::int32_t kHalf = 16384;
// As a float this is 1/255 rounded slightly up, and 255 times it rounds to exactly 1, so a full
// mask byte fails the m < one test in RowKernel.
constexpr float kMaskByteScale = 0.003921568627451f;

HWY_INLINE VI K(std::int32_t c)
{
    return hn::Set(DI(), c);
}

// toFixed: trunc(v x 32768), NaN and values at or below 0 give 0, 1 and above give ONE.
HWY_INLINE VI ToFixed(VF v)
{
    const DF df;
    const VF scaled = v * hn::Set(df, 32768.0f);
    // The comparison is false for NaN, so such lanes become 0 here, before Min and the integer
    // conversion see them.
    const VF positive = hn::IfThenElse(scaled > hn::Zero(df), scaled, hn::Zero(df));
    return hn::ConvertTo(DI(), hn::Min(positive, hn::Set(df, 32768.0f)));
}

HWY_INLINE VI ClampOne(VI x)
{
    return hn::Min(hn::Max(x, hn::Zero(DI())), K(kOne));
}

// t picks the branch and b is the other operand: a doubled product below half, a doubled inverse
// product from half up. With b = 16384, t = 8192 gives 8192 and t = 24576 gives 32768 - 8192 =
// 24576. HardLight passes the pattern as t, Overlay the image.
HWY_INLINE VI HL(VI t, VI b)
{
    const VI one = K(kOne);
    return hn::IfThenElse(t < K(kHalf), hn::ShiftRight<14>(t * b), one - hn::ShiftRight<14>((one - t) * (one - b)));
}

// light sets a bound on base: an upper one of 2 x light below half, a lower one of 2 x light - ONE
// from half up. Light 8192 cuts base 20000 down to 16384; light 24576 lifts base 10000 up to
// 16384.
HWY_INLINE VI PL(VI base, VI light)
{
    return hn::IfThenElse(light < K(kHalf), hn::Min(base, light + light), hn::Max(base, light + light - K(kOne)));
}

// Equals HL(q, one - t), where q is the inverse of the squared inverse product and t is the
// squared inverse screen. For p = s = 16384: m = 8192, k = 18432, q = 14336, u = 8192, t = 2048,
// and the low branch gives 30720 x 14336 >> 14 = 26880.
HWY_INLINE VI Superlay(VI p, VI s)
{
    const VI one = K(kOne);
    const VI m = hn::ShiftRight<15>(s * p);
    const VI k = hn::ShiftRight<15>((one - m) * (one - m));
    const VI q = one - k;
    const VI u = one - hn::ShiftRight<15>((one - p) * s) - p;
    const VI t = hn::ShiftRight<15>(u * u);
    return hn::IfThenElse(q < K(kHalf), hn::ShiftRight<14>((one - t) * q), one - hn::ShiftRight<14>(t * k));
}

// The operands are never negative, so their divisions by powers of two are shifts.
HWY_INLINE VI Cross(VI p, VI s)
{
    // The distance from half is at most 2^14, so its square shifted by 13 spans 0..ONE. Equal
    // distances give ONE; s = 0 against p = 16384 gives 0.
    const VI a = hn::ShiftRight<13>((s - K(kHalf)) * (s - K(kHalf)));
    const VI b = hn::ShiftRight<13>((p - K(kHalf)) * (p - K(kHalf)));
    return ClampOne(K(kOne) - hn::Abs(b - a));
}

HWY_INLINE VI SoftLight(VI p, VI s)
{
    const VI low = hn::ShiftRight<14>(s * p + hn::ShiftRight<15>(s * s) * (K(kHalf) - p));
    // The upper branch works on a scale of about 8 bits and can leave the range: s = ONE makes k =
    // -1, and with p = 16384 v becomes -130 >> 7 = -2, so high is 257 x 128 = 32896. RowKernel's
    // limit at one brings that back. The shift must be arithmetic, since v can be negative.
    const VI k = K(255) - hn::ShiftRight<7>(s);
    const VI p7 = hn::ShiftRight<7>(p);
    const VI t = hn::ShiftRight<8>(k * k);
    const VI v = hn::ShiftRight<7>(t * (p7 - K(130)) + (K(258) - p7) * k);
    const VI high = (K(255) - v) * K(128);
    return hn::IfThenElse(p < K(16384), low, high);
}

// L8: integer luma with its low 8 bits cleared.
HWY_INLINE VI L8(const VI c[3])
{
    // The weights add up to 255, so the sum stays below 2^23. Clearing the low bits makes close
    // lumas tie: 256 and 511 both become 256.
    return hn::And(K(77) * c[0] + K(150) * c[1] + K(28) * c[2], K(~std::int32_t{255}));
}

// The rules on three channels at once; per-channel rules are wrapped by PerChannel.
template <class Rule>
struct PerChannel {
    HWY_INLINE void operator()(const VI p[3], const VI s[3], VI r[3]) const
    {
        for (int k = 0; k < 3; ++k)
            r[k] = Rule()(p[k], s[k]);
    }
};

// Each rule takes p (pattern) and s (image) in 0..ONE for one channel. The void casts are there
// because some expressions use neither one nor s.
#define PRISMATORIA_RULE(Name, expression)                                     \
    struct Name {                                                              \
        HWY_INLINE VI operator()(VI p, VI s) const                             \
        {                                                                      \
            const VI one = K(kOne);                                            \
            (void)one;                                                         \
            (void)s;                                                           \
            return expression;                                                 \
        }                                                                      \
    };

// Not every result stays within ONE: Or and Xor of 32768 and 16384 give 49152, which RowKernel
// limits later. In ProceduralPlus the weight of p rises with s to an equal mix at half and falls
// to 0 again at ONE: s = 24576 weighs p by 4096 and s by 12288 out of 16384.
PRISMATORIA_RULE(Normal, p)
PRISMATORIA_RULE(ProceduralPlus, hn::ShiftRight<14>(
    hn::IfThenElse(s < K(16384), hn::ShiftRight<1>(s), K(kHalf) - hn::ShiftRight<1>(s)) * p +
    (K(kHalf) - hn::IfThenElse(s < K(16384), hn::ShiftRight<1>(s), K(kHalf) - hn::ShiftRight<1>(s))) * s))
PRISMATORIA_RULE(ProceduralMinus, hn::Min(p + hn::ShiftRight<15>(p * s), one))
PRISMATORIA_RULE(Difference, hn::ShiftRight<15>((one - s) * p + (one - p) * s))
PRISMATORIA_RULE(Lighten, hn::Max(p, s))
PRISMATORIA_RULE(Darken, hn::Min(p, s))
PRISMATORIA_RULE(Add, hn::Min(p + s, one))
PRISMATORIA_RULE(Subtract, hn::Max(p - s, hn::Zero(DI())))
PRISMATORIA_RULE(Multiply, hn::ShiftRight<15>(p * s))
PRISMATORIA_RULE(Screen, p + hn::ShiftRight<15>((one - p) * s))
PRISMATORIA_RULE(HardLight, HL(p, s))
PRISMATORIA_RULE(Overlay, HL(s, p))
PRISMATORIA_RULE(SuperlayRule, Superlay(p, s))
PRISMATORIA_RULE(LinearLight, ClampOne(s + (p + p) - one))
PRISMATORIA_RULE(PinLight, PL(s, p))
PRISMATORIA_RULE(SpinLight, PL(p, s))
PRISMATORIA_RULE(VividB, ClampOne((p + p) - s))
PRISMATORIA_RULE(Similarity, one - hn::Abs(p + s - one))
PRISMATORIA_RULE(CrossRule, Cross(p, s))
PRISMATORIA_RULE(HardDiff, hn::Abs(p - s))
PRISMATORIA_RULE(SoftLightRule, SoftLight(p, s))
PRISMATORIA_RULE(Ace, hn::ShiftRight<15>(p * p + (one - p) * s))
PRISMATORIA_RULE(King, hn::ShiftRight<15>((p - s + one) * s))
PRISMATORIA_RULE(Queen, hn::ShiftRight<15>((s - p + one) * p))
PRISMATORIA_RULE(Jack, hn::ShiftRight<15>(s * s + (one - s) * p))
PRISMATORIA_RULE(And, hn::And(p, s))
PRISMATORIA_RULE(Or, hn::Or(p, s))
PRISMATORIA_RULE(Xor, hn::Xor(p, s))
PRISMATORIA_RULE(Hot, PL(PL(one - p, s), PL(p, s)))
PRISMATORIA_RULE(Cold, PL(PL(one - s, p), PL(s, p)))
PRISMATORIA_RULE(Wet, PL(one - HL(p, one - s), HL(s, p)))
PRISMATORIA_RULE(Dry, PL(one - HL(one - p, one - s), HL(s, one - p)))
PRISMATORIA_RULE(Up, PL(HL(s, p), HL(p, s)))
PRISMATORIA_RULE(Down, PL(HL(p, s), HL(s, p)))
PRISMATORIA_RULE(HardMix, hn::IfThenElseZero(p + s > one, one))

#undef PRISMATORIA_RULE

// The whole pixel of one side, chosen by luma: S when Sign x (L8(P) - L8(S)) < 0, else P.
template <int Sign>
struct LumaChoice {
    HWY_INLINE void operator()(const VI p[3], const VI s[3], VI r[3]) const
    {
        const VI diff = L8(p) - L8(s);
        // One mask serves all three channels, so channels of the two sides never mix. Both
        // comparisons are strict, so a tie keeps the pattern for either Sign.
        const auto takeImage = Sign > 0 ? diff < hn::Zero(DI()) : hn::Zero(DI()) < diff;
        for (int k = 0; k < 3; ++k)
            r[k] = hn::IfThenElse(takeImage, s[k], p[k]);
    }
};

// Channel k moves from p towards s by channel k + Shift of the image or of the pattern.
template <bool WeightFromImage, int Shift>
struct CrossChannel {
    HWY_INLINE void operator()(const VI p[3], const VI s[3], VI r[3]) const
    {
        const VI* w = WeightFromImage ? s : p;
        for (int k = 0; k < 3; ++k) {
            // The index wraps: with Shift 1, channels 0, 1, 2 are weighted by channels 1, 2, 0.
            // The weights t and ONE - t keep the sum within 2^30.
            const VI t = w[(k + Shift) % 3];
            r[k] = hn::ShiftRight<15>(s[k] * t + (K(kOne) - t) * p[k]);
        }
    }
};

// v x 255 truncated toward zero inside 0..255, as storedByte.
HWY_INLINE hn::Vec<DB> StoredBytes(VF v)
{
    const DF df;
    const VF scaled = v * hn::Set(df, 255.0f);
    // NaN and negatives go to 0 before conversion. Truncation means 0.5 is stored as 127, not 128.
    const VF positive = hn::IfThenElse(scaled > hn::Zero(df), scaled, hn::Zero(df));
    return hn::DemoteTo(DB(), hn::ConvertTo(DI(), hn::Min(positive, hn::Set(df, 255.0f))));
}

HWY_INLINE VF BytesToUnit(hn::Vec<DB> b)
{
    const DF df;
    return hn::ConvertTo(df, hn::PromoteTo(DI(), b)) * hn::Set(df, 1.0f / 255.0f);
}

// Planes, mask and preview are template parameters, so these choices cost nothing inside the pixel
// loop.
template <class Rule, int kPlanes, bool kMask, bool kPreview>
std::int32_t RowKernel(const GlueRow8& row)
{
    const DF df;
    const DI di;
    const DB db;
    const std::int32_t N = static_cast<std::int32_t>(hn::Lanes(df));
    const VF one = hn::Set(df, 1.0f);
    const VF fixedToUnit = hn::Set(df, 1.0f / 32768.0f);
    const float* pattern = reinterpret_cast<const float*>(row.pattern);
    std::int32_t i = 0;
    // Only whole vectors are processed, so no load or store passes the end of the row.
    for (; i + N <= row.count; i += N) {
        VF P[4];
        hn::LoadInterleaved4(df, pattern + 4 * i, P[0], P[1], P[2], P[3]);
        hn::Vec<DB> sb[4];
        if constexpr (kPlanes == 4)
            hn::LoadInterleaved4(db, row.source + 4 * i, sb[0], sb[1], sb[2], sb[3]);
        else
            hn::LoadInterleaved3(db, row.source + 3 * i, sb[0], sb[1], sb[2]);
        VF S[4];
        for (int k = 0; k < 3; ++k)
            S[k] = BytesToUnit(sb[k]);
        // A three-plane source counts as fully opaque.
        S[3] = kPlanes == 4 ? BytesToUnit(sb[3]) : one;

        VI p[3], s[3], r[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = ToFixed(P[k]);
            s[k] = ToFixed(S[k]);
        }
        Rule()(p, s, r);
        VF R[4];
        for (int k = 0; k < 3; ++k) {
            const VF v = hn::ConvertTo(df, r[k]) * fixedToUnit;
            // Limiting must come before the mask fade: an Or result of 1.5 faded by half over 0
            // would otherwise give 0.75 instead of 0.5.
            R[k] = hn::IfThenElse(v > one, one, v);
        }
        // The fourth channel bypasses the rule and comes straight from the pattern; only the mask
        // fade can change it.
        R[3] = P[3];
        if constexpr (kMask) {
            const VF m = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(db, row.mask + i))) * hn::Set(df, kMaskByteScale);
            // Lanes with a full mask keep R untouched, which avoids the rounding of (R - S) x m +
            // S.
            const auto fade = m < one;
            if constexpr (kPreview) {
                // Bit 3 of column xor row yields a checkerboard of 8-pixel squares: column 8 is
                // 0.8 in row 0 and 1 in row 8. Adding i keeps it continuous from vector to vector.
                const VI squares = hn::And(hn::Xor(hn::Iota(di, row.column + i), hn::Set(di, row.row)), hn::Set(di, 8));
                const VF C = hn::IfThenElse(hn::RebindMask(df, squares == hn::Zero(di)), one, hn::Set(df, 0.8f));
                for (int k = 0; k < 3; ++k)
                    R[k] = hn::IfThenElse(fade, (R[k] - C) * m + C, R[k]);
            } else {
                // Outside preview the fade goes back to the source, alpha included, so mask 0
                // gives S.
                for (int k = 0; k < 4; ++k)
                    R[k] = hn::IfThenElse(fade, (R[k] - S[k]) * m + S[k], R[k]);
            }
        }
        if constexpr (kPreview) {
            // Preview output is planar, with planes previewPlaneBytes apart, and the fourth
            // channel is not written.
            for (int k = 0; k < 3; ++k)
                hn::StoreU(StoredBytes(R[k]), db, row.output + static_cast<std::ptrdiff_t>(k) * row.previewPlaneBytes + i);
        } else if constexpr (kPlanes == 4)
            hn::StoreInterleaved4(StoredBytes(R[0]), StoredBytes(R[1]), StoredBytes(R[2]), StoredBytes(R[3]), db,
                                  row.output + 4 * i);
        else
            hn::StoreInterleaved3(StoredBytes(R[0]), StoredBytes(R[1]), StoredBytes(R[2]), db, row.output + 3 * i);
    }
    // The number of pixels done, a multiple of N: with 8 lanes and 21 pixels it is 16, and the
    // last 5 are untouched.
    return i;
}

template <class Rule, bool kPreview>
std::int32_t RowKernelFor(const GlueRow8& row)
{
    if (row.planes == 4)
        return row.mask != nullptr ? RowKernel<Rule, 4, true, kPreview>(row) : RowKernel<Rule, 4, false, kPreview>(row);
    if (row.planes == 3)
        return row.mask != nullptr ? RowKernel<Rule, 3, true, kPreview>(row) : RowKernel<Rule, 3, false, kPreview>(row);
    // Any other plane count does no pixels and reports 0.
    return 0;
}

template <class Rule>
std::int32_t RowKernelFor(const GlueRow8& row)
{
    // A positive plane distance is what selects preview output.
    return row.previewPlaneBytes > 0 ? RowKernelFor<Rule, true>(row) : RowKernelFor<Rule, false>(row);
}

template <class Rule>
constexpr GlueRowKernel kPerChannel = &RowKernelFor<PerChannel<Rule>>;

GlueRowKernel KernelFor(int mode)
{
    switch (mode) {
    case 2: return kPerChannel<ProceduralPlus>;
    case 3: return kPerChannel<ProceduralMinus>;
    case 4: return kPerChannel<Difference>;
    case 5: return kPerChannel<Lighten>;
    case 6: return kPerChannel<Darken>;
    case 7: return kPerChannel<Add>;
    case 8: return kPerChannel<Subtract>;
    case 9: return kPerChannel<Multiply>;
    case 10: return kPerChannel<Screen>;
    case 11: return kPerChannel<HardLight>;
    case 12: return kPerChannel<Overlay>;
    case 13: return kPerChannel<SuperlayRule>;
    // Exclusion shares the Difference rule, whose (one - s) x p + (one - p) x s is p + s - 2ps on
    // the unit scale.
    case 14: return kPerChannel<Difference>;
    case 17: return kPerChannel<LinearLight>;
    case 18: return kPerChannel<PinLight>;
    case 19: return kPerChannel<SpinLight>;
    case 21: return kPerChannel<VividB>;
    case 24: return kPerChannel<Similarity>;
    case 25: return kPerChannel<CrossRule>;
    case 26: return kPerChannel<HardDiff>;
    case 27: return kPerChannel<SoftLightRule>;
    case 28: return &RowKernelFor<LumaChoice<1>>;
    case 29: return &RowKernelFor<LumaChoice<-1>>;
    case 32: return kPerChannel<Ace>;
    case 33: return kPerChannel<King>;
    case 34: return kPerChannel<Queen>;
    case 35: return kPerChannel<Jack>;
    case 36: return kPerChannel<And>;
    case 37: return kPerChannel<Or>;
    case 38: return kPerChannel<Xor>;
    case 40: return kPerChannel<Hot>;
    case 41: return kPerChannel<Cold>;
    case 42: return kPerChannel<Wet>;
    case 43: return kPerChannel<Dry>;
    case 44: return kPerChannel<Up>;
    case 45: return kPerChannel<Down>;
    case 48: return &RowKernelFor<CrossChannel<false, 1>>;
    case 49: return &RowKernelFor<CrossChannel<false, 2>>;
    case 50: return &RowKernelFor<CrossChannel<true, 1>>;
    case 51: return &RowKernelFor<CrossChannel<true, 2>>;
    case 52: return kPerChannel<HardMix>;
    case 1: return kPerChannel<Normal>;
    default:
        // Any other number behaves as "normal"; the floating-point families and the dividing modes
        // stay scalar.
        if (mode < 1 || mode > 62)
            return kPerChannel<Normal>;
        // Reached by 15, 16, 20, 22, 23, 30, 31, 39, 46, 47 and 53 to 62.
        return nullptr;
    }
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace gluesimd
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace gluesimd {
// Builds the table of per-target KernelFor functions that the dispatch below reads.
HWY_EXPORT(KernelFor);
}  // namespace gluesimd

GlueRowKernel glueRowKernelFor(int mode)
{
    // The target is chosen here, once per lookup; the returned pointer already belongs to that
    // target, so calling it for each row needs no further dispatch. It may be nullptr.
    return HWY_DYNAMIC_DISPATCH(gluesimd::KernelFor)(mode);
}

#endif  // HWY_ONCE
