// The fixed-point glue modes in SIMD lanes (Highway): the per-mode integer rules on three channels at once and
// the conversions of pattern and source channels to 15-bit fixed point, the same arithmetic as glue_blocks.h
// and glue.cpp lane by lane. Row kernels that composite with these rules include this header once per target
// after hwy/foreach_target.h; the rules live in gluesimd::HWY_NAMESPACE.
#if defined(PRISMATORIA_GLUE_GLUE_LANES_H_) == defined(HWY_TARGET_TOGGLE)  // NOLINT
#ifdef PRISMATORIA_GLUE_GLUE_LANES_H_
#undef PRISMATORIA_GLUE_GLUE_LANES_H_
#else
#define PRISMATORIA_GLUE_GLUE_LANES_H_
#endif

#include <cstdint>

#include "glue/glue_simd.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace gluesimd {
namespace HWY_NAMESPACE {

// A target of one lane has no vector form of the modes.
#if HWY_TARGET != HWY_SCALAR

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DU = hn::RebindToUnsigned<DF>;
using DB = hn::Rebind<std::uint8_t, DF>;
using D16 = hn::Rebind<std::uint16_t, DF>;
using D8 = hn::Repartition<std::uint8_t, DF>;
using D64 = hn::Repartition<std::uint64_t, DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
using LaneIndices = decltype(hn::SetTableIndices(DU(), static_cast<const std::int32_t*>(nullptr)));

constexpr std::int32_t kOne = 32768;
constexpr std::int32_t kHalf = 16384;

HWY_INLINE VI K(std::int32_t c)
{
    return hn::Set(DI(), c);
}

// trunc(x) of floats x in [0, 2^23): x truncated plus 2^23 is exact and holds the integer in its low mantissa
// bits, which is cheaper than a general conversion that must guard against overflow.
HWY_INLINE VI SmallTrunc(VF x)
{
    const DF df;
    return hn::BitCast(DI(), hn::Trunc(x) + hn::Set(df, 8388608.0f)) - K(0x4B000000);
}

// toFixed: trunc(v x 32768), NaN and values at or below 0 give 0, 1 and above give ONE (the comparison
// zeroes NaN lanes whatever Min makes of them).
HWY_INLINE VI ToFixed(VF v)
{
    const DF df;
    const VF scaled = v * hn::Set(df, 32768.0f);
    return SmallTrunc(hn::IfThenElseZero(scaled > hn::Zero(df), hn::Min(scaled, hn::Set(df, 32768.0f))));
}

HWY_INLINE VI ClampOne(VI x)
{
    return hn::Min(hn::Max(x, hn::Zero(DI())), K(kOne));
}

HWY_INLINE VI HL(VI t, VI b)
{
    const VI one = K(kOne);
    return hn::IfThenElse(t < K(kHalf), hn::ShiftRight<14>(t * b), one - hn::ShiftRight<14>((one - t) * (one - b)));
}

HWY_INLINE VI PL(VI base, VI light)
{
    return hn::IfThenElse(light < K(kHalf), hn::Min(base, light + light), hn::Max(base, light + light - K(kOne)));
}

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
    const VI a = hn::ShiftRight<13>((s - K(kHalf)) * (s - K(kHalf)));
    const VI b = hn::ShiftRight<13>((p - K(kHalf)) * (p - K(kHalf)));
    return ClampOne(K(kOne) - hn::Abs(b - a));
}

HWY_INLINE VI SoftLight(VI p, VI s)
{
    const VI low = hn::ShiftRight<14>(s * p + hn::ShiftRight<15>(s * s) * (K(kHalf) - p));
    const VI k = K(255) - hn::ShiftRight<7>(s);
    const VI p7 = hn::ShiftRight<7>(p);
    const VI t = hn::ShiftRight<8>(k * k);
    const VI v = hn::ShiftRight<7>(t * (p7 - K(130)) + (K(258) - p7) * k);
    const VI high = (K(255) - v) * K(128);
    return hn::IfThenElse(p < K(16384), low, high);
}

// L8: integer luma with its low 8 bits cleared.
HWY_INLINE VI L8(VI c0, VI c1, VI c2)
{
    return hn::And(K(77) * c0 + K(150) * c1 + K(28) * c2, K(~std::int32_t{255}));
}

// The rules on three channels at once, each channel its own vector so that nothing goes through memory;
// per-channel rules are wrapped by PerChannel.
template <class Rule>
struct PerChannel {
    HWY_INLINE void operator()(VI p0, VI p1, VI p2, VI s0, VI s1, VI s2, VI& r0, VI& r1, VI& r2) const
    {
        r0 = Rule()(p0, s0);
        r1 = Rule()(p1, s1);
        r2 = Rule()(p2, s2);
    }
};

#define PRISMATORIA_RULE(Name, expression) \
    struct Name { \
        HWY_INLINE VI operator()(VI p, VI s) const \
        { \
            const VI one = K(kOne); \
            (void)one; \
            (void)s; \
            return expression; \
        } \
    };

PRISMATORIA_RULE(Normal, p)
PRISMATORIA_RULE(ProceduralPlus,
                 hn::ShiftRight<14>(
                     hn::IfThenElse(s < K(16384), hn::ShiftRight<1>(s), K(kHalf) - hn::ShiftRight<1>(s)) * p +
                     (K(kHalf) - hn::IfThenElse(s < K(16384), hn::ShiftRight<1>(s), K(kHalf) - hn::ShiftRight<1>(s))) *
                         s))
PRISMATORIA_RULE(ProceduralMinus, hn::Min(p + hn::ShiftRight<15>(p * s), one))
PRISMATORIA_RULE(Difference, hn::ShiftRight<15>((one - s) * p + (one - p) * s))
PRISMATORIA_RULE(Lighten, hn::Max(p, s))
PRISMATORIA_RULE(Darken, hn::Min(p, s))
PRISMATORIA_RULE(Add, hn::Min(p + s, one))
PRISMATORIA_RULE(Subtract, hn::Max(p - s, hn::Zero(DI())))
PRISMATORIA_RULE(Multiply, hn::ShiftRight<15>(p* s))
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
PRISMATORIA_RULE(Ace, hn::ShiftRight<15>(p* p + (one - p) * s))
PRISMATORIA_RULE(King, hn::ShiftRight<15>((p - s + one) * s))
PRISMATORIA_RULE(Queen, hn::ShiftRight<15>((s - p + one) * p))
PRISMATORIA_RULE(Jack, hn::ShiftRight<15>(s* s + (one - s) * p))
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
    HWY_INLINE void operator()(VI p0, VI p1, VI p2, VI s0, VI s1, VI s2, VI& r0, VI& r1, VI& r2) const
    {
        const VI diff = L8(p0, p1, p2) - L8(s0, s1, s2);
        const auto takeImage = Sign > 0 ? diff < hn::Zero(DI()) : hn::Zero(DI()) < diff;
        r0 = hn::IfThenElse(takeImage, s0, p0);
        r1 = hn::IfThenElse(takeImage, s1, p1);
        r2 = hn::IfThenElse(takeImage, s2, p2);
    }
};

// Channel k moves from p towards s by channel k + Shift of the image or of the pattern.
template <bool WeightFromImage, int Shift>
struct CrossChannel {
    HWY_INLINE void operator()(VI p0, VI p1, VI p2, VI s0, VI s1, VI s2, VI& r0, VI& r1, VI& r2) const
    {
        const VI w0 = WeightFromImage ? s0 : p0;
        const VI w1 = WeightFromImage ? s1 : p1;
        const VI w2 = WeightFromImage ? s2 : p2;
        const VI t0 = Shift == 1 ? w1 : w2;
        const VI t1 = Shift == 1 ? w2 : w0;
        const VI t2 = Shift == 1 ? w0 : w1;
        r0 = hn::ShiftRight<15>(s0 * t0 + (K(kOne) - t0) * p0);
        r1 = hn::ShiftRight<15>(s1 * t1 + (K(kOne) - t1) * p1);
        r2 = hn::ShiftRight<15>(s2 * t2 + (K(kOne) - t2) * p2);
    }
};

// The rules whose every channel is already inside 0..ONE (one of the operands, a product of two, a screen or a
// mix between them), so that their bytes need no limits.
template <class Rule>
constexpr bool kUnitResult = false;
template <>
constexpr bool kUnitResult<PerChannel<Normal>> = true;
template <>
constexpr bool kUnitResult<PerChannel<Lighten>> = true;
template <>
constexpr bool kUnitResult<PerChannel<Darken>> = true;
template <>
constexpr bool kUnitResult<PerChannel<Multiply>> = true;
template <>
constexpr bool kUnitResult<PerChannel<Screen>> = true;
template <int Sign>
constexpr bool kUnitResult<LumaChoice<Sign>> = true;
template <bool WeightFromImage, int Shift>
constexpr bool kUnitResult<CrossChannel<WeightFromImage, Shift>> = true;

// The fixed-point value of a source byte: trunc((b x (1/255f)) x 32768f) equals (b x 0x808081) >> 16 for
// every byte b (the 32-bit product stays below 2^32).
HWY_INLINE VI ByteToFixed(hn::Vec<DU> b)
{
    return hn::BitCast(DI(), hn::ShiftRight<16>(b * hn::Set(DU(), 0x808081u)));
}

// A 16-bit host sample v is v / 32768 on the unit scale, exactly; its fixed-point value trunc(v / 32768 x 32768)
// is v itself up to ONE, and ONE above.
HWY_INLINE VI SampleToFixed(VI v)
{
    return hn::Min(v, K(kOne));
}

// Composite kernels of a rule: Kernels<Rule>::Run composites one row with it.
template <template <class> class Kernels, class Rule>
constexpr GlueRowKernel kPerChannel = &Kernels<PerChannel<Rule>>::Run;

// The row kernel of each mode from kFirst to kLast with a vector form, built from Kernels; nullptr for the
// rest. Only the modes of the range are instantiated, so that their kernels can be compiled in groups.
template <template <class> class Kernels, int kFirst, int kLast>
GlueRowKernel KernelForModes(int mode)
{
#define PRISMATORIA_GLUE_KERNEL(n, kernel) \
    case n: \
        if constexpr (n >= kFirst && n <= kLast) \
            return kernel; \
        else \
            return nullptr;
    switch (mode) {
        PRISMATORIA_GLUE_KERNEL(1, (kPerChannel<Kernels, Normal>))
        PRISMATORIA_GLUE_KERNEL(2, (kPerChannel<Kernels, ProceduralPlus>))
        PRISMATORIA_GLUE_KERNEL(3, (kPerChannel<Kernels, ProceduralMinus>))
        PRISMATORIA_GLUE_KERNEL(4, (kPerChannel<Kernels, Difference>))
        PRISMATORIA_GLUE_KERNEL(5, (kPerChannel<Kernels, Lighten>))
        PRISMATORIA_GLUE_KERNEL(6, (kPerChannel<Kernels, Darken>))
        PRISMATORIA_GLUE_KERNEL(7, (kPerChannel<Kernels, Add>))
        PRISMATORIA_GLUE_KERNEL(8, (kPerChannel<Kernels, Subtract>))
        PRISMATORIA_GLUE_KERNEL(9, (kPerChannel<Kernels, Multiply>))
        PRISMATORIA_GLUE_KERNEL(10, (kPerChannel<Kernels, Screen>))
        PRISMATORIA_GLUE_KERNEL(11, (kPerChannel<Kernels, HardLight>))
        PRISMATORIA_GLUE_KERNEL(12, (kPerChannel<Kernels, Overlay>))
        PRISMATORIA_GLUE_KERNEL(13, (kPerChannel<Kernels, SuperlayRule>))
        PRISMATORIA_GLUE_KERNEL(14, (kPerChannel<Kernels, Difference>))
        PRISMATORIA_GLUE_KERNEL(17, (kPerChannel<Kernels, LinearLight>))
        PRISMATORIA_GLUE_KERNEL(18, (kPerChannel<Kernels, PinLight>))
        PRISMATORIA_GLUE_KERNEL(19, (kPerChannel<Kernels, SpinLight>))
        PRISMATORIA_GLUE_KERNEL(21, (kPerChannel<Kernels, VividB>))
        PRISMATORIA_GLUE_KERNEL(24, (kPerChannel<Kernels, Similarity>))
        PRISMATORIA_GLUE_KERNEL(25, (kPerChannel<Kernels, CrossRule>))
        PRISMATORIA_GLUE_KERNEL(26, (kPerChannel<Kernels, HardDiff>))
        PRISMATORIA_GLUE_KERNEL(27, (kPerChannel<Kernels, SoftLightRule>))
        PRISMATORIA_GLUE_KERNEL(28, (&Kernels<LumaChoice<1>>::Run))
        PRISMATORIA_GLUE_KERNEL(29, (&Kernels<LumaChoice<-1>>::Run))
        PRISMATORIA_GLUE_KERNEL(32, (kPerChannel<Kernels, Ace>))
        PRISMATORIA_GLUE_KERNEL(33, (kPerChannel<Kernels, King>))
        PRISMATORIA_GLUE_KERNEL(34, (kPerChannel<Kernels, Queen>))
        PRISMATORIA_GLUE_KERNEL(35, (kPerChannel<Kernels, Jack>))
        PRISMATORIA_GLUE_KERNEL(36, (kPerChannel<Kernels, And>))
        PRISMATORIA_GLUE_KERNEL(37, (kPerChannel<Kernels, Or>))
        PRISMATORIA_GLUE_KERNEL(38, (kPerChannel<Kernels, Xor>))
        PRISMATORIA_GLUE_KERNEL(40, (kPerChannel<Kernels, Hot>))
        PRISMATORIA_GLUE_KERNEL(41, (kPerChannel<Kernels, Cold>))
        PRISMATORIA_GLUE_KERNEL(42, (kPerChannel<Kernels, Wet>))
        PRISMATORIA_GLUE_KERNEL(43, (kPerChannel<Kernels, Dry>))
        PRISMATORIA_GLUE_KERNEL(44, (kPerChannel<Kernels, Up>))
        PRISMATORIA_GLUE_KERNEL(45, (kPerChannel<Kernels, Down>))
        PRISMATORIA_GLUE_KERNEL(48, (&Kernels<CrossChannel<false, 1>>::Run))
        PRISMATORIA_GLUE_KERNEL(49, (&Kernels<CrossChannel<false, 2>>::Run))
        PRISMATORIA_GLUE_KERNEL(50, (&Kernels<CrossChannel<true, 1>>::Run))
        PRISMATORIA_GLUE_KERNEL(51, (&Kernels<CrossChannel<true, 2>>::Run))
        PRISMATORIA_GLUE_KERNEL(52, (kPerChannel<Kernels, HardMix>))
    default:
        // The floating-point families and the dividing modes stay scalar.
        return nullptr;
    }
#undef PRISMATORIA_GLUE_KERNEL
}

#endif  // HWY_TARGET != HWY_SCALAR

}  // namespace HWY_NAMESPACE
}  // namespace gluesimd
HWY_AFTER_NAMESPACE();

#endif  // include guard per target
