// One filter run over an image: the checks before it and the selectors in the host's order.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "hostkit/filter_host.h"
#include "hostkit/module.h"

namespace hostkit {

struct RunOptions {
    bool mayShowDialog = false;            // calls Parameters first, as a run that may open the dialog does
    std::optional<Descriptor> descriptor;  // none: the filter repeats its cached settings
    int16 playMode = plugInDialogDontDisplay;
};

struct RunOutcome {
    int16 result = noErr;
    int16 failedSelector = -1;                // the selector that answered the error, -1 on success
    std::optional<Descriptor> written;        // what the filter wrote at Finish
    int16 recordMode = plugInDialogOptional;  // the record mode the filter set with it
    std::string message;                      // the filter's own reason when it answered errReportString
};

// Parameters (only when the dialog may show), Prepare, Start, Continue while any request rectangle is not
// empty, Finish. Stops at the first selector that answers an error; Finish follows only a successful Start.
RunOutcome runFilter(PluginMainProc entry, FilterHost& host, const RunOptions& options);

struct CommandOutcome {
    int16 result = noErr;
    std::string message;                // the module's one line when it failed (or the host's, for Prepare)
    std::optional<Descriptor> written;  // a descriptor the command answered with
    std::optional<HostImage> picture;   // an RGBA 8-bit picture the command answered with
};

// Prepare (after Parameters when the dialog may show), then the module's command with its arguments on the
// same record. Throws HostError at where when the module has no command entry.
CommandOutcome runCommand(const FilterModule& module, FilterHost& host, const std::string& command,
                          const std::vector<std::string>& arguments, const RunOptions& options,
                          const std::string& where);

// Refuses an image the module does not accept (its mode, or its filter case); throws HostError at where.
void checkImageAccepted(const ModuleInfo& info, const HostImage& image, bool hasMask, const std::string& where);

// The filter case of an image: 1 or 2 without alpha, 4 or 5 with it (2 and 5 with a selection).
int filterCaseOf(const HostImage& image, bool hasMask);

// The name of a selector ("start").
std::string selectorName(int16 selector);

}  // namespace hostkit
