// The selector sequence of a run and the refusal of images a module does not take.
#include "hostkit/run.h"

#include "hostkit/errors.h"
#include "hostkit/image.h"

namespace hostkit {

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
    if (info.properties.filterCases[filterCase - 1].inputHandling == 0) {
        static const char* caseNames[] = {"a flat image", "a flat image with a selection", "a floating selection",
                                          "an image with transparency", "an image with transparency and a selection",
                                          "protected transparency", "protected transparency with a selection"};
        throw HostError(where, std::string("the filter cannot work on ") + caseNames[filterCase - 1]);
    }
}

RunOutcome runFilter(PluginMainProc entry, FilterHost& host, const RunOptions& options)
{
    RunOutcome outcome;
    host.setDescriptor(options.descriptor, options.playMode);
    auto step = [&](int16 selector) {
        outcome.result = host.call(entry, selector);
        if (outcome.result != noErr)
            outcome.failedSelector = selector;
        return outcome.result == noErr;
    };
    if (options.mayShowDialog && !step(filterSelectorParameters))
        return outcome;
    if (!step(filterSelectorPrepare) || !step(filterSelectorStart))
        return outcome;
    // The module asks for more pixels by leaving a request; the host serves it and calls Continue again.
    while (!host.requestsEmpty()) {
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
    outcome.written = host.writtenDescriptor();
    outcome.recordMode = host.descriptorParameters.recordInfo;
    return outcome;
}

}  // namespace hostkit
