// The view library's C entry: checks that Qt can start, keeps one QApplication for the process, and runs
// the main dialog modally over the module's controller.
#include "dialog/dialog_library.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QLineEdit>
#include <QMouseEvent>
#include <QUrl>
#include <QKeyEvent>
#include <QKeySequence>
#include <QStringList>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "dialog/companion_windows.h"
#include "dialog/dialog_events.h"
#include "dialog/qt/companion_windows.h"
#include "dialog/qt/dialog_qt_view.h"
#include "dialog/qt/platform_check.h"

namespace {

// Every request of the library's entries carries a line of 512 bytes for what went wrong.
using Message = char[512];

void say(Message& message, const std::string& text)
{
    std::snprintf(message, sizeof message, "%s", text.c_str());
}

// Qt's own chatter (a missing runtime folder, a platform without mouse grabs) is no business of the person
// running the filter, whose standard error carries only the host's lines; Qt's real failures still go there.
// While Qt starts, its messages are kept instead: a fatal one, after which Qt would end the process, jumps
// back to the start with the last of them as the cause.
struct QtStart {
    sigjmp_buf* jump = nullptr;  // while the QApplication is being made
    std::string fatal;           // the fatal message's first line
    std::string lastWarning;     // the last warning before it: usually the cause
    std::string failure;         // once Qt failed to start in this process, why; it is never tried again
};

QtStart& qtStart()
{
    static QtStart start;
    return start;
}

std::string firstLine(const QString& message)
{
    const QString line = message.section(u'\n', 0, 0).trimmed();
    return line.toLocal8Bit().toStdString();
}

void quietQtMessages(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    QtStart& start = qtStart();
    if (start.jump != nullptr) {
        if (type == QtFatalMsg) {
            start.fatal = firstLine(message);
            siglongjmp(*start.jump, 1);
        }
        if (type == QtWarningMsg || type == QtCriticalMsg)
            start.lastWarning = firstLine(message);
        return;
    }
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "prismatoria: Qt: %s\n", message.toLocal8Bit().constData());
}

// What a failed start says: the platform and the cause in Qt's words. The platform-plugin failure says
// only that none could be initialised; the warning before it names what went wrong.
std::string startFailure(const std::string& platform, const QtStart& start)
{
    std::string cause = start.fatal;
    if (!start.lastWarning.empty() &&
        (cause.empty() || cause.find("no Qt platform plugin could be initialized") != std::string::npos))
        cause = start.lastWarning;
    if (cause.empty())
        cause = "no reason given";
    return "Qt cannot start its '" + platform + "' platform: " + cause;
}

// The QApplication made while a fatal message of Qt's jumps back instead of ending the process; nullptr,
// with the cause in the process's start record, when it failed. The half-made application is left alone.
QApplication* startApplication(const std::string& platform)
{
    static int argc = 1;
    static char name[] = "prismatoria";
    static char* argv[] = {name, nullptr};
    static sigjmp_buf jump;
    QtStart& start = qtStart();
    QApplication* volatile app = nullptr;
    if (sigsetjmp(jump, 1) == 0) {
        start.jump = &jump;
        app = new QApplication(argc, argv);
    }
    start.jump = nullptr;
    if (app == nullptr) {
        start.failure = startFailure(platform, start);
        return nullptr;
    }
    // A platform without a screen cannot make a window: Qt would end the process at the first one.
    if (QGuiApplication::primaryScreen() == nullptr) {
        start.failure = "Qt's '" + platform + "' platform has no screen" +
                        (start.lastWarning.empty() ? std::string() : ": " + start.lastWarning);
        return nullptr;
    }
    return app;
}

// Where Qt's own widgets (the file dialog's history and sizes) keep their state when the QApplication is
// ours: a folder of the filter's, never the person's ~/.config. Empty: nowhere that is kept.
bool ownApplication = false;

void keepQtStateIn(const char* folder)
{
    if (!ownApplication)
        return;
    const QString path = folder != nullptr && *folder != '\0' ? QFile::decodeName(folder) : QStringLiteral("/dev/null");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

// The process's QApplication: the host's when it has one, else ours, made once and never destroyed, since
// Qt cannot start a second one in the same process.
QApplication* application(Message& message)
{
    if (const std::string& failed = qtStart().failure; !failed.empty()) {
        say(message, failed);
        return nullptr;
    }
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        auto* widgets = qobject_cast<QApplication*>(existing);
        if (!widgets) {
            say(message, "the process runs a Qt application without widgets; the dialog needs a QApplication");
            return nullptr;
        }
        if (existing->thread() != QThread::currentThread()) {
            say(message, "the process's Qt application runs on another thread than the filter");
            return nullptr;
        }
        return widgets;
    }
    const dialogqt::PlatformChoice platform = dialogqt::choosePlatform();
    if (!platform.usable) {
        say(message, platform.problem);
        return nullptr;
    }
    // The dialog is laid out in device pixels: no scaling by the screen's factor in a process of ours.
    setenv("QT_QPA_PLATFORM", platform.platform.c_str(), 1);
    setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    qInstallMessageHandler(quietQtMessages);
    QApplication* app = startApplication(platform.platform);
    if (app == nullptr) {
        say(message, qtStart().failure);
        return nullptr;
    }
    ownApplication = true;
    keepQtStateIn(nullptr);
    // One look on every desktop, whatever theme the session has.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    return app;
}

// Sends a left (or right) press and release at the centre of a control's rectangle, as a person's click
// would arrive; Ctrl is held when asked.
void clickControl(dialogqt::DialogQtView& view, int id, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    const PixelRect r = controlRect(id);
    if (r.empty())
        return;
    QWidget* target = &view;
    QPointF at((r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0);
    if (QWidget* native = view.nativeControl(id)) {
        if (!qobject_cast<QAbstractButton*>(native)) {
            native->setFocus(Qt::OtherFocusReason);
            return;
        }
        // A button gets the press and release a person's click gives it, and the focus when its focus
        // policy takes it on a click, as Qt gives it for a click of the window system's.
        target = native;
        if (native->focusPolicy() & Qt::ClickFocus)
            native->setFocus(Qt::MouseFocusReason);
        at = QPointF(native->width() / 2.0, native->height() / 2.0);
    }
    const QPointF global = target->mapToGlobal(at);
    // Sent, not posted: the click has acted before the next step runs, however slow the command is.
    QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, modifiers);
    QApplication::sendEvent(target, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, modifiers);
    QApplication::sendEvent(target, &release);
}

// Sends a pointer move without buttons to the centre of a painted control, as a person's hover would arrive.
void moveToControl(dialogqt::DialogQtView& view, int id)
{
    const PixelRect r = controlRect(id);
    if (r.empty() || view.nativeControl(id) != nullptr)
        return;
    const QPointF at((r.left + r.right) / 2.0, (r.top + r.bottom) / 2.0);
    QMouseEvent move(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
}

// A control of a window beside the main dialog, found by its identifier; the window in front is asked first.
QWidget* companionControl(const QWidget* mainDialog, int id)
{
    QList<QWidget*> windows = QApplication::topLevelWidgets();
    if (QWidget* front = QApplication::activeWindow())
        windows.prepend(front);
    for (QWidget* window : windows) {
        if (window == mainDialog || !window->isVisible())
            continue;
        for (QWidget* child : window->findChildren<QWidget*>())
            if (child->property(dialogqt::kControlIdProperty).toInt() == id && child->isVisible())
                return child;
    }
    return nullptr;
}

// A click on a control of a companion window: a button is clicked, a field takes the focus with its text
// selected, so that typing replaces it. Answers false when no companion window has the control.
bool clickCompanionControl(const QWidget* mainDialog, int id)
{
    QWidget* control = companionControl(mainDialog, id);
    if (!control)
        return false;
    control->window()->activateWindow();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->click();
    } else {
        control->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->selectAll();
    }
    return true;
}

void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

QWidget* keyTarget(QWidget& fallback)
{
    if (QWidget* focused = QApplication::focusWidget())
        return focused;
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    return &fallback;
}

// Tests and the screenshot script drive a real opening from outside the process: PRISMATORIA_DIALOG_TEST_KEYS
// lists steps separated by blanks, replayed one every 100 ms once the dialog shows, also while a file dialog
// or another window of the dialog is up:
//   a key as Qt names it ("Return", "Escape", "Alt+O"), sent to the focused widget as a keystroke would be;
//   "type=TEXT" types TEXT (percent-encoded: "%20" for a blank) into the focused widget;
//   "click=ID", "rclick=ID", "ctrlclick=ID" click the control ID of the main dialog (a press and a release
//   at the centre of a native button or a painted control; a native field takes the focus);
//   "move=ID" moves the pointer, no button held, to the centre of the painted control ID;
//   when a window beside it (the About, Info, PSD size or progress window) has a control ID, "click=ID"
//   clicks that one instead (a field takes the focus with its text selected);
//   "wait=MS" delays the steps after it; "close" is the window's close box; "grab=FILE.png" saves a picture
//   of the main dialog, "grabtop=FILE.png" of the window in front.
// A window still open 30 s after the last step closes as its close box would, so that steps that went astray
// on a slow machine end the run instead of leaving it waiting for a person.
// window is the one the steps were started for; view is the main dialog, or nullptr when window stands alone.
void replayTestSteps(QWidget& window, dialogqt::DialogQtView* view)
{
    const QStringList steps =
        QString::fromLocal8Bit(qgetenv("PRISMATORIA_DIALOG_TEST_KEYS")).split(u' ', Qt::SkipEmptyParts);
    int delay = 300;
    for (const QString& step : steps) {
        if (step.startsWith(QLatin1String("wait="))) {
            delay += step.mid(5).toInt();
            continue;
        }
        QTimer::singleShot(delay, &window, [&window, view, step] {
            const auto argument = [&step] { return step.mid(step.indexOf(u'=') + 1); };
            if (step == QLatin1String("close")) {
                window.close();
            } else if (step.startsWith(QLatin1String("grab="))) {
                window.grab().save(argument());
            } else if (step.startsWith(QLatin1String("grabtop="))) {
                QWidget* top =
                    QApplication::activeWindow() ? QApplication::activeWindow() : QApplication::activeModalWidget();
                (top ? top : &window)->grab().save(argument());
            } else if (step.startsWith(QLatin1String("click="))) {
                if (!clickCompanionControl(view, argument().toInt()) && view)
                    clickControl(*view, argument().toInt(), Qt::LeftButton, Qt::NoModifier);
            } else if (step.startsWith(QLatin1String("rclick="))) {
                if (view)
                    clickControl(*view, argument().toInt(), Qt::RightButton, Qt::NoModifier);
            } else if (step.startsWith(QLatin1String("ctrlclick="))) {
                if (view)
                    clickControl(*view, argument().toInt(), Qt::LeftButton, Qt::ControlModifier);
            } else if (step.startsWith(QLatin1String("type="))) {
                const QString text = QUrl::fromPercentEncoding(argument().toUtf8());
                QWidget* target = keyTarget(window);
                for (const QChar c : text)
                    sendKey(target, c.unicode() < 128 ? QChar(c).toUpper().unicode() : int(Qt::Key_unknown),
                            Qt::NoModifier, QString(c));
            } else if (step.startsWith(QLatin1String("move="))) {
                if (view)
                    moveToControl(*view, argument().toInt());
            } else if (const QKeySequence keys = QKeySequence::fromString(step); !keys.isEmpty()) {
                const QKeyCombination key = keys[0];
                const QString text = key.keyboardModifiers() == Qt::NoModifier && key.key() < Qt::Key_Escape
                                         ? QString(QChar(key.key())).toLower()
                                         : QString();
                sendKey(keyTarget(window), key.key(), key.keyboardModifiers(), text);
            }
        });
        delay += 100;
    }
    QTimer::singleShot(delay + 30000, &window, [&window] { window.close(); });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int prismatoriaDialogRun(DialogRunRequest* request)
{
    if (!request || request->structSize != sizeof(DialogRunRequest))
        return -1;
    request->message[0] = '\0';
    if (!request->controller) {
        say(request->message, "no dialog controller was given");
        return -1;
    }
    try {
        if (!application(request->message))
            return -1;
        keepQtStateIn(request->stateFolder);
        DialogEvents& controller = *request->controller;
        dialogqt::DialogQtView view(controller);
        view.setHostWindow(request->parentWindow);
        controller.attachView(&view);
        controller.open();
        // The controller may close the dialog while opening; then there is no loop to run.
        if (view.closeResult() == DialogResult::Open) {
            if (qEnvironmentVariableIsSet("PRISMATORIA_DIALOG_TEST_KEYS"))
                replayTestSteps(view, &view);
            view.exec();
        }
        // A loop that ended without the controller closing it counts as the close box.
        if (view.closeResult() == DialogResult::Open)
            controller.closeRequested();
        controller.attachView(nullptr);
        return static_cast<int>(view.closeResult());
    } catch (const std::exception& error) {
        say(request->message, std::string("the dialog failed: ") + error.what());
    } catch (...) {
        say(request->message, "the dialog failed");
    }
    if (request->controller)
        request->controller->attachView(nullptr);
    return -1;
}

namespace {

// The About box of the host's About command; at most one at a time, also when the command comes again
// while it is open.
bool aboutShowing = false;

// A box of the module's own without the main dialog: modal, centred, until it closes.
void runAlone(dialogqt::CompanionBox& box)
{
    box.setModal(true);
    if (qEnvironmentVariableIsSet("PRISMATORIA_DIALOG_TEST_KEYS"))
        replayTestSteps(box, nullptr);
    box.showCentred();
    box.exec();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int prismatoriaAboutRun(AboutRunRequest* request)
{
    if (!request || request->structSize != sizeof(AboutRunRequest))
        return -1;
    request->message[0] = '\0';
    if (aboutShowing)
        return 0;
    try {
        if (!application(request->message))
            return -1;
        aboutShowing = true;
        const auto openWebsite = request->openWebsite;
        void* const context = request->context;
        dialogqt::AboutBox box(nullptr, [openWebsite, context] {
            if (openWebsite)
                openWebsite(context);
        });
        runAlone(box);
        aboutShowing = false;
        return box.result() != 0 ? box.result() : 1;
    } catch (...) {
        aboutShowing = false;
        say(request->message, "the About box failed");
    }
    return -1;
}

extern "C" __attribute__((visibility("default"))) int prismatoriaAlertRun(AlertRunRequest* request)
{
    if (!request || request->structSize != sizeof(AlertRunRequest))
        return -1;
    request->message[0] = '\0';
    try {
        if (!application(request->message))
            return -1;
        dialogqt::AlertBox box(QString::fromUtf8(request->text ? request->text : ""));
        runAlone(box);
        return 1;
    } catch (...) {
        say(request->message, "the alert failed");
    }
    return -1;
}
