// The filter module's exported symbols: the entry point and the table of its property list and terminology.
#include <cstdint>
#include <type_traits>

#include "host/module_resources.h"
#include "host/selectors.h"

extern "C" {

__attribute__((visibility("default"))) void PluginMain(int16 selector, void* pluginParamBlock, std::intptr_t* data,
                                                       int16* result)
{
    pluginMain(selector, pluginParamBlock, data, result);
}

__attribute__((visibility("default"))) const PIResourceTable* PluginResources()
{
    try {
        return moduleResourceTable();
    } catch (...) {
        return nullptr;
    }
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&PluginMain), PluginMainProc>, "the host calls PluginMain through this type");
static_assert(std::is_same_v<decltype(&PluginResources), PluginResourcesProc>);
