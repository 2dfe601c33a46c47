// Temporary file beside the target, then rename: the target is either the old file or the whole new one.
#include "hostkit/atomic_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hostkit/errors.h"

namespace hostkit {

namespace {

// The temporary files being written, kept in plain buffers so that a signal handler can remove them. A
// writer may nest another (a page and its pictures), so there are a few slots.
constexpr int kPendingSlots = 8;
char pendingPaths[kPendingSlots][4096] = {};
volatile std::sig_atomic_t pendingUsed[kPendingSlots] = {};

void removeAtExit()
{
    removePendingTempFile();
}

int holdPending(const std::string& path)
{
    static const bool registered = std::atexit(removeAtExit) == 0;
    (void)registered;
    if (path.size() >= sizeof pendingPaths[0])
        return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        if (pendingUsed[i] == 0) {
            std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
            pendingUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

void releasePending(int slot)
{
    if (slot >= 0)
        pendingUsed[slot] = 0;
}

// Creates an empty temporary file named ".NAME.XXXXXX.EXT" in the target's folder.
PendingFile makeTempBeside(const std::string& path)
{
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string extension = target.extension().string();
    const std::string pattern = (folder / ("." + target.stem().string() + ".XXXXXX")).string() + extension;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemps(name.data(), static_cast<int>(extension.size()), O_CLOEXEC);
    if (fd < 0)
        throw HostError(path, std::string("cannot create a temporary file beside it: ") + std::strerror(errno));
    PendingFile file;
    file.fd = fd;
    file.path = name.data();
    file.target = path;
    return file;
}

// The permissions the output gets: those of the file it replaces, else what the umask allows a new file.
mode_t outputMode(const std::string& target)
{
    struct stat old;
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        return old.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string cannotWrite(int error)
{
    return std::string("cannot write: ") + std::strerror(error);
}

void writeAll(const PendingFile& file, const void* bytes, std::size_t count)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        const ssize_t n = ::write(file.fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw HostError(file.target, cannotWrite(n < 0 ? errno : ENOSPC));
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

void writeFileAtomically(const std::string& path, const std::function<void(PendingFile& file)>& write)
{
    PendingFile file = makeTempBeside(path);
    const int slot = holdPending(file.path);
    const auto discard = [&] {
        if (file.fd >= 0)
            ::close(file.fd);
        ::unlink(file.path.c_str());
        releasePending(slot);
    };
    try {
        write(file);
    } catch (...) {
        discard();
        throw;
    }
    int error = 0;
    if (::fchmod(file.fd, outputMode(path)) != 0 || ::fsync(file.fd) != 0)
        error = errno;
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(file.path.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        discard();
        throw HostError(path, cannotWrite(error));
    }
    releasePending(slot);
}

void removePendingTempFile()
{
    for (int i = 0; i < kPendingSlots; ++i)
        if (pendingUsed[i] != 0)
            ::unlink(pendingPaths[i]);
}

void writeTextFileAtomically(const std::string& path, const std::string& text)
{
    writeFileAtomically(path, [&](PendingFile& file) { writeAll(file, text.data(), text.size()); });
}

}  // namespace hostkit
