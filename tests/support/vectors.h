// Reads the reference vectors (tab-separated tables with a commented header) for the tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// Loads one file of the vectors folder; throws std::runtime_error when it is missing, malformed or has no
// data rows.
VectorTable loadVectors(const std::string& fileName);

using RowFilter = std::function<bool(const VectorRow&)>;
// Rows whose column equals value, or starts with it when prefix is set.
RowFilter rowsWhere(const std::string& column, const std::string& value, bool prefix = false);

// Succeeds when the file holds at least one row that the filter takes and the test compared exactly as many
// rows as there are: a vector set with other row counts drops in, and one without such rows fails.
::testing::AssertionResult comparedEveryRow(const VectorTable& table, std::int64_t compared, const RowFilter& which);

// The inputs of one reference gallery page, as the gallery folder's README lists them.
struct GalleryPageCell {
    std::string name;
    int width = 0;
    int height = 0;
};
struct GalleryPageInputs {
    std::string file;  // NAME.html in the gallery folder
    int kind = 0;
    int columns = 0;
    bool hasFolder = false;
    std::string folder;
    std::vector<GalleryPageCell> cells;
};
// Every page of gallery/README in its order; throws std::runtime_error when the README is missing or a line
// does not read.
std::vector<GalleryPageInputs> loadGalleryPageInputs();

float hexToFloat(const std::string& hex);  // 8 hex digits of IEEE-754 single bits
std::uint32_t floatBits(float value);
std::vector<std::uint8_t> hexToBytes(const std::string& hex);
std::string bytesToHex(const std::vector<std::uint8_t>& bytes);
std::int64_t toInt(const std::string& decimal);
std::vector<std::string> split(const std::string& text, char separator);

}  // namespace testsupport
