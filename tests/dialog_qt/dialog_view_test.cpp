// The Qt view of the main dialog under the offscreen platform: QTest mouse and key events at the control
// table's coordinates, pixels read back from a grab of the window, through the real view library and the
// real controller.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QScreen>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "dialog/companion_windows.h"
#include "dialog/control_table.h"
#include "dialog/dialog_library.h"
#include "settings/settings_ops.h"
#include "tests/dialog_qt/dialog_harness.h"
#include "tests/support/default_settings.h"
#include "tests/support/scratch_folder.h"

namespace {

using dialogtest::centreOf;
using dialogtest::OpenDialog;
using dialogtest::runDialog;
using dialogtest::testImage;
using dialogtest::waitFor;

QPoint at(PixelRect r, int dx, int dy)
{
    return QPoint(r.left + dx, r.top + dy);
}

QImage grabOf(QDialog& window)
{
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool dark(QRgb pixel)
{
    return qGray(pixel) < 110;
}

// The columns [first, last] holding dark pixels within rows [top, bottom) and columns [left, right).
std::optional<std::pair<int, int>> darkColumns(const QImage& image, int left, int top, int right, int bottom)
{
    std::optional<std::pair<int, int>> span;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (dark(image.pixel(x, y))) {
                if (!span)
                    span = {x, x};
                span->first = std::min(span->first, x);
                span->second = std::max(span->second, x);
            }
    return span;
}

// Mnemonics act in the active window only.
void activate(QDialog& window)
{
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(waitFor([&] { return QApplication::activeWindow() == &window; }, 2000));
}

template <typename Widget>
Widget* controlAt(QDialog& window, int id)
{
    return qobject_cast<Widget*>(window.childAt(centreOf(controlRect(id))));
}

class DialogView : public dialogtest::OffscreenViewTest {};

// Client size, title, every native control at its rectangle, the kinds of buttons, the Tab order.
TEST_F(DialogView, OpensWithEveryNativeControlAtItsRectangle)
{
    hostkit::HostImage image = testImage(300, 200);
    const auto outcome = runDialog(image, defaultSettings(), [](OpenDialog& open) {
        QDialog& w = open.window;
        EXPECT_EQ(w.size(), QSize(kDialogWidth, kDialogHeight));
        EXPECT_EQ(w.windowTitle(), QString("Prismatoria"));
        QWidget* previous = nullptr;
        for (const ControlDescriptor& c : controlTable()) {
            const bool native = c.kind == ControlKind::NumberField || c.kind == ControlKind::DropDownList ||
                                c.kind == ControlKind::IconButton || c.kind == ControlKind::PushButton;
            QWidget* widget = w.childAt(centreOf(c.rect));
            if (!native) {
                EXPECT_EQ(widget, nullptr) << "painted control " << c.id << " is covered by a widget";
                continue;
            }
            ASSERT_NE(widget, nullptr) << "control " << c.id;
            EXPECT_EQ(widget->geometry(), QRect(c.rect.left, c.rect.top, c.rect.width(), c.rect.height()))
                << "control " << c.id;
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                if (c.kind == ControlKind::IconButton) {
                    EXPECT_TRUE(button->text().isEmpty()) << "icon button " << c.id;
                    EXPECT_FALSE(button->icon().isNull()) << "icon button " << c.id;
                } else if (c.id != kIdZoom100) {
                    EXPECT_EQ(button->text().toStdString(), std::string(c.caption));
                }
                EXPECT_EQ(button->isDefault(), c.id == kIdOk) << "control " << c.id;
            }
            if (previous) {
                // The next of the dialog's own controls in the focus chain (lists hold inner widgets).
                QWidget* next = previous->nextInFocusChain();
                while (next && next->parentWidget() != &w)
                    next = next->nextInFocusChain();
                EXPECT_EQ(next, widget) << "Tab from before control " << c.id;
            }
            previous = widget;
        }
        auto* glue = controlAt<QComboBox>(w, kIdGlueList);
        ASSERT_NE(glue, nullptr);
        EXPECT_EQ(glue->count(), 62);
        EXPECT_EQ(controlAt<QPushButton>(w, kIdZoom100)->text(), QString("100%"));
    });
    EXPECT_EQ(outcome.result, 2);
}

// A press at l + 5 and at l + 126 of a 135-pixel bar gives 0 and 100; the grab shows the thumb at l + 1
// and l + 121, exactly as the thumb picture; the release renders once; Cancel then restores the settings.
TEST_F(DialogView, BarPressMovesTheThumbAndRendersOnRelease)
{
    const QImage thumb =
        QImage(PRISMATORIA_SOURCE_DIR "/resources/dialog/thumb.png").convertToFormat(QImage::Format_RGB32);
    struct Case {
        int bar;
        int pressX;
        int value;
        int thumbX;
    };
    const Case cases[] = {{kIdOverlapBar, 5, 0, 1},
                          {kIdOverlapBar, 126, 100, 121},
                          {kIdHueBar, 5, 0, 1},
                          {kIdHueBar, 126, 100, 121},
                          {kIdZoomBar, 60, 45, 55}};
    hostkit::HostImage image = testImage(300, 200);
    Settings start = defaultSettings();
    start.overlap = start.hue = start.zoom = 37;
    const auto outcome = runDialog(image, start, [&](OpenDialog& open) {
        for (const Case& c : cases) {
            const PixelRect r = controlRect(c.bar);
            const int rendersBefore = open.renders;
            QTest::mousePress(&open.window, Qt::LeftButton, Qt::NoModifier, at(r, c.pressX, 6));
            EXPECT_EQ(open.controller.controlValue(c.bar), c.value) << "bar " << c.bar << " at l + " << c.pressX;
            EXPECT_EQ(open.renders, rendersBefore) << "no render while the button is down";
            QTest::mouseRelease(&open.window, Qt::LeftButton, Qt::NoModifier, at(r, c.pressX, 6));
            EXPECT_EQ(open.renders, rendersBefore + 1) << "one render on release";
            auto* field = controlAt<QLineEdit>(open.window, describeControl(c.bar).partner);
            ASSERT_NE(field, nullptr);
            EXPECT_EQ(field->text(), QString::number(c.value));

            const QImage shot = grabOf(open.window);
            ASSERT_FALSE(thumb.isNull()) << "resources/dialog/thumb.png";
            auto thumbAt = [&](int x) { return shot.copy(x, r.top + 1, thumb.width(), thumb.height()) == thumb; };
            EXPECT_TRUE(thumbAt(r.left + c.thumbX)) << "thumb of bar " << c.bar << " at l + " << c.thumbX;
            EXPECT_FALSE(thumbAt(r.left + c.thumbX - 1));
            EXPECT_FALSE(thumbAt(r.left + c.thumbX + 1));
        }
    });
    EXPECT_EQ(outcome.result, 2);
    EXPECT_EQ(outcome.settings.overlap, 37);
    EXPECT_EQ(outcome.settings.hue, 37);
}

// A drag that leaves the bar to the left and right clamps to the ends; the view keeps the moves coming to
// the controller while the button is down.
TEST_F(DialogView, DragPastTheEndsOfABar)
{
    hostkit::HostImage image = testImage(300, 200);
    const auto outcome = runDialog(image, defaultSettings(), [](OpenDialog& open) {
        const PixelRect r = controlRect(kIdSoftnessBar);
        QTest::mousePress(&open.window, Qt::LeftButton, Qt::NoModifier, at(r, 60, 5));
        QTest::mouseMove(&open.window, QPoint(r.left - 80, r.top + 40));
        EXPECT_EQ(open.controller.controlValue(kIdSoftnessBar), 0);
        QTest::mouseMove(&open.window, QPoint(r.right + 300, r.top - 30));
        EXPECT_EQ(open.controller.controlValue(kIdSoftnessBar), 100);
        QTest::mouseRelease(&open.window, Qt::LeftButton, Qt::NoModifier, QPoint(r.right + 300, r.top - 30));
        QTest::keyClick(controlAt<QLineEdit>(open.window, kIdOverlapField), Qt::Key_Return);
    });
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.settings.softness, 100);
}

// Every label ends at its right edge with its text's top at the table's rule; the status line is centred.
TEST_F(DialogView, LabelsRightAlignedAndStatusLineCentred)
{
    hostkit::HostImage image = testImage(300, 200);
    const auto outcome = runDialog(image, defaultSettings(), [](OpenDialog& open) {
        QTest::mouseClick(controlAt<QPushButton>(open.window, kIdRandomseed), Qt::LeftButton);
        ASSERT_EQ(open.controller.settingsName(), "random settings");
        const QImage shot = grabOf(open.window);
        for (const ControlDescriptor& c : controlTable()) {
            if (c.kind != ControlKind::Label)
                continue;
            const PixelRect r = c.rect;
            const int top = labelTextTop(r);
            const auto columns = darkColumns(shot, r.left - 20, top, r.right + 8, top + 14);
            ASSERT_TRUE(columns) << "label " << c.id << " shows no text";
            EXPECT_GE(columns->second, r.right - 3) << "label " << c.labelText;
            EXPECT_LE(columns->second, r.right - 1) << "label " << c.labelText;
            EXPECT_FALSE(darkColumns(shot, r.left - 20, top - 4, r.right + 8, top))
                << "text above its top: " << c.labelText;
        }
        const PixelRect s = controlRect(kIdStatusLine);
        const auto status = darkColumns(shot, s.left, s.top, s.right, s.bottom);
        ASSERT_TRUE(status);
        const int textCentre2 = status->first + status->second + 1;  // twice the centre of the dark columns
        EXPECT_NEAR(textCentre2, s.left + 1 + s.right, 4);
        EXPECT_GT(status->second - status->first, 40) << "\"random settings\" is drawn whole";
    });
    EXPECT_EQ(outcome.result, 2);
}

// A status line wider than its field shows its beginning, where a note says what happened, and ends in
// an ellipsis inside the field.
TEST_F(DialogView, ALongStatusLineKeepsItsBeginning)
{
    hostkit::HostImage image = testImage(300, 200);
    const PixelRect s = controlRect(kIdStatusLine);
    std::vector<QImage> lines;
    for (const char* start : {"Re-saved 3 presets", "Not loaded: a.sa9"}) {
        Settings settings = defaultSettings();
        const std::string name = std::string(start) + std::string(150, 'x');
        std::snprintf(settings.settingsName, sizeof settings.settingsName, "%s", name.c_str());
        runDialog(image, settings, [&](OpenDialog& open) {
            ASSERT_EQ(open.controller.settingsName(), name);
            const QImage shot = grabOf(open.window);
            lines.push_back(shot.copy(s.left, s.top, s.width(), s.height()));
            const auto status = darkColumns(shot, s.left, s.top, s.right, s.bottom);
            ASSERT_TRUE(status);
            EXPECT_LE(status->first, s.left + 5) << "the text starts at the left";
            EXPECT_LE(status->second, s.right - 3) << "and ends inside the field";
        });
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0], lines[1]) << "the two beginnings are what shows";
}

// The picture in the grab is the buffer the controller had rendered, pixel for pixel, centred in the
// preview area with the outline around it; a 300 x 200 image leaves white around the picture.
TEST_F(DialogView, PreviewShowsTheRenderedBuffer)
{
    for (const auto& [width, height] : {std::pair{300, 200}, std::pair{1000, 800}}) {
        hostkit::HostImage image = testImage(width, height);
        const auto outcome = runDialog(image, defaultSettings(), [&](OpenDialog& open) {
            EXPECT_EQ(open.renders, 1) << "the opening renders once";
            const auto& p = open.lastPreview;
            ASSERT_EQ(p.planes, 3);
            const PixelRect dst = open.controller.previewPictureDestination();
            ASSERT_EQ(dst.width(), p.width);
            ASSERT_EQ(dst.height(), p.height);
            EXPECT_EQ(dst, previewPictureRect(p.width, p.height));
            const QImage shot = grabOf(open.window);
            int wrong = 0;
            const std::size_t plane = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width) + x;
                    const QRgb want = qRgb(p.samples[i], p.samples[plane + i], p.samples[2 * plane + i]);
                    wrong += shot.pixel(dst.left + x, dst.top + y) != want;
                }
            EXPECT_EQ(wrong, 0) << width << " x " << height;
            const PixelRect o = previewOutline();
            EXPECT_EQ(shot.pixel(o.left, o.top), qRgb(0, 0, 0));
            EXPECT_EQ(shot.pixel(o.right - 1, o.bottom - 1), qRgb(0, 0, 0));
            if (dst.left > o.left + 1) {
                EXPECT_EQ(shot.pixel(o.left + 1, (o.top + o.bottom) / 2), qRgb(255, 255, 255));
            }
        });
        EXPECT_EQ(outcome.result, 2);
    }
}

// Enter (from a field), Escape, Alt+O, Alt+C and the window's close box.
TEST_F(DialogView, KeysAndCloseBoxEndTheDialog)
{
    struct Case {
        const char* name;
        std::function<void(QDialog&)> act;
        int result;
    };
    const Case cases[] = {
        {"Enter", [](QDialog& w) { QTest::keyClick(controlAt<QLineEdit>(w, kIdOverlapField), Qt::Key_Return); }, 1},
        {"keypad Enter",
         [](QDialog& w) { QTest::keyClick(controlAt<QComboBox>(w, kIdShapeList), Qt::Key_Enter, Qt::KeypadModifier); },
         1},
        {"Escape", [](QDialog& w) { QTest::keyClick(controlAt<QLineEdit>(w, kIdOverlapField), Qt::Key_Escape); }, 2},
        {"Alt+O", [](QDialog& w) { QTest::keyClick(&w, Qt::Key_O, Qt::AltModifier); }, 1},
        {"Alt+C", [](QDialog& w) { QTest::keyClick(&w, Qt::Key_C, Qt::AltModifier); }, 2},
        {"close box", [](QDialog& w) { w.close(); }, 2},
    };
    for (const Case& c : cases) {
        hostkit::HostImage image = testImage(300, 200);
        Settings start = defaultSettings();
        start.warping = 20;
        const auto outcome = runDialog(image, start, [&](OpenDialog& open) {
            // A change before closing: OK keeps it, Cancel restores the opening settings.
            QTest::mouseClick(&open.window, Qt::LeftButton, Qt::NoModifier, at(controlRect(kIdWarpingBar), 126, 5));
            activate(open.window);
            c.act(open.window);
            // Mnemonics click with a short animation; wait for the dialog to go.
            EXPECT_TRUE(waitFor([&] { return !open.window.isVisible(); }, 2000)) << c.name;
        });
        EXPECT_EQ(outcome.result, c.result) << c.name;
        EXPECT_EQ(outcome.settings.warping, c.result == 1 ? 100 : 20) << c.name;
    }
}

// The keyboard's focus as a press would leave it: the focused widget, else the active window.
QWidget* keyboardTarget(QDialog& window)
{
    if (QWidget* focused = QApplication::focusWidget())
        return focused;
    return QApplication::activeWindow() ? QApplication::activeWindow() : &window;
}

// Enter is OK wherever the focus is: after a click on an icon button (which leaves the focus where it
// was), and on a button that Tab reached. The focus chain still holds every native control.
TEST_F(DialogView, EnterIsOkAfterAClickOnAButtonAndOnAButtonTabReached)
{
    struct Case {
        const char* name;
        std::function<void(QDialog&)> act;
        int glue;  // the Glue value OK writes, from 5
    };
    const Case cases[] = {
        {"click on N, Enter",
         [](QDialog& w) { QTest::mouseClick(controlAt<QPushButton>(w, kIdNextGlue), Qt::LeftButton); }, 6},
        {"two clicks on N and one on Randomseed, keypad Enter",
         [](QDialog& w) {
             QTest::mouseClick(controlAt<QPushButton>(w, kIdNextGlue), Qt::LeftButton);
             QTest::mouseClick(controlAt<QPushButton>(w, kIdNextGlue), Qt::LeftButton);
             QTest::mouseClick(controlAt<QPushButton>(w, kIdRandomseed), Qt::LeftButton);
         },
         7},
        {"Tab from the Glue list to N, Enter",
         [](QDialog& w) {
             auto* glue = controlAt<QComboBox>(w, kIdGlueList);
             glue->setFocus(Qt::MouseFocusReason);
             QTest::keyClick(glue, Qt::Key_Tab);
             EXPECT_EQ(QApplication::focusWidget(), controlAt<QPushButton>(w, kIdNextGlue));
         },
         5},
    };
    for (const Case& c : cases) {
        hostkit::HostImage image = testImage(300, 200);
        Settings start = defaultSettings();
        start.glue = 5;
        const auto outcome = runDialog(image, start, [&](OpenDialog& open) {
            activate(open.window);
            QWidget* before = QApplication::focusWidget();
            c.act(open.window);
            if (std::string(c.name).rfind("Tab", 0) != 0) {
                EXPECT_EQ(QApplication::focusWidget(), before) << c.name << ": a click took the focus";
            }
            const bool keypad = std::string(c.name).find("keypad") != std::string::npos;
            QTest::keyClick(keyboardTarget(open.window), keypad ? Qt::Key_Enter : Qt::Key_Return,
                            keypad ? Qt::KeypadModifier : Qt::NoModifier);
            EXPECT_TRUE(waitFor([&] { return !open.window.isVisible(); }, 2000)) << c.name;
        });
        EXPECT_EQ(outcome.result, 1) << c.name;
        EXPECT_EQ(outcome.settings.glue, c.glue) << c.name;
    }
}

// A window beside the main dialog that closes gives the keyboard back: Alt+O works at once. And the key
// that closed it acts there only: its auto-repeat that reaches the main dialog before the release, and the
// release, leave the main dialog open.
TEST_F(DialogView, AClosedCompanionGivesTheKeysBackAndItsKeyActsThereOnly)
{
    struct Case {
        const char* name;
        int button;
        const char* title;
        Qt::Key closingKey;
    };
    const Case cases[] = {
        {"Info, Escape", kIdInfo, kInfoTitle, Qt::Key_Escape},
        {"Info, Enter", kIdInfo, kInfoTitle, Qt::Key_Return},
        {"Export PSD image, Escape", kIdPsd, kPsdSizeTitle, Qt::Key_Escape},
        {"Open a settings file, Escape", kIdLoad, "Open a settings file", Qt::Key_Escape},
    };
    for (const Case& c : cases) {
        hostkit::HostImage image = testImage(300, 200);
        Settings start = defaultSettings();
        start.glue = 5;
        const auto outcome = runDialog(image, start, [&](OpenDialog& open) {
            QDialog& w = open.window;
            activate(w);
            QWidget* companion = nullptr;
            bool closed = false;
            // A file dialog runs its own loop inside the click: it is closed from a timer.
            QTimer::singleShot(0, [&] {
                ASSERT_TRUE(waitFor(
                    [&] {
                        for (QWidget* top : QApplication::topLevelWidgets())
                            if (top->isVisible() && top->windowTitle() == QString::fromUtf8(c.title))
                                companion = top;
                        return companion != nullptr && QApplication::activeWindow() == companion;
                    },
                    3000))
                    << c.name;
                QTest::keyPress(keyboardTarget(w), c.closingKey);
                EXPECT_TRUE(waitFor([&] { return !companion->isVisible(); }, 2000)) << c.name;
                // Held on: the key repeats into whatever window has the focus now, then comes up there.
                QKeyEvent repeat(QEvent::KeyPress, c.closingKey, Qt::NoModifier, QString(), true);
                QApplication::sendEvent(keyboardTarget(w), &repeat);
                QTest::keyRelease(keyboardTarget(w), c.closingKey);
                closed = true;
            });
            QTest::mouseClick(controlAt<QPushButton>(w, c.button), Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return closed; }, 4000)) << c.name;
            QTest::qWait(50);
            EXPECT_TRUE(w.isVisible()) << c.name << ": the main dialog closed with the companion's key";
            EXPECT_EQ(QApplication::activeWindow(), &w) << c.name;
            QTest::keyClick(keyboardTarget(w), Qt::Key_N, Qt::AltModifier);  // no such mnemonic: nothing
            QTest::mouseClick(controlAt<QPushButton>(w, kIdNextGlue), Qt::LeftButton);
            QTest::keyClick(keyboardTarget(w), Qt::Key_O, Qt::AltModifier);
            EXPECT_TRUE(waitFor([&] { return !w.isVisible(); }, 2000)) << c.name << ": Alt+O did not reach OK";
        });
        EXPECT_EQ(outcome.result, 1) << c.name;
        EXPECT_EQ(outcome.settings.glue, 6) << c.name;
    }
}

// Typing goes to the controller and renders once about a second after the last key; the program's own
// rewrites of the field do not re-arm the timer.
TEST_F(DialogView, TypingRendersOnceAfterTheDelay)
{
    hostkit::HostImage image = testImage(300, 200);
    const auto outcome = runDialog(image, defaultSettings(), [](OpenDialog& open) {
        auto* field = controlAt<QLineEdit>(open.window, kIdOverlapField);
        ASSERT_NE(field, nullptr);
        field->setFocus();
        field->selectAll();
        const int before = open.renders;
        QTest::keyClicks(field, "7");
        EXPECT_EQ(open.controller.controlValue(kIdOverlapBar), 7);
        QTest::keyClicks(field, "0");
        EXPECT_EQ(open.controller.controlValue(kIdOverlapBar), 70);
        QTest::qWait(600);
        EXPECT_EQ(open.renders, before);
        EXPECT_TRUE(waitFor([&] { return open.renders == before + 1; }, 1500));
        QTest::qWait(1500);
        EXPECT_EQ(open.renders, before + 1);
        QTest::keyClick(field, Qt::Key_Return);
    });
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.settings.overlap, 70);
}

// A list choice by the user goes to the controller and renders; the opened Glue list is 616 pixels tall.
TEST_F(DialogView, ListChoiceAndOpenedListHeight)
{
    hostkit::HostImage image = testImage(300, 200);
    Settings start = defaultSettings();
    start.glue = 5;
    const auto outcome = runDialog(image, start, [](OpenDialog& open) {
        auto* glue = controlAt<QComboBox>(open.window, kIdGlueList);
        ASSERT_NE(glue, nullptr);
        EXPECT_EQ(glue->currentIndex(), 4);
        const int before = open.renders;
        QTest::keyClick(glue, Qt::Key_Down);
        EXPECT_EQ(open.renders, before + 1);
        glue->showPopup();
        const int screenHeight = open.window.screen()->geometry().height();
        EXPECT_EQ(glue->view()->window()->height(), std::min(kDropDownOpenHeight, screenHeight)) << screenHeight;
        glue->hidePopup();
        auto* kind = controlAt<QComboBox>(open.window, kIdStripeKindList);
        kind->showPopup();
        EXPECT_LT(kind->view()->window()->height(), kDropDownOpenHeight) << "a short list opens to its items";
        kind->hidePopup();
        activate(open.window);
        QTest::keyClick(&open.window, Qt::Key_O, Qt::AltModifier);
        EXPECT_TRUE(waitFor([&] { return !open.window.isVisible(); }, 2000));
    });
    EXPECT_EQ(outcome.result, 1);
    EXPECT_EQ(outcome.settings.glue, 6);
}

// With a 32-bit image the Glue list and "N" are disabled natively; with 8 bits they work.
TEST_F(DialogView, ThirtyTwoBitImagesDisableGlue)
{
    for (int depth : {8, 32}) {
        hostkit::HostImage image = testImage(300, 200, depth);
        Settings start = defaultSettings();
        start.glue = 3;
        const auto outcome = runDialog(image, start, [&](OpenDialog& open) {
            auto* glue = controlAt<QComboBox>(open.window, kIdGlueList);
            auto* next = controlAt<QPushButton>(open.window, kIdNextGlue);
            ASSERT_TRUE(glue && next);
            EXPECT_EQ(glue->isEnabled(), depth != 32);
            EXPECT_EQ(next->isEnabled(), depth != 32);
            EXPECT_TRUE(controlAt<QComboBox>(open.window, kIdShapeList)->isEnabled());
            QTest::mouseClick(next, Qt::LeftButton);
            QTest::keyClick(controlAt<QLineEdit>(open.window, kIdOverlapField), Qt::Key_Return);
        });
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.settings.glue, depth == 32 ? 3 : 4) << depth << "-bit";
    }
}

// Without a usable display the entry answers -1 with one line naming what to set, and Qt never starts.
TEST(DialogLibrary, NoDisplayIsAnAnswerNotAnAbort)
{
    if (QCoreApplication::instance())
        GTEST_SKIP() << "a QApplication of an earlier test runs in this process";
    struct Case {
        const char* platform;  // nullptr: unset
        const char* display;   // nullptr: unset
        const char* says;
    };
    const Case cases[] = {
        {nullptr, nullptr, "DISPLAY"},
        {"xcb", ":97", "cannot open the X display ':97'"},
        {"wayland", nullptr, "WAYLAND_DISPLAY"},
        {"nosuchplatform", nullptr, "libqnosuchplatform.so"},
    };
    for (const Case& c : cases) {
        c.platform ? setenv("QT_QPA_PLATFORM", c.platform, 1) : unsetenv("QT_QPA_PLATFORM");
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        hostkit::HostImage image = testImage(40, 30);
        const auto outcome =
            runDialog(image, defaultSettings(), [](OpenDialog&) { ADD_FAILURE() << "a dialog opened"; });
        EXPECT_EQ(outcome.result, -1) << (c.platform ? c.platform : "unset");
        EXPECT_NE(outcome.message.find(c.says), std::string::npos) << outcome.message;
        EXPECT_EQ(outcome.message.find('\n'), std::string::npos);
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
}

TEST(DialogLibrary, RefusesARequestOfAnotherSize)
{
    void* library = dlopen(dialogtest::dialogLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<PrismatoriaDialogRunProc>(dlsym(library, kDialogRunEntryName));
    ASSERT_NE(entry, nullptr);
    DialogRunRequest request{};
    request.structSize = sizeof request - 1;
    EXPECT_EQ(entry(&request), -1);
    EXPECT_EQ(entry(nullptr), -1);
    request.structSize = sizeof request;
    EXPECT_EQ(entry(&request), -1) << "no controller";
    EXPECT_NE(std::string(request.message), "");
}

}  // namespace
