// prismatoria edit: the filter's dialog over an image file; OK writes OUTPUT, Cancel writes nothing.
#include <cstdio>

#include "app/commands.h"
#include "hostkit/errors.h"
#include "hostkit/scripting.h"

namespace app {

// Adds nothing to the shared filterImageFile but the forced dialog; the status it returns becomes
// the exit status in main.
int runEdit(const CommandLine& line, const std::string& programPath)
{
    return filterImageFile(line, programPath, true);
}

// Cancel is the one outcome that returns; any other result throws, even a success code, so call
// this only for an unfinished run.
int dialogRunFailed(const CommandLine& line, const hostkit::RunOutcome& outcome, const std::string& output)
{
    if (outcome.result == userCanceledErr) {
        std::fprintf(stderr, "prismatoria: %s: cancelled in the dialog; %s was not written\n", line.command.c_str(),
                     output.c_str());
        return 3;
    }
    // With an empty message, errReportString falls through to the throw below, which names the
    // step and result code instead.
    if (outcome.result == errReportString && !outcome.message.empty())
        throw hostkit::HostError(line.command, outcome.message);
    throw hostkit::HostError(line.command, "the " + hostkit::selectorName(outcome.failedSelector) + " step answered " +
                                               hostkit::resultCodeText(outcome.result));
}

}  // namespace app
