// The text operations against every row of text.tsv that belongs to them.
#include <gtest/gtest.h>

#include <set>

#include "io/file_io.h"
#include "io/text.h"
#include "tests/support/vectors.h"

namespace {

// A text field: "-" is the empty text, NULL a missing one.
struct TextArg {
    // Kept apart from the text because an empty text and a missing one must reach the functions
    // differently: "-" gives a pointer to an empty string, NULL gives a null pointer.
    bool missing = false;
    std::string text;
    // The pointer leads into this object's own text, so it is good only as long as the TextArg
    // lives. A temporary lasts until the end of the full expression, which is enough for one call.
    const char* get() const { return missing ? nullptr : text.c_str(); }
};

TextArg textArg(const std::string& field)
{
    // The two markers are tested before decoding because neither is hex.
    if (field == "NULL")
        return {true, {}};
    if (field == "-")
        return {};
    const auto bytes = testsupport::hexToBytes(field);
    return {false, std::string(bytes.begin(), bytes.end())};
}

// Expected outputs have no missing form: a NULL field comes back as the empty text here, just like
// "-".
std::string hexText(const std::string& field)
{
    return field == "-" ? std::string() : textArg(field).text;
}

}  // namespace

TEST(TextVectors, EveryRowOfTheTextTable)
{
    const auto table = testsupport::loadVectors("text.tsv");
    // The page's escapings are checked with the gallery writer that owns them.
    const std::set<std::string> galleryFunctions = {"entityEscape", "urlEscape"};
    int checked = 0;
    for (const auto& row : table.rows) {
        const std::string& func = row["func"];
        SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row["readable"]);
        const TextArg arg1 = textArg(row["arg1"]);
        const std::string expected = hexText(row["out_hex"]);
        // The in-place functions edit this copy. A NULL argument has become an empty text by now,
        // so functions that must see the null pointer take arg1.get() instead.
        std::string text = arg1.text;
        if (func == "sanitiseFileName") {
            sanitiseFileName(text);
            EXPECT_EQ(text, expected);
        } else if (func == "makeSafeFileName") {
            makeSafeFileName(text);
            EXPECT_EQ(text, expected);
        } else if (func == "spacesToUnderscores") {
            spacesToUnderscores(text);
            EXPECT_EQ(text, expected);
        } else if (func == "extensionOf") {
            EXPECT_EQ(extensionOf(text), expected);
        } else if (func == "stripExtension") {
            stripExtension(text);
            EXPECT_EQ(text, expected);
        } else if (func == "fileNameOf") {
            EXPECT_EQ(fileNameOf(arg1.get()), expected);
        } else if (func == "folderOf") {
            std::string out;
            EXPECT_EQ(folderOf(arg1.get(), out), kFileOk);
            EXPECT_EQ(out, expected);
        } else if (func == "createSubfolder") {
            std::string out;
            // The temporary TextArg for arg2 lives until this whole statement ends, so its pointer
            // stays good during the call.
            EXPECT_EQ(createSubfolder(arg1.get(), textArg(row["arg2"]).get(), out), kFileOk);
            EXPECT_EQ(out, expected);
        } else if (func == "findText") {
            const TextArg haystack = textArg(row["arg2"]);
            EXPECT_EQ(findText(arg1.get(), haystack.get(), row["arg3"] == "1"), testsupport::toInt(row["out_int"]));
        } else {
            // A name that belongs to neither the chain above nor the gallery set fails, so a new
            // function in the table cannot pass unnoticed. The continue keeps such rows out of the
            // count.
            EXPECT_TRUE(galleryFunctions.count(func)) << "unknown function " << func;
            continue;
        }
        ++checked;
    }
    // The predicate picks the rows the loop should have counted, which are those whose function is
    // not in the gallery set.
    EXPECT_TRUE(testsupport::comparedEveryRow(
        table, checked, [&](const testsupport::VectorRow& row) { return !galleryFunctions.count(row["func"]); }));
}

TEST(TextOperations, MissingTextsAndSmallHelpers)
{
    std::string out = "unchanged";
    EXPECT_EQ(folderOf(nullptr, out), kFolderOfMissingArgument);
    EXPECT_EQ(createSubfolder(nullptr, "x", out), kSubfolderMissingArgument);
    EXPECT_EQ(createSubfolder("/tmp/", nullptr, out), kSubfolderMissingArgument);
    // Checked after three refused calls, so none of them may touch the output before it has looked
    // at its arguments.
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(boundedLength(nullptr), 0);
    // 40000 characters are reported as 32767, the largest signed 16-bit value.
    EXPECT_EQ(boundedLength(std::string(40000, 'a').c_str()), 32767);
    EXPECT_EQ(lastIndexOf("a.b.c", '.'), 3);
    EXPECT_EQ(lastIndexOf("", '.'), -1);
    EXPECT_EQ(lastIndexOf(nullptr, '.'), -1);
    EXPECT_EQ(toLowerAscii('Q'), 'q');
    // 0xC9 lies above the ASCII range and comes back as it was, whatever letter a code page would
    // put there.
    EXPECT_EQ(toLowerAscii(0xC9), 0xC9);

    // Signs are kept wherever they stand, not only in front. The flag decides about the point
    // alone, so without it "12.5" closes up to "125".
    std::string typed = "+12.5px-3";
    keepNumericCharacters(typed, false);
    EXPECT_EQ(typed, "+125-3");
    typed = "+12.5px-3";
    keepNumericCharacters(typed, true);
    EXPECT_EQ(typed, "+12.5-3");
    std::string name = "dot 1";
    appendJpg(name);
    EXPECT_EQ(name, "dot 1.jpg");
}

TEST(TextOperations, LengthPrefixedRoundTripAndLimit)
{
    char text[8] = "abc";
    toLengthPrefixed(text, sizeof text);
    EXPECT_EQ(text[0], 3);
    EXPECT_EQ(std::string(text + 1, 3), "abc");
    fromLengthPrefixed(text, sizeof text);
    EXPECT_STREQ(text, "abc");

    // One byte holds the length, so 300 characters are cut to 255 and the rest is lost on the way
    // back.
    std::string longText(300, 'x');
    std::vector<char> buffer(longText.begin(), longText.end());
    buffer.push_back('\0');
    toLengthPrefixed(buffer.data(), static_cast<int>(buffer.size()));
    // Plain char may be signed, and the count 255 would then read as -1 without the cast.
    EXPECT_EQ(static_cast<unsigned char>(buffer[0]), 255);
    fromLengthPrefixed(buffer.data(), static_cast<int>(buffer.size()));
    EXPECT_EQ(std::string(buffer.data()), std::string(255, 'x'));

    // A stored length beyond the buffer is cut to what the buffer holds.
    char small[4] = {static_cast<char>(200), 'a', 'b', 'c'};
    // The stored 200 is more than four bytes can hold; three characters and the terminator are
    // what fits.
    fromLengthPrefixed(small, sizeof small);
    EXPECT_STREQ(small, "abc");
}
