// The companion windows' open marks, as the dialog opens and closes them.
#include "dialog/companion_marks.h"

#include "dialog/psd_size_dialog.h"
#include "files/psd_export.h"

namespace {

std::size_t slotOf(CompanionWindow window)
{
    return static_cast<std::size_t>(window);
}

constexpr CompanionWindow kCompanions[] = {CompanionWindow::About, CompanionWindow::Info, CompanionWindow::PsdSize};

static_assert(kPsdSizeSmallest == kPsdMinimumSide && kPsdSizeLargest == kPsdMaximumSide,
              "the size dialog clamps as the export does");

}  // namespace

CompanionMarks::CompanionMarks(const ParameterBlock& parameters, DialogHost& host, DialogOutput& output)
    : parameters_(parameters), host_(host), output_(output)
{
}

bool CompanionMarks::isOpen(CompanionWindow window) const
{
    return open_[slotOf(window)];
}

void CompanionMarks::openPsdSizeDialog()
{
    DialogView* view = output_.view();
    if (view == nullptr)
        return;
    if (isOpen(CompanionWindow::PsdSize)) {
        view->raiseCompanionWindow(CompanionWindow::PsdSize);
        return;
    }
    const ParameterBlock& pb = parameters_;
    const PixelRect input = host_.filterRect();
    open_[slotOf(CompanionWindow::PsdSize)] = true;
    view->showPsdSizeDialog(PsdSizeForm(input.width(), input.height(), pb.psdSizeMode, pb.psdWidth, pb.psdHeight));
}

void CompanionMarks::openAboutBox()
{
    if (output_.view() == nullptr || isOpen(CompanionWindow::About))
        return;
    open_[slotOf(CompanionWindow::About)] = true;
    output_.view()->showAboutBox();
}

void CompanionMarks::openInfoBox()
{
    if (output_.view() == nullptr || isOpen(CompanionWindow::Info))
        return;
    open_[slotOf(CompanionWindow::Info)] = true;
    output_.view()->showInfoBox();
}

void CompanionMarks::closeAll()
{
    for (const CompanionWindow window : kCompanions) {
        if (!isOpen(window))
            continue;
        open_[slotOf(window)] = false;
        if (output_.view() != nullptr)
            output_.view()->closeCompanionWindow(window);
    }
}

void CompanionMarks::closed(CompanionWindow window)
{
    open_[slotOf(window)] = false;
}
