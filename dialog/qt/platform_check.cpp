// The display check that runs before Qt is started; see platform_check.h.
#include "dialog/qt/platform_check.h"

#include <dlfcn.h>

#include <QLibraryInfo>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

namespace dialogqt {
namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Opens and closes a connection to the X server named by DISPLAY. libxcb is looked up at run time: it is
// always present beside Qt's xcb plugin, and the check must not fail to load where it is not.
std::string xConnectionProblem(const std::string& display)
{
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb)
        return "no X client library (libxcb.so.1) is installed";
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
    if (!connect || !hasError || !disconnect)
        return "the X client library (libxcb.so.1) lacks xcb_connect";
    void* connection = connect(display.c_str(), nullptr);
    const bool failed = connection == nullptr || hasError(connection) != 0;
    if (connection)
        disconnect(connection);
    if (failed)
        return "cannot open the X display '" + display + "' (is an X server running there?)";
    return {};
}

// The folders Qt searches for platform plugins, in its order.
std::vector<std::filesystem::path> platformPluginFolders()
{
    std::vector<std::filesystem::path> folders;
    for (const std::string& folder : split(environment("QT_QPA_PLATFORM_PLUGIN_PATH"), ':'))
        folders.emplace_back(folder);
    for (const std::string& folder : split(environment("QT_PLUGIN_PATH"), ':'))
        folders.emplace_back(std::filesystem::path(folder) / "platforms");
    folders.emplace_back(std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) /
                         "platforms");
    return folders;
}

// A platform plugin that is missing or whose libraries cannot be loaded makes Qt abort, so it is loaded
// here first; it stays loaded, as Qt loads the same file next.
std::string pluginProblem(const std::string& platform)
{
    const std::string file = "libq" + platform + ".so";
    std::string loadError;
    for (const std::filesystem::path& folder : platformPluginFolders()) {
        const std::filesystem::path path = folder / file;
        std::error_code error;
        if (!std::filesystem::exists(path, error))
            continue;
        if (dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL))
            return {};
        const char* why = dlerror();
        loadError = why ? why : path.string();
    }
    if (!loadError.empty())
        return "Qt's '" + platform + "' platform plugin cannot be loaded: " + loadError;
    return "Qt's '" + platform + "' platform plugin (" + file +
           ") is not installed; install qt6-qpa-plugins or set QT_QPA_PLATFORM";
}

std::string platformProblem(const std::string& platform)
{
    if (platform == "xcb") {
        const std::string display = environment("DISPLAY");
        if (display.empty())
            return "no display: DISPLAY is not set; set DISPLAY to an X server, or QT_QPA_PLATFORM=offscreen";
        if (std::string problem = xConnectionProblem(display); !problem.empty())
            return problem;
    } else if (platform.starts_with("wayland")) {
        if (environment("WAYLAND_DISPLAY").empty() && environment("WAYLAND_SOCKET").empty())
            return "no display: WAYLAND_DISPLAY is not set for QT_QPA_PLATFORM=" + platform;
    }
    return pluginProblem(platform);
}

}  // namespace

PlatformChoice choosePlatform()
{
    const std::string requested = environment("QT_QPA_PLATFORM");
    std::vector<std::string> candidates;
    for (const std::string& entry : split(requested, ';'))
        candidates.push_back(entry.substr(0, entry.find(':')));

    PlatformChoice choice;
    if (candidates.empty()) {
        // Qt's own default here is xcb; a Wayland session without X is the other place a dialog can show.
        if (std::string problem = platformProblem("xcb"); problem.empty()) {
            choice.usable = true;
            choice.platform = "xcb";
        } else if (!environment("WAYLAND_DISPLAY").empty() && platformProblem("wayland").empty()) {
            choice.usable = true;
            choice.platform = "wayland";
        } else {
            choice.problem = environment("DISPLAY").empty()
                                 ? "no display: neither DISPLAY nor WAYLAND_DISPLAY is set; set DISPLAY to an "
                                   "X server, or QT_QPA_PLATFORM=offscreen"
                                 : problem;
        }
        return choice;
    }
    for (const std::string& platform : candidates) {
        std::string problem = platformProblem(platform);
        if (problem.empty()) {
            choice.usable = true;
            choice.platform = platform;
            choice.problem.clear();
            return choice;
        }
        if (choice.problem.empty())
            choice.problem = problem;
    }
    return choice;
}

}  // namespace dialogqt
