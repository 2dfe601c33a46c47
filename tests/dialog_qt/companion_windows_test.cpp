// The windows beside the main dialog under the offscreen platform, through the real view library and the
// real controller; and the About box and the refusal alert that the module shows through the library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "dialog/companion_windows.h"
#include "dialog/control_table.h"
#include "dialog/psd_size_dialog.h"
#include "dialog/qt/companion_windows.h"
#include "files/website.h"
#include "hostkit/filter_host.h"
#include "pluginapi/basics.h"
#include "settings/settings_ops.h"
#include "tests/dialog_qt/dialog_harness.h"
#include "tests/support/default_settings.h"
#include "tests/support/module_fixture.h"

namespace {

using dialogtest::centreOf;
using dialogtest::OpenDialog;
using dialogtest::runDialog;
using dialogtest::testImage;
using dialogtest::waitFor;

// A control's tip from the string table, and the words a shown tip says, whether plain or wrapped.
QString tipOf(int id)
{
    // A tip's string number is the base plus the control's identifier. The text is a string_view,
    // which need not end in a zero, so its length is passed along.
    const std::string_view text = tooltipText(kTooltipStringBase + id);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString wordsOf(const QString& tip)
{
    // Plain tips bypass the HTML parser, which would fold their spaces and could take a "<" for
    // the start of a tag.
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

// Qt's list of top-level widgets includes hidden ones, hence the test for visibility: a closed
// window does not count as shown. The list does not own the windows, so ask again after one has
// closed.
QList<QWidget*> shownWindows(const char* title)
{
    QList<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == QString::fromUtf8(title))
            windows.append(w);
    return windows;
}

// A control of a companion window by its identifier.
template <typename Widget>
Widget* controlOf(QWidget* window, int id)
{
    // The search reaches nested children and the first match wins. A child without the property
    // reads as 0, so an identifier of 0 would find the first unmarked one.
    for (Widget* child : window->findChildren<Widget*>())
        if (child->property(dialogqt::kControlIdProperty).toInt() == id)
            return child;
    return nullptr;
}

// Every child widget lies within its window.
void expectInside(QWidget* window)
{
    // A child's geometry is in its parent's coordinates, so it can be compared with the window's
    // rect for direct children but not for deeper ones.
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(window->rect().contains(child->geometry()))
            << window->windowTitle().toStdString() << ": a child at " << child->x() << "," << child->y() << " "
            << child->width() << "x" << child->height() << " in " << window->width() << "x" << window->height();
}

class CompanionWindows : public dialogtest::OffscreenViewTest {};

TEST_F(CompanionWindows, OneAboutAndOneInfoBesideAUsableDialogAndCancelClosesThem)
{
    hostkit::HostImage image = testImage(300, 200);
    const auto outcome = runDialog(image, defaultSettings(), [](OpenDialog& open) {
        QDialog& w = open.window;
        for (int i = 0; i < 2; ++i) {
            // The click on the logo goes to the dialog window itself, while Info is a child button
            // found by its position. The second round asks for both windows again while the first
            // ones are open.
            QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, centreOf(controlRect(kIdLogo)));
            qobject_cast<QPushButton*>(w.childAt(centreOf(controlRect(kIdInfo))))->click();
            QTest::qWait(50);
        }
        ASSERT_TRUE(
            waitFor([] { return !shownWindows(kAboutTitle).empty() && !shownWindows(kInfoTitle).empty(); }, 2000));
        // A second copy opened by mistake gets time to appear before the windows are counted.
        QTest::qWait(100);
        EXPECT_EQ(shownWindows(kAboutTitle).size(), 1);
        EXPECT_EQ(shownWindows(kInfoTitle).size(), 1);
        expectInside(shownWindows(kAboutTitle).front());
        expectInside(shownWindows(kInfoTitle).front());
        EXPECT_NE(controlOf<QPushButton>(shownWindows(kAboutTitle).front(), kAboutWebsiteButtonId), nullptr);

        // The main dialog stays usable while they are open.
        QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, QPoint(controlRect(kIdWarpingBar).left + 126, 136));
        EXPECT_EQ(open.controller.controlValue(kIdWarpingBar), 100);

        qobject_cast<QPushButton*>(w.childAt(centreOf(controlRect(kIdCancel))))->click();
        EXPECT_TRUE(waitFor([&] { return !w.isVisible(); }, 2000));
        EXPECT_TRUE(shownWindows(kAboutTitle).empty());
        EXPECT_TRUE(shownWindows(kInfoTitle).empty());
    });
    // Cancel ends the run with 2 and hands back the settings from the opening, although the bar
    // stood at 100 by then.
    EXPECT_EQ(outcome.result, 2);
    EXPECT_EQ(outcome.settings.warping, defaultSettings().warping);
}

// The About and Info boxes are as large as what they show with an even margin around it: no white strip
// beside the quick-reference panel, and the Info box no wider than 760 pixels.
TEST_F(CompanionWindows, AboutAndInfoFitWhatTheyShow)
{
    hostkit::HostImage image = testImage(300, 200);
    runDialog(image, defaultSettings(), [](OpenDialog& open) {
        QDialog& w = open.window;
        QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, centreOf(controlRect(kIdLogo)));
        QTest::mouseClick(qobject_cast<QPushButton*>(w.childAt(centreOf(controlRect(kIdInfo)))), Qt::LeftButton);
        ASSERT_TRUE(
            waitFor([] { return !shownWindows(kAboutTitle).empty() && !shownWindows(kInfoTitle).empty(); }, 2000));
        for (const char* title : {kAboutTitle, kInfoTitle}) {
            QWidget* box = shownWindows(title).front();
            // A null rectangle united with another gives the other, so no first child is needed as
            // a seed. QRect's right is its last column: in a box 100 wide, content from 10 to 89
            // leaves 100 - 1 - 89 = 10 on the right, equal to the left.
            QRect content;
            for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                content = content.united(child->geometry());
            EXPECT_NEAR(content.left(), box->width() - 1 - content.right(), 2) << title << ": left and right margins";
            EXPECT_NEAR(content.top(), box->height() - 1 - content.bottom(), 2) << title << ": top and bottom margins";
            EXPECT_GT(content.left(), 0) << title;
        }
        QWidget* info = shownWindows(kInfoTitle).front();
        EXPECT_LE(info->width(), 760);
        EXPECT_GE(info->width(), 702) << "the whole panel";
    });
}

TEST_F(CompanionWindows, PsdSizeDialogFollowsTheProportionsAndComesToTheFront)
{
    hostkit::HostImage image = testImage(400, 300);
    runDialog(image, defaultSettings(), [](OpenDialog& open) {
        QDialog& w = open.window;
        auto* psd = qobject_cast<QPushButton*>(w.childAt(centreOf(controlRect(kIdPsd))));
        psd->click();
        ASSERT_TRUE(waitFor([] { return !shownWindows(kPsdSizeTitle).empty(); }, 2000));
        auto* box = qobject_cast<QDialog*>(shownWindows(kPsdSizeTitle).front());
        expectInside(box);
        auto* width = controlOf<QLineEdit>(box, kPsdSizeWidthField);
        auto* height = controlOf<QLineEdit>(box, kPsdSizeHeightField);
        ASSERT_TRUE(width && height);
        EXPECT_EQ(width->text(), "400");
        EXPECT_TRUE(controlOf<QRadioButton>(box, kPsdSameSizeRadio)->isChecked());

        // With the proportions of 400 x 300 held, the field typed in drives the other: 800 wide
        // gives 800 * 300 / 400 = 600 high, and 150 high gives 200 wide.
        controlOf<QRadioButton>(box, kPsdSameProportionsRadio)->click();
        // Key focus needs an active window, and activation comes through the event loop, so typing
        // waits for it. selectAll then makes the digits replace the old number instead of joining
        // it.
        box->activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == box; }, 2000));
        width->setFocus();
        width->selectAll();
        QTest::keyClicks(width, "800");
        EXPECT_EQ(height->text(), "600");
        height->setFocus();
        height->selectAll();
        QTest::keyClicks(height, "150");
        EXPECT_EQ(width->text(), "200");

        // A second request brings the open one to the front instead of opening another.
        w.activateWindow();
        ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &w; }, 2000));
        psd->click();
        EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == box; }, 2000));
        EXPECT_EQ(shownWindows(kPsdSizeTitle).size(), 1);
        // The 200 from the typing above shows that this is the same window; a fresh one starts
        // from the image's 400.
        EXPECT_EQ(width->text(), "200");

        // Its Cancel stores nothing and lets the next request open a fresh one.
        controlOf<QPushButton>(box, kPsdSizeCancel)->click();
        EXPECT_TRUE(waitFor([] { return shownWindows(kPsdSizeTitle).empty(); }, 2000));
        EXPECT_FALSE(open.controller.companions().isOpen(CompanionWindow::PsdSize));
        psd->click();
        ASSERT_TRUE(waitFor([] { return !shownWindows(kPsdSizeTitle).empty(); }, 2000));
        // The field is looked up again because the earlier pointers belong to the closed window.
        // Reading 400 and not 200 shows that the cancelled size was not kept.
        EXPECT_EQ(controlOf<QLineEdit>(shownWindows(kPsdSizeTitle).front(), kPsdSizeWidthField)->text(), "400");
    });
}

TEST_F(CompanionWindows, EveryControlHasItsTooltipAndATipHidesOffItsControl)
{
    hostkit::HostImage image = testImage(300, 200);
    runDialog(image, defaultSettings(), [](OpenDialog& open) {
        QDialog& w = open.window;
        // These four are child widgets that carry their tip themselves. The bars, the dots and the
        // well are asked for theirs through the dialog window, with the help event below.
        for (const int id : {kIdPsd, kIdOk, kIdGlueList, kIdOverlapField})
            EXPECT_EQ(wordsOf(w.childAt(centreOf(controlRect(id)))->toolTip()), tipOf(id)) << id;

        // Sending the help event directly replaces resting the pointer on a spot and waiting. The
        // event takes the position twice, in window and in screen coordinates.
        const auto help = [&w](QPoint at) {
            QHelpEvent event(QEvent::ToolTip, at, w.mapToGlobal(at));
            QApplication::sendEvent(&w, &event);
        };
        help(centreOf(controlRect(kIdOverlapBar)));
        ASSERT_TRUE(waitFor([] { return QToolTip::isVisible(); }, 2000));
        EXPECT_EQ(wordsOf(QToolTip::text()), tipOf(kIdOverlapBar));

        // The pointer passing onto another control hides the tip on show.
        QTest::mouseMove(&w, centreOf(controlRect(kIdSoftnessBar)));
        EXPECT_TRUE(waitFor([] { return !QToolTip::isVisible(); }, 2000));
        help(centreOf(controlRect(kIdFirstDot)));
        ASSERT_TRUE(waitFor([] { return QToolTip::isVisible(); }, 2000));
        EXPECT_EQ(wordsOf(QToolTip::text()), tipOf(kIdFirstDot));

        // The tips of the dots and the well cover neither the well, which shows the dot's picture, nor the dot.
        const auto onScreen = [&w](int id) {
            const PixelRect r = controlRect(id);
            return QRect(w.mapToGlobal(QPoint(r.left, r.top)), QSize(r.width(), r.height()));
        };
        const int pointedAt[] = {kIdFirstDot,      kIdFirstDot + 4,  kIdFirstDot + 12,
                                 kIdFirstDot + 21, kIdFirstDot + 24, kIdThumbnailWell};
        for (const int id : pointedAt) {
            help(centreOf(controlRect(id)));
            // The previous control's tip may still be up, so visibility alone proves nothing; the
            // words must be those of this control.
            ASSERT_TRUE(waitFor([&] { return QToolTip::isVisible() && wordsOf(QToolTip::text()) == tipOf(id); }, 2000))
                << id;
            QWidget* tip = nullptr;
            // QToolTip gives out its text but not its widget, so the label is found by the object
            // name Qt gives it.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible())
                    tip = top;
            ASSERT_NE(tip, nullptr);
            EXPECT_FALSE(tip->frameGeometry().intersects(onScreen(kIdThumbnailWell))) << "the tip of " << id;
            EXPECT_FALSE(tip->frameGeometry().intersects(onScreen(id))) << "the tip of " << id;
        }
    });
}

// The module's own windows: the alert of a host without advanceState, and the About box of the host's
// About command, whose website button hands the address to $BROWSER.
class ModuleWindows : public testsupport::BuiltModuleTest {
protected:
    void SetUp() override
    {
        testsupport::BuiltModuleTest::SetUp();
        // Qt reads the platform when the application object is built, so this has to be set before
        // the module shows a window.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override
    {
        // The variable belongs to the whole process; left set, it would pass its steps on to the
        // next test.
        unsetenv("PRISMATORIA_DIALOG_TEST_KEYS");
        testsupport::BuiltModuleTest::TearDown();
    }
};

TEST_F(ModuleWindows, AHostWithoutAdvanceStateSeesTheAlertAndTheRefusal)
{
    ASSERT_TRUE(module_);
    const std::string picture = (state_ / "alert.png").string();
    // The steps act while the alert is up: a picture of it is saved, then Return dismisses it, so
    // that the Start call can come back without a user.
    setenv("PRISMATORIA_DIALOG_TEST_KEYS", ("grabtop=" + picture + " Return").c_str(), 1);
    hostkit::HostImage image = testImage(40, 30);
    hostkit::FilterHost host(image);
    ASSERT_EQ(host.call(module_->entry(), filterSelectorParameters), noErr);
    ASSERT_EQ(host.call(module_->entry(), filterSelectorPrepare), noErr);
    // The callback is removed after Parameters and Prepare have passed with it in place, so the
    // refusal comes from Start.
    host.record.advanceState = nullptr;
    EXPECT_EQ(host.call(module_->entry(), filterSelectorStart), kResultRefused);
    // A picture that was not written loads as a null image, so a readable one proves that a window
    // was up. Its width then tells the alert from the main dialog.
    const QImage shown(QString::fromStdString(picture));
    ASSERT_FALSE(shown.isNull()) << "the alert was not on show";
    EXPECT_LT(shown.width(), kDialogWidth);
    EXPECT_TRUE(shownWindows(kAlertTitle).empty());
}

TEST_F(ModuleWindows, TheAboutCommandShowsTheBoxAndItsButtonOpensTheWebsite)
{
    ASSERT_TRUE(module_);
    const std::filesystem::path browser = state_ / "browser.sh";
    const std::filesystem::path asked = state_ / "asked.txt";
    // This script plays the browser. It writes its argument to a .part file and then renames it,
    // so the loop below cannot find a half-written file, and it adds no newline, which keeps the
    // comparison exact. The stream is a temporary, closed at the end of the statement and so
    // before the script runs.
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << asked.string() << ".part' && mv '"
                           << asked.string() << ".part' '" << asked.string() << "'\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    setenv("BROWSER", browser.c_str(), 1);
    const std::string picture = (state_ / "about.png").string();
    setenv("PRISMATORIA_DIALOG_TEST_KEYS", ("grabtop=" + picture + " click=5").c_str(), 1);
    AboutRecord about{};
    // Starting from 7 makes sure that the noErr checked below was written by the module.
    int16 result = 7;
    std::intptr_t data = 0;
    // The About command is given an AboutRecord in place of the filter record, so the entry point
    // is called directly and not through FilterHost.
    module_->entry()(filterSelectorAbout, &about, &data, &result);
    unsetenv("BROWSER");
    EXPECT_EQ(result, noErr);
    EXPECT_FALSE(QImage(QString::fromStdString(picture)).isNull()) << "the About box was not on show";
    // The script is a process of its own and may finish after the call has returned. The wait is
    // bounded at 500 * 10 ms, about five seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(asked); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(asked);
    const std::string address((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(address, kWebsiteAddress);
}

}  // namespace
