// The glue modes against the reference vectors, their telling cases, and a sweep of every mode.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "glue/colour.h"
#include "glue/glue.h"
#include "resources/glue_modes.h"
#include "tests/support/vectors.h"

using testsupport::floatBits;
using testsupport::hexToFloat;

namespace {

constexpr float kStep = 1.0f / 32768.0f;

Rgba grey(float v)
{
    return {v, v, v, 1.0f};
}

Rgba fixedColour(int r, int g, int b)
{
    return {r * kStep, g * kStep, b * kStep, 1.0f};
}

// The result channels as fixed-point integers (all results are exact multiples of 1/32768).
struct Fixed3i {
    int r, g, b;
};

Fixed3i fixedOf(const Rgba& c)
{
    return {static_cast<int>(c.r * 32768.0f), static_cast<int>(c.g * 32768.0f), static_cast<int>(c.b * 32768.0f)};
}

}  // namespace

TEST(GlueVectors, EveryRowMatchesBitForBit)
{
    const testsupport::VectorTable table = testsupport::loadVectors("glue.tsv");
    ASSERT_FALSE(table.rows.empty());
    for (const testsupport::VectorRow& row : table.rows) {
        const int mode = static_cast<int>(testsupport::toInt(row["mode"]));
        const Rgba P{hexToFloat(row["pR"]), hexToFloat(row["pG"]), hexToFloat(row["pB"]), 1.0f};
        const Rgba S{hexToFloat(row["sR"]), hexToFloat(row["sG"]), hexToFloat(row["sB"]), 1.0f};
        const Rgba got = glue(P, S, mode);
        const bool trig = row["flags"].find("trig") != std::string::npos;
        const float out[3] = {got.r, got.g, got.b};
        const char* names[3] = {"rR", "rG", "rB"};
        for (int k = 0; k < 3; ++k) {
            const std::int64_t want = floatBits(hexToFloat(row[names[k]]));
            const std::int64_t have = floatBits(out[k]);
            EXPECT_LE(std::llabs(want - have), trig ? 1 : 0)
                << "line " << row.line << " mode " << mode << " channel " << k << " fixed " << row["fixed"] << " ("
                << row["note"] << ")";
        }
        EXPECT_EQ(got.a, 1.0f) << "line " << row.line;
    }
}

TEST(GlueModes, MidGreyOnMidGrey)
{
    struct Case {
        int mode;
        int want;
    };
    const Case cases[] = {{9, 8192}, {10, 24576}, {4, 16384}, {14, 16384}, {52, 0}};
    for (const Case& c : cases) {
        const Fixed3i r = fixedOf(glue(grey(0.5f), grey(0.5f), c.mode));
        EXPECT_EQ(r.r, c.want) << glueModeName(c.mode);
        EXPECT_EQ(r.g, c.want) << glueModeName(c.mode);
        EXPECT_EQ(r.b, c.want) << glueModeName(c.mode);
    }
}

TEST(GlueModes, DodgeWithWhiteAndBurnWithBlack)
{
    for (int s : {0, 1, 5000, 16384, 32767, 32768}) {
        EXPECT_EQ(fixedOf(glue(grey(1.0f), fixedColour(s, s, s), 30)).r, 32768) << s;
        EXPECT_EQ(fixedOf(glue(grey(0.0f), fixedColour(s, s, s), 31)).r, s == 32768 ? 32768 : 0) << s;
    }
}

TEST(GlueModes, OrGoesAboveOne)
{
    EXPECT_EQ(glue(fixedColour(16384, 16384, 16384), grey(1.0f), 37).r, 1.5f);
}

TEST(GlueModes, DextrousOfBlackAndOfEqualValues)
{
    EXPECT_EQ(glue(grey(0.0f), grey(0.0f), 58).r, 1.0f);
    for (int v : {1, 100, 16384, 32768})
        EXPECT_EQ(glue(fixedColour(v, v, v), fixedColour(v, v, v), 58).g, 0.5f) << v;
}

TEST(GlueModes, BrightAndDimWithEqualLumasKeepThePattern)
{
    // Same L8 with different channels: 77 x 0 + 150 x 154 = 77 x 300 (and the low bits cleared alike).
    const Rgba P = fixedColour(0, 154, 0);
    const Rgba S = fixedColour(300, 0, 0);
    for (int mode : {28, 29}) {
        const Rgba r = glue(P, S, mode);
        EXPECT_EQ(r.r, P.r) << mode;
        EXPECT_EQ(r.g, P.g) << mode;
    }
    EXPECT_EQ(glue(grey(0.2f), grey(0.7f), 28).r, glue(grey(0.7f), grey(0.7f), 1).r);
    EXPECT_EQ(glue(grey(0.2f), grey(0.7f), 29).r, glue(grey(0.2f), grey(0.7f), 1).r);
}

TEST(GlueModes, NormalQuantisesAndOutOfRangeModesAreNormal)
{
    const Rgba P{0.123456789f, 0.99999f, 3.0e-5f, 1.0f};
    const Rgba S{0.9f, 0.1f, 0.5f, 1.0f};
    const Rgba n = glue(P, S, 1);
    EXPECT_EQ(n.r, std::trunc(P.r * 32768.0f) * kStep);
    EXPECT_EQ(n.g, std::trunc(P.g * 32768.0f) * kStep);
    EXPECT_EQ(n.b, 0.0f);
    for (int mode : {0, -1, 63, 100, INT_MAX, INT_MIN}) {
        const Rgba o = glue(P, S, mode);
        EXPECT_EQ(floatBits(o.r), floatBits(n.r)) << mode;
        EXPECT_EQ(floatBits(o.g), floatBits(n.g)) << mode;
        EXPECT_EQ(floatBits(o.b), floatBits(n.b)) << mode;
        EXPECT_EQ(glueFunctionFor(mode), glueFunctionFor(1)) << mode;
    }
}

TEST(GlueModes, VividAAtTheBranchEdge)
{
    // P8 = (p + 1) >> 7 = 127 and S8 = 0 give v = 255 - 65280 / 255 = -1.
    const Fixed3i r = fixedOf(glue(fixedColour(127 * 128, 127 * 128, 127 * 128), grey(0.0f), 20));
    EXPECT_EQ(r.r, 0);
    // One step up the pattern takes the other branch: v = 0 / 257 = 0.
    EXPECT_EQ(fixedOf(glue(fixedColour(128 * 128, 0, 0), grey(0.0f), 20)).r, 0);
}

TEST(GlueLightnessOpponent, GreyStaysGreyAndTheEndsStay)
{
    // Grey in gives grey out: the channels of one result lie within 3000 / 32768 (about 9%) of each other;
    // the neutral axis falls between grid lines of a and b, so tinted neighbours enter the interpolation.
    for (int mode = 54; mode <= 57; ++mode) {
        for (int pv = 0; pv <= 32768; pv += 1024)
            for (int sv = 0; sv <= 32768; sv += 1024) {
                const Fixed3i r = fixedOf(glue(fixedColour(pv, pv, pv), fixedColour(sv, sv, sv), mode));
                EXPECT_LE(std::abs(r.r - r.g), 3000) << mode << " " << pv << " " << sv;
                EXPECT_LE(std::abs(r.b - r.g), 3000) << mode << " " << pv << " " << sv;
            }
        // Black on black stays black and white on white stays white, to within 1% of full scale.
        const Fixed3i black = fixedOf(glue(grey(0.0f), grey(0.0f), mode));
        const Fixed3i white = fixedOf(glue(grey(1.0f), grey(1.0f), mode));
        for (int c : {black.r, black.g, black.b})
            EXPECT_LE(c, 328) << mode;
        for (int c : {white.r, white.g, white.b})
            EXPECT_GE(c, 32768 - 328) << mode;
    }
}

TEST(GlueLightnessOpponent, ComponentRulesAndTheirOrder)
{
    // Black on black: L = 0, and a = b = HL(16444, 16444) = 32768 - ((16324 x 16324) >> 14) = 16504.
    const Fixed3 want = labInverse(0, 16504, 16504);
    const Fixed3i got = fixedOf(glue(grey(0.0f), grey(0.0f), 54));
    EXPECT_EQ(got.r, want.c[0]);
    EXPECT_EQ(got.g, want.c[1]);
    EXPECT_EQ(got.b, want.c[2]);
    std::mt19937 rng(5);
    for (int i = 0; i < 200; ++i) {
        const Rgba P = fixedColour(rng() % 32769, rng() % 32769, rng() % 32769);
        const Rgba S = fixedColour(rng() % 32769, rng() % 32769, rng() % 32769);
        // Pin light of a component with itself is the component, so a colour on itself makes the round trip.
        const Fixed3 lab = labForward(fixedOf(P).r, fixedOf(P).g, fixedOf(P).b);
        const Fixed3 back = labInverse(lab.c[0], lab.c[1], lab.c[2]);
        for (int mode : {56, 57}) {
            const Fixed3i self = fixedOf(glue(P, P, mode));
            EXPECT_EQ(self.r, back.c[0]) << mode;
            EXPECT_EQ(self.b, back.c[2]) << mode;
        }
        // Limbic is occipital with the two colours swapped.
        const Rgba limbic = glue(P, S, 57), swapped = glue(S, P, 56);
        EXPECT_EQ(limbic.r, swapped.r);
        EXPECT_EQ(limbic.g, swapped.g);
        EXPECT_EQ(limbic.b, swapped.b);
    }
}

// Every mode over random in-range colours: no negative channel, alpha carried over, results on the
// 1/32768 grid, the chosen kernel equal to glue, and nothing above ONE except for and, or and xor.
TEST(GlueSweep, EveryModeOverRandomColours)
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const GlueTables tables = builtInGlueTables();
    for (int mode = 1; mode <= kGlueModeCount; ++mode) {
        const GlueFunction kernel = glueFunctionFor(mode);
        const bool bitwise = mode >= 36 && mode <= 38;
        for (int i = 0; i < 3000; ++i) {
            Rgba P{unit(rng), unit(rng), unit(rng), 1.0f};
            Rgba S{unit(rng), unit(rng), unit(rng), unit(rng)};
            if (i < 64) {
                // The corners of the colour cube, where the branches meet.
                const float corner[2] = {0.0f, 1.0f};
                P = {corner[i & 1], corner[(i >> 1) & 1], corner[(i >> 2) & 1], 1.0f};
                S = {corner[(i >> 3) & 1], corner[(i >> 4) & 1], corner[(i >> 5) & 1], 1.0f};
            }
            const Rgba r = glue(P, S, mode);
            const Rgba k = kernel(P, S, tables);
            ASSERT_EQ(floatBits(r.r), floatBits(k.r));
            EXPECT_EQ(r.a, P.a);
            for (float c : {r.r, r.g, r.b}) {
                ASSERT_GE(c, 0.0f) << glueModeName(mode) << " case " << i;
                ASSERT_LE(c, bitwise ? 2.0f : 1.0f) << glueModeName(mode) << " case " << i;
                ASSERT_EQ(c * 32768.0f, std::trunc(c * 32768.0f)) << glueModeName(mode);
            }
        }
    }
}
