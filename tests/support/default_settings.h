// The settings every test starts from: the product's own defaults (resetSettingsToDefaults) over a
// zeroed record, so seed 0 and an empty name.
#pragma once
#include <cstring>

#include "settings/settings.h"
#include "settings/settings_ops.h"

inline Settings defaultSettings()
{
    Settings s;
    std::memset(&s, 0, sizeof s);
    resetSettingsToDefaults(s);
    return s;
}
