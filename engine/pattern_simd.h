// The pattern pass over one row segment, in a fast SIMD form (Highway, dispatched at run time) and in
// the plain scalar form it must equal bit for bit; the render chooses one of them once per render.
#pragma once
#include <cstdint>

#include "engine/pattern_state.h"
#include "glue/rgba.h"

// Fills out[0 .. c1 - c0 - 1] with patternColour at the points x = (float)(originX + c) × f,
// y = (float)(originY + row) × f for the columns c = c0 .. c1 - 1; originX and originY are the view
// origin already divided by the preview scale, the integer sums are taken without overflow.
using PatternRowFunction = void (*)(const PatternState& state, float f, std::int32_t originX, std::int32_t originY,
                                    std::int32_t row, std::int32_t c0, std::int32_t c1, Rgba* out);

// The reference: one patternColour call per pixel.
void patternRowScalar(const PatternState& state, float f, std::int32_t originX, std::int32_t originY, std::int32_t row,
                      std::int32_t c0, std::int32_t c1, Rgba* out);

// The fast form: neighbouring pixels in the lanes of the best SIMD target the processor offers.
void patternRowFast(const PatternState& state, float f, std::int32_t originX, std::int32_t originY, std::int32_t row,
                    std::int32_t c0, std::int32_t c1, Rgba* out);

// The row function of a render, chosen at preparation: the fast form unless PRISMATORIA_SIMD is
// "off" (or "0", "no", "false") in the environment or setPatternSimdEnabled(false) was called.
PatternRowFunction choosePatternRow();

// Overrides the environment for every later choosePatternRow (tests and benches).
void setPatternSimdEnabled(bool enabled);
// Drops the override: choosePatternRow follows the environment again.
void followPatternSimdEnvironment();

// Whether choosePatternRow picks the fast form now.
bool patternSimdEnabled();

// The SIMD target the fast form dispatches to, as Highway names it ("AVX3" is AVX-512, "AVX2", "SSE4",
// "SSSE3", "EMU128").
const char* patternSimdTargetName();
