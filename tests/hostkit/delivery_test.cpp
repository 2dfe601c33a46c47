// advanceState's two ways of delivering pixels: pointers straight into the image for plain requests, and
// the host's copy for everything else, checked byte for byte against a plain per-pixel reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hostkit/filter_host.h"

namespace {

using hostkit::FilterHost;
using hostkit::HostImage;

// An image whose bytes differ from their neighbours', so that a pixel from the wrong place shows.
HostImage scrambledImage(int width, int height, int colourPlanes, bool alpha, int depth)
{
    HostImage image = hostkit::makeImage(width, height, colourPlanes, alpha, depth);
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    return image;
}

std::int32_t sampledCoordinate(std::int32_t c, Fixed rate)
{
    const std::int64_t scaled = static_cast<std::int64_t>(c) * rate;
    return static_cast<std::int32_t>(scaled >= 0 ? scaled / 65536 : -((-scaled + 65535) / 65536));
}

// One colour sample of an image pixel put over the background by the pixel's alpha, in double as the host
// does it; a 16-bit result outside the sample range keeps its low 16 bits.
void matteSample(const HostImage& image, const std::uint8_t* pixel, int plane, double background, std::uint8_t* out)
{
    const std::size_t bps = image.bytesPerSample();
    const std::uint8_t* alpha = pixel + static_cast<std::size_t>(image.colourPlanes) * bps;
    const std::uint8_t* sample = pixel + static_cast<std::size_t>(plane) * bps;
    if (image.depth == 8) {
        const double a = *alpha;
        *out = static_cast<std::uint8_t>((*sample * a + background * (255 - a) + 127) / 255);
    } else if (image.depth == 16) {
        std::uint16_t v, a16;
        std::memcpy(&v, sample, 2);
        std::memcpy(&a16, alpha, 2);
        const double a = a16;
        const double matted = (v * a + background * (32768 - a) + 16384) / 32768;
        v = static_cast<std::uint16_t>(static_cast<std::int64_t>(matted));
        std::memcpy(out, &v, 2);
    } else {
        float f, a32;
        std::memcpy(&f, sample, 4);
        std::memcpy(&a32, alpha, 4);
        const double a = a32;
        f = static_cast<float>(f * a + background * (1.0 - a));
        std::memcpy(out, &f, 4);
    }
}

// What a request delivers, pixel by pixel: the pixel at floor(coordinate x rate), the nearest edge pixel
// outside the image for padding -1, the padding byte brought to the sample scale otherwise; nullopt when
// padding -3 meets a pixel outside. With a matte background, the colour samples of image pixels are matted.
std::optional<std::vector<std::uint8_t>> referenceDelivery(const HostImage& image, const VRect& rect, int lo, int hi,
                                                           Fixed rate, int16 padding,
                                                           std::optional<double> matte = std::nullopt)
{
    const std::size_t bps = image.bytesPerSample();
    std::vector<std::uint8_t> fill(bps, 0);
    if (padding >= 0 && padding <= 255) {
        if (image.depth == 8) {
            fill[0] = static_cast<std::uint8_t>(padding);
        } else if (image.depth == 16) {
            const std::uint16_t v = static_cast<std::uint16_t>((padding * 32768 + 127) / 255);
            std::memcpy(fill.data(), &v, 2);
        } else {
            const float f = static_cast<float>(padding) / 255.0f;
            std::memcpy(fill.data(), &f, 4);
        }
    }
    std::vector<std::uint8_t> out;
    for (std::int32_t y = rect.top; y < rect.bottom; ++y)
        for (std::int32_t x = rect.left; x < rect.right; ++x) {
            std::int32_t sx = sampledCoordinate(x, rate), sy = sampledCoordinate(y, rate);
            const bool outside = sx < 0 || sy < 0 || sx >= image.width || sy >= image.height;
            for (int p = lo; p <= hi; ++p) {
                if (outside && padding == -3)
                    return std::nullopt;
                if (outside && padding != -1) {
                    out.insert(out.end(), fill.begin(), fill.end());
                    continue;
                }
                sx = std::clamp(sx, 0, image.width - 1);
                sy = std::clamp(sy, 0, image.height - 1);
                const std::uint8_t* s = image.pixel(sx, sy) + p * bps;
                out.insert(out.end(), s, s + bps);
                if (matte && p < image.colourPlanes)
                    matteSample(image, image.pixel(sx, sy), p, *matte, &out[out.size() - bps]);
            }
        }
    return out;
}

// The delivered rectangle as tight rows, read through the row bytes the host reported.
std::vector<std::uint8_t> deliveredRows(const void* data, int32 rowBytes, const VRect& rect, std::size_t pixelBytes)
{
    std::vector<std::uint8_t> out;
    const std::size_t row = static_cast<std::size_t>(rect.right - rect.left) * pixelBytes;
    for (std::int32_t y = 0; y < rect.bottom - rect.top; ++y) {
        const auto* p = static_cast<const std::uint8_t*>(data) + static_cast<std::ptrdiff_t>(y) * rowBytes;
        out.insert(out.end(), p, p + row);
    }
    return out;
}

void requestIn(FilterHost& host, const VRect& rect, int lo, int hi, Fixed rate, int16 padding)
{
    host.record.bigDocumentData->inRect32 = rect;
    host.record.inLoPlane = static_cast<int16>(lo);
    host.record.inHiPlane = static_cast<int16>(hi);
    host.record.inputRate = rate;
    host.record.inputPadding = padding;
}

hostkit::HostSetup bigDocument()
{
    hostkit::HostSetup setup;
    setup.useBigDocument = true;
    return setup;
}

// A module whose input handling for a layer with transparency is the given one (2 black, 3 grey, 4 white).
hostkit::HostSetup mattingModule(uint8 handling)
{
    hostkit::HostSetup setup = bigDocument();
    std::array<PIFilterCaseInfo, 7> cases{};
    for (auto& c : cases)
        c = PIFilterCaseInfo{1, 1, 0, 0};
    cases[filterCaseEditableTransparencyNoSelection - 1].inputHandling = handling;
    setup.filterCases = cases;
    return setup;
}

// The background each input handling mattes against, on the sample scale of the depth.
double matteBackground(uint8 handling, int depth)
{
    const double full = depth == 8 ? 255.0 : depth == 16 ? 32768.0 : 1.0;
    return handling == 2 ? 0.0 : handling == 3 ? full / 2 : full;
}

TEST(DirectDelivery, PointsIntoTheImageWithItsRowStride)
{
    HostImage image = scrambledImage(40, 30, 3, true, 8);
    HostImage mask = scrambledImage(40, 30, 1, false, 8);
    const HostImage original = image;
    hostkit::HostSetup setup = bigDocument();
    setup.mask = &mask;
    FilterHost host(image, setup);
    FilterRecord& r = host.record;
    r.autoMask = false;  // the module fades by the mask itself, as a render does
    const VRect tile{3, 5, 19, 21};
    requestIn(host, tile, 0, 3, 1 << 16, -1);
    r.bigDocumentData->outRect32 = r.bigDocumentData->maskRect32 = tile;
    r.outLoPlane = 0;
    r.outHiPlane = 3;
    ASSERT_EQ(host.advance(), noErr);

    EXPECT_EQ(r.inData, host.source().pixel(5, 3));
    EXPECT_EQ(r.inRowBytes, static_cast<int32>(image.rowBytes()));
    EXPECT_EQ(r.outData, image.pixel(5, 3));
    EXPECT_EQ(r.outRowBytes, static_cast<int32>(image.rowBytes()));
    EXPECT_EQ(r.maskRowBytes, 40) << "the mask's own rows";
    ASSERT_NE(r.maskData, nullptr);
    EXPECT_EQ(static_cast<const std::uint8_t*>(r.maskData)[2 * 40 + 7], mask.pixel(12, 5)[0]);

    // Writes land in the image at once; the input still shows the untouched source.
    auto* out = static_cast<std::uint8_t*>(r.outData);
    out[2 * r.outRowBytes + 4 * 4 + 1] = static_cast<std::uint8_t>(~original.pixel(9, 5)[1]);
    EXPECT_EQ(image.pixel(9, 5)[1], static_cast<std::uint8_t>(~original.pixel(9, 5)[1]));
    const auto* in = static_cast<const std::uint8_t*>(r.inData);
    EXPECT_EQ(in[2 * r.inRowBytes + 4 * 4 + 1], original.pixel(9, 5)[1]);

    // Nothing is copied back over the module's writes, at the next request or at the end.
    r.bigDocumentData->outRect32 = VRect{0, 0, 0, 0};
    ASSERT_EQ(host.advance(), noErr);
    host.writeBack();
    EXPECT_EQ(image.pixel(9, 5)[1], static_cast<std::uint8_t>(~original.pixel(9, 5)[1]));
    image.pixel(9, 5)[1] = original.pixel(9, 5)[1];
    EXPECT_TRUE(image.samples == original.samples);
}

TEST(DirectDelivery, EdgeTilesPlaneSubsetsAndTheHostsSelectionStillCopy)
{
    HostImage image = scrambledImage(20, 10, 3, false, 8);
    HostImage mask = hostkit::makeImage(20, 10, 1, false, 8);
    std::memset(mask.samples.data(), 255, mask.samples.size());
    const HostImage original = image;
    hostkit::HostSetup setup = bigDocument();
    setup.mask = &mask;
    FilterHost host(image, setup);
    FilterRecord& r = host.record;
    const auto insideImage = [&](const void* p) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        return b >= image.samples.data() && b < image.samples.data() + image.samples.size();
    };

    // An output reaching past the right edge: a copy, and only its inside part goes back.
    r.autoMask = false;
    r.bigDocumentData->inRect32 = VRect{0, 0, 0, 0};
    r.bigDocumentData->outRect32 = VRect{2, 16, 4, 24};
    r.outLoPlane = 0;
    r.outHiPlane = 2;
    ASSERT_EQ(host.advance(), noErr);
    EXPECT_FALSE(insideImage(r.outData));
    EXPECT_EQ(r.outRowBytes, 8 * 3);
    std::memset(r.outData, 77, 2 * 8 * 3);
    host.writeBack();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(image.pixel(x, y)[p], (y == 2 || y == 3) && x >= 16 ? 77 : original.pixel(x, y)[p])
                    << x << "," << y;
    image = original;

    // One plane of an inside rectangle: a copy whose writes go back into that plane only.
    r.bigDocumentData->outRect32 = VRect{1, 1, 3, 3};
    r.outLoPlane = r.outHiPlane = 1;
    ASSERT_EQ(host.advance(), noErr);
    EXPECT_FALSE(insideImage(r.outData));
    EXPECT_EQ(r.outRowBytes, 2);
    std::memset(r.outData, 5, 4);
    host.writeBack();
    EXPECT_EQ(image.pixel(2, 2)[1], 5);
    EXPECT_EQ(image.pixel(2, 2)[0], original.pixel(2, 2)[0]);
    image = original;

    // The host applying a full selection: a copy, compared with what was delivered when it comes back.
    r.autoMask = true;
    r.bigDocumentData->outRect32 = VRect{0, 0, 2, 2};
    r.bigDocumentData->maskRect32 = VRect{0, 0, 2, 2};
    r.outLoPlane = 0;
    r.outHiPlane = 2;
    ASSERT_EQ(host.advance(), noErr);
    EXPECT_FALSE(insideImage(r.outData));
    static_cast<std::uint8_t*>(r.outData)[0] = static_cast<std::uint8_t>(original.pixel(0, 0)[0] ^ 1);
    EXPECT_EQ(image.pixel(0, 0)[0], original.pixel(0, 0)[0]) << "not in the image before it goes back";
    host.writeBack();
    EXPECT_EQ(image.pixel(0, 0)[0], original.pixel(0, 0)[0] ^ 1);
}

TEST(CopiedDelivery, MatchesThePlainReferenceForRatesRectanglesDepthsAndPlanes)
{
    struct Case {
        VRect rect;
        Fixed rate;
        int lo, hi;  // hi -1: the last plane
        int16 padding;
    } cases[] = {
        {{2, 3, 9, 17}, 1 << 16, 0, -1, -1},        // inside, every plane: the direct form
        {{-4, -6, 5, 8}, 1 << 16, 0, -1, -1},       // over the top-left corner, replicated
        {{20, 30, 29, 45}, 1 << 16, 0, -1, -1},     // over the bottom-right corner
        {{-3, -2, 26, 40}, 1 << 16, 0, -1, 9},      // around the whole image, padded
        {{1, 1, 6, 6}, 1 << 16, 1, 2, -1},          // a plane subset
        {{-2, 30, 3, 45}, 1 << 16, 3, 3, 200},      // one plane, partly outside, padded
        {{0, 0, 12, 16}, 2 << 16, 0, -1, -1},       // sampled every second pixel, reaching the edge
        {{1, 2, 11, 12}, 3 << 16, 0, 2, -1},        // rate 3, colour planes only
        {{0, 0, 4, 6}, 8 << 16, 0, -1, -1},         // rate 8, mostly beyond the image
        {{-2, -3, 7, 9}, 8 << 16, 0, 0, 0},         // rate 8, negative corner, padded
        {{3, 3, 20, 30}, 3 << 15, 0, -1, -1},       // rate 1.5
        {{-5, -5, 40, 50}, 1 << 15, 1, 3, -1},      // rate 0.5: every pixel twice
        {{-1, -1, 2, 2}, 5 << 16, 0, -1, -2},       // another padding value: zero samples
        {{0, 0, 2, 5000}, 1 << 16, 0, -1, -1},      // wider than the column chunk, replicated
        {{-1, -3000, 2, 2200}, 3 << 16, 2, 3, 17},  // wide, sampled and padded on both sides
        {{0, 0, 8, 8}, 1 << 16, 0, -1, -3},         // error on bounds, inside: fine
        {{0, 30, 8, 36}, 1 << 16, 0, -1, -3},       // error on bounds, outside: paramErr
        {{0, 0, 8, 8}, 4 << 16, 0, -1, -3},         // sampled beyond the image: paramErr
    };
    for (int depth : {8, 16, 32}) {
        HostImage image = scrambledImage(37, 23, 3, true, depth);
        FilterHost host(image, bigDocument());
        host.record.bigDocumentData->outRect32 = VRect{0, 0, 0, 0};
        for (const Case& c : cases) {
            const int hi = c.hi < 0 ? image.planes() - 1 : c.hi;
            requestIn(host, c.rect, c.lo, hi, c.rate, c.padding);
            const auto expected = referenceDelivery(host.source(), c.rect, c.lo, hi, c.rate, c.padding);
            const OSErr err = host.advance();
            const std::string where = "depth " + std::to_string(depth) + " rect " + std::to_string(c.rect.top) + "," +
                                      std::to_string(c.rect.left) + " rate " + std::to_string(c.rate) + " planes " +
                                      std::to_string(c.lo) + ".." + std::to_string(hi) + " padding " +
                                      std::to_string(c.padding);
            if (!expected) {
                EXPECT_EQ(err, paramErr) << where;
                EXPECT_EQ(host.record.inData, nullptr) << where;
                continue;
            }
            ASSERT_EQ(err, noErr) << where;
            ASSERT_NE(host.record.inData, nullptr) << where;
            const std::size_t pixelBytes = static_cast<std::size_t>(hi - c.lo + 1) * image.bytesPerSample();
            EXPECT_EQ(host.record.inColumnBytes, static_cast<int32>(pixelBytes)) << where;
            EXPECT_TRUE(deliveredRows(host.record.inData, host.record.inRowBytes, c.rect, pixelBytes) == *expected)
                << where;
        }
    }
}

TEST(CopiedDelivery, ReusedBuffersHoldOnlyTheNewRequest)
{
    // A large request, then a smaller padded one in the same buffer: no byte of the first shows through.
    HostImage image = scrambledImage(16, 16, 1, false, 8);
    FilterHost host(image, bigDocument());
    host.record.bigDocumentData->outRect32 = VRect{0, 0, 0, 0};
    requestIn(host, VRect{-8, -8, 24, 24}, 0, 0, 1 << 16, -1);
    ASSERT_EQ(host.advance(), noErr);
    const VRect small{14, 14, 18, 18};
    requestIn(host, small, 0, 0, 1 << 16, 0);
    ASSERT_EQ(host.advance(), noErr);
    EXPECT_TRUE(deliveredRows(host.record.inData, host.record.inRowBytes, small, 1) ==
                *referenceDelivery(image, small, 0, 0, 1 << 16, 0));
}

TEST(CopiedDelivery, AnEmptyImageHasNoEdgeToReplicate)
{
    HostImage image = hostkit::makeImage(0, 0, 1, false, 8);
    FilterHost host(image, bigDocument());
    host.record.bigDocumentData->outRect32 = VRect{0, 0, 0, 0};
    requestIn(host, VRect{0, 0, 2, 2}, 0, 0, 1 << 16, -1);
    EXPECT_EQ(host.advance(), paramErr);
    requestIn(host, VRect{0, 0, 2, 2}, 0, 0, 1 << 16, 4);
    ASSERT_EQ(host.advance(), noErr);
    EXPECT_EQ(deliveredRows(host.record.inData, host.record.inRowBytes, VRect{0, 0, 2, 2}, 1),
              (std::vector<std::uint8_t>{4, 4, 4, 4}));
}

TEST(MattedDelivery, EveryEightBitSampleOverEveryAlphaAndBackground)
{
    // Column x holds colour samples x, 255 - x and x ^ row; row y holds alpha y.
    HostImage image = hostkit::makeImage(256, 256, 3, true, 8);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            std::uint8_t* p = image.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(255 - x);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = static_cast<std::uint8_t>(y);
        }
    const VRect all{0, 0, 256, 256};
    for (uint8 handling : {uint8(2), uint8(3), uint8(4)}) {
        FilterHost host(image, mattingModule(handling));
        ASSERT_EQ(host.record.filterCase, filterCaseEditableTransparencyNoSelection);
        host.record.bigDocumentData->outRect32 = VRect{0, 0, 0, 0};
        requestIn(host, all, 0, 3, 1 << 16, -1);
        ASSERT_EQ(host.advance(), noErr);
        const auto expected = referenceDelivery(image, all, 0, 3, 1 << 16, -1, matteBackground(handling, 8));
        EXPECT_TRUE(deliveredRows(host.record.inData, host.record.inRowBytes, all, 4) == *expected)
            << "handling " << int(handling);
    }
}

// Samples of every kind a layer may hold: random bit patterns (for 16 bits also above 32768, for floats
// also NaN, infinities and huge values) mixed with zero, full scale, half and, for floats, NaN and infinity.
HostImage mattingImage(int width, int height, int colourPlanes, int depth)
{
    HostImage image = scrambledImage(width, height, colourPlanes, true, depth);
    const double full = depth == 16 ? 32768.0 : 1.0;
    const double specials[] = {0.0,
                               full,
                               full / 2,
                               depth == 16 ? 65535.0 : NAN,
                               depth == 16 ? 1.0 : INFINITY,
                               depth == 16 ? 32769.0 : -INFINITY};
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int p = 0; p < image.planes(); ++p) {
                state = state * 1664525u + 1013904223u;
                const std::uint32_t pick = state >> 24;
                if (depth == 8 || pick >= 6 * 16)
                    continue;  // keeps its scrambled bytes
                std::uint8_t* s = image.pixel(x, y) + p * image.bytesPerSample();
                const double v = specials[pick / 16];
                if (depth == 16) {
                    const std::uint16_t u = static_cast<std::uint16_t>(v);
                    std::memcpy(s, &u, 2);
                } else {
                    const float f = static_cast<float>(v);
                    std::memcpy(s, &f, 4);
                }
            }
    return image;
}

// Byte for byte, except that any two float NaNs match: where two NaNs meet in one operation the processor
// keeps one of them, and which one depends on how the compiler orders the operands.
bool sameSamples(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& expected, int depth)
{
    if (got.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < got.size(); i += depth / 8) {
        if (std::memcmp(&got[i], &expected[i], depth / 8) == 0)
            continue;
        float g, e;
        if (depth != 32)
            return false;
        std::memcpy(&g, &got[i], 4);
        std::memcpy(&e, &expected[i], 4);
        if (!std::isnan(g) || !std::isnan(e))
            return false;
    }
    return true;
}

TEST(MattedDelivery, MatchesThePlainReferenceForDepthsBackgroundsPlanesRatesAndEdges)
{
    constexpr int kAlpha = -1, kLastColour = -2;  // plane names for lo and hi
    struct Case {
        VRect rect;
        Fixed rate;
        int lo, hi;
        int16 padding;
    } cases[] = {
        {{-3, -4, 20, 30}, 1 << 16, 0, kAlpha, -1},      // over the top-left corner, replicated
        {{-2, 30, 9, 45}, 1 << 16, 0, kAlpha, 9},        // padded columns and rows: the padding pixel
        {{1, 1, 6, 6}, 1 << 16, 1, kAlpha, -1},          // from plane 1, with the alpha sample
        {{0, 0, 10, 10}, 1 << 16, 0, kLastColour, -1},   // colour planes only
        {{2, 3, 9, 17}, 1 << 16, kAlpha, kAlpha, -1},    // the alpha sample alone: never matted
        {{0, 0, 12, 16}, 3 << 16, 0, kAlpha, -1},        // sampled every third pixel
        {{-1, -1, 8, 9}, 3 << 15, 1, kLastColour, 200},  // rate 1.5, padded
        {{-1, -3000, 2, 2200}, 1 << 16, 0, kAlpha, -1},  // wider than the column chunk
        {{0, 30, 8, 36}, 1 << 16, 0, kAlpha, -3},        // error on bounds: paramErr
    };
    for (int depth : {8, 16, 32})
        for (int colourPlanes : {1, 3}) {
            HostImage image = mattingImage(37, 23, colourPlanes, depth);
            for (uint8 handling : {uint8(2), uint8(3), uint8(4)}) {
                FilterHost host(image, mattingModule(handling));
                host.record.bigDocumentData->outRect32 = VRect{0, 0, 0, 0};
                const double background = matteBackground(handling, depth);
                for (const Case& c : cases) {
                    const auto plane = [&](int p) {
                        return p == kAlpha ? colourPlanes : p == kLastColour ? colourPlanes - 1 : p;
                    };
                    const int hi = plane(c.hi), lo = std::min(plane(c.lo), hi);
                    requestIn(host, c.rect, lo, hi, c.rate, c.padding);
                    const auto expected = referenceDelivery(image, c.rect, lo, hi, c.rate, c.padding, background);
                    const OSErr err = host.advance();
                    const std::string where =
                        "depth " + std::to_string(depth) + " colour planes " + std::to_string(colourPlanes) +
                        " handling " + std::to_string(handling) + " rect " + std::to_string(c.rect.top) + "," +
                        std::to_string(c.rect.left) + " planes " + std::to_string(lo) + ".." + std::to_string(hi);
                    if (!expected) {
                        EXPECT_EQ(err, paramErr) << where;
                        continue;
                    }
                    ASSERT_EQ(err, noErr) << where;
                    const std::size_t pixelBytes = static_cast<std::size_t>(hi - lo + 1) * image.bytesPerSample();
                    EXPECT_TRUE(
                        sameSamples(deliveredRows(host.record.inData, host.record.inRowBytes, c.rect, pixelBytes),
                                    *expected, depth))
                        << where;
                }
            }
        }
}

}  // namespace
