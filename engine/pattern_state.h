// The per-render working values of the pattern engine: seeded tables, derived parameters and the
// choices of one Settings record, built by preparePattern and read-only while pixels are computed.
#pragma once
#include <cstdint>

inline constexpr int kJitterTableSize = 2048;
inline constexpr int kColourPermSize = 256;
inline constexpr int kNoisePermSize = 512;

// The seeded tables; every index into them is masked to the table size.
struct PatternTables {
    std::int32_t jitterTable[kJitterTableSize];  // 0..255
    std::int32_t orderKeys[kJitterTableSize];    // 0..2047
    float unitTable[kJitterTableSize];           // 0..1
    float tintTable[kJitterTableSize];           // 0..1
    std::int32_t colourPerm[kColourPermSize];    // a permutation of 0..255
    std::int32_t noisePerm[kNoisePermSize];      // entries 256..511 repeat 0..255
};

// The numeric parameters of the cell pattern, derived from the slider values.
struct PatternParams {
    float overlapRadius;
    float stripeScale;
    float softWidth;
    float doublureScale;  // 1/3 + 2/3 * doublure / 100 (see Settings::doublure)
    float invDoublure;
    float warpAmount;
};

// Everything a pattern pixel depends on besides its position.
struct PatternState {
    PatternTables tables;
    PatternParams params;
    std::int32_t merge;       // 1..4
    std::int32_t stripeKind;  // 1..4
    std::int32_t shape;       // 1..7
    float w1;                 // weight of the second layer, 0..1
    float w2;                 // weight of the third layer, 0..1
    float hueShift;           // fraction of a turn, 0..1
    std::int32_t zoomSteps;   // pattern units per 1000 image pixels
};

// A position in pattern space, in lattice units.
struct PatternPoint {
    float x;
    float y;
};
