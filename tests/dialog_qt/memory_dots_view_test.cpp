// The memory dots and the thumbnail well in the Qt view under the offscreen platform: the pictures of the
// dots while pressed, held outside and released, hover feeding the well, and the dots kept from one opening
// to the next through the real module and its memory-dot map.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <cstdlib>
#include <string>

#include "dialog/control_table.h"
#include "hostkit/filter_host.h"
#include "hostkit/module.h"
#include "hostkit/run.h"
#include "settings/settings_ops.h"
#include "tests/dialog_qt/dialog_harness.h"
#include "tests/support/scratch_folder.h"

namespace {

using dialogtest::centreOf;
using dialogtest::OpenDialog;
using dialogtest::runDialog;
using dialogtest::testImage;
using dialogtest::waitFor;

QImage resourcePicture(const char* name)
{
    return QImage(QString(PRISMATORIA_SOURCE_DIR "/resources/dialog/") + name).convertToFormat(QImage::Format_ARGB32);
}

// The dot's 12 x 12 square as the view must paint it: white, the background picture over it, and the dot's
// picture at (0, 2).
QImage expectedDot(int id, const char* picture)
{
    const PixelRect r = controlRect(id);
    QImage square(r.width(), r.height(), QImage::Format_ARGB32);
    square.fill(Qt::white);
    QPainter painter(&square);
    painter.drawImage(0, 0, resourcePicture("background.png"), r.left, r.top, r.width(), r.height());
    painter.drawImage(0, 2, resourcePicture(picture));
    painter.end();
    return square.convertToFormat(QImage::Format_RGB32);
}

// The largest difference of a channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            most = std::max(
                {most, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return most;
}

constexpr const char* kDotPictures[] = {
    "dot_empty.png",
    "dot_empty_pressed.png",
    "dot_permanent.png",
    "dot_permanent_pressed.png",
    "dot_temporary.png",
    "dot_temporary_pressed.png",
    "dot_current_permanent.png",
    "dot_current_permanent_pressed.png",
    "dot_current_temporary.png",
    "dot_current_temporary_pressed.png",
};

// The dot's square in the grab is the picture (within the rounding of the window's own compositing), and
// the name of the closest picture otherwise.
testing::AssertionResult showsDot(const QImage& shot, int id, const char* picture)
{
    const PixelRect r = controlRect(id);
    const QImage shown = shot.copy(r.left, r.top, r.width(), r.height());
    if (largestDifference(shown, expectedDot(id, picture)) <= 3)
        return testing::AssertionSuccess();
    const char* closest = "";
    int best = 256;
    for (const char* other : kDotPictures)
        if (const int d = largestDifference(shown, expectedDot(id, other)); d < best) {
            best = d;
            closest = other;
        }
    return testing::AssertionFailure() << "dot " << id - 120 << " shows " << closest << ", not " << picture;
}

QImage grabOf(QWidget& window)
{
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage wellPicture(const QImage& shot)
{
    const PixelRect r = controlRect(kIdThumbnailWell);
    return shot.copy(r.left + kWellPictureInset, r.top + kWellPictureInset, kWellPictureSide, kWellPictureSide);
}

class MemoryDotsView : public dialogtest::OffscreenViewTest {};

// The pressed picture only while the button is held with the pointer inside; a release outside the dot
// still stores it.
TEST_F(MemoryDotsView, PressHoldAndReleaseOnADot)
{
    constexpr int kDot = kIdFirstDot + 2;
    hostkit::HostImage image = testImage(300, 200);
    Settings start{};
    resetSettingsToDefaults(start);
    const auto outcome = runDialog(image, start, [&](OpenDialog& open) {
        QDialog& w = open.window;
        EXPECT_TRUE(showsDot(grabOf(w), kDot, "dot_empty.png"));
        EXPECT_TRUE(showsDot(grabOf(w), kIdFirstDot, "dot_current_temporary.png"));
        QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, centreOf(kDot));
        EXPECT_TRUE(showsDot(grabOf(w), kDot, "dot_empty_pressed.png"));
        QTest::mouseMove(&w, centreOf(kDot) + QPoint(30, 0));
        EXPECT_TRUE(showsDot(grabOf(w), kDot, "dot_empty.png"));
        QTest::mouseMove(&w, centreOf(kDot));
        EXPECT_TRUE(showsDot(grabOf(w), kDot, "dot_empty_pressed.png"));
        QTest::mouseMove(&w, centreOf(kDot) + QPoint(-60, 40));
        QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, centreOf(kDot) + QPoint(-60, 40));
        const QImage shot = grabOf(w);
        EXPECT_TRUE(showsDot(shot, kDot, "dot_current_permanent.png"));
        EXPECT_TRUE(showsDot(shot, kIdFirstDot, "dot_temporary.png"));

        // Held on a stored dot: its darker picture; a right-click then empties it.
        QTest::mousePress(&w, Qt::RightButton, Qt::NoModifier, centreOf(kDot));
        EXPECT_TRUE(showsDot(grabOf(w), kDot, "dot_current_permanent_pressed.png"));
        QTest::mouseRelease(&w, Qt::RightButton, Qt::NoModifier, centreOf(kDot));
        EXPECT_TRUE(showsDot(grabOf(w), kDot, "dot_empty.png"));
    });
    EXPECT_EQ(outcome.result, 2);
}

// Hovering a dot puts its picture into the well; an empty dot leaves the frame's own inside.
TEST_F(MemoryDotsView, HoverFeedsTheWell)
{
    hostkit::HostImage image = testImage(300, 200);
    Settings start{};
    resetSettingsToDefaults(start);
    const auto outcome = runDialog(image, start, [&](OpenDialog& open) {
        QDialog& w = open.window;
        const QImage frame = resourcePicture("well_frame.png")
                                 .copy(kWellPictureInset, kWellPictureInset, kWellPictureSide, kWellPictureSide)
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage opening = wellPicture(grabOf(w));
        EXPECT_NE(opening, frame) << "the opening settings' dot is shown in the well";

        // The next glue mode in dot 5: a different picture.
        open.controller.buttonClicked(kIdNextGlue);
        QTest::mouseClick(&w, Qt::LeftButton, Qt::NoModifier, centreOf(kIdFirstDot + 4));
        const QImage fifth = wellPicture(grabOf(w));
        EXPECT_NE(fifth, opening);

        QTest::mouseMove(&w, centreOf(kIdFirstDot));
        EXPECT_EQ(wellPicture(grabOf(w)), opening);
        QTest::mouseMove(&w, QPoint(600, 100));
        EXPECT_EQ(wellPicture(grabOf(w)), opening) << "leaving the dots keeps the well";
        QTest::mouseMove(&w, centreOf(kIdFirstDot + 4));
        EXPECT_EQ(wellPicture(grabOf(w)), fifth);
        QTest::mouseMove(&w, centreOf(kIdFirstDot + 10));
        EXPECT_EQ(wellPicture(grabOf(w)), frame);
    });
    EXPECT_EQ(outcome.result, 2);
}

// Two runs of the real module with the dialog, replayed by the view library's test steps: permanent dots of
// the first run (a click and a right-click) come back as stored in the second, a Ctrl-click's temporary dot
// does not.
TEST_F(MemoryDotsView, PermanentDotsSurviveTheNextOpeningThroughTheModule)
{
    const char* plugins = std::getenv("PRISMATORIA_PLUGINS");
    const std::unique_ptr<hostkit::FilterModule> module =
        hostkit::findFilterModule(plugins ? plugins : PRISMATORIA_BINARY_DIR "/plugins");
    ASSERT_NE(module, nullptr);
    const std::string first = state.file("first.png");
    const std::string second = state.file("second.png");
    const auto run = [&](const std::string& steps) {
        setenv("PRISMATORIA_DIALOG_TEST_KEYS", steps.c_str(), 1);
        hostkit::HostImage image = testImage(120, 90);
        hostkit::FilterHost host(image);
        hostkit::RunOptions options;
        options.mayShowDialog = true;
        options.playMode = plugInDialogDisplay;
        const hostkit::RunOutcome outcome = hostkit::runFilter(module->entry(), host, options);
        unsetenv("PRISMATORIA_DIALOG_TEST_KEYS");
        return outcome.result;
    };
    EXPECT_EQ(run("click=122 rclick=125 ctrlclick=127 grab=" + first + " Escape"), userCanceledErr);
    EXPECT_EQ(run("grab=" + second + " Escape"), userCanceledErr);

    const QImage one = QImage(QString::fromStdString(first)).convertToFormat(QImage::Format_RGB32);
    const QImage two = QImage(QString::fromStdString(second)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(one.isNull());
    ASSERT_FALSE(two.isNull());
    struct Case {
        int id;
        const char* firstRun;
        const char* secondRun;
    };
    const Case cases[] = {
        {121, "dot_temporary.png", "dot_current_temporary.png"},
        {122, "dot_permanent.png", "dot_permanent.png"},
        {125, "dot_permanent.png", "dot_permanent.png"},
        {127, "dot_current_temporary.png", "dot_empty.png"},
        {130, "dot_empty.png", "dot_empty.png"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(showsDot(one, c.id, c.firstRun)) << "dot " << c.id - 120 << " in the first run";
        EXPECT_TRUE(showsDot(two, c.id, c.secondRun)) << "dot " << c.id - 120 << " in the second run";
    }
}

}  // namespace
