// Writes hash_source.bin: the 2048 fixed 11-bit values that the seeded engine tables are built from,
// each a little-endian unsigned 16-bit value. Usage: make_hash_source OUTPUT_FOLDER
//
// The table is made in five deterministic steps, drawing from splitmix64 started at kGeneratorSeed;
// a draw below n is next() % n, and a shuffle exchanges, for i from the last index down to 1, entry i
// with the entry at a draw below i + 1:
//   1. Values: 0 and the 22 values the table must show at its ends are taken; the remaining 1322 of the
//      1345 distinct values are the first 1322 of a shuffle of all other values of 0..2047, in order.
//   2. The value list is the 1322 drawn values, then 0, then the 22 fixed values in table order.
//      Counts: every value once, 0 three times, the list's first value five times; the remaining 697
//      occurrences go one at a time to the value at a drawn list position below 1345, drawing again
//      when that value is 0 or already occurs five times.
//   3. The 2048 occurrences, listed value by value in list order with their counts, are shuffled.
//   4. Each of the 22 fixed positions (0..15 and 2042..2047), in increasing order, is exchanged with the
//      first position holding its required value that is not an already placed fixed position; so the
//      multiset of step 2 is kept.
//   5. The properties are checked; the program fails rather than write a table that lacks one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSize = 2048;
constexpr int kDistinct = 1345;
constexpr int kMaxRepeat = 5;
constexpr int kZeroCount = 3;
constexpr std::uint64_t kGeneratorSeed = 0x5052'4953'4D41'5441ull;

const int kHead[16] = {1317, 807, 1939, 1586, 314, 127, 1935, 1264, 1847, 969, 1075, 1400, 1616, 1864, 282, 1750};
const int kTail[6] = {4, 1845, 955, 26, 391, 1023};

struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

template <typename T>
void shuffle(std::vector<T>& items, SplitMix64& rng)
{
    for (int i = static_cast<int>(items.size()) - 1; i > 0; --i)
        std::swap(items[i], items[rng.below(i + 1)]);
}

bool isFixedValue(int v)
{
    return v == 0 || std::find(std::begin(kHead), std::end(kHead), v) != std::end(kHead) ||
           std::find(std::begin(kTail), std::end(kTail), v) != std::end(kTail);
}

std::vector<int> makeTable()
{
    SplitMix64 rng{kGeneratorSeed};

    std::vector<int> others;
    for (int v = 0; v < kSize; ++v)
        if (!isFixedValue(v))
            others.push_back(v);
    shuffle(others, rng);

    std::vector<int> values(others.begin(), others.begin() + (kDistinct - 23));
    values.push_back(0);
    values.insert(values.end(), std::begin(kHead), std::end(kHead));
    values.insert(values.end(), std::begin(kTail), std::end(kTail));

    std::vector<int> counts(values.size(), 1);
    const int zeroIndex = kDistinct - 23;
    counts[zeroIndex] = kZeroCount;
    counts[0] = kMaxRepeat;
    int remaining = kSize - kDistinct - (kZeroCount - 1) - (kMaxRepeat - 1);
    while (remaining > 0) {
        const int pick = rng.below(kDistinct);
        if (pick == zeroIndex || counts[pick] >= kMaxRepeat)
            continue;
        ++counts[pick];
        --remaining;
    }

    std::vector<int> table;
    for (std::size_t i = 0; i < values.size(); ++i)
        table.insert(table.end(), counts[i], values[i]);
    shuffle(table, rng);

    std::vector<int> fixedPositions;
    std::vector<int> fixedValues;
    for (int i = 0; i < 16; ++i) {
        fixedPositions.push_back(i);
        fixedValues.push_back(kHead[i]);
    }
    for (int i = 0; i < 6; ++i) {
        fixedPositions.push_back(kSize - 6 + i);
        fixedValues.push_back(kTail[i]);
    }
    std::vector<bool> placed(kSize, false);
    for (std::size_t f = 0; f < fixedPositions.size(); ++f) {
        const int p = fixedPositions[f];
        for (int q = 0; q < kSize; ++q)
            if (table[q] == fixedValues[f] && !placed[q]) {
                std::swap(table[p], table[q]);
                break;
            }
        placed[p] = true;
    }
    return table;
}

bool hasProperties(const std::vector<int>& table)
{
    if (table.size() != kSize)
        return false;
    std::vector<int> counts(kSize, 0);
    for (int v : table) {
        if (v < 0 || v >= kSize)
            return false;
        ++counts[v];
    }
    const int distinct = static_cast<int>(std::count_if(counts.begin(), counts.end(), [](int c) { return c > 0; }));
    const int most = *std::max_element(counts.begin(), counts.end());
    if (distinct != kDistinct || most != kMaxRepeat || counts[0] != kZeroCount)
        return false;
    for (int i = 0; i < 16; ++i)
        if (table[i] != kHead[i])
            return false;
    for (int i = 0; i < 6; ++i)
        if (table[kSize - 6 + i] != kTail[i])
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_hash_source OUTPUT_FOLDER\n");
        return 2;
    }
    const std::vector<int> table = makeTable();
    if (!hasProperties(table)) {
        std::fprintf(stderr, "make_hash_source: the table lacks one of its required properties\n");
        return 1;
    }
    std::vector<unsigned char> bytes;
    for (int v : table) {
        bytes.push_back(static_cast<unsigned char>(v & 0xFF));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    }
    const std::string path = std::string(argv[1]) + "/hash_source.bin";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "make_hash_source: cannot create %s\n", path.c_str());
        return 1;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "make_hash_source: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}
