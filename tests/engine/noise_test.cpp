// Gradient noise against the vectors, its zeros and period, and the warp of pattern points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "engine/noise.h"
#include "tests/engine/engine_fixtures.h"
#include "tests/support/vectors.h"

using namespace enginetest;
using testsupport::floatBits;
using testsupport::hexToFloat;
using testsupport::toInt;

// Builds a state that differs from the defaults only in seed and warping; tests that call
// gradientNoise directly can leave the warping out.
std::unique_ptr<PatternState> withSeed(std::int32_t seed, std::int32_t warping = 41)
{
    Settings s = defaultSettings();
    s.randomSeed = seed;
    s.warping = warping;
    return prepared(s);
}

TEST(GradientNoise, EveryNoiseRowOfTheVectors)
{
    const auto table = testsupport::loadVectors("noise.tsv");
    std::map<std::int64_t, std::unique_ptr<PatternState>> states;
    int checked = 0;
    for (const auto& row : table.rows) {
        if (row["kind"] != "noise")
            continue;
        const std::int64_t seed = toInt(row["seed"]);
        // Indexing the map inserts an empty pointer for a new seed, and the reference lets the
        // assignment below fill that entry, so each seed is prepared once however many rows use
        // it.
        auto& state = states[seed];
        if (!state)
            state = withSeed(static_cast<std::int32_t>(seed));
        const float x = hexToFloat(row["x"]);
        const float y = hexToFloat(row["y"]);
        // Inputs and results are stored as hexadecimal float bits, so no decimal rounding enters
        // and the comparison can be exact to the last bit.
        EXPECT_EQ(floatBits(gradientNoise(state->tables, x, y)), floatBits(hexToFloat(row["result"])))
            << "line " << row.line << " " << row["flags"] << " " << row["note"];
        ++checked;
    }
    // Checks the count against the rows of this kind, so a filter that skipped rows by mistake
    // cannot pass unnoticed.
    EXPECT_TRUE(testsupport::comparedEveryRow(table, checked, testsupport::rowsWhere("kind", "noise")));
}

TEST(GradientNoise, ZeroAtLatticePointsAndPeriodic256)
{
    const auto state = withSeed(77);
    // The range reaches past 256 on both sides, so lattice points beyond one period are covered as
    // well.
    for (int x = -300; x <= 300; x += 13)
        for (int y = -300; y <= 300; y += 17)
            ASSERT_EQ(std::fabs(gradientNoise(state->tables, float(x), float(y))), 0.0f) << x << "," << y;

    // Noise that returned 0 everywhere would pass both the zero test and the period test; this
    // flag rules that out.
    bool anyNonZero = false;
    for (int i = 0; i < 64; ++i) {
        // The steps are multiples of 1/16 and 1/32, which floats hold exactly, so adding a period
        // loses nothing and the results can be compared bit for bit.
        const float x = i * 0.8125f + 0.0625f;
        const float y = i * 0.4375f + 0.03125f;
        const float n = gradientNoise(state->tables, x, y);
        anyNonZero |= n != 0.0f;
        for (float dx : {-512.0f, -256.0f, 256.0f})
            for (float dy : {-256.0f, 0.0f, 256.0f})
                ASSERT_EQ(floatBits(gradientNoise(state->tables, x + dx, y + dy)), floatBits(n)) << x << "," << y;
    }
    EXPECT_TRUE(anyNonZero);
}

TEST(WarpPoint, WarpingZeroLeavesThePointAndFullWarpMovesIt)
{
    const PatternPoint points[] = {{0.3f, 0.7f}, {-12.25f, 5.5f}, {100.125f, -0.5f}};
    const auto still = withSeed(9, 0);
    const auto full = withSeed(9, 100);
    int moved = 0;
    for (PatternPoint p : points) {
        PatternPoint q = p;
        warpPoint(*still, q);
        EXPECT_EQ(floatBits(q.x), floatBits(p.x));
        EXPECT_EQ(floatBits(q.y), floatBits(p.y));
        PatternPoint r = p;
        warpPoint(*full, r);
        moved += (r.x != p.x) + (r.y != p.y);
    }
    // Three points have six coordinates, and at least four of them must move, which leaves room
    // for a sample that happens to be 0.
    EXPECT_GT(moved, 3);
}

// Both samples are taken at the seed-shifted, undisplaced position; the second one 70 units along x.
TEST(WarpPoint, SamplesTheNoiseAtTheSeedShiftedPosition)
{
    const auto state = withSeed(1234, 100);
    // Repeats the seed's shift: entries 100 and 101 of the unit table, scaled by 50, are added to
    // the point before the noise is sampled.
    const float ox = state->tables.unitTable[100] * 50.0f;
    const float oy = state->tables.unitTable[101] * 50.0f;
    for (const PatternPoint p : {PatternPoint{1.3f, 2.6f}, PatternPoint{-40.1f, 17.9f}}) {
        PatternPoint q = p;
        warpPoint(*state, q);
        const float wx = ox + p.x;
        const float wy = oy + p.y;
        EXPECT_EQ(floatBits(q.x), floatBits(gradientNoise(state->tables, wx, wy) + p.x));
        // Uses wx from before the displacement. If warpPoint moved x first and sampled for y from
        // the new position, this check would fail.
        EXPECT_EQ(floatBits(q.y), floatBits(gradientNoise(state->tables, wx + 70.0f, wy) + p.y));
    }

    // Where the shifted position is a lattice point both samples vanish and the point stays.
    PatternPoint onLattice{60.0f - ox, 70.0f - oy};
    // 60 - ox + ox need not round back to exactly 60 in floats, and the noise is 0 only on the
    // lattice itself, so the precondition is asserted first. The second sample at 60 + 70 = 130 is
    // a lattice point too.
    ASSERT_EQ(ox + onLattice.x, 60.0f);
    ASSERT_EQ(oy + onLattice.y, 70.0f);
    const PatternPoint before = onLattice;
    warpPoint(*state, onLattice);
    EXPECT_EQ(onLattice.x, before.x);
    EXPECT_EQ(onLattice.y, before.y);
}

TEST(Lattice, ConversionsTruncateOrFloorAndStayDefinedFarOut)
{
    EXPECT_EQ(latticeTrunc(-0.5f), 0);
    EXPECT_EQ(latticeTrunc(-1.5f), -1);
    EXPECT_EQ(latticeTrunc(2.99f), 2);
    EXPECT_EQ(latticeFloor(-0.5f), -1);
    // A negative whole number must stay as it is; subtracting 1 from every truncated negative
    // would give -257.
    EXPECT_EQ(latticeFloor(-256.0f), -256);
    // Converting a float outside the range of int is undefined in C++, so large values are held at
    // 2^30, which leaves room to add small cell offsets without overflow.
    EXPECT_EQ(latticeTrunc(3e38f), 1 << 30);
    EXPECT_EQ(latticeTrunc(-3e38f), -(1 << 30));
    // NaN has no natural result; it is pinned to the lower bound.
    EXPECT_EQ(latticeTrunc(std::numeric_limits<float>::quiet_NaN()), -(1 << 30));
}
