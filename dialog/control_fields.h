// The Settings field each value bar and drop-down list of the control table edits.
#pragma once
#include <cstdint>

#include "settings/settings.h"

// nullptr for a control that edits no field.
std::int32_t Settings::*controlField(int id);
