// The memory dots and the thumbnail well through the controller: the gestures, the opening, recall, hover,
// the well's three clicks and the current dot after other commands, with the dots' files in a scratch
// working folder.
#include "dialog_fixture.h"

#include <sys/stat.h>

#include <filesystem>

#include "files/preset_file.h"
#include "files/working_files.h"
#include "image/sampling.h"

namespace dialogtest {
namespace {

namespace fs = std::filesystem;

class MemoryDots : public DialogTest {
protected:
    MemoryDots()
    {
        // The image is set up before its storage is allocated. The module record gets only the
        // address, so a test that writes to thumbnail.image changes the pixels the dialog itself
        // works on.
        initTiledImage(thumbnail.image, &sharedSamplingTable());
        allocatePresetThumbnail(thumbnail.image);
        m.presetThumbnail = &thumbnail.image;
    }

    static ClientPoint centre(int id)
    {
        const PixelRect r = controlRect(id);
        return ClientPoint{static_cast<std::int16_t>((r.left + r.right) / 2),
                           static_cast<std::int16_t>((r.top + r.bottom) / 2)};
    }

    // A press and release on a control with a button, Ctrl held or not.
    void gesture(int id, MouseButton button, bool ctrl = false)
    {
        // Press and release fall on the same point. Ctrl goes in with the press only, so the press
        // has to settle which variant of the gesture runs.
        const ClientPoint at = centre(id);
        controller->mousePress(at.x, at.y, button, ctrl);
        controller->mouseRelease(at.x, at.y, button);
    }
    void clickDot(int slot, MouseButton button = MouseButton::Left, bool ctrl = false)
    {
        // Slots count from 0 and their control ids follow kIdFirstDot without gaps. The names
        // shown to the user count from 1, so slot 2 appears as "dot 3".
        gesture(kIdFirstDot + slot, button, ctrl);
    }
    void hover(int slot)
    {
        // A move with no button pressed before it, which is what makes the well follow the
        // pointer.
        const ClientPoint at = centre(kIdFirstDot + slot);
        controller->mouseMove(at.x, at.y);
    }

    MemoryDotLook look(int slot) const { return controller->memoryDotLook(kIdFirstDot + slot); }
    const MemoryDotDisplay& dots() const { return controller->memoryDots().display(); }

    // Cancel, then the next opening over the same module records, as the next run of the filter.
    void reopen()
    {
        // The old controller is closed and destroyed before a new one is made. The record m lives
        // on between the two, and with it the dotPersistent flags that decide which dots return.
        controller->closeRequested();
        controller.reset();
        open();
    }

    // The well's thumbnail square in the drawing surface.
    std::array<std::uint8_t, 4> wellPixel(int x, int y) const
    {
        // x and y count from the corner of the picture, which lies kWellPictureInset pixels inside
        // the control. The fourth byte is the opacity: 255 under a picture, 0 when the well is
        // empty.
        const PixelRect well = controlRect(kIdThumbnailWell);
        return surfacePixel(well.left + kWellPictureInset + x, well.top + kWellPictureInset + y);
    }

    // The path is asked for on each use instead of being kept, because the first test changes the
    // state folder from case to case.
    static std::string dotFile(int slot) { return dotFilePath(slot).path; }

    OwnedImage thumbnail;
};

using L = MemoryDotLook;

// Opening must pick the lowest slot that is not permanent, store the current settings there and
// show that slot in the well. When every slot is permanent it must leave them all alone.
TEST_F(MemoryDots, OpeningStoresTheSettingsInTheFirstTemporaryDot)
{
    struct Case {
        std::vector<int> permanent;
        int stored;  // the slot that receives the opening settings, -1 for none
    };
    std::vector<int> all;
    for (int i = 0; i < kMemoryDotCount; ++i)
        all.push_back(i);
    // With 0, 1 and 3 permanent the first free slot is 2. With all of them permanent nothing can
    // be stored, and -1 then also matches the well's value for "no dot".
    const Case cases[] = {{{}, 0}, {{0, 1, 3}, 2}, {all, -1}};
    for (const Case& c : cases) {
        // Each case has its own folder, so a dot file written by an earlier case cannot satisfy
        // the file checks of a later one.
        ScratchFolder folder;
        ScopedEnv env("PRISMATORIA_STATE_DIR", folder.path.c_str());
        // The flags live in m and outlast a case, so they are cleared and set again, and this has
        // to happen before open() reads them.
        std::fill(std::begin(m.dotPersistent), std::end(m.dotPersistent), 0);
        for (int slot : c.permanent)
            m.dotPersistent[slot] = 1;
        // A recognisable value: finding 37 in the dot's file proves that the file was written from
        // the settings in force at the opening.
        settings().overlap = 37;
        open();
        for (int slot = 0; slot < kMemoryDotCount; ++slot) {
            const bool permanent = m.dotPersistent[slot] != 0;
            // The receiving slot is tested first, then the flag. Permanent slots are expected to
            // look stored although this case wrote no files for them, so the look follows the flag
            // and not the file.
            const L expected = slot == c.stored ? L::CurrentTemporary : permanent ? L::StoredPermanent : L::Empty;
            EXPECT_EQ(look(slot), expected) << "slot " << slot << " of case stored " << c.stored;
        }
        EXPECT_EQ(dots().wellDot, c.stored);
        // With no free slot there is no file for slot 0, and the remaining checks would have
        // nothing to read.
        if (c.stored < 0) {
            EXPECT_FALSE(fs::exists(dotFile(0)));
            EXPECT_FALSE(dots().wellHasPicture);
            continue;
        }
        // The read fills both the settings and thumbnail.image; a failed read ends the test,
        // because the values below would mean nothing.
        Settings read{};
        ASSERT_EQ(readPresetFile(dotFile(c.stored).c_str(), PresetReadMode::LoadAll, read, thumbnail.image), kFileOk);
        EXPECT_EQ(read.overlap, 37);
        EXPECT_TRUE(dots().wellHasPicture);
        // The well shows the filtered preview the dot was stored from.
        const auto shown = wellPixel(44, 44);
        // The host's preview is a flat 200, so 198 to 202 pass here.
        EXPECT_NEAR(shown[0], TestHost::kFiltered, 2);
        EXPECT_EQ(shown[3], 255);
    }
}

// Each gesture on an empty dot and on one that holds permanent settings: the look afterwards, whether the
// slot is permanent, and whether the stored settings came back.
TEST_F(MemoryDots, GestureTable)
{
    struct Case {
        bool full;
        MouseButton button;
        bool ctrl;
        L after;
        bool permanent;
        bool recalled;
    };
    // On an empty dot only Ctrl with the left button stores temporarily; the right button ignores
    // Ctrl. On a full dot the right button empties it, Ctrl with the left button makes it
    // temporary without recalling it, and a plain left click recalls it.
    const Case cases[] = {
        {false, MouseButton::Left, false, L::CurrentPermanent, true, false},
        {false, MouseButton::Left, true, L::CurrentTemporary, false, false},
        {false, MouseButton::Right, false, L::CurrentPermanent, true, false},
        {false, MouseButton::Right, true, L::CurrentPermanent, true, false},
        {true, MouseButton::Right, false, L::Empty, false, false},
        {true, MouseButton::Right, true, L::Empty, false, false},
        {true, MouseButton::Left, true, L::StoredTemporary, false, false},
        {true, MouseButton::Left, false, L::CurrentPermanent, true, true},
    };
    // Any slot but 0 will do: the opening fills slot 0 with temporary settings, so it would not be
    // empty for the first four rows.
    constexpr int kSlot = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "full " << c.full << " right " << (c.button == MouseButton::Right)
                                        << " ctrl " << c.ctrl);
        // A permanent flag left by the previous row would bring slot 6 back as a full dot and
        // spoil the rows that need it empty.
        std::fill(std::begin(m.dotPersistent), std::end(m.dotPersistent), 0);
        open();
        // Fills the dot with overlap 12 and then takes the orange mark away again. Without that
        // second step the dot would already be CurrentPermanent, and the recall row could pass
        // without any recall.
        if (c.full) {
            settings().overlap = 12;
            controller->writeSettingsToControls();
            clickDot(kSlot);
            ASSERT_EQ(look(kSlot), L::CurrentPermanent);
            controller->buttonClicked(kIdNextGlue);  // the settings move on; the dot is merely stored
            ASSERT_EQ(look(kSlot), L::StoredPermanent);
        }
        // 55 differs from the stored 12, so the overlap after the click tells a recall (12) from a
        // store, a clearing or a change of kind (55).
        settings().overlap = 55;
        // The test changes the settings record directly, so the controls have to be brought into
        // line before the gesture.
        controller->writeSettingsToControls();
        clickDot(kSlot, c.button, c.ctrl);
        EXPECT_EQ(look(kSlot), c.after);
        EXPECT_EQ(m.dotPersistent[kSlot] != 0, c.permanent);
        EXPECT_EQ(settings().overlap, c.recalled ? 12 : 55);
        // Each row ends its own run of the dialog, so the next open() starts from the record
        // alone.
        controller->closeRequested();
        controller.reset();
    }
}

TEST_F(MemoryDots, OnlyPermanentDotsComeBackAtTheNextOpening)
{
    open();
    clickDot(1, MouseButton::Left, true);  // temporary
    clickDot(2, MouseButton::Right);       // permanent
    clickDot(3);                           // permanent, then made temporary
    clickDot(3, MouseButton::Left, true);
    ASSERT_EQ(look(1), L::StoredTemporary);
    reopen();
    EXPECT_EQ(look(0), L::CurrentTemporary);  // the opening settings, again in the first temporary slot
    EXPECT_EQ(look(1), L::Empty);
    EXPECT_EQ(look(2), L::StoredPermanent);
    EXPECT_EQ(look(3), L::Empty);
    EXPECT_EQ(std::count(std::begin(m.dotPersistent), std::end(m.dotPersistent), 1), 1);
}

// Stores two dots with different overlaps, 21 and 64, then recalls the older one. Settings,
// controls, name, mark and repaints must all follow together.
TEST_F(MemoryDots, RecallNamesTheDotAndMovesTheOrangeMark)
{
    open();
    settings().overlap = 21;
    controller->writeSettingsToControls();
    clickDot(2);
    settings().overlap = 64;
    controller->writeSettingsToControls();
    clickDot(4);
    ASSERT_EQ(look(4), L::CurrentPermanent);
    ASSERT_EQ(look(2), L::StoredPermanent);
    // Taken after the setup, so the single extra render expected below belongs to the recall
    // alone.
    const std::size_t renders = host.renders.size();
    // Storing the dots has already caused repaints; clearing the counts leaves those of the
    // recall.
    view.repaints.clear();

    clickDot(2);
    EXPECT_EQ(controller->settingsName(), "dot 3");
    EXPECT_EQ(settings().overlap, 21);
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 21);
    EXPECT_EQ(look(2), L::CurrentPermanent);
    EXPECT_EQ(look(4), L::StoredPermanent);
    EXPECT_EQ(host.renders.size(), renders + 1);
    EXPECT_GT(view.repaints[kIdStatusLine], 0);
    // The dot that loses the mark needs a repaint as well, or it would stay orange on the screen.
    EXPECT_GT(view.repaints[kIdFirstDot + 4], 0);
}

// Follows the well through a hover, a leave and an empty dot. Its click acts on the dot it shows,
// which need not be the one marked orange.
TEST_F(MemoryDots, HoverFeedsTheWellAndAClickOnItRecallsThatDot)
{
    open();
    settings().overlap = 5;
    controller->writeSettingsToControls();
    clickDot(4);
    settings().overlap = 90;
    controller->writeSettingsToControls();
    clickDot(8);  // current, and shown in the well

    // The dot file's picture reaches the well: a picture of another grey makes it visible.
    Settings five{};
    // Keeps the stored settings while only the picture changes, so the later recall must still
    // bring back overlap 5.
    ASSERT_EQ(readPresetFile(dotFile(4).c_str(), PresetReadMode::LoadAll, five, thumbnail.image), kFileOk);
    for (int y = 0; y < kPresetThumbnailSide; ++y)
        for (int x = 0; x < kPresetThumbnailSide; ++x)
            putPixelRgba8(x, y, thumbnail.image, 0, 30, 90, 150, 255);
    // The file is replaced behind the controller's back. The new colour can reach the well only if
    // the hover reads the file again. The three channels differ, so a swapped order would show
    // too.
    ASSERT_EQ(writePresetFile(dotFile(4).c_str(), five, thumbnail.image), kFileOk);

    hover(4);
    EXPECT_EQ(dots().wellDot, 4);
    const auto shown = wellPixel(40, 40);
    EXPECT_NEAR(shown[0], 30, 3);
    EXPECT_NEAR(shown[1], 90, 3);
    EXPECT_NEAR(shown[2], 150, 3);
    EXPECT_EQ(shown[3], 255);

    // Off the dots the well keeps showing dot 5; a click on the well recalls it and marks it orange.
    controller->mouseMove(600, 100);
    EXPECT_EQ(dots().wellDot, 4);
    gesture(kIdThumbnailWell, MouseButton::Left);
    EXPECT_EQ(controller->settingsName(), "dot 5");
    EXPECT_EQ(settings().overlap, 5);
    EXPECT_EQ(look(4), L::CurrentPermanent);
    // Slot 8 was current until the well's click; it stays permanent but gives up the mark.
    EXPECT_EQ(look(8), L::StoredPermanent);

    // Over an empty dot the well empties: its square is transparent again, and a click on it does nothing.
    hover(12);
    EXPECT_EQ(dots().wellDot, -1);
    EXPECT_EQ(wellPixel(40, 40)[3], 0);
    // 77 matches neither stored dot (5 and 90), so a recall by the click on the empty well would
    // show at once in the overlap bar.
    settings().overlap = 77;
    controller->writeSettingsToControls();
    gesture(kIdThumbnailWell, MouseButton::Left);
    EXPECT_EQ(controller->settingsName(), "dot 5");
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 77);
}

TEST_F(MemoryDots, MissingOrUnreadableDotFiles)
{
    open();
    clickDot(1);
    clickDot(2);
    // Missing, a folder, or a preset with a setting outside its range (merge 100), which the dialog
    // refuses as every reader does.
    for (const char* kind : {"missing", "folder", "out of range"}) {
        SCOPED_TRACE(kind);
        settings().overlap = 44;
        controller->writeSettingsToControls();
        fs::remove(dotFile(1));
        if (std::string(kind) == "folder")
            fs::create_directory(dotFile(1));
        if (std::string(kind) == "out of range") {
            std::vector<std::uint8_t> bytes = fileBytes(dotFile(2));
            bytes.at(11 * 4 + 3) = 100;
            writeFileBytes(dotFile(1), bytes);
        }
        hover(2);  // the well shows dot 3's picture
        const auto before = wellPixel(10, 10);
        ASSERT_EQ(before[3], 255);
        hover(1);
        EXPECT_EQ(dots().wellDot, 1) << "the slot is shown though its picture is not";
        EXPECT_EQ(wellPixel(10, 10), before);
        gesture(kIdThumbnailWell, MouseButton::Left);
        EXPECT_EQ(controller->settingsName(), "dot 2");
        EXPECT_EQ(settings().overlap, 44);
        EXPECT_EQ(look(1), L::CurrentPermanent);
        clickDot(2);
        EXPECT_EQ(controller->settingsName(), "dot 3");
        fs::remove_all(dotFile(1));
    }
}

// The press binds the pointer to the dot. Its pressed look follows the pointer out and back in,
// but the release runs the command wherever it happens.
TEST_F(MemoryDots, APressReleasedOutsideTheDotStillRunsItsCommand)
{
    open();
    const ClientPoint at = centre(kIdFirstDot + 9);
    controller->mousePress(at.x, at.y, MouseButton::Left, false);
    EXPECT_TRUE(controller->controlPressed(kIdFirstDot + 9));
    controller->mouseMove(at.x + 40, at.y);
    EXPECT_FALSE(controller->controlPressed(kIdFirstDot + 9));
    controller->mouseMove(at.x, at.y);
    EXPECT_TRUE(controller->controlPressed(kIdFirstDot + 9));
    // The release lies 200 pixels away in both directions. The empty dot 9 is nevertheless stored
    // as by a plain left click.
    controller->mouseRelease(at.x + 200, at.y + 200, MouseButton::Left);
    EXPECT_FALSE(controller->controlPressed(kIdFirstDot + 9));
    EXPECT_EQ(look(9), L::CurrentPermanent);
}

// Commands that take a snapshot, and Undo, leave the orange dot merely stored; the others keep it orange.
TEST_F(MemoryDots, TheCurrentDotAfterOtherCommands)
{
    struct Case {
        int id;
        bool demotes;
    };
    const Case cases[] = {
        {kIdNextGlue, true}, {kIdRandomize, true}, {kIdDice3, true},    {kIdRandomseed, true},
        {kIdReset, true},    {kIdUndo, true},      {kIdLoad, true},     {kIdInfo, true},
        {kIdSave, false},    {kIdZoomIn, false},   {kIdZoom100, false}, {kIdGallery, false},
    };
    open();
    for (const Case& c : cases) {
        clickDot(0);  // recalled: orange again
        ASSERT_EQ(look(0), L::CurrentTemporary);
        controller->buttonClicked(c.id);
        EXPECT_EQ(look(0), c.demotes ? L::StoredTemporary : L::CurrentTemporary) << "command " << c.id;
    }
}

TEST_F(MemoryDots, RightClickOnTheWellPublishesTheDots)
{
    open();
    clickDot(3);
    clickDot(5, MouseButton::Left, true);
    const Settings before = settings();
    view.fileAnswers = {""};
    gesture(kIdThumbnailWell, MouseButton::Right);
    EXPECT_TRUE(host.pages.empty()) << "a cancelled save dialog writes nothing";

    view.fileAnswers = {"/pages/dots.html"};
    gesture(kIdThumbnailWell, MouseButton::Right);
    ASSERT_EQ(view.fileRequests.size(), 2u);
    EXPECT_EQ(view.fileRequests[1].kind.title, "Save an HTML page");
    EXPECT_TRUE(view.fileRequests[1].kind.save);
    EXPECT_EQ(view.fileRequests[1].proposedName, "Prismatoria memory dots.html");
    ASSERT_EQ(host.pages.size(), 1u);
    EXPECT_EQ(host.pages[0].path, "/pages/dots.html");
    for (int slot = 0; slot < kMemoryDotCount; ++slot)
        EXPECT_EQ(host.pages[0].holds[slot], slot == 0 || slot == 3 || slot == 5) << "slot " << slot;
    EXPECT_EQ(std::memcmp(&before, &settings(), sizeof before), 0);
    EXPECT_EQ(look(5), L::CurrentTemporary);

    // Dots whose files cannot be read are left off the page; the status line names them.
    ScopedEnv browser("BROWSER", "true");
    host.pageLeavesOff = "dot 4 (no such file)";
    view.fileAnswers = {"/pages/dots.html"};
    gesture(kIdThumbnailWell, MouseButton::Right);
    EXPECT_EQ(controller->settingsName(), "Page written: dots.html; left off, unreadable: dot 4 (no such file)");
    host.pageWritten = false;
    view.fileAnswers = {"/pages/dots.html"};
    gesture(kIdThumbnailWell, MouseButton::Right);
    EXPECT_EQ(controller->settingsName(), "Page not written: dots.html; left off, unreadable: dot 4 (no such file)");
}

// Covers Ctrl with a left click on the well, which renders the marked presets of a chosen folder
// again. The presets have a scratch folder of their own, apart from the dots' files.
class FolderResave : public MemoryDots {
protected:
    // A preset with its own overlap and a black picture, so a re-saved one is told apart by its picture.
    void writePreset(const std::string& name, std::int32_t overlap)
    {
        // Starting from the defaults gives every other field a usable value, so the preset can be
        // rendered.
        Settings s{};
        resetSettingsToDefaults(s);
        s.overlap = overlap;
        // A local image, so that preparing a file leaves the dialog's own thumbnail untouched.
        OwnedImage black;
        initTiledImage(black.image, &sharedSamplingTable());
        allocatePresetThumbnail(black.image);
        for (int y = 0; y < kPresetThumbnailSide; ++y)
            for (int x = 0; x < kPresetThumbnailSide; ++x)
                putPixelRgba8(x, y, black.image, 0, 0, 0, 0, 255);
        // A fatal assertion in a helper leaves only the helper: the test would go on and fail
        // later at its own checks.
        ASSERT_EQ(writePresetFile(presets.file(name).c_str(), s, black.image), kFileOk);
    }
    // The centre of a preset's picture and its overlap.
    std::pair<int, std::int32_t> presetAt(const std::string& name)
    {
        Settings s{};
        OwnedImage picture;
        initTiledImage(picture.image, &sharedSamplingTable());
        allocatePresetThumbnail(picture.image);
        // The function returns a value, which rules out a fatal assertion here. A failed read is
        // reported under the preset's name.
        EXPECT_EQ(readPresetFile(presets.file(name).c_str(), PresetReadMode::LoadAll, s, picture.image), kFileOk)
            << name;
        // One channel is enough, since the pictures are grey: 0 before a re-save and 200 after it.
        return {getPixelRgba8(64, 64, picture.image, 0).r, s.overlap};
    }
    void ctrlClickWell() { gesture(kIdThumbnailWell, MouseButton::Left, true); }

    ScratchFolder presets;
};

TEST_F(FolderResave, MatchingPresetsGetANewPictureAndOthersAreLeftAlone)
{
    writePreset("fire q9q.sa9", 11);
    writePreset("Ice Q5Q.sa9", 22);
    writePreset("plain.sa9", 33);
    writePreset("old.Q9Q", 44);
    writePreset("old-taken.q9q", 45);
    writePreset("old-taken.q5q", 46);
    writePreset("locked q9q.sa9", 55);
    fs::create_directory(presets.file("folder q9q"));
    writeFileBytes(presets.file("notes q5q.txt"), {'h', 'i'});
    ::chmod(presets.file("locked q9q.sa9").c_str(), 0444);
    writePreset("broken q9q.sa9", 77);
    std::vector<std::uint8_t> brokenBytes = fileBytes(presets.file("broken q9q.sa9"));
    brokenBytes.resize(60);
    writeFileBytes(presets.file("broken q9q.sa9"), brokenBytes);
    const auto plainBytes = fileBytes(presets.file("plain.sa9"));

    open();
    settings().overlap = 66;
    controller->writeSettingsToControls();
    const Settings before = settings();
    const std::size_t renders = host.renders.size();
    view.whileFileDialogOpen = [&] {
        EXPECT_TRUE(controller->dialogState().batchRunning);
        controller->buttonClicked(kIdOk);
        controller->buttonClicked(kIdCancel);
        ctrlClickWell();  // a second re-save while one runs
    };
    view.fileAnswers = {presets.file("plain.sa9")};
    ctrlClickWell();
    EXPECT_EQ(controller->dialogResult(), DialogResult::Open) << "OK and Cancel are ignored while the re-save runs";
    ASSERT_EQ(view.fileRequests.size(), 1u);
    EXPECT_EQ(view.fileRequests[0].kind.title, "Choose any file in the source folder");
    EXPECT_FALSE(controller->dialogState().batchRunning);

    // Rendered on the test host, whose preview is flat grey 200; each keeps its own settings.
    // A name marked "q9q" is marked done: its extension becomes ".q5q".
    EXPECT_FALSE(fs::exists(presets.file("fire q9q.sa9")));
    EXPECT_EQ(presetAt("fire q9q.q5q"), std::make_pair(int{TestHost::kFiltered}, 11));
    EXPECT_EQ(presetAt("Ice Q5Q.sa9"), std::make_pair(int{TestHost::kFiltered}, 22));
    EXPECT_FALSE(fs::exists(presets.file("old.Q9Q")));
    EXPECT_EQ(presetAt("old.q5q"), std::make_pair(int{TestHost::kFiltered}, 44));
    EXPECT_EQ(presetAt("old-taken.q9q"), std::make_pair(int{TestHost::kFiltered}, 45));
    EXPECT_EQ(presetAt("old-taken.q5q"), std::make_pair(int{TestHost::kFiltered}, 46));
    EXPECT_EQ(fileBytes(presets.file("plain.sa9")), plainBytes);
    EXPECT_EQ(fileBytes(presets.file("notes q5q.txt")), (std::vector<std::uint8_t>{'h', 'i'}));
    EXPECT_EQ(presetAt("locked q9q.sa9").first, 0);
    EXPECT_EQ(fileBytes(presets.file("broken q9q.sa9")), brokenBytes) << "a damaged preset is not overwritten";
    EXPECT_EQ(host.renders.size(), renders + 5 + 1) << "one render per preset, one for the settings restored";
    // The status line says what was done and names what could not be, until the next command.
    EXPECT_EQ(controller->settingsName(),
              "Re-saved 5 presets, 2 renamed; not re-saved: broken q9q.sa9 (cut short), locked q9q.sa9 (read-only), "
              "notes q5q.txt (not a preset file); not renamed: old-taken.q9q (old-taken.q5q exists)");
    controller->buttonClicked(kIdZoom100);
    EXPECT_EQ(controller->settingsName(), std::string(before.settingsName));

    // The settings in force before come back exactly, and the controls show them.
    EXPECT_EQ(std::memcmp(&before, &settings(), sizeof before), 0);
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 66);
    EXPECT_TRUE(fs::exists(dotFile(kScratchDotIndex)));
}

// The extension must be looked for in the file name alone, not in the whole path.
TEST_F(FolderResave, AMarkedNameWithoutExtensionStaysInItsDottedFolder)
{
    fs::create_directory(presets.file("set.v2"));
    writePreset("set.v2/bare q9q", 12);
    open();
    view.fileAnswers = {presets.file("set.v2/bare q9q")};
    ctrlClickWell();
    // Cutting "set.v2/bare q9q" at its last dot would give "set.q5q" beside the folder. The name
    // has no dot of its own, so ".q5q" is appended instead.
    EXPECT_FALSE(fs::exists(presets.file("set.q5q"))) << "the folder's dot is no extension";
    EXPECT_FALSE(fs::exists(presets.file("set.v2/bare q9q")));
    EXPECT_EQ(presetAt("set.v2/bare q9q.q5q"), std::make_pair(int{TestHost::kFiltered}, 12));
}

TEST_F(FolderResave, APresetThatCannotBeWrittenBackIsSaidAndNotMarkedDone)
{
    fs::create_directory(presets.file("set"));
    writePreset("set/fire q9q.sa9", 11);
    open();
    // While the preset renders, its folder goes away and a plain file takes the folder's name: neither
    // the write nor the rename can reach the file any more.
    host.whileRendering = [&] {
        if (fs::is_directory(presets.file("set"))) {
            fs::rename(presets.file("set"), presets.file("set-moved"));
            writeFileBytes(presets.file("set"), {'x'});
        }
    };
    view.fileAnswers = {presets.file("set/fire q9q.sa9")};
    ctrlClickWell();
    EXPECT_EQ(controller->settingsName(), "Re-saved 0 presets; not re-saved: fire q9q.sa9 (no such folder)");
    EXPECT_TRUE(fs::exists(presets.file("set-moved/fire q9q.sa9")));
    EXPECT_FALSE(fs::exists(presets.file("set-moved/fire q9q.q5q")));
}

TEST_F(FolderResave, AFolderWithoutMatchingFilesChangesNothing)
{
    writePreset("plain.sa9", 33);
    const auto plainBytes = fileBytes(presets.file("plain.sa9"));
    open();
    const Settings before = settings();
    const std::size_t renders = host.renders.size();
    view.fileAnswers = {"", presets.file("plain.sa9")};
    ctrlClickWell();  // cancelled
    EXPECT_FALSE(controller->dialogState().batchRunning);
    EXPECT_FALSE(fs::exists(dotFile(kScratchDotIndex)));
    EXPECT_EQ(controller->settingsName(), std::string(before.settingsName)) << "a cancelled re-save says nothing";
    ctrlClickWell();
    EXPECT_EQ(controller->settingsName(), "No presets to re-save: no names with q9q or q5q");
    EXPECT_EQ(host.renders.size(), renders);
    EXPECT_EQ(std::memcmp(&before, &settings(), sizeof before), 0);
    EXPECT_EQ(fileBytes(presets.file("plain.sa9")), plainBytes);
    EXPECT_TRUE(fs::exists(dotFile(kScratchDotIndex)));
}

}  // namespace
}  // namespace dialogtest
