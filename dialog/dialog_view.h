// What the dialog's controller asks of a toolkit. The view implements it; the controller calls it only
// from the entry points the view drives (DialogEvents), on the dialog's thread.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "dialog/companion_windows.h"
#include "dialog/control_table.h"
#include "dialog/file_dialogs.h"
#include "dialog/psd_size_dialog.h"

// A long job run by a progress window: it calls keepGoing between its steps, which lets the window handle
// its input and answers false once the user asked to stop.
using ProgressJob = std::function<void(const std::function<bool()>& keepGoing)>;

enum class CursorKind : std::uint8_t {
    Arrow,
    Wait,
    OpenHand,
    ClosedHand
};

// The dialog's result: open, closed by OK, closed by Cancel (or the close box). The numbers are those the
// dialog library returns to the module (dialog_library.h).
enum class DialogResult : int {
    Open = 0,
    Ok = 1,
    Cancel = 2
};

class DialogView {
public:
    virtual ~DialogView() = default;

    // The client area becomes 889 x 616 and every control is moved to its rectangle of the control table.
    virtual void layOutWindow() = 0;
    // The window moves to centredDialogPosition for its parent (or the desktop).
    virtual void centreWindow() = 0;

    // A painted control (or every control) is painted again from the controller's state.
    virtual void repaintControl(int id) = 0;
    virtual void repaintAll() = 0;

    // Text changes made by the program: the view reports none of them back as fieldEdited.
    virtual void setFieldText(int id, std::string_view text) = 0;
    virtual std::string fieldText(int id) const = 0;

    // Fills a drop-down list, and selects an item by position (0-based) without reporting listChosen.
    virtual void fillList(int id, std::span<const std::string_view> items) = 0;
    virtual void selectListItem(int id, int index) = 0;

    virtual void setControlEnabled(int id, bool enabled) = 0;
    virtual void setButtonText(int id, std::string_view text) = 0;
    virtual void setButtonIcon(int id, IconId icon) = 0;

    // The one-shot delayed-render timer: started anew replaces a running one; it calls timerFired once.
    virtual void startTimer(int milliseconds) = 0;
    virtual void stopTimer() = 0;

    virtual void captureMouse() = 0;
    virtual void releaseMouse() = 0;
    virtual void setCursor(CursorKind cursor) = 0;

    // The preview surface changed; the view paints the preview area (and the well) from it.
    virtual void previewUpdated() = 0;

    // Runs a file dialog modally over the main dialog and answers the chosen file's full path, or an empty
    // text when it was cancelled or another file dialog is already open.
    virtual std::string runFileDialog(const FileDialogRequest& request) = 0;

    // The companion windows: shown beside the main dialog without an owner, so that it stays usable. The
    // view reports a window that closes itself through companionClosed (and the PSD size dialog's OK
    // through psdSizeAccepted); one closed by closeCompanionWindow reports nothing and applies nothing.
    virtual void showAboutBox() = 0;
    virtual void showInfoBox() = 0;
    virtual void showPsdSizeDialog(const PsdSizeForm& opening) = 0;
    virtual void raiseCompanionWindow(CompanionWindow window) = 0;
    virtual void closeCompanionWindow(CompanionWindow window) = 0;
    // The PSD progress window, modal over the main dialog: "Rendering..." and "0%", the Wait cursor, and
    // after kProgressStartMilliseconds the job. False when the window was closed before the job started.
    virtual bool runProgressWindow(const ProgressJob& job) = 0;
    // Every control gets its tooltip, the text of tooltipText(kTooltipStringBase + id).
    virtual void createTooltips() = 0;

    // Ends the modal loop with DialogResult::Ok or DialogResult::Cancel.
    virtual void closeDialog(DialogResult result) = 0;
};
