// The glue modes: how a pattern colour P and an image colour S combine into the stored colour.
#pragma once
#include <cstdint>

#include "glue/rgba.h"

// The constant tables the lightness-opponent modes read; other modes ignore them.
struct GlueTables {
    const std::uint8_t* labForward;
    const std::uint8_t* labInverse;
};

// The built-in tables.
GlueTables builtInGlueTables();

// One mode's whole-pixel kernel; alpha of the result is P's alpha, channels are not clamped.
using GlueFunction = Rgba (*)(const Rgba& P, const Rgba& S, const GlueTables& tables);

// The kernel of a mode, chosen once before a loop; any number outside 2..62 gives "normal".
GlueFunction glueFunctionFor(int mode);

// The plain scalar reference: glueFunctionFor(mode) over the built-in tables.
Rgba glue(const Rgba& P, const Rgba& S, int mode);
