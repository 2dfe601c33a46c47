// The companion windows as the controller opens and closes them, the PSD size dialog's rules, the PSD
// export from the dialog, and the tooltip texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

#include "dialog/psd_size_dialog.h"
#include "io/file_io.h"
#include "tests/dialog/dialog_fixture.h"

namespace {

using dialogtest::DialogTest;

// Drives the dialog controller through a recording view and host, and checks the size form and its
// field parser on their own. A PSD export passes through several stages: the button opens the size
// dialog, its accepted choice is stored in the parameters, a save dialog supplies the path, and
// the export runs from the progress window and reaches the host. Tests queue the answers the view
// will give before they trigger a step, then read what view and host recorded. Those recordings
// last for a whole test, so loops reset them on each round.
int countOf(const std::vector<CompanionWindow>& windows, CompanionWindow w)
{
    return static_cast<int>(std::count(windows.begin(), windows.end(), w));
}

// A click on the logo is a press and a release on the painted control.
void clickLogo(DialogController& c)
{
    // Press and release use the same point, 5 pixels in from the corner, so that both land on the
    // logo.
    const PixelRect r = controlRect(kIdLogo);
    c.mousePress(r.left + 5, r.top + 5, MouseButton::Left, false);
    c.mouseRelease(r.left + 5, r.top + 5, MouseButton::Left);
}

// Characters are dropped first and the number is read afterwards, so "12.5" becomes 125 and not
// 12. A sign survives the dropping but ends a number already begun, which is why "1-2" gives 1.
// Text without digits gives 0, and values beyond 32 bits stop at the nearest limit.
TEST(PsdSizeField, DropsEverythingButDigitsAndSigns)
{
    const struct {
        const char* text;
        std::int32_t value;
    } cases[] = {
        {"1,024", 1024},
        {"12.5", 125},
        {"", 0},
        {"px", 0},
        {"-5", -5},
        {"+7", 7},
        {" 6 4 0 ", 640},
        {"1-2", 1},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parsePsdSizeField(c.text), c.value) << '"' << c.text << '"';
}

// The form takes the input's size, the stored mode and the stored custom size, in that order. All
// cases pass 640 x 480 as the custom size, but only mode 3 shows it; the others show the input's
// 400 x 300.
TEST(PsdSizeForm, OpensWithTheStoredChoice)
{
    const struct {
        std::int32_t mode;
        const char* width;
        const char* height;
        int radio;
    } cases[] = {
        {1, "400", "300", kPsdSameSizeRadio},
        {2, "400", "300", kPsdSameProportionsRadio},
        {3, "640", "480", kPsdCustomSizeRadio},
        {0, "400", "300", kPsdSameSizeRadio},  // a mode of an older record counts as the same size
    };
    for (const auto& c : cases) {
        const PsdSizeForm form(400, 300, c.mode, 640, 480);
        EXPECT_EQ(form.fieldText(kPsdSizeWidthField), c.width) << c.mode;
        EXPECT_EQ(form.fieldText(kPsdSizeHeightField), c.height) << c.mode;
        EXPECT_EQ(form.selectedRadio(), c.radio) << c.mode;
    }
}

TEST(PsdSizeForm, SameProportionsFollowTheFocusedField)
{
    // Opens as a custom size of 100 x 100 for an input of 400 x 300, so selecting the proportions
    // gives a height of 100 * 300 / 400 = 75.
    PsdSizeForm form(400, 300, 3, 100, 100);
    form.selectRadio(kPsdSameProportionsRadio);
    EXPECT_EQ(form.fieldText(kPsdSizeHeightField), "75") << "selecting the radio sets the height from the width";

    // The last argument says whether the field has the focus. The focused field leads and the
    // other follows: 800 * 300 / 400 = 600 here, and in the other direction 150 * 400 / 300 = 200
    // below.
    form.fieldTyped(kPsdSizeWidthField, "800", true);
    EXPECT_EQ(form.fieldText(kPsdSizeHeightField), "600");
    form.fieldTyped(kPsdSizeHeightField, "150", true);
    EXPECT_EQ(form.fieldText(kPsdSizeWidthField), "200");
    // The choice holds the mode, the width and the height; mode 2 stands for the same proportions.
    EXPECT_EQ(form.accept(), (PsdSizeChoice{2, 200, 150}));

    // A field without the focus changes alone; and "1,000" is read as 1000 on the way.
    form.fieldTyped(kPsdSizeWidthField, "999", false);
    EXPECT_EQ(form.fieldText(kPsdSizeHeightField), "150");
    form.fieldTyped(kPsdSizeWidthField, "1,000", true);
    EXPECT_EQ(form.fieldText(kPsdSizeHeightField), "750");

    // An input without width or height gives no proportions to follow.
    PsdSizeForm empty(0, 0, 2, 100, 100);
    // Both fields are typed with the focus, yet each keeps its own number: a side of 0 must not be
    // used as a divisor or set the other field to 0.
    empty.fieldTyped(kPsdSizeWidthField, "50", true);
    empty.fieldTyped(kPsdSizeHeightField, "70", true);
    EXPECT_EQ(empty.fieldText(kPsdSizeWidthField), "50");
    EXPECT_EQ(empty.fieldText(kPsdSizeHeightField), "70");
}

TEST(PsdSizeForm, TypingWithSameSizeSwitchesToCustomAndSameSizeRefills)
{
    PsdSizeForm form(400, 300, 1, 100, 100);
    // Typing one side changes the mode but leaves the other side alone. The field may still hold
    // "12.5"; the accepted width is the parsed 125.
    form.fieldTyped(kPsdSizeWidthField, "12.5", true);
    EXPECT_EQ(form.selectedRadio(), kPsdCustomSizeRadio);
    EXPECT_EQ(form.fieldText(kPsdSizeHeightField), "300");
    EXPECT_EQ(form.accept(), (PsdSizeChoice{3, 125, 300}));

    // Going back to the same size replaces the typed width with the input's, so the earlier 125 is
    // lost.
    form.selectRadio(kPsdSameSizeRadio);
    EXPECT_EQ(form.fieldText(kPsdSizeWidthField), "400");
    EXPECT_EQ(form.accept(), (PsdSizeChoice{1, 400, 300}));
    form.selectRadio(42);  // not a radio of the dialog
    EXPECT_EQ(form.selectedRadio(), kPsdSameSizeRadio);
}

// Clamping to 2 through 30000 happens on accept, after the text is parsed: an empty field is 0 and
// becomes 2, "-8" becomes 2, and "99999999999" is first held at the 32-bit limit and then cut to
// 30000. "5x5" loses its letter and passes as 55.
TEST(PsdSizeForm, OkClampsEachSide)
{
    const struct {
        const char* width;
        const char* height;
        PsdSizeChoice choice;
    } cases[] = {
        {"", "1", {3, 2, 2}},
        {"30001", "-8", {3, 30000, 2}},
        {"2", "30000", {3, 2, 30000}},
        {"99999999999", "5x5", {3, 30000, 55}},
    };
    for (const auto& c : cases) {
        PsdSizeForm form(400, 300, 3, 100, 100);
        form.fieldTyped(kPsdSizeWidthField, c.width, true);
        form.fieldTyped(kPsdSizeHeightField, c.height, true);
        EXPECT_EQ(form.accept(), c.choice) << c.width << " x " << c.height;
    }
}

TEST_F(DialogTest, AboutAndInfoOpenOnceUntilTheyClose)
{
    // Each request is made twice, so the counts of 1 below show that the second one was ignored
    // while the box was open.
    DialogController& c = open();
    clickLogo(c);
    clickLogo(c);
    c.buttonClicked(kIdInfo);
    c.buttonClicked(kIdInfo);
    EXPECT_EQ(countOf(view.shown, CompanionWindow::About), 1);
    EXPECT_EQ(countOf(view.shown, CompanionWindow::Info), 1);
    EXPECT_TRUE(view.raised.empty()) << "a second About or Info request does nothing";

    // Once a box has closed (its button, its close box, the Info box's own check) the next request opens one.
    c.companionClosed(CompanionWindow::About, 5);
    // The view reports a closed box through this call. Without it the controller still counts the
    // box as open and ignores later requests.
    c.companionClosed(CompanionWindow::Info, 1);
    clickLogo(c);
    c.buttonClicked(kIdInfo);
    EXPECT_EQ(countOf(view.shown, CompanionWindow::About), 2);
    EXPECT_EQ(countOf(view.shown, CompanionWindow::Info), 2);
    // This list holds the windows that the controller told the view to close; boxes that closed by
    // themselves must not appear in it.
    EXPECT_TRUE(view.closedCompanions.empty());
}

TEST_F(DialogTest, ClosingTheMainDialogClosesTheOpenCompanionsWithoutEffect)
{
    // OK and Cancel of the main dialog must treat the companions alike; only the final result
    // differs.
    for (const int close : {kIdCancel, kIdOk}) {
        view = dialogtest::RecordingView{};
        DialogController& c = open();
        c.buttonClicked(kIdInfo);
        c.buttonClicked(kIdPsd);
        clickLogo(c);
        // About is already closed when the main dialog closes, so it must be missing from the list
        // checked below.
        c.companionClosed(CompanionWindow::About, 1);
        // A path is ready for the save dialog, so an export started by mistake would get through
        // to the host and be noticed.
        view.fileAnswers = {"/tmp/never.psd"};
        c.buttonClicked(close);
        EXPECT_EQ(view.closedCompanions,
                  (std::vector<CompanionWindow>{CompanionWindow::Info, CompanionWindow::PsdSize}))
            << close;
        EXPECT_FALSE(c.companions().isOpen(CompanionWindow::Info));
        // An OK that the size dialog reports after the main dialog closed starts nothing.
        c.psdSizeAccepted(PsdSizeChoice{3, 50, 60});
        EXPECT_TRUE(view.fileRequests.empty()) << close;
        EXPECT_TRUE(host.exports.empty()) << close;
        EXPECT_EQ(view.closedWith, close == kIdOk ? DialogResult::Ok : DialogResult::Cancel);
    }
}

TEST_F(DialogTest, PsdButtonOpensTheSizeDialogOrBringsItToTheFront)
{
    // The rectangle is given as top, left, bottom, right, so the input is 400 wide and 300 high.
    host.filter = PixelRect{0, 0, 300, 400};
    DialogController& c = open();
    c.buttonClicked(kIdPsd);
    c.buttonClicked(kIdPsd);
    // The second click finds the size dialog open and raises it, so its fields are not set up
    // again and typed text is kept.
    ASSERT_EQ(view.psdOpenings.size(), 1u);
    EXPECT_EQ(view.raised, std::vector<CompanionWindow>{CompanionWindow::PsdSize});
    EXPECT_EQ(view.psdOpenings[0].fieldText(kPsdSizeWidthField), "400") << "same size as the input";
    EXPECT_EQ(view.psdOpenings[0].fieldText(kPsdSizeHeightField), "300");

    // Cancel of the size dialog stores nothing; the next request opens a fresh one.
    c.companionClosed(CompanionWindow::PsdSize, 2);
    c.buttonClicked(kIdPsd);
    EXPECT_EQ(view.psdOpenings.size(), 2u);
    // Mode 1 is still stored, because only an accepted size changes the parameters.
    EXPECT_EQ(m.parameters.psdSizeMode, 1);
}

TEST_F(DialogTest, PsdSizeOkSavesAndExportsAndTheNextOpeningShowsTheCustomSize)
{
    host.filter = PixelRect{0, 0, 300, 400};
    DialogController& c = open();
    c.buttonClicked(kIdPsd);
    // Clears the cursors recorded so far, so that the pair checked below belongs to the export
    // alone.
    view.cursors.clear();
    view.fileAnswers = {"/tmp/out/result.psd"};
    c.psdSizeAccepted(PsdSizeChoice{3, 640, 480});
    ASSERT_EQ(view.fileRequests.size(), 1u);
    EXPECT_EQ(view.fileRequests[0].kind.purpose, FileDialogPurpose::SavePsd);
    EXPECT_EQ(view.fileRequests[0].proposedName, "Prismatoria result.psd");
    ASSERT_EQ(host.exports.size(), 1u);
    EXPECT_EQ(host.exports[0].path, "/tmp/out/result.psd");
    EXPECT_EQ(host.exports[0].size, (PsdSizeChoice{3, 640, 480}));
    EXPECT_EQ(view.cursors, (std::vector<CursorKind>{CursorKind::Wait, CursorKind::Arrow}));

    // The accepted choice was stored as mode 3, so a newly opened form starts from 640 x 480 and
    // not from the input's size.
    c.buttonClicked(kIdPsd);
    ASSERT_EQ(view.psdOpenings.size(), 2u);
    EXPECT_EQ(view.psdOpenings[1].fieldText(kPsdSizeWidthField), "640");
    EXPECT_EQ(view.psdOpenings[1].fieldText(kPsdSizeHeightField), "480");
    EXPECT_EQ(view.psdOpenings[1].selectedRadio(), kPsdCustomSizeRadio);
}

TEST_F(DialogTest, PsdExportRunsOnlyFromTheProgressWindowsTimerAndStopsWhenAsked)
{
    // Each case stops the export at a different stage. An empty file name is a cancelled save
    // dialog. The answers are what the progress window replies when the export asks whether to go
    // on: {true, false} lets it continue once and then stops it, and an empty list never stops it.
    struct Case {
        const char* what;
        const char* file;
        bool closedEarly;
        std::vector<bool> answers;
        int windows;
        int exports;
        bool finished;
    };
    const Case cases[] = {
        {"save dialog cancelled", "", false, {}, 0, 0, false},
        {"progress window closed before its timer", "/tmp/a.psd", true, {}, 1, 0, false},
        {"Cancel during the export", "/tmp/a.psd", false, {true, false}, 1, 1, false},
        {"export to the end", "/tmp/a.psd", false, {}, 1, 1, true},
    };
    for (const Case& k : cases) {
        view = dialogtest::RecordingView{};
        host.exports.clear();
        DialogController& c = open();
        c.buttonClicked(kIdPsd);
        view.fileAnswers = {k.file};
        view.progressClosedEarly = k.closedEarly;
        view.progressAnswers = k.answers;
        c.psdSizeAccepted(PsdSizeChoice{2, 200, 150});
        EXPECT_EQ(m.parameters.psdSizeMode, 2) << k.what << ": OK stores the size before the save dialog";
        EXPECT_EQ(view.progressWindows, k.windows) << k.what;
        ASSERT_EQ(static_cast<int>(host.exports.size()), k.exports) << k.what;
        // The first two cases never reach the host, so there is no first export to look at.
        if (k.exports > 0) {
            EXPECT_EQ(host.exports[0].finished, k.finished) << k.what;
        }
        // The size dialog counts as closed once its OK is handled, however the export ends.
        EXPECT_FALSE(c.companions().isOpen(CompanionWindow::PsdSize)) << k.what;
    }
}

TEST_F(DialogTest, AFailedPsdExportIsSaidOnTheStatusLineAndAStoppedOneIsNot)
{
    DialogController& c = open();
    c.buttonClicked(kIdPsd);
    view.fileAnswers = {"/tmp/out/stopped.psd"};
    // The first progress question is answered with a stop. The user asked for that, so the status
    // line keeps the settings name.
    view.progressAnswers = {false};
    c.psdSizeAccepted(PsdSizeChoice{1, 0, 0});
    EXPECT_EQ(c.settingsName(), std::string(settings().settingsName));

    host.exportResult = kFileCannotOpen;
    c.buttonClicked(kIdPsd);
    view.fileAnswers = {"/tmp/out/failed.psd"};
    c.psdSizeAccepted(PsdSizeChoice{1, 0, 0});
    // The note gives the file name without its folder.
    EXPECT_EQ(c.settingsName(), "PSD not written: failed.psd");
    c.buttonClicked(kIdNextGlue);
    EXPECT_EQ(c.settingsName(), std::string(settings().settingsName)) << "the next command clears the note";
}

TEST_F(DialogTest, TheAboutBoxsWebsiteButtonGoesToTheHost)
{
    DialogController& c = open();
    clickLogo(c);
    // The request is only counted by the test host.
    c.openWebsite();
    EXPECT_EQ(host.websiteOpenings, 1);
}

TEST(Tooltips, EveryControlExplainsItselfWithinTheLimit)
{
    for (const ControlDescriptor& d : controlTable()) {
        // A control's tooltip is looked up by a base number plus the control's identifier.
        const std::string_view text = tooltipText(kTooltipStringBase + d.id);
        EXPECT_FALSE(text.empty()) << "control " << d.id;
        EXPECT_LE(text.size(), kTooltipTextCapacity) << "control " << d.id;
    }
    // A number field and a caption say what their bar says; ids outside 1..199 and without a control say
    // nothing.
    EXPECT_TRUE(tooltipText(kTooltipStringBase + 7).starts_with(tooltipText(kTooltipStringBase + kIdOverlapBar)));
    // The caption repeats the bar's text exactly, while the number field starts with that text and
    // also states the range.
    EXPECT_EQ(tooltipText(kTooltipStringBase + 14), tooltipText(kTooltipStringBase + kIdOverlapBar));
    EXPECT_NE(tooltipText(kTooltipStringBase + 7).find("0 to 100"), std::string_view::npos);
    // 700 + 1 and 700 + 199 are the two ends of the identifier range, and 699 to 901 also tries
    // numbers beyond it; each lookup has to return an empty text and not fail.
    for (const int stringId : {700, 699, 900, 901, 700 + 1, 700 + 199})
        EXPECT_TRUE(tooltipText(stringId).empty()) << stringId;
}

}  // namespace
