// The gallery flows: folder walking and picture files of the presets page, the memory-dots page with
// its settings swaps and picture sizes, the browser hand-over, and unusable folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <array>
#include <cstring>
#include <map>
#include <set>

#include "files/gallery_export.h"
#include "files/preset_file.h"
#include "files/working_files.h"
#include "io/browser.h"
#include "io/text.h"
#include "tests/support/gallery_support.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/vectors.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns the file's bytes unchanged, with no decoding, so a page can be compared with its
// reference byte for byte.
std::string pageText(const std::string& path)
{
    const Bytes b = fileBytes(path);
    return {b.begin(), b.end()};
}

// A distinct flat colour per name, so each picture file can be traced back to its preset.
std::uint8_t shadeOf(const std::string& name)
{
    unsigned h = 7;
    // The cast matters for names with bytes above 127: a plain char may be negative, and the shade
    // would then depend on the platform.
    for (char c : name)
        h = h * 31 + static_cast<unsigned char>(c);
    // The range is 40 to 209, so both the shade and 255 minus the shade, which the presets test
    // also paints, stay clear of black and white.
    return static_cast<std::uint8_t>(40 + h % 170);
}

void fillFlat(TiledImage& image, int r, int g, int b)
{
    for (std::int32_t y = 0; y < image.levelHeight[0]; ++y)
        for (std::int32_t x = 0; x < image.levelWidth[0]; ++x)
            putPixelRgba8(x, y, image, 0, r, g, b, 255);
}

// The centre pixel of a JPEG file as decoded by djpeg, and its size.
bool centreOf(const ScratchFolder& scratch, const std::string& jpeg, Ppm& picture)
{
    // Decodes the whole picture and leaves the choice of pixel to the caller; the pages' pictures
    // are flat, so the centre speaks for the rest.
    return decodeWithDjpeg(scratch, fileBytes(jpeg), picture);
}

TEST(GalleryFolders, ListingIsSortedByteByByte)
{
    ScratchFolder scratch;
    // The bytes are ordered as unsigned values: digits, capitals, underscore, small letters, then
    // 0xe9. So "10" comes before "9", and "Z" before "a.sa9".
    for (const char* name : {"b.sa9", "B.sa9", "a.sa9", "\xe9t\xe9.sa9", "Z", "_x", "10", "9"})
        writeFileBytes(scratch.file(name), {1});
    EXPECT_EQ(listFolderSorted(scratch.path.string()),
              (std::vector<std::string>{"10", "9", "B.sa9", "Z", "_x", "a.sa9", "b.sa9", "\xe9t\xe9.sa9"}));
    // A folder that cannot be read gives an empty list, the same as a folder with nothing in it.
    EXPECT_TRUE(listFolderSorted(scratch.file("missing")).empty());
}

TEST(GalleryBrowser, ThePageGoesToTheBrowserAsOneArgumentWithoutAShell)
{
    ScratchFolder scratch;
    const std::string script = scratch.file("browser");
    const std::string seen = scratch.file("seen");
    {
        std::ofstream out(script);
        // The shell's printf repeats its format for each argument, so a page name split in two
        // would show as two pieces, each ended by a bar.
        out << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << seen << "'\n";
    }
    ::chmod(script.c_str(), 0755);
    {
        // BROWSER is a list divided by colons. The first entry can be started, so the second must
        // not appear in what the script recorded.
        ScopedEnv browser("BROWSER", (script + ":ignored-second-entry").c_str());
        // A shell would split this name at the spaces, end the command at the semicolon and expand
        // $HOME. The script must receive it whole.
        const std::string page = scratch.file("a page; rm -rf $HOME.html");
        EXPECT_TRUE(openInBrowser(page));
        // The browser runs on its own after openInBrowser returns, so the test waits up to two
        // seconds for its file. The redirection creates that file before printf fills it, hence
        // the short extra wait before reading.
        for (int i = 0; i < 200 && !std::filesystem::exists(seen); ++i)
            ::usleep(10000);
        ::usleep(20000);
        EXPECT_EQ(pageText(seen), page + "|");
    }
    {
        // A browser that cannot be started must be reported to the caller, not just ignored.
        ScopedEnv browser("BROWSER", scratch.file("no-such-browser").c_str());
        EXPECT_FALSE(openInBrowser("page.html"));
    }
    {
        ScopedEnv browser("BROWSER", "true");
        EXPECT_TRUE(openInBrowser("page.html"));
    }
}

TEST(GalleryMemoryDots, PictureSizeScalesTheLargerSideTo300)
{
    struct Case {
        int w, h, expectW, expectH;
    };
    // Small pictures are scaled up, 100 x 50 to 300 x 150. 30000 x 29999 gives 299.99, cut to 299,
    // while 1 x 1000 gives 0.3 and is held at 1. An empty size falls back to 300 x 300.
    for (const Case& c :
         {Case{1200, 800, 300, 200}, Case{800, 1200, 200, 300}, Case{100, 50, 300, 150}, Case{300, 300, 300, 300},
          Case{1, 1000, 1, 300}, Case{0, 0, 300, 300}, Case{30000, 29999, 300, 299}}) {
        const PsdSize s = memoryDotPictureSize(c.w, c.h);
        EXPECT_EQ(s.width, c.expectW) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.expectH) << c.w << "x" << c.h;
    }
}

// The red of the picture the fixture renders for a slot, different for each of the 25.
int dotRed(int slot)
{
    // Slots 0 to 24 give 20 to 236, which fits a byte. The step of 9 is wider than twice the JPEG
    // tolerance of 3, so two neighbouring slots cannot be taken for each other.
    return 20 + 9 * slot;
}

struct DotsFixture {
    int current = 1000;  // stands for the Settings in force
    int scratch = -1;
    std::vector<std::string> calls;
    std::set<int> full;
    std::map<int, std::string> unreadable;  // slots whose files are refused, with the reason

    // The functions capture the fixture itself, so it must outlive the store. Each logs its call,
    // which lets the tests check the order of saving, loading, rendering and restoring.
    MemoryDotStore store()
    {
        MemoryDotStore s;
        s.holdsSettings = [this](int slot) { return full.count(slot) != 0; };
        s.saveScratch = [this] {
            scratch = current;
            calls.push_back("save");
        };
        // An empty string means the slot was loaded; anything else is the reason for refusal. The
        // call is logged either way, but a refused slot leaves current as it was.
        s.loadSlot = [this](int slot) {
            calls.push_back("load " + std::to_string(slot));
            if (unreadable.count(slot) != 0)
                return unreadable[slot];
            current = slot;
            return std::string();
        };
        s.restoreScratch = [this] {
            current = scratch;
            calls.push_back("restore");
        };
        return s;
    }
    PsdRenderStep render()
    {
        // Reads current when the picture is drawn, so the log and the colour show which settings
        // were in force at that moment, not which ones should have been.
        return [this](TiledImage& image) {
            calls.push_back("render " + std::to_string(current) + " " + std::to_string(image.levelWidth[0]) + "x" +
                            std::to_string(image.levelHeight[0]));
            fillFlat(image, dotRed(current), 100, 200);
        };
    }
};

// Every memory-dots page of gallery/README that lists dots: its cells "dot N" are the slots that hold
// settings, rendered at their listed size.
TEST(GalleryMemoryDots, TwoDotsGiveTheReferencePageAndTheirOwnPictures)
{
    ScopedEnv browser("BROWSER", "true");
    // Counts the pages compared, so the test fails, and does not pass idly, when the list holds no
    // fitting page.
    int pagesCompared = 0;
    for (const testsupport::GalleryPageInputs& listed : testsupport::loadGalleryPageInputs()) {
        if (listed.kind != kGalleryMemoryDotsKind || listed.cells.empty())
            continue;
        ++pagesCompared;
        ScratchFolder scratch;
        DotsFixture dots;
        std::vector<std::string> calls;
        for (const testsupport::GalleryPageCell& cell : listed.cells) {
            int number = 0;
            ASSERT_EQ(std::sscanf(cell.name.c_str(), "dot %d", &number), 1) << listed.file << ": " << cell.name;
            // Dots are numbered from 1 on the page, slots from 0 in the store: "dot 5" is slot 4.
            const int slot = number - 1;
            dots.full.insert(slot);
            // Each dot is a full round of its own: the settings in force are saved, the slot is
            // loaded and drawn, and the settings are put back before the next dot begins.
            calls.insert(calls.end(), {"save", "load " + std::to_string(slot),
                                       "render " + std::to_string(slot) + " " + std::to_string(cell.width) + "x" +
                                           std::to_string(cell.height),
                                       "restore"});
        }
        MemoryDotsPageRequest request;
        request.pagePath = scratch.file("dots.html");
        // One request has one filter size for all its dots, so the cells of a listed page are
        // expected to share the size of the first.
        request.filterWidth = listed.cells.front().width;
        request.filterHeight = listed.cells.front().height;
        ParameterBlock block{};
        // Starts with the other export's kind, so the check after the call proves that the gallery
        // export sets its own.
        block.exportKind = kPsdExportKind;
        request.block = &block;
        const GalleryReport report = exportMemoryDotsPage(request, dots.store(), dots.render());
        EXPECT_EQ(block.exportKind, kGalleryExportKind);
        EXPECT_EQ(report.result, 0);
        EXPECT_EQ(report.cells, static_cast<int>(listed.cells.size()));
        EXPECT_EQ(report.picturesWritten, static_cast<int>(listed.cells.size()));
        EXPECT_TRUE(report.browserStarted);
        EXPECT_EQ(dots.calls, calls) << listed.file;
        EXPECT_EQ(dots.current, 1000) << "the settings in force come back";
        const Bytes expected = fileBytes(testsupport::vectorsDir() + "/gallery/" + listed.file);
        EXPECT_EQ(pageText(request.pagePath), std::string(expected.begin(), expected.end())) << listed.file;
        expectTidyAccepts(request.pagePath);
        for (const testsupport::GalleryPageCell& cell : listed.cells) {
            // Skips the four characters of "dot " and turns the number back into a slot.
            const int slot = std::stoi(cell.name.substr(4)) - 1;
            Ppm picture;
            ASSERT_TRUE(centreOf(scratch, scratch.file("web_images/" + cell.name + ".jpg"), picture)) << cell.name;
            EXPECT_EQ(picture.width, cell.width);
            EXPECT_EQ(picture.height, cell.height);
            // JPEG is lossy, so flat colours are compared with a tolerance of 3.
            EXPECT_NEAR(picture.at(cell.width / 2, cell.height / 2)[0], dotRed(slot), 3);
            EXPECT_NEAR(picture.at(cell.width / 2, cell.height / 2)[2], 200, 3);
        }
        // Slots without settings must leave no picture behind, not only no cell on the page.
        for (int slot = 0; slot < kMemoryDotCount; ++slot) {
            const std::string unheld = scratch.file("web_images/dot " + std::to_string(slot + 1) + ".jpg");
            if (dots.full.count(slot) == 0) {
                EXPECT_FALSE(std::filesystem::exists(unheld));
            }
        }
    }
    EXPECT_GT(pagesCompared, 0) << "gallery/README lists no memory-dots page with dots";
}

TEST(GalleryMemoryDots, DotsWhoseFilesCannotBeReadAreLeftOff)
{
    ScratchFolder scratch;
    DotsFixture dots;
    dots.full = {0, 1, 2, 3};
    dots.unreadable = {{1, "no such file"}, {3, "the file is empty"}};
    MemoryDotsPageRequest request;
    request.pagePath = scratch.file("dots.html");
    request.filterWidth = 1200;
    request.filterHeight = 800;
    request.openBrowser = false;
    const GalleryReport report = exportMemoryDotsPage(request, dots.store(), dots.render());
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.cells, 2);
    EXPECT_EQ(report.picturesWritten, 2);
    // The report gives dot numbers and not slots: the refused slots 1 and 3 appear as dots 2 and
    // 4, each with the reason loadSlot returned.
    EXPECT_EQ(report.dotsLeftOff, (std::vector<GalleryReport::LeftOff>{{2, "no such file"}, {4, "the file is empty"}}));
    // A failed load is still followed by restore, so each save has its partner, but no render
    // takes place in between.
    EXPECT_EQ(dots.calls,
              (std::vector<std::string>{"save", "load 0", "render 0 300x200", "restore", "save", "load 1", "restore",
                                        "save", "load 2", "render 2 300x200", "restore", "save", "load 3", "restore"}));
    EXPECT_EQ(dots.current, 1000);
    // The page of the two readable dots, with no picture of the others.
    const Bytes expected = fileBytes(testsupport::vectorsDir() + "/gallery/dots_2.html");
    EXPECT_EQ(pageText(request.pagePath), std::string(expected.begin(), expected.end()));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("web_images/dot 2.jpg")));
    EXPECT_FALSE(std::filesystem::exists(scratch.file("web_images/dot 4.jpg")));
}

TEST(GalleryMemoryDots, NoDotsGiveAnEmptyTableAndNoRender)
{
    ScratchFolder scratch;
    DotsFixture dots;
    MemoryDotsPageRequest request;
    request.pagePath = scratch.file("dots.html");
    request.filterWidth = 640;
    request.filterHeight = 480;
    request.openBrowser = false;
    const GalleryReport report = exportMemoryDotsPage(request, dots.store(), dots.render());
    EXPECT_EQ(report.result, 0);
    // With no slot to show, not even the settings in force are saved.
    EXPECT_TRUE(dots.calls.empty());
    const Bytes expected = fileBytes(testsupport::vectorsDir() + "/gallery/dots_0.html");
    EXPECT_EQ(pageText(request.pagePath), std::string(expected.begin(), expected.end()));
    expectTidyAccepts(request.pagePath);
}

TEST(GalleryMemoryDots, AllDotsAtEveryDepthMakeFourColumnRows)
{
    ScratchFolder scratch;
    for (PixelFormat format : {PixelFormat::Rgba16, PixelFormat::RgbaFloat}) {
        DotsFixture dots;
        for (int i = 0; i < 25; ++i)
            dots.full.insert(i);
        MemoryDotsPageRequest request;
        request.pagePath = scratch.file("all.html");
        // 200 is scaled to 300, so the width becomes 90 * 1.5 = 135. That is the picture size
        // checked below; the table cell around it is a little larger, 141 x 307.
        request.filterWidth = 90;
        request.filterHeight = 200;
        request.format = format;
        request.openBrowser = false;
        // This step ignores the settings, as the test is about pixel formats: normalized values go
        // in at 16 bits or as floats, and green 0.5 must come out of the JPEG near 127.
        const GalleryReport report = exportMemoryDotsPage(request, dots.store(), [](TiledImage& image) {
            for (std::int32_t y = 0; y < image.levelHeight[0]; ++y)
                for (std::int32_t x = 0; x < image.levelWidth[0]; ++x)
                    putPixelNormalized(x, y, image, 0, {0.25f, 0.5f, 0.75f, 1.0f});
        });
        EXPECT_EQ(report.cells, 25);
        EXPECT_EQ(report.picturesWritten, 25);
        const std::string text = pageText(request.pagePath);
        EXPECT_NE(text.find("width=\"141\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\" height=\"307\""),
                  std::string::npos);
        EXPECT_NE(text.find(">dot 25</font>"), std::string::npos);
        expectTidyAccepts(request.pagePath);
        Ppm picture;
        ASSERT_TRUE(centreOf(scratch, scratch.file("web_images/dot 25.jpg"), picture));
        EXPECT_EQ(picture.width, 135);
        EXPECT_EQ(picture.height, 300);
        EXPECT_NEAR(picture.at(60, 150)[1], 127, 3);
    }
}

TEST(GalleryPresets, SevenPresetsInNameOrderWithTheirThumbnails)
{
    ScopedEnv browser("BROWSER", "true");
    ScratchFolder scratch;
    const std::string looks = scratch.file("looks");
    std::filesystem::create_directory(looks);
    // The names carry what a page must escape, in markup or in a link: an ampersand, angle
    // brackets, a quote, a space, braces and a byte above 127. The capital .SA9 shows that the
    // case of the extension does not matter.
    const std::vector<std::string> presets = {"Fire & Ice.sa9", "plain.sa9",     "caf\xe9.sa9", "a<b>.sa9",
                                              "x\"y.sa9",       "deep blue.SA9", "z{1}.sa9"};
    for (const std::string& name : presets)
        writeFileBytes(looks + "/" + name, {0, 0, 0, 200});
    // Neither a file with another extension nor a folder whose name ends in .sa9 may become a
    // cell, so the count stays at seven.
    writeFileBytes(looks + "/notes.txt", {1});
    std::filesystem::create_directory(looks + "/folder.sa9");

    TiledImage thumbnail;
    ASSERT_TRUE(allocateTiledImage(thumbnail, 128, 128, PixelFormat::Rgba8, kEdgeModeClamp));
    std::vector<std::string> read;
    PresetsPageRequest request;
    request.sourceFolder = looks;
    request.pagePath = scratch.file("out/presets.html");
    // The page's own folder must exist beforehand; the export makes only web_images inside it.
    std::filesystem::create_directory(scratch.file("out"));
    // The one thumbnail image is used again for each preset. The reader paints it in a shade taken
    // from the name, so a picture saved under the wrong name or before the read would have the
    // wrong colour.
    const GalleryReport report = exportPresetsPage(request, thumbnail, [&read](const std::string& path, TiledImage& t) {
        read.push_back(fileNameOf(path.c_str()));
        const std::uint8_t s = shadeOf(read.back());
        fillFlat(t, s, 255 - s, 90);
    });
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.cells, 7);
    EXPECT_EQ(report.picturesWritten, 7);
    EXPECT_TRUE(report.browserStarted);
    // Byte order again: the capital F comes before all the small letters, and cells are read in
    // the order in which they appear.
    EXPECT_EQ(read, (std::vector<std::string>{"Fire & Ice.sa9", "a<b>.sa9", "caf\xe9.sa9", "deep blue.SA9", "plain.sa9",
                                              "x\"y.sa9", "z{1}.sa9"}));
    const std::string text = pageText(request.pagePath);
    EXPECT_NE(text.find("presets from " + looks + "/<br>"), std::string::npos);
    // The link uses percent escapes and the alt text uses entities, so one name is written in two
    // ways within a single tag.
    EXPECT_NE(text.find("<img src=\"web_images/Fire%20%26%20Ice.jpg\" alt=\"Fire &amp; Ice.jpg\""), std::string::npos);
    EXPECT_NE(text.find(">caf&eacute;</font>"), std::string::npos);
    // In the picture's file name the byte 0xe9 has become 0x89, while the caption keeps the letter
    // as an entity. The decoded files below are therefore looked up under the 0x89 name.
    EXPECT_NE(text.find("<img src=\"web_images/caf%89.jpg\" alt=\"caf&#137;.jpg\""), std::string::npos);
    EXPECT_LT(text.find(">Fire &amp; Ice<"), text.find(">a&lt;b&gt;<"));
    expectTidyAccepts(request.pagePath);

    const std::map<std::string, std::string> files = {{"Fire & Ice.sa9", "Fire & Ice.jpg"},
                                                      {"caf\xe9.sa9", "caf\x89.jpg"},
                                                      {"deep blue.SA9", "deep blue.jpg"},
                                                      {"x\"y.sa9", "x\"y.jpg"}};
    for (const auto& [preset, jpeg] : files) {
        Ppm picture;
        ASSERT_TRUE(centreOf(scratch, scratch.file("out/web_images/" + jpeg), picture)) << jpeg;
        EXPECT_EQ(picture.width, 128);
        EXPECT_EQ(picture.height, 128);
        EXPECT_NEAR(picture.at(64, 64)[0], shadeOf(preset), 3) << jpeg;
    }
    // Nothing appeared in the source folder; the page's folder holds the page and its pictures.
    EXPECT_EQ(listFolderSorted(looks).size(), presets.size() + 2);
    EXPECT_EQ(listFolderSorted(scratch.file("out")), (std::vector<std::string>{"presets.html", "web_images"}));
    // Seven pictures, one for each preset, next to four other files that the page keeps in the
    // same folder.
    EXPECT_EQ(listFolderSorted(scratch.file("out/web_images")).size(), 4u + 7u);
    releaseTiledImage(thumbnail);
}

TEST(GalleryPresets, PicturesCarryTheExportMetadata)
{
    // The metadata is read back by an outside program, so the test is skipped where that program
    // is not installed.
    if (!haveOutsideProgram("exiftool"))
        GTEST_SKIP() << "exiftool missing";
    ScratchFolder scratch;
    writeFileBytes(scratch.file("one.sa9"), {1});
    TiledImage thumbnail;
    ASSERT_TRUE(allocateTiledImage(thumbnail, 128, 128, PixelFormat::Rgba8, kEdgeModeClamp));
    // No reader is passed below, so this fill is what the picture is made from.
    fillFlat(thumbnail, 10, 20, 30);
    PresetsPageRequest request;
    // The trailing slash covers the other way to give a folder. The page is also written into the
    // source folder here, unlike in the test before.
    request.sourceFolder = scratch.path.string() + "/";
    request.pagePath = scratch.file("page.html");
    request.openBrowser = false;
    EXPECT_EQ(exportPresetsPage(request, thumbnail, nullptr).picturesWritten, 1);
    int status = 0;
    const std::string out = runCommand(
        "exiftool -s -Keywords -Caption-Abstract -Software '" + scratch.file("web_images/one.jpg") + "'", &status);
    EXPECT_NE(out.find("Keywords                        : Prismatoria\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Caption-Abstract                : Made with Prismatoria"), std::string::npos) << out;
    EXPECT_NE(out.find("Software                        : Prismatoria"), std::string::npos) << out;
    releaseTiledImage(thumbnail);
}

TEST(GalleryPresets, BadFoldersEndCleanly)
{
    ScratchFolder scratch;
    TiledImage thumbnail;
    ASSERT_TRUE(allocateTiledImage(thumbnail, 128, 128, PixelFormat::Rgba8, kEdgeModeClamp));
    fillFlat(thumbnail, 1, 2, 3);
    int reads = 0;
    auto reader = [&reads](const std::string&, TiledImage&) { ++reads; };

    // A page that cannot be opened: the error comes back and no browser is started.
    PresetsPageRequest request;
    request.sourceFolder = scratch.path.string();
    // The parent folder does not exist, so the page file cannot be created. The request leaves
    // openBrowser at its default, which starts a browser on success, so the check for no browser
    // means something.
    request.pagePath = scratch.file("missing/page.html");
    writeFileBytes(scratch.file("p.sa9"), {1});
    GalleryReport report = exportPresetsPage(request, thumbnail, reader);
    EXPECT_EQ(report.result, kFileCannotOpen);
    EXPECT_FALSE(report.browserStarted);
    // The failure comes before any preset is read.
    EXPECT_EQ(reads, 0);

    // A source folder that cannot be read gives the heading and an empty table.
    request.sourceFolder = scratch.file("no such folder");
    request.pagePath = scratch.file("empty.html");
    request.openBrowser = false;
    report = exportPresetsPage(request, thumbnail, reader);
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.cells, 0);
    expectTidyAccepts(request.pagePath);

    // A picture folder that cannot be made fails the page before any cell: it would show no pictures.
    ScratchFolder other;
    // A plain file that already has the name of the picture folder keeps the folder from being
    // made.
    writeFileBytes(other.file("web_images"), {1});
    writeFileBytes(other.file("a.sa9"), {1});
    request.sourceFolder = other.path.string();
    request.pagePath = other.file("page.html");
    report = exportPresetsPage(request, thumbnail, reader);
    EXPECT_EQ(report.result, kFileCannotOpen);
    EXPECT_EQ(report.picturesWritten, 0);

    // A request made while a page is being written does nothing.
    ScratchFolder third;
    writeFileBytes(third.file("a.sa9"), {1});
    request.sourceFolder = third.path.string();
    request.pagePath = third.file("page.html");
    GalleryReport inner;
    // The reader runs in the middle of an export, so a second export started from inside it meets
    // the first one still at work. The inner call must return with busy set and leave no file, and
    // the outer one must still finish its single cell.
    report = exportPresetsPage(request, thumbnail, [&](const std::string&, TiledImage&) {
        PresetsPageRequest again = request;
        again.pagePath = third.file("second.html");
        inner = exportPresetsPage(again, thumbnail, nullptr);
    });
    EXPECT_TRUE(inner.busy);
    EXPECT_FALSE(std::filesystem::exists(third.file("second.html")));
    EXPECT_EQ(report.cells, 1);
    releaseTiledImage(thumbnail);
}

}  // namespace

namespace {

Settings lookWithGlue(int glue)
{
    Settings s{};
    s.glue = glue;
    s.overlap = 50;
    s.shape = kShapeCircles;
    s.stripeKind = 1;
    s.merge = 1;
    // Fractions with no short binary form, so a restore that passed through rounded text would
    // change their bits and fail the byte comparison of the settings.
    s.auxVector1[0] = 0.70710677f;
    s.auxVector1[1] = -0.123456f;
    s.auxVector1[2] = 0.5f;
    return s;
}

TEST(GalleryPresets, RealPresetFilesGiveTheirPicturesAndDamagedOnesTheRamp)
{
    ScratchFolder scratch;
    TiledImage thumbnail;
    ASSERT_TRUE(allocatePresetThumbnail(thumbnail));
    const std::string looks = scratch.file("looks");
    std::filesystem::create_directory(looks);
    // The shade goes into red and its complement into blue: red.sa9 has red 200, and blue.sa9 has
    // blue 255 - 30 = 225.
    for (auto [name, shade] : {std::pair{"red.sa9", 200}, {"blue.sa9", 30}}) {
        Settings s = lookWithGlue(1);
        fillFlat(thumbnail, shade, 90, 255 - shade);
        ASSERT_EQ(writePresetFile((looks + "/" + name).c_str(), s, thumbnail), 0);
    }
    // Damaged presets: garbage, a file cut inside its picture, an empty file.
    Bytes garbage(3000);
    // A fixed formula and not random data, so the damaged file is the same in each run.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(i * 7919 % 251);
    writeFileBytes(looks + "/garbage.sa9", garbage);
    Bytes cut = fileBytes(looks + "/red.sa9");
    cut.resize(cut.size() / 2);
    writeFileBytes(looks + "/cut.sa9", cut);
    writeFileBytes(looks + "/empty.sa9", {});

    // Blackens the shared thumbnail, so colours left from writing the presets cannot pass for
    // colours read from them.
    fillFlat(thumbnail, 0, 0, 0);
    PresetsPageRequest request;
    request.sourceFolder = looks;
    request.pagePath = scratch.file("page.html");
    request.openBrowser = false;
    const GalleryReport report = exportPresetsPage(request, thumbnail, presetFileThumbnailReader());
    EXPECT_EQ(report.result, 0);
    // Damaged files keep their cells and pictures on the presets page, unlike on the memory-dots
    // page, where a dot that cannot be read is left off.
    EXPECT_EQ(report.cells, 5);
    EXPECT_EQ(report.picturesWritten, 5);
    expectTidyAccepts(request.pagePath);
    const std::string text = pageText(request.pagePath);
    EXPECT_LT(text.find(">blue<"), text.find(">cut<"));
    EXPECT_LT(text.find(">garbage<"), text.find(">red<"));

    auto pictureAt = [&](const std::string& name, int x, int y) {
        Ppm picture;
        EXPECT_TRUE(centreOf(scratch, scratch.file("web_images/" + name + ".jpg"), picture)) << name;
        EXPECT_EQ(picture.width, 128);
        // A picture of the wrong size gives -1 for each channel, so the caller's check fails and
        // no pixel is read outside the picture.
        return picture.width == 128 ? std::array<int, 3>{picture.at(x, y)[0], picture.at(x, y)[1], picture.at(x, y)[2]}
                                    : std::array<int, 3>{-1, -1, -1};
    };
    EXPECT_NEAR(pictureAt("red", 64, 64)[0], 200, 4);
    EXPECT_NEAR(pictureAt("blue", 64, 64)[2], 225, 4);
    // The cut file is checked only through the counts above, since it breaks off inside its
    // picture; the other two have no picture data to read and must show the ramp.
    for (const char* damaged : {"garbage", "empty"}) {
        // The ramp: row y is grey 255 - y.
        EXPECT_NEAR(pictureAt(damaged, 64, 10)[1], 245, 4) << damaged;
        EXPECT_NEAR(pictureAt(damaged, 64, 120)[1], 135, 4) << damaged;
    }
    releaseTiledImage(thumbnail);
}

TEST(GalleryMemoryDots, DotFilesSwapInAndTheSettingsComeBackExactly)
{
    ScratchFolder scratch;
    const std::string state = scratch.file("state");
    // Must be set before the first dotFilePath call, so that the dot files are written to and read
    // from the scratch folder.
    ScopedEnv env("PRISMATORIA_STATE_DIR", state.c_str());
    TiledImage thumbnail;
    ASSERT_TRUE(allocatePresetThumbnail(thumbnail));
    // The two good dots get glue 11 and 14, both different from the 3 in force, so the glue seen
    // while rendering tells whose settings were loaded.
    for (int slot : {1, 4}) {
        Settings s = lookWithGlue(10 + slot);
        fillFlat(thumbnail, 40 * slot, 10, 10);
        ASSERT_EQ(writePresetFile(dotFilePath(slot).path, s, thumbnail), 0);
    }
    // Slots 7 to 10 hold settings but their files are missing, a folder, empty or cut short: they are left
    // off the page, not rendered with the settings in force.
    std::filesystem::create_directory(dotFilePath(8).path);
    writeFileBytes(dotFilePath(9).path, {});
    const Bytes whole = fileBytes(dotFilePath(4).path);
    // The first 50 bytes of a good file: it begins like a preset but ends before its settings do.
    writeFileBytes(dotFilePath(10).path, Bytes(whole.begin(), whole.begin() + 50));
    Settings live = lookWithGlue(3);
    std::snprintf(live.settingsName, sizeof live.settingsName, "%s", "my look");
    const Settings before = live;
    // A colour unlike that of either dot, so the check of the thumbnail after the export shows
    // that the picture in force came back together with the settings.
    fillFlat(thumbnail, 1, 2, 3);

    std::array<bool, kMemoryDotCount> holds{};
    holds[1] = holds[4] = holds[7] = holds[8] = holds[9] = holds[10] = true;
    MemoryDotFiles files(live, thumbnail, holds);
    std::vector<int> gluesRendered;
    MemoryDotsPageRequest request;
    request.pagePath = scratch.file("dots.html");
    request.filterWidth = 1200;
    request.filterHeight = 800;
    request.openBrowser = false;
    const GalleryReport report = exportMemoryDotsPage(request, memoryDotFileStore(files), [&](TiledImage& image) {
        // The export swaps each dot's settings into live itself, so the render step reads them
        // there, as the filter would.
        gluesRendered.push_back(live.glue);
        fillFlat(image, 8 * live.glue, 128, 64);
    });
    EXPECT_EQ(report.cells, 2);
    EXPECT_EQ(gluesRendered, (std::vector<int>{11, 14}));
    // Slots 7 to 10 are reported as dots 8 to 11, with a separate reason for each kind of bad
    // file.
    EXPECT_EQ(report.dotsLeftOff,
              (std::vector<GalleryReport::LeftOff>{{8, "no such file"},
                                                   {9, "it is a folder"},
                                                   {10, "the file is empty"},
                                                   {11, "damaged preset file: it ends before all its settings"}}));
    for (int dot = 8; dot <= 11; ++dot)
        EXPECT_FALSE(std::filesystem::exists(scratch.file("web_images/dot " + std::to_string(dot) + ".jpg"))) << dot;
    EXPECT_EQ(std::memcmp(&live, &before, sizeof live), 0) << "every field, vectors included, is as before";
    EXPECT_EQ(getPixelRgba8(5, 5, thumbnail, 0).r, 1);
    // The settings in force were parked in the scratch dot's own file, which stays on disk after
    // the export.
    EXPECT_TRUE(std::filesystem::exists(dotFilePath(kScratchDotIndex).path));
    Ppm picture;
    ASSERT_TRUE(centreOf(scratch, scratch.file("web_images/dot 5.jpg"), picture));
    EXPECT_EQ(picture.width, 300);
    EXPECT_EQ(picture.height, 200);
    // Dot 5 is slot 4 with glue 14, so its red is 8 * 14 = 112.
    EXPECT_NEAR(picture.at(150, 100)[0], 8 * 14, 3);
    releaseTiledImage(thumbnail);

    // The dots that the map marks permanent.
    std::int32_t persistent[kMemoryDotCount] = {};
    // The first and last slots are marked, so a map read back shifted by one entry would fail at
    // one end.
    persistent[0] = persistent[24] = 1;
    ASSERT_EQ(writeDotMap(persistent), 0);
    const auto fromMap = dotsHoldingSettingsFromMap();
    for (int i = 0; i < kMemoryDotCount; ++i)
        EXPECT_EQ(fromMap[static_cast<std::size_t>(i)], i == 0 || i == 24) << i;
}

TEST(PsdExportFlow, TheExportUsesTheChosenSizeDepthAndSettings)
{
    ScratchFolder scratch;
    ParameterBlock block{};
    block.settings = lookWithGlue(4);
    block.settings.shape = kShapeOctagons;
    // Small and not square, so a swapped width and height would show in the render step's checks.
    block.psdWidth = 7;
    block.psdHeight = 5;
    // The block starts as a preview at scale 4. The export must turn it into a full-size image
    // render, which the checks after the call confirm.
    block.renderTarget = kTargetPreview;
    block.previewScale = 4;
    PsdDocumentSources sources;
    int renders = 0;
    sources.render = [&](TiledImage& image) {
        ++renders;
        // Checked inside the render step because the size, depth and export kind have to be in
        // place before drawing begins, not merely once the export has returned.
        EXPECT_EQ(image.format, PixelFormat::Rgba16);
        EXPECT_EQ(image.levelWidth[0], 7);
        EXPECT_EQ(image.levelHeight[0], 5);
        EXPECT_EQ(block.exportKind, kPsdExportKind);
        for (std::int32_t y = 0; y < 5; ++y)
            for (std::int32_t x = 0; x < 7; ++x)
                putPixelRgba16(x, y, image, 0, 0, 0, 0, 32768);
    };
    const std::string path = scratch.file("result.psd");
    EXPECT_EQ(exportPsd(block, 16, path.c_str(), sources), 0);
    EXPECT_EQ(renders, 1);
    EXPECT_EQ(block.renderTarget, kTargetImage);
    EXPECT_EQ(block.previewScale, 1);
    const Bytes bytes = fileBytes(path);
    // The header of a PSD file is 26 bytes long. The guard has to stop the test before the fixed
    // positions are read; numbers are stored high byte first, so bytes 13 and 23 are the low bytes
    // of channel count and depth.
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes[13], 4);  // four channels at 16 bits
    EXPECT_EQ(bytes[23], 16);
    const std::string text(bytes.begin(), bytes.end());
    // The settings are written into the file as readable text: the chosen shape by its name and
    // glue 4 as "difference".
    EXPECT_NE(text.find("octagons"), std::string::npos);
    EXPECT_NE(text.find("difference"), std::string::npos);
}

}  // namespace

namespace {

TEST(GalleryPresets, FileNamesWithEveryByteStayInsideThePictureFolder)
{
    ScratchFolder scratch;
    const std::string looks = scratch.file("looks");
    std::filesystem::create_directory(looks);
    // Zero and the slash cannot occur in a file name, so they are left out. The other bytes are
    // split over two names because one name would be 254 + 4 = 258 bytes, above the usual limit of
    // 255.
    std::string low, high;
    for (int b = 1; b < 128; ++b)
        if (b != '/')
            low += static_cast<char>(b);
    for (int b = 128; b < 256; ++b)
        high += static_cast<char>(b);
    // The last three have an empty stem, a stem made only of dots, and a stem that would climb two
    // folders if the backslash were taken as a separator.
    for (const std::string& name :
         {low + ".sa9", high + ".sa9", std::string(".sa9"), std::string("...sa9"), std::string("..\\..\\x.sa9")})
        writeFileBytes(looks + "/" + name, {1});
    TiledImage thumbnail;
    ASSERT_TRUE(allocatePresetThumbnail(thumbnail));
    PresetsPageRequest request;
    request.sourceFolder = looks;
    request.pagePath = scratch.file("out.html");
    request.openBrowser = false;
    const GalleryReport report = exportPresetsPage(request, thumbnail, presetFileThumbnailReader());
    EXPECT_EQ(report.result, 0);
    EXPECT_EQ(report.cells, 5);
    EXPECT_EQ(report.picturesWritten, 5);
    expectTidyAccepts(request.pagePath);
    // The scratch folder must hold these three entries and no more, so no picture was written
    // outside web_images.
    EXPECT_EQ(listFolderSorted(scratch.path.string()), (std::vector<std::string>{"looks", "out.html", "web_images"}));
    EXPECT_EQ(listFolderSorted(looks).size(), 5u);
    for (const std::string& picture : listFolderSorted(scratch.file("web_images")))
        EXPECT_EQ(picture.find('/'), std::string::npos);
    // Five pictures beside the page's four other files: no two of the odd names ended up as the
    // same picture file.
    EXPECT_EQ(listFolderSorted(scratch.file("web_images")).size(), 4u + 5u);
    releaseTiledImage(thumbnail);
}

}  // namespace
