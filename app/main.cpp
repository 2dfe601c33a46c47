// prismatoria: runs the filter module on image files from the command line.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/scratch_state.h"
#include "hostkit/atomic_file.h"
#include "hostkit/errors.h"
#include "hostkit/memory_limit.h"

namespace {

// An interrupted run leaves no temporary file beside OUTPUT and no scratch folder; then the signal does what
// it would have done, so that a shell sees 128 + the signal's number (130 for SIGINT, 143 for SIGTERM). Once
// the run's output is in place the run is done: the signal is let go and the run ends as it would have.
extern "C" void onFatalSignal(int signal)
{
    if (hostkit::outputInPlace())
        return;
    hostkit::removePendingTempFile();
    app::removeScratchState();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, onFatalSignal);
    // A file size limit (ulimit -f) makes a write fail like a full disk, so the writer reports it and removes
    // its temporary file, instead of the signal ending the program halfway through.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        const app::CommandLine line = app::parseCommandLine(args);
        if (line.bare) {
            std::fputs(app::helpText("").c_str(), stderr);
            return 2;
        }
        if (line.version) {
            std::fputs(app::versionText().c_str(), stdout);
            return 0;
        }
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
        if (line.command == "about")
            return app::runAbout(line, argv[0]);
        if (line.command == "psd")
            return app::runPsd(line, argv[0]);
        if (line.command == "gallery")
            return app::runGallery(line, argv[0]);
        if (line.command == "preset")
            return app::runPreset(line, argv[0]);
        if (line.command == "batch")
            return app::runBatch(line, argv[0]);
        return app::runDemo(line, argv[0]);
    } catch (const hostkit::HostError& e) {
        std::fprintf(stderr, "prismatoria: error: %s: %s\n", e.where().c_str(), e.message().c_str());
        return e.isUsage() ? 2 : 1;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "prismatoria: error: prismatoria: %s\n", hostkit::notEnoughMemory().c_str());
        return 1;
    } catch (const std::system_error& e) {
        // A thread the system cannot start for want of memory (its stack) is a memory refusal too.
        if (e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory)
            std::fprintf(stderr, "prismatoria: error: prismatoria: not enough memory to start a thread (%s)\n",
                         e.code().message().c_str());
        else
            std::fprintf(stderr, "prismatoria: error: prismatoria: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "prismatoria: error: prismatoria: %s\n", e.what());
        return 1;
    }
}
