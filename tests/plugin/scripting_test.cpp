// The descriptor reader's decision on the dialog and the descriptor test, against the host library's
// descriptor procedures.
#include <gtest/gtest.h>

#include "plugin/scripting.h"
#include "hostkit/descriptor.h"
#include "hostkit/filter_host.h"
#include "hostkit/image.h"
#include "settings/fourcc.h"
#include "settings/settings_ops.h"

namespace {

// Holds what a HostCall points at besides the host record and data slot. callFor hands out
// addresses into this object and into the host, so both must outlive the call.
struct Records {
    ParameterBlock parameters{};
    PluginGlobals globals{};
    int16 result = noErr;
    HostCall callFor(hostkit::FilterHost& host)
    {
        return HostCall{&host.record, &parameters, &globals, &host.dataSlot, &result};
    }
};

// The value 10 differs from the default zoom of 86, so the zoom alone tells whether the descriptor
// was applied.
const hostkit::Descriptor kZoomOnly{{fourCC("0008"), hostkit::DescriptorValue::makeInteger(10)}};

}  // namespace

TEST(ScriptingRead, PlayModeDecidesTheDialogWhetherOrNotADescriptorCame)
{
    hostkit::HostImage image = hostkit::makeImage(8, 8, 1, true, 8);
    struct Case {
        bool withDescriptor;
        int16 playMode;
        bool showDialog;
    } cases[] = {
        {true, plugInDialogDontDisplay, false},  {true, plugInDialogDisplay, true},
        {true, plugInDialogSilent, false},       {false, plugInDialogDisplay, true},
        {false, plugInDialogDontDisplay, false},
    };
    for (const Case& c : cases) {
        hostkit::FilterHost host(image);
        host.setDescriptor(c.withDescriptor ? std::optional(kZoomOnly) : std::nullopt, c.playMode);
        Records r;
        resetSettingsToDefaults(r.parameters.settings);
        // The flag starts as the opposite of the expected answer, so a read that leaves it alone
        // fails in every case.
        r.globals.showDialog = !c.showDialog;
        HostCall call = r.callFor(host);
        readScriptingParameters(call);
        EXPECT_EQ(r.globals.showDialog, c.showDialog) << c.withDescriptor << " " << c.playMode;
        EXPECT_EQ(r.parameters.settings.zoom, c.withDescriptor ? 10 : 86);
        EXPECT_EQ(r.result, noErr);
        // A token still counted here would mean that the reader opened the descriptor and did not
        // close it.
        EXPECT_EQ(hostkit::openDescriptorTokenCount(), 0u);
    }
}

TEST(ScriptingRead, PspAndIncompleteHostsKeepTheDialogFlag)
{
    hostkit::HostImage image = hostkit::makeImage(8, 8, 3, false, 8);
    for (bool psp : {true, false}) {
        hostkit::FilterHost host(image);
        host.setDescriptor(kZoomOnly, plugInDialogDontDisplay);
        // Each pass spoils one condition only: first the host signature, then the version of the
        // descriptor parameters. The play mode asks for no dialog, so a flag that stays true shows
        // that the play mode was ignored too.
        if (psp)
            host.record.hostSig = fourCC("PSP9");
        else
            host.descriptorParameters.descriptorParametersVersion = 1;
        Records r;
        resetSettingsToDefaults(r.parameters.settings);
        r.globals.showDialog = true;
        HostCall call = r.callFor(host);
        EXPECT_FALSE(hasScriptingDescriptor(host.record));
        readScriptingParameters(call);
        EXPECT_TRUE(r.globals.showDialog) << psp;
        EXPECT_EQ(r.parameters.settings.zoom, 86) << psp;
        EXPECT_NE(host.descriptorParameters.descriptor, nullptr) << "the descriptor stays with the host";
    }
}

TEST(ScriptingRead, TheDescriptorTestOpensAndClosesWithoutConsuming)
{
    hostkit::HostImage image = hostkit::makeImage(8, 8, 3, false, 8);
    hostkit::FilterHost host(image);
    EXPECT_FALSE(hasScriptingDescriptor(host.record)) << "no descriptor";
    host.setDescriptor(kZoomOnly, plugInDialogDontDisplay);
    EXPECT_TRUE(hasScriptingDescriptor(host.record));
    EXPECT_TRUE(hasScriptingDescriptor(host.record)) << "asking twice finds it again";
    EXPECT_EQ(hostkit::openDescriptorTokenCount(), 0u);
    // The handle must still decode after two tests, because the later read depends on the test
    // leaving the descriptor in place.
    ASSERT_TRUE(hostkit::descriptorFromHandle(host.descriptorParameters.descriptor).has_value());
    EXPECT_TRUE(descriptorsAvailable(host.record));
    // One missing procedure is enough to make the whole set count as unavailable, even with a
    // descriptor present.
    host.readDescriptorProcs.getPinnedUnitFloatProc = nullptr;
    EXPECT_FALSE(descriptorsAvailable(host.record));
}
