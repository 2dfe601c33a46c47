// The built-in source tables, the seeded tables preparePattern builds, its derived numbers and clamping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/zoom.h"
#include "resources/embedded.h"
#include "tests/engine/engine_fixtures.h"
#include "tests/support/vectors.h"

using namespace enginetest;
using testsupport::floatBits;
using testsupport::hexToFloat;
using testsupport::toInt;

TEST(BuiltInTables, NoisePermutationIsThePublishedPermutation)
{
    const auto perm = loadNoisePermutation();
    // Sorting alone would accept the numbers 0 to 255 in any order. The first and last entries pin
    // the order at both ends, and the sorted copy then shows that no value is repeated or left
    // out.
    const int head[] = {151, 160, 137, 91, 90, 15};
    const int tail[] = {215, 61, 156, 180};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), perm.begin()));
    EXPECT_TRUE(std::equal(std::begin(tail), std::end(tail), perm.end() - 4));
    std::vector<std::int32_t> sorted(perm.begin(), perm.end());
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(sorted[i], i);
}

TEST(BuiltInTables, HashSourceHasEveryRequiredProperty)
{
    const auto hash = loadHashSource();
    std::map<int, int> counts;
    for (int v : hash) {
        // Entries also serve as indices into tables of 2048, as jitterByNetEffect does with them,
        // so the range 0 to 2047 matters beyond this test.
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 2047);
        ++counts[v];
    }
    // Values repeat, so this table is no permutation. The size is checked before counts[0] is read
    // below, because reading an absent key of a map would add it.
    EXPECT_EQ(counts.size(), 1345u);
    int most = 0;
    for (const auto& entry : counts)
        most = std::max(most, entry.second);
    EXPECT_EQ(most, 5);
    EXPECT_EQ(counts[0], 3);
    const int head[] = {1317, 807, 1939, 1586, 314, 127, 1935, 1264, 1847, 969, 1075, 1400, 1616, 1864, 282, 1750};
    const int tail[] = {4, 1845, 955, 26, 391, 1023};
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), hash.begin()));
    EXPECT_TRUE(std::equal(std::begin(tail), std::end(tail), hash.end() - 6));
}

TEST(BuiltInTables, TheTablePrograms_RemakeTheEmbeddedFilesByteForByte)
{
    // The process id keeps test runs that go on at the same time from writing into one folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("prismatoria_tables_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (const std::string name : {"hash_source", "noise_permutation"}) {
        const std::string program = std::string(PRISMATORIA_BINARY_DIR) + "/bin/make_" + name;
        // Each program takes the output folder as its argument and leaves name.bin there. The
        // quotes let both paths contain spaces; an apostrophe in either would end them early.
        const std::string command = "'" + program + "' '" + folder.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(folder / (name + ".bin"), std::ios::binary);
        const std::vector<std::uint8_t> made((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto embedded = embeddedResource(name + ".bin");
        // Two empty ranges compare equal, so without this check an absent resource and a program
        // that wrote nothing would pass together.
        ASSERT_FALSE(embedded.empty()) << name;
        // Giving both ends of both ranges also compares the lengths, so a file that is merely a
        // prefix of the other does not pass.
        EXPECT_TRUE(std::equal(made.begin(), made.end(), embedded.begin(), embedded.end())) << name;
    }
    std::filesystem::remove_all(folder);
}

TEST(PreparePattern, NoisePermutationRowsOfTheVectors)
{
    const auto table = testsupport::loadVectors("noise.tsv");
    // Counts the rows really compared. The check at the end sets it against the number of perm
    // rows, so a renamed column value cannot turn the test into one that compares nothing.
    int checked = 0;
    for (const auto& row : table.rows) {
        if (row["kind"] != "perm")
            continue;
        Settings s = defaultSettings();
        s.randomSeed = static_cast<std::int32_t>(toInt(row["seed"]));
        const auto state = prepared(s);
        const auto expected = testsupport::split(row["perm"], ',');
        // Has to stop the test on a wrong length, since the loop below indexes 512 entries.
        ASSERT_EQ(expected.size(), 512u) << row.line;
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(state->tables.noisePerm[i], toInt(expected[i])) << "line " << row.line << " entry " << i;
        ++checked;
    }
    EXPECT_TRUE(testsupport::comparedEveryRow(table, checked, testsupport::rowsWhere("kind", "perm")));
}

// The vectors name a jitter byte; find an entry of seed 0's tables that holds it.
int indexOfJitterByte(const PatternState& state, int byte)
{
    // The first match is enough, because the tint and unit values are looked up at the same index.
    // Callers must test for -1 before they use it.
    for (int k = 0; k < kJitterTableSize; ++k)
        if (state.tables.jitterTable[k] == byte)
            return k;
    return -1;
}

TEST(PreparePattern, DerivedNumbersOfTheVectors)
{
    const auto table = testsupport::loadVectors("params.tsv");
    struct Field {
        std::string name;
        std::int32_t Settings::*member;
    };
    // Maps a quantity in the vectors to the setting it is derived from. Several share one:
    // doublureScale and invDoublure both come from doublure, w1 and w2 from complexity.
    const std::map<std::string, Field> fields = {
        {"overlapRadius", {"overlap", &Settings::overlap}},
        {"stripeScale", {"stripes", &Settings::stripes}},
        {"softWidth", {"softness", &Settings::softness}},
        {"doublureScale", {"doublure", &Settings::doublure}},
        {"invDoublure", {"doublure", &Settings::doublure}},
        {"warpAmount", {"warping", &Settings::warping}},
        {"w1", {"complexity", &Settings::complexity}},
        {"w2", {"complexity", &Settings::complexity}},
        {"hueShift", {"hue", &Settings::hue}},
        {"tint", {"color", &Settings::color}},
    };
    // Keyed by setting name and value, not by quantity, so the w1 and w2 rows of one complexity
    // use a single prepared state. The map never moves its entries, so the references handed out
    // by stateFor stay valid as it grows.
    std::map<std::pair<std::string, int>, std::unique_ptr<PatternState>> states;
    auto stateFor = [&](const std::string& quantity, int value) -> const PatternState& {
        const Field& field = fields.at(quantity);
        auto& slot = states[{field.name, value}];
        if (!slot) {
            Settings s = defaultSettings();
            s.*field.member = value;
            slot = prepared(s);
        }
        return *slot;
    };

    for (const auto& row : table.rows) {
        const std::string q = row["quantity"];
        const int arg1 = static_cast<int>(toInt(row["arg1"]));
        SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row["note"]);
        // Checked twice: from the function itself and as the number that preparePattern stores in
        // the state.
        if (q == "zoomSteps") {
            EXPECT_EQ(zoomSteps(arg1), toInt(row["int"]));
            Settings s = defaultSettings();
            s.zoom = arg1;
            EXPECT_EQ(prepared(s)->zoomSteps, toInt(row["int"]));
            continue;
        }
        // From here on floats are compared by their bits, so a result that is off in the last
        // place fails.
        const std::uint32_t expected = floatBits(hexToFloat(row["f32"]));
        if (q == "frequency") {
            const int scale = static_cast<int>(toInt(row["arg2"]));
            EXPECT_EQ(floatBits(zoomFrequency(zoomSteps(arg1), scale)), expected);
            continue;
        }
        // These two are tables indexed by jitter entry and not single numbers, so the row's byte
        // is first turned into an entry that holds it. A tint row gives the colour in arg1 and the
        // byte in arg2; a unitValue row has its byte in arg1, and colour 0 is simply the state it
        // is read from.
        if (q == "unitValue" || q == "tint") {
            const int color = q == "tint" ? arg1 : 0;
            const int byte = q == "tint" ? static_cast<int>(toInt(row["arg2"])) : arg1;
            if (q == "unitValue") {
                EXPECT_EQ(floatBits(unitValue(byte)), expected);
            }
            const PatternState& state = stateFor("tint", color);
            const int k = indexOfJitterByte(state, byte);
            ASSERT_GE(k, 0) << "no jitter entry holds " << byte;
            const float value = q == "tint" ? state.tables.tintTable[k] : state.tables.unitTable[k];
            EXPECT_EQ(floatBits(value), expected);
            continue;
        }
        const PatternState& state = stateFor(q, arg1);
        const std::map<std::string, float> values = {
            {"overlapRadius", state.params.overlapRadius},
            {"stripeScale", state.params.stripeScale},
            {"softWidth", state.params.softWidth},
            {"doublureScale", state.params.doublureScale},
            {"invDoublure", state.params.invDoublure},
            {"warpAmount", state.params.warpAmount},
            {"w1", state.w1},
            {"w2", state.w2},
            {"hueShift", state.hueShift},
        };
        // A quantity entered in fields but not in values stops here with its name, instead of as
        // an exception from at().
        ASSERT_TRUE(values.count(q)) << q;
        EXPECT_EQ(floatBits(values.at(q)), expected);
    }
}

// The exchange step read the other way round: entry k takes what entry i held, entry i its source value.
std::vector<std::int32_t> jitterByNetEffect(const std::array<std::int32_t, kJitterTableSize>& hash, std::int32_t seed)
{
    std::vector<std::int32_t> jitter(kJitterTableSize);
    for (int i = 0; i < kJitterTableSize; ++i)
        jitter[i] = hash[i] & 255;
    for (int i = 0; i < kJitterTableSize; ++i) {
        // The conversion to unsigned makes a negative seed wrap: seed -7 at entry 0 gives 2041.
        // The mask keeps the index inside the 2048 entries.
        const int k = hash[(static_cast<std::uint32_t>(seed) + i) & 2047u];
        // The old value must be read before either write. When k equals i the second write wins
        // and the entry ends with its source value, so these two writes may not change places.
        const std::int32_t held = jitter[i];
        jitter[k] = held;
        jitter[i] = hash[i] & 255;
    }
    return jitter;
}

TEST(PreparePattern, SeededTablesFollowTheExchangeConstruction)
{
    const auto hash = loadHashSource();
    // -7 covers a negative seed, which behaves as 2041, and 2047 wraps back to index 0 from its
    // second entry on.
    for (std::int32_t seed : {0, 5, 1000, 2047, -7}) {
        Settings s = defaultSettings();
        s.randomSeed = seed;
        const auto state = prepared(s);
        const auto& t = state->tables;
        const auto expected = jitterByNetEffect(hash, seed);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), std::begin(t.jitterTable))) << seed;
        // The order keys are the hash source unchanged, whatever the seed.
        EXPECT_TRUE(std::equal(hash.begin(), hash.end(), std::begin(t.orderKeys))) << seed;

        // 256 different values with 0 as the least and 255 as the greatest can only be the numbers
        // 0 to 255, each once.
        std::set<std::int32_t> colours(std::begin(t.colourPerm), std::end(t.colourPerm));
        EXPECT_EQ(colours.size(), 256u);
        EXPECT_EQ(*colours.begin(), 0);
        EXPECT_EQ(*colours.rbegin(), 255);
    }
}

TEST(PreparePattern, SeedsEqualModulo2048GiveIdenticalTables)
{
    auto withSeed = [](std::int32_t seed) {
        Settings s = defaultSettings();
        s.randomSeed = seed;
        return prepared(s);
    };
    // 2053 - 2048 and -2043 + 2048 are both 5. At the limits, INT32_MIN is a multiple of 2048 and
    // acts as 0, and INT32_MAX has its low eleven bits set and acts as 2047. Seed 6 shows that the
    // seed matters at all.
    const auto five = withSeed(5);
    EXPECT_TRUE(sameTables(five->tables, withSeed(2053)->tables));
    EXPECT_TRUE(sameTables(five->tables, withSeed(-2043)->tables));
    EXPECT_FALSE(sameTables(five->tables, withSeed(6)->tables));
    EXPECT_TRUE(sameTables(withSeed(INT32_MIN)->tables, withSeed(0)->tables));
    EXPECT_TRUE(sameTables(withSeed(INT32_MAX)->tables, withSeed(2047)->tables));
}

TEST(PreparePattern, ColorZeroAndHundredTints)
{
    // The two ends of the setting: at 0 each tint is exactly 1, and at 100 it is the entry's unit
    // value, bit for bit.
    Settings s = defaultSettings();
    s.color = 0;
    const auto grey = prepared(s);
    for (float v : grey->tables.tintTable)
        ASSERT_EQ(v, 1.0f);
    s.color = 100;
    const auto full = prepared(s);
    for (int k = 0; k < kJitterTableSize; ++k)
        ASSERT_EQ(floatBits(full->tables.tintTable[k]), floatBits(full->tables.unitTable[k])) << k;
}

// Out-of-range fields give the state of the nearest documented value; unknown shapes draw points.
TEST(PreparePattern, ClampsOutOfRangeFields)
{
    struct Case {
        std::int32_t Settings::*field;
        std::int32_t given;
        std::int32_t equivalent;
    };
    // INT32_MIN and INT32_MAX are among the inputs so that a clamp which first adds or subtracts
    // something would overflow and show. Shape is not clamped to the nearest end: 0 gives 7 and
    // not 1.
    const Case cases[] = {
        {&Settings::overlap, 101, 100},
        {&Settings::overlap, INT32_MIN, 0},
        {&Settings::stripes, 250, 100},
        {&Settings::stripes, -1, 0},
        {&Settings::warping, INT32_MAX, 100},
        {&Settings::softness, -40, 0},
        {&Settings::doublure, 1000, 100},
        {&Settings::color, -1, 0},
        {&Settings::color, 101, 100},
        {&Settings::zoom, INT32_MIN, 0},
        {&Settings::zoom, INT32_MAX, 100},
        {&Settings::complexity, 500, 100},
        {&Settings::hue, -5, 0},
        {&Settings::merge, 0, 1},
        {&Settings::merge, INT32_MAX, 4},
        {&Settings::stripeKind, INT32_MIN, 1},
        {&Settings::stripeKind, 5, 4},
        {&Settings::shape, 0, 7},
        {&Settings::shape, INT32_MIN, 7},
        {&Settings::shape, 8, 7},
    };
    for (const Case& c : cases) {
        // Both settings start from the defaults and differ in one field, so any difference between
        // the two states comes from how that field is clamped.
        Settings given = defaultSettings();
        given.*c.field = c.given;
        Settings equivalent = defaultSettings();
        equivalent.*c.field = c.equivalent;
        const auto a = prepared(given);
        const auto b = prepared(equivalent);
        SCOPED_TRACE(std::to_string(c.given) + " as " + std::to_string(c.equivalent));
        EXPECT_TRUE(sameTables(a->tables, b->tables));
        EXPECT_EQ(std::memcmp(&a->params, &b->params, sizeof a->params), 0);
        EXPECT_EQ(a->merge, b->merge);
        EXPECT_EQ(a->stripeKind, b->stripeKind);
        EXPECT_EQ(a->shape, b->shape);
        EXPECT_EQ(floatBits(a->w1), floatBits(b->w1));
        EXPECT_EQ(floatBits(a->w2), floatBits(b->w2));
        EXPECT_EQ(floatBits(a->hueShift), floatBits(b->hueShift));
        EXPECT_EQ(a->zoomSteps, b->zoomSteps);
    }
}
