// prismatoria edit: the filter's dialog over an image file; OK writes OUTPUT, Cancel writes nothing.
#include <cstdio>

#include "app/commands.h"
#include "hostkit/errors.h"
#include "hostkit/scripting.h"

namespace app {

int runEdit(const CommandLine& line, const std::string& programPath)
{
    return filterImageFile(line, programPath, true);
}

int dialogRunFailed(const CommandLine& line, const hostkit::RunOutcome& outcome, const std::string& output)
{
    if (outcome.result == userCanceledErr) {
        std::fprintf(stderr, "prismatoria: %s: cancelled in the dialog; %s was not written\n", line.command.c_str(),
                     output.c_str());
        return 3;
    }
    if (outcome.result == errReportString && !outcome.message.empty())
        throw hostkit::HostError(line.command, outcome.message);
    throw hostkit::HostError(line.command, "the " + hostkit::selectorName(outcome.failedSelector) + " step answered " +
                                               hostkit::resultCodeText(outcome.result));
}

std::string editHelpText()
{
    return "Usage: prismatoria edit INPUT OUTPUT [options]\n\n"
           "Opens the filter's dialog on INPUT: bars, number fields and lists for every parameter, the dice,\n"
           "a new seed, reset, next glue mode, two-step undo and a live preview with zoom and panning. OK\n"
           "renders the result and writes OUTPUT (through a temporary file, as apply does); Cancel, Escape or\n"
           "the window's close box writes nothing, leaves the filter's cached settings as they were and exits\n"
           "with status 3.\n\n"
           "The dialog starts from the values the options give (as for apply), or without them from the\n"
           "settings of the filter's last successful run. --record FILE.json records the settings the\n"
           "dialog was closed with.\n\n"
           "The dialog needs a display: an X server named by DISPLAY, a Wayland compositor named by\n"
           "WAYLAND_DISPLAY, or QT_QPA_PLATFORM=offscreen for a window that is never shown. Without one, edit\n"
           "says what is missing and exits with status 1.\n\n"
           "Options: those of apply (prismatoria apply --help): --preset, --action, --set, --seed, --defaults,\n"
           "--record, --mask, --plugins, --threads, --progress, --quiet, --timing.\n"
           "\nExit status: 0 written after OK, 1 failure, 2 usage error, 3 cancelled in the dialog.\n";
}

}  // namespace app
