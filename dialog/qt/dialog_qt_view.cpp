// The main dialog's Qt view: native controls at the table's rectangles, the painted controls, and the
// translation of Qt's input into the controller's entry points.
#include "dialog/qt/dialog_qt_view.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <optional>

#include "dialog/qt/companion_windows.h"
#include "dialog/qt/dialog_pictures.h"
#include "dialog/qt/file_dialog.h"
#include "dialog/qt/key_ownership.h"
#include "dialog/qt/x11_window.h"

namespace dialogqt {
namespace {

QRect toQRect(PixelRect r)
{
    return QRect(r.left, r.top, r.width(), r.height());
}

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Painted text: "Arial", 11 pixels high (fontconfig answers Arial with a metric-compatible face).
QFont paintedTextFont()
{
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setWeight(QFont::Normal);
    return font;
}

// The native controls' 8-point sans at 96 dots per inch, fixed in pixels so that the text fits the
// table's rectangles whatever the screen's resolution says.
QFont nativeControlFont()
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

// A drop-down list whose opened list is at most kDropDownOpenHeight pixels tall.
class DropDownList final : public QComboBox {
public:
    explicit DropDownList(QWidget* parent) : QComboBox(parent)
    {
        // The list opens below the control as a plain list rather than a menu around the current item.
        setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
        setMaxVisibleItems(kDropDownOpenHeight);
    }

    void showPopup() override
    {
        QComboBox::showPopup();
        // Qt fits the list into the room above or below the control; the list is as tall as its items,
        // up to kDropDownOpenHeight, wherever the screen has room for it.
        QWidget* popup = view()->window();
        const QRect screen = popup->screen()->availableGeometry();
        const int frame = popup->height() - view()->viewport()->height();
        const int items = view()->sizeHintForRow(0) * count() + frame;
        const int height = std::min({items, kDropDownOpenHeight, screen.height()});
        if (popup->height() >= height)
            return;
        QRect g = popup->geometry();
        g.setHeight(height);
        if (g.bottom() > screen.bottom())
            g.moveBottom(screen.bottom());
        if (g.top() < screen.top())
            g.moveTop(screen.top());
        popup->setGeometry(g);
    }
};

bool isPainted(ControlKind kind)
{
    switch (kind) {
    case ControlKind::ValueBar:
    case ControlKind::Label:
    case ControlKind::StatusLine:
    case ControlKind::Logo:
    case ControlKind::MemoryDot:
    case ControlKind::ThumbnailWell:
    case ControlKind::PreviewArea: return true;
    default: return false;
    }
}

std::optional<MouseButton> mouseButtonOf(Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        return MouseButton::Left;
    if (button == Qt::RightButton)
        return MouseButton::Right;
    return std::nullopt;
}

// Our hand pictures, with their hot spot at (8, 8); Qt's own hand when the picture is not built in.
QCursor handCursor(const char* fileName, Qt::CursorShape fallback)
{
    const QImage picture = dialogPicture(fileName);
    if (picture.isNull())
        return QCursor(fallback);
    return QCursor(QPixmap::fromImage(picture), 8, 8);
}

}  // namespace

DialogQtView::DialogQtView(DialogEvents& events)
    : events_(events), background_(dialogPicture("background.png")), formTrack_(dialogPicture("track_form.png")),
      colourTrack_(dialogPicture("track_colour.png")), thumb_(dialogPicture("thumb.png")),
      logo_(dialogPicture(iconFileName(IconId::Logo))), keys_(std::make_unique<KeyOwnership>())
{
    setWindowTitle(QString::fromLatin1(kDialogTitle));
    setModal(true);
    setFixedSize(kDialogWidth, kDialogHeight);
    setMouseTracking(true);
    // The dialog paints every pixel itself: the white erase and the background picture.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFont(nativeControlFont());
    delayedRender_.setSingleShot(true);
    QObject::connect(&delayedRender_, &QTimer::timeout, this, [this] { events_.timerFired(); });
    createNativeControls();
}

void DialogQtView::createNativeControls()
{
    QWidget* previous = nullptr;
    for (const ControlDescriptor& control : controlTable()) {
        const int id = control.id;
        QWidget* widget = nullptr;
        switch (control.kind) {
        case ControlKind::NumberField: {
            auto* edit = new QLineEdit(this);
            edit->setFrame(false);
            edit->setTextMargins(0, 0, 0, 0);
            // textEdited, unlike textChanged, comes only from the user's typing.
            QObject::connect(edit, &QLineEdit::textEdited, this, [this, id](const QString& text) {
                const QByteArray utf8 = text.toUtf8();
                events_.fieldEdited(id, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
            });
            widget = edit;
            break;
        }
        case ControlKind::DropDownList: {
            auto* combo = new DropDownList(this);
            // activated, unlike currentIndexChanged, comes only from the user's choice.
            QObject::connect(combo, &QComboBox::activated, this,
                             [this, id](int index) { events_.listChosen(id, index); });
            widget = combo;
            break;
        }
        case ControlKind::IconButton:
        case ControlKind::PushButton: {
            auto* button = new QPushButton(toQString(control.caption), this);
            // Enter is OK wherever the focus is: no other button becomes the default by taking the focus, and
            // a click leaves the focus where it was, so that the next Enter does not press the same button
            // again. Tab still reaches every button.
            button->setDefault(control.isDefault);
            button->setAutoDefault(false);
            button->setFocusPolicy(Qt::TabFocus);
            QObject::connect(button, &QPushButton::clicked, this, [this, id] { events_.buttonClicked(id); });
            widget = button;
            break;
        }
        default: break;
        }
        if (!widget)
            continue;
        widget->setFont(nativeControlFont());
        widget->setGeometry(toQRect(control.rect));
        native_[static_cast<std::size_t>(id)] = widget;
        // Tab goes through the native controls in the order of the table.
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

QWidget* DialogQtView::nativeControl(int id) const
{
    return id >= 0 && id < kControlCount ? native_[static_cast<std::size_t>(id)] : nullptr;
}

QLineEdit* DialogQtView::field(int id) const
{
    return qobject_cast<QLineEdit*>(nativeControl(id));
}

QComboBox* DialogQtView::list(int id) const
{
    return qobject_cast<QComboBox*>(nativeControl(id));
}

QPushButton* DialogQtView::button(int id) const
{
    return qobject_cast<QPushButton*>(nativeControl(id));
}

void DialogQtView::layOutWindow()
{
    setFixedSize(kDialogWidth, kDialogHeight);
    for (const ControlDescriptor& control : controlTable())
        if (QWidget* widget = nativeControl(control.id))
            widget->setGeometry(toQRect(control.rect));
}

void DialogQtView::setHostWindow(std::intptr_t window)
{
    if (window == 0 || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    hostWindow_ = QWindow::fromWinId(static_cast<WId>(window));
    if (hostWindow_ == nullptr)
        return;
    // The window manager keeps the dialog above the host's window and treats the two as one program.
    winId();
    if (QWindow* own = windowHandle())
        own->setTransientParent(hostWindow_);
}

QRect DialogQtView::hostWindowGeometry() const
{
    if (hostWindow_ == nullptr)
        return {};
    // Qt does not follow a foreign window's geometry: the X server is asked where its client area is.
    return x11WindowArea(static_cast<std::uintptr_t>(hostWindow_->winId()));
}

void DialogQtView::centreWindow()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // On the host's window when the host named one, else on the desktop. Before the window is first shown
    // the window manager has not framed it, and its outer size is the client size.
    const QRect desktop = screen->geometry();
    QRect parentArea = hostWindowGeometry();
    if (parentArea.isEmpty())
        parentArea = desktop;
    const PixelRect parent{parentArea.top(), parentArea.left(), parentArea.top() + parentArea.height(),
                           parentArea.left() + parentArea.width()};
    const QRect outer = frameGeometry();
    // X11 and Wayland do not tell a program how wide the window manager draws its title-bar buttons.
    constexpr std::int32_t kCaptionButtonWidth = 0;
    const ScreenPoint at = centredDialogPosition(parent, outer.width(), outer.height(), kCaptionButtonWidth, true,
                                                 desktop.width(), desktop.height());
    move(at.x, at.y);
}

std::string DialogQtView::runFileDialog(const FileDialogRequest& request)
{
    // One file dialog at a time: a second request (from a test step, say) answers as if cancelled.
    if (fileDialogOpen_)
        return {};
    fileDialogOpen_ = true;
    std::string chosen = dialogqt::runFileDialog(*this, events_, request);
    fileDialogOpen_ = false;
    takeBackActivation();
    return chosen;
}

void DialogQtView::takeBackActivation()
{
    if (closeResult_ != DialogResult::Open || !isVisible())
        return;
    raise();
    activateWindow();
    // What the window showed under the closed one is drawn again from the controller's state.
    update();
}

void DialogQtView::repaintControl(int id)
{
    const PixelRect rect = controlRect(id);
    if (!rect.empty())
        update(toQRect(rect));
}

void DialogQtView::repaintAll()
{
    update();
}

void DialogQtView::setFieldText(int id, std::string_view text)
{
    if (QLineEdit* edit = field(id))
        edit->setText(toQString(text));
}

std::string DialogQtView::fieldText(int id) const
{
    if (QLineEdit* edit = field(id))
        return edit->text().toStdString();
    return {};
}

void DialogQtView::fillList(int id, std::span<const std::string_view> items)
{
    QComboBox* combo = list(id);
    if (!combo)
        return;
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (std::string_view item : items)
        combo->addItem(toQString(item));
}

void DialogQtView::selectListItem(int id, int index)
{
    if (QComboBox* combo = list(id))
        combo->setCurrentIndex(index);
}

void DialogQtView::setControlEnabled(int id, bool enabled)
{
    if (QWidget* widget = nativeControl(id))
        widget->setEnabled(enabled);
    else
        repaintControl(id);
}

void DialogQtView::setButtonText(int id, std::string_view text)
{
    if (QPushButton* b = button(id))
        b->setText(toQString(text));
}

void DialogQtView::setButtonIcon(int id, IconId icon)
{
    QPushButton* b = button(id);
    if (!b)
        return;
    b->setText(QString());
    b->setIcon(buttonIcon(icon));
    // The 32 x 32 pictures are shown whole where the button is large enough, else scaled to fit inside it.
    const int side = std::clamp(std::min(b->width(), b->height()) - 4, 8, 32);
    b->setIconSize(QSize(side, side));
}

void DialogQtView::startTimer(int milliseconds)
{
    delayedRender_.start(milliseconds);
}

void DialogQtView::stopTimer()
{
    delayedRender_.stop();
}

void DialogQtView::captureMouse()
{
    // The press already holds Qt's implicit grab; the explicit one keeps the moves and the release coming
    // when the pointer leaves the window.
    captured_ = true;
    grabMouse();
}

void DialogQtView::releaseMouse()
{
    if (!captured_)
        return;
    captured_ = false;
    QWidget::releaseMouse();
}

void DialogQtView::setCursor(CursorKind cursor)
{
    switch (cursor) {
    case CursorKind::Arrow: QWidget::setCursor(Qt::ArrowCursor); break;
    case CursorKind::Wait: QWidget::setCursor(Qt::WaitCursor); break;
    case CursorKind::OpenHand: QWidget::setCursor(handCursor("cursor_open_hand.png", Qt::OpenHandCursor)); break;
    case CursorKind::ClosedHand: QWidget::setCursor(handCursor("cursor_closed_hand.png", Qt::ClosedHandCursor)); break;
    }
}

void DialogQtView::previewUpdated()
{
    update(toQRect(controlRect(kIdPreview)));
    update(toQRect(controlRect(kIdThumbnailWell)));
}

void DialogQtView::closeDialog(DialogResult result)
{
    delayedRender_.stop();
    closeResult_ = result;
    releaseMouse();
    done(result == DialogResult::Ok ? QDialog::Accepted : QDialog::Rejected);
}

void DialogQtView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect area = event->rect();
    painter.fillRect(area, Qt::white);
    if (!background_.isNull())
        painter.drawImage(area.topLeft(), background_, area);
    else
        painter.fillRect(area, QColor(212, 212, 210));
    for (int id = 0; id < kControlCount; ++id) {
        const ControlDescriptor& control = describeControl(id);
        if (isPainted(control.kind) && control.kind != ControlKind::PreviewArea &&
            event->region().intersects(toQRect(control.rect)))
            paintControl(painter, control);
    }
    paintPreview(painter, area);
}

void DialogQtView::paintControl(QPainter& painter, const ControlDescriptor& control)
{
    const PixelRect r = control.rect;
    switch (control.kind) {
    case ControlKind::ValueBar: {
        const QImage& track = control.trackImage == TrackImage::Colour ? colourTrack_ : formTrack_;
        if (!track.isNull()) {
            painter.drawImage(r.left, r.top, track);
        } else {
            QLinearGradient ramp(r.left, 0, r.right, 0);
            ramp.setColorAt(0, QColor(24, 24, 24));
            ramp.setColorAt(1, QColor(200, 204, 200));
            painter.fillRect(toQRect(r), ramp);
        }
        const std::int32_t x = thumbLeft(r, events_.controlValue(control.id), events_.controlMinimum(control.id),
                                         events_.controlMaximum(control.id));
        if (!thumb_.isNull())
            painter.drawImage(x, thumbTop(r), thumb_);
        else
            painter.fillRect(QRect(x, thumbTop(r), kThumbWidth, kThumbHeight), QColor(40, 80, 200));
        break;
    }
    case ControlKind::Label: {
        painter.setFont(paintedTextFont());
        painter.setPen(Qt::black);
        // A box that ends at the label's right edge and is wide enough for any caption.
        const int top = labelTextTop(r);
        const QRect box(r.right - 200, top, 200, 32);
        painter.drawText(box, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                         toQString(control.labelText));
        break;
    }
    case ControlKind::StatusLine: {
        painter.save();
        painter.setClipRect(toQRect(r), Qt::IntersectClip);
        painter.setFont(paintedTextFont());
        painter.setPen(Qt::black);
        const TextSpan span = statusTextSpan(r);
        const QRect box(span.left, labelTextTop(r), span.right - span.left, 32);
        // A line wider than the field keeps its beginning, where a note says what happened, and ends in an
        // ellipsis, instead of losing both ends to the centring.
        QString text = toQString(events_.settingsName());
        const QFontMetrics metrics(painter.font());
        const int room = box.width() - 4;
        Qt::Alignment across = Qt::AlignHCenter;
        if (metrics.horizontalAdvance(text) > room) {
            text = metrics.elidedText(text, Qt::ElideRight, room);
            across = Qt::AlignLeft;
        }
        painter.drawText(box.adjusted(across == Qt::AlignLeft ? 2 : 0, 0, 0, 0),
                         across | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip, text);
        painter.restore();
        break;
    }
    case ControlKind::Logo:
        if (!logo_.isNull())
            painter.drawImage(r.left, r.top, logo_);
        break;
    case ControlKind::MemoryDot:
        paintMemoryDot(painter, dotPictures_, r, events_.memoryDotLook(control.id), events_.controlPressed(control.id));
        break;
    case ControlKind::ThumbnailWell:
        // The thumbnail itself is in the drawing surface, painted over the frame.
        paintThumbnailWell(painter, dotPictures_, r);
        break;
    default: break;
    }
}

void DialogQtView::paintPreview(QPainter& painter, const QRect& area)
{
    const DrawingSurface surface = events_.previewSurface();
    if (!surface.pixels || surface.width <= 0 || surface.height <= 0)
        return;
    // The surface covers the client area and is transparent wherever nothing was drawn; the controller
    // draws the preview's outline and white fill into it, and the host the picture.
    const QImage image(surface.pixels, surface.width, surface.height, surface.rowBytes, QImage::Format_RGBA8888);
    const QRect source = area.intersected(image.rect());
    if (!source.isEmpty())
        painter.drawImage(source.topLeft(), image, source);
}

void DialogQtView::mousePressEvent(QMouseEvent* event)
{
    if (const auto button = mouseButtonOf(event->button())) {
        const QPoint at = event->position().toPoint();
        events_.mousePress(at.x(), at.y(), *button, (event->modifiers() & Qt::ControlModifier) != 0);
    }
}

void DialogQtView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    events_.mouseMove(at.x(), at.y());
}

void DialogQtView::mouseReleaseEvent(QMouseEvent* event)
{
    if (const auto button = mouseButtonOf(event->button())) {
        const QPoint at = event->position().toPoint();
        events_.mouseRelease(at.x(), at.y(), *button);
    }
}

void DialogQtView::keyPressEvent(QKeyEvent* event)
{
    // Keys reach the dialog when the focused control leaves them: Enter from a field or a list issues the
    // default button through the controller, and Escape Cancel.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier))
            break;
        events_.keyPressed(DialogKey::Enter);
        return;
    case Qt::Key_Escape:
        if (event->modifiers() != Qt::NoModifier)
            break;
        events_.keyPressed(DialogKey::Escape);
        return;
    default: break;
    }
    QDialog::keyPressEvent(event);
}

void DialogQtView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (QWindow* window = windowHandle()) {
        window->removeEventFilter(this);
        window->installEventFilter(this);
    }
}

bool DialogQtView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        update();
    return QDialog::eventFilter(watched, event);
}

void DialogQtView::closeEvent(QCloseEvent* event)
{
    if (closeResult_ != DialogResult::Open) {
        event->accept();
        return;
    }
    // The window's close box: the controller treats it as Cancel and closes the dialog itself, or keeps it
    // open (while a batch runs).
    event->ignore();
    events_.closeRequested();
}

void DialogQtView::reject()
{
    if (closeResult_ == DialogResult::Open)
        events_.closeRequested();
}

void DialogQtView::accept()
{
    if (closeResult_ == DialogResult::Open)
        events_.buttonClicked(kIdOk);
}

}  // namespace dialogqt
