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
#include <deque>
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
    // Whether a press that reached another window than its key's owner is a new press rather than the
    // held key repeating.
    bool freshPress(const QKeyEvent& key) const;

    struct ServerKeyEvent {
        bool release;
        std::uint32_t time;
    };
    std::map<int, QPointer<QWidget>> held_;                       // Qt key -> the window it went down in
    std::map<std::uint32_t, std::deque<ServerKeyEvent>> server_;  // X11: the last key events, by keycode
};

}  // namespace dialogqt
