// The scratch working-file folder, kept in a plain buffer so that a signal handler can remove it.
#include "app/scratch_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "hostkit/errors.h"

namespace app {

namespace {

char pendingFolder[4096] = {};

// The directory entries in the layout the getdents64 system call fills.
struct DirectoryEntry {
    ino64_t inode;
    off64_t next;
    unsigned short length;
    unsigned char type;
    char name[1];
};

}  // namespace

ScratchState::ScratchState()
{
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "prismatoria-scratch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw hostkit::HostError(pattern, std::string("cannot create a scratch folder for the filter's working files: ") +
                                              std::strerror(errno));
    folder_ = pattern;
    if (folder_.size() < sizeof pendingFolder)
        std::memcpy(pendingFolder, folder_.c_str(), folder_.size() + 1);
    if (const char* previous = std::getenv("PRISMATORIA_STATE_DIR"))
        previous_ = previous;
    ::setenv("PRISMATORIA_STATE_DIR", folder_.c_str(), 1);
}

ScratchState::~ScratchState()
{
    if (previous_)
        ::setenv("PRISMATORIA_STATE_DIR", previous_->c_str(), 1);
    else
        ::unsetenv("PRISMATORIA_STATE_DIR");
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    pendingFolder[0] = '\0';
}

void removeScratchState()
{
    if (pendingFolder[0] == '\0')
        return;
    // Only system calls here: the folder holds plain files that the filter wrote, and no subfolders.
    const int folder = ::open(pendingFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        alignas(8) static char buffer[8192];
        for (long n; (n = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0;)
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
                if (std::strcmp(entry->name, ".") != 0 && std::strcmp(entry->name, "..") != 0)
                    ::unlinkat(folder, entry->name, 0);
                at += entry->length;
            }
        ::close(folder);
    }
    ::rmdir(pendingFolder);
}

}  // namespace app
