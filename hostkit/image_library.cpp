// Finding and loading the general image library from the program's own folder on first use.
#include "hostkit/image_library.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>

#include "hostkit/errors.h"

namespace hostkit {

namespace {

// The outcome of the one load attempt, shared by the whole process. calls stays null until every
// check in load() has passed; while it is null after the attempt, path and problem hold the two
// parts of the error that imageLibrary() throws.
struct LoadedLibrary {
    std::once_flag tried;
    std::atomic<const ImageLibraryCalls*> calls{nullptr};
    std::string path;
    std::string problem;
};

LoadedLibrary& loaded()
{
    static LoadedLibrary library;
    return library;
}

void load(LoadedLibrary& library)
{
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    library.path =
        (error ? std::filesystem::path(kImageLibraryFileName) : program.parent_path() / kImageLibraryFileName).string();
    if (!std::filesystem::exists(library.path, error)) {
        library.problem = "is missing; it reads and writes the image formats other than PNG";
        return;
    }
    // Never closed: the library's plug-ins and threads live until the process ends.
    void* handle = dlopen(library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() forgets its message once it is read, so it is asked once and the answer kept.
        const char* why = dlerror();
        library.problem = std::string("cannot be loaded: ") + (why ? why : "unknown error");
        return;
    }
    const auto entry = reinterpret_cast<ImageLibraryEntryProc>(dlsym(handle, kImageLibraryEntryName));
    const ImageLibraryCalls* calls = entry ? entry() : nullptr;
    if (calls == nullptr) {
        library.problem = std::string("has no entry ") + kImageLibraryEntryName;
        return;
    }
    // Checked before calls is stored, since a table laid out for another interface could have its
    // function pointers read from the wrong places.
    if (calls->interfaceVersion != kImageLibraryInterface) {
        library.problem = "is of another build of the program (interface " + std::to_string(calls->interfaceVersion) +
                          ", this program needs " + std::to_string(kImageLibraryInterface) + ")";
        return;
    }
    library.calls.store(calls);
}

}  // namespace

const ImageLibraryCalls& imageLibrary()
{
    LoadedLibrary& library = loaded();
    // Threads that arrive during the first load wait for it. A problem recorded by load() is
    // final: later calls throw the same error without looking for the file again.
    std::call_once(library.tried, [&] { load(library); });
    const ImageLibraryCalls* calls = library.calls.load();
    if (calls == nullptr)
        throw HostError(library.path, library.problem);
    return *calls;
}

}  // namespace hostkit
