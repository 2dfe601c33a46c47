// The companion windows' layouts, texts and behaviour on Qt.
#include "dialog/qt/companion_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>

#include "dialog/control_table.h"
#include "dialog/qt/dialog_pictures.h"

namespace dialogqt {
namespace {

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The identifier is kept as a Qt dynamic property, so a search over a window's children can find
// the control by comparing that property as a number.
void name(QWidget* widget, int id)
{
    widget->setProperty(kControlIdProperty, id);
}

// A picture at its own size, with its top-left corner at a position in pixels, or centred in an area.
QLabel* picture(QWidget* parent, const char* fileName, const QRect& at)
{
    // The parent owns the label. When the image is missing, the label comes back without a pixmap
    // and without a geometry, so a caller that measures it has to test the pixmap first.
    auto* label = new QLabel(parent);
    const QImage image = dialogPicture(fileName);
    if (!image.isNull()) {
        label->setPixmap(QPixmap::fromImage(image));
        // A picture keeps its own size. Where the layout gives it an area (made for the 6-pixel letters of
        // the font the layouts come from), it stands in the middle of that area, which a wider font enlarges.
        QRect where(at.topLeft(), image.size());
        // A rectangle without a size gives just the corner. With an area, a 60x20 image in a
        // 100x40 area at (10, 10) lands at (30, 20).
        if (!at.isEmpty())
            where.moveCenter(at.center());
        label->setGeometry(where);
    }
    return label;
}

QPushButton* pushButton(QWidget* parent, const char* caption, const QRect& at, int id)
{
    auto* button = new QPushButton(text(caption), parent);
    button->setGeometry(at);
    // Qt makes push buttons in a dialog auto-default, so one with the focus would become the
    // default button and take Enter. Switched off, only a button given setDefault counts as the
    // default in CompanionBox::keyPressEvent.
    button->setAutoDefault(false);
    name(button, id);
    return button;
}

}  // namespace

QRect toPixels(const DialogUnitRect& r, DialogBaseUnits base)
{
    // PixelRect takes top, left, bottom, right, so the size is turned into edges first: x 10, y
    // 20, width 50, height 14 becomes {20, 10, 34, 60}. The pixel size is then read from the
    // converted rectangle.
    const PixelRect pixels = dialogUnitsToPixels(PixelRect{r.y, r.x, r.y + r.height, r.x + r.width}, base);
    return QRect(pixels.left, pixels.top, pixels.width(), pixels.height());
}

QSize toPixels(const DialogUnitSize& s, DialogBaseUnits base)
{
    const PixelRect pixels = dialogUnitsToPixels(PixelRect{0, 0, s.height, s.width}, base);
    return QSize(pixels.width(), pixels.height());
}

// scale_ is set in the initialiser list because the fixed size here and every place() call in the
// derived constructors convert with it. It has to come from the same font that setFont gives the
// box, or texts and layout would disagree.
CompanionBox::CompanionBox(QWidget* owner, const char* title, DialogUnitSize size, int closeBoxResult)
    : QDialog(owner), scale_(dialogBaseUnits(dialogFont())), closeBoxResult_(closeBoxResult)
{
    setWindowTitle(text(title));
    setFont(dialogFont());
    setFixedSize(toPixels(size, scale_));
    // A window of its own beside the main dialog, with a close box and nothing else in its title bar.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setModal(false);
}

void CompanionBox::showCentred()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->geometry();
        // The far edges are computed as start plus size because QRect::right() and bottom() lie
        // one pixel short of that. A 2560x1440 screen starting at x 1920 gives {0, 1920, 1440,
        // 4480}. Without a screen the box is shown unmoved.
        const PixelRect parent{desktop.top(), desktop.left(), desktop.top() + desktop.height(),
                               desktop.left() + desktop.width()};
        const ScreenPoint at =
            centredDialogPosition(parent, width(), height(), 0, true, desktop.width(), desktop.height());
        move(at.x, at.y);
    }
    show();
    raise();
    activateWindow();
}

void CompanionBox::finish(int result)
{
    // The first result wins: a later command, or one arriving while done() hides the window,
    // returns here, so closed runs at most once. result_ is stored before done() for that reason,
    // and result() is already valid inside closed.
    if (result_ != 0 || quiet_)
        return;
    result_ = result;
    done(result);
    if (closed)
        closed(result);
}

void CompanionBox::closeQuietly()
{
    // Set before done(), so that a close event or command arriving from here on is stopped in
    // finish() and reports nothing. A box that was still open keeps result() at 0.
    quiet_ = true;
    done(0);
}

void CompanionBox::accept()
{
    finish(1);
}

void CompanionBox::reject()
{
    finish(2);
}

void CompanionBox::closeEvent(QCloseEvent* event)
{
    // The title bar's close box has its own result, chosen by the derived class: 1 for the About
    // box, 2 for the others here. Escape goes through reject() instead.
    finish(closeBoxResult_);
    event->accept();
}

void CompanionBox::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        bool hasDefault = false;
        // QDialog ignores Enter when there is no default button, so that case is handled here.
        // With a visible default button the key goes on to QDialog, which clicks it. accept() is
        // virtual, so a derived box's own version runs.
        for (const QPushButton* button : findChildren<QPushButton*>())
            hasDefault = hasDefault || (button->isDefault() && button->isVisible());
        if (!hasDefault) {
            accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void CompanionBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}

AboutBox::AboutBox(QWidget* owner, std::function<void()> openWebsite) : CompanionBox(owner, kAboutTitle, kAboutSize, 1)
{
    picture(this, kAboutWordmarkPicture, place(kAboutWordmarkAt));
    picture(this, kAboutIconPicture, place(kAboutIconAt));
    picture(this, kAboutBannerPicture, place(kAboutBannerAt));
    QPushButton* website = pushButton(this, kAboutWebsiteCaption, place(kAboutWebsiteButton), kAboutWebsiteButtonId);
    // The callback is moved into the handler, which outlives this constructor. It runs while the
    // box is still open; the box then closes with the button's identifier as its result, also when
    // the callback is empty.
    QObject::connect(website, &QPushButton::clicked, this, [this, open = std::move(openWebsite)] {
        if (open)
            open();
        finish(kAboutWebsiteButtonId);
    });
}

InfoBox::InfoBox(QWidget* main) : CompanionBox(main, kInfoTitle, kInfoSize, 2), main_(main)
{
    QLabel* panel = picture(this, kInfoPanelPicture, place(kInfoPanelAt));
    // The layout's size was made for the 6-pixel letters of the font it comes from: with the dialog font's
    // units it leaves a wide white strip beside the panel. The box is the panel with the layout's margin
    // around it on every side.
    if (!panel->pixmap().isNull()) {
        // The panel's corner is the margin, counted twice: a 400x300 panel at (8, 8) gives a box
        // of 416x316. Without the picture the layout's size stays.
        const QPoint margin = panel->geometry().topLeft();
        setFixedSize(panel->width() + 2 * margin.x(), panel->height() + 2 * margin.y());
    }
    // The main window is polled: each timeout arms the next one while main is visible. main_ is a
    // QPointer and turns null when that window is destroyed, which ends the box the same way as
    // hiding it.
    check_.setSingleShot(true);
    QObject::connect(&check_, &QTimer::timeout, this, [this] {
        check_.stop();
        if (main_ && main_->isVisible())
            check_.start(kInfoCheckMilliseconds);
        else
            finish(1);
    });
    check_.start(kInfoCheckMilliseconds);
}

// form_ holds the state and the widgets mirror it. Each click or edit goes to the form first, then
// showForm() copies the result back, since one change can alter the other field or the radio
// selection.
PsdSizeBox::PsdSizeBox(QWidget* owner, const PsdSizeForm& opening)
    : CompanionBox(owner, kPsdSizeTitle, kPsdSizeSize, 2), form_(opening)
{
    const struct {
        int id;
        const char* caption;
        DialogUnitRect at;
    } radios[] = {{kPsdSameSizeRadio, kPsdSameSizeCaption, kPsdSameSizeAt},
                  {kPsdSameProportionsRadio, kPsdSameProportionsCaption, kPsdSameProportionsAt},
                  {kPsdCustomSizeRadio, kPsdCustomSizeCaption, kPsdCustomSizeAt}};
    // The order of this table matters: showForm() takes radios_[i] to be the control
    // kPsdSameSizeRadio + i, so index 2 is identifier 12.
    for (int i = 0; i < 3; ++i) {
        auto* radio = new QRadioButton(text(radios[i].caption), this);
        QRect at = place(radios[i].at);
        // The text of a radio button needs more room than its template height in this font.
        at.setHeight(std::max(at.height(), radio->sizeHint().height()));
        at.setWidth(std::max(at.width(), radio->sizeHint().width()));
        radio->setGeometry(at);
        name(radio, radios[i].id);
        const int id = radios[i].id;
        QObject::connect(radio, &QRadioButton::clicked, this, [this, id] {
            form_.selectRadio(id);
            showForm();
        });
        radios_[i] = radio;
    }
    const auto field = [this](int id, const DialogUnitRect& at) {
        auto* edit = new QLineEdit(this);
        edit->setGeometry(place(at));
        name(edit, id);
        // textEdited, unlike textChanged, comes only from the user's typing.
        QObject::connect(edit, &QLineEdit::textEdited, this, [this, id, edit](const QString& typed) {
            form_.fieldTyped(id, typed.toStdString(), edit->hasFocus());
            showForm();
        });
        return edit;
    };
    width_ = field(kPsdSizeWidthField, kPsdWidthFieldAt);
    height_ = field(kPsdSizeHeightField, kPsdHeightFieldAt);
    for (const auto& [caption, at] :
         {std::pair{kPsdWidthCaption, kPsdWidthLabelAt}, std::pair{kPsdHeightCaption, kPsdHeightLabelAt}}) {
        auto* label = new QLabel(text(caption), this);
        label->setGeometry(place(at));
    }
    QPushButton* cancel = pushButton(this, kPsdCancelCaption, place(kPsdCancelAt), kPsdSizeCancel);
    QPushButton* ok = pushButton(this, kPsdOkCaption, place(kPsdOkAt), kPsdSizeOk);
    ok->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    QObject::connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    showForm();
}

void PsdSizeBox::showForm()
{
    // The program's changes of the fields are not typing: setText leaves textEdited silent.
    const auto show = [](QLineEdit* edit, const std::string& value) {
        const QString t = QString::fromStdString(value);
        // setText moves the cursor to the end and drops the selection, so an unchanged text is
        // left alone. Otherwise typing in the middle of a number would throw the cursor to its end
        // after each key.
        if (edit->text() != t)
            edit->setText(t);
    };
    show(width_, form_.fieldText(kPsdSizeWidthField));
    show(height_, form_.fieldText(kPsdSizeHeightField));
    for (int i = 0; i < 3; ++i)
        radios_[i]->setChecked(form_.selectedRadio() == kPsdSameSizeRadio + i);
}

void PsdSizeBox::accept()
{
    // A second OK after the box has closed reports nothing. The choice is taken before finish(),
    // which runs the closed callback, so accepted comes after closed.
    if (result() != 0)
        return;
    const PsdSizeChoice choice = form_.accept();
    finish(1);
    if (accepted)
        accepted(choice);
}

// job_ is a reference, so the caller's job has to outlive the window. The base class made the box
// modeless; here that is reversed, to block the application's other windows during the export.
ProgressWindow::ProgressWindow(QWidget* owner, const ProgressJob& job)
    : CompanionBox(owner, kProgressTitle, kProgressSize, 2), job_(job)
{
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    for (const auto& [caption, at] :
         {std::pair{kProgressText, kProgressTextAt}, std::pair{kProgressPercent, kProgressPercentAt}}) {
        auto* label = new QLabel(text(caption), this);
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry(place(at));
    }
    QPushButton* cancel = pushButton(this, kProgressCancelCaption, place(kProgressCancelAt), kIdCancel);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    setCursor(Qt::WaitCursor);
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { start(); });
}

bool ProgressWindow::runModally()
{
    showCentred();
    // The timer fires inside the loop that exec() runs, so the window is up before the job starts.
    // The answer is true for a job that was asked to stop as well, since ran_ records that it ran,
    // not that it completed.
    timer_.start(kProgressStartMilliseconds);
    exec();
    return ran_;
}

void ProgressWindow::start()
{
    timer_.stop();
    if (result() != 0)
        return;
    // While running_ is set, Cancel and the close box only set stopAsked_, because the job is
    // still on the call stack below them. The job sees the request as false from its next call of
    // this callback.
    running_ = true;
    job_([this] {
        // The window's own input (Cancel, the close box) is handled between the job's steps.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return !stopAsked_;
    });
    // Cleared before finish(), so that a close event sent while the window closes is no longer
    // taken as a request to stop. The result is 1 even after such a request.
    running_ = false;
    ran_ = true;
    setCursor(Qt::ArrowCursor);
    finish(1);
}

void ProgressWindow::reject()
{
    if (running_) {
        stopAsked_ = true;
        return;
    }
    // Stopping the timer keeps the job from starting after the window has been cancelled; start()
    // also checks the result.
    timer_.stop();
    finish(2);
}

void ProgressWindow::closeEvent(QCloseEvent* event)
{
    if (running_) {
        stopAsked_ = true;
        // Ignoring the event keeps the window open until the job returns and start() closes it.
        event->ignore();
        return;
    }
    timer_.stop();
    CompanionBox::closeEvent(event);
}

AlertBox::AlertBox(const QString& message) : CompanionBox(nullptr, kAlertTitle, kAlertSize, 2)
{
    auto* icon = new QLabel(this);
    const QPixmap warning = style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32);
    icon->setPixmap(warning);
    // Only the corner comes from the layout; the icon keeps 32x32 pixels whatever the font's units
    // are.
    icon->setGeometry(QRect(place(kAlertIconAt).topLeft(), QSize(32, 32)));
    auto* label = new QLabel(message, this);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(place(kAlertTextAt));
    QPushButton* cancel = pushButton(this, kAlertButtonCaption, place(kAlertButtonAt), 1);
    // As the default button it takes Enter through QDialog and closes the alert with 1, while
    // Escape and the close box give 2.
    cancel->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { finish(1); });
}

}  // namespace dialogqt
