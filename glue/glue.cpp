// The arithmetic of the 62 glue modes: one kernel per family, one row per mode.
#include "glue/glue.h"

#include <cmath>
#include <cstdlib>

#include "glue/colour.h"
#include "glue/glue_blocks.h"
#include "resources/glue_modes.h"

namespace {

using namespace glueblocks;

// Blends a pattern colour P with an image colour S by one of 62 modes; the result takes its alpha
// from P. A mode number picks a row of kKernels, whose function converts both colours to fixed
// point, applies the mode's rule and converts back. The shared kernels are templates that take the
// rule as an argument, while frontal and dextrous stand alone; all have one signature, though only
// the lightness-opponent kernel reads the tables. No state is kept between calls, so each pixel
// depends on its own inputs alone.
Rgba toRgba(const FixedRgb& r, float alpha)
{
    return {fromFixed(r.c[0]), fromFixed(r.c[1]), fromFixed(r.c[2]), alpha};
}

// A float colour of the colour-space families stored back as trunc(v x 32768).
Rgba storeFloat(const Rgb& c, float alpha)
{
    return toRgba({{truncToFixed(c.r * 32768.0f), truncToFixed(c.g * 32768.0f), truncToFixed(c.b * 32768.0f)}}, alpha);
}

Rgb unitRgb(const FixedRgb& c)
{
    return {fromFixed(c.c[0]), fromFixed(c.c[1]), fromFixed(c.c[2])};
}

// ---- per channel, fixed point: Rule(p, s) for each of red, green and blue.

template <auto Rule>
Rgba perChannelFixed(const Rgba& P, const Rgba& S, const GlueTables&)
{
    const FixedRgb p = toFixed(P), s = toFixed(S);
    FixedRgb r;
    // Rules take the pattern component first and the image component second, which matters for
    // uneven ones such as subtract (p - s). The lightness-opponent rules further down use the
    // opposite order.
    for (int k = 0; k < 3; ++k)
        r.c[k] = Rule(p.c[k], s.c[k]);
    return toRgba(r, P.a);
}

Fixed superlay(Fixed p, Fixed s)
{
    const Fixed m = (s * p) >> 15;
    const Fixed K = ((ONE - m) * (ONE - m)) >> 15;
    const Fixed Q = ONE - K;
    // This is (1 - p)(1 - s) written with a single product. With p = s = 16384, m is 8192, K
    // 18432, Q 14336, u 8192 and T 2048; Q is below HALF, so the result is (30720 * 14336) >> 14 =
    // 26880. Shifting by 14 instead of 15 doubles the product.
    const Fixed u = ONE - (((ONE - p) * s) >> 15) - p;
    const Fixed T = (u * u) >> 15;
    return Q < HALF ? ((ONE - T) * Q) >> 14 : ONE - ((T * K) >> 14);
}

Fixed vividA(Fixed p, Fixed s)
{
    // Adding 1 and shifting takes 32768 to 256, hence the cap at 255. That cap also keeps the
    // divisor 511 - 2 * P8 at 1 or more; the other divisor, 2 * P8 + 1, starts at 1.
    const Fixed P8 = std::min((p + 1) >> 7, 255);
    const Fixed S8 = std::min((s + 1) >> 7, 255);
    const Fixed v = P8 > 127 ? (S8 * 256) / (511 - 2 * P8) : ((S8 - 255) * 256) / (2 * P8 + 1) + 255;
    if (v < 0)
        return 0;
    if (v >= 255)
        return ONE;
    // Widens the 8-bit value to fixed point: p = s = 16384 gives v = 32768 / 255 = 128, stored as
    // 16384 + 64 = 16448. The formula would take 255 only to 32767, so full scale is returned
    // separately above.
    return v * 128 + (v >> 1);
}

Fixed softLight(Fixed p, Fixed s)
{
    // The dark half is 2ps + s * s * (1 - 2p) in full precision: p = 8192 and s = 16384 give
    // 12288. The bright half works on inverted values in steps of 128, so its results are
    // multiples of 128: p = 24576 and s = 16384 give k = 127, t = 63, v = 96 and 159 * 128 =
    // 20352.
    if (p <= 16383)
        return (s * p + ((s * s) / 32768) * (HALF - p)) >> 14;
    const Fixed k = 255 - s / 128;
    const Fixed P7 = p / 128;
    const Fixed t = (k * k) / 256;
    const Fixed v = (t * (P7 - 130) + (258 - P7) * k) >> 7;
    return (255 - v) * 128;
}

Fixed cross(Fixed p, Fixed s)
{
    // A and B are squared distances from the middle, 0 at HALF and 32768 at either end. Equal
    // distances give ONE even on opposite sides, as with p = 0 and s = 32768, while p = 16384 with
    // s = 0 gives 0.
    const Fixed A = ((s - HALF) * (s - HALF)) / 8192;
    const Fixed B = ((p - HALF) * (p - HALF)) / 8192;
    return clampOne(ONE - std::abs(B - A));
}

Fixed multibright(Fixed p, Fixed s)
{
    // The factor brings the largest product, 2^30, to about 1.0. The return value is then 1 - (1 -
    // x)^2: p = s = 16384 gives x = 0.25 and 0.4375 * 32768 = 14336.
    const float x = static_cast<float>(static_cast<double>(p * s) * 9.3132257462e-10);
    return static_cast<Fixed>((2.0 - static_cast<double>(x)) * 32768.0 * static_cast<double>(x));
}

Fixed screendim(Fixed p, Fixed s)
{
    // A screen of the two components, squared on return. If either is ONE the product is 0 and the
    // result is exactly ONE; two halves give 0.75 squared, about 0.5625 of full scale.
    const double c = 1.0 - static_cast<double>((ONE - p) * (ONE - s)) * 9.3132257462e-10;
    return static_cast<Fixed>(c * c * 32768.0);
}

// ---- whole pixel chosen by luma: S when Sign x (L8(P) - L8(S)) < 0, else P; equal lumas keep P.

template <int Sign>
Rgba lumaChoice(const Rgba& P, const Rgba& S, const GlueTables&)
{
    const FixedRgb p = toFixed(P), s = toFixed(S);
    const Fixed diff = L8(p) - L8(s);
    // Takes all three channels from the same colour, so no new hue can appear. With L8 values of
    // 100 for the pattern and 120 for the image, Sign 1 returns the image and Sign -1 the pattern.
    return toRgba(Sign * diff < 0 ? s : p, P.a);
}

// ---- per channel with a cross-channel weight: channel k moves from p towards s by channel k + Shift
// of the image (WeightFromImage) or of the pattern, taken before anything changes.

template <bool WeightFromImage, int Shift>
Rgba crossChannel(const Rgba& P, const Rgba& S, const GlueTables&)
{
    const FixedRgb p = toFixed(P), s = toFixed(S);
    const FixedRgb& w = WeightFromImage ? s : p;
    FixedRgb r;
    // The modulo wraps the channels round: Shift 1 weights red by green, green by blue and blue by
    // red, and Shift 2 weights red by blue. Results go to r, so the weights stay the original
    // components.
    for (int k = 0; k < 3; ++k)
        r.c[k] = mix(p.c[k], s.c[k], w.c[(k + Shift) % 3]);
    return toRgba(r, P.a);
}

// ---- hue, saturation and luma: Target picks (h, sigma, y) from both colours; hsyToRgb gives the result.

struct HsyInputs {
    // The fixed-point colours are kept beside their HSY forms because some targets take the luma
    // from Ylum on pf or sf rather than from the y that rgbToHsy returned.
    Hsy p, s;
    FixedRgb pf, sf;
};

template <auto Target>
Rgba hsyFamily(const Rgba& P, const Rgba& S, const GlueTables&)
{
    HsyInputs in;
    in.pf = toFixed(P);
    in.sf = toFixed(S);
    const Rgb pu = unitRgb(in.pf), su = unitRgb(in.sf);
    in.p = rgbToHsy(pu.r, pu.g, pu.b);
    in.s = rgbToHsy(su.r, su.g, su.b);
    const Hsy t = Target(in);
    return storeFloat(hsyToRgb(t.h, t.s, t.y), P.a);
}

// A brightening of both lumas, pulled to the reference luma q as q nears 0 or 1.
float brightenedLuma(float yS, float yP, float q)
{
    // The product o is brightened to 1 - (1 - o)^2. Above 0.8 and below 0.2 the pull towards q
    // grows linearly and is complete at 1 and 0. With yS = 0.5 and yP = q = 0.9, o is 0.45 and w
    // 0.6975; half of the gap to 0.9 is then added, giving about 0.799.
    const float o = yS * yP;
    float w = static_cast<float>((2.0 - static_cast<double>(o)) * static_cast<double>(o));
    const double qd = q;
    if (q > 0.8f)
        w = static_cast<float>((qd - 0.8) * 5.0 * (qd - w) + w);
    if (q < 0.2f)
        w = static_cast<float>((0.2 - qd) * 5.0 * (qd - w) + w);
    return std::clamp(w, 0.0f, 1.0f);
}

// ---- mixes weighted by HSL values of the pattern.

float pow4(float f)
{
    return ((f * f) * f) * f;
}

template <auto Weight>
Rgba hslWeighted(const Rgba& P, const Rgba& S, const GlueTables&)
{
    const FixedRgb p = toFixed(P), s = toFixed(S);
    const Rgb pu = unitRgb(p);
    const Hsl hsl = rgbToHsl(pu.r, pu.g, pu.b);
    // One weight, taken from the pattern alone, serves all three channels: 1 gives the pattern, 0
    // the image. With w = 0.25, s = 8192 and p = 24576 the result is 6144 + 6144 = 12288.
    const float w = Weight(hsl);
    FixedRgb r;
    for (int k = 0; k < 3; ++k)
        r.c[k] = truncToFixed(static_cast<float>(s.c[k]) * (1.0f - w) + static_cast<float>(p.c[k]) * w);
    return toRgba(r, P.a);
}

// The pattern's hue and saturation as a vector moved towards the image's, weighted by both lightnesses.
Rgba frontal(const Rgba& P, const Rgba& S, const GlueTables&)
{
    const Rgb pu = unitRgb(toFixed(P)), su = unitRgb(toFixed(S));
    const Hsl hp = rgbToHsl(pu.r, pu.g, pu.b);
    const Hsl hs = rgbToHsl(su.r, su.g, su.b);
    const float angleP = hp.h * 6.2831855f;
    const float pX = hp.s * std::cos(angleP), pY = hp.s * std::sin(angleP);
    const double angleS = static_cast<double>(hs.h) * 6.283185307;
    const float sX = static_cast<float>(static_cast<double>(hs.s) * std::cos(angleS));
    const float sY = static_cast<float>(static_cast<double>(hs.s) * std::sin(angleS));
    // If either lightness brings its factor to 0, the vector stays the pattern's own and the
    // image's hue has no influence.
    const float w = (1.0f - pow4(bend(hs.l))) * (1.0f - pow4(bend(hp.l)));
    const float vX = pX + (sX - pX) * w;
    const float vY = pY + (sY - pY) * w;
    const float hue = static_cast<float>(static_cast<double>(vectorAngle(vX, vY)) / 6.283185307);
    // The length of the moved vector is the new saturation, so opposite hues cancel: two
    // saturations of 0.6 half a turn apart, with w = 0.5, meet near the origin and give grey. The
    // lightness is the smaller of the two.
    const float saturation = std::sqrt(vX * vX + vY * vY);
    return storeFloat(hslToRgb(hue, saturation, std::min(hp.l, hs.l)), P.a);
}

// ---- per channel in floating point.

Rgba dextrous(const Rgba& P, const Rgba& S, const GlueTables&)
{
    const FixedRgb p = toFixed(P), s = toFixed(S);
    FixedRgb r;
    for (int k = 0; k < 3; ++k)
        r.c[k] = truncToFixed(D(fromFixed(s.c[k]), fromFixed(p.c[k])) * 32768.0f);
    return toRgba(r, P.a);
}

// ---- lightness-opponent space: LRule and AbRule combine (image component, pattern component).

template <auto LRule, auto AbRule>
Rgba lightnessOpponent(const Rgba& P, const Rgba& S, const GlueTables& tables)
{
    const FixedRgb p = toFixed(P), s = toFixed(S);
    // By the table scale a byte of 255 comes out at about 128.5 * 255, or 32767, so L, a and b
    // share the range of the colour components and fixed-point rules apply to them unchanged.
    const Fixed3 lp = tableLookup(tables.labForward, p.c[0], p.c[1], p.c[2]);
    const Fixed3 ls = tableLookup(tables.labForward, s.c[0], s.c[1], s.c[2]);
    const Fixed L = LRule(ls.c[0], lp.c[0]);
    const Fixed a = AbRule(ls.c[1], lp.c[1]);
    const Fixed b = AbRule(ls.c[2], lp.c[2]);
    const Fixed3 out = tableLookup(tables.labInverse, L, a, b);
    return toRgba({{out.c[0], out.c[1], out.c[2]}}, P.a);
}

// The component rules of the lightness-opponent modes, on (image component, pattern component).
Fixed multiplySP(Fixed s, Fixed p)
{
    return (s * p) >> 15;
}
Fixed screenSP(Fixed s, Fixed p)
{
    return ONE - (((ONE - s) * (ONE - p)) >> 15);
}
Fixed hardLightSP(Fixed s, Fixed p)
{
    return HL(s, p);
}
Fixed pinLightSP(Fixed s, Fixed p)
{
    return PL(s, p);
}
// Hands PL its arguments the other way round, which is all that separates mode 57 from mode 56.
Fixed pinLightPS(Fixed s, Fixed p)
{
    return PL(p, s);
}

// ---- one row per mode, checked against the family column of the mode table.

using F = GlueFamily;
using C = Fixed;

// The family serves the compile-time check below; choosing a kernel at run time uses the mode
// number alone.
struct KernelRow {
    GlueFamily family;
    GlueFunction kernel;
};

// Row order is the lookup key: mode n must sit at index n - 1. The check below compares families
// only, so two swapped rows of the same family would still compile.
constexpr KernelRow kKernels[kGlueModeCount] = {
    /* 1 normal */ {F::PerChannelFixed, perChannelFixed<([](C p, C) { return p; })>},
    /* 2 procedural + */
    {F::PerChannelFixed, perChannelFixed<([](C p, C s) {
         // k rises from 0 at s = 0 to 8192 at the middle and falls back to 0 at ONE, so the
         // pattern gets at most half the weight and black or full image components stay as they
         // are. With p = 32768 and s = 16384 the result is 24576.
         const C k = s <= 16383 ? s / 2 : HALF - s / 2;
         return (k * p + (HALF - k) * s) >> 14;
     })>},
    /* 3 procedural - */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) {
                              return std::min(p + ((p * s) >> 15), ONE);
                          })>},
    /* 4 difference */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) {
                            return ((ONE - s) * p + (ONE - p) * s) >> 15;
                        })>},
    /* 5 lighten */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return std::max(p, s); })>},
    /* 6 darken */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return std::min(p, s); })>},
    /* 7 add */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return std::min(p + s, ONE); })>},
    /* 8 subtract */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return std::max(p - s, 0); })>},
    /* 9 multiply */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return (p * s) >> 15; })>},
    /* 10 screen */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return p + (((ONE - p) * s) >> 15); })>},
    /* 11 hard light */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return HL(p, s); })>},
    /* 12 overlay */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return HL(s, p); })>},
    /* 13 superlay */ {F::PerChannelFixed, perChannelFixed<superlay>},
    /* 14 exclusion */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) {
                            return ((ONE - s) * p + (ONE - p) * s) >> 15;
                        })>},
    /* 15 color */ {F::Hsy, hsyFamily<([](const HsyInputs& i) {
                        return Hsy{i.p.h, i.p.s, Ylum(i.sf)};
                    })>},
    /* 16 luminance */ {F::Hsy, hsyFamily<([](const HsyInputs& i) {
                            return Hsy{i.s.h, i.s.s, Ylum(i.pf)};
                        })>},
    /* 17 linear light */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return clampOne(s + 2 * p - ONE); })>},
    /* 18 pin light */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return PL(s, p); })>},
    /* 19 spin light */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return PL(p, s); })>},
    /* 20 vivid a */ {F::PerChannelFixed, perChannelFixed<vividA>},
    /* 21 vivid b */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return clampOne(2 * p - s); })>},
    /* 22 saturation */ {F::Hsy, hsyFamily<([](const HsyInputs& i) {
                             return Hsy{i.s.h, i.p.s, i.s.y};
                         })>},
    /* 23 hue */ {F::Hsy, hsyFamily<([](const HsyInputs& i) {
                      return Hsy{i.p.h, i.s.s, i.s.y};
                  })>},
    /* 24 similarity */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return ONE - std::abs(p + s - ONE); })>},
    /* 25 cross */ {F::PerChannelFixed, perChannelFixed<cross>},
    /* 26 hard diff */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return std::abs(p - s); })>},
    /* 27 soft light */ {F::PerChannelFixed, perChannelFixed<softLight>},
    /* 28 bright */ {F::LumaChoice, lumaChoice<1>},
    /* 29 dim */ {F::LumaChoice, lumaChoice<-1>},
    /* 30 dodge */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) {
                        // The test for ONE prevents a division by zero and makes a full pattern
                        // component win even over s = 0. Otherwise p = 16384 and s = 8192 give
                        // 16384.
                        return p == ONE ? ONE : clampOne((s * 32768) / (ONE - p));
                    })>},
    /* 31 burn */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) {
                       // Adding 1 keeps the divisor above zero at p = 0. A full image component
                       // gives ONE whatever the pattern; p = 16383 and s = 24576 give -16384 +
                       // 32768 = 16384.
                       return clampOne(((s - ONE) * 32768) / (p + 1) + ONE);
                   })>},
    /* 32 ace */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return (p * p + (ONE - p) * s) >> 15; })>},
    /* 33 king */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return ((p - s + ONE) * s) >> 15; })>},
    /* 34 queen */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return ((s - p + ONE) * p) >> 15; })>},
    /* 35 jack */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return (s * s + (ONE - s) * p) >> 15; })>},
    /* 36 and */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return p & s; })>},
    /* 37 or */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return p | s; })>},
    /* 38 xor */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return p ^ s; })>},
    /* 39 multibright */ {F::PerChannelFixed, perChannelFixed<multibright>},
    /* 40 hot */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return PL(PL(ONE - p, s), PL(p, s)); })>},
    /* 41 cold */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return PL(PL(ONE - s, p), PL(s, p)); })>},
    /* 42 wet */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return PL(ONE - HL(p, ONE - s), HL(s, p)); })>},
    /* 43 dry */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) {
                      // This is mode 42 with the pattern component inverted throughout.
                      return PL(ONE - HL(ONE - p, ONE - s), HL(s, ONE - p));
                  })>},
    /* 44 up */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return PL(HL(s, p), HL(p, s)); })>},
    /* 45 down */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return PL(HL(p, s), HL(s, p)); })>},
    /* 46 wax */ {F::HslWeighted, hslWeighted<([](const Hsl& h) { return h.s * (1.0f - pow4(bend(h.l))); })>},
    /* 47 wane */ {F::HslWeighted, hslWeighted<([](const Hsl& h) { return (1.0f - h.s) * (1.0f - pow4(bend(h.l))); })>},
    /* 48 north */ {F::CrossChannel, crossChannel<false, 1>},
    /* 49 south */ {F::CrossChannel, crossChannel<false, 2>},
    /* 50 east */ {F::CrossChannel, crossChannel<true, 1>},
    /* 51 west */ {F::CrossChannel, crossChannel<true, 2>},
    /* 52 hard mix */ {F::PerChannelFixed, perChannelFixed<([](C p, C s) { return p + s > ONE ? ONE : 0; })>},
    /* 53 frontal */ {F::HslWeighted, frontal},
    /* 54 parietal */ {F::LightnessOpponent, lightnessOpponent<multiplySP, hardLightSP>},
    /* 55 temporal */ {F::LightnessOpponent, lightnessOpponent<screenSP, hardLightSP>},
    /* 56 occipital */ {F::LightnessOpponent, lightnessOpponent<pinLightSP, pinLightSP>},
    /* 57 limbic */ {F::LightnessOpponent, lightnessOpponent<pinLightPS, pinLightPS>},
    /* 58 dextrous */ {F::PerChannelFloat, dextrous},
    /* 59 sinister */ {F::Hsy, hsyFamily<([](const HsyInputs& i) {
                           return Hsy{i.p.h, i.p.s, D(Ylum(i.sf), i.p.y)};
                       })>},
    /* 60 anterior */
    {F::Hsy, hsyFamily<([](const HsyInputs& i) {
         // The last argument is the luma of the colour that supplies hue and saturation, so a
         // nearly black or white pattern keeps roughly its own luma. Mode 61 does the same with
         // the image.
         return Hsy{i.p.h, i.p.s, brightenedLuma(i.s.y, i.p.y, i.p.y)};
     })>},
    /* 61 posterior */
    {F::Hsy, hsyFamily<([](const HsyInputs& i) {
         return Hsy{i.s.h, i.s.s, brightenedLuma(i.s.y, i.p.y, i.s.y)};
     })>},
    /* 62 screendim */ {F::PerChannelFixed, perChannelFixed<screendim>},
};

constexpr bool familiesAgree()
{
    for (int i = 0; i < kGlueModeCount; ++i)
        if (kKernels[i].family != kGlueModes[i].family)
            return false;
    return true;
}
static_assert(familiesAgree(), "every kernel row belongs to its mode's family");

}  // namespace

GlueTables builtInGlueTables()
{
    // Both tables have the same pointer type, so the compiler would not notice if forward and
    // inverse were swapped.
    return {labForwardTable(), labInverseTable()};
}

GlueFunction glueFunctionFor(int mode)
{
    // A number that isGlueMode rejects falls back to row 0, normal, so callers get a usable
    // function for any input. Mode 9 reads index 8.
    return isGlueMode(mode) ? kKernels[mode - 1].kernel : kKernels[0].kernel;
}

Rgba glue(const Rgba& P, const Rgba& S, int mode)
{
    // Looks the kernel up anew for each colour; a loop over many pixels can fetch the function and
    // the tables once and call it directly.
    return glueFunctionFor(mode)(P, S, builtInGlueTables());
}
