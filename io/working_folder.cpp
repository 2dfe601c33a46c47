// Finds and creates the working-file folder and names files inside it.
#include "io/working_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates every missing folder of an absolute path with mode 0700; existing ones are left as they are.
bool makeFolders(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/')
        return false;
    for (std::size_t end = 1; end <= folder.size(); ++end) {
        if (end != folder.size() && folder[end] != '/')
            continue;
        const std::string part = folder.substr(0, end);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info;
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

}  // namespace

namespace {

// The working folder's path without its final "/"; empty when none can be named.
std::string chosenFolder()
{
    std::string folder;
    const char* stateDir = std::getenv("PRISMATORIA_STATE_DIR");
    const char* xdgState = std::getenv("XDG_STATE_HOME");
    if (stateDir != nullptr && stateDir[0] != '\0') {
        folder = stateDir;
        if (folder[0] != '/') {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd) == nullptr)
                return {};
            folder = std::string(cwd) + "/" + folder;
        }
    } else if (xdgState != nullptr && xdgState[0] == '/') {
        // A relative XDG_STATE_HOME is invalid and ignored, as the base-directory rules say.
        folder = std::string(xdgState) + "/prismatoria";
    } else {
        const std::string home = homeFolder();
        if (home.empty())
            return {};
        folder = home + "/.local/state/prismatoria";
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

}  // namespace

std::string workingFolderName()
{
    const std::string folder = chosenFolder();
    return folder.empty() ? folder : folder + "/";
}

bool workingFolder(std::string& out)
{
    const std::string folder = chosenFolder();
    if (folder.empty() || !makeFolders(folder))
        return false;
    out = folder + "/";
    return true;
}

FileRef workingFilePath(const char* name)
{
    FileRef ref;
    if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr || std::strstr(name, "..") != nullptr ||
        std::strcmp(name, ".") == 0)
        return ref;
    std::string folder;
    if (!workingFolder(folder))
        return ref;
    makeFileRef((folder + name).c_str(), ref);
    return ref;
}
