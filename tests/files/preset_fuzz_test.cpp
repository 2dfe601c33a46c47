// Feeds the preset reader's fuzz target a fixed set of mutations of real preset files.
#include <gtest/gtest.h>

#include "tests/files/preset_support.h"
#include "tests/support/vectors.h"

// Damages well-formed preset files in repeatable ways and hands each result to the fuzz entry
// point declared here, which writes it to a scratch file and reads it back. Four seeds are
// gathered first: a freshly written preset, the stored corpus file and two built int by int. One
// generator then picks both the seed and its edits, so adding or removing a draw changes every
// later input. The entry point's result isn't checked, so in that loop a bad read shows up only as
// a crash or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// A small deterministic generator, so every run tries the same inputs.
struct Mutator {
    std::uint64_t state;
    std::uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Keeps the top 31 bits, because the low bits of such a generator repeat after short
        // periods.
        return static_cast<std::uint32_t>(state >> 33);
    }
    std::size_t below(std::size_t n) { return n == 0 ? 0 : next() % n; }
};

std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> bytes, Mutator& m)
{
    const int edits = 1 + static_cast<int>(m.below(6));
    // An edit can empty the buffer, and stopping then keeps `at` a valid index for the cases
    // below.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        const std::size_t at = m.below(bytes.size());
        switch (m.below(6)) {
        case 0: bytes[at] = static_cast<std::uint8_t>(m.next()); break;
        case 1: bytes[at] ^= static_cast<std::uint8_t>(1u << m.below(8)); break;
        case 2: bytes.resize(at); break;
        case 3: {  // an interesting int at an int boundary
            static const std::uint32_t values[] = {0,     1,     2,          127,         128,         129,
                                                   49152, 49153, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 12288};
            const std::uint32_t v = values[m.below(std::size(values))];
            // Rounds down to a multiple of four, so 10 becomes 8; the bytes go in high byte first,
            // as FileBuilder writes them, and stop at the buffer's end.
            const std::size_t slot = at & ~std::size_t{3};
            for (int i = 0; i < 4 && slot + i < bytes.size(); ++i)
                bytes[slot + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
            break;
        }
        case 4:
            bytes.insert(bytes.begin() + static_cast<long>(at), m.below(40), static_cast<std::uint8_t>(m.next()));
            break;
        default:
            // Removes 1 to 64 bytes, cut off at the end of the buffer.
            bytes.erase(bytes.begin() + static_cast<long>(at),
                        bytes.begin() + static_cast<long>(std::min(bytes.size(), at + 1 + m.below(64))));
        }
    }
    return bytes;
}

}  // namespace

TEST(PresetReaderFuzz, MutatedFilesAreReadSafely)
{
    ScratchFolder scratch;
    std::vector<std::vector<std::uint8_t>> seeds;
    Settings s = distinctSettings();
    PresetThumbnail picture;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            putPixelRgba8(x, y, picture.image, 0, x * 2, (x * y) & 255, y * 2, 255);
    ASSERT_EQ(writePresetFile(scratch.file("seed.sa9").c_str(), s, picture.image), kFileOk);
    seeds.push_back(fileBytes(scratch.file("seed.sa9")));
    // The stored seed of the libFuzzer corpus is a preset of this format; it must keep reading so.
    const std::string stored = testsupport::testDataPath("fuzz/preset-seed.sa9");
    // Starts from -777 and the like, so the values expected below must come from the file.
    Settings fromStored = sentinelSettings();
    bool taken = false;
    ASSERT_EQ(readPresetFile(stored.c_str(), PresetReadMode::LoadAll, fromStored, picture.image, &taken), kFileOk);
    EXPECT_TRUE(taken);
    EXPECT_EQ(fromStored.glue, 5);
    EXPECT_EQ(fromStored.shape, 3);
    EXPECT_EQ(fromStored.randomSeed, 99);
    EXPECT_EQ(fromStored.auxVector1[0], 0.5f);
    EXPECT_EQ(fromStored.gradientColor1[0], 200);
    seeds.push_back(fileBytes(stored));
    // The 27 raw bytes put the last int at offset 107, off the four-byte grid.
    seeds.push_back(FileBuilder().head(180).i32(1).i32(3).i32(0).raw(std::vector<std::uint8_t>(27, 200)).i32(9).bytes);
    seeds.push_back(FileBuilder().head(190).i32(0).i32(9).bytes);

    Mutator m{20261220};
    for (int i = 0; i < 1500; ++i) {
        const std::vector<std::uint8_t> input = mutate(seeds[m.below(seeds.size())], m);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    // Covers the empty file, with a null pointer as data.
    LLVMFuzzerTestOneInput(nullptr, 0);
}
