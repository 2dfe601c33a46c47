// The controller's opening, typing, bars, lists, commands, undo and closing, through a recording view.
#include "dialog_fixture.h"

#include <cmath>
#include <set>

#include "files/preset_file.h"
#include "settings/random.h"
#include "tests/support/scratch_folder.h"

namespace dialogtest {
namespace {

// Presses and moves are in client coordinates, so the tests write x as an offset from this edge.
// The expected values in the bar tests fit (x - 150) * 100 / 121 with the fraction dropped, so the
// usable track begins 5 pixels inside the control and ends at offset 126.
constexpr int kOverlapLeft = 145;  // bar 10 spans 145 to 280
constexpr int kOverlapY = 78;

// Values go into the records before open(), because open() takes the first snapshot, builds a
// fresh controller over those records and runs the opening sequence.
TEST_F(DialogTest, OpeningFillsTheControlsFromSettings)
{
    settings().overlap = 55;
    settings().glue = 62;
    open();
    // The whole vector is compared, so an extra, missing or reordered call fails. Repaints, field
    // texts and selections are recorded in other members and do not affect this order.
    EXPECT_EQ(view.calls, (std::vector<std::string>{"layOutWindow", "createTooltips", "centreWindow", "fillList 26",
                                                    "fillList 51", "fillList 43", "fillList 4"}));
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 55);
    EXPECT_EQ(controller->controlMaximum(kIdOverlapBar), 100);
    EXPECT_EQ(view.fields[kIdOverlapField], "55");
    // Glue counts from 1 and list items from 0, so mode 62 selects item 61. Shape follows the same
    // rule.
    EXPECT_EQ(view.selected[kIdGlueList], 61);
    EXPECT_EQ(view.selected[kIdShapeList], settings().shape - 1);
    EXPECT_EQ(view.icons[kIdUndo], IconId::Undo);
    EXPECT_EQ(view.buttonTexts[kIdUndo], "");
    EXPECT_EQ(view.repaintAllCount, 1);
    EXPECT_FALSE(view.timerRunning);
    EXPECT_EQ(controller->dialogResult(), DialogResult::Open);
    EXPECT_EQ(m.parameters.renderTarget, kTargetPreview);
    // Opening renders the preview once. Tests that count later renders clear host.renders after
    // open() for this reason.
    EXPECT_EQ(host.renders.size(), 1u);

    // The low end of the same mapping, written to the controls again without reopening: mode 1
    // must select item 0, not -1.
    settings().glue = 1;
    controller->writeSettingsToControls();
    EXPECT_EQ(view.selected[kIdGlueList], 0);
}

// Out-of-range settings are pulled to the nearest end of the bar during opening, and the records
// themselves change, not just the display: 150 becomes 100 and -3 becomes 0.
TEST_F(DialogTest, OpeningClampsValuesTheBarsCannotShow)
{
    settings().overlap = 150;
    settings().hue = -3;
    open();
    EXPECT_EQ(settings().overlap, 100);
    EXPECT_EQ(settings().hue, 0);
    EXPECT_EQ(view.fields[kIdOverlapField], "100");
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 100);
    // The copy kept for Cancel is taken before the clamping, so it still holds 150.
    EXPECT_EQ(controller->dialogState().openingSettings.overlap, 150);
}

// Typing moves the bar at once, but Settings and the field's own text change only when the
// controls are read. Each case checks both moments.
TEST_F(DialogTest, TypedNumbersReachSettingsWhenTheControlsAreRead)
{
    struct Case {
        std::string_view typed;
        std::int32_t value;      // in Settings and on the bar
        std::string_view shown;  // the field's text afterwards
    };
    // The field is rewritten only when the number was out of range: 250 turns into "100", while
    // 42.9 counts as 42 and keeps its text. Text without a leading number, the empty text
    // included, counts as 0 and is also left alone. 1e9 shows that exponents are understood before
    // the clamp.
    const Case cases[] = {
        {"250", 100, "100"}, {"-5", 0, "0"}, {"42.9", 42, "42.9"}, {"12abc", 12, "12abc"},
        {"abc", 0, "abc"},   {"", 0, ""},    {" 7", 7, " 7"},      {"1e9", 100, "100"},
    };
    open();
    for (const Case& c : cases) {
        view.type(*controller, kIdOverlapField, c.typed);
        EXPECT_EQ(controller->controlValue(kIdOverlapBar), c.value) << c.typed;
        EXPECT_EQ(view.fields[kIdOverlapField], std::string(c.typed)) << "left as typed until read";
        controller->readControlsIntoSettings();
        EXPECT_EQ(settings().overlap, c.value) << c.typed;
        EXPECT_EQ(view.fields[kIdOverlapField], std::string(c.shown)) << c.typed;
    }
}

// This needs no dialog, so it uses TEST rather than the fixture.
TEST(LeadingNumber, LongestLeadingDecimalNumber)
{
    // An exponent counts only when digits follow it, so "1e" is 1 and "2e+x" is 2. A sign or point
    // without digits gives 0, and a comma ends the number. Too large a number gives a signed
    // HUGE_VAL and too small a one gives 0.
    const std::pair<std::string_view, double> cases[] = {
        {"12abc", 12},       {"+3", 3},    {"-0.5x", -0.5}, {".5", 0.5},   {"5.", 5},
        {"1e2", 100},        {"1e", 1},    {"2e+x", 2},     {"-", 0},      {".", 0},
        {"e5", 0},           {"  \t8", 8}, {"3,5", 3},      {"1e-999", 0}, {"-1e999", -HUGE_VAL},
        {"1e999", HUGE_VAL},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parseLeadingNumber(text), value) << text;
    EXPECT_EQ(formatGeneral(70), "70");
    EXPECT_EQ(formatGeneral(42.5), "42.5");
}

TEST_F(DialogTest, TypingMovesTheThumbAtOnceAndRendersOnceWhenTheTimerFires)
{
    open();
    // Drops the opening render and repaints, so the counts below belong to the typing alone.
    host.renders.clear();
    view.repaints.clear();
    view.type(*controller, kIdOverlapField, "7");
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 7);
    view.type(*controller, kIdOverlapField, "70");
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 70);
    EXPECT_EQ(view.repaints[kIdOverlapBar], 2);
    // Each edit starts the timer again, so two quick edits lead to a single render after the last
    // one.
    EXPECT_EQ(view.timerStarts, 2);
    EXPECT_EQ(view.timerMs, 1000);
    EXPECT_TRUE(view.timerRunning);
    EXPECT_TRUE(host.renders.empty());
    // 73 is the default overlap: until the timer fires, the typed 70 is on the bar but not in
    // Settings.
    EXPECT_EQ(settings().overlap, 73);

    // The recording view has no real clock; it only notes that the timer runs, so the test
    // delivers the event itself.
    controller->timerFired();
    EXPECT_EQ(host.renders.size(), 1u);
    EXPECT_FALSE(view.timerRunning);
    EXPECT_EQ(settings().overlap, 70);
    EXPECT_EQ(m.undoSnapshots[m.undoSlots.undoCurrent].overlap, 70);
    // A typed change is snapshotted in memory, without an undo file.
    EXPECT_FALSE(m.undoSlots.slotHasFile[m.undoSlots.undoCurrent]);
}

TEST_F(DialogTest, ProgramMadeFieldChangesNeverArmTheTimer)
{
    open();
    view.type(*controller, kIdOverlapField, "7");
    ASSERT_TRUE(view.timerRunning);
    // The press stops the timer that the typing started and rewrites the field. The start count
    // must stay at 1, since a field changed by the controller is not an edit by the user.
    controller->mousePress(kOverlapLeft + 60, kOverlapY, MouseButton::Left, false);
    EXPECT_FALSE(view.timerRunning);
    EXPECT_EQ(view.timerStarts, 1);
}

TEST_F(DialogTest, BarPressAndDragFollowThePointer)
{
    struct Case {
        int x;
        std::int32_t value;
    };
    // Offset 65 is 60 pixels along the track, 49.6, and gives 49; offset 66 gives 50.4 and so 50.
    // Offsets 4 and 134 lie on the control but beyond the track's ends, so they clamp to 0 and
    // 100.
    const Case cases[] = {{kOverlapLeft + 5, 0},   {kOverlapLeft + 126, 100}, {kOverlapLeft + 65, 49},
                          {kOverlapLeft + 66, 50}, {kOverlapLeft + 4, 0},     {kOverlapLeft + 134, 100}};
    open();
    for (const Case& c : cases) {
        controller->mousePress(c.x, kOverlapY, MouseButton::Left, false);
        EXPECT_EQ(controller->controlValue(kIdOverlapBar), c.value) << "press at " << c.x;
        EXPECT_EQ(view.fields[kIdOverlapField], std::to_string(c.value));
        controller->mouseRelease(c.x, kOverlapY, MouseButton::Left);
        EXPECT_EQ(settings().overlap, c.value);
    }
}

// While the mouse is captured, the bar follows the pointer even outside the control. Settings and
// the preview wait for the release.
TEST_F(DialogTest, DraggingPastTheTrackClampsAndRendersOnceOnRelease)
{
    open();
    host.renders.clear();
    controller->mousePress(kOverlapLeft + 60, kOverlapY, MouseButton::Left, false);
    EXPECT_TRUE(view.captured);
    EXPECT_EQ(controller->dialogState().capturedControl, kIdOverlapBar);
    controller->mouseMove(10, kOverlapY);
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 0);
    // This point is far below the bar as well as to its right; during a drag only x decides the
    // value.
    controller->mouseMove(800, 300);
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 100);
    controller->mouseMove(kOverlapLeft - 20, kOverlapY);
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 0);
    EXPECT_TRUE(host.renders.empty());
    EXPECT_EQ(settings().overlap, 73);

    // The release of the other button also ends the drag that the left one began.
    controller->mouseRelease(kOverlapLeft - 20, kOverlapY, MouseButton::Right);
    EXPECT_FALSE(view.captured);
    EXPECT_EQ(controller->dialogState().capturedControl, -1);
    EXPECT_EQ(host.renders.size(), 1u);
    EXPECT_EQ(settings().overlap, 0);
    // With the capture gone, a move over the bar must not change it.
    controller->mouseMove(kOverlapLeft + 100, kOverlapY);
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 0);
}

TEST_F(DialogTest, PressesOutsidePaintedControlsCaptureNothing)
{
    open();
    for (const auto& [x, y] : {std::pair{20, 20}, std::pair{290, 76}, std::pair{200, 30}}) {
        controller->mousePress(x, y, MouseButton::Left, false);
        EXPECT_FALSE(view.captured) << x << ", " << y;
        controller->mouseRelease(x, y, MouseButton::Left);
    }
    EXPECT_EQ(controller->hitTest(145, 72), kIdOverlapBar);
    // The right edge is exclusive: 145 belongs to the bar, 280 does not.
    EXPECT_EQ(controller->hitTest(280, 72), -1);
    EXPECT_EQ(controller->hitTest(330, 13), kIdPreview);
    EXPECT_EQ(controller->hitTest(312, 460), kIdFirstDot);
    // The one render is the opening's; presses that hit nothing must not add another.
    EXPECT_EQ(host.renders.size(), 1u);
}

TEST_F(DialogTest, ChoosingAListItemSnapshotsAndRenders)
{
    open();
    host.renders.clear();
    controller->listChosen(kIdShapeList, 2);
    EXPECT_EQ(settings().shape, 3);
    EXPECT_EQ(host.renders.size(), 1u);
    EXPECT_EQ(m.undoSnapshots[m.undoSlots.undoCurrent].shape, 3);
    // Item 7 would mean shape 8. The choice is ignored and shape 3 stays.
    controller->listChosen(kIdShapeList, 7);
    EXPECT_EQ(settings().shape, 3);
}

// The modes run from 1 to 62. Stepping on from 62 must give 1, never 0 or 63, and the list
// selection must follow.
TEST_F(DialogTest, NextGlueWrapsAfterTheLastMode)
{
    const std::pair<std::int32_t, std::int32_t> cases[] = {{62, 1}, {1, 2}, {61, 62}};
    for (const auto& [from, to] : cases) {
        settings().glue = from;
        open();
        host.renders.clear();
        controller->buttonClicked(kIdNextGlue);
        EXPECT_EQ(settings().glue, to);
        EXPECT_EQ(view.selected[kIdGlueList], to - 1);
        EXPECT_EQ(host.renders.size(), 1u);
    }
}

// A command reads the controls before it acts, so 70 is kept although the timer never fired.
// Without that read, refreshing the controls from Settings would put 73 back.
TEST_F(DialogTest, CommandsKeepAValueTypedBeforeThem)
{
    open();
    view.type(*controller, kIdOverlapField, "70");
    controller->buttonClicked(kIdNextGlue);
    EXPECT_EQ(settings().overlap, 70);
    EXPECT_EQ(view.fields[kIdOverlapField], "70");
    EXPECT_FALSE(view.timerRunning);
}

TEST_F(DialogTest, DiceAndSeedNameTheSettingsRandom)
{
    open();
    for (const int id : {kIdRandomize, kIdDice3, kIdDice3Small, kIdRandomseed}) {
        // The name is set anew for each button, otherwise "random settings" left by the previous
        // one would satisfy the check.
        setSettingsName(settings(), "before");
        host.renders.clear();
        view.repaints.clear();
        controller->buttonClicked(id);
        EXPECT_EQ(controller->settingsName(), "random settings") << id;
        EXPECT_EQ(view.repaints[kIdStatusLine], 1) << id;
        EXPECT_EQ(host.renders.size(), 1u) << id;
        EXPECT_EQ(view.fields[kIdOverlapField], std::to_string(settings().overlap));
    }
}

TEST_F(DialogTest, RandomseedGivesSeedsFrom0To2047)
{
    open();
    // The seed is the remainder of the draw by 2048: 32767 is 15 * 2048 + 2047 and gives 2047,
    // 2048 gives 0, and 2047 stays as it is.
    const std::int32_t queued[] = {32767, 2048, 2047};
    queueRandomValues(queued);
    for (const std::int32_t expected : {2047, 0, 2047}) {
        controller->buttonClicked(kIdRandomseed);
        EXPECT_EQ(settings().randomSeed, expected);
    }
    // The three queued values are used up by now. A fixed seed makes the remaining draws the same
    // on every run.
    seedRandom(14);
    std::set<std::int32_t> seen;
    for (int i = 0; i < 200; ++i) {
        controller->buttonClicked(kIdRandomseed);
        EXPECT_GE(settings().randomSeed, 0);
        EXPECT_LE(settings().randomSeed, 2047);
        seen.insert(settings().randomSeed);
    }
    // 200 even draws from 2048 values repeat about ten times, so some 190 distinct seeds are
    // likely; 150 leaves ample room and still catches a generator stuck on a few values.
    EXPECT_GT(seen.size(), 150u);
}

TEST_F(DialogTest, RandomizeRetriesRejectedCombinations)
{
    open();
    // Each attempt takes 16 draws: the 11th gives stripes, the 13th shape and the 16th the stripe kind
    // (raw & 3, plus 1); zeros elsewhere give merge 1 and doublure 0. With stripe kind 4 and merge 1 the
    // first attempt's stripes 0 are rejected, the second's 100 kept.
    std::vector<std::int32_t> draws;
    for (const std::int32_t stripes : {0, 100}) {
        // The stripes draw is scaled by 16, so 1600 comes out as 100. The last draw, 3, gives
        // stripe kind 4. The order of this array must match the order in which the controller
        // draws.
        const std::int32_t attempt[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, stripes * 16, 0, 0, 0, 0, 3};
        draws.insert(draws.end(), std::begin(attempt), std::end(attempt));
    }
    queueRandomValues(draws);
    controller->buttonClicked(kIdRandomize);
    // The queue outlives the click, so it is emptied to keep leftover draws from reaching later
    // tests.
    clearQueuedRandomValues();
    EXPECT_EQ(settings().stripeKind, 4);
    EXPECT_EQ(settings().merge, 1);
    EXPECT_EQ(settings().stripes, 100);
}

TEST_F(DialogTest, ResetGivesPlainSettingsAndKeepsTheSeed)
{
    // Neither value is the fixture's own (73 and 5), so the checks can tell a reset field from a
    // kept one.
    settings().overlap = 5;
    settings().randomSeed = 1234;
    open();
    controller->buttonClicked(kIdReset);
    EXPECT_EQ(settings().overlap, 73);
    EXPECT_EQ(settings().randomSeed, 1234);
    EXPECT_EQ(controller->settingsName(), "plain settings");
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 73);
    EXPECT_EQ(view.fields[kIdOverlapField], "73");
}

// Two slots hold the states, so Undo swaps between them: 50 goes to 73, back to 50, then to 73
// again.
TEST_F(DialogTest, UndoAlternatesBetweenTheTwoLatestStates)
{
    open();
    controller->mousePress(kOverlapLeft + 66, kOverlapY, MouseButton::Left, false);
    controller->mouseRelease(kOverlapLeft + 66, kOverlapY, MouseButton::Left);
    ASSERT_EQ(settings().overlap, 50);

    host.renders.clear();
    controller->buttonClicked(kIdUndo);
    EXPECT_EQ(settings().overlap, 73);
    EXPECT_EQ(controller->controlValue(kIdOverlapBar), 73);
    EXPECT_EQ(view.fields[kIdOverlapField], "73");
    EXPECT_EQ(host.readSlots, std::vector<int>{1});  // the snapshot taken before opening has its file
    EXPECT_EQ(host.renders.size(), 1u);

    controller->buttonClicked(kIdUndo);
    EXPECT_EQ(settings().overlap, 50);
    EXPECT_EQ(host.readSlots, std::vector<int>{1});  // the bar's snapshot lives in memory only
    controller->buttonClicked(kIdUndo);
    EXPECT_EQ(settings().overlap, 73);
}

// After opening, one slot is filled and there is nothing to go back to. Settings are compared byte
// by byte, so even a changed name would fail.
TEST_F(DialogTest, UndoWithoutAnEarlierSnapshotChangesNothing)
{
    open();
    const Settings before = settings();
    controller->buttonClicked(kIdUndo);
    EXPECT_EQ(std::memcmp(&before, &settings(), sizeof before), 0);
    EXPECT_TRUE(host.readSlots.empty());

    // The same must hold with both slots empty.
    emptyUndoSlots(m.undoSlots);
    controller->buttonClicked(kIdUndo);
    EXPECT_EQ(std::memcmp(&before, &settings(), sizeof before), 0);
}

TEST_F(DialogTest, EachCommandTakesTheSnapshotItIsDue)
{
    struct Case {
        int id;
        SnapshotKind due;
    };
    const Case cases[] = {
        {kIdNextGlue, SnapshotKind::InMemory},
        {kIdRandomize, SnapshotKind::InMemory},
        {kIdDice3, SnapshotKind::InMemory},
        {kIdDice3Small, SnapshotKind::InMemory},
        {kIdRandomseed, SnapshotKind::InMemory},
        {kIdReset, SnapshotKind::InMemory},
        {kIdPsd, SnapshotKind::InMemory},
        {kIdInfo, SnapshotKind::InMemory},
        {kIdLoad, SnapshotKind::WithFile},
        {kIdSave, SnapshotKind::None},
        {kIdZoomIn, SnapshotKind::None},
        {kIdZoomOut, SnapshotKind::None},
        {kIdZoom100, SnapshotKind::None},
        {kIdGallery, SnapshotKind::None},
        {kIdLogo, SnapshotKind::None},
        // Dot 1 holds the opening settings, so a click recalls it, and the well shows it.
        {kIdFirstDot, SnapshotKind::WithFile},
        {kIdThumbnailWell, SnapshotKind::WithFile},
    };
    // Load reads a preset of the same settings, so that every command of the table acts as a person sees it.
    ScratchFolder folder;
    const std::string preset = folder.file("p.sa9");
    Settings stored = settings();
    TiledImage noPicture;
    ASSERT_EQ(writePresetFile(preset.c_str(), stored, noPicture), kFileOk);
    // The first file dialog gets this path; any later one finds no answer left, which counts as
    // cancelled.
    view.fileAnswers = {preset};
    open();
    for (const Case& c : cases) {
        // A copy, because the click changes the slots in place and the old index is needed for
        // comparison.
        const UndoSlots before = m.undoSlots;
        // Files from earlier commands are forgotten, so the count below shows what this command
        // wrote.
        host.undoFiles.clear();
        controller->buttonClicked(c.id);
        const int latest = m.undoSlots.undoCurrent;
        if (c.due == SnapshotKind::None) {
            EXPECT_EQ(latest, before.undoCurrent) << "command " << c.id;
            continue;
        }
        // A new snapshot goes into the other slot, so a changed index shows that one was taken.
        EXPECT_NE(latest, before.undoCurrent) << "command " << c.id;
        EXPECT_TRUE(m.undoSlots.slotValid[latest]);
        // The slot's flag and the file actually written must agree, since Undo relies on the flag
        // to decide whether to read a file.
        EXPECT_EQ(m.undoSlots.slotHasFile[latest], c.due == SnapshotKind::WithFile) << "command " << c.id;
        EXPECT_EQ(host.undoFiles.count(latest), c.due == SnapshotKind::WithFile ? 1u : 0u) << "command " << c.id;
    }
}

// Cancel must bring back every byte, the name included, after a mix of commands, a list choice and
// typing.
TEST_F(DialogTest, CancelRestoresExactlyTheOpeningSettings)
{
    std::strcpy(settings().settingsName, "opening");
    open();
    const Settings opening = settings();
    controller->buttonClicked(kIdRandomize);
    controller->listChosen(kIdGlueList, 40);
    view.type(*controller, kIdOverlapField, "3");
    controller->buttonClicked(kIdReset);
    controller->buttonClicked(kIdRandomseed);
    // Makes sure the settings really differ first, or the comparison after Escape would prove
    // nothing.
    ASSERT_NE(std::memcmp(&opening, &settings(), sizeof opening), 0);

    controller->keyPressed(DialogKey::Escape);
    EXPECT_EQ(std::memcmp(&opening, &settings(), sizeof opening), 0);
    EXPECT_EQ(view.closedWith, DialogResult::Cancel);
    EXPECT_EQ(controller->dialogResult(), DialogResult::Cancel);
    // Cancel reports -128 to the host, whereas closing with Ok leaves the result at 0.
    EXPECT_EQ(host.result, -128);
    EXPECT_FALSE(view.timerRunning);

    // Events can still arrive after closing; they must not start another render.
    const std::size_t renders = host.renders.size();
    controller->buttonClicked(kIdReset);
    controller->timerFired();
    EXPECT_EQ(host.renders.size(), renders) << "a closed dialog does nothing";
}

TEST_F(DialogTest, OkReadsWhatTheControlsShow)
{
    struct Case {
        void (*close)(DialogController&);
    };
    const Case cases[] = {
        {[](DialogController& c) { c.keyPressed(DialogKey::Enter); }},
        {[](DialogController& c) { c.buttonClicked(kIdOk); }},
    };
    for (const Case& c : cases) {
        // Clears closedWith and the timer flag from the previous case. Assigning to the same
        // object keeps its address, which open() hands to the new controller.
        view = RecordingView();
        open();
        host.result = 0;
        // The value is still waiting on the timer when the dialog closes, so Ok itself must read
        // and clamp it: 250 becomes 100.
        view.type(*controller, kIdOverlapField, "250");
        c.close(*controller);
        EXPECT_EQ(settings().overlap, 100);
        EXPECT_EQ(view.closedWith, DialogResult::Ok);
        EXPECT_EQ(controller->dialogResult(), DialogResult::Ok);
        EXPECT_EQ(host.result, 0);
        EXPECT_FALSE(view.timerRunning);
    }
}

// The close box takes the same path as Escape: the reset to 73 is dropped and 12 returns.
TEST_F(DialogTest, TheCloseBoxCancels)
{
    settings().overlap = 12;
    open();
    controller->buttonClicked(kIdReset);
    controller->closeRequested();
    EXPECT_EQ(settings().overlap, 12);
    EXPECT_EQ(controller->dialogResult(), DialogResult::Cancel);
}

TEST_F(DialogTest, ThirtyTwoBitImagesCannotUseGlue)
{
    // The depth is set before open(), since the opening is where the glue controls are disabled.
    host.deep = true;
    settings().glue = 9;
    open();
    // at() throws when no state was recorded, so a control the controller never disabled cannot
    // pass as false.
    EXPECT_FALSE(view.enabledState.at(kIdGlueList));
    EXPECT_FALSE(view.enabledState.at(kIdNextGlue));
    EXPECT_FALSE(controller->controlEnabled(kIdGlueList));
    // The events are sent although the controls are disabled: the controller must refuse them
    // itself and not depend on the view to block them.
    controller->buttonClicked(kIdNextGlue);
    controller->listChosen(kIdGlueList, 0);
    EXPECT_EQ(settings().glue, 9);
    EXPECT_TRUE(controller->controlEnabled(kIdOverlapBar));
}

}  // namespace
}  // namespace dialogtest
