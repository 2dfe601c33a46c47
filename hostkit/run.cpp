// The selector sequence of a run, the call of a module's command, and the refusal of images a module does not take.
#include "hostkit/run.h"

#include <algorithm>

#include "hostkit/errors.h"
#include "hostkit/image.h"
#include "hostkit/memory.h"
#include "hostkit/scripting.h"

namespace hostkit {

// A value outside 0 to 5 still gets a readable name, such as "selector 9".
std::string selectorName(int16 selector)
{
    static const char* names[] = {"about", "parameters", "prepare", "start", "continue", "finish"};
    return selector >= 0 && selector <= 5 ? names[selector] : "selector " + std::to_string(selector);
}

int filterCaseOf(const HostImage& image, bool hasMask)
{
    if (image.hasAlpha)
        return hasMask ? filterCaseEditableTransparencyWithSelection : filterCaseEditableTransparencyNoSelection;
    return hasMask ? filterCaseFlatImageWithSelection : filterCaseFlatImageNoSelection;
}

// The mode is checked before the filter case, so an image that fails both is refused for its mode,
// with the list of modes that would do.
void checkImageAccepted(const ModuleInfo& info, const HostImage& image, bool hasMask, const std::string& where)
{
    const int mode = imageModeOf(image);
    if (!moduleAcceptsMode(info.properties, mode, hasMask)) {
        std::string accepted;
        for (int m : acceptedModes(info.properties))
            accepted += (accepted.empty() ? "" : ", ") + imageModeName(m);
        throw HostError(where, "the filter does not accept " + imageModeName(mode) + " images; it accepts " +
                                   (accepted.empty() ? "none" : accepted));
    }
    const int filterCase = filterCaseOf(image, hasMask);
    // Filter cases count from 1 and both tables from 0: an image with alpha and a selection is
    // case 5, so entry 4 decides and caseNames[4] words the refusal. An inputHandling of 0 means
    // the case is not supported.
    if (info.properties.filterCases[filterCase - 1].inputHandling == 0) {
        static const char* caseNames[] = {"a flat image",
                                          "a flat image with a selection",
                                          "a floating selection",
                                          "an image with transparency",
                                          "an image with transparency and a selection",
                                          "protected transparency",
                                          "protected transparency with a selection"};
        throw HostError(where, std::string("the filter cannot work on ") + caseNames[filterCase - 1]);
    }
}

RunOutcome runFilter(PluginMainProc entry, FilterHost& host, const RunOptions& options)
{
    RunOutcome outcome;
    // The descriptor and play mode have to be in place before the first selector, because the
    // filter may read them from its first call on.
    host.setDescriptor(options.descriptor, options.playMode);
    // Calls one selector and records a failure in outcome, so that the sequence below only has to
    // return. The filter's own text is fetched only for errReportString.
    auto step = [&](int16 selector) {
        outcome.result = host.call(entry, selector);
        if (outcome.result != noErr)
            outcome.failedSelector = selector;
        if (outcome.result == errReportString)
            outcome.message = host.reportedError();
        return outcome.result == noErr;
    };
    if (options.mayShowDialog && !step(filterSelectorParameters))
        return outcome;
    // The || stops at the first failure, so Start is never called after a Prepare that answered an
    // error.
    if (!step(filterSelectorPrepare) || !step(filterSelectorStart))
        return outcome;
    // The module asks for more pixels by leaving a request; the host serves it and calls Continue again.
    while (!host.requestsEmpty()) {
        // A failure of the host while it serves the request is booked under Continue, the selector
        // that would have come next; neither Continue nor Finish is then called.
        const OSErr err = host.advance();
        if (err != noErr) {
            outcome.result = err;
            outcome.failedSelector = filterSelectorContinue;
            return outcome;
        }
        if (!step(filterSelectorContinue))
            return outcome;
    }
    if (!step(filterSelectorFinish))
        return outcome;
    // Read only after a successful Finish; after any earlier return written stays empty and
    // recordMode keeps its default.
    outcome.written = host.writtenDescriptor();
    outcome.recordMode = host.descriptorParameters.recordInfo;
    return outcome;
}

CommandOutcome runCommand(const FilterModule& module, FilterHost& host, const std::string& command,
                          const std::vector<std::string>& arguments, const RunOptions& options,
                          const std::string& where)
{
    if (module.command() == nullptr)
        throw HostError(where, "the filter module " + module.path() + " offers no commands");
    CommandOutcome outcome;
    host.setDescriptor(options.descriptor, options.playMode);
    // The command runs on what these selectors set up, so the first error among them ends the run
    // before the command is called. Start, Continue and Finish have no part here.
    for (int16 selector : {filterSelectorParameters, filterSelectorPrepare}) {
        if (selector == filterSelectorParameters && !options.mayShowDialog)
            continue;
        outcome.result = host.call(module.entry(), selector);
        if (outcome.result != noErr) {
            outcome.message = "the " + selectorName(selector) + " step answered " + resultCodeText(outcome.result);
            return outcome;
        }
    }
    // These pointers lead into the strings of arguments, and request points at this vector, so
    // both must stay unchanged until callCommand returns.
    std::vector<const char*> texts;
    for (const std::string& a : arguments)
        texts.push_back(a.c_str());
    const PICommandRequest request{kCurrentCommandVersion, command.c_str(), static_cast<int32>(texts.size()),
                                   texts.data()};
    // Zeroed, so that a command that fills in nothing leaves an empty message and no pixels.
    PICommandReply reply{};
    outcome.result = host.callCommand(module.command(), request, reply);
    // The message is read as a C string on the next line; the forced terminator keeps that read
    // inside the buffer when the module filled it to the end.
    reply.message[kCommandMessageCapacity - 1] = '\0';
    outcome.message = reply.message;
    if (reply.pixels != nullptr) {
        // The bytes are copied and the handle disposed of before any check, so it is released on a
        // failed command and on the throw below as well.
        const std::vector<std::uint8_t> bytes = handleBytes(reply.pixels);
        disposeHandle(reply.pixels);
        // Four bytes a pixel: 40 by 30 needs 4800. A negative side counts as 0, which makes
        // expected 0 and the picture refused.
        const std::size_t expected = static_cast<std::size_t>(std::max(reply.width, 0)) *
                                     static_cast<std::size_t>(std::max(reply.height, 0)) * 4;
        if (outcome.result == noErr) {
            if (expected == 0 || bytes.size() < expected)
                throw HostError(where, "the filter answered a picture of the wrong size");
            HostImage picture = makeImage(reply.width, reply.height, 3, true, 8);
            // Only the expected bytes are copied; a handle may be longer than the picture, and its
            // tail is ignored.
            std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(expected), picture.samples.begin());
            outcome.picture = std::move(picture);
        }
    }
    if (outcome.result == noErr)
        outcome.written = host.writtenDescriptor();
    return outcome;
}

}  // namespace hostkit
