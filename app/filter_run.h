// The pieces of a filter run that apply and batch share: the module, the settings the options make, the
// host the render runs on, and the notes about them.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "hostkit/descriptor.h"
#include "hostkit/filter_host.h"
#include "hostkit/module.h"
#include "hostkit/run.h"

namespace app {

// A line on standard error that is neither data nor an error; --quiet silences it.
void note(const CommandLine& line, const std::string& text);

// The filter module of the plug-ins folder, after --threads has limited the processors.
std::unique_ptr<hostkit::FilterModule> loadModule(const CommandLine& line, const std::string& programPath);

struct Script {
    std::optional<hostkit::Descriptor> descriptor;
    int16 playMode = plugInDialogDontDisplay;
    bool showsDialog = false;  // the play mode asks for the dialog: the run starts with Parameters
};

// The descriptor the options make (none when no settings option is given): the action's or preset's keys,
// then --set, then --seed. --defaults without a seed option takes the default seed; --random-seed, or values
// given without a seed, a seed chosen and printed.
Script makeScript(const CommandLine& line, const hostkit::FilterModule& module);

// A white 1 x 1 picture for runs that need no image of the user's.
hostkit::HostImage blankImage();

// The module's warnings since they were last taken, one line each; --quiet leaves only errors.
void printNotices(const CommandLine& line, const hostkit::FilterModule& module);

// The host a module's command runs on: the image read-only, with the module's own filter cases.
hostkit::HostSetup commandHostSetup(const hostkit::FilterModule& module, const hostkit::HostImage& image);

// The host the filter renders on, as apply sets it up for an image (and its selection, or none).
hostkit::HostSetup renderSetup(const hostkit::ModuleInfo& info, const hostkit::HostImage& image,
                               const hostkit::HostImage* mask);

// What a run without settings options does with the settings it takes from the filter's cache.
enum class SettingsUse {
    Repeat,
    Save,
    OpenDialog
};

// Without settings options, says which settings the run takes (the last run's, or the defaults, or the
// defaults in place of a cache that could not be read).
void noteRepeatedSettings(const CommandLine& line, const hostkit::FilterModule& module, SettingsUse use);

// The module's answer to "last settings" on a blank picture: the settings a plain run would take, and in its
// message whether they are a last run's, the defaults or the defaults in place of a damaged cache.
hostkit::CommandOutcome askLastSettings(const hostkit::FilterModule& module);

}  // namespace app
