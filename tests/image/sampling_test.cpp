// The sampling table and filtered sampling against the vectors, plus the direct tile reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <random>

#include "image/sampling.h"
#include "tests/image/image_fixtures.h"
#include "tests/support/vectors.h"

using imagetest::OwnedImage;
using testsupport::floatBits;
using testsupport::hexToFloat;

namespace {

// Sampling is checked from the bottom up: first the weights of each phase, then single-level
// sampling, then sampling by normalized coordinates between two levels. Expected values come from
// vector files, from the clamped read path, or from an equivalent call whose position or level is
// already within limits. Nearly all results are compared by their bits, so the fast and slow paths
// must do the same arithmetic, not just come close. Images used for sampling are created with the
// shared sampling table.
void expectBits(const FloatChannels& got, const testsupport::VectorRow& row)
{
    // Puts the channels in the order of the columns out0 to out3. Comparing bits treats 0 and -0
    // as different, which a plain float comparison would not.
    const float values[4] = {got.r, got.g, got.b, got.a};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(floatBits(values[c]), floatBits(hexToFloat(row["out" + std::to_string(c)])))
            << "line " << row.line << " channel " << c << " got " << values[c] << " want "
            << hexToFloat(row["out" + std::to_string(c)]);
}

bool sameBits(const FloatChannels& a, const FloatChannels& b)
{
    // Also counts two NaNs with equal bits as the same, where == would report a difference.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST(SamplingTable, EveryPhaseMatchesVectors)
{
    // Built separately from the shared table, so the last check can show that both hold the same
    // bytes.
    SamplingTable table;
    buildSamplingTable(table);
    const auto vectors = testsupport::loadVectors("sampling.tsv");
    for (const auto& row : vectors.rows) {
        const auto i = testsupport::toInt(row["phase"]);
        // Stops before a bad phase in the file is used as an index into the table.
        ASSERT_TRUE(i >= 0 && i < 128) << "line " << row.line;
        // Each phase has five weights, held once as floats and twice as integers, and the file
        // lists all three forms.
        for (int k = 0; k < 5; ++k) {
            const std::string n = std::to_string(k);
            EXPECT_EQ(floatBits(table.floatWeights[i][k]), floatBits(hexToFloat(row["w" + n])))
                << "phase " << i << " w" << k << " " << row["flags"];
            EXPECT_EQ(table.weights2048[i][k], testsupport::toInt(row["W" + n])) << "phase " << i;
            EXPECT_EQ(table.weights32768[i][k], testsupport::toInt(row["V" + n])) << "phase " << i;
        }
    }
    const SamplingTable& shared = sharedSamplingTable();
    EXPECT_EQ(std::memcmp(&shared, &table, sizeof table), 0);
}

// Images given level by level in the vectors, sampled as listed.
TEST(Sampling, SampleLevelAndSampleNormalizedMatchVectors)
{
    const auto vectors = testsupport::loadVectors("sample.tsv");
    // Images are kept by id, since a sample row may refer to one defined many rows earlier. at()
    // throws for an unknown id, so image rows must come before the rows that use them.
    std::map<std::string, std::unique_ptr<OwnedImage>> images;
    int levelCalls = 0, normalizedCalls = 0;
    for (const auto& row : vectors.rows) {
        const std::string& kind = row["kind"];
        const std::string& id = row["image"];
        if (kind == "image") {
            const auto level = static_cast<std::int32_t>(testsupport::toInt(row["level"]));
            const auto w = static_cast<std::int32_t>(testsupport::toInt(row["width"]));
            const auto h = static_cast<std::int32_t>(testsupport::toInt(row["height"]));
            // The level 0 row sets size and format and allocates the whole chain, so it has to
            // precede the rows for the smaller levels of that image.
            if (level == 0) {
                images[id] = std::make_unique<OwnedImage>(&sharedSamplingTable());
                ASSERT_TRUE(allocateTiledImage(images[id]->image, w, h, imagetest::formatFromName(row["format"]),
                                               kEdgeModeClamp));
            }
            TiledImage& image = images.at(id)->image;
            // Checked before the level is used as an index. The two size checks then make sure the
            // listed pixels land where the file means them to.
            ASSERT_LE(level, image.maxLevel) << id;
            ASSERT_EQ(image.levelWidth[level], w) << id << level;
            ASSERT_EQ(image.levelHeight[level], h) << id << level;
            // Smaller levels are filled from the file too and not built, so an error in the
            // reduction cannot disturb these results.
            imagetest::fillFromHexList(image, level, row["pixels"]);
            continue;
        }
        const TiledImage& image = images.at(id)->image;
        const auto level = static_cast<std::int32_t>(testsupport::toInt(row["level"]));
        const float x = hexToFloat(row["x"]);
        const float y = hexToFloat(row["y"]);
        if (kind == "sampleLevel") {
            // Each row checks both read paths against the same expected bits but counts once.
            expectBits(sampleLevel(image, level, x, y), row);
            expectBits(sampleLevelClamped(image, level, x, y), row);
            ++levelCalls;
        } else if (kind == "sampleNormalized") {
            // The fraction is the share of the next level mixed into the given one.
            expectBits(sampleNormalized(image, level, hexToFloat(row["fraction"]), x, y), row);
            ++normalizedCalls;
        }
    }
    EXPECT_TRUE(testsupport::comparedEveryRow(vectors, levelCalls, testsupport::rowsWhere("kind", "sampleLevel")));
    EXPECT_TRUE(
        testsupport::comparedEveryRow(vectors, normalizedCalls, testsupport::rowsWhere("kind", "sampleNormalized")));
}

// The integer weights of every phase sum exactly to their full scale, so a uniform area samples to itself.
TEST(Sampling, UniformIntegerAreasSampleExactlyAtEveryPhase)
{
    for (PixelFormat format : {PixelFormat::Rgba8, PixelFormat::Rgba16}) {
        OwnedImage owned(&sharedSamplingTable());
        TiledImage& image = owned.image;
        ASSERT_TRUE(allocateTiledImage(image, 9, 7, format, kEdgeModeClamp));
        // sampleLevel returns values on the stored scale, so a full channel is 255 or 32768 here,
        // not 1.
        const std::int32_t full = format == PixelFormat::Rgba8 ? 255 : 32768;
        for (std::int32_t value : {0, 1, 163, full - 1, full}) {
            for (std::int32_t y = 0; y < 7; ++y)
                for (std::int32_t x = 0; x < 9; ++x) {
                    if (format == PixelFormat::Rgba8)
                        putPixelRgba8(x, y, image, 0, value, value, value, value);
                    else
                        putPixelRgba16(x, y, image, 0, value, value, value, value);
                }
            for (std::int32_t phase = 0; phase < kSamplingPhases; ++phase) {
                // Multiples of 1/128 are exact in a float, so each phase is hit without rounding
                // error.
                const float p = static_cast<float>(phase) / 128.0f;
                // One position lies inside the image, the other at its lower left corner, where
                // reads are clamped. After the shift by 0.5, phase 32 (p = 0.25) samples (3.75,
                // 2.75) and (-0.75, 6.25).
                for (auto [x, y] : {std::pair{4.0f + p, 3.0f - p}, {-0.5f + p, 6.0f + p}}) {
                    const FloatChannels c = sampleLevel(image, 0, x - 0.5f, y);
                    ASSERT_EQ(c.r, static_cast<float>(value)) << phase;
                    ASSERT_EQ(c.a, static_cast<float>(value)) << phase;
                }
            }
        }
    }
}

// Reads straight from a tile must equal reads through the clamped accessor, near tile seams and image edges.
TEST(Sampling, DirectTileReadsEqualClampedReads)
{
    for (PixelFormat format : {PixelFormat::Rgba8, PixelFormat::Rgba16, PixelFormat::RgbaFloat}) {
        SCOPED_TRACE(static_cast<int>(format));
        OwnedImage owned(&sharedSamplingTable());
        TiledImage& image = owned.image;
        ASSERT_TRUE(allocateTiledImage(image, 1027, 515, format, kEdgeModeClamp));
        // Only levels 0 and 1 are filled, as these are the two that get sampled.
        imagetest::fillRandom(image, 0, 11);
        imagetest::fillRandom(image, 1, 12);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> frac(-0.5f, 0.5f);
        // Chosen around 0, around the seams at 512 and 1024, and around the last column, 1026, and
        // beyond. On level 1, about half as wide, the largest anchors lie past the right edge.
        const float anchors[] = {0.0f,   2.0f,    509.5f,  510.0f,  511.0f,  512.0f, 513.5f,
                                 514.0f, 1021.0f, 1022.5f, 1024.0f, 1026.0f, 1030.0f};
        int checked = 0;
        for (std::int32_t level : {0, 1}) {
            for (float ax : anchors)
                for (float ay : anchors)
                    for (int n = 0; n < 4; ++n) {
                        // Halving the y anchor fits it to the 515 rows: 1024 becomes 512, at the
                        // seam, and 1030 becomes 515, just below the last row.
                        const float x = ax + frac(rng), y = ay * 0.5f + frac(rng);
                        const FloatChannels fast = sampleLevel(image, level, x, y);
                        const FloatChannels slow = sampleLevelClamped(image, level, x, y);
                        ASSERT_TRUE(sameBits(fast, slow)) << level << " " << x << " " << y;
                        ++checked;
                    }
        }
        // Two levels, 13 x 13 anchors and 4 random offsets make 1352 comparisons, which shows that
        // no loop was skipped.
        EXPECT_EQ(checked, 2 * 13 * 13 * 4);
    }
}

TEST(Sampling, CornersReadClampedCopiesOfTheFirstRowAndColumn)
{
    OwnedImage owned(&sharedSamplingTable());
    TiledImage& image = owned.image;
    ASSERT_TRUE(allocateTiledImage(image, 6, 6, PixelFormat::Rgba8, kEdgeModeClamp));
    imagetest::fillRandom(image, 0, 3);
    // The same image with its first row and column repeated twice more, sampled two pixels further in.
    OwnedImage paddedOwned(&sharedSamplingTable());
    TiledImage& padded = paddedOwned.image;
    ASSERT_TRUE(allocateTiledImage(padded, 8, 8, PixelFormat::Rgba8, kEdgeModeClamp));
    for (std::int32_t y = 0; y < 8; ++y)
        for (std::int32_t x = 0; x < 8; ++x) {
            // For x or y of 0 and 1 the read falls at -2 and -1 and is clamped to the first column
            // or row. Pixel (7, 7) is the source's last pixel, (5, 5).
            const IntChannels c = getPixelRgba8(x - 2, y - 2, image, 0);
            putPixelRgba8(x, y, padded, 0, c.r, c.g, c.b, c.a);
        }
    // Adding 2 moves the position by whole pixels and keeps its fraction, so both calls use the
    // same weights.
    for (float d : {-0.5f, 0.0f, 0.25f}) {
        EXPECT_TRUE(sameBits(sampleLevel(image, 0, d, d), sampleLevel(padded, 0, d + 2.0f, d + 2.0f))) << d;
    }
    // Positions left of -0.5, and absurd ones, stay on the edge pixels.
    EXPECT_TRUE(sameBits(sampleLevel(image, 0, -7.0f, -0.5f), sampleLevel(image, 0, -0.5f, -0.5f)));
    // 1e30 does not fit into a 32-bit integer, so the position has to be limited before it is
    // converted. Both values lie far right of the 6-pixel image and must read the same edge
    // pixels.
    EXPECT_TRUE(sameBits(sampleLevel(image, 0, 1e30f, 2.0f), sampleLevel(image, 0, 1e7f, 2.0f)));
    // There is no expected value for NaN and infinity; the call only has to return.
    sampleLevel(image, 0, std::nanf(""), std::numeric_limits<float>::infinity());
}

TEST(Sampling, NormalizedSamplingLimitsLevelAndCoordinates)
{
    OwnedImage owned(&sharedSamplingTable());
    TiledImage& image = owned.image;
    ASSERT_TRUE(allocateTiledImage(image, 13, 9, PixelFormat::Rgba16, kEdgeModeClamp));
    // Each level gets its own seed, so reading a wrong level changes the result.
    for (std::int32_t l = 0; l <= image.maxLevel; ++l)
        imagetest::fillRandom(image, l, 20 + l);
    // Mixing needs a next level, so the base level can be at most m - 1. Asking for m or 40 with
    // fraction 0.5 must therefore equal asking for m - 1.
    const std::int32_t m = image.maxLevel;
    EXPECT_TRUE(
        sameBits(sampleNormalized(image, m, 0.5f, 0.3f, 0.6f), sampleNormalized(image, m - 1, 0.5f, 0.3f, 0.6f)));
    EXPECT_TRUE(
        sameBits(sampleNormalized(image, 40, 0.5f, 0.3f, 0.6f), sampleNormalized(image, m - 1, 0.5f, 0.3f, 0.6f)));
    EXPECT_TRUE(sameBits(sampleNormalized(image, -3, 0.0f, 0.3f, 0.6f), sampleNormalized(image, 0, 0.0f, 0.3f, 0.6f)));
    // Coordinates are limited to 0..1: -2 acts as 0 and 7 as 1.
    EXPECT_TRUE(
        sameBits(sampleNormalized(image, 1, 0.25f, -2.0f, 7.0f), sampleNormalized(image, 1, 0.25f, 0.0f, 1.0f)));
    // t = 1 reads the next level only.
    const FloatChannels next =
        sampleLevel(image, 2, image.levelWidthF[2] * 0.4f - 0.5f, image.levelHeightF[2] * 0.7f - 0.5f);
    const FloatChannels full = sampleNormalized(image, 1, 1.0f, 0.4f, 0.7f);
    // sampleLevel gives the stored scale, up to 32768 here, while sampleNormalized multiplies by
    // invScale. The position passed above, size * coordinate - 0.5, turns a normalized coordinate
    // into a pixel position.
    EXPECT_EQ(full.g, next.g * image.invScale);
}
