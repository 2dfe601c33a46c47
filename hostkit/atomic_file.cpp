// Temporary file beside the target, then rename: the target is either the old file or the whole new one.
#include "hostkit/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hostkit/errors.h"

namespace hostkit {

namespace {

// How many written bytes are handed to the disk at a time while a file is written.
constexpr off_t kWritebackBytes = 8 << 20;

// The temporary files being written, kept in plain buffers so that a signal handler can remove them. A
// writer may nest another (a page and its pictures), so there are a few slots.
constexpr int kPendingSlots = 8;
char pendingPaths[kPendingSlots][4096] = {};
volatile std::sig_atomic_t pendingUsed[kPendingSlots] = {};

void removeAtExit()
{
    removePendingTempFile();
}

// The removers of the modules' temporary files, called with the host's own.
using TemporaryRemover = void (*)();
std::atomic<TemporaryRemover> removers[4] = {};
static_assert(std::atomic<TemporaryRemover>::is_always_lock_free);

// The output watched by outputInPlace, and what stood at its path when the watch began.
char watchedPath[4096] = {};
std::atomic<bool> watched{false};
bool watchedExisted = false;
dev_t watchedDevice = 0;
ino_t watchedInode = 0;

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

// Creates an empty temporary file named ".NAME.XXXXXX.EXT" in the target's folder, its name held in a
// pending slot (answered in slot, -1 when none is free) from before the file exists: a signal is taken
// when a system call returns, so one that comes while the file is being created runs its handler before
// any later line could hold the name, and would leave the file behind.
PendingFile makeTempBeside(const std::string& path, int& slot)
{
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string extension = target.extension().string();
    std::string name = (folder / ("." + target.stem().string() + ".XXXXXX")).string() + extension;
    const std::size_t letters = name.size() - extension.size() - 6;
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static thread_local std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    for (int attempt = 0;; ++attempt) {
        for (std::size_t i = 0; i < 6; ++i)
            name[letters + i] = kLetters[random() % (sizeof kLetters - 1)];
        slot = holdPending(name);
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            PendingFile file;
            file.fd = fd;
            file.path = name;
            file.target = path;
            return file;
        }
        const int error = errno;
        releasePending(slot);
        slot = -1;
        if (error != EEXIST || attempt >= 100)
            throw HostError(path, std::string("cannot create a temporary file beside it: ") + std::strerror(error));
    }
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

// Why the file cannot take more bytes, in the system's words: a full disk (ENOSPC), a file size limit
// (EFBIG), a quota (EDQUOT); 0 when it can. One byte is written at the first block boundary at or after the
// file's end, so a full disk cannot hide in the slack of the last block and a size limit the file reached
// is met again.
int whyFileCannotGrow(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    const off_t block = st.st_blksize > 0 ? st.st_blksize : 4096;
    const off_t at = (st.st_size + block - 1) / block * block;
    // A size limit's signal would end the program here; the probe wants the failed write instead.
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved);
    const unsigned char zero = 0;
    ssize_t n;
    do
        n = ::pwrite(fd, &zero, 1, at);
    while (n < 0 && errno == EINTR);
    const int error = n < 0 ? errno : 0;
    ::sigaction(SIGXFSZ, &saved, nullptr);
    if (n == 1 && ::ftruncate(fd, st.st_size) != 0)
        return 0;
    return error == ENOSPC || error == EFBIG || error == EDQUOT ? error : 0;
}

// Every text of a failure with the temporary file's name in place of the target's: a format library that
// opened the temporary file by name reports it by that name, which the user never chose.
std::string withoutTemporaryName(std::string text, const PendingFile& file)
{
    for (std::size_t at = text.find(file.path); at != std::string::npos; at = text.find(file.path, at))
        text.replace(at, file.path.size(), file.target), at += file.target.size();
    const std::string name = std::filesystem::path(file.path).filename().string();
    const std::string targetName = std::filesystem::path(file.target).filename().string();
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
        text.replace(at, name.size(), targetName), at += targetName.size();
    return text;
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
    // Only a head start for the flush, which still reports any failure: errors here are left to it.
    const off_t at = ::lseek(file.fd, 0, SEEK_CUR);
    if (at > 0 && at - file.writebackFrom >= kWritebackBytes) {
        ::sync_file_range(file.fd, file.writebackFrom, at - file.writebackFrom, SYNC_FILE_RANGE_WRITE);
        file.writebackFrom = at;
    }
}

void writeFileAtomically(const std::string& path, const std::function<void(PendingFile& file)>& write)
{
    int slot = -1;
    PendingFile file = makeTempBeside(path, slot);
    const auto discard = [&] {
        if (file.fd >= 0)
            ::close(file.fd);
        ::unlink(file.path.c_str());
        releasePending(slot);
    };
    try {
        write(file);
    } catch (const HostError& e) {
        // Every format fails in the same words: the system's reason when the file could not grow (the
        // libraries say it their own way, or name a strip and a line), else the writer's own words, with
        // the target's name for the temporary file's.
        const int reason = file.fd >= 0 ? whyFileCannotGrow(file.fd) : 0;
        const HostError failure = reason != 0 ? HostError(path, cannotWrite(reason), e.kind())
                                              : HostError(path, withoutTemporaryName(e.message(), file), e.kind());
        discard();
        throw failure;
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
    for (const std::atomic<TemporaryRemover>& remover : removers)
        if (const TemporaryRemover r = remover.load())
            r();
}

void addTemporaryRemover(void (*remover)())
{
    static const bool registered = std::atexit(removeAtExit) == 0;
    (void)registered;
    for (std::atomic<TemporaryRemover>& slot : removers) {
        TemporaryRemover expected = nullptr;
        if (slot.compare_exchange_strong(expected, remover))
            return;
    }
}

void forgetTemporaryRemover(void (*remover)())
{
    for (std::atomic<TemporaryRemover>& slot : removers) {
        TemporaryRemover expected = remover;
        slot.compare_exchange_strong(expected, nullptr);
    }
}

void watchOutput(const std::string& path)
{
    watched.store(false);
    if (path.size() >= sizeof watchedPath)
        return;
    std::memcpy(watchedPath, path.c_str(), path.size() + 1);
    struct stat before;
    watchedExisted = ::stat(watchedPath, &before) == 0;
    watchedDevice = watchedExisted ? before.st_dev : 0;
    watchedInode = watchedExisted ? before.st_ino : 0;
    watched.store(true);
}

bool outputInPlace()
{
    if (!watched.load())
        return false;
    struct stat now;
    if (::stat(watchedPath, &now) != 0)
        return false;
    // A rename gives the path the temporary file's inode, never the old one's.
    return !watchedExisted || now.st_dev != watchedDevice || now.st_ino != watchedInode;
}

void writeTextFileAtomically(const std::string& path, const std::string& text)
{
    writeFileAtomically(path, [&](PendingFile& file) { writeAll(file, text.data(), text.size()); });
}

}  // namespace hostkit
