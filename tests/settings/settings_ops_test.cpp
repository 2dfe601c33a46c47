// Defaults, snapshot copies, the range draw, the dice at several strengths and the rejection rule.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstring>
#include <vector>

#include "settings/random.h"
#include "settings/settings_ops.h"
#include "tests/support/default_settings.h"

namespace {

// A raw 15-bit value whose top 11 bits make randomInRange(lo, ...) return lo + offset.
std::int32_t drawOf(std::int32_t offset)
{
    // The range draw drops the low 4 bits, so the offset is shifted above them: 101 becomes 1616,
    // and 1616 >> 4 is 101 again. Offsets must stay within 0..2047 for the result to fit in 15
    // bits.
    return offset << 4;
}

// Collects scripted draws in call order. Nothing reaches the random source until queue() hands
// over the whole list, and range() and raw() return the object so that a script reads as one
// chain.
struct QueuedDraws {
    std::vector<std::int32_t> values;
    QueuedDraws& range(std::int32_t offset)
    {
        values.push_back(drawOf(offset));
        return *this;
    }
    // For draws that do not go through the range draw, such as the stripe kind, which uses the low
    // bits and would lose them to the shift in drawOf.
    QueuedDraws& raw(std::int32_t value)
    {
        values.push_back(value);
        return *this;
    }
    void queue() const { queueRandomValues(values); }
};

// The draws of one randomizeSettings at strength 1 that take the listed values; no zoom override,
// complexity 0, every choice field changes.
QueuedDraws fullStrengthDraws(std::int32_t overlap, std::int32_t merge, std::int32_t stripes, std::int32_t stripeKind)
{
    // The order must match the order in which randomizeSettings draws. One value too many or too
    // few shifts all later ones onto the wrong fields.
    QueuedDraws d;
    d.range(overlap).range(20).range(30).range(40);  // overlap, warping, softness, doublure
    // 90 is the highest draw that leaves the zoom alone; 91 would make randomizeSettings take one
    // more value for the replacement.
    d.range(12).range(90);                           // zoom 8 + 12, no override
    d.range(50).range(60);                           // hue, color
    // The merge range starts at 1, so the offset is merge - 1. The 100 before it just meets the
    // full-strength limit of 1 * 1 * 100, so the field still changes.
    d.range(100).range(merge - 1);                   // merge changes
    d.range(stripes);
    d.range(0).range(5);             // shape 6
    d.range(95);                     // complexity target 0
    // The field becomes (raw & 3) + 1, so a stripeKind of 1..4 comes back unchanged.
    d.range(0).raw(stripeKind - 1);  // stripe kind
    return d;
}

class SettingsRandom : public ::testing::Test {
protected:
    // A fixed seed makes the draws that are not scripted the same on every run.
    void SetUp() override { seedRandom(12345); }
    // The queue outlives a test, so values left by a failed one would otherwise feed the next.
    void TearDown() override { clearQueuedRandomValues(); }
};

}  // namespace

TEST(SettingsDefaults, ResetWritesEveryDefaultAndKeepsSeedAndName)
{
    Settings s;
    // Filling the record with a nonzero pattern exposes a field that the reset skips, even one
    // whose default is 0, such as complexity. The seed and name are set afterwards because they
    // must survive the reset.
    std::memset(&s, 0x55, sizeof s);
    s.randomSeed = 1234;
    setSettingsName(s, "my pattern");
    resetSettingsToDefaults(s);

    EXPECT_EQ(s.randomSeed, 1234);
    EXPECT_STREQ(s.settingsName, "my pattern");
    const std::int32_t expected[] = {73, 1, 23, 40, 98, 86, 0, 47, 3, 2, 7, 41, 27};
    const std::int32_t actual[] = {s.overlap, s.glue,  s.softness,   s.doublure, s.color,   s.zoom,   s.complexity,
                                   s.hue,     s.merge, s.stripeKind, s.shape,    s.warping, s.stripes};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(actual[i], expected[i]) << i;
    for (const float* v : {s.auxVector1, s.auxVector2}) {
        // Comparing bits demands the exact float, and for v[2] it also tells 0.0 from -0.0, which
        // == would accept.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v[0]), 0x3F350481u);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v[1]), 0x3F350481u);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(v[2]), 0u);
    }
    EXPECT_EQ(s.gradientColor1[0], 245);
    EXPECT_EQ(s.gradientColor1[1], 240);
    EXPECT_EQ(s.gradientColor1[2], 222);
    EXPECT_EQ(s.gradientColor2[0], 139);
    EXPECT_EQ(s.gradientColor2[1], 99);
    EXPECT_EQ(s.gradientColor2[2], 39);
    EXPECT_EQ(s.settingsVersion, 200);
}

TEST(SettingsDefaults, SnapshotCopyLeavesVectorsAndVersionOfTheTarget)
{
    Settings live = defaultSettings();
    Settings snapshot = defaultSettings();
    live.overlap = 5;
    live.randomSeed = 77;
    setSettingsName(live, "dot 3");
    // The target comes first. This call saves live into snapshot; the second one below restores
    // it, after the vector and version of live were changed so that overwriting them would show.
    copySettings(snapshot, live);
    EXPECT_EQ(snapshot.overlap, 5);
    EXPECT_EQ(snapshot.randomSeed, 77);
    EXPECT_STREQ(snapshot.settingsName, "dot 3");

    live.auxVector1[0] = 9.0f;
    live.settingsVersion = 190;
    live.overlap = 60;
    copySettings(live, snapshot);
    EXPECT_EQ(live.overlap, 5);
    EXPECT_EQ(live.auxVector1[0], 9.0f);
    EXPECT_EQ(live.settingsVersion, 190);
}

TEST(SettingsDefaults, LongNamesAreCutToTheRecord)
{
    // 400 characters must exceed the capacity for the cut to happen; the expected length leaves
    // one byte for the terminator.
    Settings s = defaultSettings();
    const std::string longName(400, 'x');
    setSettingsName(s, longName.c_str());
    EXPECT_EQ(std::strlen(s.settingsName), std::size_t(kSettingsNameCapacity - 1));
}

TEST_F(SettingsRandom, RangeDrawUsesTopBitsRedrawsAboveAndSwapsBounds)
{
    struct Case {
        std::int32_t lo, hi;
        std::vector<std::int32_t> raw;
        std::int32_t expected;
    } cases[] = {
        {5, 5, {drawOf(1)}, 5},                 // mask 1: offset 1 is above 5, so draw again
        {0, 100, {drawOf(101), drawOf(7)}, 7},  // 101 is out of range and is drawn again
        {100, 0, {drawOf(3)}, 3},               // bounds swapped
        {8, 80, {0}, 8},
        {0, 100, {drawOf(100) + 15}, 100},             // the low 4 bits do not count
        {0, 100000, {32767}, 2047},                    // a wide range reaches only its first 2048 values
        {INT_MIN, INT_MAX, {drawOf(2)}, INT_MIN + 2},  // the widest range does not overflow
    };
    for (const Case& c : cases) {
        clearQueuedRandomValues();
        queueRandomValues(c.raw);
        // A spare 0 ends the redraw in the first case: offset 1 is refused, then offset 0 gives 5.
        // Where it is not needed it stays queued until the next clear.
        queueRandomValues(std::vector<std::int32_t>{0});
        EXPECT_EQ(randomInRange(c.lo, c.hi), c.expected) << c.lo << ".." << c.hi;
    }
}

TEST_F(SettingsRandom, RangeDrawCoversTheRangeUniformly)
{
    std::vector<int> counts(101, 0);
    // 20200 draws over 101 values average 200 each, so the limits below allow half as much again
    // or half as little. The bounds are passed in reverse to cover the swap as well.
    for (int i = 0; i < 101 * 200; ++i) {
        const std::int32_t v = randomInRange(100, 0);
        ASSERT_GE(v, 0);
        // Fatal, because v indexes counts on the next line.
        ASSERT_LE(v, 100);
        ++counts[v];
    }
    for (int v = 0; v <= 100; ++v) {
        EXPECT_GT(counts[v], 100) << v;
        EXPECT_LT(counts[v], 300) << v;
    }
}

TEST_F(SettingsRandom, FullStrengthTakesEveryDrawnValueInOrder)
{
    Settings s = defaultSettings();
    s.glue = 17;
    s.randomSeed = 999;
    QueuedDraws d;
    d.range(10).range(20).range(30).range(40);  // overlap, warping, softness, doublure
    d.range(12).range(91).range(66);            // zoom 20, replaced because 91 > 90 by 66
    d.range(50).range(60);                      // hue, color
    d.range(100).range(2);                      // merge: t = 100 is at least 100, becomes 3
    d.range(70);                                // stripes
    d.range(100).range(5);                      // shape 6
    d.range(96).range(45);                      // complexity: 96 > 95, target 45
    d.range(100).raw(6);                        // stripe kind (6 & 3) + 1 = 3
    // A marker after the script. If random15() at the end returns anything else, randomizeSettings
    // took more or fewer values than were listed.
    d.raw(4242);                                // the next draw, untouched
    d.queue();
    randomizeSettings(s, 1.0f);

    EXPECT_EQ(s.overlap, 10);
    EXPECT_EQ(s.warping, 20);
    EXPECT_EQ(s.softness, 30);
    EXPECT_EQ(s.doublure, 40);
    EXPECT_EQ(s.zoom, 66);
    EXPECT_EQ(s.hue, 50);
    EXPECT_EQ(s.color, 60);
    EXPECT_EQ(s.merge, 3);
    EXPECT_EQ(s.stripes, 70);
    EXPECT_EQ(s.shape, 6);
    EXPECT_EQ(s.complexity, 45);
    EXPECT_EQ(s.stripeKind, 3);
    EXPECT_EQ(s.glue, 17);
    EXPECT_EQ(s.randomSeed, 999);
    EXPECT_EQ(random15(), 4242);
}

TEST_F(SettingsRandom, PartialStrengthMovesPartWayAndChoicesChangeBelowTheThreshold)
{
    // Every slider moves from its default towards 0; merge, shape and stripe kind draws are chosen per case.
    struct Case {
        float strength;
        // At strength 0.333 the limit is about 11.09, so 11 changes the choice and 12 does not; at
        // 0.1 it is about 1. At strength 0 a draw of 0 still changes it.
        std::int32_t choiceDraw;  // the draw compared with s * s * 100
        bool choicesChange;
        // The fraction is dropped: 73 * 0.667 is about 48.7 and gives 48, and 73 * 0.9 = 65.7
        // gives 65.
        std::int32_t overlap;  // 73 moved towards 0
        std::int32_t color;    // 98 moved towards 0
    } cases[] = {
        {0.333f, 11, true, 48, 65}, {0.333f, 12, false, 48, 65}, {0.1f, 1, true, 65, 88},
        {0.1f, 2, false, 65, 88},   {0.0f, 0, true, 73, 98},     {0.0f, 1, false, 73, 98},
    };
    for (const Case& c : cases) {
        clearQueuedRandomValues();
        Settings s = defaultSettings();
        QueuedDraws d;
        d.range(0).range(0).range(0).range(0);  // overlap, warping, softness, doublure
        d.range(0).range(0);                    // zoom target 8
        d.range(0).range(0);                    // hue, color
        d.range(c.choiceDraw);
        // A choice that stays takes no second draw, so queuing one here would hand it to stripes
        // and shift the rest.
        if (c.choicesChange)
            d.range(0);  // merge 1
        d.range(0);      // stripes
        d.range(c.choiceDraw);
        if (c.choicesChange)
            d.range(0);  // shape 1
        d.range(0);      // complexity target 0
        d.range(c.choiceDraw);
        if (c.choicesChange)
            d.raw(0);  // stripe kind 1
        d.raw(4242);
        d.queue();
        randomizeSettings(s, c.strength);

        EXPECT_EQ(s.overlap, c.overlap) << c.strength;
        EXPECT_EQ(s.color, c.color) << c.strength;
        // The values for unchanged choices, 3, 7 and 2, are the defaults.
        EXPECT_EQ(s.merge, c.choicesChange ? 1 : 3) << c.strength << " " << c.choiceDraw;
        EXPECT_EQ(s.shape, c.choicesChange ? 1 : 7) << c.strength << " " << c.choiceDraw;
        EXPECT_EQ(s.stripeKind, c.choicesChange ? 1 : 2) << c.strength << " " << c.choiceDraw;
        EXPECT_EQ(random15(), 4242) << "every draw consumed at strength " << c.strength;
    }
}

// Rows sit on both sides of a limit: stripe kind 1 with merge 1 is rejected at stripes 59 and
// doublure 40, but passes at stripes 60 or doublure 39. For stripe kind 3 with merge 4 the two
// interact: 42/15 is rejected while 43/19 passes. Stripe kinds 0 and 14, outside 1..4, pass.
TEST(SettingsRejection, TheEightRulesAndTheirBorders)
{
    struct Case {
        std::int32_t stripeKind, merge, stripes, doublure;
        bool rejected;
    } cases[] = {
        {1, 1, 59, 40, true},   {1, 1, 60, 40, false}, {1, 1, 59, 39, false},  {1, 4, 59, 40, true},
        {1, 2, 0, 100, false},  {1, 3, 0, 100, false}, {2, 1, 24, 50, true},   {2, 1, 25, 50, false},
        {2, 1, 24, 49, false},  {2, 4, 0, 100, false}, {3, 1, 49, 50, true},   {3, 1, 49, 49, false},
        {3, 3, 32, 0, true},    {3, 3, 33, 0, false},  {3, 4, 43, 19, false},  {3, 4, 41, 14, true},
        {3, 4, 42, 15, true},   {3, 4, 59, 100, true}, {3, 4, 60, 100, false}, {4, 1, 16, 0, true},
        {4, 1, 17, 0, false},   {4, 4, 16, 0, true},   {4, 2, 0, 0, false},    {0, 0, 0, 0, false},
        {14, 1, 0, 100, false},
    };
    for (const Case& c : cases) {
        Settings s = defaultSettings();
        s.stripeKind = c.stripeKind;
        s.merge = c.merge;
        s.stripes = c.stripes;
        s.doublure = c.doublure;
        EXPECT_EQ(isRejectedCombination(s), c.rejected)
            << c.stripeKind << "/" << c.merge << " stripes " << c.stripes << " doublure " << c.doublure;
    }
}

TEST_F(SettingsRandom, FullRandomizeStopsAtTheFirstPassOrKeepsTheTwentieth)
{
    // Stripe kind 4 with merge 1 and stripes below 17 is rejected.
    {
        Settings s = defaultSettings();
        // Overlap carries the attempt number, so its final value tells which attempt was kept. The
        // first has stripes 0 and is rejected; the second has 50 and passes.
        fullStrengthDraws(1, 1, 0, 4).queue();
        fullStrengthDraws(2, 1, 50, 4).queue();
        queueRandomValues(std::vector<std::int32_t>{4242});
        randomizeSettingsFully(s);
        EXPECT_EQ(s.overlap, 2);
        EXPECT_EQ(s.stripes, 50);
        EXPECT_EQ(random15(), 4242);
    }
    {
        // The checks above do not stop the test, so a failure there could leave values queued.
        clearQueuedRandomValues();
        Settings s = defaultSettings();
        // Every scripted attempt is rejected, so the loop must end by its count and keep the last
        // result, rejected as it is.
        for (int attempt = 1; attempt <= kRandomizeAttempts; ++attempt)
            fullStrengthDraws(attempt, 1, 0, 4).queue();
        queueRandomValues(std::vector<std::int32_t>{4242});
        randomizeSettingsFully(s);
        EXPECT_TRUE(isRejectedCombination(s));
        EXPECT_EQ(s.overlap, kRandomizeAttempts);
        EXPECT_EQ(random15(), 4242) << "no 21st attempt";
    }
}

// random15() serves queued values first, so this test needs an empty queue; without the fixture,
// it relies on earlier tests to leave it so.
TEST(SettingsRandomSource, SeedingRepeatsTheSequenceAndValuesStayIn15Bits)
{
    seedRandom(7);
    std::vector<std::int32_t> first;
    for (int i = 0; i < 1000; ++i)
        first.push_back(random15());
    seedRandom(7);
    for (int i = 0; i < 1000; ++i) {
        const std::int32_t v = random15();
        ASSERT_EQ(v, first[i]) << i;
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
    seedRandom(8);
    int same = 0;
    for (int i = 0; i < 1000; ++i)
        same += random15() == first[i];
    // Unrelated sequences agree at a given position about once in 32768, so 1000 positions should
    // give almost no matches, and 20 is far beyond chance.
    EXPECT_LT(same, 20);
}
