// The companion windows (About, Info, the PSD size dialog) as the dialog opens and closes them: which are
// open, and whether the main dialog's window still owns the file and progress dialogs.
#pragma once
#include <array>

#include "dialog/companion_windows.h"
#include "dialog/dialog_host.h"
#include "dialog/dialog_output.h"
#include "settings/settings.h"

class CompanionMarks {
public:
    CompanionMarks(const ParameterBlock& parameters, DialogHost& host, DialogOutput& output);

    bool isOpen(CompanionWindow window) const;
    void openAboutBox();
    void openInfoBox();
    // Opens the PSD size dialog with the module's last choice, or raises it when it is open.
    void openPsdSizeDialog();
    // The view says a window has closed.
    void closed(CompanionWindow window);
    // The main dialog closes: every open companion closes with it.
    void closeAll();

    void setDialogWindowKnown(bool known) { dialogWindowKnown_ = known; }
    bool dialogWindowKnown() const { return dialogWindowKnown_; }

private:
    const ParameterBlock& parameters_;
    DialogHost& host_;
    DialogOutput& output_;
    std::array<bool, 3> open_{};
    bool dialogWindowKnown_ = false;
};
