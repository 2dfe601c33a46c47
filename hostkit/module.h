// Filter modules on disk: finding them in the plug-ins folder by their property list, loading them, and
// what they publish (menu name, modes, enable rules, filter cases, terminology, parameter ranges).
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pluginapi/command.h"
#include "pluginapi/filter_record.h"
#include "pluginapi/resources.h"

namespace hostkit {

// A module's published information, decoded; everything the host knows about a filter comes from here.
struct ModuleInfo {
    PIPropertyListInfo properties;
    PITerminology terminology;
    const PITermEvent* event() const;  // the event named by the has-terminology property, or nullptr
    const PITermEnumeration* enumeration(std::uint32_t type) const;
    const PIParameterRange* range(std::uint32_t key) const;
};

class FilterModule {
public:
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    const std::string& path() const { return path_; }
    const ModuleInfo& info() const { return info_; }
    PluginMainProc entry() const { return entry_; }
    // The module's command entry, or nullptr when it offers none.
    PluginCommandProc command() const { return command_; }
    // The notices the module kept since they were last taken, in order; none when it offers no notice entry.
    std::vector<std::string> takeNotices() const;

    // Opens a module file; throws HostError naming the file when it is not a usable filter module.
    static std::unique_ptr<FilterModule> load(const std::string& path);

private:
    FilterModule() = default;
    std::string path_;
    void* library_ = nullptr;
    PluginMainProc entry_ = nullptr;
    PluginCommandProc command_ = nullptr;
    PluginNoticeProc notice_ = nullptr;
    PluginRemoveTemporariesProc removeTemporaries_ = nullptr;
    ModuleInfo info_;
};

// Decodes a module's resource table; throws HostError with `where` for damaged or missing parts.
ModuleInfo decodeModuleResources(const PIResourceTable* table, const std::string& where);

// The plug-ins folder: the option when given, else $PRISMATORIA_PLUGINS, else "plugins" beside the program
// (or, when that does not exist, "../plugins" from the program's folder, as in the build tree).
std::string pluginsFolder(const std::optional<std::string>& option, const std::string& programPath);

// The first filter module (kind "8BFM", with an entry point) in the folder, by file name; throws HostError.
std::unique_ptr<FilterModule> findFilterModule(const std::string& folder);

// Image modes the module accepts: by its enable rules when it has any, else by its mode mask.
bool moduleAcceptsMode(const PIPropertyListInfo& info, int mode, bool hasSelection = false);
std::vector<int> acceptedModes(const PIPropertyListInfo& info);

// Evaluates one enable rule for an image mode; nullopt when the rule cannot be parsed.
std::optional<bool> evaluateEnableRule(const std::string& rule, int mode, int depth, bool hasSelection);

}  // namespace hostkit
