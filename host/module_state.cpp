// The module's process-wide state; only the host's thread touches it, inside selector calls.
#include "host/module_state.h"

#include <dlfcn.h>

namespace {

// Keeps the module's own file path, the host's basic suite pointer and the dialog window state in
// one lazily built record, which the record functions fill and the accessors read back.
struct ModuleState {
    std::string filePath;
    SPBasicSuite* basicSuite = nullptr;
    DialogWindowState windows;
};

ModuleState& moduleState()
{
    static ModuleState state;
    return state;
}

}  // namespace

void recordModuleInstance()
{
    ModuleState& state = moduleState();
    // An empty path means no lookup has succeeded yet, so a later call tries again; once found, it
    // stays.
    if (!state.filePath.empty())
        return;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&recordModuleInstance), &info) != 0 && info.dli_fname != nullptr)
        state.filePath = info.dli_fname;
}

const std::string& moduleFilePath() { return moduleState().filePath; }

void recordBasicSuite(SPBasicSuite* suite) { moduleState().basicSuite = suite; }

SPBasicSuite* hostBasicSuite() { return moduleState().basicSuite; }

DialogWindowState& dialogWindowState() { return moduleState().windows; }

void forgetDialogWindows() { moduleState().windows = DialogWindowState{}; }
