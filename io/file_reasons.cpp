// The system's reasons, looked up after an open or a write failed, in the words a person reads.
#include "io/file_reasons.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The system's own text, starting in lower case so that it reads inside a sentence.
std::string systemText(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::string folderPart(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string whyNotReadable(const std::string& path)
{
    if (path.empty())
        return "no file named";
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such file" : systemText(errno);
    if (S_ISDIR(info.st_mode))
        return "it is a folder";
    if (!S_ISREG(info.st_mode))
        return "not a regular file";
    if (::access(path.c_str(), R_OK) != 0)
        return errno == EACCES ? "permission denied" : systemText(errno);
    return {};
}

std::string whyNotWritable(const std::string& path)
{
    if (path.empty())
        return "no file named";
    const std::string folder = folderPart(path);
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? "no such folder" : systemText(errno);
    if (!S_ISDIR(info.st_mode))
        return "no such folder";
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "it is a folder";
    // What the write does first: a temporary file in the folder, here made and removed at once.
    std::string trial = folder + "/.prismatoria-XXXXXX";
    const int fd = ::mkstemp(trial.data());
    if (fd < 0) {
        const int error = errno;
        if (error == EROFS || error == EACCES || error == EPERM)
            return "folder is read-only";
        if (error == ENOSPC || error == EDQUOT)
            return "the disk is full";
        return error == ENOENT ? "the folder takes no new files" : systemText(error);
    }
    ::close(fd);
    ::unlink(trial.c_str());
    struct statvfs space;
    if (::statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0)
        return "the disk is full";
    return {};
}
