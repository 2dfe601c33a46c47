// The host library driving the built filter module selector by selector, as a paint program would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "hostkit/memory.h"
#include "hostkit/module.h"
#include "hostkit/run.h"
#include "hostkit/scripting.h"
#include "tests/support/module_fixture.h"

namespace {

// A FilterHost wraps a small image and calls the module's entry point with Prepare, Start,
// Continue for as long as the module requests more, and Finish. The seed goes in as a descriptor
// between Prepare and Start and is looked for in the descriptor the module leaves behind. Lock and
// token counts are read while the host still exists, the number of live handles only once it has
// been destroyed.
class ModuleRun : public testsupport::BuiltModuleTest {};

TEST_F(ModuleRun, SelectorsOneByOneLeaveNothingLockedOrOpen)
{
    hostkit::HostImage image = hostkit::makeImage(8, 6, 3, false, 8);
    // Counted before the host exists, because both the host and the module create handles during
    // the run.
    const std::size_t handlesBefore = hostkit::liveHandleCount();
    {
        hostkit::FilterHost host(image);
        // The host offers 1 MiB; Prepare may lower the figure but not raise it.
        host.record.maxSpace = 1 << 20;
        ASSERT_EQ(host.call(module_->entry(), filterSelectorPrepare), noErr);
        EXPECT_LE(host.record.maxSpace, 1 << 20);
        ASSERT_NE(host.record.parameters, nullptr) << "Prepare without Parameters creates the records";
        EXPECT_EQ(hostkit::handleLockCount(host.record.parameters), 0) << "records are unlocked between calls";

        const hostkit::ModuleInfo& info = module_->info();
        hostkit::Descriptor descriptor;
        const PITermParameter* seed = hostkit::seedParameter(info);
        ASSERT_NE(seed, nullptr);
        descriptor.push_back({seed->key, hostkit::DescriptorValue::makeInteger(1234)});
        // The second argument asks for no dialog, so the run does not wait for a user.
        host.setDescriptor(descriptor, plugInDialogDontDisplay);
        ASSERT_EQ(host.call(module_->entry(), filterSelectorStart), noErr);
        // Each Continue is preceded by advance, and the loop ends when the module leaves its
        // requests empty. A module that requests nothing in Start goes straight to Finish.
        while (!host.requestsEmpty()) {
            ASSERT_EQ(host.advance(), noErr);
            ASSERT_EQ(host.call(module_->entry(), filterSelectorContinue), noErr);
        }
        ASSERT_EQ(host.call(module_->entry(), filterSelectorFinish), noErr);
        EXPECT_EQ(hostkit::handleLockCount(host.record.parameters), 0);
        EXPECT_EQ(hostkit::openDescriptorTokenCount(), 0u);

        // The descriptor the module wrote names only parameters of its own terminology and keeps the seed.
        const std::optional<hostkit::Descriptor> written = host.writtenDescriptor();
        // The optional is dereferenced below, so the test must stop here if nothing was written.
        ASSERT_TRUE(written);
        for (const hostkit::DescriptorItem& item : *written)
            EXPECT_NE(hostkit::findParameter(info, hostkit::codeText(item.key)), nullptr)
                << hostkit::codeText(item.key);
        const hostkit::DescriptorItem* seedItem = hostkit::findItem(*written, seed->key);
        ASSERT_NE(seedItem, nullptr);
        EXPECT_EQ(seedItem->value.integer, 1234);
        const hostkit::Action action = hostkit::makeAction(info, *written);
        // The descriptor goes out to JSON and back and must come out equal, so a recorded action
        // can replay the same settings.
        EXPECT_EQ(hostkit::actionFromJson(hostkit::actionToJson(action, info), info, "written").descriptor, *written);
    }
    // The inner block has ended by now, so the host's destructor has run before the handles are
    // counted.
    EXPECT_EQ(hostkit::liveHandleCount(), handlesBefore) << "the host disposes every handle it or the module made";
}

}  // namespace
