// Building the seeded tables and derived parameters of a render (preparePattern) from Settings.
#pragma once
#include <array>
#include <cstdint>

#include "engine/pattern_state.h"
#include "settings/settings.h"

// The built-in source tables, decoded from the embedded data files.
std::array<std::int32_t, kJitterTableSize> loadHashSource();
std::array<std::int32_t, 256> loadNoisePermutation();

// A Settings record with every field the engine reads brought into its documented range.
Settings clampedPatternSettings(const Settings& settings);

// The derived parameters of settings whose fields are within range.
PatternParams derivePatternParams(const Settings& settings);

// The unitTable value of a jitter byte, and a tintTable value for the color fraction c.
float unitValue(std::int32_t jitterByte);
float tintValue(float colourFraction, float unit);

// Fills state from settings: tables, parameters, choices, layer weights, hue shift and zoom steps.
void preparePattern(const Settings& settings, PatternState& state);
