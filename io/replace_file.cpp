// Whole-file replacement through a temporary file and rename.
#include "io/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary files being written, in plain buffers that a signal handler can read. Writes nest (a
// gallery page and its pictures), so there are a few slots; a write that finds none is still written, only
// not removed when the process is interrupted.
constexpr int kPendingSlots = 8;
char pendingPaths[kPendingSlots][4096] = {};
std::atomic<int> pendingState[kPendingSlots] = {};  // 0 free, 1 being filled, 2 holds a temporary file
static_assert(std::atomic<int>::is_always_lock_free);

void removeAtExit()
{
    removePendingReplacements();
}

int holdPending(const std::string& path)
{
    static const bool registered = std::atexit(removeAtExit) == 0;
    (void)registered;
    if (path.size() >= sizeof pendingPaths[0])
        return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = 0;
        if (pendingState[i].compare_exchange_strong(expected, 1)) {
            std::memcpy(pendingPaths[i], path.c_str(), path.size() + 1);
            pendingState[i].store(2);
            return i;
        }
    }
    return -1;
}

void releasePending(int slot)
{
    if (slot >= 0)
        pendingState[slot].store(0);
}

}  // namespace

void removePendingReplacements()
{
    for (int i = 0; i < kPendingSlots; ++i)
        if (pendingState[i].load() == 2)
            ::unlink(pendingPaths[i]);
}

FileResult beginReplacement(const char* path, ReplacementFile& out)
{
    out.file.fd = -1;
    noteWriteError(0);
    if (path == nullptr || path[0] == '\0')
        return kFileCannotOpen;
    out.target = path;
    struct stat old;
    if (::stat(path, &old) == 0 && !S_ISREG(old.st_mode))
        return kFileCannotOpen;
    // Through a symbolic link the file it names is replaced, and the link stays.
    struct stat link;
    if (::lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = ::realpath(path, nullptr);
        if (resolved == nullptr)
            return kFileCannotOpen;
        out.target = resolved;
        std::free(resolved);
    }
    const std::size_t slash = out.target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : out.target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? out.target : out.target.substr(slash + 1);
    if (name.empty())
        return kFileCannotOpen;
    // The temporary file's name is held for the signal handlers from before the file exists: a signal is
    // taken when a system call returns, so one that comes while the file is being created runs its handler
    // before any later line could hold the name, and would leave the file behind.
    std::string pattern = folder + "." + name + ".XXXXXX";
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i)
            pattern[i] = kLetters[random() % (sizeof kLetters - 1)];
        const int slot = holdPending(pattern);
        const int fd = ::open(pattern.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            out.temporary = pattern;
            out.file.fd = fd;
            out.pendingSlot = slot;
            return kFileOk;
        }
        const int error = errno;
        releasePending(slot);
        if (error != EEXIST)
            break;
    }
    return kFileCannotOpen;
}

ReplacementFile::~ReplacementFile()
{
    if (file.fd >= 0) {
        closeFile(file);
        ::unlink(temporary.c_str());
    }
    releasePending(pendingSlot);
}

FileResult finishReplacement(ReplacementFile& replacement, FileResult writeResult)
{
    if (replacement.file.fd < 0) {
        releasePending(replacement.pendingSlot);
        replacement.pendingSlot = -1;
        return writeResult != kFileOk ? writeResult : kFileCannotOpen;
    }
    FileResult result = writeResult;
    if (result == kFileOk) {
        // A new file gets the permissions the umask allows; a replaced one keeps its own.
        struct stat old;
        mode_t mode;
        if (::stat(replacement.target.c_str(), &old) == 0) {
            mode = old.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        if (::fchmod(replacement.file.fd, mode) != 0 || ::fsync(replacement.file.fd) != 0) {
            noteWriteError(errno);
            result = kFileWriteFailed;
        }
    }
    if (closeFile(replacement.file) != kFileOk && result == kFileOk)
        result = kFileWriteFailed;
    if (result == kFileOk && ::rename(replacement.temporary.c_str(), replacement.target.c_str()) != 0) {
        noteWriteError(errno);
        result = kFileWriteFailed;
    }
    if (result != kFileOk)
        ::unlink(replacement.temporary.c_str());
    releasePending(replacement.pendingSlot);
    replacement.pendingSlot = -1;
    return result;
}
