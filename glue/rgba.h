// A colour as the engine and the glue modes pass it: four single-precision channels, 0 black, 1 full.
#pragma once

struct Rgba {
    float r, g, b, a;
};
