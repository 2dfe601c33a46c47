// Whole-file replacement through a temporary file and rename.
#include "io/replace_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Carries a replacement from finding the real target to the final rename. beginReplacement opens a
// uniquely named temporary file; the caller writes through its handle and passes the outcome to
// finishReplacement, which commits or discards it. Each successful begin needs a finish, which
// closes the descriptor and removes or renames the temporary file.
FileResult beginReplacement(const char* path, ReplacementFile& out)
{
    out.file.fd = -1;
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
    // Staying in the target's folder keeps the rename within one directory. "/a/b.txt" gives
    // "/a/.b.txt.XXXXXX", whose X's mkostemp fills in place.
    std::string pattern = folder + "." + name + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return kFileCannotOpen;
    out.temporary = pattern;
    out.file.fd = fd;
    return kFileOk;
}

FileResult finishReplacement(ReplacementFile& replacement, FileResult writeResult)
{
    if (replacement.file.fd < 0)
        return writeResult != kFileOk ? writeResult : kFileCannotOpen;
    FileResult result = writeResult;
    if (result == kFileOk) {
        // A new file gets the permissions the umask allows; a replaced one keeps its own.
        struct stat old;
        mode_t mode;
        if (::stat(replacement.target.c_str(), &old) == 0) {
            mode = old.st_mode & 07777;
        } else {
            // umask can be read only by setting it, so the next line restores it; a mask of 022
            // gives mode 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        // Syncing before the rename puts the contents on disk before the target name refers to
        // them.
        if (::fchmod(replacement.file.fd, mode) != 0 || ::fsync(replacement.file.fd) != 0)
            result = kFileWriteFailed;
    }
    // The close also runs after a failure, but an earlier error code is kept.
    if (closeFile(replacement.file) != kFileOk && result == kFileOk)
        result = kFileWriteFailed;
    if (result == kFileOk && ::rename(replacement.temporary.c_str(), replacement.target.c_str()) != 0)
        result = kFileWriteFailed;
    if (result != kFileOk)
        ::unlink(replacement.temporary.c_str());
    return result;
}
