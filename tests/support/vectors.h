// Reads the reference vectors (tab-separated tables with a commented header) for the tests.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// The folder of the vector files: $PRISMATORIA_VECTORS_DIR when set, else tests/data/vectors.
std::string vectorsDir();

// A file under tests/data (fixtures other than the vectors).
std::string testDataPath(const std::string& name);

struct VectorRow {
    const std::vector<std::string>* columns = nullptr;
    std::vector<std::string> fields;
    int line = 0;  // line number in the file, for messages

    // The field of the named column; fails the test (throws) when the column does not exist.
    const std::string& operator[](const std::string& column) const;
    bool has(const std::string& column) const;
};

struct VectorTable {
    std::string file;
    std::vector<std::string> columns;
    std::vector<VectorRow> rows;
};

// Loads one file of the vectors folder; throws std::runtime_error when it is missing or malformed.
VectorTable loadVectors(const std::string& fileName);

float hexToFloat(const std::string& hex);        // 8 hex digits of IEEE-754 single bits
std::uint32_t floatBits(float value);
std::vector<std::uint8_t> hexToBytes(const std::string& hex);
std::string bytesToHex(const std::vector<std::uint8_t>& bytes);
std::int64_t toInt(const std::string& decimal);
std::vector<std::string> split(const std::string& text, char separator);

}  // namespace testsupport
