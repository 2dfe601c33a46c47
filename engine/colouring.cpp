// The final colour of one pattern pixel: up to three cell-pattern layers, then the hue turn.
#include "engine/colouring.h"

#include <cmath>

#include "engine/pattern_constants.h"
#include "glue/colour.h"

namespace {

// Turns one pattern point into an opaque colour. patternColour paints the first cell layer, blends
// in a second and third when their weights are above zero, then turns the hue in HSL. Clamping on
// both sides of the conversions keeps the channels within 0 to 1.
float clamp01(float v)
{
    if (v < 0.0f)
        return 0.0f;
    if (v > 1.0f)
        return 1.0f;
    return v;
}

// Lets the layer show where the base is mid-grey and keeps the base where it is black or white.
void blendLayer(CellColour& base, const CellColour& layer, float weight)
{
    for (int c = 0; c < 3; ++c) {
        const float v = base.channel[c];
        const float o = layer.channel[c];
        // The layer's share e peaks at 1 for v = 0.5. With v = 0.25 and o = 1, e is 0.5 and mix
        // 0.625; a weight of 0.5 then gives 0.4375.
        const float e = v < 0.5f ? 2.0f * v : 2.0f - 2.0f * v;
        const float mix = static_cast<float>((1.0 - e) * v + e * o);
        base.channel[c] = (mix - v) * weight + v;
    }
}

}  // namespace

Rgba patternColour(const PatternState& state, PatternPoint point, PatternCaches& caches)
{
    CellColour colour = cellPattern(state, point, state.merge, state.stripeKind, state.shape, caches.layer[0]);
    if (state.w1 > 0.0f) {
        // The shift applies to the point as the previous layer warped it, and cellPattern warps it
        // again.
        point.x += kSecondLayerShift[0];
        point.x += kSecondLayerShift[1];
        const CellColour layer = cellPattern(state, point, state.merge, state.stripeKind, state.shape, caches.layer[1]);
        blendLayer(colour, layer, state.w1);
    }
    if (state.w2 > 0.0f) {
        point.x += kThirdLayerShift[0];
        point.x += kThirdLayerShift[1];
        const CellColour layer = cellPattern(state, point, state.merge, state.stripeKind, state.shape, caches.layer[2]);
        blendLayer(colour, layer, state.w2);
    }

    const Hsl hsl = rgbToHsl(clamp01(colour.channel[0]), clamp01(colour.channel[1]), clamp01(colour.channel[2]));
    float hue = clamp01(hsl.h);
    const float saturation = clamp01(hsl.s);
    const float lightness = clamp01(hsl.l);
    hue = hue + state.hueShift;
    // Keeps the fraction, so that hue wraps round: 0.8 + 0.5 = 1.3 becomes 0.3.
    hue = hue - std::trunc(hue);
    hue = clamp01(hue);

    const Rgb rgb = hslToRgb(hue, saturation, lightness);
    return Rgba{clamp01(rgb.r), clamp01(rgb.g), clamp01(rgb.b), 1.0f};
}
