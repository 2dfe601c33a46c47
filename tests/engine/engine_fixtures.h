// Shared helpers of the engine tests: settings with defaults and prepared states on the heap.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/tables.h"
#include "settings/parameters.h"
#include "settings/settings.h"
#include "tests/support/default_settings.h"

namespace enginetest {

inline std::unique_ptr<PatternState> prepared(const Settings& settings)
{
    auto state = std::make_unique<PatternState>();
    preparePattern(settings, *state);
    return state;
}

inline bool sameTables(const PatternTables& a, const PatternTables& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace enginetest
