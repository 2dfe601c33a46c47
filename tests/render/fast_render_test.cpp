// Whole final renders in the fast forms (SIMD pattern rows and composite rows) against the scalar
// reference, byte for byte, at odd sizes, several settings and 1, 2 and all threads.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/pattern_simd.h"
#include "plugin/host_render.h"
#include "render_fixtures.h"

namespace {

using hostkit::HostImage;

// Fills all planes, alpha included, from a generator seeded with seed, so equal arguments give
// equal images. Samples are whole numbers: 0 to 255 at depth 8 and 0 to 32768 at any other depth.
HostImage noiseImage(std::int32_t w, std::int32_t h, int colourPlanes, bool alpha, int depth, unsigned seed)
{
    HostImage image = hostkit::makeImage(w, h, colourPlanes, alpha, depth);
    std::mt19937 random(seed);
    const int full = depth == 8 ? 255 : 32768;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            for (int p = 0; p < image.planes(); ++p)
                hostkit::setSample(image, x, y, p, static_cast<double>(random() % (full + 1)));
    return image;
}

// One render setup. mask says whether the mask image is handed to the host, and change edits the
// default settings just before the render; a null change leaves the defaults.
struct Case {
    const char* name;
    std::int32_t width, height;
    int colourPlanes;
    bool alpha;
    int depth;
    bool mask;
    std::function<void(Settings&)> change;
};

// Renders a copy of source and returns the copy's bytes, so one source can serve many calls. The
// affinity object lives until the return and therefore covers the whole render.
std::vector<std::uint8_t> render(const Case& c, const HostImage& source, const HostImage& mask, bool fast, int threads)
{
    // This switch outlives the call, which is why the fixture turns it back on after each test.
    setPatternSimdEnabled(fast);
    rendertest::ScopedAffinity affinity(threads);
    HostImage image = source;
    hostkit::HostSetup setup;
    if (c.mask)
        setup.mask = &mask;
    hostkit::FilterHost host(image, setup);
    rendertest::ModuleRecords records;
    if (c.change)
        c.change(records.parameters.settings);
    auto state = std::make_unique<PatternState>();
    const int16 result = rendertest::runInHost(host, records, [&](HostCall& call) { renderToHost(call, *state); });
    EXPECT_EQ(result, noErr) << c.name;
    return image.samples;
}

class FastRender : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a test that stops while the scalar form is selected does
    // not pass that on to the next one.
    void TearDown() override { setPatternSimdEnabled(true); }
};

}  // namespace

TEST_F(FastRender, EqualsTheScalarRenderByteForByteOnAnyNumberOfThreads)
{
    const Case cases[] = {
        {"defaults 8-bit RGB", 257, 255, 3, false, 8, false, nullptr},
        {"complexity 100 8-bit RGBA masked", 513, 512, 3, true, 8, true, [](Settings& s) { s.complexity = 100; }},
        {"zoom 0, squares, multiply", 257, 255, 3, false, 8, true,
         [](Settings& s) {
             s.zoom = 0;
             s.shape = 3;
             s.glue = 9;
         }},
        {"colour glue (scalar composite) 16-bit", 257, 255, 3, false, 16, false, [](Settings& s) { s.glue = 15; }},
        {"stripes, merge 3, screen, grey", 513, 512, 1, false, 8, false,
         [](Settings& s) {
             s.stripes = 80;
             s.merge = 3;
             s.glue = 10;
             s.stripeKind = 4;
         }},
    };
    const int all = availableProcessors();
    for (const Case& c : cases) {
        const HostImage source = noiseImage(c.width, c.height, c.colourPlanes, c.alpha, c.depth, 11);
        const HostImage mask = noiseImage(c.width, c.height, 1, false, 8, 12);
        // The reference is scalar on all threads, so the fast render on one thread is compared
        // across both differences at once.
        const std::vector<std::uint8_t> reference = render(c, source, mask, false, all);
        // Without this check, two renders that both left the image untouched would count as equal.
        EXPECT_NE(reference, source.samples) << c.name;
        for (int threads : {1, 2, all})
            EXPECT_EQ(render(c, source, mask, true, threads), reference) << c.name << ", " << threads << " threads";
    }
}

TEST_F(FastRender, EverySizeGivesTheSameBytesOnEveryThreadCount)
{
    struct Size {
        std::int32_t width, height;
    };
    const int all = availableProcessors();
    // With tiles of 256 pixels these give 1, 2, 6 and 12 tiles; 513 columns end in a tile one
    // pixel wide.
    for (Size size : {Size{1, 1}, Size{255, 257}, Size{513, 512}, Size{1000, 700}}) {
        const Case c{"sizes", size.width, size.height, 3, true, 8, true, [](Settings& s) { s.glue = 11; }};
        const HostImage source = noiseImage(c.width, c.height, 3, true, 8, 21);
        const HostImage mask = noiseImage(c.width, c.height, 1, false, 8, 22);
        // Here the reference is the fast form on one thread, so this test compares thread counts
        // alone. With a single processor the loop below has no passes.
        const std::vector<std::uint8_t> reference = render(c, source, mask, true, 1);
        for (int threads = 2; threads <= all; ++threads)
            ASSERT_EQ(render(c, source, mask, true, threads), reference)
                << size.width << "x" << size.height << ", " << threads << " threads";
    }
}
