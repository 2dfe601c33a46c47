// The built module's final render asks the host only for pixels it has not written yet: a host that keeps no
// copy of the image never needs to read the original again, and leaves the pixels a copying host leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "hostkit/filter_host.h"
#include "hostkit/run.h"
#include "hostkit/scripting.h"
#include "tests/support/module_fixture.h"

namespace {

// Runs the built filter twice on the same random picture, once with a plain host and once with a
// host given a callback that supplies the original again. The callback counts its calls, so a
// count of zero shows that the second run never asked for pixels already overwritten. Equal
// samples from both runs then show that the result did not suffer. The cases vary depth, planes,
// alpha and selection, and one fixed random seed keeps the pattern the same throughout.
class ModuleOriginal : public testsupport::BuiltModuleTest {};

hostkit::HostImage noise(int width, int height, int colourPlanes, bool alpha, int depth, unsigned seed)
{
    hostkit::HostImage image = hostkit::makeImage(width, height, colourPlanes, alpha, depth);
    std::mt19937 rng(seed);
    if (depth == 32) {
        // The samples are raw bytes, so wider values are copied in with memcpy. Floats run from 0
        // to 1 in steps of 1/1000, and 16-bit values from 0 to 32768, not 65535.
        for (std::size_t i = 0; i + 4 <= image.samples.size(); i += 4) {
            const float v = static_cast<float>(rng() % 1001) / 1000.0f;
            std::memcpy(&image.samples[i], &v, 4);
        }
    } else if (depth == 16) {
        for (std::size_t i = 0; i + 2 <= image.samples.size(); i += 2) {
            const auto v = static_cast<std::uint16_t>(rng() % 32769);
            std::memcpy(&image.samples[i], &v, 2);
        }
    } else {
        for (std::uint8_t& s : image.samples)
            s = static_cast<std::uint8_t>(rng());
    }
    return image;
}

TEST_F(ModuleOriginal, TheFinalRenderNeverReadsWhatItWrote)
{
    struct Case {
        const char* name;
        int width, height, colourPlanes;
        bool alpha;
        int depth;
        bool masked;
    } cases[] = {
        {"RGB 8-bit over several rows of tiles", 600, 530, 3, false, 8, false},
        {"RGBA 16-bit", 300, 260, 3, true, 16, false},
        {"grey 8-bit with a selection", 270, 300, 1, false, 8, true},
        {"RGB 32-bit float with a selection", 257, 100, 3, false, 32, true},
    };
    hostkit::RunOptions options;
    hostkit::setItem(options.descriptor.emplace(), hostkit::parseSetting(module_->info(), "random seed=77"));
    unsigned seed = 1;
    for (const Case& c : cases) {
        const hostkit::HostImage original = noise(c.width, c.height, c.colourPlanes, c.alpha, c.depth, seed++);
        hostkit::HostImage mask = noise(c.width, c.height, 1, false, 8, seed++);
        hostkit::HostSetup setup;
        // The setup only points at the mask, so the mask is declared in the loop body, where it
        // outlives both hosts.
        setup.mask = c.masked ? &mask : nullptr;

        hostkit::HostImage copied = original;
        {
            hostkit::FilterHost host(copied, setup);
            ASSERT_EQ(hostkit::runFilter(module_->entry(), host, options).result, noErr) << c.name;
        }
        hostkit::HostImage inPlace = original;
        int rereads = 0;
        // Set only after the first run, so that the copying host is built without it.
        setup.rereadOriginal = [&] {
            ++rereads;
            return original;
        };
        hostkit::FilterHost host(inPlace, setup);
        ASSERT_EQ(hostkit::runFilter(module_->entry(), host, options).result, noErr) << c.name;
        EXPECT_EQ(rereads, 0) << c.name;
        EXPECT_FALSE(host.keepsOriginal()) << c.name;
        EXPECT_EQ(inPlace.samples, copied.samples) << c.name;
        // Without this, a filter that wrote nothing would pass the checks above.
        EXPECT_NE(inPlace.samples, original.samples) << c.name;
    }
}

}  // namespace
