// One row of the composite for the SIMD glue modes and the form of its row kernels: the rules are in
// glue_lanes.h, the kernels and their dispatch in engine/composite_simd.cpp.
#pragma once
#include <cstdint>

#include "glue/rgba.h"

// One row segment of a final render or a preview: pattern colours, the host's source and output samples (planes
// interleaved, 3 colour planes and optionally the alpha plane after them) and the mask bytes.
struct GlueRow {
    std::int32_t depth = 8;  // bits per host sample: 8, 16 (samples 0..32768), or 32 (host output only)
    const Rgba* pattern = nullptr;
    const std::uint8_t* source = nullptr;
    std::uint8_t* output = nullptr;      // host output holds the image until written: the mask fades towards it
    const std::uint8_t* mask = nullptr;  // null: no selection, every mask value 1
    std::int32_t count = 0;
    std::int32_t planes = 3;  // 3, or 4 with the transparency plane last
    // The preview: colour planes one after another this many bytes apart, alpha not stored, and the
    // mask fading towards the 8 x 8 checkerboard at (column, row) of the first pixel; 0 for host output.
    std::int32_t previewPlaneBytes = 0;
    std::int32_t column = 0;
    std::int32_t row = 0;
};

// Composites the row's leading whole vectors and returns how many pixels it did (the rest is left to
// the scalar composite).
using GlueRowKernel = std::int32_t (*)(const GlueRow& row);
