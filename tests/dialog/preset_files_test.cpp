// The dialog's file commands over real files: the file dialogs' purposes and remembered folders, Save and
// Load of preset files, the open dialog's thumbnails, the presets page, and the status line's note when a
// file command fails.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dialog/file_dialogs.h"
#include "tests/dialog/dialog_fixture.h"
#include "tests/files/preset_support.h"

namespace dialogtest {
namespace {

namespace fs = std::filesystem;

// Reading stops at kSettingsNameCapacity bytes, so a field filled to its end without a terminator
// is still read within that bound. The folder fields of the parameters go through here too, and a
// folder longer than the capacity would come back cut and fail its comparison.
std::string textOf(const char* field)
{
    return std::string(field, strnlen(field, kSettingsNameCapacity));
}

// A file that can't be opened gives an empty string instead of an error, which the wait for the
// browser script in ThePresetsPageShowsTheFolderAndOpensInTheBrowser relies on. Binary mode keeps
// the bytes of the pictures as they are on disk.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fills level 0 of the preset thumbnail with one colour.
void paint(TiledImage& thumbnail, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // Each pixel is written as one packed 32-bit word with alpha 255, so the image must already
    // have storage for level 0.
    for (int y = 0; y < kPresetThumbnailSide; ++y)
        for (int x = 0; x < kPresetThumbnailSide; ++x)
            *static_cast<std::uint32_t*>(pixelAddress(thumbnail, 0, x, y)) = packRgba8(r, g, b, 255);
}

class PresetFiles : public DialogTest {
protected:
    // The dialog works on this member through the pointer in m, so a test can read or paint the
    // same picture directly and see whether a command touched it.
    PresetFiles() { m.presetThumbnail = &thumbnail.image; }

    // A preset file of settings with a one-colour picture.
    std::string writePreset(const std::string& name, Settings s, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        // The picture is a local one, so making a file never disturbs the thumbnail that the
        // dialog works on.
        PresetThumbnail picture;
        paint(picture.image, r, g, b);
        const std::string path = folder.file(name);
        // EXPECT is used because the ASSERT macros return without a value and can't stand in a
        // function that returns a string. A failed write is reported, and the path is returned all
        // the same.
        EXPECT_EQ(writePresetFile(path.c_str(), s, picture.image), kFileOk);
        return path;
    }

    ScratchFolder folder;
    PresetThumbnail thumbnail;
};

TEST(FileDialogs, EachPurposeHasItsTitleFilterAndKind)
{
    struct Case {
        FileDialogPurpose purpose;
        bool save, thumbnails;
        const char* title;
        const char* filter;
        const char* extension;
    };
    // The extension is expected without its dot, although the filter text shows it with one.
    // Picking a preset folder is an open dialog with thumbnails like loading, and differs from it
    // in its title.
    const Case cases[] = {
        {FileDialogPurpose::SavePreset, true, false, "Save a settings file", "Prismatoria presets (*.sa9)", "sa9"},
        {FileDialogPurpose::LoadPreset, false, true, "Open a settings file", "Prismatoria presets (*.sa9)", "sa9"},
        {FileDialogPurpose::PickPresetFolder, false, true, "Choose any file in the source folder",
         "Prismatoria presets (*.sa9)", "sa9"},
        {FileDialogPurpose::SavePage, true, false, "Save an HTML page", "HTML files (*.html)", "html"},
        {FileDialogPurpose::SavePsd, true, false, "Save a PSD file", "Photoshop files (*.psd)", "psd"},
    };
    for (const Case& c : cases) {
        const FileDialogKind& kind = fileDialogKind(c.purpose);
        EXPECT_EQ(kind.purpose, c.purpose) << c.title;
        EXPECT_EQ(kind.save, c.save) << c.title;
        EXPECT_EQ(kind.thumbnails, c.thumbnails) << c.title;
        EXPECT_EQ(kind.title, c.title);
        EXPECT_EQ(kind.filterDescription, c.filter) << c.title;
        EXPECT_EQ(defaultExtension(kind), c.extension) << c.title;
    }
}

TEST(FileDialogs, CentringUnitsAndTheThumbnailSquare)
{
    // Centred on the owner's outer rectangle, never above or left of the screen.
    EXPECT_EQ(fileDialogPosition(PixelRect{100, 200, 716, 1089}, 600, 400).x, 200 + (889 - 600) / 2);
    // The rectangles list top, left, bottom, right. The owner here starts at left 200 and top 100
    // and is 889 wide and 616 high, so a 600 x 400 dialog lands at x = 200 + 144 = 344 and y = 100
    // + 108 = 208.
    EXPECT_EQ(fileDialogPosition(PixelRect{100, 200, 716, 1089}, 600, 400).y, 100 + (616 - 400) / 2);
    // The dialog is larger than its owner: 20 + (300 - 700) / 2 is -180, and y would be 10 + (200
    // - 500) / 2 = -140. Both are raised to 0.
    EXPECT_EQ(fileDialogPosition(PixelRect{10, 20, 210, 320}, 700, 500).x, 0);
    EXPECT_EQ(fileDialogPosition(PixelRect{10, 20, 210, 320}, 700, 500).y, 0);
    // Here the dialog is narrower than its owner, but the owner hangs off the left edge: -50 +
    // (100 - 50) / 2 = -25, raised to 0.
    EXPECT_EQ(fileDialogPosition(PixelRect{10, -50, 210, 50}, 50, 100).x, 0);

    // The template's units in pixels of a font with base units 6 x 13: x * 6 / 4, y * 13 / 8, rounded.
    EXPECT_EQ(dialogUnitsToPixels(kThumbnailBoxUnits, DialogBaseUnits{6, 13}), (PixelRect{34, 72, 164, 203}));
    // Exact halves round up: 1 * 6 / 4 and 1 * 12 / 8 are both 1.5 and give 2, while 3 units give
    // 4.5 and become 5. Rounding halves to even would give 4 there.
    EXPECT_EQ(dialogUnitsToPixels(PixelRect{1, 1, 3, 3}, DialogBaseUnits{6, 12}), (PixelRect{2, 2, 5, 5}));

    struct Case {
        PixelRect box, square;
    };
    // The square takes the shorter side and is centred along the longer one, with the spare halved
    // downwards. A box 120 wide and 80 high has 40 spare, so left moves to 20. One 10 wide and 61
    // high has 51 spare, so top moves by 25 to 35 and the odd pixel stays below. A box without
    // height gives an empty square in the middle of its width.
    const Case cases[] = {
        {{34, 72, 164, 203}, {34, 72, 164, 202}},  // 131 x 130: the spare column on the right
        {{0, 0, 80, 120}, {0, 20, 80, 100}},
        {{10, 10, 71, 20}, {35, 10, 45, 20}},
        {{0, 0, 0, 50}, {0, 25, 0, 25}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thumbnailSquare(c.box), c.square) << c.box.left << "," << c.box.top;
}

TEST_F(PresetFiles, EachPurposeOpensInItsFolderAndRemembersTheChoice)
{
    // Three different folders, set before the dialog opens, so that a purpose reading or updating
    // another one's folder shows up.
    std::strcpy(m.parameters.lastFolder, "/presets/");
    std::strcpy(m.parameters.pageFolder, "/pages/");
    std::strcpy(m.parameters.pickFolder, "/picked/");
    setSettingsName(settings(), "look");
    const std::string page = folder.file("out/page.html");
    fs::create_directory(folder.path / "out");
    // An empty answer is a cancelled dialog. The fourth answer would be taken only if the
    // cancelled pick went on to ask for a page, and the count of three requests below rules that
    // out.
    view.fileAnswers = {"", "", "", page};
    open();

    // Save, Load and "^" cancelled: each asked in its own folder, and nothing moved.
    controller->buttonClicked(kIdSave);
    controller->buttonClicked(kIdLoad);
    controller->buttonClicked(kIdGallery);
    ASSERT_EQ(view.fileRequests.size(), 3u);
    EXPECT_EQ(view.fileRequests[0].kind.purpose, FileDialogPurpose::SavePreset);
    EXPECT_EQ(view.fileRequests[0].folder, "/presets/");
    EXPECT_EQ(view.fileRequests[0].proposedName, "look");
    EXPECT_EQ(view.fileRequests[1].kind.purpose, FileDialogPurpose::LoadPreset);
    EXPECT_EQ(view.fileRequests[1].folder, "/presets/");
    EXPECT_EQ(view.fileRequests[1].proposedName, "");
    EXPECT_EQ(view.fileRequests[2].kind.purpose, FileDialogPurpose::PickPresetFolder);
    EXPECT_EQ(view.fileRequests[2].folder, "/picked/");
    EXPECT_EQ(textOf(m.parameters.lastFolder), "/presets/");
    EXPECT_EQ(textOf(m.parameters.pickFolder), "/picked/");
    // A cancelled save says nothing: the status line shows the name it showed before.
    EXPECT_EQ(controller->settingsName(), "look");

    // A pick of a preset folder, then the page: each folder takes the chosen path up to its file name.
    view.fileAnswers = {folder.file("a.sa9"), page};
    // The command "true" exits at once, so writing the page starts no real browser.
    ScopedEnv browser("BROWSER", "true");
    // The picked a.sa9 doesn't exist: the pick serves only to name a folder. After it the same
    // command asks a second time, for the page to write.
    controller->buttonClicked(kIdGallery);
    // Requests add up over the whole test: three cancelled ones, then the pick at index 3 and the
    // page at index 4.
    ASSERT_EQ(view.fileRequests.size(), 5u);
    EXPECT_EQ(view.fileRequests[4].kind.purpose, FileDialogPurpose::SavePage);
    EXPECT_EQ(view.fileRequests[4].folder, "/pages/");
    EXPECT_EQ(view.fileRequests[4].proposedName, "Prismatoria presets.html");
    // A remembered folder keeps its trailing slash. The pick and the page each update their own
    // field, and the folder shared by Save and Load stays as it was.
    EXPECT_EQ(textOf(m.parameters.pickFolder), folder.path.string() + "/");
    EXPECT_EQ(textOf(m.parameters.pageFolder), (folder.path / "out").string() + "/");
    EXPECT_EQ(textOf(m.parameters.lastFolder), "/presets/");
    EXPECT_EQ(controller->settingsName(), "look") << "the page dialogs leave the settings' name alone";
}

TEST_F(PresetFiles, SaveWritesTheSettingsAndTheCapturedPreview)
{
    // Two dots in the name show where the proposal is cut: only the part after the last dot is
    // dropped, giving "Fire.and". The name shown after saving is the chosen file's, extension
    // included.
    setSettingsName(settings(), "Fire.and.ice");
    settings().overlap = 37;
    const std::string path = folder.file("chosen.sa9");
    view.fileAnswers = {path};
    open();
    controller->buttonClicked(kIdSave);

    ASSERT_EQ(view.fileRequests.size(), 1u);
    EXPECT_EQ(view.fileRequests[0].proposedName, "Fire.and");
    EXPECT_EQ(controller->settingsName(), "chosen.sa9");
    EXPECT_EQ(textOf(m.parameters.lastFolder), folder.path.string() + "/");

    Settings back{};
    PresetThumbnail picture;
    bool pictureTaken = false;
    // The file is read back with the preset reader and into a separate picture, so the checks see
    // what is on disk and not what the dialog still holds in memory.
    ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::LoadAll, back, picture.image, &pictureTaken), kFileOk);
    EXPECT_EQ(back.overlap, 37);
    EXPECT_EQ(back.randomSeed, settings().randomSeed);
    EXPECT_EQ(back.glue, settings().glue);
    // The test host renders every preview sample as 200; the file's picture is that preview.
    ASSERT_TRUE(pictureTaken);
    // Two opposite corners and the centre; 127 is the last row and column of the picture. Only the
    // first pair spells out its type, and the braces after it take the same one.
    for (const auto& [x, y] : {std::pair{0, 0}, {64, 64}, {127, 127}}) {
        const IntChannels c = getPixelRgba8(x, y, picture.image, 0);
        EXPECT_NEAR(c.r, TestHost::kFiltered, 3) << x << "," << y;
        EXPECT_NEAR(c.b, TestHost::kFiltered, 3) << x << "," << y;
    }
    EXPECT_GT(view.repaints[kIdStatusLine], 0);
}

TEST_F(PresetFiles, AFailedSaveSaysWhyUntilTheNextCommand)
{
    setSettingsName(settings(), "look");
    // A folder with the name of the target file makes the second save fail for a different reason
    // than the first, whose parent folder doesn't exist.
    fs::create_directory(folder.path / "taken.sa9");
    view.fileAnswers = {folder.file("no such folder/x.sa9"), folder.file("taken.sa9")};
    open();
    // Opening may already have repainted the status line, so the count is compared with its value
    // from just before the save.
    const int repaintsBefore = view.repaints[kIdStatusLine];
    controller->buttonClicked(kIdSave);
    EXPECT_EQ(controller->settingsName(), "Not saved: x.sa9 (no such folder)");
    EXPECT_GT(view.repaints[kIdStatusLine], repaintsBefore);
    // A failed save must not create the missing folder on its way.
    EXPECT_FALSE(fs::exists(folder.file("no such folder")));
    // The note lasts until another command runs. After that the status line falls back to the
    // settings' name, which the failed save must have left at "look".
    controller->buttonClicked(kIdZoom100);
    EXPECT_EQ(controller->settingsName(), "look") << "no name of a file that was not written";
    controller->buttonClicked(kIdSave);
    EXPECT_EQ(controller->settingsName(), "Not saved: taken.sa9 (it is a folder)");
}

TEST_F(PresetFiles, LoadReadsTheFileOverDefaultsAndRenders)
{
    Settings stored = distinctSettings();
    const std::string path = writePreset("stored.sa9", stored, 10, 200, 30);
    // What the file holds over the defaults, read independently.
    Settings expected{};
    // The reader fills a structure that the caller has prepared, so the defaults go in first, as
    // the load itself is expected to do. The dialog's settings are then compared with this result
    // and not with the stored ones.
    resetSettingsToDefaults(expected);
    // The independent read gets its own picture; using the fixture's thumbnail would put the
    // file's colours there before the load and make the last checks pass without it.
    PresetThumbnail scratch;
    ASSERT_EQ(readPresetFile(path.c_str(), PresetReadMode::LoadAll, expected, scratch.image), kFileOk);

    settings().overlap = 3;
    open();
    // Both counts are taken after opening, which may itself render and take a snapshot, so the
    // differences below come from the load alone.
    const std::size_t rendersBefore = host.renders.size();
    const int undoBefore = m.undoSlots.undoCurrent;
    view.fileAnswers = {path};
    controller->buttonClicked(kIdLoad);

    EXPECT_EQ(controller->settingsName(), "stored.sa9");
    const Settings& s = settings();
    EXPECT_EQ(s.overlap, expected.overlap);
    EXPECT_EQ(s.glue, expected.glue);
    EXPECT_EQ(s.shape, expected.shape);
    EXPECT_EQ(s.stripeKind, expected.stripeKind);
    EXPECT_EQ(s.randomSeed, expected.randomSeed);
    EXPECT_EQ(std::memcmp(s.gradientColor2, expected.gradientColor2, sizeof s.gradientColor2), 0);
    EXPECT_EQ(s.auxVector1[0], expected.auxVector1[0]);
    EXPECT_EQ(view.fields[kIdOverlapField], std::to_string(expected.overlap));
    EXPECT_EQ(host.renders.size(), rendersBefore + 1);
    EXPECT_NE(m.undoSlots.undoCurrent, undoBefore) << "a load takes its snapshot with file";
    // The snapshot in the slot that is now current must hold the loaded settings, not the ones in
    // force before the load.
    EXPECT_EQ(host.undoFiles[m.undoSlots.undoCurrent].overlap, expected.overlap);
    // The preset thumbnail is the file's picture.
    const IntChannels c = getPixelRgba8(64, 64, thumbnail.image, 0);
    // Green and red were painted far apart, 200 and 10, so exchanged channels would fail here.
    EXPECT_NEAR(c.g, 200, 4);
    EXPECT_NEAR(c.r, 10, 4);
}

TEST_F(PresetFiles, LoadsThatReadNothingChangeNothing)
{
    settings().overlap = 3;
    setSettingsName(settings(), "mine");
    open();
    const Settings before = settings();
    const std::size_t rendersBefore = host.renders.size();

    // Cancelled, and a file that is gone by the time it is read.
    view.fileAnswers = {"", folder.file("gone.sa9")};
    // The first click takes the empty answer and leaves no note; the second takes the path of the
    // file that doesn't exist.
    controller->buttonClicked(kIdLoad);
    EXPECT_EQ(controller->settingsName(), "mine");
    controller->buttonClicked(kIdLoad);
    EXPECT_EQ(controller->settingsName(), "Not loaded: gone.sa9 (no such file)");
    // A load lays the file over the defaults, so this guards against resetting the live settings
    // before the read is known to have succeeded.
    EXPECT_EQ(settings().overlap, before.overlap) << "not the defaults";
    // The note appears through the controller's settingsName() while the name stored in the
    // settings stays the same, so the two must be kept apart.
    EXPECT_EQ(textOf(settings().settingsName), "mine");
    EXPECT_EQ(host.renders.size(), rendersBefore);
}

// Load follows the readers' one rule: what the reader refuses changes nothing and the status line says
// why; whole settings with a damaged picture load, with a note.
TEST_F(PresetFiles, LoadRefusesDamagedFilesAndSaysWhy)
{
    const std::string good = writePreset("good.sa9", distinctSettings(), 0, 0, 0);
    const std::vector<std::uint8_t> whole = fileBytes(good);
    // Returns a copy of the good file with one 32-bit integer replaced, most significant byte
    // first, so each case has a single fault. For index 11 and value 100, bytes 44 to 46 become 0
    // and byte 47 becomes 100. An index past the end throws through at().
    const auto withInt = [&](std::size_t index, std::uint32_t v) {
        std::vector<std::uint8_t> b = whole;
        for (int i = 0; i < 4; ++i)
            b.at(index * 4 + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        return b;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* status;
    };
    // The cut file keeps 12 bytes, just three integers. The -5 passes through an unsigned cast
    // that keeps its bit pattern, so the reader sees -5 again. Merge 100 and glue 2147483647 lie
    // above their ranges, shape -5 and stripe kind 0 below theirs.
    const Case cases[] = {
        {"cut.sa9", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 12),
         "Not loaded: cut.sa9 (damaged preset file: it ends before all its settings)"},
        {"picture.sa9",
         {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13},
         "Not loaded: picture.sa9 (not a preset file)"},
        {"empty.sa9", {}, "Not loaded: empty.sa9 (the file is empty)"},
        {"glue.sa9", withInt(1, 0x7FFFFFFF),
         "Not loaded: glue.sa9 (damaged preset file: glue is 2147483647, outside 1 to 62)"},
        {"merge.sa9", withInt(11, 100), "Not loaded: merge.sa9 (damaged preset file: merge is 100, outside 1 to 4)"},
        {"shape.sa9", withInt(21, static_cast<std::uint32_t>(-5)),
         "Not loaded: shape.sa9 (damaged preset file: shape is -5, outside 1 to 7)"},
        {"kind.sa9", withInt(22, 0), "Not loaded: kind.sa9 (damaged preset file: stripe kind is 0, outside 1 to 4)"},
    };
    settings().zoom = 5;
    setSettingsName(settings(), "mine");
    open();
    // Painted after opening, so that a red value of 1 later proves the thumbnail was left alone.
    paint(thumbnail.image, 1, 2, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        writeFileBytes(path, c.bytes);
        // Taken anew in each pass, because the zoom command that ends a pass may change the
        // settings.
        const Settings before = settings();
        const std::size_t rendersBefore = host.renders.size();
        view.fileAnswers = {path};
        controller->buttonClicked(kIdLoad);
        EXPECT_EQ(controller->settingsName(), c.status);
        // The comparison covers the whole structure, name included, so a refused file can neither
        // leave some of its values behind nor put the note into the stored name.
        EXPECT_EQ(std::memcmp(&settings(), &before, sizeof before), 0) << "nothing changes";
        EXPECT_EQ(getPixelRgba8(64, 64, thumbnail.image, 0).r, 1) << "the picture neither";
        EXPECT_EQ(host.renders.size(), rendersBefore);
        controller->buttonClicked(kIdZoom100);
        EXPECT_EQ(controller->settingsName(), "mine");
    }

    // The settings whole, the picture cut: they load, and the note says the picture is damaged.
    const std::string cutPicture = folder.file("cut picture.sa9");
    // The picture follows the settings in the file, so dropping the last 40 bytes damages only the
    // picture.
    writeFileBytes(cutPicture, std::vector<std::uint8_t>(whole.begin(), whole.end() - 40));
    view.fileAnswers = {cutPicture};
    controller->buttonClicked(kIdLoad);
    EXPECT_EQ(controller->settingsName(), "cut picture.sa9: loaded; its thumbnail is damaged");
    EXPECT_EQ(settings().overlap, distinctSettings().overlap);
    // The remark about the thumbnail belongs to the status line alone; the stored name is the
    // plain file name.
    EXPECT_EQ(textOf(settings().settingsName), "cut picture.sa9");
}

TEST_F(PresetFiles, TheOpenDialogShowsThePlaceholderOrThePresetsPicture)
{
    const std::string preset = writePreset("Bright.SA9", distinctSettings(), 250, 20, 90);
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the dialog looks at the file.
    std::ofstream(folder.file("notes.txt")) << "not a preset";
    open();
    // The value 7 marks bytes that nobody has written, which the last check of this test depends
    // on.
    std::vector<std::uint8_t> rgba(128 * 128 * 4, 7);
    // Rows follow each other without gaps, four bytes to a pixel: (5, 100) starts at byte (100 *
    // 128 + 5) * 4 = 51220.
    const auto pixel = [&](int x, int y) { return &rgba[(static_cast<std::size_t>(y) * 128 + x) * 4]; };

    // The preset's own picture, found by ".sa9" in any case.
    ASSERT_TRUE(controller->presetThumbnail(preset, rgba.data()));
    EXPECT_NEAR(pixel(5, 100)[0], 250, 4);
    EXPECT_NEAR(pixel(5, 100)[1], 20, 4);
    EXPECT_EQ(pixel(5, 100)[3], 255);

    // Any other file: the grey ramp, 255 on the top row to 128 on the bottom one; the preset thumbnail is
    // cleared with it.
    for (const std::string& other : {folder.file("notes.txt"), folder.path.string()}) {
        // A folder counts as any other file here: the call succeeds and fills the buffer with the
        // ramp.
        ASSERT_TRUE(controller->presetThumbnail(other, rgba.data()));
        EXPECT_EQ(pixel(0, 0)[0], 255) << other;
        EXPECT_EQ(pixel(127, 127)[2], 128) << other;
        // The ramp falls by one a row, so row 40 holds 255 - 40 = 215 and row 127 holds 128.
        EXPECT_EQ(pixel(64, 40)[1], 215) << other;
        EXPECT_EQ(getPixelRgba8(3, 0, thumbnail.image, 0).r, 255) << other;
    }

    // Longer than 260 bytes: nothing.
    std::fill(rgba.begin(), rgba.end(), 7);
    // With its extension the name is 265 bytes long. The call must return false and leave the
    // buffer as it was, still filled with 7.
    EXPECT_FALSE(controller->presetThumbnail(std::string(261, 'a') + ".sa9", rgba.data()));
    EXPECT_EQ(pixel(0, 0)[0], 7);
}

TEST_F(PresetFiles, ThePresetsPageShowsTheFolderAndOpensInTheBrowser)
{
    fs::create_directory(folder.path / "presets");
    writePreset("presets/one.sa9", distinctSettings(), 200, 0, 0);
    writePreset("presets/Two.SA9", distinctSettings(), 0, 0, 200);
    std::ofstream(folder.file("presets/readme.txt")) << "text";
    // A folder whose name ends like a preset must not be listed on the page.
    fs::create_directory(folder.path / "presets" / "folder.sa9");
    // The browser: a script that notes the page it was given.
    const std::string script = folder.file("browser.sh");
    // The script writes its first argument and a newline into "opened". The shell creates that
    // file before echo fills it, so for a moment it can exist and be empty.
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" > '" << folder.file("opened") << "'\n";
    // Without the right to execute, the script could not be started as the browser.
    fs::permissions(script, fs::perms::owner_all);
    ScopedEnv browser("BROWSER", script.c_str());
    host.profile = {'P', 'R', 'O', 'F', 'I', 'L', 'E', '!'};

    const std::string page = folder.file("page.html");
    view.fileAnswers = {folder.file("presets/one.sa9"), page};
    open();
    controller->buttonClicked(kIdGallery);

    const std::string html = fileText(page);
    EXPECT_NE(html.find("presets from " + folder.path.string() + "/presets/"), std::string::npos);
    EXPECT_NE(html.find(">one</font>"), std::string::npos);
    EXPECT_NE(html.find(">Two</font>"), std::string::npos);
    EXPECT_EQ(html.find("readme"), std::string::npos);
    EXPECT_EQ(html.find(">folder</font>"), std::string::npos);
    // The pictures go into web_images beside the page, not beside the presets, and keep the
    // preset's base name with its capitals.
    const std::string picture = fileText(folder.file("web_images/Two.jpg"));
    EXPECT_NE(picture.find("PROFILE!"), std::string::npos) << "the host's profile goes into the pictures";
    EXPECT_TRUE(fs::exists(folder.file("web_images/one.jpg")));
    // No temporary file may remain next to the page once it is written. Only this folder's own
    // entries are looked at, not those in its subfolders.
    for (const auto& e : fs::directory_iterator(folder.path))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    // Whatever cursor was shown during the work, the last one set must be the arrow.
    EXPECT_EQ(view.cursors.back(), CursorKind::Arrow);

    // The browser runs as a process of its own, so its output is polled every 10 ms for at most
    // five seconds. If it never comes, the comparison after the loop fails instead of the test
    // hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fileText(folder.file("opened")).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(fileText(folder.file("opened")), page + "\n");
    // A page written without trouble leaves no note, so the status line shows the settings' name.
    EXPECT_EQ(controller->settingsName(), textOf(settings().settingsName));
}

TEST_F(PresetFiles, APresetsPageThatCannotBeWrittenSaysSo)
{
    ScopedEnv browser("BROWSER", "true");
    // Two answers for each run of the command: the picked preset, then the page. The first page
    // lies in a folder that doesn't exist, and the second page dialog is cancelled.
    view.fileAnswers = {folder.file("x.sa9"), folder.file("missing/page.html"), folder.file("x.sa9"), ""};
    open();
    controller->buttonClicked(kIdGallery);
    EXPECT_EQ(controller->settingsName(), "Page not written: page.html");
    EXPECT_FALSE(fs::exists(folder.file("missing")));
    // Cancelling the page dialog writes nothing and notes nothing.
    controller->buttonClicked(kIdGallery);
    // The note from the failed page is gone as well, and the status line is back to the name of
    // the settings.
    EXPECT_EQ(controller->settingsName(), "Prismatoria settings");
    // Cancelling the page dialog must also come before any picture is written, so no image folder
    // appears.
    EXPECT_FALSE(fs::exists(folder.file("web_images")));
}

}  // namespace
}  // namespace dialogtest
