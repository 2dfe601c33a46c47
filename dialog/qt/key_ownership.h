// Keys belong to the window they went down in. A key that closes a window (Escape in a companion box,
// Return in a file dialog) is still held when the next window takes the focus; its auto-repeats must not
// act there as well. Its release may never reach Qt (the window it was meant for is gone), so on X11 the
// server's own key releases are watched as well.
#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>

namespace dialogqt {

// Installed on the application while the main dialog is open: every key press is remembered with the
// window it reached; until that key is released, its presses that reach another window are dropped.
class KeyOwnership final : public QObject, public QAbstractNativeEventFilter {
public:
    KeyOwnership();
    ~KeyOwnership() override;
    KeyOwnership(const KeyOwnership&) = delete;
    KeyOwnership& operator=(const KeyOwnership&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Held {
        QPointer<QWidget> window;  // the window the key went down in
        std::uint64_t pressedAt;   // the press's time stamp
    };
    std::map<int, Held> held_;                          // by Qt key
    std::map<std::uint32_t, std::uint32_t> released_;   // X11: keycode -> time of the server's last release
};

}  // namespace dialogqt
