// Temporary file beside the target, then rename: the target is either the old file or the whole new one.
#include "hostkit/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <algorithm>
#include <vector>

#include "hostkit/errors.h"

namespace hostkit {

namespace {

// The temporary file being written, kept in a plain buffer so that a signal handler can remove it.
char pendingTemp[4096] = {};

void setPending(const std::string& path)
{
    const std::size_t n = std::min(path.size(), sizeof pendingTemp - 1);
    std::memcpy(pendingTemp, path.data(), n);
    pendingTemp[n] = '\0';
}

// Creates an empty temporary file named ".NAME.XXXXXX.EXT" in the target's folder and returns its path.
std::string makeTempBeside(const std::string& path)
{
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string extension = target.extension().string();
    const std::string pattern = (folder / ("." + target.stem().string() + ".XXXXXX")).string() + extension;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), static_cast<int>(extension.size()));
    if (fd < 0)
        throw HostError(path, std::string("cannot create a temporary file beside it: ") + std::strerror(errno));
    // mkstemps makes the file private; an output file gets the permissions any new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return std::string(name.data());
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::function<void(const std::string& tempPath)>& write)
{
    const std::string temp = makeTempBeside(path);
    setPending(temp);
    try {
        write(temp);
    } catch (...) {
        std::remove(temp.c_str());
        pendingTemp[0] = '\0';
        throw;
    }
    const bool renamed = std::rename(temp.c_str(), path.c_str()) == 0;
    const int error = errno;
    if (!renamed)
        std::remove(temp.c_str());
    pendingTemp[0] = '\0';
    if (!renamed)
        throw HostError(path, std::string("cannot write: ") + std::strerror(error));
}

void removePendingTempFile()
{
    if (pendingTemp[0] != '\0')
        unlink(pendingTemp);
}

void writeTextFileAtomically(const std::string& path, const std::string& text)
{
    writeFileAtomically(path, [&](const std::string& temp) {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out)
            throw HostError(path, "cannot write");
    });
}

}  // namespace hostkit
