// The main dialog on Qt 6 Widgets: one fixed-size QDialog with native fields, lists and buttons at the
// control table's rectangles, everything else painted over the background picture. It only shows what the
// controller says and passes every input to it, through DialogEvents.
#pragma once
#include <QDialog>
#include <QImage>
#include <QTimer>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "dialog/dialog_events.h"
#include "dialog/dialog_view.h"
#include "dialog/qt/memory_dot_painting.h"

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWindow;

namespace dialogqt {

struct CompanionWindows;
class KeyOwnership;

class DialogQtView final : public QDialog, public DialogView {
public:
    explicit DialogQtView(DialogEvents& events);
    ~DialogQtView() override;

    // The native control of an identifier (a field, a list or a button), nullptr for painted ones.
    QWidget* nativeControl(int id) const;
    // The result closeDialog was given; Open until then.
    DialogResult closeResult() const { return closeResult_; }

    // DialogView
    void layOutWindow() override;
    void centreWindow() override;
    void repaintControl(int id) override;
    void repaintAll() override;
    void setFieldText(int id, std::string_view text) override;
    std::string fieldText(int id) const override;
    void fillList(int id, std::span<const std::string_view> items) override;
    void selectListItem(int id, int index) override;
    void setControlEnabled(int id, bool enabled) override;
    void setButtonText(int id, std::string_view text) override;
    void setButtonIcon(int id, IconId icon) override;
    void startTimer(int milliseconds) override;
    void stopTimer() override;
    void captureMouse() override;
    void releaseMouse() override;
    void setCursor(CursorKind cursor) override;
    void previewUpdated() override;
    std::string runFileDialog(const FileDialogRequest& request) override;
    void showAboutBox() override;
    void showInfoBox() override;
    void showPsdSizeDialog(const PsdSizeForm& opening) override;
    void raiseCompanionWindow(CompanionWindow window) override;
    void closeCompanionWindow(CompanionWindow window) override;
    bool runProgressWindow(const ProgressJob& job) override;
    void createTooltips() override;
    // The companion window that is open, nullptr when it is not.
    QDialog* companionWindow(CompanionWindow window) const;
    // The host's window (an X11 window id, 0 for none): the dialog becomes its transient and is centred on
    // it. Only where the window system is X11; elsewhere the dialog stays centred on the screen.
    void setHostWindow(std::intptr_t window);
    // The host's window's client rectangle on the screen, empty when there is none.
    QRect hostWindowGeometry() const;
    // After a window beside it has closed, the main dialog is the active window again, with its keys, also
    // where no window manager hands the focus back.
    void takeBackActivation();
    void closeDialog(DialogResult result) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The window system's expose of the dialog's window (a window over it went away): everything is painted
    // again from the controller's state, not only copied from what was painted last.
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Escape and the window's close box both end up here in QDialog; the controller decides.
    void reject() override;
    void accept() override;

private:
    void createNativeControls();
    void paintControl(QPainter& painter, const ControlDescriptor& control);
    void paintPreview(QPainter& painter, const QRect& area);
    QLineEdit* field(int id) const;
    QComboBox* list(int id) const;
    QPushButton* button(int id) const;

    DialogEvents& events_;
    std::array<QWidget*, kControlCount> native_{};
    QTimer delayedRender_;
    DialogResult closeResult_ = DialogResult::Open;
    bool fileDialogOpen_ = false;
    bool captured_ = false;
    QImage background_;
    QImage formTrack_;
    QImage colourTrack_;
    QImage thumb_;
    QImage logo_;
    MemoryDotPictures dotPictures_;
    // The About box, the Info box, the PSD size dialog and the tooltips of the painted controls.
    std::unique_ptr<CompanionWindows> companions_;
    std::unique_ptr<KeyOwnership> keys_;
    QWindow* hostWindow_ = nullptr;  // a foreign window, owned by this view
};

}  // namespace dialogqt
