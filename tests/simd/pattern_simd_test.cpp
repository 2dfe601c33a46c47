// The fast pattern row against the scalar reference, bit for bit, on random settings, zooms, origins
// and row segments, for every SIMD target this processor can run; plus the run-time switch.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/pattern_simd.h"
#include "engine/tables.h"
#include "engine/zoom.h"
#include "settings/parameters.h"
#include "settings/settings.h"
#include "tests/support/default_settings.h"

namespace {

// Pixels compared per target: millions normally, fewer under the sanitizers or when asked.
std::size_t pixelBudget()
{
    // The variable takes precedence over both built-in budgets. The caller checks the budget
    // between rows, not inside one, so the last row may run past it.
    if (const char* v = std::getenv("PRISMATORIA_SIMD_TEST_PIXELS"))
        return static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 60000;
#else
    return 2500000;
#endif
}

std::int32_t sliderValue(std::mt19937_64& rng)
{
    // Two thirds of the draws land on the ends of the 0..100 range or within three of them: 0,
    // 100, 1..3 and 97..99. The other third is uniform over the whole range.
    switch (rng() % 6) {
    case 0: return 0;
    case 1: return 100;
    case 2: return 1 + static_cast<std::int32_t>(rng() % 3);
    case 3: return 97 + static_cast<std::int32_t>(rng() % 3);
    default: return static_cast<std::int32_t>(rng() % 101);
    }
}

Settings randomSettings(std::mt19937_64& rng)
{
    Settings s = defaultSettings();
    // The parameter table drives the loop through member pointers, so a parameter added to the
    // table is randomised here without further code. Sliders ignore lo and hi and use the 0..100
    // mix of sliderValue.
    for (const ParameterInfo& p : kParameters) {
        // The + 1 makes hi reachable: lo 1 and hi 4 give rng() % 4, hence 1..4.
        if (p.kind == ParameterKind::Enumerated)
            s.*p.member = p.lo + static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(p.hi - p.lo + 1));
        else
            s.*p.member = sliderValue(rng);
    }
    // The seed takes all 32 bits, so negative seeds occur as well.
    s.randomSeed = static_cast<std::int32_t>(rng());
    return s;
}

// A hand-made state beyond what Settings produce: stray choices, stretched parameters.
void strayState(PatternState& state, std::mt19937_64& rng)
{
    // The values surround the ranges that randomCase cycles through, 1..4 for merge and stripe
    // kind and 1..7 for shape: 0 is just below, 5 and 8 are just above, and the rest lie far out.
    // A draw can still be an ordinary choice, as 5 is for the shape.
    const std::int32_t stray[] = {INT32_MIN, -1, 0, 5, 8, 100, INT32_MAX};
    switch (rng() % 4) {
    case 0: state.merge = stray[rng() % 7]; break;
    case 1: state.stripeKind = stray[rng() % 7]; break;
    case 2: state.shape = stray[rng() % 7]; break;
    default:
        // The factors start at 1 and so never shrink a parameter: up to 4.99 for the stripe scale,
        // 20.99 for the warp and 3.99 for invDoublure. The hue shift is replaced rather than
        // scaled, by 0 to 3.996.
        state.params.stripeScale *= 1.0f + static_cast<float>(rng() % 400) / 100.0f;
        state.params.warpAmount *= 1.0f + static_cast<float>(rng() % 2000) / 100.0f;
        state.params.invDoublure *= 1.0f + static_cast<float>(rng() % 300) / 100.0f;
        state.hueShift = static_cast<float>(rng() % 1000) / 250.0f;
        break;
    }
}

std::int32_t randomOrigin(std::mt19937_64& rng)
{
    // Each range has the same chance: near zero, the signed 16-bit range, about a million either
    // way, any 32-bit value, and small non-negative positions.
    switch (rng() % 5) {
    case 0: return static_cast<std::int32_t>(rng() % 2000) - 1000;
    case 1: return static_cast<std::int32_t>(rng() % 65536) - 32768;
    case 2: return static_cast<std::int32_t>(rng() % 2000000) - 1000000;
    case 3: return static_cast<std::int32_t>(rng());  // far lattice cells, clamped conversions
    default: return static_cast<std::int32_t>(rng() % 8192);
    }
}

float randomFrequency(const PatternState& state, std::mt19937_64& rng)
{
    // Scale 1 fills three of the nine places, so it is drawn a third of the time.
    const std::int32_t scales[] = {1, 1, 1, 2, 3, 4, 8, 16, 64};
    // Nine draws in twelve take a frequency that zoomFrequency yields for the prepared state. The
    // others are free values below 1, free values below 10, and the odd ones.
    switch (rng() % 12) {
    case 0: return static_cast<float>(rng() % 100000) * 1e-5f;
    case 1: return static_cast<float>(rng() % 1000) * 0.01f;
    case 2: {
        // Zero, negative, huge, infinite and NaN frequencies have to give the same bits in both
        // forms too, so the fast form has to follow the scalar one even where the result is no
        // useful picture.
        const float odd[] = {0.0f, -0.005f, 1e20f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
        return odd[rng() % 5];
    }
    default: return zoomFrequency(state.zoomSteps, scales[rng() % 9]);
    }
}

// One call of a row function. The columns are half open, c0 up to but not including c1, so the
// output holds c1 - c0 pixels. The case owns its prepared state and can be moved but not copied.
struct RowCase {
    std::unique_ptr<PatternState> state;
    float f;
    std::int32_t originX, originY, row, c0, c1;
};

// Case number index: the first 112 go through every shape, stripe kind and merge rule in turn.
RowCase randomCase(std::mt19937_64& rng, std::size_t index)
{
    RowCase rc;
    rc.state = std::make_unique<PatternState>();
    Settings settings = randomSettings(rng);
    // The index is read as a mixed-radix number with the shape changing fastest. Index 37 gives
    // shape 1 + 37 % 7 = 3, stripe kind 1 + 5 % 4 = 2 and merge 1 + 37 / 28 = 2. The choices must
    // be set before preparePattern, which builds the state from the settings.
    if (index < 7 * 4 * 4) {
        settings.shape = 1 + static_cast<std::int32_t>(index % 7);
        settings.stripeKind = 1 + static_cast<std::int32_t>(index / 7 % 4);
        settings.merge = 1 + static_cast<std::int32_t>(index / 28);
    }
    preparePattern(settings, *rc.state);
    // Strays wait until the systematic cases are through, as they could overwrite the very
    // combination a case is meant to cover. They edit the prepared state directly, since the
    // settings drawn above hold no such values.
    if (index >= 7 * 4 * 4 && rng() % 10 == 0)
        strayState(*rc.state, rng);
    // This has to follow the preparation, because the usual frequency is derived from the state's
    // zoomSteps.
    rc.f = randomFrequency(*rc.state, rng);
    rc.originX = randomOrigin(rng);
    rc.originY = randomOrigin(rng);
    rc.row = static_cast<std::int32_t>(rng() % 1024) - 256;
    rc.c0 = static_cast<std::int32_t>(rng() % 600) - 300;
    // Mostly widths one off a power of two, which leave a remainder after whole vectors; 256
    // divides evenly by the usual lane counts. The other two thirds of the draws range from 0 to
    // 1099, so an empty row can occur too.
    const std::int32_t widths[] = {1, 3, 7, 15, 17, 31, 33, 63, 256, 257};
    rc.c1 = rc.c0 + (rng() % 3 == 0 ? widths[rng() % 10] : static_cast<std::int32_t>(rng() % 1100));
    if (rng() % 40 == 0) {
        // Columns whose sums leave the 32-bit range on the right or start beyond the lanes' range.
        rc.originX = INT32_MAX - static_cast<std::int32_t>(rng() % 40);
        rc.c0 = 0;
        rc.c1 = 64;
    }
    return rc;
}

std::string describe(const RowCase& rc, std::size_t pixel, const Rgba& want, const Rgba& got)
{
    char text[400];
    // The raw words are printed beside %a because NaNs with different payloads may look alike as
    // text. Copying with memcpy reads the bits without breaking the aliasing rules.
    auto bits = [](float v) {
        std::uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    };
    std::snprintf(text, sizeof text,
                  "f=%a origin=(%d,%d) row=%d columns %d..%d pixel %zu: scalar (%a %a %a) [%08x %08x %08x] "
                  "fast (%a %a %a) [%08x %08x %08x]; merge %d kind %d shape %d",
                  rc.f, rc.originX, rc.originY, rc.row, rc.c0, rc.c1, pixel, want.r, want.g, want.b, bits(want.r),
                  bits(want.g), bits(want.b), got.r, got.g, got.b, bits(got.r), bits(got.g), bits(got.b),
                  rc.state->merge, rc.state->stripeKind, rc.state->shape);
    return text;
}

// Every target this build generated and this processor runs, best first.
std::vector<std::int64_t> runnableTargets()
{
    // Zero lifts a target forced earlier; otherwise the list would be cut down to that one.
    hwy::SetSupportedTargetsForTest(0);
    return hwy::SupportedAndGeneratedTargets();
}

// The forced target is process-wide state. Resetting it in TearDown keeps it from leaking into
// later tests, even when an assertion ends a test early.
class PatternSimd : public ::testing::Test {
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

}  // namespace

// The scalar row is computed once per case and serves as the reference for each target in turn, so
// all targets see the same cases. The fixed generator seed makes a reported mismatch reproducible.
TEST_F(PatternSimd, EveryTargetEqualsTheScalarRowBitForBit)
{
    const std::vector<std::int64_t> targets = runnableTargets();
    ASSERT_FALSE(targets.empty());
    std::mt19937_64 rng(20261220);
    const std::size_t budget = pixelBudget();
    std::size_t pixels = 0;
    std::vector<std::size_t> mismatches(targets.size(), 0);
    std::vector<std::string> firstMismatch(targets.size());
    std::vector<Rgba> want, got;
    // A case adds its width once, however many targets run it, so the budget holds per target.
    for (std::size_t index = 0; pixels < budget; ++index) {
        const RowCase rc = randomCase(rng, index);
        const std::size_t width = static_cast<std::size_t>(rc.c1 - rc.c0);
        // The two buffers start with different fill values, -1 here and -2 for the fast row. A
        // pixel that either function leaves unwritten therefore shows up as a mismatch instead of
        // comparing equal by chance.
        want.assign(width, Rgba{-1, -1, -1, -1});
        patternRowScalar(*rc.state, rc.f, rc.originX, rc.originY, rc.row, rc.c0, rc.c1, want.data());
        for (std::size_t t = 0; t < targets.size(); ++t) {
            // The target has to be forced before the call, and it stays in force until the next
            // change.
            hwy::SetSupportedTargetsForTest(targets[t]);
            got.assign(width, Rgba{-2, -2, -2, -2});
            patternRowFast(*rc.state, rc.f, rc.originX, rc.originY, rc.row, rc.c0, rc.c1, got.data());
            // Comparing bytes is stricter than ==: 0.0 and -0.0 count as different, while
            // identical NaN bits count as equal.
            for (std::size_t i = 0; i < width; ++i)
                if (std::memcmp(&want[i], &got[i], sizeof(Rgba)) != 0) {
                    // Only the first mismatch of a target is described; later ones are just
                    // counted, so a broken target gives one message rather than millions.
                    if (mismatches[t]++ == 0)
                        firstMismatch[t] = describe(rc, i, want[i], got[i]);
                }
        }
        pixels += width;
    }
    for (std::size_t t = 0; t < targets.size(); ++t) {
        EXPECT_EQ(mismatches[t], 0u) << hwy::TargetName(targets[t]) << ": " << firstMismatch[t];
        std::printf("%s: %zu pixels, %zu mismatches\n", hwy::TargetName(targets[t]), pixels, mismatches[t]);
    }
}

// Forcing a target really makes the fast form run on it, so the comparison above covers each one.
TEST_F(PatternSimd, ForcedTargetsAreTheOnesDispatched)
{
    // The list is built once, before the first target is forced, so forcing does not shorten the
    // loop.
    for (std::int64_t target : runnableTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        EXPECT_STREQ(patternSimdTargetName(), hwy::TargetName(target));
    }
}

TEST_F(PatternSimd, EnvironmentAndSwitchChooseTheRowFunction)
{
    struct Case {
        const char* value;  // nullptr: unset
        bool fast;
    };
    const Case cases[] = {{nullptr, true}, {"on", true}, {"", true},    {"off", false},
                          {"OFF", false},  {"0", false}, {"no", false}, {"false", false}};
    // Another test of this program may have set the override.
    followPatternSimdEnvironment();
    // Nothing but the variable changes between rounds, so the test passes only if the choice
    // follows the environment on each call. An empty value counts as on, like an unset one.
    for (const Case& c : cases) {
        if (c.value)
            setenv("PRISMATORIA_SIMD", c.value, 1);
        else
            unsetenv("PRISMATORIA_SIMD");
        EXPECT_EQ(choosePatternRow() == &patternRowFast, c.fast) << (c.value ? c.value : "unset");
        EXPECT_EQ(patternSimdEnabled(), c.fast);
    }
    // Each override is set against what the environment alone would choose: true while the
    // variable says off, then false while it is unset, which by itself means fast. Agreement would
    // prove nothing about precedence.
    setenv("PRISMATORIA_SIMD", "off", 1);
    setPatternSimdEnabled(true);
    EXPECT_EQ(choosePatternRow(), &patternRowFast);
    unsetenv("PRISMATORIA_SIMD");
    setPatternSimdEnabled(false);
    EXPECT_EQ(choosePatternRow(), &patternRowScalar);
}

// Prints the one-thread speed of both forms on 1024 x 1024 pixels for every target; run with --gtest_also_run_disabled_tests.
TEST_F(PatternSimd, DISABLED_SpeedOnOneThread)
{
    struct Case {
        const char* name;
        std::int32_t complexity;  // -1: the default
        std::int32_t zoom;        // -1: the default
        std::int32_t previewScale;
    };
    const Case cases[] = {{"default settings", -1, -1, 1},       {"complexity 100", 100, -1, 1},
                          {"preview scale 8", -1, -1, 8},        {"zoom 0", -1, 0, 1},
                          {"zoom 0, preview scale 2", -1, 0, 2}, {"zoom 0, preview scale 8", -1, 0, 8}};
    for (const Case& c : cases) {
        Settings s = defaultSettings();
        if (c.complexity >= 0)
            s.complexity = c.complexity;
        if (c.zoom >= 0)
            s.zoom = c.zoom;
        auto state = std::make_unique<PatternState>();
        preparePattern(s, *state);
        const float f = zoomFrequency(state->zoomSteps, c.previewScale);
        std::vector<Rgba> out(1024);
        // Times 1024 rows of 1024 pixels. The rows overwrite one buffer that was allocated
        // beforehand, so neither allocation nor preparation of the state is measured.
        auto seconds = [&](PatternRowFunction fn) {
            const auto start = std::chrono::steady_clock::now();
            for (std::int32_t row = 0; row < 1024; ++row)
                fn(*state, f, 0, 0, row, 0, 1024, out.data());
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        };
        // The best of five interleaved runs, as other work on the machine only ever slows a run down.
        const std::vector<std::int64_t> targets = runnableTargets();
        // The start value is far above a real time, so the first run replaces it.
        double scalar = 1e30;
        std::vector<double> fast(targets.size(), 1e30);
        for (int run = 0; run < 5; ++run) {
            hwy::SetSupportedTargetsForTest(0);
            scalar = std::min(scalar, seconds(patternRowScalar));
            for (std::size_t t = 0; t < targets.size(); ++t) {
                hwy::SetSupportedTargetsForTest(targets[t]);
                fast[t] = std::min(fast[t], seconds(patternRowFast));
            }
        }
        // The speed-up is scalar time over fast time: 0.8 s against 0.1 s prints 8.00.
        for (std::size_t t = 0; t < targets.size(); ++t)
            std::printf("%s, %s: scalar %.3f s, fast %.3f s, speed-up %.2f\n", c.name, hwy::TargetName(targets[t]),
                        scalar, fast[t], scalar / fast[t]);
    }
}
