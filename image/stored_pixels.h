// The stored pixels of the three formats of a TiledImage as plain records, filled by a memcpy from
// pixelAddress: the pyramid and the resampling read their taps through them.
#pragma once
#include <cstdint>

// Rgba8: one word with R in the high byte and A in the low one.
struct Word8 {
    std::uint32_t word;
};
// Rgba16: four samples 0..32768.
struct Quad16 {
    std::uint16_t v[4];
};
// RgbaFloat: four floats.
struct QuadFloat {
    float v[4];
};
