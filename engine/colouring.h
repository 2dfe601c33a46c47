// The final colour of one pattern pixel: up to three cell-pattern layers, then the hue turn.
#pragma once

#include "engine/cells.h"
#include "engine/pattern_state.h"
#include "glue/rgba.h"

// One painting-order cache per pattern layer, owned by the caller (one set per render tile).
struct PatternCaches {
    CellOrderCache layer[3];
};

// The pattern colour at a pattern-space point; alpha is always 1.
Rgba patternColour(const PatternState& state, PatternPoint point, PatternCaches& caches);
