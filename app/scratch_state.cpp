// The scratch working-file folder, kept in a plain buffer so that a signal handler can remove it.
#include "app/scratch_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <pwd.h>
#include <sys/stat.h>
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

// The filter's state folder, as the filter finds it: $PRISMATORIA_STATE_DIR (from the current folder when
// relative), else $XDG_STATE_HOME/prismatoria when absolute, else ~/.local/state/prismatoria; empty if none.
std::string stateFolder()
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
        folder = std::string(xdgState) + "/prismatoria";
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home != nullptr && home[0] == '/' ? home : "";
        if (h.empty())
            if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
                h = entry->pw_dir;
        if (h.empty() || h[0] != '/')
            return {};
        folder = h + "/.local/state/prismatoria";
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Creates every missing folder of an absolute path with mode 0700, as the filter does.
bool makeFolders(const std::string& folder)
{
    for (std::size_t end = 1; end <= folder.size(); ++end) {
        if (end != folder.size() && folder[end] != '/')
            continue;
        if (::mkdir(folder.substr(0, end).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat info;
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The plain files of a folder whose names do not start with "." (temporary files and staging folders do).
std::vector<std::string> stateFiles(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info;
        if (entry->d_name[0] != '.' && ::lstat((folder + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// The folder and its entries: the state's files, and the filter's temporary files (names starting with ".").
void removeFolderWithFiles(const std::string& folder)
{
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::closedir(dir);
    }
    ::rmdir(folder.c_str());
}

// Staging folders are named ".run-HOST-PID-XXXXXX", so that one left by a run that was killed outright
// (SIGKILL, a crash) can be told from one in use, here or on another machine that shares the folder.
std::string stagePrefix()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::strcpy(host, "localhost");
    for (char* c = host; *c != '\0'; ++c)
        if (*c == '/' || *c == '-')
            *c = '_';
    return std::string(".run-") + host + "-";
}

// Removes the staging folders of this machine whose run has ended without removing them.
void removeAbandonedStages(const std::string& state)
{
    const std::string prefix = stagePrefix();
    std::vector<std::string> abandoned;
    if (DIR* dir = ::opendir(state.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(prefix, 0) != 0)
                continue;
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                abandoned.push_back(state + name + "/");
        }
        ::closedir(dir);
    }
    for (const std::string& folder : abandoned)
        removeFolderWithFiles(folder);
}

}  // namespace

StagedState::StagedState()
{
    const std::string folder = stateFolder();
    if (folder.empty() || !makeFolders(folder))
        return;
    state_ = folder + "/";
    removeAbandonedStages(state_);
    std::string pattern = state_ + stagePrefix() + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return;
    const std::string stage = pattern + "/";
    for (const std::string& name : stateFiles(state_))
        if (::link((state_ + name).c_str(), (stage + name).c_str()) != 0) {
            // A state the filter would see only in part is no state: run on the folder itself.
            removeFolderWithFiles(stage);
            return;
        }
    stage_ = stage;
    if (pattern.size() < sizeof pendingFolder)
        std::memcpy(pendingFolder, pattern.c_str(), pattern.size() + 1);
    if (const char* previous = std::getenv("PRISMATORIA_STATE_DIR"))
        previous_ = previous;
    ::setenv("PRISMATORIA_STATE_DIR", pattern.c_str(), 1);
}

StagedState::~StagedState()
{
    if (stage_.empty())
        return;
    if (previous_)
        ::setenv("PRISMATORIA_STATE_DIR", previous_->c_str(), 1);
    else
        ::unsetenv("PRISMATORIA_STATE_DIR");
    removeFolderWithFiles(stage_);
    pendingFolder[0] = '\0';
}

std::vector<std::string> StagedState::keep()
{
    std::vector<std::string> notKept;
    if (stage_.empty())
        return notKept;
    for (const std::string& name : stateFiles(stage_)) {
        struct stat staged, kept;
        const std::string from = stage_ + name, to = state_ + name;
        // A file still linked to the state's own was not written by this run.
        if (::stat(from.c_str(), &staged) != 0 ||
            (::stat(to.c_str(), &kept) == 0 && kept.st_ino == staged.st_ino && kept.st_dev == staged.st_dev))
            continue;
        if (::rename(from.c_str(), to.c_str()) != 0)
            notKept.push_back(to);
    }
    return notKept;
}

std::string StagedState::stateText(std::string text) const
{
    if (stage_.empty())
        return text;
    for (std::size_t at; (at = text.find(stage_)) != std::string::npos;)
        text.replace(at, stage_.size(), state_);
    // The folder named without its final "/".
    const std::string bare = stage_.substr(0, stage_.size() - 1);
    for (std::size_t at; (at = text.find(bare)) != std::string::npos;)
        text.replace(at, bare.size(), state_.substr(0, state_.size() - 1));
    return text;
}

ScratchState::ScratchState()
{
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "prismatoria-scratch-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw hostkit::HostError(
            pattern,
            std::string("cannot create a scratch folder for the filter's working files: ") + std::strerror(errno));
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
