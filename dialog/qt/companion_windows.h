// The windows beside the main dialog on Qt: the About box, the Info box, the PSD size dialog, the PSD
// progress window and the host alert, laid out in dialog units of the dialog font.
#pragma once
#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

#include "dialog/companion_windows.h"
#include "dialog/dialog_view.h"
#include "dialog/psd_size_dialog.h"
#include "dialog/qt/dialog_font.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace dialogqt {

// A layout in dialog units of the base units given, in pixels.
QRect toPixels(const DialogUnitRect& r, DialogBaseUnits base);
QSize toPixels(const DialogUnitSize& s, DialogBaseUnits base);

// The name under which tests and scripts find a control of a companion window (its identifier).
inline constexpr char kControlIdProperty[] = "prismatoriaControlId";

// A box of fixed size in dialog units with a white background, centred on the desktop as the main dialog
// is. It reports how it closed, once, through closed; closeQuietly closes it without a report.
// Beside the main dialog a box is a window of its own that the main dialog owns (Qt lets no other window
// take input while a modal dialog runs), and it stays modeless, so that the main dialog stays usable.
class CompanionBox : public QDialog {
public:
    CompanionBox(QWidget* owner, const char* title, DialogUnitSize size, int closeBoxResult);

    std::function<void(int result)> closed;
    // The result it closed with, 0 while open or never closed.
    int result() const { return result_; }
    void showCentred();
    void closeQuietly();

    void accept() override;  // Enter: result 1 (the OK command)
    void reject() override;  // Escape: result 2 (the Cancel command)

protected:
    void finish(int result);
    void closeEvent(QCloseEvent* event) override;
    // Enter in a box without a default button is the OK command.
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QRect place(const DialogUnitRect& r) const { return toPixels(r, scale_); }

    DialogBaseUnits scale_;

private:
    int closeBoxResult_;
    int result_ = 0;
    bool quiet_ = false;
};

// "About": the maker's wordmark, icon and banner, and the website button (result 5).
class AboutBox final : public CompanionBox {
public:
    AboutBox(QWidget* owner, std::function<void()> openWebsite);
};

// "Info": the quick-reference panel; closes itself with 1 once main no longer shows.
class InfoBox final : public CompanionBox {
public:
    explicit InfoBox(QWidget* main);

private:
    QPointer<QWidget> main_;
    QTimer check_;
};

// "Export PSD image": the three radio buttons and two fields over the size rules; OK reports the choice.
class PsdSizeBox final : public CompanionBox {
public:
    PsdSizeBox(QWidget* owner, const PsdSizeForm& opening);

    std::function<void(const PsdSizeChoice& choice)> accepted;
    void accept() override;

private:
    void showForm();

    PsdSizeForm form_;
    QRadioButton* radios_[3] = {};
    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
};

// "PSD file progress", modal: its two texts, the Wait cursor, and the job after kProgressStartMilliseconds.
// Cancel (or the close box) before that closes it with 2 and nothing runs; during the job it asks the job
// to stop.
class ProgressWindow final : public CompanionBox {
public:
    ProgressWindow(QWidget* owner, const ProgressJob& job);
    // Shows it and waits until it closes; true when the job ran.
    bool runModally();
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void start();

    const ProgressJob& job_;
    QTimer timer_;
    bool running_ = false;
    bool ran_ = false;
    bool stopAsked_ = false;
};

// "Plug-in error": the warning icon, the text and "Cancel"; any command closes it.
class AlertBox final : public CompanionBox {
public:
    explicit AlertBox(const QString& text);  // stands alone
};

// The main dialog's companion windows while it is open, and the tooltips of its painted controls. A closed
// box is kept until the next one of its kind replaces it, since it may still be inside its own handler.
class PaintedTooltips;
struct CompanionWindows {
    CompanionWindows();
    ~CompanionWindows();
    CompanionWindows(const CompanionWindows&) = delete;
    CompanionWindows& operator=(const CompanionWindows&) = delete;

    CompanionBox* box(CompanionWindow window) const;

    std::unique_ptr<AboutBox> about;
    std::unique_ptr<InfoBox> info;
    std::unique_ptr<PsdSizeBox> psdSize;
    std::unique_ptr<PaintedTooltips> tooltips;
};

}  // namespace dialogqt
