// The module's process-wide state; only the host's thread touches it, inside selector calls.
#include "plugin/module_state.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

// Keeps the values that must outlast a single call, in one object that moduleState creates on
// first use. There is no locking, so access must stay on one thread. The path and suite getters
// give an empty string or null until their record functions have run.
struct ModuleState {
    std::string filePath;
    SPBasicSuite* basicSuite = nullptr;
    DialogWindowState windows;
    std::deque<std::string> notices;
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
    if (!state.filePath.empty())
        return;
    Dl_info info{};
    // dladdr looks up the loaded file that contains this function's address, which yields the
    // module's path, not the host program's.
    if (dladdr(reinterpret_cast<void*>(&recordModuleInstance), &info) != 0 && info.dli_fname != nullptr)
        state.filePath = info.dli_fname;
}

const std::string& moduleFilePath()
{
    return moduleState().filePath;
}

void recordBasicSuite(SPBasicSuite* suite)
{
    moduleState().basicSuite = suite;
}

SPBasicSuite* hostBasicSuite()
{
    return moduleState().basicSuite;
}

DialogWindowState& dialogWindowState()
{
    return moduleState().windows;
}

void forgetDialogWindows()
{
    moduleState().windows = DialogWindowState{};
}

void keepNotice(const std::string& line)
{
    std::deque<std::string>& notices = moduleState().notices;
    // A line still waiting is not queued twice; once taken, it can be queued again.
    if (std::find(notices.begin(), notices.end(), line) == notices.end())
        notices.push_back(line);
}

int32 takeNotice(char* text, int32 capacity)
{
    std::deque<std::string>& notices = moduleState().notices;
    if (notices.empty() || text == nullptr || capacity <= 0)
        return 0;
    // One byte is kept for the terminator: capacity 4 copies at most 3 bytes, and the rest of a
    // longer notice is dropped.
    const std::size_t n = std::min(notices.front().size(), static_cast<std::size_t>(capacity - 1));
    std::memcpy(text, notices.front().data(), n);
    text[n] = '\0';
    notices.pop_front();
    return 1;
}
