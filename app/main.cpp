// prismatoria: runs the filter module on image files from the command line.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/commands.h"
#include "hostkit/atomic_file.h"
#include "hostkit/errors.h"

namespace {

// An interrupted run leaves no temporary file beside OUTPUT; then the signal does what it would have done.
extern "C" void onFatalSignal(int signal)
{
    hostkit::removePendingTempFile();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, onFatalSignal);
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const app::CommandLine line = app::parseCommandLine(args);
        if (line.help) {
            std::fputs(app::helpText(line.command).c_str(), stdout);
            return 0;
        }
        if (line.command == "apply")
            return app::runApply(line, argv[0]);
        if (line.command == "edit")
            return app::runEdit(line, argv[0]);
        if (line.command == "describe")
            return app::runDescribe(line, argv[0]);
        if (line.command == "psd")
            return app::runPsd(line, argv[0]);
        if (line.command == "gallery")
            return app::runGallery(line, argv[0]);
        if (line.command == "preset")
            return app::runPreset(line, argv[0]);
        return app::runDemo(line, argv[0]);
    } catch (const hostkit::UsageError& e) {
        std::fprintf(stderr, "prismatoria: error: %s: %s\n", e.where().c_str(), e.message().c_str());
        return 2;
    } catch (const hostkit::HostError& e) {
        std::fprintf(stderr, "prismatoria: error: %s: %s\n", e.where().c_str(), e.message().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "prismatoria: error: prismatoria: %s\n", e.what());
        return 1;
    }
}
