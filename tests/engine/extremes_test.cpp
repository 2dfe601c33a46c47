// Every Settings field at extreme values goes through preparePattern and patternColour cleanly
// (run under the sanitizers by make sanitize) and gives colours in range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/colouring.h"
#include "engine/zoom.h"
#include "tests/engine/engine_fixtures.h"

using namespace enginetest;

// Builds a pattern state from hostile settings, then samples colours from it and checks the
// results. The first test pushes each listed integer field to every extreme alone, then sets all
// of them to the same extreme together. The second keeps the default settings and moves the
// sampled points out to huge, infinite and NaN coordinates.
TEST(PatternExtremes, EveryFieldAtEveryExtremeValue)
{
    const std::int32_t values[] = {INT32_MIN, INT32_MIN + 1, -99999, -1, 0, 1, 4, 7, 50, 100, 101, 2048, INT32_MAX};
    std::vector<std::int32_t Settings::*> fields;
    for (const ParameterInfo& p : kParameters)
        fields.push_back(p.member);
    fields.push_back(&Settings::settingsVersion);

    auto checkColours = [](const PatternState& state, const char* what) {
        PatternCaches caches;
        const float f = zoomFrequency(state.zoomSteps, 1);
        for (int i = 0; i < 24; ++i) {
            // Over the 24 steps the unscaled x runs from -400 to 451 and y from -100 to 153, so
            // both signs are sampled on each axis.
            const PatternPoint p{(i * 37 - 400) * f, (i * 11 - 100) * f};
            const Rgba c = patternColour(state, p, caches);
            for (float v : {c.r, c.g, c.b}) {
                // NaN fails both comparisons, so it is rejected too. A failed ASSERT leaves only
                // this lambda; the loops calling it go on.
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << what << " gives " << v;
            }
            ASSERT_EQ(c.a, 1.0f);
        }
    };

    for (std::int32_t Settings::*field : fields)
        for (std::int32_t value : values) {
            Settings s = defaultSettings();
            s.*field = value;
            const auto state = prepared(s);
            EXPECT_GE(state->zoomSteps, 3);
            EXPECT_LE(state->zoomSteps, 200);
            checkColours(*state, "one field at an extreme");
        }

    for (std::int32_t value : values) {
        Settings s = defaultSettings();
        for (std::int32_t Settings::*field : fields)
            s.*field = value;
        // Set separately, since the int32_t member pointers cannot reach float elements.
        s.auxVector1[0] = std::numeric_limits<float>::quiet_NaN();
        s.auxVector2[1] = std::numeric_limits<float>::infinity();
        checkColours(*prepared(s), "every field at the same extreme");
    }
}

// Points far outside any render still give defined colours.
TEST(PatternExtremes, FarPointsStayDefined)
{
    const auto state = prepared(defaultSettings());
    PatternCaches caches;
    const float far[] = {
        1e9f, -1e9f, 3e38f, -3e38f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (float x : far)
        for (float y : {0.5f, x}) {
            const Rgba c = patternColour(*state, {x, y}, caches);
            EXPECT_EQ(c.a, 1.0f);
        }
}
