// Finding and loading the dialog's view library from the folder of the module's own file.
#include "plugin/dialog_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "plugin/module_state.h"

namespace {

// Resolves the dialog's entry points once per process and remembers the answer, good or bad.
// dialogLibrary runs load on its first call and keeps the result in one static LoaderState, so a
// library installed after a failed attempt is not noticed until the process restarts.
// windowSystemNamed stands apart: it reads the environment afresh on each call and loads nothing.
struct LoaderState {
    bool tried = false;
    DialogLibrary library;
};

LoaderState& loaderState()
{
    static LoaderState state;
    return state;
}

DialogLibrary load()
{
    DialogLibrary library;
    recordModuleInstance();
    const std::string& module = moduleFilePath();
    if (module.empty()) {
        library.problem = "the filter cannot tell where its own file is, so it cannot find its dialog library";
        return library;
    }
    const std::filesystem::path path = std::filesystem::path(module).parent_path() / kDialogLibraryFileName;
    std::error_code error;
    // With the error_code form a failed check does not throw; it answers false and is reported as
    // missing too.
    if (!std::filesystem::exists(path, error)) {
        library.problem = "the dialog library " + path.string() + " is missing (it is built when Qt 6 is installed)";
        return library;
    }
    // Never closed: a toolkit that has started cannot be unloaded safely.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read straight after the failed dlopen, since another dl call could replace the message.
        const char* why = dlerror();
        library.problem = "the dialog library " + path.string() + " cannot be loaded: " + (why ? why : "unknown error");
        return library;
    }
    library.run = reinterpret_cast<PrismatoriaDialogRunProc>(dlsym(handle, kDialogRunEntryName));
    library.about = reinterpret_cast<PrismatoriaAboutRunProc>(dlsym(handle, kAboutRunEntryName));
    library.alert = reinterpret_cast<PrismatoriaAlertRunProc>(dlsym(handle, kAlertRunEntryName));
    // Only the run entry is required; about and alert may stay null, so their callers test them.
    if (library.run == nullptr)
        library.problem = "the dialog library " + path.string() + " has no entry " + kDialogRunEntryName;
    return library;
}

}  // namespace

const DialogLibrary& dialogLibrary()
{
    LoaderState& state = loaderState();
    if (!state.tried) {
        state.library = load();
        // Set after load returns, so an exception thrown inside it leaves the next call free to
        // try again.
        state.tried = true;
    }
    return state.library;
}

bool windowSystemNamed()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}
