// The main dialog's companion windows and tooltips: the view's side of opening, raising and closing them,
// and the tooltips of the painted controls.
#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QHelpEvent>
#include <QTimer>
#include <QToolTip>
#include <QWindow>

#include <algorithm>

#include "dialog/qt/companion_windows.h"
#include "dialog/qt/dialog_qt_view.h"
#include "dialog/qt/key_ownership.h"

namespace dialogqt {

namespace {

// Tips up to this length stay on one line.
constexpr std::size_t kOneLineTip = 72;

// A short tip as plain text, which Qt shows on one line; a longer one as a paragraph, which Qt wraps into a
// few lines instead of one across the dialog.
QString tooltipOf(int id)
{
    const std::string_view text = tooltipText(kTooltipStringBase + id);
    const QString plain = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    if (text.size() <= kOneLineTip)
        return plain;
    return QStringLiteral("<p>") + plain.toHtmlEscaped() + QStringLiteral("</p>");
}

bool contains(const PixelRect& r, const QPoint& p)
{
    return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom;
}

}  // namespace

// The tip over the dialog's own area: the control under the pointer explains itself, and the tip hides as
// soon as the pointer leaves that control's rectangle.
class PaintedTooltips final : public QObject {
public:
    explicit PaintedTooltips(QWidget& dialog) : dialog_(dialog) { dialog.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &dialog_ || event->type() != QEvent::ToolTip)
            return false;
        const auto* help = static_cast<QHelpEvent*>(event);
        for (const ControlDescriptor& control : controlTable()) {
            if (!contains(control.rect, help->pos()))
                continue;
            const QString text = tooltipOf(control.id);
            if (text.isEmpty())
                break;
            const PixelRect r = control.rect;
            QToolTip::showText(help->globalPos(), text, &dialog_, QRect(r.left, r.top, r.width(), r.height()));
            if (control.kind == ControlKind::MemoryDot || control.kind == ControlKind::ThumbnailWell)
                placeBesideTheWell(r);
            return true;
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }

private:
    // Below the pointer, as Qt places a tip, a dot's tip would hide the well, which shows that dot's picture
    // while the pointer is on it: the tips of the dots and the well stand to the right of the horseshoe,
    // at the height of the control, covering neither the well nor any dot.
    void placeBesideTheWell(const PixelRect& control)
    {
        QWidget* tip = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible())
                tip = top;
        if (tip == nullptr)
            return;
        std::int32_t right = controlRect(kIdThumbnailWell).right;
        for (int id = kIdFirstDot; id < kIdFirstDot + kDotControlCount; ++id)
            right = std::max(right, controlRect(id).right);
        QPoint at = dialog_.mapToGlobal(QPoint(right + kTipGap, control.top));
        if (const QScreen* screen = dialog_.screen()) {
            const QRect room = screen->availableGeometry();
            at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - tip->height())));
        }
        tip->move(at);
    }

    static constexpr int kTipGap = 4;
    QWidget& dialog_;
};

CompanionWindows::CompanionWindows() = default;
CompanionWindows::~CompanionWindows() = default;

CompanionBox* CompanionWindows::box(CompanionWindow window) const
{
    switch (window) {
    case CompanionWindow::About: return about.get();
    case CompanionWindow::Info: return info.get();
    case CompanionWindow::PsdSize: return psdSize.get();
    }
    return nullptr;
}

namespace {

template <typename Box>
void replace(std::unique_ptr<Box>& slot, Box* fresh)
{
    if (slot)
        slot.release()->deleteLater();
    slot.reset(fresh);
}

CompanionWindows& companionsOf(std::unique_ptr<CompanionWindows>& companions)
{
    if (!companions)
        companions = std::make_unique<CompanionWindows>();
    return *companions;
}

}  // namespace

// Open companion windows close with the view, without a report: the controller has already forgotten them.
DialogQtView::~DialogQtView()
{
    if (hostWindow_ != nullptr) {
        if (QWindow* own = windowHandle())
            own->setTransientParent(nullptr);
        delete hostWindow_;
    }
}

void DialogQtView::showAboutBox()
{
    CompanionWindows& c = companionsOf(companions_);
    auto* box = new AboutBox(this, [this] { events_.openWebsite(); });
    box->closed = [this](int result) {
        events_.companionClosed(CompanionWindow::About, result);
        takeBackActivation();
    };
    replace(c.about, box);
    box->showCentred();
}

void DialogQtView::showInfoBox()
{
    CompanionWindows& c = companionsOf(companions_);
    auto* box = new InfoBox(this);
    box->closed = [this](int result) {
        events_.companionClosed(CompanionWindow::Info, result);
        takeBackActivation();
    };
    replace(c.info, box);
    box->showCentred();
}

void DialogQtView::showPsdSizeDialog(const PsdSizeForm& opening)
{
    CompanionWindows& c = companionsOf(companions_);
    auto* box = new PsdSizeBox(this, opening);
    box->closed = [this](int result) {
        if (result != 1)
            events_.companionClosed(CompanionWindow::PsdSize, result);
        takeBackActivation();
    };
    // The save dialog and the export run once the size dialog's own click has been handled.
    box->accepted = [this](const PsdSizeChoice& choice) {
        QTimer::singleShot(0, this, [this, choice] { events_.psdSizeAccepted(choice); });
    };
    replace(c.psdSize, box);
    box->showCentred();
}

QDialog* DialogQtView::companionWindow(CompanionWindow window) const
{
    if (!companions_)
        return nullptr;
    CompanionBox* box = companions_->box(window);
    return box != nullptr && box->isVisible() ? box : nullptr;
}

void DialogQtView::raiseCompanionWindow(CompanionWindow window)
{
    if (QDialog* box = companionWindow(window)) {
        box->raise();
        box->activateWindow();
    }
}

void DialogQtView::closeCompanionWindow(CompanionWindow window)
{
    if (!companions_)
        return;
    if (CompanionBox* box = companions_->box(window))
        box->closeQuietly();
}

bool DialogQtView::runProgressWindow(const ProgressJob& job)
{
    ProgressWindow window(this, job);
    const bool ran = window.runModally();
    takeBackActivation();
    return ran;
}

void DialogQtView::createTooltips()
{
    for (const ControlDescriptor& control : controlTable())
        if (QWidget* widget = nativeControl(control.id))
            widget->setToolTip(tooltipOf(control.id));
    companionsOf(companions_).tooltips = std::make_unique<PaintedTooltips>(*this);
}

}  // namespace dialogqt
