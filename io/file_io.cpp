// POSIX forms of the file primitives; every integer goes out most significant byte first.
#include "io/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

bool makeFileRef(const char* text, FileRef& out)
{
    // Emptied before the checks, so a refused text leaves a reference that openFile rejects rather
    // than an earlier path.
    out.path[0] = '\0';
    if (text == nullptr)
        return false;
    const std::size_t length = std::strlen(text);
    // The terminator needs a place too: 259 characters fit, 260 are refused, and nothing is ever
    // cut short.
    if (length >= sizeof out.path)
        return false;
    std::memcpy(out.path, text, length + 1);
    return true;
}

FileResult openFile(const char* path, bool forWriting, FileHandle& out)
{
    // Cleared first, so after any failure the handle reads as closed and closeFile on it does
    // nothing. A handle still open must be closed before it is passed here, or its descriptor is
    // lost.
    out.fd = -1;
    if (path == nullptr || path[0] == '\0')
        return kFileCannotOpen;
    // O_NONBLOCK keeps a named pipe from stalling the open; it is cleared once the file is known.
    const int flags = forWriting ? (O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK) : (O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    int fd;
    do
        fd = ::open(path, flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return kFileCannotOpen;
    struct stat info;
    // Asking the descriptor rather than the path examines the very file that was opened. Folders,
    // pipes and devices are turned away here, and the descriptor is closed because out has not
    // received it yet.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return kFileCannotOpen;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    out.fd = fd;
    return kFileOk;
}

FileResult openFile(const FileRef& ref, bool forWriting, FileHandle& out)
{
    return openFile(ref.path, forWriting, out);
}

namespace {
// One for the process, since every file operation runs on the host's thread; not thread_local, since
// the thread-local storage of an unloaded module makes the leak checker fault at exit.
std::atomic<int> writeError{0};
}  // namespace

int lastWriteError()
{
    return writeError;
}

void noteWriteError(int error)
{
    writeError = error;
}

FileResult closeFile(FileHandle& file)
{
    if (file.fd < 0)
        return kFileOk;
    const int result = ::close(file.fd);
    // Cleared even when close reports an error, so a second call returns kFileOk and cannot close
    // a descriptor number that has since been given to another file.
    file.fd = -1;
    if (result != 0)
        writeError = errno;
    return result == 0 ? kFileOk : kFileWriteFailed;
}

FileResult truncateHere(FileHandle file)
{
    // Since openFile keeps old contents, a shorter rewrite needs this after its last write: at
    // position 100 in a 250-byte file, the last 150 bytes go.
    const off_t position = ::lseek(file.fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file.fd, position) != 0) {
        writeError = errno;
        return kFileWriteFailed;
    }
    return kFileOk;
}

FileResult writeBytes(FileHandle file, const void* bytes, std::int64_t count)
{
    // Tested before the pointer, so an empty block may come with a null pointer.
    if (count <= 0)
        return kFileOk;
    if (bytes == nullptr)
        return kFileWriteFailed;
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        // write may take fewer bytes than asked, so the loop advances by what was taken: 1000
        // bytes of which 600 go out leave 400 for the next round. After a failure the earlier
        // pieces remain in the file.
        const ssize_t written = ::write(file.fd, p, static_cast<std::size_t>(count));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A return of 0 sets no errno, so ENOSPC is recorded to keep lastWriteError from
            // reporting a stale reason.
            writeError = written < 0 ? errno : ENOSPC;
            return kFileWriteFailed;
        }
        p += written;
        count -= written;
    }
    return kFileOk;
}

FileResult writeInt32BE(FileHandle file, std::int64_t value)
{
    // The 64-bit parameter takes signed and unsigned 32-bit values alike; the conversion keeps the
    // value modulo 2^32, so -1 and 4294967295 both go out as FF FF FF FF.
    const auto v = static_cast<std::uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return writeBytes(file, bytes, 4);
}

FileResult writeInt16BE(FileHandle file, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    // 258 is 0x0102 and goes out as 01 02.
    const unsigned char bytes[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    return writeBytes(file, bytes, 2);
}

FileResult writeByte(FileHandle file, std::int32_t value)
{
    const unsigned char byte = static_cast<unsigned char>(static_cast<std::uint32_t>(value));
    return writeBytes(file, &byte, 1);
}

FileResult writeZeros(FileHandle file, std::int32_t count)
{
    // The low 16 bits are read as signed: 65546 writes 10 zeros, while 40000 becomes -25536 and
    // writes none.
    const auto n = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(count)));
    if (n <= 0)
        return kFileOk;
    unsigned char zeros[4096] = {};
    std::int32_t left = n;
    while (left > 0) {
        const std::int32_t piece = left < 4096 ? left : 4096;
        if (const FileResult r = writeBytes(file, zeros, piece); r != kFileOk)
            return r;
        left -= piece;
    }
    return kFileOk;
}

FileResult writeText(FileHandle file, const char* text)
{
    if (text == nullptr)
        return kFileCannotOpen;
    return writeBytes(file, text, static_cast<std::int64_t>(std::strlen(text)));
}

FileResult readBytes(FileHandle file, void* bytes, std::int64_t count)
{
    if (count <= 0)
        return kFileOk;
    if (bytes == nullptr)
        return kFileReadFailed;
    auto* p = static_cast<unsigned char*>(bytes);
    while (count > 0) {
        const ssize_t got = ::read(file.fd, p, static_cast<std::size_t>(count));
        if (got < 0 && errno == EINTR)
            continue;
        // A return of 0 is the end of the file, so a block that is only partly there counts as a
        // failure. The bytes read before it are already in the caller's buffer and the file
        // position has moved.
        if (got <= 0)
            return kFileReadFailed;
        p += got;
        count -= got;
    }
    return kFileOk;
}

FileResult readInt32BE(FileHandle file, std::int32_t& value)
{
    unsigned char bytes[4];
    if (const FileResult r = readBytes(file, bytes, 4); r != kFileOk)
        return r;
    // The bytes are widened to unsigned before shifting, because a first byte of 128 or more
    // shifted by 24 would overflow a signed int. FF FF FF FE yields -2.
    const std::uint32_t v = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                            (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    value = static_cast<std::int32_t>(v);
    return kFileOk;
}

FileResult readByte(FileHandle file, std::uint8_t& value)
{
    unsigned char byte;
    if (const FileResult r = readBytes(file, &byte, 1); r != kFileOk)
        return r;
    value = byte;
    return kFileOk;
}

FileResult skipBytes(FileHandle file, std::int64_t count)
{
    unsigned char scratch[4096];
    while (count > 0) {
        // Skipping reads the bytes instead of seeking, so running past the end is reported as
        // kFileReadFailed. 10000 bytes take pieces of 4096, 4096 and 1808.
        const std::int64_t piece = count < 4096 ? count : 4096;
        if (const FileResult r = readBytes(file, scratch, piece); r != kFileOk)
            return r;
        count -= piece;
    }
    return kFileOk;
}

FileResult folderOf(const char* path, std::string& out)
{
    if (path == nullptr)
        return kFolderOfMissingArgument;
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr)
        out = "*";
    else
        out.assign(path, static_cast<std::size_t>(slash - path) + 1);
    return kFileOk;
}

FileResult createSubfolder(const char* parent, const char* name, std::string& out)
{
    if (parent == nullptr || name == nullptr)
        return kSubfolderMissingArgument;
    out = std::string(parent) + name + "/";
    ::mkdir(out.c_str(), 0777);
    return kFileOk;
}

bool isFolder(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool pathExists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isReadOnly(const std::string& path)
{
    struct stat info {};
    // A failed stat counts as read-only, and the order matters: info is looked at only after stat
    // has filled it.
    return ::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0;
}

FileResult renameFile(const std::string& from, const std::string& to)
{
    // Unlike the write functions this leaves writeError alone, so the reason has to be taken from
    // errno before another call changes it.
    return std::rename(from.c_str(), to.c_str()) == 0 ? kFileOk : kFileWriteFailed;
}

std::vector<std::string> listFolderSorted(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        // Copied at once, because a later readdir may overwrite the entry.
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no particular order. Comparing as unsigned char puts bytes from 128 up, as in
    // UTF-8 names, after ASCII whether or not plain char is signed.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    return names;
}
