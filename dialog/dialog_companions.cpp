// The companion windows (About, Info, the PSD size dialog and its export) and the tooltips, as the
// controller opens and closes them.
#include "dialog/dialog_controller.h"
#include "files/psd_export.h"
#include "io/text.h"

namespace {

std::size_t slotOf(CompanionWindow window) { return static_cast<std::size_t>(window); }

constexpr CompanionWindow kCompanions[] = {CompanionWindow::About, CompanionWindow::Info, CompanionWindow::PsdSize};

static_assert(kPsdSizeSmallest == kPsdMinimumSide && kPsdSizeLargest == kPsdMaximumSide,
              "the size dialog clamps as the export does");

}  // namespace

bool DialogController::companionOpen(CompanionWindow window) const { return companionOpen_[slotOf(window)]; }

void DialogController::createTooltips()
{
    if (view_ != nullptr)
        view_->createTooltips();
}

void DialogController::openPsdSizeDialog()
{
    if (view_ == nullptr)
        return;
    if (companionOpen(CompanionWindow::PsdSize)) {
        view_->raiseCompanionWindow(CompanionWindow::PsdSize);
        return;
    }
    const ParameterBlock& pb = records_.parameters;
    const PixelRect input = host_.filterRect();
    companionOpen_[slotOf(CompanionWindow::PsdSize)] = true;
    view_->showPsdSizeDialog(PsdSizeForm(input.width(), input.height(), pb.psdSizeMode, pb.psdWidth, pb.psdHeight));
}

void DialogController::openAboutBox()
{
    if (view_ == nullptr || companionOpen(CompanionWindow::About))
        return;
    companionOpen_[slotOf(CompanionWindow::About)] = true;
    view_->showAboutBox();
}

void DialogController::openInfoBox()
{
    if (view_ == nullptr || companionOpen(CompanionWindow::Info))
        return;
    companionOpen_[slotOf(CompanionWindow::Info)] = true;
    view_->showInfoBox();
}

void DialogController::forgetDialogWindow() { dialogWindowKnown_ = false; }

void DialogController::closeCompanionWindows()
{
    for (const CompanionWindow window : kCompanions) {
        if (!companionOpen(window))
            continue;
        companionOpen_[slotOf(window)] = false;
        if (view_ != nullptr)
            view_->closeCompanionWindow(window);
    }
}

void DialogController::companionClosed(CompanionWindow window, int)
{
    companionOpen_[slotOf(window)] = false;
}

void DialogController::psdSizeAccepted(const PsdSizeChoice& choice)
{
    companionOpen_[slotOf(CompanionWindow::PsdSize)] = false;
    if (state_.dialogResult != 0 || !dialogWindowKnown_ || view_ == nullptr)
        return;
    ParameterBlock& pb = records_.parameters;
    pb.psdSizeMode = choice.mode;
    pb.psdWidth = choice.width;
    pb.psdHeight = choice.height;
    const std::string path = chooseFile(FileDialogPurpose::SavePsd, kPsdResultName);
    if (path.empty())
        return;
    // The export renders the Settings the controls show, also a value typed a moment ago.
    readControlsIntoSettings();
    view_->stopTimer();
    setCursor(CursorKind::Wait);
    std::int32_t result = 0;
    view_->runProgressWindow([this, &path, &result](const std::function<bool()>& keepGoing) {
        // A failed or stopped export leaves no file behind and the dialog as it was; there is nothing to undo.
        result = host_.exportPsd(path, keepGoing);
    });
    setCursor(CursorKind::Arrow);
    // A stopped export was the person's own choice; a failure is said on the status line.
    if (result != 0 && result != kPsdExportStopped)
        noteOnStatusLine("PSD not written: " + fileNameOf(path.c_str()));
}

void DialogController::openWebsite()
{
    host_.openWebsite();
}
