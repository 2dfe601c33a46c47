// Shared helpers of the engine tests: settings with defaults and prepared states on the heap.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/tables.h"
#include "settings/parameters.h"
#include "settings/settings.h"

namespace enginetest {

// The documented defaults of every scripting parameter, seed 0.
inline Settings defaultSettings()
{
    Settings s;
    std::memset(&s, 0, sizeof s);
    for (const ParameterInfo& p : kParameters)
        if (p.hasDefault)
            s.*p.member = p.defaultValue;
    s.randomSeed = 0;
    return s;
}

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
