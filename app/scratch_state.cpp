// The scratch working-file folder, kept in a plain buffer so that a signal handler can remove it.
#include "app/scratch_state.h"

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

// A getdents64 record: 8 bytes inode, 8 bytes offset, 2 bytes record length, 1 byte type, then the name.
constexpr std::size_t kRecordLengthAt = 16;
constexpr std::size_t kNameAt = 19;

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
                unsigned short length = 0;
                std::memcpy(&length, buffer + at + kRecordLengthAt, sizeof length);
                const char* name = buffer + at + kNameAt;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                    ::unlinkat(folder, name, 0);
                if (length == 0)
                    break;
                at += length;
            }
        ::close(folder);
    }
    ::rmdir(pendingFolder);
}

}  // namespace app
