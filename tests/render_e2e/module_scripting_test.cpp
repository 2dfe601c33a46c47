// Scripting through the host library and the built module: a descriptor that names only some parameters
// sets the rest to their defaults and keeps the seed the filter already had.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "hostkit/module.h"
#include "hostkit/run.h"
#include "hostkit/scripting.h"
#include "tests/support/module_fixture.h"

namespace {

class ModuleScripting : public testsupport::BuiltModuleTest {
protected:
    hostkit::Descriptor descriptorOf(const std::vector<std::string>& assignments) const
    {
        hostkit::Descriptor d;
        for (const std::string& a : assignments)
            hostkit::setItem(d, hostkit::parseSetting(module_->info(), a));
        return d;
    }

    std::int32_t integerOf(const hostkit::Descriptor& d, const std::string& name) const
    {
        const PITermParameter* p = hostkit::findParameter(module_->info(), name);
        const hostkit::DescriptorItem* item = p ? hostkit::findItem(d, p->key) : nullptr;
        return item ? item->value.integer : -12345;
    }
};

hostkit::HostImage gradient()
{
    hostkit::HostImage image = hostkit::makeImage(64, 48, 3, false, 8);
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<std::uint8_t>(i * 7);
    return image;
}

TEST_F(ModuleScripting, OnlyZoomGivenSetsTheRestToDefaultsAndKeepsTheSeed)
{
    // The host keeps the parameters handle between runs, as a paint program does.
    hostkit::RunOptions first;
    first.descriptor = descriptorOf({"random seed=1234", "glue=multiply", "overlap=5", "zoom=50"});
    hostkit::HostImage again = gradient();
    hostkit::FilterHost sameHost(again);
    ASSERT_EQ(hostkit::runFilter(module_->entry(), sameHost, first).result, noErr);
    hostkit::RunOptions zoomOnly;
    zoomOnly.descriptor = descriptorOf({"zoom=10"});
    again = gradient();  // the host's source stays the picture it was made with
    const hostkit::RunOutcome outcome = hostkit::runFilter(module_->entry(), sameHost, zoomOnly);
    ASSERT_EQ(outcome.result, noErr);
    ASSERT_TRUE(outcome.written);
    EXPECT_EQ(integerOf(*outcome.written, "zoom"), 10);
    EXPECT_EQ(integerOf(*outcome.written, "random seed"), 1234) << "the seed the filter had is kept";
    EXPECT_NE(integerOf(*outcome.written, "overlap"), 5) << "overlap is back at its default";

    // The same picture as a fresh filter given the defaults, zoom 10 and that seed.
    hostkit::HostImage fresh = gradient();
    hostkit::FilterHost freshHost(fresh);
    hostkit::RunOptions explicitly;
    explicitly.descriptor = descriptorOf({"zoom=10", "random seed=1234"});
    const hostkit::RunOutcome freshOutcome = hostkit::runFilter(module_->entry(), freshHost, explicitly);
    ASSERT_EQ(freshOutcome.result, noErr);
    EXPECT_EQ(again.samples, fresh.samples);
    EXPECT_NE(again.samples, gradient().samples);
}

}  // namespace
