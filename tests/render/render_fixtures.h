// Shared helpers of the render tests: a host over an in-memory image, a selector call that runs a test's
// own body with the module's records, and a scoped CPU affinity for the thread count.
#pragma once

#include <cstring>
#include <functional>
#include <memory>

#include "engine/pattern_state.h"
#include "plugin/plugin_globals.h"
#include "hostkit/filter_host.h"
#include "hostkit/processors.h"
#include "settings/settings_ops.h"

namespace rendertest {

inline std::function<void(HostCall&)>& callBody()
{
    static std::function<void(HostCall&)> body;
    return body;
}

struct ModuleRecords {
    ParameterBlock parameters;
    PluginGlobals globals;
    ModuleRecords()
    {
        std::memset(static_cast<void*>(&parameters), 0, sizeof parameters);
        std::memset(static_cast<void*>(&globals), 0, sizeof globals);
        resetSettingsToDefaults(parameters.settings);
        parameters.previewScale = 1;
    }
};

inline ModuleRecords*& activeRecords()
{
    static ModuleRecords* records = nullptr;
    return records;
}

extern "C" inline void testEntry(int16, void* block, std::intptr_t* data, int16* result)
{
    HostCall call{static_cast<FilterRecord*>(block), &activeRecords()->parameters, &activeRecords()->globals, data,
                  result};
    callBody()(call);
}

// Runs body inside a host call (so advanceState and progress reach host), then lets the host write back.
inline int16 runInHost(hostkit::FilterHost& host, ModuleRecords& records, std::function<void(HostCall&)> body)
{
    activeRecords() = &records;
    callBody() = std::move(body);
    const int16 result = host.call(testEntry, filterSelectorStart);
    callBody() = nullptr;
    activeRecords() = nullptr;
    return result;
}

using ScopedAffinity = hostkit::ScopedProcessorLimit;

}  // namespace rendertest
