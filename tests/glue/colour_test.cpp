// The colour-space helpers against the reference vectors and their boundary behaviour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "glue/colour.h"
#include "tests/support/vectors.h"

using testsupport::floatBits;
using testsupport::hexToFloat;

namespace {

// count tells the row check how many entries of v to compare. A one-number helper leaves v[1] and
// v[2] at zero, and the row's out2 and out3 are then not read.
struct Outputs {
    int count;
    float v[3];
};

// Picks the helper named in a row's func column. An unknown name records a failure but returns a
// count of 0, so that row compares nothing and the rows after it still run.
Outputs callByName(const std::string& func, const float in[3])
{
    if (func == "rgbToHsl") {
        const Hsl o = rgbToHsl(in[0], in[1], in[2]);
        return {3, {o.h, o.s, o.l}};
    }
    if (func == "hslToRgb") {
        const Rgb o = hslToRgb(in[0], in[1], in[2]);
        return {3, {o.r, o.g, o.b}};
    }
    if (func == "rgbToHsy") {
        const Hsy o = rgbToHsy(in[0], in[1], in[2]);
        return {3, {o.h, o.s, o.y}};
    }
    if (func == "hsyToRgb") {
        const Rgb o = hsyToRgb(in[0], in[1], in[2]);
        return {3, {o.r, o.g, o.b}};
    }
    if (func == "hueLuma")
        return {1, {hueLuma(in[0], in[1])}};
    if (func == "lightnessForLuma")
        return {1, {lightnessForLuma(in[0], in[1])}};
    if (func == "vectorAngle")
        return {1, {vectorAngle(in[0], in[1])}};
    ADD_FAILURE() << "unknown function " << func;
    return {0, {}};
}

}  // namespace

TEST(ColourVectors, EveryRowMatchesBitForBit)
{
    const testsupport::VectorTable table = testsupport::loadVectors("colour.tsv");
    // Without this check a table with no rows would pass, since the loop below would compare
    // nothing.
    ASSERT_FALSE(table.rows.empty());
    for (const testsupport::VectorRow& row : table.rows) {
        // An input column holding "-" keeps the zero set here.
        float in[3] = {0, 0, 0};
        const char* inNames[3] = {"in1", "in2", "in3"};
        for (int i = 0; i < 3; ++i)
            if (row[inNames[i]] != "-")
                in[i] = hexToFloat(row[inNames[i]]);
        const Outputs out = callByName(row["func"], in);
        const bool atan = row["flags"].find("atan") != std::string::npos;
        const char* outNames[3] = {"out1", "out2", "out3"};
        for (int i = 0; i < out.count; ++i) {
            const std::uint32_t want = floatBits(hexToFloat(row[outNames[i]]));
            const std::uint32_t got = floatBits(out.v[i]);
            // For floats of one sign the bit patterns count up with magnitude, so their difference
            // is the number of representable steps between them: 1.0f is 0x3F800000 and the float
            // just below it 0x3F7FFFFF, one step. Widening to 64 bits first keeps the unsigned
            // subtraction from wrapping. Zeros of opposite sign lie 2^31 apart and fail.
            const std::int64_t ulps = std::llabs(static_cast<std::int64_t>(want) - static_cast<std::int64_t>(got));
            EXPECT_LE(ulps, atan ? 1 : 0)
                << "line " << row.line << " " << row["func"] << " output " << i + 1 << " (" << row["note"] << ")";
        }
    }
}

TEST(ColourHsl, GreysAndBlackHaveNoHueOrSaturation)
{
    for (float v : {0.0f, 1e-7f, 0.25f, 0.5f, 0.73f, 1.0f}) {
        const Hsl o = rgbToHsl(v, v, v);
        EXPECT_EQ(o.h, 0.0f) << v;
        EXPECT_EQ(o.s, 0.0f) << v;
        EXPECT_EQ(o.l, v) << v;
    }
}

TEST(ColourHsl, FullTurnIsTheSameAsNoTurn)
{
    for (float s : {0.3f, 1.0f})
        for (float l : {0.2f, 0.5f, 0.9f}) {
            // Hue counts in turns, so 0 and 1 name one angle. Exact equality leaves no room for
            // rounding in the wrap.
            const Rgb a = hslToRgb(0.0f, s, l);
            const Rgb b = hslToRgb(1.0f, s, l);
            EXPECT_EQ(a.r, b.r);
            EXPECT_EQ(a.g, b.g);
            EXPECT_EQ(a.b, b.b);
        }
    const Rgb black = hslToRgb(0.4f, 0.8f, 0.0f);
    EXPECT_EQ(black.r + black.g + black.b, 0.0f);
}

TEST(ColourHsy, GreyLumaIsHalfAndTheEndsAreBlackAndWhite)
{
    for (float h : {0.0f, 0.17f, 0.5f, 0.99f}) {
        EXPECT_EQ(hueLuma(h, 0.0f), 0.5f) << h;
        for (float s : {0.0f, 0.4f, 1.0f}) {
            const Rgb black = hsyToRgb(h, s, 0.0f);
            EXPECT_EQ(black.r, 0.0f);
            EXPECT_EQ(black.g, 0.0f);
            EXPECT_EQ(black.b, 0.0f);
            // v = (s + 1) - s can round to 1 - 2^-24, so white is white to the last bit or one below it.
            const Rgb white = hsyToRgb(h, s, 1.0f);
            // 1.2e-7 is about two float steps below one, which leaves room for the single step
            // described above.
            for (float c : {white.r, white.g, white.b})
                EXPECT_GE(c, 1.0f - 1.2e-7f) << h << " " << s;
        }
    }
}

TEST(ColourHsy, InverseOfRgbToHsy)
{
    std::srand(7);
    for (int i = 0; i < 2000; ++i) {
        // The remainder runs from 0 to 32768 inclusive, so both 0.0 and 1.0 can occur, and each
        // quotient is exact in a float: 16384 gives 0.5.
        const float r = std::rand() % 32769 / 32768.0f;
        const float g = std::rand() % 32769 / 32768.0f;
        const float b = std::rand() % 32769 / 32768.0f;
        const Hsy hsy = rgbToHsy(r, g, b);
        const Rgb back = hsyToRgb(hsy.h, hsy.s, hsy.y);
        // 2e-5 is less than one step of 1/32768, about 3.05e-5.
        EXPECT_NEAR(back.r, r, 2e-5f);
        EXPECT_NEAR(back.g, g, 2e-5f);
        EXPECT_NEAR(back.b, b, 2e-5f);
    }
}

TEST(ColourAngle, AxesAndQuadrants)
{
    const float pi = 3.1415927f;
    EXPECT_EQ(vectorAngle(1, 0), 0.0f);
    // The zero vector has no direction; pi is the answer fixed for it.
    EXPECT_EQ(vectorAngle(0, 0), pi);
    EXPECT_EQ(vectorAngle(-1, 0), pi);
    EXPECT_NEAR(vectorAngle(0, 1), pi / 2, 1e-6f);
    // Angles run from 0 up to 2 pi, unlike atan2's signed range: straight down is about 4.712, not
    // -1.571.
    EXPECT_NEAR(vectorAngle(0, -1), 3 * pi / 2, 1e-6f);
    for (int k = 0; k < 64; ++k) {
        // The half step keeps samples off the axes: k = 15 gives 1.522 and k = 16 gives 1.620, on
        // either side of pi / 2.
        const double a = (k + 0.5) * 2 * M_PI / 64;
        const float got = vectorAngle(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)));
        EXPECT_NEAR(got, a, 2e-6) << k;
        EXPECT_GE(got, 0.0f);
        EXPECT_LT(got, 2 * pi);
    }
}
