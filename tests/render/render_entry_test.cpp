// The render entry points over the host library's FilterRecord: the final render, the preview with its
// restored view state, renders into store images, the preview source, progress and host failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "engine/pattern_state.h"
#include "engine/pixel_render.h"
#include "plugin/host_render.h"
#include "plugin/host_services.h"
#include "plugin/load_from_host.h"
#include "plugin/module_resources.h"
#include "hostkit/memory.h"
#include "image/tiled_image.h"
#include "render/pattern_tile.h"
#include "render_fixtures.h"

namespace {

using hostkit::FilterHost;
using hostkit::HostImage;
using rendertest::ModuleRecords;
using rendertest::runInHost;

struct Size {
    std::int32_t width, height;
};

// Builds a repeatable image whose samples, alpha included, are one of 1001 even steps from 0 to
// full scale. A draw of 500 gives 127 at 8 bits (127.5 cut down), 16384 at 16 bits and 0.5 at 32
// bits.
HostImage randomImage(std::int32_t w, std::int32_t h, int colourPlanes, bool alpha, int depth, unsigned seed = 5)
{
    HostImage image = hostkit::makeImage(w, h, colourPlanes, alpha, depth);
    std::mt19937 random(seed);
    const double full = depth == 8 ? 255 : depth == 16 ? 32768 : 1.0;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            for (int p = 0; p < image.planes(); ++p) {
                const double v = (random() % 1001) / 1000.0 * full;
                // Integer depths get whole numbers, so a sample read back later can be compared
                // exactly; 32-bit samples keep their fraction.
                hostkit::setSample(image, x, y, p, depth == 32 ? v : std::floor(v));
            }
    return image;
}

// Everything a test checks after one final render: the image as the host was left with it, the
// job's report, the selector result and how often the host was called.
struct Rendered {
    HostImage image;
    TileJobReport report;
    int16 result = 0;
    int progressCalls = 0;
    int advanceCalls = 0;
    int hostBuffers = 0;
};

// The counting allocator below has to convert to a plain function pointer, so it cannot capture
// anything. Its counter and the procedure it forwards to are therefore reached through
// function-local statics.
int& hostBufferCount()
{
    static int count = 0;
    return count;
}
AllocateBufferProc& hostAllocate()
{
    static AllocateBufferProc allocate = nullptr;
    return allocate;
}

// Runs one final render on a copy of source with default settings apart from the glue mode, and
// collects the host's view of it. A null mask means no selection.
Rendered renderFinal(const HostImage& source, int glueMode = 12, const HostImage* mask = nullptr)
{
    // The host works directly on out.image, so source stays as it was and can be compared with the
    // result.
    Rendered out{source, {}, 0, 0, 0, 0};
    hostkit::HostSetup setup;
    setup.mask = mask;
    FilterHost host(out.image, setup);
    host.onProgress = [&](int32, int32) { ++out.progressCalls; };
    // The host's own procedure has to be saved before it is replaced; saved afterwards, the
    // wrapper would forward to itself without end. The counter restarts here because it is shared
    // by all calls.
    hostAllocate() = host.bufferProcs.allocateProc;
    hostBufferCount() = 0;
    host.bufferProcs.allocateProc = [](int32 size, BufferID* id) {
        ++hostBufferCount();
        return hostAllocate()(size, id);
    };
    ModuleRecords records;
    records.parameters.settings.glue = glueMode;
    auto state = std::make_unique<PatternState>();
    out.result = runInHost(host, records, [&](HostCall& call) { out.report = renderToHost(call, *state); });
    out.advanceCalls = host.advanceCount();
    out.hostBuffers = hostBufferCount();
    return out;
}

TEST(RenderToHost, RendersEveryTileReportsProgressOnceAndRestoresTheRequest)
{
    const HostImage source = randomImage(300, 200, 3, false, 8);
    // Taken before the render, so buffers that were already alive do not matter; only a difference
    // made by renderFinal shows.
    const std::size_t buffersBefore = hostkit::liveBufferCount();
    const Rendered r = renderFinal(source);
    EXPECT_EQ(hostkit::liveBufferCount(), buffersBefore) << "every tile buffer goes back to the host";
    EXPECT_EQ(r.hostBuffers, 2) << "tile buffers come from the host's buffer procedures";
    EXPECT_EQ(r.result, noErr);
    // 300 x 200 pixels make two tiles, 256 and 44 columns wide, hence two completed tiles, two
    // buffers and two advanceState calls.
    EXPECT_EQ(r.report.tilesCompleted, 2);
    EXPECT_EQ(r.advanceCalls, 2);
    EXPECT_EQ(r.progressCalls, 1) << "a render under 2 seconds reports once, after its first tile";
    // Each comparison adds 0 or 1. Some filtered samples may happen to equal the source, so the
    // test asks for more than half rather than all.
    std::size_t changed = 0;
    for (std::size_t i = 0; i < source.samples.size(); ++i)
        changed += source.samples[i] != r.image.samples[i];
    EXPECT_GT(changed, source.samples.size() / 2) << "the whole image is filtered";
}

TEST(RenderToHost, SameBytesWithOneTwoAndAllThreadsAndOnEveryRepeat)
{
    // The sizes sit just beside multiples of 256: 257 x 255 gives two tiles, the second one column
    // wide, and 513 x 512 gives six.
    for (Size size : {Size{257, 255}, Size{513, 512}}) {
        const HostImage source = randomImage(size.width, size.height, 3, true, 16);
        std::vector<std::uint8_t> reference;
        {
            rendertest::ScopedAffinity one(1);
            const Rendered r = renderFinal(source);
            EXPECT_EQ(r.report.slots, 1);
            reference = r.image.samples;
        }
        {
            rendertest::ScopedAffinity two(2);
            const Rendered r = renderFinal(source);
            EXPECT_EQ(r.report.slots, std::min(2 * kTilesInFlightPerWorker, r.report.tilesCompleted))
                << "the tiles in flight of two workers";
            EXPECT_EQ(r.image.samples, reference);
        }
        // Both affinity scopes have ended by now, so these repeats run without a limit and must
        // still match the one-thread bytes.
        for (int repeat = 0; repeat < 2; ++repeat)
            EXPECT_EQ(renderFinal(source).image.samples, reference) << size.width << " repeat " << repeat;
    }
}

// The final render on a host that serves the module's own filter cases, as prismatoria apply and the GIMP
// bridge do: the source comes matted onto black where the image is transparent.
HostImage renderWithModuleCases(const HostImage& source, const HostImage* mask, int glueMode)
{
    HostImage image = source;
    hostkit::HostSetup setup;
    setup.mask = mask;
    const PIPropertyListInfo info = modulePropertyListInfo();
    // The array must hold at least as many entries as info.filterCases, since the copy below takes
    // its length from the source and not from the array.
    std::array<PIFilterCaseInfo, 7> cases{};
    std::copy(std::begin(info.filterCases), std::end(info.filterCases), cases.begin());
    setup.filterCases = cases;
    FilterHost host(image, setup);
    ModuleRecords records;
    records.parameters.settings.glue = glueMode;
    auto state = std::make_unique<PatternState>();
    EXPECT_EQ(runInHost(host, records, [&](HostCall& call) { renderToHost(call, *state); }), noErr);
    return image;
}

TEST(RenderToHost, UnselectedPixelsKeepTheirColourAndPartlySelectedOnesFadeFromIt)
{
    struct Layout {
        int colourPlanes;
        bool alpha;
    };
    const Layout layouts[] = {{3, true}, {1, true}, {3, false}, {1, false}};
    // 300 columns: the ramp mask x % 256 takes every byte value, in two tiles.
    const std::int32_t w = 300, h = 7;
    // The three masks start as equal copies: none stays zero, all is filled with 255, and ramp
    // gets its columns below. Column 255 is fully selected and column 256, the first of the second
    // tile, is back at 0.
    HostImage none = hostkit::makeImage(w, h, 1, false, 8), all = none, ramp = none;
    std::fill(all.samples.begin(), all.samples.end(), 255);
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            ramp.pixel(x, y)[0] = static_cast<std::uint8_t>(x % 256);
    for (const int depth : {8, 16, 32})
        for (const Layout& l : layouts)
            for (const int glueMode : {1, 12, 30}) {
                SCOPED_TRACE(::testing::Message() << depth << " bits, " << l.colourPlanes << " colour planes"
                                                  << (l.alpha ? " and alpha" : "") << ", glue " << glueMode);
                // Random samples, alpha among them: clear, partly and fully opaque pixels.
                const HostImage source = randomImage(w, h, l.colourPlanes, l.alpha, depth, 11);
                // The render without a mask is the far end of the fade; the image itself is the
                // near end.
                const HostImage filtered = renderWithModuleCases(source, nullptr, glueMode);
                EXPECT_EQ(renderWithModuleCases(source, &none, glueMode).samples, source.samples)
                    << "where the mask is 0 every sample stays as it was";
                EXPECT_EQ(renderWithModuleCases(source, &all, glueMode).samples, filtered.samples)
                    << "a full mask gives the render without a selection";

                // Between them each sample lies that fraction of the way from the image's own sample to the
                // filtered one, within the step that truncating a single-precision value to 8 or 16 bits takes.
                const HostImage faded = renderWithModuleCases(source, &ramp, glueMode);
                // Example at 8 bits: from 100 to 200 with a mask value of 51 the fraction is 0.2
                // and 120 is expected. 119 is within the step, 118 is not.
                const double step = depth == 32 ? 1e-6 : 1.01;
                int far = 0;
                std::string first;
                for (std::int32_t y = 0; y < h; ++y)
                    for (std::int32_t x = 0; x < w; ++x)
                        for (int p = 0; p < source.planes(); ++p) {
                            const double o = hostkit::sampleAt(source, x, y, p);
                            const double f = hostkit::sampleAt(filtered, x, y, p);
                            const double m = ramp.pixel(x, y)[0] / 255.0;
                            const double expected = o + (f - o) * m;
                            const double got = hostkit::sampleAt(faded, x, y, p);
                            // Deviations are counted instead of asserted one by one, so a bad
                            // combination gives one message. far++ runs only for a deviating
                            // sample and equals 0 just once, so the text describes the first.
                            if (std::abs(got - expected) > step && far++ == 0)
                                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") plane " +
                                        std::to_string(p) + ": " + std::to_string(got) + " for " +
                                        std::to_string(expected);
                        }
                EXPECT_EQ(far, 0) << "first at " << first;
            }
}

// What the host sees of a final render while the composite runs on the workers: every request and every
// progress report on the thread that called the module, each tile's rectangle once, in tile order, and
// the same on one, two and all processors.
TEST(RenderToHost, TheHostIsCalledFromTheModulesThreadOnlyOnceForEachTileInTileOrder)
{
    // One advanceState call: the thread it came from and the input rectangle that was set at that
    // moment.
    struct Seen {
        std::thread::id thread;
        VRect in;
    };
    // These are static because the advanceState replacement is a plain function pointer and cannot
    // capture locals. They also outlive each pass, so both lists are cleared before the next
    // render.
    static std::vector<Seen> requests;
    static std::vector<std::thread::id> progress;
    static AdvanceStateProc real = nullptr;
    static FilterHost* active = nullptr;
    const HostImage source = randomImage(1100, 530, 3, false, 8);  // 5 x 3 tiles, the last ones short
    for (const int processors : {1, 2, 15}) {
        SCOPED_TRACE(processors);
        rendertest::ScopedAffinity limit(processors);
        HostImage image = source;
        FilterHost host(image);
        active = &host;
        // Read before the replacement goes in, so the wrapper reaches the host's own procedure.
        real = host.record.advanceState;
        requests.clear();
        progress.clear();
        host.record.advanceState = [] {
            // The rectangle is recorded before the call is forwarded, while it is still the one
            // being asked for.
            requests.push_back({std::this_thread::get_id(), active->inRect()});
            return real();
        };
        host.onProgress = [](int32, int32) { progress.push_back(std::this_thread::get_id()); };
        ModuleRecords records;
        auto state = std::make_unique<PatternState>();
        const std::thread::id caller = std::this_thread::get_id();
        TileJobReport report;
        EXPECT_EQ(runInHost(host, records, [&](HostCall& call) { report = renderToHost(call, *state); }), noErr);
        // The loop below turns k into a place in a grid of five columns, which makes sense only
        // for exactly 15 requests. Request 7 is column 2 of row 1, so left is 512 and top 256;
        // request 14 is the short corner tile, ending at 1100 and 530.
        ASSERT_EQ(requests.size(), 15u);
        for (std::size_t k = 0; k < requests.size(); ++k) {
            const std::int32_t left = 256 * static_cast<std::int32_t>(k % 5),
                               top = 256 * static_cast<std::int32_t>(k / 5);
            EXPECT_EQ(requests[k].thread, caller) << k;
            EXPECT_EQ(requests[k].in.left, left) << k;
            EXPECT_EQ(requests[k].in.top, top) << k;
            EXPECT_EQ(requests[k].in.right, std::min(left + 256, 1100)) << k;
            EXPECT_EQ(requests[k].in.bottom, std::min(top + 256, 530)) << k;
        }
        // Progress is reported at most every two whole seconds of the clock, so a slow build (a sanitizer's
        // -O0) may see a second report; each comes on the module's thread.
        ASSERT_GE(progress.size(), 1u);
        for (const std::thread::id& reporter : progress)
            EXPECT_EQ(reporter, caller);
        // The band count is checked only with more than one processor; a single one makes no such
        // promise here.
        if (processors > 1) {
            EXPECT_EQ(report.compositeBands, report.bands) << "every band is glued on by the job's band threads";
        }
        // The host ends with this pass, so the static pointer to it is dropped first.
        active = nullptr;
    }
}

TEST(RenderToHost, AHostErrorStaysInTheResultAndTheJobStillEnds)
{
    // Static for the same reason as in the previous test: the replacement has no captures. The
    // counter is set to 0 before the render starts.
    static int calls = 0;
    static AdvanceStateProc real = nullptr;
    HostImage image = randomImage(600, 300, 3, false, 8);
    const HostImage original = image;
    FilterHost host(image);
    real = host.record.advanceState;
    calls = 0;
    // The second tile's request fails; later tiles make no requests and the job completes.
    host.record.advanceState = [] { return ++calls == 2 ? OSErr{-1234} : real(); };
    ModuleRecords records;
    auto state = std::make_unique<PatternState>();
    TileJobReport report;
    const int16 result = runInHost(host, records, [&](HostCall& call) { report = renderToHost(call, *state); });
    // The host's own error code must come back unchanged as the selector result.
    EXPECT_EQ(result, -1234);
    // 600 x 300 is three columns by two rows. All six tiles count as completed although
    // advanceState was called just twice, so this number alone does not tell that a render
    // succeeded.
    EXPECT_EQ(report.tilesCompleted, 6);
    EXPECT_EQ(calls, 2);
}

// Calls the two tile steps directly, without the job around them. The tile gets a rectangle and
// nothing else, and neither step may then call advanceState.
TEST(RenderToHost, ATileWithoutABufferMakesNoHostRequest)
{
    HostImage image = randomImage(16, 16, 3, false, 8);
    FilterHost host(image);
    ModuleRecords records;
    runInHost(host, records, [&](HostCall& call) {
        FilterRecordHost renderHost(call);
        PatternJob job;
        job.host = &renderHost;
        job.composite.target = kTargetHost;
        RenderTile tile;
        tile.rect = {0, 0, 16, 16};
        runPatternRows(job, tile, tile.rect.top, tile.rect.bottom);
        finishPatternTile(job, tile);
    });
    EXPECT_EQ(host.advanceCount(), 0);
}

TEST(RenderToPreviewBuffer, LeavesTheViewStateAsItFoundIt)
{
    HostImage image = randomImage(500, 400, 3, false, 8);
    FilterHost host(image);
    ModuleRecords records;
    ParameterBlock& pb = records.parameters;
    PluginGlobals& g = records.globals;
    // Scale, origin, target and zoom all get values other than the defaults, so a render that
    // reset one instead of restoring it would be noticed.
    pb.previewScale = 3;
    pb.viewOriginX = 7;
    pb.viewOriginY = 5;
    pb.renderTarget = kTargetPreview;
    pb.settings.zoom = 30;
    g.previewArea = {0, 0, 443, 542};
    std::vector<std::uint8_t> buffer;
    runInHost(host, records, [&](HostCall& call) {
        // The order matters: the preview rectangle gives the width and height, these give the
        // plane size, and that sizes the buffer. The buffer's address is taken last because assign
        // may move its storage.
        setPreviewRect(call, pb.previewScale);
        g.previewWidth = g.previewRect.width();
        g.previewHeight = g.previewRect.height();
        g.previewPlanes = 3;
        g.previewPlaneSize = g.previewWidth * g.previewHeight;
        buffer.assign(3 * static_cast<std::size_t>(g.previewPlaneSize), 0);
        g.previewBuffer = buffer.data();
        // Twelve different numbers, so restoring one rectangle from another, or swapping two
        // edges, fails the comparison.
        const PixelRect in{1, 2, 3, 4}, out{5, 6, 7, 8}, mask{9, 10, 11, 12};
        setInRect(*call.record, in);
        setOutRect(*call.record, out);
        setMaskRect(*call.record, mask);
        const Settings before = pb.settings;
        const PixelRect previewRect = g.previewRect;
        // The temporary PatternState lives until the end of this statement, which is long enough
        // for the render.
        const TileJobReport report = renderToPreviewBuffer(call, *std::make_unique<PatternState>());
        EXPECT_EQ(report.tilesCompleted, 1);
        EXPECT_EQ(getInRect(*call.record), in);
        EXPECT_EQ(getOutRect(*call.record), out);
        EXPECT_EQ(getMaskRect(*call.record), mask);
        EXPECT_EQ(pb.previewScale, 3);
        EXPECT_EQ(pb.viewOriginX, 7);
        EXPECT_EQ(pb.viewOriginY, 5);
        EXPECT_EQ(pb.renderTarget, kTargetPreview);
        EXPECT_EQ(g.previewRect, previewRect);
        EXPECT_EQ(std::memcmp(&before, &pb.settings, sizeof before), 0);
        // The render area must be back to its empty value once the preview is finished.
        EXPECT_EQ(renderArea(), PixelRect{});
    });
    // At scale 3 the 500 x 400 image shrinks to 166 x 133, with fractions dropped; the rectangle
    // lists top, left, bottom, right.
    EXPECT_EQ(g.previewRect, (PixelRect{0, 0, 133, 166}));
    // The buffer was zeroed before the render, so a nonzero byte must have been written by it.
    std::size_t nonZero = 0;
    for (std::uint8_t b : buffer)
        nonZero += b != 0;
    EXPECT_GT(nonZero, buffer.size() / 2);
}

// At 100 % the preview holds the final render's pixels in 8 bits: at 8 bits the bytes themselves, at 32
// bits the pattern without a glue mode, as the final render writes it, whatever the glue mode says.
TEST(RenderToPreviewBuffer, AtFullScaleShowsTheFinalRenderPlaneByPlane)
{
    struct Case {
        int depth;
        int glue;
    };
    for (const Case c : {Case{8, 44}, Case{8, 9}, Case{32, 9}, Case{32, 44}}) {
        const HostImage source = randomImage(300, 280, 3, false, c.depth);
        const Rendered final = renderFinal(source, c.glue);
        HostImage image = source;
        FilterHost host(image);
        ModuleRecords records;
        records.parameters.settings.glue = c.glue;
        PluginGlobals& g = records.globals;
        g.previewArea = {0, 0, 443, 542};
        std::vector<std::uint8_t> buffer;
        runInHost(host, records, [&](HostCall& call) {
            // The 300 x 280 image fits the preview area at scale 1, so preview and final render
            // cover the same pixels.
            setPreviewRect(call, 1);
            g.previewWidth = g.previewRect.width();
            g.previewHeight = g.previewRect.height();
            g.previewPlanes = 3;
            g.previewPlaneSize = g.previewWidth * g.previewHeight;
            buffer.assign(3 * static_cast<std::size_t>(g.previewPlaneSize), 0);
            g.previewBuffer = buffer.data();
            renderToPreviewBuffer(call, *std::make_unique<PatternState>());
        });
        // The index below uses 300 and 280 as fixed numbers, so another preview size has to stop
        // the test here.
        ASSERT_EQ(g.previewWidth, 300);
        ASSERT_EQ(g.previewHeight, 280);
        for (std::int32_t y = 0; y < 280; ++y)
            for (std::int32_t x = 0; x < 300; ++x)
                for (int p = 0; p < 3; ++p) {
                    // An 8-bit sample is compared as it is; a 32-bit one first goes through
                    // storedByte to become the byte the preview should hold.
                    const std::uint8_t written =
                        c.depth == 8 ? final.image.pixel(x, y)[p]
                                     : storedByte(static_cast<float>(hostkit::sampleAt(final.image, x, y, p)));
                    // The preview keeps whole planes one after another, 84000 bytes each: plane 1,
                    // row 2, column 3 is at 84000 + 600 + 3 = 84603.
                    ASSERT_EQ(buffer[static_cast<std::size_t>(p) * 300 * 280 + y * 300 + x], written)
                        << c.depth << "-bit, glue " << c.glue << ", " << x << "," << y << " plane " << p;
                }
    }
}

TEST(RenderToImage, AStoreImageOfTheSourceSizeGetsTheFinalRenderPixels)
{
    const HostImage source = randomImage(520, 300, 3, false, 8);
    // The expected pixels come from a final render with the same glue mode, 30, that the records
    // get below.
    const Rendered final = renderFinal(source, 30);
    HostImage image = source;
    FilterHost host(image);
    ModuleRecords records;
    records.parameters.settings.glue = 30;
    TiledImage store;
    initTiledImage(store, nullptr);
    ASSERT_TRUE(allocateTiledImage(store, 520, 300, PixelFormat::Rgba8, kEdgeModeClamp));
    runInHost(host, records, [&](HostCall& call) {
        renderToImage(call, *std::make_unique<PatternState>(), store);
        // The target must read kTargetHost after the call, so a later final render goes to the
        // host image.
        EXPECT_EQ(records.parameters.renderTarget, kTargetHost);
    });
    EXPECT_EQ(image.samples, source.samples) << "a render into an image leaves the host image alone";
    for (std::int32_t y = 0; y < 300; ++y)
        for (std::int32_t x = 0; x < 520; ++x) {
            const IntChannels c = getPixelRgba8(x, y, store, 0);
            const std::uint8_t* want = final.image.pixel(x, y);
            ASSERT_EQ(c.r, want[0]) << x << "," << y;
            ASSERT_EQ(c.g, want[1]);
            ASSERT_EQ(c.b, want[2]);
            // The source has no alpha plane, so the store image must come out opaque.
            ASSERT_EQ(c.a, 255);
        }
    releaseTiledImage(store);
}

// A no to the first question, before anything is read: the image is neither loaded nor rendered.
TEST(RenderToImage, AStopQuestionAnsweredNoLeavesTheImageAsItWas)
{
    HostImage image = randomImage(600, 300, 3, false, 8);
    FilterHost host(image);
    ModuleRecords records;
    TiledImage store;
    initTiledImage(store, nullptr);
    ASSERT_TRUE(allocateTiledImage(store, 600, 300, PixelFormat::Rgba8, kEdgeModeClamp));
    for (std::int32_t y = 0; y < 300; ++y)
        for (std::int32_t x = 0; x < 600; ++x)
            putPixelRgba8(x, y, store, 0, 1, 2, 3, 4);
    int asked = 0;
    // The first question raises asked to 1, and 1 < 1 is false, so the answer is no from the
    // start. The counter then shows whether anything asked again.
    const std::function<bool()> no = [&asked] { return ++asked < 1; };
    TileJobReport report;
    runInHost(host, records,
              [&](HostCall& call) { report = renderToImage(call, *std::make_unique<PatternState>(), store, no); });
    EXPECT_TRUE(report.stopped);
    EXPECT_EQ(report.tilesCompleted, 0);
    EXPECT_EQ(asked, 1) << "nothing is asked once it said no";
    // Every seventh row and column is enough here; each checked pixel must still hold the 1, 2, 3,
    // 4 written before the render.
    for (std::int32_t y = 0; y < 300; y += 7)
        for (std::int32_t x = 0; x < 600; x += 7) {
            const IntChannels c = getPixelRgba8(x, y, store, 0);
            ASSERT_TRUE(c.r == 1 && c.g == 2 && c.b == 3 && c.a == 4) << x << "," << y;
        }
    releaseTiledImage(store);
}

TEST(LoadFromHost, FillsLevelZeroWithGreyAlphaAndEdgeReplication)
{
    // The 3 x 2 image is smaller than the 5 x 3 store, so columns 3 and 4 and row 2 have to be
    // filled by repeating the edge.
    HostImage image = randomImage(3, 2, 1, true, 16);
    FilterHost host(image);
    ModuleRecords records;
    TiledImage store, wrongFormat;
    initTiledImage(store, nullptr);
    initTiledImage(wrongFormat, nullptr);
    ASSERT_TRUE(allocateTiledImage(store, 5, 3, PixelFormat::Rgba16, kEdgeModeClamp));
    ASSERT_TRUE(allocateTiledImage(wrongFormat, 5, 3, PixelFormat::Rgba8, kEdgeModeClamp));
    runInHost(host, records, [&](HostCall& call) {
        loadFromHost(call, wrongFormat);
        // Checked between the two loads, because the second one does read from the host and raises
        // the count.
        EXPECT_EQ(host.advanceCount(), 0) << "an image whose format is not the host's is not read";
        loadFromHost(call, store);
    });
    for (std::int32_t y = 0; y < 3; ++y)
        for (std::int32_t x = 0; x < 5; ++x) {
            // The nearest source pixel: store pixel (4, 2) must repeat image pixel (2, 1). The
            // grey value is expected in all three colour channels and plane 1 in alpha.
            const std::int32_t sx = std::min(x, 2), sy = std::min(y, 1);
            const IntChannels c = getPixelRgba16(x, y, store, 0);
            const auto grey = static_cast<std::int32_t>(hostkit::sampleAt(image, sx, sy, 0));
            EXPECT_EQ(c.r, grey);
            EXPECT_EQ(c.g, grey);
            EXPECT_EQ(c.b, grey);
            EXPECT_EQ(c.a, static_cast<std::int32_t>(hostkit::sampleAt(image, sx, sy, 1)));
        }
    releaseTiledImage(store);
    releaseTiledImage(wrongFormat);
}

TEST(FetchPreviewSource, ConvertsEveryDepthToEightBits)
{
    struct Case {
        int depth;
        double value;
        int expected;
    };
    // Half scale, 127.5, becomes 127, and 32-bit values outside 0 to 1 are clamped. The 1285 case
    // is the sharp one: 1285 * 255 / 32768 is just under 10, so cutting that product down would
    // give 9 where 10 is expected.
    const Case cases[] = {{8, 77, 77},    {16, 0, 0},     {16, 32768, 255}, {16, 16384, 127},
                          {16, 1285, 10}, {32, 0.5, 127}, {32, 1.5, 255},   {32, -0.25, 0}};
    for (const Case& c : cases) {
        HostImage image = hostkit::makeImage(4, 3, 3, false, c.depth);
        for (int p = 0; p < 3; ++p)
            hostkit::setSample(image, 2, 1, p, c.value);
        FilterHost host(image);
        ModuleRecords records;
        records.globals.previewArea = {0, 0, 100, 100};
        // Three planes of 4 x 3 bytes, filled with 99 so that a byte the fetch never wrote cannot
        // pass for the 0 expected at the first pixel.
        std::vector<std::uint8_t> buffer(3 * 12, 99);
        records.globals.previewBuffer = buffer.data();
        records.globals.previewPlanes = 3;
        records.globals.previewPlaneSize = 12;
        runInHost(host, records, [&](HostCall& call) { fetchPreviewSource(call); });
        for (int p = 0; p < 3; ++p) {
            // Only pixel (2, 1) was set, which is byte 1 * 4 + 2 = 6 of each 12-byte plane.
            EXPECT_EQ(buffer[p * 12 + 1 * 4 + 2], c.expected) << c.depth << " " << c.value;
            EXPECT_EQ(buffer[p * 12], 0);
        }
    }
}

}  // namespace
