// advanceState as a module sees it: rectangles and their edges, planes, sampling, both rectangle forms,
// write-back, masks and matting; then the selector sequence of a run and displayPixels.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "hostkit/filter_host.h"
#include "hostkit/run.h"
#include "tests/hostkit/test_module.h"

namespace {

using hostkit::FilterHost;
using hostkit::HostImage;
using hostkittest::TestModule;

// An RGBA 8-bit image whose samples tell where they come from: R = x, G = y, B = 100 + x + y, A = 200.
HostImage codedImage(int width, int height, bool alpha = true)
{
    HostImage image = hostkit::makeImage(width, height, 3, alpha, 8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Samples are set as consecutive bytes in plane order, so this helper only serves
            // 8-bit images of three colour planes, with alpha as the fourth byte.
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            // No sample wraps at the sizes used here: the largest image, 30 x 30, reaches 100 + 29
            // + 29 = 158. A side that pushes the sum over 255 would make the code ambiguous.
            p[2] = static_cast<std::uint8_t>(100 + x + y);
            if (alpha)
                p[3] = 200;
        }
    return image;
}

// Sets the input half of a request only. outRect, inputPadding and inputRate keep what the test or
// an earlier request left in the record, so a test that reuses a record has to reset those itself.
void request(FilterRecord& r, Rect in, int16 lo, int16 hi)
{
    r.inRect = in;
    r.inLoPlane = lo;
    r.inHiPlane = hi;
}

// row and col count from the top-left corner of the requested rectangle, not of the image. planes
// must be inHiPlane - inLoPlane + 1, and one byte per sample is assumed, so deeper images are read
// another way.
const std::uint8_t* inPixel(const FilterRecord& r, int row, int col, int planes)
{
    return static_cast<const std::uint8_t*>(r.inData) + row * r.inRowBytes + col * planes;
}

TEST(AdvanceState, DeliversRectanglesWithEdgeReplicationOrPadding)
{
    HostImage image = codedImage(10, 8);
    FilterHost host(image);
    FilterRecord& r = host.record;
    // Rect lists top, left, bottom, right. Delivered row 0 is therefore image row -2, and
    // delivered column 0 is image column -3.
    request(r, Rect{-2, -3, 3, 2}, 0, 3);  // 5 rows, 5 columns, reaching over the top-left corner
    r.inputPadding = -1;
    ASSERT_EQ(host.advance(), noErr);
    ASSERT_EQ(r.inRowBytes, 5 * 4);
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 5; ++col) {
            const std::uint8_t* p = inPixel(r, row, col, 4);
            // The expected value is the image column clamped to the edge: delivered columns 0 to 3
            // all show x = 0, and column 4 shows x = 1.
            EXPECT_EQ(p[0], std::max(0, col - 3)) << row << "," << col;
            EXPECT_EQ(p[1], std::max(0, row - 2)) << row << "," << col;
            EXPECT_EQ(p[3], 200);
        }

    r.inputPadding = 7;  // a constant byte for the parts outside
    // Rows 6 to 9 and columns 8 to 11 of an image 10 wide and 8 high: only the top-left 2 x 2
    // pixels lie inside. With plane 0 alone, a sample is simply its x.
    request(r, Rect{6, 8, 10, 12}, 0, 0);
    ASSERT_EQ(host.advance(), noErr);
    EXPECT_EQ(inPixel(r, 0, 0, 1)[0], 8);  // (8, 6) inside
    EXPECT_EQ(inPixel(r, 0, 2, 1)[0], 7);  // column 10 outside
    EXPECT_EQ(inPixel(r, 3, 0, 1)[0], 7);  // row 9 outside

    r.inputPadding = -3;  // the module wants an error for requests beyond the image
    // The rectangle of the request before is still in the record and still reaches past the image,
    // so the changed padding alone turns success into an error.
    EXPECT_EQ(host.advance(), paramErr);
    // A refused request must not leave the pointer to the earlier buffer in the record, where a
    // module could take it for fresh input.
    EXPECT_EQ(r.inData, nullptr);
}

TEST(AdvanceState, InterleavesThePlanesFromLoToHi)
{
    HostImage image = codedImage(6, 4);
    FilterHost host(image);
    FilterRecord& r = host.record;
    // Rows 1 and 2, columns 2 to 4. Three planes of one byte give a column step of 3 and a row
    // step of 9.
    request(r, Rect{1, 2, 3, 5}, 1, 3);  // green, blue, alpha
    ASSERT_EQ(host.advance(), noErr);
    EXPECT_EQ(r.inRowBytes, 3 * 3);
    EXPECT_EQ(r.inColumnBytes, 3);
    const std::uint8_t* p = inPixel(r, 1, 2, 3);  // image pixel (4, 2)
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[1], 106);
    EXPECT_EQ(p[2], 200);

    // An RGBA image has planes 0 to 3. A range that starts on a real plane but ends past the last
    // is refused whole, not shortened.
    request(r, Rect{0, 0, 1, 1}, 2, 4);  // plane 4 does not exist
    EXPECT_EQ(host.advance(), paramErr);
}

TEST(AdvanceState, SamplesEveryNthPixelAtTheRate)
{
    HostImage image = codedImage(30, 30, false);
    FilterHost host(image);
    FilterRecord& r = host.record;
    struct Case {
        // Rates are 16.16 fixed point: 3 << 16 is 3.0 and 3 << 15 is 1.5.
        Fixed rate;
        int row, col;
        int x, y;  // the image pixel expected
    } cases[] = {
        {3 << 16, 0, 0, 3, 6},  // request starts at (row 2, col 1) in reduced pixels
        {3 << 16, 2, 4, 15, 12},
        {3 << 15, 3, 3, 6, 7},    // rate 1.5: floor(1.5 * (1 + 3)), floor(1.5 * (2 + 3))
        {3 << 16, 9, 9, 29, 29},  // beyond the image: the edge pixel
    };
    for (const Case& c : cases) {
        // The rectangle is in reduced pixels, so the image pixel is floor(rate * (1 + col)),
        // floor(rate * (2 + row)). For row 2, column 4 at rate 3 that is x = 15, y = 12. Row 9,
        // column 9 gives 30 and 33, which are clamped to 29.
        request(r, Rect{2, 1, 12, 11}, 0, 2);
        r.inputRate = c.rate;
        ASSERT_EQ(host.advance(), noErr);
        const std::uint8_t* p = inPixel(r, c.row, c.col, 3);
        EXPECT_EQ(p[0], c.x) << "rate " << c.rate << " at " << c.row << "," << c.col;
        EXPECT_EQ(p[1], c.y) << "rate " << c.rate << " at " << c.row << "," << c.col;
    }
}

// The two rectangle forms get different requests, so the delivered data shows which one the host
// read. The 32-bit one spans columns 4 to 8: five bytes a row, starting with x = 4. The 16-bit one
// is the single pixel at the origin.
TEST(AdvanceState, ReadsTheRectangleFormTheModuleUses)
{
    HostImage image = codedImage(12, 12);
    for (bool use32 : {false, true}) {
        hostkit::HostSetup setup;
        setup.useBigDocument = use32;
        FilterHost host(image, setup);
        FilterRecord& r = host.record;
        ASSERT_NE(r.bigDocumentData, nullptr);
        // The host fills in the image bounds in both forms, whichever one the module goes on to
        // use.
        EXPECT_EQ(r.bigDocumentData->filterRect32.right, 12);
        EXPECT_EQ(r.filterRect.bottom, 12);
        request(r, Rect{0, 0, 1, 1}, 0, 0);
        r.bigDocumentData->inRect32 = VRect{5, 4, 7, 9};
        ASSERT_EQ(host.advance(), noErr);
        EXPECT_EQ(r.inRowBytes, use32 ? 5 : 1);
        EXPECT_EQ(inPixel(r, 0, 0, 1)[0], use32 ? 4 : 0);
    }
}

TEST(AdvanceState, WritesOutDataBackBeforeTheNextRequestAndAtTheEnd)
{
    HostImage image = codedImage(8, 8);
    // The host writes into image itself, so the expected values have to come from a copy made
    // before it starts.
    const HostImage original = image;
    TestModule module;
    // The entry point is not handed the module as an argument. It has to be in place here before
    // host.call runs, and must live until the call is over.
    hostkittest::gModule = &module;
    FilterHost host(image);
    module.onSelector[filterSelectorStart] = [&](FilterRecord& r) -> int16 {
        // An empty inRect asks for no input, so this request is for output only.
        r.inRect = Rect{0, 0, 0, 0};
        // Rows -1 to 1 and columns 6 to 8 of an 8 x 8 image. What lies inside is rows 0 and 1,
        // columns 6 and 7.
        r.outRect = Rect{-1, 6, 2, 9};  // partly outside: only the inside part comes back
        r.outLoPlane = r.outHiPlane = 2;
        if (OSErr err = r.advanceState(); err != noErr)
            return err;
        auto* out = static_cast<std::uint8_t*>(r.outData);
        EXPECT_EQ(r.outRowBytes, 3);
        // Buffer row 1 is image row 0, because the rectangle starts one row above the image.
        EXPECT_EQ(out[1 * 3 + 0], original.pixel(6, 0)[2]);  // outData starts as the image
        // Nine bytes are the whole buffer: three rows of three samples in one plane. The samples
        // outside the image are filled too, and must be dropped when the data goes back.
        std::memset(out, 9, 9);
        r.outRect = Rect{4, 0, 5, 1};
        // Asking for the next rectangle is what sends the first buffer back. It has to be filled
        // before this call, and the out pointer is no longer used after it.
        if (OSErr err = r.advanceState(); err != noErr)
            return err;
        EXPECT_EQ(image.pixel(7, 1)[2], 9);             // the first request is already back
        static_cast<std::uint8_t*>(r.outData)[0] = 33;  // comes back when the call ends
        return noErr;
    };
    ASSERT_EQ(host.call(hostkittest::testPluginMain, filterSelectorStart), noErr);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            for (int p = 0; p < 4; ++p) {
                int expected = original.pixel(x, y)[p];
                // The four pixels of the first request that lie inside the image. The other three
                // planes must keep their values, since only plane 2 was asked for.
                if (p == 2 && x >= 6 && y <= 1)
                    expected = 9;
                if (p == 2 && x == 0 && y == 4)
                    expected = 33;
                EXPECT_EQ(image.pixel(x, y)[p], expected) << x << "," << y << " plane " << p;
            }
    // The source of later requests stays the original image.
    request(host.record, Rect{0, 7, 1, 8}, 2, 2);
    // Clears the output rectangle the module left behind, so that this request only reads.
    host.record.outRect = Rect{0, 0, 0, 0};
    ASSERT_EQ(host.advance(), noErr);
    // The image now holds 9 at this pixel, but the host must still deliver the value it had at the
    // start, 100 + 7 + 0 = 107.
    EXPECT_EQ(inPixel(host.record, 0, 0, 1)[0], original.pixel(7, 0)[2]);
}

TEST(AdvanceState, AReadOnlyRunDeliversTheImageAndTakesNothingBack)
{
    HostImage image = codedImage(8, 8);
    const HostImage original = image;
    hostkit::HostSetup setup;
    setup.readOnly = true;
    FilterHost host(image, setup);
    // Compares sample contents: the source a read-only host offers holds the same values as the
    // image.
    EXPECT_TRUE(host.source().samples == image.samples);
    request(host.record, Rect{2, 3, 4, 5}, 0, 3);
    host.record.outRect = Rect{0, 0, 8, 8};
    host.record.outLoPlane = 0;
    host.record.outHiPlane = 3;
    ASSERT_EQ(host.advance(), noErr);
    EXPECT_EQ(inPixel(host.record, 1, 1, 4)[0], original.pixel(4, 3)[0]);
    // A read-only run still gives the module a full output buffer to write in, here 8 x 8 pixels
    // of four planes. The write-back below must then discard it.
    std::memset(host.record.outData, 7, 8 * 8 * 4);
    host.writeBack();
    EXPECT_TRUE(image.samples == original.samples);
}

TEST(AdvanceState, DeliversTheMaskAndAppliesItWhenAskedTo)
{
    HostImage image = hostkit::makeImage(4, 1, 1, false, 8);
    HostImage mask = hostkit::makeImage(4, 1, 1, false, 8);
    // One pixel for each case: outside the selection, one fifth selected (51 / 255 = 0.2), fully
    // selected, and about half selected.
    const std::uint8_t masks[] = {0, 51, 255, 128};
    std::memcpy(mask.samples.data(), masks, 4);
    std::memset(image.samples.data(), 100, 4);
    hostkit::HostSetup setup;
    setup.mask = &mask;
    FilterHost host(image, setup);
    FilterRecord& r = host.record;
    EXPECT_TRUE(r.haveMask);
    EXPECT_EQ(r.filterCase, filterCaseFlatImageWithSelection);
    r.inRect = Rect{0, 0, 0, 0};
    r.outRect = r.maskRect = Rect{0, 0, 1, 4};
    // Asks the host to blend the output with the original by the mask at write-back. Otherwise
    // that blending would be left to the module.
    r.autoMask = true;
    ASSERT_EQ(host.advance(), noErr);
    ASSERT_NE(r.maskData, nullptr);
    EXPECT_EQ(std::memcmp(r.maskData, masks, 4), 0);
    std::memset(r.outData, 200, 4);
    static_cast<std::uint8_t*>(r.outData)[3] = 100;  // unchanged: left alone whatever the mask
    host.writeBack();
    // From an original of 100 and an output of 200: mask 0 keeps 100, mask 51 gives 100 + 0.2 *
    // 100 = 120, and mask 255 gives 200. The last output equals the original, so its partial mask
    // changes nothing.
    const std::uint8_t expected[] = {100, 120, 200, 100};
    EXPECT_EQ(std::memcmp(image.samples.data(), expected, 4), 0);
}

TEST(AdvanceState, MattesTransparentInputWhenTheModuleAsksForIt)
{
    HostImage image = hostkit::makeImage(1, 1, 3, true, 8);
    const std::uint8_t pixel[] = {200, 100, 50, 51};  // alpha 0.2
    std::memcpy(image.samples.data(), pixel, 4);
    std::array<PIFilterCaseInfo, 7> cases{};
    for (auto& c : cases)
        c = PIFilterCaseInfo{1, 1, 0, 0};
    struct Case {
        // Handling 1 delivers the samples as they are. Handling 2 mattes with black: 200 * 0.2 =
        // 40 and 100 * 0.2 = 20. Handling 4 mattes with white, which adds 255 * 0.8 = 204: 244 and
        // 224. Alpha stays 51 in each.
        uint8 handling;
        std::uint8_t r, g, a;
    } table[] = {{1, 200, 100, 51}, {2, 40, 20, 51}, {4, 244, 224, 51}};
    for (const Case& c : table) {
        // Filter case numbers start at 1 and the array at 0, hence the - 1. Only the entry for the
        // case this image leads to is changed. It must be set before the host is built from the
        // setup.
        cases[filterCaseEditableTransparencyNoSelection - 1].inputHandling = c.handling;
        hostkit::HostSetup setup;
        setup.filterCases = cases;
        FilterHost host(image, setup);
        // An image with alpha and no mask leads to this case. If the host chose another, the
        // handling set above would not be the one in force.
        EXPECT_EQ(host.record.filterCase, filterCaseEditableTransparencyNoSelection);
        EXPECT_EQ(host.record.inLayerPlanes, 3);
        request(host.record, Rect{0, 0, 1, 1}, 0, 3);
        ASSERT_EQ(host.advance(), noErr);
        const std::uint8_t* p = static_cast<const std::uint8_t*>(host.record.inData);
        EXPECT_EQ(p[0], c.r) << "handling " << int(c.handling);
        EXPECT_EQ(p[1], c.g) << "handling " << int(c.handling);
        EXPECT_EQ(p[3], c.a) << "handling " << int(c.handling);
    }

    // Replicated edge pixels are matted like the pixel they copy; padding pixels are not matted.
    cases[filterCaseEditableTransparencyNoSelection - 1].inputHandling = 2;
    hostkit::HostSetup setup;
    setup.filterCases = cases;
    FilterHost host(image, setup);
    for (int16 padding : {int16(-1), int16(7)}) {
        // A 3 x 3 request around a 1 x 1 image: only pixel 4, the centre, comes from the image,
        // and the other eight are made by the padding rule.
        request(host.record, Rect{-1, -1, 2, 2}, 0, 3);
        host.record.inputPadding = padding;
        ASSERT_EQ(host.advance(), noErr);
        for (int i = 0; i < 9; ++i) {
            const std::uint8_t* p = static_cast<const std::uint8_t*>(host.record.inData) + i * 4;
            const bool centre = i == 4;
            // The condition covers the whole left side: 40 is expected for the centre or for any
            // replicated pixel. A padding pixel wrongly matted by its own alpha of 7 would show 0
            // here instead of 7.
            EXPECT_EQ(p[0], centre || padding == -1 ? 40 : 7) << "padding " << padding << " pixel " << i;
            EXPECT_EQ(p[3], centre || padding == -1 ? 51 : 7) << "padding " << padding << " pixel " << i;
        }
    }
}

TEST(AdvanceState, KeepsSixteenAndThirtyTwoBitSamples)
{
    HostImage image16 = hostkit::makeImage(2, 1, 1, false, 16);
    // 32768 is full scale for 16-bit samples here. It does not fit a signed 16-bit integer, so it
    // also shows up any signed handling on the way.
    hostkit::setSample(image16, 1, 0, 0, 32768);
    HostImage image32 = hostkit::makeImage(2, 1, 1, false, 32);
    hostkit::setSample(image32, 1, 0, 0, 0.25);
    for (HostImage* image : {&image16, &image32}) {
        FilterHost host(*image);
        EXPECT_EQ(host.record.depth, image->depth);
        EXPECT_EQ(host.record.imageMode, image->depth == 16 ? plugInModeGray16 : plugInModeGray32);
        // Three columns from an image two wide: column 2 lies outside and must repeat column 1 at
        // full depth.
        request(host.record, Rect{0, 0, 1, 3}, 0, 0);
        ASSERT_EQ(host.advance(), noErr);
        EXPECT_EQ(host.record.inRowBytes, 3 * image->depth / 8);
        const auto* bytes = static_cast<const std::uint8_t*>(host.record.inData);
        if (image->depth == 16) {
            std::uint16_t v[3];
            // inData is only known as bytes, so the samples are copied out instead of being read
            // through a pointer of another type.
            std::memcpy(v, bytes, sizeof v);
            EXPECT_EQ(v[1], 32768);
            EXPECT_EQ(v[2], 32768);  // replicated edge
        } else {
            float f[3];
            std::memcpy(f, bytes, sizeof f);
            EXPECT_EQ(f[1], 0.25f);
            EXPECT_EQ(f[2], 0.25f);
        }
    }
}

// One request of a module that lets the host go without a copy of the image: it asks for IN and OUT (all
// planes, inData at RATE), fills outData with FILL and only then reads inData.
struct Step {
    Rect in, out;
    std::uint8_t fill;
    // Fixed point 1.0, so a step reads at full size unless it names a rate.
    Fixed rate = 1 << 16;
};

// What the module reads and leaves, on a host that copies the original first and on one that reads it
// again when it must; the number of times the second one read it.
struct SteppedRun {
    // One entry for each step, empty when the step read nothing, so that the entries of two runs
    // can be compared by index.
    std::vector<std::vector<std::uint8_t>> seen;  // inData of every step, after outData was filled
    HostImage image;
    int rereads = 0;
    bool keptOriginal = false;
};

// Plays the steps on one host by calling advance directly, without selectors. The reread flag only
// decides whether the host is given a way to read the original again; all else is the same, so the
// results of the two kinds of run can be compared.
SteppedRun step(const std::vector<Step>& steps, const HostImage* mask, bool reread)
{
    SteppedRun run;
    run.image = codedImage(16, 16);
    // Copied before the host exists, so writes to run.image never reach it. The reader below
    // returns a fresh copy of it at each call.
    const HostImage original = run.image;
    hostkit::HostSetup setup;
    setup.mask = mask;
    if (reread)
        setup.rereadOriginal = [&] {
            ++run.rereads;
            return original;
        };
    FilterHost host(run.image, setup);
    FilterRecord& r = host.record;
    r.inLoPlane = r.outLoPlane = 0;
    r.inHiPlane = r.outHiPlane = 3;
    for (const Step& s : steps) {
        r.inRect = s.in;
        r.outRect = s.out;
        r.maskRect = mask ? s.out : Rect{0, 0, 0, 0};
        r.inputRate = s.rate;
        EXPECT_EQ(host.advance(), noErr);
        const int outBytes = (s.out.right - s.out.left) * 4;
        // outData is filled before inData is read, on purpose: if the two buffers shared memory,
        // the fill would show up in what the module sees. An empty rectangle makes the loop run
        // zero times.
        for (int y = 0; y < s.out.bottom - s.out.top; ++y)
            std::memset(static_cast<std::uint8_t*>(r.outData) + y * r.outRowBytes, s.fill, outBytes);
        std::vector<std::uint8_t> seen;
        const int inBytes = (s.in.right - s.in.left) * 4;
        for (int y = 0; y < s.in.bottom - s.in.top; ++y) {
            const auto* row = static_cast<const std::uint8_t*>(r.inData) + y * r.inRowBytes;
            seen.insert(seen.end(), row, row + inBytes);
        }
        run.seen.push_back(std::move(seen));
    }
    // Each advance sends back the output of the step before, so the last step needs this call of
    // its own.
    host.writeBack();
    // Asked only after the last write-back, so that it covers everything the run did.
    run.keptOriginal = host.keepsOriginal();
    return run;
}

TEST(OriginalReadAgain, TheModuleSeesWhatAHostThatCopiesFirstShowsIt)
{
    const Rect none{0, 0, 0, 0};
    // Every other pixel of each row, then the pixels between them, then one more: more separate written
    // pieces than the host searches, and a request that reads nothing.
    std::vector<Step> scattered;
    // The even pass writes 128 single pixels, no two touching within a row, and the odd pass fills
    // the gaps.
    for (int odd = 0; odd < 2; ++odd)
        for (int16 y = 0; y < 16; ++y)
            for (int16 x = static_cast<int16>(odd); x < 16; x = static_cast<int16>(x + 2))
                scattered.push_back(Step{none, Rect{y, x, static_cast<int16>(y + 1), static_cast<int16>(x + 1)}, 1});
    // Step 5 is the pixel at x = 10, y = 0, so this writes a place that has been written already.
    scattered.push_back(scattered[5]);
    scattered.push_back(Step{none, none, 0});
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool masked;
        // How often the original is expected to be fetched: once when a request touches written
        // pixels, even by a margin or by edge replication. Rows 18 and 19, for example, clamp to
        // row 15, which was written. The reduced read expects one as well, though at rate 2 it
        // covers pixels 10 to 13, away from the write, and so do the scattered writes, though they
        // read nothing.
        int rereads;
    } cases[] = {
        // Tiles in rows, each read and written in place: the image is its own original throughout.
        {"tiles in order",
         {{{0, 0, 8, 8}, {0, 0, 8, 8}, 1},
          {{0, 8, 8, 16}, {0, 8, 8, 16}, 2},
          {{8, 0, 16, 8}, {8, 0, 16, 8}, 3},
          {{8, 8, 16, 16}, {8, 8, 16, 16}, 4}},
         false,
         0},
        {"tiles in order, with a selection",
         {{{0, 0, 8, 16}, {0, 0, 8, 16}, 5}, {{8, 0, 16, 16}, {8, 0, 16, 16}, 6}},
         true,
         0},
        {"beside what was written, and beyond the edges elsewhere",
         {{{0, 0, 4, 16}, {0, 0, 4, 16}, 7}, {{4, -3, 20, 16}, {4, 0, 16, 16}, 8}},
         false,
         0},
        {"a tile read again after it was written",
         {{{0, 0, 8, 8}, {0, 0, 8, 8}, 1}, {{0, 8, 8, 16}, {0, 8, 8, 16}, 2}, {{2, 2, 10, 10}, none, 0}},
         false,
         1},
        {"a margin over the tile before",
         {{{0, 0, 8, 8}, {0, 0, 8, 8}, 1}, {{0, 7, 8, 16}, {0, 8, 8, 16}, 2}},
         false,
         1},
        {"the edge replicated from a written row",
         {{{12, 0, 16, 16}, {12, 0, 16, 16}, 1}, {{18, 0, 20, 4}, none, 0}},
         false,
         1},
        {"a reduced read after a write", {{{0, 0, 2, 2}, {0, 0, 2, 2}, 9}, {{5, 5, 7, 7}, none, 0, 2 << 16}}, false, 1},
        {"a rectangle written twice through a selection",
         {{none, {0, 0, 4, 4}, 10}, {none, {2, 2, 6, 6}, 11}, {{0, 0, 6, 6}, none, 0}},
         true,
         1},
        {"writes in too many pieces", scattered, false, 1},
        // The second run on the same host reads what the first one wrote.
        {"a second run over the first",
         {{{0, 0, 16, 16}, {0, 0, 16, 16}, 12}, {{0, 0, 16, 16}, {0, 0, 16, 16}, 13}},
         false,
         1},
    };
    HostImage mask = hostkit::makeImage(16, 16, 1, false, 8);
    for (std::size_t i = 0; i < mask.samples.size(); ++i)
        mask.samples[i] = static_cast<std::uint8_t>(i * 37);
    for (const Case& c : cases) {
        const SteppedRun copying = step(c.steps, c.masked ? &mask : nullptr, false);
        const SteppedRun again = step(c.steps, c.masked ? &mask : nullptr, true);
        EXPECT_EQ(again.rereads, c.rereads) << c.name;
        // The host holds a copy of the original exactly when it had to fetch one; the cases with
        // no reread must end without it.
        EXPECT_EQ(again.keptOriginal, c.rereads > 0) << c.name;
        ASSERT_EQ(again.seen.size(), copying.seen.size()) << c.name;
        for (std::size_t s = 0; s < again.seen.size(); ++s)
            EXPECT_EQ(again.seen[s], copying.seen[s]) << c.name << ", step " << s;
        EXPECT_EQ(again.image.samples, copying.image.samples) << c.name;
        // Guards against a comparison that proves nothing: two runs that both left the image
        // untouched would agree as well.
        EXPECT_NE(again.image.samples, codedImage(16, 16).samples) << c.name;
    }
}

TEST(OriginalReadAgain, AFailedReadFailsTheRequestWithItsReason)
{
    struct Case {
        const char* name;
        // The first reader throws and the second returns an image of half the height. Both must
        // end the same way for the module, and only the reason differs.
        std::function<HostImage()> reread;
        const char* reason;
    } cases[] = {
        {"a file that changed", []() -> HostImage { throw std::runtime_error("in.png: changed while the filter ran"); },
         "in.png: changed while the filter ran"},
        {"another picture", [] { return hostkit::makeImage(8, 4, 3, true, 8); },
         "the original image read again is not the image the filter started with"},
    };
    for (const Case& c : cases) {
        HostImage image = codedImage(8, 8);
        hostkit::HostSetup setup;
        int calls = 0;
        setup.rereadOriginal = [&] {
            ++calls;
            return c.reread();
        };
        FilterHost host(image, setup);
        FilterRecord& r = host.record;
        r.inRect = r.outRect = Rect{0, 0, 8, 8};
        // The first request succeeds without the original, because nothing has been written yet.
        // It asks for the whole image as output, so the next advance writes all of it back, and
        // every later read then needs the original.
        ASSERT_EQ(host.advance(), noErr) << c.name;
        EXPECT_EQ(host.hostFailure(), "") << c.name;
        // The run goes on, as a module goes on to its last tile; the file is not read again for each request.
        for (int i = 0; i < 3; ++i) {
            // Each further request fails with a read error and a null inData, while the count
            // below stays at one: the failure is remembered rather than tried again.
            EXPECT_EQ(host.advance(), readErr) << c.name;
            EXPECT_EQ(r.inData, nullptr) << c.name;
        }
        // The module only sees an error code. The host keeps the text, and an exception's message
        // is passed on word for word.
        EXPECT_EQ(host.hostFailure(), c.reason) << c.name;
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_FALSE(host.keepsOriginal()) << c.name;
    }
}

TEST(RunFilter, CallsTheSelectorsInOrderAndContinuesWhileRequestsRemain)
{
    HostImage image = codedImage(4, 4);
    TestModule module;
    hostkittest::gModule = &module;
    int continues = 0;
    module.onSelector[filterSelectorStart] = [](FilterRecord& r) -> int16 {
        // Leaving a rectangle set when Start returns is what makes the host serve it and call
        // Continue.
        r.inRect = Rect{0, 0, 1, 4};
        return noErr;
    };
    module.onSelector[filterSelectorContinue] = [&](FilterRecord& r) -> int16 {
        EXPECT_NE(r.inData, nullptr);  // the host served the request left behind
        // Clearing the rectangle in the third Continue ends the loop. Without it the request would
        // remain and the calls would go on.
        if (++continues == 3)
            r.inRect = Rect{0, 0, 0, 0};
        return noErr;
    };
    {
        FilterHost host(image);
        const hostkit::RunOutcome outcome = hostkit::runFilter(hostkittest::testPluginMain, host, {});
        EXPECT_EQ(outcome.result, noErr);
    }
    // Prepare, Start, three times Continue, Finish. Parameters, selector 1, is absent because the
    // default options do not allow a dialog; the second run allows it and starts with 1.
    EXPECT_EQ(module.calls, (std::vector<int16>{2, 3, 4, 4, 4, 5}));

    module.calls.clear();
    module.onSelector[filterSelectorStart] = [](FilterRecord&) -> int16 { return userCanceledErr; };
    FilterHost host(image);
    hostkit::RunOptions options;
    options.mayShowDialog = true;
    const hostkit::RunOutcome outcome = hostkit::runFilter(hostkittest::testPluginMain, host, options);
    EXPECT_EQ(outcome.result, userCanceledErr);
    // The outcome names the selector that failed as well as its result, so a cancelled Start can
    // be told from a failure elsewhere.
    EXPECT_EQ(outcome.failedSelector, filterSelectorStart);
    EXPECT_EQ(module.calls, (std::vector<int16>{1, 2, 3}));  // no Finish after a failed Start
}

TEST(DisplayPixels, DrawsPlanarAndInterleavedMapsClipped)
{
    // A 3 x 2 RGB map, once planar and once interleaved, drawn at (1, 2) of a 4 x 3 surface.
    const std::uint8_t planar[] = {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26};
    std::uint8_t interleaved[18];
    for (int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c)
            interleaved[i * 3 + c] = planar[c * 6 + i];
    for (bool isPlanar : {true, false}) {
        PSPixelMap map{};
        map.version = kCurrentPixelMapVersion;
        // The map's bounds need not start at zero: rows 10 and 11, columns 20 to 22. The source
        // rectangle uses the same coordinates, so the map's first pixel is (20, 10).
        map.bounds = VRect{10, 20, 12, 23};
        map.imageMode = plugInModeRGBColor;
        // Three steps describe both layouts. Planar samples lie 1 apart in a row, with rows 3 and
        // planes 6 apart; interleaved pixels lie 3 apart, with rows 9 and planes 1 apart. Only
        // these steps and the base address tell the two apart.
        map.rowBytes = isPlanar ? 3 : 9;
        map.colBytes = isPlanar ? 1 : 3;
        map.planeBytes = isPlanar ? 6 : 1;
        map.baseAddr = isPlanar ? const_cast<std::uint8_t*>(planar) : interleaved;
        std::vector<std::uint8_t> pixels(4 * 3 * 4, 0);
        PIDrawingSurface surface{pixels.data(), 4, 3, 16};
        const VRect src{10, 20, 12, 23};
        // The destination is given as row 1, then column 2. Map column 1 and row 1 thus land on
        // surface x = 3, y = 2, with the samples 5, 15 and 25.
        ASSERT_EQ(hostkit::drawPixelMap(&map, &src, 1, 2, &surface), noErr);
        // Map column 2 falls off the surface's right edge; row 1 of the map lands on surface row 2.
        const std::uint8_t* p = pixels.data() + 2 * 16 + 3 * 4;  // surface (3, 2) = map (col 1, row 1)
        EXPECT_EQ(p[0], 5);
        EXPECT_EQ(p[1], 15);
        EXPECT_EQ(p[2], 25);
        // The map has no alpha, so drawn pixels become opaque. As the surface starts as zeros, an
        // alpha of 0 marks a pixel that was not drawn.
        EXPECT_EQ(p[3], 255);
        EXPECT_EQ(pixels[0 * 16 + 3 * 4 + 3], 0) << "row 0 is not drawn";
    }
    PSPixelMap cmyk{};
    cmyk.imageMode = plugInModeCMYKColor;
    cmyk.baseAddr = interleaved;
    std::uint8_t one[4];
    PIDrawingSurface surface{one, 1, 1, 4};
    const VRect src{0, 0, 1, 1};
    // Any error will do here; what matters is that a map in a mode other than RGB is not reported
    // as drawn.
    EXPECT_NE(hostkit::drawPixelMap(&cmyk, &src, 0, 0, &surface), noErr);
}

}  // namespace
