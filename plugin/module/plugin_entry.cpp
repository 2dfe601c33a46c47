// The filter module's exported symbols: the entry point, the table of its property list and terminology, and
// the entries of its commands, notices and temporary files.
#include <cstdint>
#include <type_traits>

#include "io/replace_file.h"
#include "plugin/module_resources.h"
#include "plugin/module_state.h"
#include "plugin/plugin_command.h"
#include "plugin/selectors.h"

extern "C" {

// Gives the host unmangled, visible symbols and forwards each call, with its pointers unchanged,
// to the C++ code that does the work. Resource lookups and notices turn exceptions into nullptr or
// 0, so the host sees an ordinary empty answer. The assertions at the end tie each signature to
// the type the host calls it through.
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

__attribute__((visibility("default"))) OSErr PluginCommand(const PICommandRequest* request, FilterRecord* record,
                                                           std::intptr_t* data, PICommandReply* reply)
{
    return pluginCommand(request, record, data, reply);
}

__attribute__((visibility("default"))) int32 PluginNotice(char* text, int32 capacity)
{
    try {
        return takeNotice(text, capacity);
    } catch (...) {
        // An empty queue gives 0 as well, so a failure reads as no notice waiting.
        return 0;
    }
}

__attribute__((visibility("default"))) void PluginRemoveTemporaries()
{
    removePendingReplacements();
}

}  // extern "C"

// Unmangled names carry no parameter types, so a mismatch would still link; these checks stop the
// build instead.
static_assert(std::is_same_v<decltype(&PluginMain), PluginMainProc>, "the host calls PluginMain through this type");
static_assert(std::is_same_v<decltype(&PluginResources), PluginResourcesProc>);
static_assert(std::is_same_v<decltype(&PluginCommand), PluginCommandProc>);
static_assert(std::is_same_v<decltype(&PluginNotice), PluginNoticeProc>);
static_assert(std::is_same_v<decltype(&PluginRemoveTemporaries), PluginRemoveTemporariesProc>);
