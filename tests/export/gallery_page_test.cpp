// The gallery page writer against the reference pages, the escapings against text.tsv, the frame
// pictures, and pages with hostile names and unusable folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "files/gallery_page.h"
#include "resources/embedded.h"
#include "tests/support/gallery_support.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/vectors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Inputs of one page in the shape writePage passes on. The folder is a borrowed pointer, so the
// string behind it must outlive the struct; nullptr means the page has no folder.
struct PageInputs {
    std::string file;
    int kind;
    int columns;
    const char* folder;
    std::vector<std::pair<std::string, std::pair<int, int>>> cells;
};

// Gives the first n names, each with an 88 by 88 picture. The array holds ten names, so n must
// stay between 0 and 10.
std::vector<std::pair<std::string, std::pair<int, int>>> presetCells(int n)
{
    // The names mix characters that mean something in HTML or in a URL with single bytes above
    // 0x7f. A hex escape in C++ takes every hex digit that follows, so the space in "\xff end" is
    // what ends that one.
    const char* names[10] = {"Fire & Ice", "plain", "caf\xe9", "a<b>",      "x\"y",
                             "deep blue",  "z{1}",  "a.b",     "100% sure", "\xff end"};
    std::vector<std::pair<std::string, std::pair<int, int>>> cells;
    for (int i = 0; i < n; ++i)
        cells.push_back({names[i], {88, 88}});
    return cells;
}

// Runs the whole sequence on a new writer: begin, one call per cell in order, then end. It returns
// a value, so the checks must be EXPECT, since ASSERT only compiles in a void function; after a
// failed begin the remaining calls are still made.
std::string writePage(const ScratchFolder& scratch, const PageInputs& in)
{
    const std::string page = scratch.file(in.file);
    GalleryPageWriter writer;
    EXPECT_EQ(beginGalleryPage(writer, page.c_str(), in.folder, in.kind, in.columns), 0);
    for (const auto& [name, size] : in.cells)
        writeGalleryCell(writer, name, size.first, size.second);
    EXPECT_EQ(endGalleryPage(writer), 0);
    return page;
}

TEST(GalleryPage, PagesEqualTheReferencePagesByteForByte)
{
    const std::vector<testsupport::GalleryPageInputs> pages = testsupport::loadGalleryPageInputs();
    for (const testsupport::GalleryPageInputs& listed : pages) {
        // The folder pointer refers into the listed entry, which lives in pages for the whole
        // loop, so it stays valid while the page is written.
        PageInputs in{listed.file, listed.kind, listed.columns, listed.hasFolder ? listed.folder.c_str() : nullptr, {}};
        for (const testsupport::GalleryPageCell& cell : listed.cells)
            in.cells.push_back({cell.name, {cell.width, cell.height}});
        // A new folder for each page means the frame pictures checked below can only come from
        // this page, not from an earlier round.
        ScratchFolder scratch;
        const std::string page = writePage(scratch, in);
        const Bytes expected = fileBytes(testsupport::vectorsDir() + "/gallery/" + in.file);
        // Without this stop, an empty reference would match an empty page and the comparison would
        // prove nothing.
        ASSERT_FALSE(expected.empty()) << in.file;
        const Bytes actual = fileBytes(page);
        EXPECT_EQ(std::string(actual.begin(), actual.end()), std::string(expected.begin(), expected.end())) << in.file;
        expectTidyAccepts(page);
        for (const char* frame : {"top.gif", "left.gif", "right.gif", "bottom.gif"}) {
            const auto embedded = embeddedResource(frame);
            ASSERT_FALSE(embedded.empty()) << frame;
            // Writing a page also puts the four frame pictures into web_images beside it, and they
            // must be exact copies of the embedded ones.
            EXPECT_EQ(fileBytes(scratch.file(std::string("web_images/") + frame)),
                      Bytes(embedded.begin(), embedded.end()))
                << frame;
        }
    }
}

// A second vector set in the README's format may name bytes outside printable ASCII as \xNN in a page's
// folder as in its cell names; both reach the page writer as those bytes.
TEST(GalleryPage, TheReadmeListingDecodesBytesInFoldersAndNames)
{
    ScratchFolder vectors;
    std::filesystem::create_directory(vectors.file("gallery"));
    // The doubled backslashes put the four characters \xe9 into the README as text. The checks
    // below use a single backslash, so they expect one decoded byte.
    const std::string readme = "presets_1.html (1 bytes): kind 0, columns 5, folder \"/home/caf\\xe9/\", 1 cell:\n"
                               "    \"\\xff end\" width 88 height 88\n";
    writeFileBytes(vectors.file("gallery/README"), Bytes(readme.begin(), readme.end()));
    // Must come before the load, which is meant to find the scratch README instead of the usual
    // vectors.
    ScopedEnv set("PRISMATORIA_VECTORS_DIR", vectors.path.c_str());
    const std::vector<testsupport::GalleryPageInputs> pages = testsupport::loadGalleryPageInputs();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].folder, "/home/caf\xe9/");
    ASSERT_EQ(pages[0].cells.size(), 1u);
    EXPECT_EQ(pages[0].cells[0].name, "\xff end");
}

TEST(GalleryPage, SevenPresetsMakeTwoRowsWithThreeEmptyCells)
{
    ScratchFolder scratch;
    // Seven cells in five columns fill one row and two places of the next: 2 * 5 = 10 places, of
    // which 10 - 7 = 3 stay empty.
    const std::string page = writePage(scratch, {"p.html", 0, 5, "/x/", presetCells(7)});
    const Bytes bytes = fileBytes(page);
    const std::string text(bytes.begin(), bytes.end());
    // Counts occurrences by searching again one character after each hit.
    auto count = [&text](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // One table for each real picture; the three empty places get none.
    EXPECT_EQ(count("<table id=\"Table_01\""), 7u);
    EXPECT_EQ(count("<b></b></font></p>"), 3u);   // empty cells
    EXPECT_EQ(count("<p>&nbsp;</p></td>"), 10u);  // two spacer rows of five
    EXPECT_EQ(count("</tr>\r\n<tr><td"), 2u);
}

TEST(GalleryEscaping, EntityAndUrlEscapingMatchTheTextVectors)
{
    const auto table = testsupport::loadVectors("text.tsv");
    int checked = 0;
    for (const auto& row : table.rows) {
        const std::string& func = row["func"];
        if (func != "entityEscape" && func != "urlEscape")
            continue;
        // A lone "-" in the vector file stands for an empty string, for the input as well as for
        // the expected output.
        const Bytes in = row["arg1"] == "-" ? Bytes{} : testsupport::hexToBytes(row["arg1"]);
        const Bytes expected = row["out_hex"] == "-" ? Bytes{} : testsupport::hexToBytes(row["out_hex"]);
        const std::string text(in.begin(), in.end());
        const std::string out = func == "entityEscape" ? entityEscape(text) : urlEscape(text);
        EXPECT_EQ(out, std::string(expected.begin(), expected.end())) << row["readable"];
        ++checked;
    }
    // The condition repeats the filter at the top of the loop. Change both together when another
    // function is added, or the number of rows checked no longer agrees with the number selected.
    EXPECT_TRUE(testsupport::comparedEveryRow(table, checked, [](const testsupport::VectorRow& row) {
        return row["func"] == "entityEscape" || row["func"] == "urlEscape";
    }));
}

TEST(GalleryPage, NamesWithEveryByteStayInsideThePictureFolderAndThePageStaysValid)
{
    ScratchFolder scratch;
    std::vector<std::pair<std::string, std::pair<int, int>>> cells;
    std::string all;
    // Starts at 1, so the name holds the 255 byte values other than NUL. The counter is an int
    // because an unsigned char would wrap to 0 before reaching 256.
    for (int b = 1; b < 256; ++b)
        all += static_cast<char>(b);
    cells.push_back({all, {88, 88}});
    cells.push_back({"../../escape", {88, 88}});
    cells.push_back({"/etc/passwd", {88, 88}});
    cells.push_back({"", {88, 88}});
    cells.push_back({"tab\there\r\nnew", {88, 88}});
    const std::string page = writePage(scratch, {"names.html", 0, 5, "/a&b/<c>/", cells});
    expectTidyAccepts(page);
    const Bytes bytes = fileBytes(page);
    const std::string text(bytes.begin(), bytes.end());
    // Every picture address points into web_images/ and holds no separator or dot sequence that leaves it.
    for (std::size_t at = text.find("src=\""); at != std::string::npos; at = text.find("src=\"", at + 1)) {
        // The opening src=" is five characters long, so at + 5 is where the address starts and the
        // next quote ends it.
        const std::size_t end = text.find('"', at + 5);
        const std::string src = text.substr(at + 5, end - at - 5);
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(src.rfind("web_images/", 0), 0u) << src;
        // The prefix web_images/ is 11 characters long, so the search for a further slash begins
        // just behind it.
        EXPECT_EQ(src.find('/', 11), std::string::npos) << src;
    }
    EXPECT_NE(text.find("presets from /a&amp;b/&lt;c&gt;/<br>"), std::string::npos);
    // Only the page and the picture folder were made.
    std::vector<std::string> entries;
    for (const auto& e : std::filesystem::directory_iterator(scratch.path))
        entries.push_back(e.path().filename().string());
    // A directory iterator gives its entries in no fixed order, so they are sorted before
    // comparing.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"names.html", "web_images"}));
}

TEST(GalleryPage, AnUnwritablePageFolderFailsCleanly)
{
    ScratchFolder scratch;
    GalleryPageWriter writer;
    const std::string missing = scratch.file("missing/deeper/page.html");
    // The parent folders do not exist, and beginning a page must report that instead of creating
    // them.
    EXPECT_EQ(beginGalleryPage(writer, missing.c_str(), nullptr, 3, 4), kFileCannotOpen);
    EXPECT_FALSE(std::filesystem::exists(scratch.file("missing/deeper/page.html")));
    // Here the page path is itself an existing folder, which cannot be opened as a file.
    EXPECT_EQ(beginGalleryPage(writer, scratch.path.c_str(), nullptr, 3, 4), kFileCannotOpen);

    // Root may write regardless of the permission bits, so this case only means something for an
    // ordinary user. Mode 0500 lets the owner list and enter the folder but not create files in
    // it.
    if (::geteuid() != 0) {
        std::filesystem::create_directory(scratch.file("locked"));
        ::chmod(scratch.file("locked").c_str(), 0500);
        const std::string locked = scratch.file("locked/page.html");
        // EXPECT lets the test go on after a failure, so the write permission is still given back
        // below.
        EXPECT_EQ(beginGalleryPage(writer, locked.c_str(), nullptr, 3, 4), kFileCannotOpen);
        ::chmod(scratch.file("locked").c_str(), 0700);
    }
}

TEST(GalleryPage, AnOlderLongerPageIsCutAndColumnsAreLimited)
{
    ScratchFolder scratch;
    const std::string page = scratch.file("page.html");
    // The old content is far longer than the new page. If it were overwritten without being cut,
    // the Z bytes would remain behind the new end and be counted below.
    writeFileBytes(page, Bytes(50000, 'Z'));
    GalleryPageWriter writer;
    // Asking for 40 columns is not an error; the writer lowers the number to its maximum.
    ASSERT_EQ(beginGalleryPage(writer, page.c_str(), nullptr, 3, 40), 0);
    EXPECT_EQ(writer.columns, kGalleryMaximumColumns);
    writeGalleryCell(writer, "dot 1", 300, 200);
    EXPECT_EQ(endGalleryPage(writer), 0);
    const Bytes bytes = fileBytes(page);
    // The closing tags are 7 + 7 = 14 characters, and nothing may follow them, not even a line
    // break.
    EXPECT_EQ(std::string(bytes.end() - 14, bytes.end()), "</body></html>");
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 'Z'), 0);
    // A page path without a folder part gives a path relative to the current folder.
    EXPECT_EQ(galleryImageFolder("page.html"), "./web_images/");
    EXPECT_EQ(galleryImageFolder("/a/b/page.html"), "/a/b/web_images/");
}

// Expected size of a frame picture in pixels. The parts fit around an 88 by 88 picture: top and
// bottom are 3 + 88 + 3 = 94 wide, left and right are 88 high.
struct FrameExpectation {
    const char* name;
    int width, height;
};

TEST(GalleryFrames, FramePicturesOpenWithTheirSizesAndGreyShading)
{
    if (!haveOutsideProgram("identify"))
        GTEST_SKIP() << "ImageMagick missing";
    ScratchFolder scratch;
    const FrameExpectation frames[] = {
        {"top.gif", 94, 2}, {"left.gif", 3, 88}, {"right.gif", 3, 88}, {"bottom.gif", 94, 5}};
    std::map<std::string, Bytes> greys;
    for (const FrameExpectation& f : frames) {
        const auto bytes = embeddedResource(f.name);
        // A GIF starts with a 6 byte signature and a 7 byte screen description, so the colour
        // table begins at byte 13.
        ASSERT_GT(bytes.size(), 13u) << f.name;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
        // The top bit says that a global colour table exists, and the low three bits hold n for
        // 2^(n + 1) entries: 3 gives 16. The mask leaves out the other bits.
        EXPECT_EQ(bytes[10] & 0x87, 0x83) << "a global table of 16 colours";
        // Each entry is a red, green and blue byte; equal values make it grey.
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(bytes[13 + 3 * i] == bytes[14 + 3 * i] && bytes[14 + 3 * i] == bytes[15 + 3 * i])
                << "grey palette";
        const std::string path = scratch.file(f.name);
        writeFileBytes(path, Bytes(bytes.begin(), bytes.end()));
        int status = 0;
        EXPECT_EQ(runCommand("identify -format '%m %w %h' '" + path + "'", &status),
                  "GIF " + std::to_string(f.width) + " " + std::to_string(f.height));
        // The gray: format is bare samples without a header, one byte per pixel at depth 8. The
        // top frame therefore gives 94 * 2 = 188 bytes, and a pixel is found at row * width +
        // column.
        const std::string raw = runCommand("/usr/bin/convert '" + path + "' -depth 8 gray:-", &status);
        ASSERT_EQ(raw.size(), static_cast<std::size_t>(f.width * f.height)) << f.name;
        greys[f.name] = Bytes(raw.begin(), raw.end());
    }
    // Inserting into a std::map leaves references to its elements valid, so the later lookups do
    // not disturb this one.
    const Bytes& top = greys["top.gif"];
    EXPECT_GE(top[0], 250);             // lighter at the ends
    EXPECT_NEAR(top[94 + 47], 227, 4);  // near-white, darkest in the middle next to the picture
    const Bytes& left = greys["left.gif"];
    const Bytes& right = greys["right.gif"];
    // Half way down the 88 rows, away from the ends. The left frame darkens from its outer column
    // 0 to column 2.
    const int y = 44;
    EXPECT_NEAR(left[3 * y + 0], 252, 2);
    EXPECT_NEAR(left[3 * y + 1], 239, 3);
    EXPECT_NEAR(left[3 * y + 2], 210, 4);
    for (int row = 0; row < 88; ++row)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(left[3 * row + c], right[3 * row + 2 - c]) << "mirror images";
    const Bytes& bottom = greys["bottom.gif"];
    EXPECT_NEAR(bottom[47], 156, 4);      // the shadow next to the picture
    EXPECT_NEAR(bottom[0], 204, 6);       // rounded, lighter end
    EXPECT_GE(bottom[4 * 94 + 47], 248);  // faded to white after five rows
    // Down the middle column each row must be strictly lighter than the one above it.
    for (int r = 1; r < 5; ++r)
        EXPECT_GT(bottom[r * 94 + 47], bottom[(r - 1) * 94 + 47]);
}

TEST(GalleryFrames, MakerReproducesTheBuiltInPictures)
{
    ScratchFolder scratch;
    const std::string tool = std::string(PRISMATORIA_BINARY_DIR) + "/bin/make_frame_gifs";
    int status = 0;
    // The quotes keep paths with spaces together as single arguments.
    runCommand("'" + tool + "' '" + scratch.path.string() + "'", &status);
    ASSERT_EQ(status, 0);
    for (const char* name : {"top.gif", "left.gif", "right.gif", "bottom.gif"}) {
        const Bytes made = fileBytes(scratch.file(name));
        const auto builtIn = embeddedResource(name);
        // With both end iterators given, std::equal also compares the lengths, so a shortened
        // picture does not pass.
        EXPECT_TRUE(std::equal(made.begin(), made.end(), builtIn.begin(), builtIn.end())) << name;
    }
}

}  // namespace
