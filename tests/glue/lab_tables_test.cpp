// The built-in lightness-opponent tables: anchor entries, the lookup, the round trip, and their maker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "glue/colour.h"
#include "resources/embedded.h"

namespace {

const std::uint8_t* entry(const std::uint8_t* table, int i0, int i1, int i2)
{
    return table + 3 * i0 + 48 * i1 + 768 * i2;
}

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(LabTables, AnchorEntries)
{
    struct Case {
        const std::uint8_t* table;
        int grid[3];
        int want[3];
    };
    const Case cases[] = {
        {labForwardTable(), {0, 0, 0}, {0, 128, 128}},   {labForwardTable(), {15, 15, 15}, {255, 128, 128}},
        {labForwardTable(), {8, 8, 8}, {163, 128, 128}}, {labForwardTable(), {15, 0, 0}, {144, 208, 208}},
        {labForwardTable(), {0, 15, 0}, {214, 51, 207}}, {labForwardTable(), {0, 0, 15}, {104, 158, 33}},
        {labInverseTable(), {0, 0, 0}, {0, 0, 181}},     {labInverseTable(), {8, 8, 8}, {125, 104, 95}},
        {labInverseTable(), {15, 15, 15}, {255, 7, 7}},
    };
    for (const Case& c : cases) {
        const std::uint8_t* e = entry(c.table, c.grid[0], c.grid[1], c.grid[2]);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(e[k], c.want[k]) << (c.table == labForwardTable() ? "forward " : "inverse ") << c.grid[0] << ","
                                       << c.grid[1] << "," << c.grid[2] << " byte " << k;
    }
    // Every grey of the forward table is neutral and L rises with it.
    for (int i = 1; i < 16; ++i) {
        EXPECT_GT(entry(labForwardTable(), i, i, i)[0], entry(labForwardTable(), i - 1, i - 1, i - 1)[0]);
        EXPECT_NEAR(entry(labForwardTable(), i, i, i)[1], 128, 1);
        EXPECT_NEAR(entry(labForwardTable(), i, i, i)[2], 128, 1);
    }
}

TEST(LabTables, LookupAtTheGridCornersAndBetween)
{
    const Fixed3 black = labForward(0, 0, 0);
    EXPECT_EQ(black.c[0], 0);
    EXPECT_EQ(black.c[1], 16444);
    EXPECT_EQ(black.c[2], 16444);
    const Fixed3 white = labForward(32768, 32768, 32768);
    EXPECT_EQ(white.c[0], 32760);
    // A table that holds one byte value everywhere interpolates to that value times 2184 / 17 everywhere.
    std::vector<std::uint8_t> flat(kLabTableBytes, 200);
    std::mt19937 rng(3);
    for (int i = 0; i < 508; ++i) {
        // The eight corners of the input cube first: the walk must stay inside the table there too.
        const Fixed3 o = i < 8 ? tableLookup(flat.data(), (i & 1) * 32768, (i >> 1 & 1) * 32768, (i >> 2 & 1) * 32768)
                               : tableLookup(flat.data(), rng() % 32769, rng() % 32769, rng() % 32769);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(o.c[k], 200 * 2184 / 17);
    }
    // On a grid point the lookup is the entry itself, scaled.
    const std::uint8_t* red = entry(labForwardTable(), 15, 0, 0);
    const Fixed3 o = labForward(32768, 0, 0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(o.c[k], red[k] * 2184 / 17);
}

// The inverse undoes the forward table. Sixteen grid points per axis and the loss of chroma outside the
// RGB gamut limit how well: half of all colours come back within 1% of full scale (largest channel
// error), nine in ten within 5%, every one within 35%; colours away from the gamut edge within 5%.
TEST(LabTables, InverseMapsForwardOutputsBack)
{
    std::mt19937 rng(11);
    std::vector<int> errors;
    int worstInterior = 0;
    for (int i = 0; i < 20000; ++i) {
        std::int32_t in[3];
        for (std::int32_t& c : in)
            c = static_cast<std::int32_t>(rng() % 32769);
        const Fixed3 lab = labForward(in[0], in[1], in[2]);
        const Fixed3 back = labInverse(lab.c[0], lab.c[1], lab.c[2]);
        int err = 0;
        for (int k = 0; k < 3; ++k)
            err = std::max(err, std::abs(back.c[k] - in[k]));
        errors.push_back(err);
        if (std::all_of(in, in + 3, [](std::int32_t c) { return c >= 8192 && c <= 24576; }))
            worstInterior = std::max(worstInterior, err);
    }
    std::sort(errors.begin(), errors.end());
    EXPECT_LE(errors[errors.size() / 2], 328);
    EXPECT_LE(errors[errors.size() * 9 / 10], 1638);
    EXPECT_LE(errors.back(), 11469);
    EXPECT_LE(worstInterior, 1638);
}

TEST(LabTables, MakerReproducesTheBuiltInFiles)
{
    char folder[] = "/tmp/prismatoria-lab-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string tool = std::string(PRISMATORIA_BINARY_DIR) + "/bin/make_lab_tables";
    ASSERT_EQ(std::system((tool + " " + folder).c_str()), 0);
    for (const char* name : {"lab_forward.bin", "lab_inverse.bin"}) {
        const std::string path = std::string(folder) + "/" + name;
        const std::vector<std::uint8_t> made = readFile(path);
        const auto builtIn = embeddedResource(name);
        ASSERT_EQ(made.size(), static_cast<std::size_t>(kLabTableBytes)) << name;
        EXPECT_TRUE(std::equal(made.begin(), made.end(), builtIn.begin(), builtIn.end())) << name;
        std::remove(path.c_str());
    }
    rmdir(folder);
}
