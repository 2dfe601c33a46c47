// Keys belong to the window they went down in. A key that closes a window (Escape in a companion box,
// Return in a file dialog) is still held when the next window takes the focus; its auto-repeats and a
// press whose release was lost must not act there as well.
#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <map>

namespace dialogqt {

// Installed on the application while the main dialog is open: every key press is remembered with the
// window it reached; until that key is released, its presses that reach another window are dropped.
class KeyOwnership final : public QObject {
public:
    KeyOwnership();
    ~KeyOwnership() override;
    KeyOwnership(const KeyOwnership&) = delete;
    KeyOwnership& operator=(const KeyOwnership&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::map<int, QPointer<QWidget>> held_;  // key -> the window it went down in
};

}  // namespace dialogqt
