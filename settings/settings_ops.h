// Defaults, snapshot copies and randomisation of the Settings record.
#pragma once
#include "settings/settings.h"

inline constexpr const char* kDefaultSettingsName = "Prismatoria settings";
inline constexpr const char* kRandomSettingsName = "random settings";
inline constexpr const char* kPlainSettingsName = "plain settings";
inline constexpr int kRandomizeAttempts = 20;

// Writes every default into s; randomSeed and settingsName keep their values.
void resetSettingsToDefaults(Settings& s);

// Copies every field except auxVector1, auxVector2 and settingsVersion.
void copySettings(Settings& to, const Settings& from);

// Sets settingsName, truncated to the record's capacity.
void setSettingsName(Settings& s, const char* name);

// Moves the fields towards random values with a strength 0..1 (1 takes the drawn values exactly).
void randomizeSettings(Settings& s, float strength);

// True when the stripe kind, merge, stripes and doublure make a combination to throw away.
bool isRejectedCombination(const Settings& s);

// randomizeSettings at strength 1 until a result passes isRejectedCombination, at most 20 times; the last
// result stays either way.
void randomizeSettingsFully(Settings& s);
