// A filter entry for the host tests: each selector runs whatever the test put into the table.
#pragma once
#include <functional>
#include <map>
#include <vector>

#include "pluginapi/filter_record.h"

namespace hostkittest {

struct TestModule {
    std::map<int16, std::function<int16(FilterRecord&)>> onSelector;
    std::vector<int16> calls;
};

// The module the entry below dispatches to; set by each test.
inline TestModule* gModule = nullptr;

extern "C" inline void testPluginMain(int16 selector, void* record, std::intptr_t*, int16* result)
{
    gModule->calls.push_back(selector);
    auto found = gModule->onSelector.find(selector);
    if (found != gModule->onSelector.end())
        *result = found->second(*static_cast<FilterRecord*>(record));
}

}  // namespace hostkittest
