// Reader for the tab-separated reference vectors.
#include "tests/support/vectors.h"

#include <bit>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>

namespace testsupport {

std::string vectorsDir()
{
    // An empty variable counts as unset; otherwise the file paths would start at the root folder.
    const char* env = std::getenv("PRISMATORIA_VECTORS_DIR");
    if (env != nullptr && *env != '\0')
        return env;
    return PRISMATORIA_SOURCE_VECTORS_DIR;
}

std::string testDataPath(const std::string& name)
{
    return std::string(PRISMATORIA_TEST_DATA_DIR) + "/" + name;
}

const std::string& VectorRow::operator[](const std::string& column) const
{
    // Names and fields are paired by position, and the first column of that name wins. A missing
    // column and a row too short to reach it give different messages, the latter with the line
    // number.
    for (std::size_t i = 0; i < columns->size(); ++i)
        if ((*columns)[i] == column) {
            if (i >= fields.size())
                throw std::runtime_error("line " + std::to_string(line) + " has no field " + column);
            return fields[i];
        }
    throw std::runtime_error("no column named " + column);
}

bool VectorRow::has(const std::string& column) const
{
    // A row that ends before the column counts as not having it, so true means that operator[]
    // will find the field.
    for (std::size_t i = 0; i < columns->size(); ++i)
        if ((*columns)[i] == column)
            return i < fields.size();
    return false;
}

// Empty parts are kept, so that fields stay aligned with their columns: "a", two tabs and "b" give
// "a", "" and "b". An empty text gives one empty part, not none.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

VectorTable loadVectors(const std::string& fileName)
{
    VectorTable table;
    table.file = vectorsDir() + "/" + fileName;
    std::ifstream in(table.file);
    if (!in)
        throw std::runtime_error("cannot open " + table.file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Comments and blank lines count too, so the number matches what an editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // This test must come before the one that skips comments, since the column line also
        // starts with '#'. The 9 is the length of "#columns:".
        if (line.rfind("#columns:", 0) == 0) {
            std::string names = line.substr(9);
            while (!names.empty() && (names.front() == ' ' || names.front() == '\t'))
                names.erase(names.begin());
            table.columns = split(names, '\t');
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        if (table.columns.empty())
            throw std::runtime_error(table.file + ": data before the #columns line");
        VectorRow row;
        row.fields = split(line, '\t');
        row.line = number;
        table.rows.push_back(std::move(row));
    }
    // Rows share the column names through a pointer into this table instead of holding copies, so
    // the table has to outlive any row taken from it.
    for (auto& row : table.rows)
        row.columns = &table.columns;
    if (table.rows.empty())
        throw std::runtime_error(table.file + ": no rows");
    return table;
}

RowFilter rowsWhere(const std::string& column, const std::string& value, bool prefix)
{
    // The strings are captured by value, so the filter may outlive the arguments. A column that
    // does not exist throws when the filter runs, not when it is made.
    return [column, value, prefix](const VectorRow& row) {
        const std::string& field = row[column];
        return prefix ? field.rfind(value, 0) == 0 : field == value;
    };
}

::testing::AssertionResult comparedEveryRow(const VectorTable& table, std::int64_t compared, const RowFilter& which)
{
    std::int64_t rows = 0;
    for (const VectorRow& row : table.rows)
        if (which(row))
            ++rows;
    // Without this check, a loop that found nothing to compare would pass with 0 equal to 0.
    if (rows == 0)
        return ::testing::AssertionFailure() << table.file << " has no rows of this kind";
    if (rows != compared)
        return ::testing::AssertionFailure()
               << "compared " << compared << " of the " << rows << " rows of " << table.file;
    return ::testing::AssertionSuccess();
}

namespace {

// "caf\xe9" as the README writes names and folders: \xNN stands for one byte, everything else for itself.
std::string unescapeReadmeName(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs all four characters. In "caf\xe9" the backslash is at 3 and the size is
        // 7, so the byte 0xE9 is appended and i moves to 6, the last digit. A backslash too near
        // the end is kept as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::vector<GalleryPageInputs> loadGalleryPageInputs()
{
    const std::string path = vectorsDir() + "/gallery/README";
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path);
    // Page lines start in the first column and cell lines with white space, so no line matches
    // both patterns. Group 5, the text inside the quotes, is nested in group 4 and stays empty
    // when the folder is none.
    const std::regex page(
        R"re(^(\S+\.html) \(\d+ bytes\): kind (\d+), columns (\d+), folder (none|"(.*)"), (\d+) cells?:\s*$)re");
    const std::regex cell(R"re(^\s+"(.*)" width (\d+) height (\d+)\s*$)re");
    std::vector<GalleryPageInputs> pages;
    std::size_t expectedCells = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch m;
        if (std::regex_match(line, m, page)) {
            // A page's cell count can be checked only once its list has ended, which is when the
            // next page begins. The last page is checked after the loop.
            if (!pages.empty() && pages.back().cells.size() != expectedCells)
                throw std::runtime_error(path + ": " + pages.back().file + " lists fewer cells than it says");
            GalleryPageInputs inputs;
            inputs.file = m[1];
            inputs.kind = std::stoi(m[2]);
            inputs.columns = std::stoi(m[3]);
            // Group 4 includes the quotes, so an empty folder name, or one that is itself the word
            // none, still counts as a folder.
            inputs.hasFolder = m[4] != "none";
            inputs.folder = unescapeReadmeName(m[5]);
            expectedCells = static_cast<std::size_t>(std::stoul(m[6]));
            pages.push_back(std::move(inputs));
        } else if (std::regex_match(line, m, cell)) {
            if (pages.empty())
                throw std::runtime_error(path + ": a cell before its page: " + line);
            // A cell carries no page name; it belongs to the page read last.
            pages.back().cells.push_back({unescapeReadmeName(m[1]), std::stoi(m[2]), std::stoi(m[3])});
        }
    }
    if (pages.empty())
        throw std::runtime_error(path + ": no pages");
    if (pages.back().cells.size() != expectedCells)
        throw std::runtime_error(path + ": " + pages.back().file + " lists fewer cells than it says");
    return pages;
}

float hexToFloat(const std::string& hex)
{
    // std::stoul accepts shorter text, so the length is checked first. For example, 3f800000 gives
    // 1.0.
    if (hex.size() != 8)
        throw std::runtime_error("not a float field: " + hex);
    return std::bit_cast<float>(static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16)));
}

std::uint32_t floatBits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

std::vector<std::uint8_t> hexToBytes(const std::string& hex)
{
    std::vector<std::uint8_t> bytes;
    // A lone dash stands for no bytes, which keeps the table field visible.
    if (hex == "-")
        return bytes;
    // Otherwise the last substr would hold a single digit and be read as a whole byte.
    if (hex.size() % 2 != 0)
        throw std::runtime_error("odd hex length");
    for (std::size_t i = 0; i < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string bytesToHex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The high half comes first, so 0x1f gives "1f". An empty vector gives an empty string rather
    // than a dash; hexToBytes reads both as no bytes.
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::int64_t toInt(const std::string& decimal)
{
    return std::stoll(decimal);
}

}  // namespace testsupport
