// Pattern colours: how many layers complexity draws, the hue turn, and grey and black staying so.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/colouring.h"
#include "tests/engine/engine_fixtures.h"
#include "tests/support/vectors.h"

using namespace enginetest;

namespace {

// Samples 256 points from (-1.84, -1.45) to (1.61, 2.90) in a fixed order, so index i means the
// same point in every returned vector. The caches live for one call and are never shared between
// states.
std::vector<Rgba> colours(const PatternState& state)
{
    std::vector<Rgba> out;
    PatternCaches caches;
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 16; ++col)
            out.push_back(patternColour(state, {(col - 8) * 0.23f, (row - 5) * 0.29f}, caches));
    return out;
}

}  // namespace

TEST(PatternColour, ComplexityDecidesTheNumberOfLayers)
{
    struct Case {
        std::int32_t complexity;
        bool second, third;
        float w1, w2;
    };
    // In these rows the second weight grows by 1/50 per step up to complexity 50 and the third
    // does the same from 50 on: 1 gives 0.02 and 0, 51 gives 1 and 1/50 = 0.02.
    const Case cases[] = {{0, false, false, 0.0f, 0.0f},
                          {1, true, false, 0.02f, 0.0f},
                          {50, true, false, 1.0f, 0.0f},
                          {51, true, true, 1.0f, 0.02f},
                          {100, true, true, 1.0f, 1.0f}};
    for (const Case& c : cases) {
        Settings s = defaultSettings();
        s.complexity = c.complexity;
        const auto state = prepared(s);
        EXPECT_NEAR(state->w1, c.w1, 1e-6f);
        EXPECT_NEAR(state->w2, c.w2, 1e-6f);
        // The weight itself may be off by rounding, but a layer that is switched off needs a
        // weight of exactly 0 or less, hence the strict comparison beside the tolerant one.
        EXPECT_EQ(state->w1 > 0.0f, c.second);
        EXPECT_EQ(state->w2 > 0.0f, c.third);
        // New caches for each case: a centre left over from an earlier case would look like a
        // drawn layer.
        PatternCaches caches;
        patternColour(*state, {3.3f, -1.2f}, caches);
        EXPECT_NE(caches.layer[0].centreX, kFreshCentre);
        // A layer that is skipped never touches its cache, so its centre still holds kFreshCentre;
        // the colour itself is not needed here.
        EXPECT_EQ(caches.layer[1].centreX != kFreshCentre, c.second) << c.complexity;
        EXPECT_EQ(caches.layer[2].centreX != kFreshCentre, c.third) << c.complexity;
    }
}

TEST(PatternColour, ExtraLayersChangeTheColours)
{
    Settings s = defaultSettings();
    const auto one = colours(*prepared(s));
    s.complexity = 50;
    const auto two = colours(*prepared(s));
    s.complexity = 100;
    const auto three = colours(*prepared(s));
    int changedByTwo = 0;
    int changedByThree = 0;
    for (std::size_t i = 0; i < one.size(); ++i) {
        // The comparison yields 0 or 1, so this counts points where at least one channel differs,
        // not the number of channels.
        changedByTwo += one[i].r != two[i].r || one[i].g != two[i].g || one[i].b != two[i].b;
        changedByThree += two[i].r != three[i].r || two[i].g != three[i].g || two[i].b != three[i].b;
    }
    EXPECT_GT(changedByTwo, 0);
    EXPECT_GT(changedByThree, 0);
}

TEST(PatternColour, ChannelsStayInRangeWithOpaqueAlphaAndHueTurnsColour)
{
    Settings s = defaultSettings();
    // By the weights tested above, 70 gives the second layer weight 1 and the third (70 - 50) / 50
    // = 0.4, so all three layers take part.
    s.complexity = 70;
    s.hue = 0;
    const auto turned0 = colours(*prepared(s));
    s.hue = 100;
    const auto turned100 = colours(*prepared(s));
    s.hue = 33;
    const auto turned33 = colours(*prepared(s));
    int differs = 0;
    for (std::size_t i = 0; i < turned0.size(); ++i) {
        for (const Rgba& c : {turned0[i], turned100[i], turned33[i]}) {
            ASSERT_EQ(c.a, 1.0f);
            for (float v : {c.r, c.g, c.b}) {
                ASSERT_GE(v, 0.0f);
                ASSERT_LE(v, 1.0f);
            }
        }
        // Hue 0 and hue 100 are the same angle, but the turn is computed in floats, so the match
        // is within 1e-5 and not bit for bit.
        EXPECT_NEAR(turned0[i].r, turned100[i].r, 1e-5f) << "a full turn";
        EXPECT_NEAR(turned0[i].g, turned100[i].g, 1e-5f);
        EXPECT_NEAR(turned0[i].b, turned100[i].b, 1e-5f);
        // The threshold is a hundred times the tolerance for the full turn, so rounding alone is
        // not counted as a change of colour.
        differs += std::fabs(turned0[i].r - turned33[i].r) > 1e-3f;
    }
    EXPECT_GT(differs, 0);
}

TEST(PatternColour, GreyStaysGreyAndBlackStaysBlackUnderEveryHue)
{
    for (std::int32_t hue : {0, 13, 47, 99, 100}) {
        Settings grey = defaultSettings();
        grey.color = 0;
        // Complexity 60 draws three layers, so grey has to survive the mixing of layers as well as
        // the hue turn.
        grey.complexity = 60;
        grey.hue = hue;
        for (const Rgba& c : colours(*prepared(grey))) {
            // Exact equality on purpose: a turn that let the channels of a grey drift apart in the
            // last bit would fail.
            ASSERT_EQ(c.r, c.g) << hue;
            ASSERT_EQ(c.g, c.b) << hue;
        }

        // Stripes 0 with kind c make every cell value 0, which merge 3 paints black.
        Settings black = defaultSettings();
        black.stripes = 0;
        black.stripeKind = kStripeKindC;
        black.merge = 3;
        black.hue = hue;
        for (const Rgba& c : colours(*prepared(black))) {
            ASSERT_EQ(c.r, 0.0f) << hue;
            ASSERT_EQ(c.g, 0.0f) << hue;
            ASSERT_EQ(c.b, 0.0f) << hue;
        }
    }
}
