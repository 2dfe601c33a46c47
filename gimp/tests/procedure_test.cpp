// The procedure's arguments as a descriptor: enumerations by their 1-based position, integers checked
// against the published ranges, and refusals that name the argument. No GIMP needed.
#include <gtest/gtest.h>

#include <filesystem>

#include "gimp/procedure.h"
#include "hostkit/errors.h"
#include "hostkit/scripting.h"

namespace {

// Checks how descriptorFromArguments turns a plain list of integers into a descriptor, without
// starting GIMP. The first test converts the list from valid() and looks items up by parameter
// name; the second spoils one value at a time, then drops the last one, and expects a UsageError.
// Both share one filter module, loaded on first use and kept for the rest of the run.
const hostkit::FilterModule& module()
{
    static const std::unique_ptr<hostkit::FilterModule> m =
        hostkit::findFilterModule((std::filesystem::path(PRISMATORIA_BINARY_DIR) / "plugins").string());
    return *m;
}

// glue multiply, overlap 50, ..., shape octagons, stripe kind b, seed 1234.
std::vector<std::int32_t> valid()
{
    return {9, 50, 27, 41, 23, 40, 98, 86, 0, 47, 3, 4, 2, 1234};
}

TEST(GimpProcedure, ValuesBecomeTheDescriptorTheTerminologyNames)
{
    const hostkit::ModuleInfo& info = module().info();
    const hostkit::Descriptor d = gimpbridge::descriptorFromArguments(info, valid());
    const auto value = [&](const char* name) {
        const hostkit::DescriptorItem* item = hostkit::findItem(d, hostkit::findParameter(info, name)->key);
        EXPECT_NE(item, nullptr) << name;
        // EXPECT_NE records the failure but does not stop the test, so a missing item yields an
        // empty value instead of a null dereference.
        return item ? item->value : hostkit::DescriptorValue{};
    };
    EXPECT_EQ(hostkit::codeText(value("glue").code), "GL09");
    EXPECT_EQ(hostkit::codeText(value("shape").code), "Hs04");
    EXPECT_EQ(hostkit::codeText(value("stripe kind").code), "Ht02");
    EXPECT_EQ(value("overlap").integer, 50);
    EXPECT_EQ(value("random seed").integer, 1234);
    EXPECT_EQ(d.size(), valid().size());
}

TEST(GimpProcedure, ValuesOutsideTheirRangesAreRefusedByName)
{
    const struct {
        std::size_t index;
        std::int32_t value;
        const char* where;
        const char* says;
    } cases[] = {
        {0, 0, "glue", "1 to 62"},           {0, 63, "glue", "1 to 62"},
        {1, -1, "overlap", "from 0 to 100"}, {1, 101, "overlap", "from 0 to 100"},
        {10, 5, "merge", "from 1 to 4"},     {12, 5, "stripe-kind", "1 to 4"},
    };
    for (const auto& c : cases) {
        // Starting from a fresh valid list leaves the value under test as the one reason for a
        // refusal.
        std::vector<std::int32_t> values = valid();
        values[c.index] = c.value;
        try {
            gimpbridge::descriptorFromArguments(module().info(), values);
            ADD_FAILURE() << c.where << " = " << c.value << " was taken";
        } catch (const hostkit::UsageError& e) {
            // The error spells the argument with a hyphen, as in stripe-kind, while the lookup by
            // terminology name above uses a space.
            EXPECT_EQ(e.where(), c.where);
            EXPECT_NE(e.message().find(c.says), std::string::npos) << e.message();
        }
    }
    std::vector<std::int32_t> short_ = valid();
    short_.pop_back();
    EXPECT_THROW(gimpbridge::descriptorFromArguments(module().info(), short_), hostkit::UsageError);
}

}  // namespace
