// The painting-order sort against the vectors, and the cell pattern's cache, centre cells,
// empty neighbourhoods and the settings that make different kinds agree.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/cells.h"
#include "tests/engine/engine_fixtures.h"
#include "tests/support/vectors.h"

using namespace enginetest;
using testsupport::floatBits;
using testsupport::toInt;

namespace {

// Splits on commas and narrows every number to 32 bits, so a column of the vectors compares
// directly with the arrays handed to orderSort.
std::vector<std::int32_t> ints(const std::string& list)
{
    std::vector<std::int32_t> out;
    for (const auto& field : testsupport::split(list, ','))
        out.push_back(static_cast<std::int32_t>(toInt(field)));
    return out;
}

// The seed is pinned at 417 and the rest starts from the defaults, so two states built here differ
// only in the three arguments and in what a test overrides afterwards.
Settings patternSettings(std::int32_t shape, std::int32_t stripeKind, std::int32_t merge)
{
    Settings s = defaultSettings();
    s.randomSeed = 417;
    s.shape = shape;
    s.stripeKind = stripeKind;
    s.merge = merge;
    return s;
}

// Takes the point by value because cellPattern warps its point in place; the caller's copy stays
// usable for a second call.
CellColour cellAt(const PatternState& state, PatternPoint p, CellOrderCache& cache)
{
    return cellPattern(state, p, state.merge, state.stripeKind, state.shape, cache);
}

bool sameColour(const CellColour& a, const CellColour& b)
{
    for (int c = 0; c < 3; ++c)
        if (floatBits(a.channel[c]) != floatBits(b.channel[c]))
            return false;
    return true;
}

// Cell colours at a small grid of points that crosses negative coordinates and several centre cells.
std::vector<CellColour> field(const PatternState& state)
{
    std::vector<CellColour> out;
    // One cache serves the 144 points, which is sound only because a cached order never changes a
    // colour; TheCacheNeverChangesAResult holds that rule.
    CellOrderCache cache;
    for (int row = -6; row < 6; ++row)
        for (int col = -6; col < 6; ++col)
            out.push_back(cellAt(state, {col * 0.37f, row * 0.41f}, cache));
    return out;
}

// The four-iterator form of std::equal compares lengths too, so fields of different size are
// unequal instead of being read past the end.
bool sameField(const std::vector<CellColour>& a, const std::vector<CellColour>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameColour);
}

}  // namespace

TEST(OrderSort, EveryRowOfTheVectors)
{
    const auto table = testsupport::loadVectors("ordersort.tsv");
    for (const auto& row : table.rows) {
        std::vector<std::int32_t> keys = ints(row["keys"]);
        // Stops the test on a short row, because orderSort below is given fixed bounds and would
        // run past a smaller array.
        ASSERT_EQ(keys.size(), 25u);
        std::vector<std::int32_t> slots(25);
        // Starting from the identity, slots[n] names the original position of the key that ends at
        // n once orderSort has moved both arrays together.
        for (int n = 0; n < 25; ++n)
            slots[n] = n;
        orderSort(keys.data(), slots.data(), 0, 24);
        EXPECT_EQ(keys, ints(row["sortedKeys"])) << row["case"];
        // Checking the slots as well as the keys also pins the order of equal keys, which the
        // sorted keys alone cannot show.
        EXPECT_EQ(slots, ints(row["order"])) << row["case"];
    }
}

TEST(CellPattern, TheCacheNeverChangesAResult)
{
    const auto state = prepared(patternSettings(kShapeOctagons, kStripeKindB, 2));
    CellOrderCache shared;
    // The shared cache carries its content from point to point while the fresh one starts empty at
    // every step, so an order kept too long after a cell change shows up as a colour difference.
    for (int i = 0; i < 200; ++i) {
        // Steps of 0.05 in x are small against a unit cell, so successive points often share a
        // centre cell, yet the walk from x = -3 to 6.95 still crosses many cells.
        const PatternPoint p{i * 0.05f - 3.0f, 1.7f - i * 0.013f};
        CellOrderCache fresh;
        EXPECT_TRUE(sameColour(cellAt(*state, p, shared), cellAt(*state, p, fresh))) << i;
    }
}

TEST(CellPattern, WarpsThePointInPlaceAndTruncatesToTheCentreCell)
{
    Settings s = patternSettings(kShapeCircles, kStripeKindA, 3);
    // At warping 0 the point does not move, so the centre cell follows from the input coordinates
    // alone.
    s.warping = 0;
    const auto still = prepared(s);
    struct Case {
        PatternPoint p;
        std::int32_t cx, cy;
    };
    // The negative values separate truncation from flooring: -0.5 gives 0, -1.5 gives -1 and -3.5
    // gives -3, where flooring would give -1, -2 and -4.
    const Case cases[] = {{{-0.5f, -0.25f}, 0, 0}, {{-1.5f, 0.5f}, -1, 0}, {{2.75f, -3.5f}, 2, -3}};
    for (const Case& c : cases) {
        CellOrderCache cache;
        PatternPoint p = c.p;
        // The numbers after the point are merge, stripe kind and shape, in the order cellAt passes
        // them; they are taken from the arguments, not from the state.
        cellPattern(*still, p, 3, 1, 1, cache);
        EXPECT_EQ(cache.centreX, c.cx);
        EXPECT_EQ(cache.centreY, c.cy);
        EXPECT_EQ(p.x, c.p.x);
    }

    s.warping = 100;
    const auto warped = prepared(s);
    PatternPoint p{0.3f, 0.6f};
    CellOrderCache cache;
    cellPattern(*warped, p, 3, 1, 1, cache);
    // The warp may leave one coordinate alone, so it is enough that either moved; this shows that
    // cellPattern writes the warped point back to its caller.
    EXPECT_TRUE(p.x != 0.3f || p.y != 0.6f);
}

// With feature points on the lattice corners, a point in the middle of a cell lies outside every
// "points" cell at overlap 0; a "squares" cell covers it.
TEST(CellPattern, AnEmptyNeighbourhoodIsBlack)
{
    Settings s = patternSettings(kShapePoints, kStripeKindA, 1);
    s.overlap = 0;
    s.warping = 0;
    auto state = prepared(s);
    // Must follow prepared, which fills the tables. Without jitter the point (0.5, 0.5) is about
    // 0.707 away from each of the four nearest corners.
    std::fill(std::begin(state->tables.jitterTable), std::end(state->tables.jitterTable), 0);
    CellOrderCache cache;
    const CellColour empty = cellAt(*state, {0.5f, 0.5f}, cache);
    EXPECT_EQ(empty.channel[0], 0.0f);
    EXPECT_EQ(empty.channel[1], 0.0f);
    EXPECT_EQ(empty.channel[2], 0.0f);

    PatternPoint p{0.5f, 0.5f};
    // The shape argument overrides the state's own "points" shape, so the same tables and the same
    // cache now give a covered point.
    const CellColour covered = cellPattern(*state, p, 1, kStripeKindA, kShapeSquares, cache);
    EXPECT_GT(covered.channel[0] + covered.channel[1] + covered.channel[2], 0.0f);
}

// Pairs of settings whose cell values are equal everywhere, and pairs that must differ.
TEST(CellPattern, SettingsThatMeetAndSettingsThatDiffer)
{
    struct Variant {
        std::int32_t stripes, stripeKind, doublure, color, merge;
    };
    struct Case {
        const char* what;
        Variant a, b;
        bool same;
    };
    // Each braced variant reads stripes, stripeKind, doublure, color, merge. A pair marked true
    // changes a setting that must not matter, a pair marked false one that must.
    const Case cases[] = {
        {"stripes 0: kinds a and b are both flat 1", {0, 1, 40, 98, 3}, {0, 2, 40, 98, 3}, true},
        {"stripes 0: kinds c and d are both flat 0", {0, 3, 40, 98, 2}, {0, 4, 40, 98, 2}, true},
        {"stripes 0: kind a differs from kind c", {0, 1, 40, 98, 2}, {0, 3, 40, 98, 2}, false},
        {"value 1 at doublure 0 folds from 3 back to 1", {0, 1, 0, 0, 4}, {0, 1, 100, 0, 4}, true},
        {"stripes 27: kinds a and b differ", {27, 1, 40, 98, 3}, {27, 2, 40, 98, 3}, false},
        {"merge rules differ", {27, 2, 40, 98, 1}, {27, 2, 40, 98, 2}, false},
    };
    for (const Case& c : cases) {
        // Shape and seed are the same for both sides, so any difference between two fields comes
        // from the five values of the variant.
        auto make = [](const Variant& v) {
            Settings s = patternSettings(kShapeDiamonds, v.stripeKind, v.merge);
            s.stripes = v.stripes;
            s.doublure = v.doublure;
            s.color = v.color;
            return prepared(s);
        };
        EXPECT_EQ(sameField(field(*make(c.a)), field(*make(c.b))), c.same) << c.what;
    }

    Settings s = patternSettings(kShapeFleurons, kStripeKindC, 3);
    s.stripes = 0;
    // The loop keeps the returned vector alive, and the vector holds the colours themselves, so
    // the body does not depend on the prepared state.
    for (const CellColour& colour : field(*prepared(s)))
        for (float v : colour.channel)
            ASSERT_EQ(v, 0.0f) << "stripes 0, kind c, merge 3 paints black";
}

TEST(CellPattern, EveryShapeDrawsItsOwnField)
{
    std::vector<std::vector<CellColour>> fields;
    // Relies on the shape constants being consecutive from circles to points; index a in the
    // vector then stands for shape a + 1, as the message below prints it.
    for (std::int32_t shape = kShapeCircles; shape <= kShapePoints; ++shape)
        fields.push_back(field(*prepared(patternSettings(shape, kStripeKindB, 3))));
    // Starting b at a + 1 compares each pair once and never a field with itself, which would
    // always be equal.
    for (std::size_t a = 0; a < fields.size(); ++a)
        for (std::size_t b = a + 1; b < fields.size(); ++b)
            EXPECT_FALSE(sameField(fields[a], fields[b])) << "shapes " << a + 1 << " and " << b + 1;
    for (const auto& f : fields)
        for (const CellColour& colour : f)
            for (float v : colour.channel) {
                // A NaN fails here as well, because every ordered comparison with it is false.
                ASSERT_GE(v, 0.0f);
                ASSERT_LE(v, 1.0f);
            }
}

// With feature points on the lattice corners and cell (0, 0) on top, the point (0, 0) lies on its
// feature point: r = 0 and full weight, so that cell's merge result alone decides the colour.
TEST(CellPattern, AFeaturePointReplacesWhatLiesBelow)
{
    struct Case {
        std::int32_t stripeKind;
        float expected;
    };
    // The two kinds expect opposite results, so code that painted one fixed colour could not pass
    // both.
    for (const Case c : {Case{kStripeKindA, 1.0f}, Case{kStripeKindC, 0.0f}}) {
        Settings s = patternSettings(kShapeCircles, c.stripeKind, 4);
        s.warping = 0;
        s.color = 0;
        s.doublure = 0;
        auto state = prepared(s);
        std::fill(std::begin(state->tables.jitterTable), std::end(state->tables.jitterTable), 0);
        // With all keys 0 except the one at index 0, cell (0, 0) has the largest key and sorts to
        // the end, which is the top of the painting order. The tables must be changed before the
        // first cellAt fills the cache.
        std::fill(std::begin(state->tables.orderKeys), std::end(state->tables.orderKeys), 0);
        state->tables.orderKeys[0] = 2047;
        CellOrderCache cache;
        const CellColour colour = cellAt(*state, {0.0f, 0.0f}, cache);
        // Slots run from 0 to 24 over a 5 x 5 block, so the middle one is 2 * 5 + 2 = 12.
        EXPECT_EQ(cache.order[kCellSlots - 1], 12) << "the centre slot is painted last";
        for (float v : colour.channel)
            EXPECT_EQ(v, c.expected) << "kind " << c.stripeKind;
    }
}
