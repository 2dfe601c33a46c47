// The pattern pass and the composite of one pixel: where the pattern is sampled, the glue, the mask fade,
// grey hosts, 32-bit output, the preview checkerboard and the stored values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/colouring.h"
#include "engine/pattern_simd.h"
#include "engine/pixel_render.h"
#include "engine/zoom.h"
#include "engine_fixtures.h"
#include "resources/glue_modes.h"
#include "image/tiled_image.h"

namespace {

using enginetest::prepared;

// Compares the bytes and not the floats, so two colours match only when each channel has the same
// bits: 0.0 and -0.0 differ here, while a NaN equals a NaN with the same bits.
bool sameColour(const Rgba& a, const Rgba& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A one-pixel host tile at (0, 0): source, output and mask bytes as the host delivers them. The output holds
// the image's pixel before the composite writes it, as the host copies it there.
struct OnePixelHost {
    std::int32_t depth;
    std::int32_t planes;
    std::vector<unsigned char> in, out;
    unsigned char maskByte = 255;
    bool hasMask = false;

    // Both buffers get four bytes for each plane, the size of the widest sample, so one layout
    // serves every depth; 8-bit and 16-bit samples fill just the front of it. The bytes start at
    // zero.
    OnePixelHost(std::int32_t d, std::int32_t p) : depth(d), planes(p), in(4 * p), out(4 * p) {}

    // A sample of the image, delivered as the source and held by the output.
    void setSample(std::int32_t plane, double v)
    {
        setSampleIn(in, plane, v);
        setSampleIn(out, plane, v);
    }
    // A source sample that differs from the image's, as a matted delivery makes it.
    void setDelivered(std::int32_t plane, double v) { setSampleIn(in, plane, v); }
    // The planes of the pixel lie next to each other, so plane 2 starts at byte 2, 4 or 8 by
    // depth. The value is in stored units and must fit the sample type, because the cast drops any
    // fraction and checks no range. The copies go through memcpy since a byte buffer may not be
    // read or written as a wider type directly.
    void setSampleIn(std::vector<unsigned char>& bytes, std::int32_t plane, double v)
    {
        if (depth == 8)
            bytes[plane] = static_cast<unsigned char>(v);
        else if (depth == 16) {
            const auto s = static_cast<std::uint16_t>(v);
            std::memcpy(&bytes[2 * plane], &s, 2);
        } else {
            const auto f = static_cast<float>(v);
            std::memcpy(&bytes[4 * plane], &f, 4);
        }
    }
    // Gives the sample in its stored units, with no scaling: 0 to 255 for a byte, 32768 for a full
    // 16-bit value, the plain float otherwise. A double holds each of these exactly, so callers
    // can compare with EXPECT_EQ.
    double outSample(std::int32_t plane) const
    {
        if (depth == 8)
            return out[plane];
        if (depth == 16) {
            std::uint16_t s;
            std::memcpy(&s, &out[2 * plane], 2);
            return s;
        }
        float f;
        std::memcpy(&f, &out[4 * plane], 4);
        return f;
    }

    // The tile only points into this host's vectors and mask byte, so the host must outlive it.
    // The composite's result is then read back with outSample.
    CompositeTile tile(int glueMode, bool alpha)
    {
        CompositeTile t;
        t.target = 0;
        t.rect = PixelRect{0, 0, 1, 1};
        t.depth = depth;
        t.planes = planes;
        // The alpha plane does not count towards colour: four planes with alpha leave 3 and are
        // colour, one plane without alpha leaves 1 and is grey.
        t.greyscale = planes - (alpha ? 1 : 0) < 3;
        t.transparencyPlane = alpha ? planes - 1 : -1;
        t.source = HostPixels{in.data(), 4 * planes};
        t.output = out.data();
        t.outputRowBytes = 4 * planes;
        if (hasMask)
            t.mask = HostPixels{&maskByte, 1};
        // The filter rectangle has to cover the pixel, because outside it the mask counts as 0 and
        // the composite would keep the source.
        t.filterWidth = t.filterHeight = 1;
        t.floatOutput = depth == 32;
        t.glue = glueFunctionFor(glueMode);
        t.glueTables = builtInGlueTables();
        return t;
    }
};

TEST(Composite, MaskFadesFromTheSourceToTheGluedResultInEveryChannel)
{
    const Rgba P{0.2f, 0.9f, 0.55f, 1.0f};
    const double source[4] = {200, 40, 100, 60};
    for (int mode : {1, 9, 13, 27, 53}) {
        const Rgba S{200 / 255.0f, 40 / 255.0f, 100 / 255.0f, 60 / 255.0f};
        const Rgba glued = glue(P, S, mode);
        // The result without a mask. It is checked against glue() first and then serves as the end
        // point that the masked runs fade towards.
        double full[4];
        {
            OnePixelHost h(8, 4);
            for (int c = 0; c < 4; ++c)
                h.setSample(c, source[c]);
            compositePixel(h.tile(mode, true), 0, 0, P);
            for (int c = 0; c < 4; ++c)
                full[c] = h.outSample(c);
            // A glue mode may give more than 1, so the expected value is capped before it is
            // turned into a byte, as the composite has to do for a byte output.
            EXPECT_EQ(full[0], storedByte(std::min(glued.r, 1.0f))) << mode;
            EXPECT_EQ(full[1], storedByte(std::min(glued.g, 1.0f))) << mode;
            EXPECT_EQ(full[2], storedByte(std::min(glued.b, 1.0f))) << mode;
            EXPECT_EQ(full[3], 255) << "the glued result is opaque";
        }
        // The two ends must be exact: 0 gives back the source, its alpha of 60 included, and 255
        // gives the same bytes as no mask at all. Only 128 has to be worked out.
        for (unsigned char maskByte : {0, 128, 255}) {
            OnePixelHost h(8, 4);
            h.hasMask = true;
            h.maskByte = maskByte;
            for (int c = 0; c < 4; ++c)
                h.setSample(c, source[c]);
            compositePixel(h.tile(mode, true), 0, 0, P);
            for (int c = 0; c < 4; ++c) {
                const double v = h.outSample(c);
                if (maskByte == 0) {
                    EXPECT_EQ(v, source[c]) << "mode " << mode << " channel " << c;
                } else if (maskByte == 255) {
                    EXPECT_EQ(v, full[c]) << "mode " << mode << " channel " << c;
                } else {
                    // For alpha this is 60 + (255 - 60) * 128 / 255, about 157.9. The end point
                    // was already cut to a byte and the faded value is cut again when stored, so
                    // the comparison allows a difference of about one step.
                    const double expected = source[c] + (full[c] - source[c]) * (128.0 / 255.0);
                    EXPECT_NEAR(v, expected, 1.01) << "mode " << mode << " channel " << c;
                    // With end points closer than this, the truncated middle can fall on one of
                    // them: halfway between 100 and 101 is stored as 100. Such channels are left
                    // out of the strict check.
                    if (std::abs(full[c] - source[c]) >= 3) {
                        EXPECT_TRUE(v != source[c] && v != full[c]) << "mode " << mode << " channel " << c;
                    }
                }
            }
        }
    }
}

TEST(Composite, ThirtyTwoBitOutputIsThePatternForEveryGlueMode)
{
    // These values are exact in binary, so the float output can be compared for equality.
    const Rgba P{0.25f, 0.75f, 0.125f, 1.0f};
    for (unsigned char maskByte : {255, 128}) {
        std::vector<double> first;
        for (int mode = 1; mode <= kGlueModeCount; ++mode) {
            OnePixelHost h(32, 4);
            // The 255 pass attaches no mask, so it covers the unmasked path; the 128 pass covers
            // the fade.
            h.hasMask = maskByte != 255;
            h.maskByte = maskByte;
            const double source[4] = {0.9, 0.1, 0.6, 0.5};
            for (int c = 0; c < 4; ++c)
                h.setSample(c, source[c]);
            compositePixel(h.tile(mode, true), 0, 0, P);
            std::vector<double> got{h.outSample(0), h.outSample(1), h.outSample(2), h.outSample(3)};
            if (maskByte == 255) {
                EXPECT_EQ(got, (std::vector<double>{0.25, 0.75, 0.125, 1.0})) << mode;
            } else {
                // The weight is about 0.502, so red goes from 0.9 to about 0.574. The comparison
                // is exact, so the arithmetic must stay in float and in this order; an equal
                // formula written another way may differ in the last bit.
                const float m = 128 * 0.003921568627451f;
                const float expectR = (0.25f - 0.9f) * m + 0.9f;
                EXPECT_EQ(static_cast<float>(got[0]), expectR) << mode;
            }
            if (first.empty())
                first = got;
            // Only red is predicted for the half mask. Comparing the whole pixel with that of mode
            // 1 also holds green, blue and alpha to one result across the modes.
            EXPECT_EQ(got, first) << mode;
        }
    }
}

TEST(Composite, GreyHostsSeeThePatternReducedToGreyBeforeTheGlue)
{
    // Pure red is grey 0.3 after the reduction; without it the stored green channel would be 0.
    OnePixelHost h(8, 1);
    // 0.3 * 255 is 76.5, which is stored as 76. The host starts at 77, so a composite that wrote
    // nothing would fail as well.
    h.setSample(0, 77);
    compositePixel(h.tile(1, false), 0, 0, Rgba{1.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(h.outSample(0), 76);

    // "multiply" on a grey host multiplies the grey value, not the green channel.
    OnePixelHost m(16, 1);
    // 32768 is full white at 16 bits, so multiplying leaves the pattern's grey: 0.59 * 32768,
    // about 19333. That is below the limit of 0.6 checked further down, whereas the unreduced
    // green of 1 would give 32768.
    m.setSample(0, 32768);
    compositePixel(m.tile(9, false), 0, 0, Rgba{0.0f, 1.0f, 0.0f, 1.0f});
    EXPECT_EQ(m.outSample(0), storedSample16(glue(greyReduced({0, 1, 0, 1}), {1, 1, 1, 1}, 9).g));
    EXPECT_LT(m.outSample(0), 32768 * 0.6);

    const Rgba grey = greyReduced(Rgba{0.2f, 0.4f, 0.6f, 1.0f});
    // Equality is exact, so the weights are added in this order, green first, then red and blue.
    // Reordering the sum here or in greyReduced can change the last bit.
    EXPECT_EQ(grey.r, 0.4f * 0.59f + 0.2f * 0.3f + 0.6f * 0.11f);
    EXPECT_TRUE(grey.r == grey.g && grey.g == grey.b);
}

TEST(Composite, StoredValuesTruncate)
{
    struct Case {
        float v;
        int byte;
        int sample16;
    };
    // The cases near 1 tell truncation from rounding: 0.999 * 255 is 254.7 and must give 254, and
    // 0.99999 * 32768 is 32767.7 and must give 32767. Only a full 1.0 reaches the top value.
    const Case cases[] = {
        {1.0f, 255, 32768}, {0.999f, 254, 32735}, {0.0f, 0, 0}, {0.5f, 127, 16384}, {0.99999f, 254, 32767}};
    for (const Case& c : cases) {
        EXPECT_EQ(storedByte(c.v), c.byte) << c.v;
        EXPECT_EQ(storedSample16(c.v), c.sample16) << c.v;
    }
}

TEST(Composite, PreviewShowsTheCheckerboardWhereTheMaskIsEmpty)
{
    // A 16 x 16 preview tile whose mask is 0 everywhere: 8 x 8 squares of white and 0.8 grey.
    std::vector<unsigned char> in(16 * 16 * 3, 90), mask(16 * 16, 0), preview(3 * 16 * 16, 7);
    std::vector<Rgba> buffer(patternBufferCells({0, 0, 16, 16}), Rgba{0.3f, 0.6f, 0.9f, 1.0f});
    CompositeTile t;
    t.target = 1;
    t.rect = {0, 0, 16, 16};
    t.planes = 3;
    t.source = {in.data(), 48};
    t.mask = {mask.data(), 16};
    // Far larger than the tile, so at first the mask alone decides what shows.
    t.filterWidth = t.filterHeight = 1000;
    t.preview = preview.data();
    t.previewWidth = t.previewHeight = 16;
    t.previewPlanes = 3;
    t.glue = glueFunctionFor(1);
    t.glueTables = builtInGlueTables();
    compositeTile(t, buffer.data());
    // The preview is planar: each plane takes 256 bytes, in rows of 16. Bit 3 of x ^ y is clear
    // where both coordinates fall in the same half, so (3, 5) is white, while (9, 0) is grey, 0.8
    // * 255 = 204.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(preview[p * 256 + y * 16 + x], ((x ^ y) & 8) == 0 ? 255 : 204) << x << "," << y;

    // Outside the filter rectangle the mask counts as 0 even where the host delivered 255.
    std::fill(mask.begin(), mask.end(), 255);
    // Columns 0 to 7 stay inside the filter and 8 to 15 fall outside. Pixel 0 therefore shows the
    // glued colour, and pixel 9, in the top right square, still shows the grey 204.
    t.filterWidth = 8;
    compositeTile(t, buffer.data());
    EXPECT_EQ(preview[0], storedByte(glue({0.3f, 0.6f, 0.9f, 1}, {90 / 255.0f, 90 / 255.0f, 90 / 255.0f, 1}, 1).r));
    EXPECT_EQ(preview[9], 204);
}

TEST(Composite, StoreImageIsReadAndOverwrittenInPlace)
{
    TiledImage image;
    initTiledImage(image, nullptr);
    ASSERT_TRUE(allocateTiledImage(image, 3, 2, PixelFormat::Rgba16, kEdgeModeClamp));
    // Red changes with x and green with y, so the pixels differ from each other and a composite
    // that read the wrong column would show up in red.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            putPixelRgba16(x, y, image, 0, 1000 * x, 2000 * y, 30000, 32768);
    // The rectangle is ordered top, left, bottom, right: two rows of three columns, to match the
    // image allocated as 3 wide and 2 high.
    std::vector<Rgba> buffer(patternBufferCells({0, 0, 2, 3}), Rgba{0.5f, 0.5f, 0.5f, 1.0f});
    CompositeTile t;
    t.target = 2;
    t.rect = {0, 0, 2, 3};
    t.image = &image;
    t.glue = glueFunctionFor(9);
    t.glueTables = builtInGlueTables();
    compositeTile(t, buffer.data());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // The image has been overwritten by now, so the source colour is rebuilt from the
            // formula that filled it.
            const Rgba S{1000 * x / 32768.0f, 2000 * y / 32768.0f, 30000 / 32768.0f, 1.0f};
            const Rgba R = glue({0.5f, 0.5f, 0.5f, 1}, S, 9);
            const IntChannels c = getPixelRgba16(x, y, image, 0);
            EXPECT_EQ(c.r, storedSample16(R.r));
            EXPECT_EQ(c.b, storedSample16(R.b));
            EXPECT_EQ(c.a, 32768);
        }
    releaseTiledImage(image);
}

// The row form of a store image's composite against compositePixel, byte for byte: every glue mode, every
// format, grey and colour hosts, a tile that crosses the image store's 512-pixel tiles, and pattern values the
// pattern pass never makes (negative, above 1, NaN), whose stores wrap or saturate as putPixelNormalized's do.
TEST(Composite, StoreImageRowsEqualThePixelByPixelComposite)
{
    const std::int32_t w = 530, h = 3;
    std::vector<Rgba> pattern(patternBufferCells({0, 0, h, w}));
    std::uint32_t hash = 12345;
    // A fixed start value and unsigned arithmetic, which wraps, give the same pattern on each run,
    // so a failure can be repeated.
    const auto next = [&hash] { return hash = hash * 1664525u + 1013904223u; };
    static const float kOdd[] = {-1.0f, -0.01f, 1.5f, 2.0f, std::nanf(""), 1e30f, -1e30f};
    // Walks the four channels as an array of floats. About one value in nine comes from kOdd; the
    // others are multiples of 1/32768 from 0 to 1, both ends included.
    for (Rgba& c : pattern) {
        float* v = &c.r;
        for (int i = 0; i < 4; ++i)
            v[i] = next() % 9 == 0 ? kOdd[next() % 7] : static_cast<float>(next() % 32769) / 32768.0f;
    }
    for (const PixelFormat format : {PixelFormat::Rgba8, PixelFormat::Rgba16, PixelFormat::RgbaFloat})
        for (const bool grey : {false, true})
            for (int mode = 1; mode <= kGlueModeCount; ++mode) {
                // Entry 0 is the pixel-by-pixel result and entry 1 the row form, in the order of
                // the loop below.
                std::vector<std::vector<std::uint8_t>> results;
                for (const bool rows : {false, true}) {
                    // The composite writes over its own source, so each run needs a new image,
                    // filled from the same start value of 99.
                    TiledImage image;
                    initTiledImage(image, nullptr);
                    ASSERT_TRUE(allocateTiledImage(image, w, h, format, kEdgeModeClamp));
                    std::uint32_t fill = 99;
                    for (std::int32_t y = 0; y < h; ++y)
                        for (std::int32_t x = 0; x < w; ++x) {
                            fill = fill * 1103515245u + 12345u;
                            putPixelNormalized(x, y, image, 0,
                                               {(fill >> 8) % 256 / 255.0f, (fill >> 16) % 256 / 255.0f,
                                                (fill >> 24) / 255.0f, (fill >> 4) % 256 / 255.0f});
                        }
                    CompositeTile t;
                    t.target = kTargetImage;
                    t.rect = {0, 0, h, w};
                    t.image = &image;
                    t.greyscale = grey;
                    t.floatOutput = format == PixelFormat::RgbaFloat;
                    t.glue = glueFunctionFor(mode);
                    t.glueMode = mode;
                    t.glueTables = builtInGlueTables();
                    // The switch belongs to the process and not to the tile, so it goes back on
                    // straight after the composite; otherwise later tests would run with it off.
                    setPatternSimdEnabled(rows);
                    compositeTile(t, pattern.data());
                    setPatternSimdEnabled(true);
                    std::vector<std::uint8_t> bytes;
                    for (std::int32_t y = 0; y < h; ++y)
                        for (std::int32_t x = 0; x < w; ++x) {
                            // The store is split into tiles, so a row is not contiguous across
                            // column 512. Each pixel's address is asked for separately.
                            const auto* p = static_cast<const std::uint8_t*>(pixelAddress(image, 0, x, y));
                            bytes.insert(bytes.end(), p, p + image.bytesPerPixel);
                        }
                    results.push_back(std::move(bytes));
                    releaseTiledImage(image);
                }
                EXPECT_TRUE(results[0] == results[1])
                    << "mode " << mode << " format " << static_cast<int>(format) << (grey ? " grey" : " colour");
            }
}

TEST(PatternBand, LatticeSpacingFollowsTheZoomTable)
{
    struct Case {
        int zoom;
        int spacing;  // image pixels per lattice unit
    };
    // At zoom 50, pixel 40 must land on lattice coordinate 1.0, and at zoom 86 pixel 200 must. A
    // wrong step would sample another point there.
    const Case cases[] = {{0, 5}, {50, 40}, {70, 100}, {86, 200}};
    for (const Case& c : cases) {
        Settings s = defaultSettings();
        s.zoom = c.zoom;
        auto state = prepared(s);
        // Right and bottom are exclusive, so one more than the spacing is needed to hold the
        // pixels at (spacing, 0) and (0, spacing).
        const PixelRect tile{0, 0, c.spacing + 1, c.spacing + 1};
        std::vector<Rgba> buffer(patternBufferCells(tile));
        renderPatternBand(*state, PatternView{}, tile, buffer.data());
        PatternCaches caches;
        EXPECT_TRUE(sameColour(buffer[patternCellIndex(tile, c.spacing, 0)],
                               patternColour(*state, PatternPoint{1.0f, 0.0f}, caches)))
            << c.zoom;
        // The second point gets caches of its own, so its reference colour cannot depend on what
        // the first lookup left behind.
        PatternCaches fresh;
        EXPECT_TRUE(sameColour(buffer[patternCellIndex(tile, 0, c.spacing)],
                               patternColour(*state, PatternPoint{0.0f, 1.0f}, fresh)))
            << c.zoom;
    }
}

TEST(PatternBand, ViewOriginAndPreviewScaleMoveTheSamplingPoint)
{
    Settings s = defaultSettings();  // zoom 86: 200 pixels per lattice unit
    auto state = prepared(s);
    // Pixels 0 to 400 cover two lattice units of 200 pixels each.
    const PixelRect full{0, 0, 1, 401};
    std::vector<Rgba> reference(patternBufferCells(full));
    renderPatternBand(*state, PatternView{}, full, reference.data());

    // Origin 200 (in image pixels) shifts the band by one lattice unit; scale 2 samples every second pixel,
    // with the origin rounded down to a multiple of the scale.
    const PixelRect small{0, 0, 1, 101};
    std::vector<Rgba> shifted(patternBufferCells(small));
    renderPatternBand(*state, PatternView{1, 200, 0}, small, shifted.data());
    EXPECT_TRUE(sameColour(shifted[patternCellIndex(small, 0, 0)], reference[patternCellIndex(full, 200, 0)]));
    std::vector<Rgba> reduced(patternBufferCells(small));
    // Origin 201 rounds down to 200, which is 100 preview pixels. Preview pixel 100 thus lies at
    // (100 + 100) * 2 = 400 image pixels, or 2.0 lattice units; the factor 0.01 in the expected
    // point is 2 / 200.
    renderPatternBand(*state, PatternView{2, 201, 0}, small, reduced.data());
    PatternCaches caches;
    EXPECT_TRUE(sameColour(reduced[patternCellIndex(small, 100, 0)],
                           patternColour(*state, PatternPoint{static_cast<float>(100 + 100) * 0.01f, 0.0f}, caches)));
    EXPECT_TRUE(sameColour(reduced[patternCellIndex(small, 0, 0)], reference[patternCellIndex(full, 200, 0)]));
}

TEST(PatternBand, WritesOnlyTheTileItsCellsAndLeavesTheMargin)
{
    auto state = prepared(defaultSettings());
    // Three rows of five columns away from the origin, so the cells must be indexed relative to
    // the tile's corner and not by image position.
    const PixelRect tile{256, 512, 259, 517};
    const Rgba marker{-1, -1, -1, -1};
    std::vector<Rgba> buffer(patternBufferCells(tile), marker);
    renderPatternBand(*state, PatternView{}, tile, buffer.data());
    // The loop goes one cell beyond the tile on each side. Cells inside must have lost the marker
    // and cells in the margin must still hold it.
    for (std::int32_t y = tile.top - 1; y <= tile.bottom; ++y)
        for (std::int32_t x = tile.left - 1; x <= tile.right; ++x) {
            const bool inside = y >= tile.top && y < tile.bottom && x >= tile.left && x < tile.right;
            const Rgba& c = buffer[patternCellIndex(tile, x, y)];
            EXPECT_EQ(sameColour(c, marker), !inside) << x << "," << y;
        }
}

}  // namespace
