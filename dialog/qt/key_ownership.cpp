// The key-ownership filter; see key_ownership.h.
#include "dialog/qt/key_ownership.h"

#include <QApplication>
#include <QKeyEvent>

namespace dialogqt {

KeyOwnership::KeyOwnership() { QApplication::instance()->installEventFilter(this); }

KeyOwnership::~KeyOwnership()
{
    if (QCoreApplication* app = QApplication::instance())
        app->removeEventFilter(this);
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
    if (held != held_.end() && held->second != window) {
        // Swallowed: a shortcut override accepted here keeps the key from triggering a shortcut too.
        key->accept();
        return true;
    }
    if (type == QEvent::KeyPress && held == held_.end())
        held_.emplace(key->key(), QPointer<QWidget>(window));
    return false;
}

}  // namespace dialogqt
