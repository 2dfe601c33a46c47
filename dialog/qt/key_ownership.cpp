// The key-ownership filter; see key_ownership.h.
#include "dialog/qt/key_ownership.h"

#include <QApplication>
#include <QKeyEvent>

namespace dialogqt {
namespace {

// The start of an X11 key event as the protocol lays it out.
struct X11KeyEvent {
    std::uint8_t responseType;
    std::uint8_t keycode;
    std::uint16_t sequence;
    std::uint32_t time;
};
constexpr std::uint8_t kX11KeyRelease = 3;

}  // namespace

KeyOwnership::KeyOwnership()
{
    QCoreApplication* app = QApplication::instance();
    app->installEventFilter(this);
    app->installNativeEventFilter(this);
}

KeyOwnership::~KeyOwnership()
{
    if (QCoreApplication* app = QApplication::instance()) {
        app->removeNativeEventFilter(this);
        app->removeEventFilter(this);
    }
}

bool KeyOwnership::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || message == nullptr)
        return false;
    const auto* event = static_cast<const X11KeyEvent*>(message);
    if ((event->responseType & 0x7f) == kX11KeyRelease)
        released_[event->keycode] = event->time;
    return false;
}

bool KeyOwnership::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // A press is seen once for each widget it is offered to on its way up; the window is the same.
    QWidget* window = widget->window();
    const auto held = held_.find(key->key());
    if (type == QEvent::KeyRelease) {
        if (!key->isAutoRepeat() && held != held_.end())
            held_.erase(held);
        return false;
    }
    if (held == held_.end()) {
        if (type == QEvent::KeyPress)
            held_.emplace(key->key(), Held{QPointer<QWidget>(window), key->timestamp()});
        return false;
    }
    if (held->second.window == window)
        return false;
    // The key went down in another window. Its repeats are swallowed (a shortcut override accepted here
    // keeps them from triggering a shortcut too). A press that is no repeat is a new one when its release
    // got lost: on X11 the server says so with a release after the first press that is not the first half
    // of a repeat (which carries the repeat's time); elsewhere a release is never lost.
    bool fresh = !key->isAutoRepeat();
    if (fresh && key->nativeScanCode() != 0) {
        const auto release = released_.find(key->nativeScanCode());
        fresh = release != released_.end() && release->second >= held->second.pressedAt &&
                release->second != key->timestamp();
    }
    if (!fresh) {
        key->accept();
        return true;
    }
    held->second = Held{QPointer<QWidget>(window), key->timestamp()};
    return false;
}

}  // namespace dialogqt
