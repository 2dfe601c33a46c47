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
constexpr std::uint8_t kX11KeyPress = 2;
constexpr std::uint8_t kX11KeyRelease = 3;
// Enough of a key's recent events to find the one before a press that Qt has not handled yet.
constexpr std::size_t kServerEventsKept = 16;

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
    const std::uint8_t type = event->responseType & 0x7f;
    if (type != kX11KeyPress && type != kX11KeyRelease)
        return false;
    std::deque<ServerKeyEvent>& events = server_[event->keycode];
    events.push_back(ServerKeyEvent{type == kX11KeyRelease, event->time});
    if (events.size() > kServerEventsKept)
        events.pop_front();
    return false;
}

bool KeyOwnership::freshPress(const QKeyEvent& key) const
{
    // On X11 the server's own events decide, also where Qt lost a release or took a repeat for a new
    // press: the press came after a release unless that release carried the press's time stamp, which
    // marks the pair a held key repeats with. Elsewhere Qt's repeat flag says it.
    const auto events = server_.find(key.nativeScanCode());
    if (key.nativeScanCode() != 0 && events != server_.end()) {
        const std::deque<ServerKeyEvent>& list = events->second;
        for (std::size_t i = list.size(); i-- > 1;) {
            if (list[i].release || list[i].time != key.timestamp())
                continue;
            const ServerKeyEvent& before = list[i - 1];
            return before.release && before.time != list[i].time;
        }
    }
    return !key.isAutoRepeat();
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
        // On X11 a held key repeats as pairs of a release and a press with one time stamp, which Qt does
        // not always see as a pair: there the server's events decide, at the next press.
        if (!key->isAutoRepeat() && key->nativeScanCode() == 0 && held != held_.end())
            held_.erase(held);
        return false;
    }
    if (held == held_.end()) {
        if (type == QEvent::KeyPress)
            held_.emplace(key->key(), QPointer<QWidget>(window));
        return false;
    }
    if (held->second == window)
        return false;
    // The key went down in another window: its repeats are swallowed, and a shortcut override accepted
    // here keeps them from triggering a shortcut too. A new press belongs to the window it reaches.
    if (!freshPress(*key)) {
        key->accept();
        return true;
    }
    held->second = window;
    return false;
}

}  // namespace dialogqt
