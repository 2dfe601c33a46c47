// The file dialogs on Qt: the five purposes' titles, filters and folders, centring on the main dialog, and
// the thumbnail panel of the preset open dialogs.
#include "dialog/qt/file_dialog.h"

#include "dialog/qt/dialog_font.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <functional>
#include <utility>

#include "image/pixel_rect.h"

namespace dialogqt {
namespace {

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect toQRect(PixelRect r)
{
    return QRect(r.left, r.top, r.width(), r.height());
}

PixelRect toPixelRect(const QRect& r)
{
    return PixelRect{r.top(), r.left(), r.top() + r.height(), r.left() + r.width()};
}

}  // namespace

ThumbnailPanel::ThumbnailPanel(DialogEvents& events, DialogBaseUnits base, QWidget* parent)
    : QWidget(parent), events_(events)
{
    setObjectName(QStringLiteral("thumbnailPanel"));
    const PixelRect panel = dialogUnitsToPixels(kThumbnailPanelUnits, base);
    setFixedSize(panel.width(), panel.height());
    square_ = toQRect(thumbnailSquare(dialogUnitsToPixels(kThumbnailBoxUnits, base)));
}

void ThumbnailPanel::showFile(const QString& path)
{
    // The controller measures the path in the bytes the file system is given.
    const QByteArray bytes = QFile::encodeName(path);
    QImage picture(kPanelThumbnailSide, kPanelThumbnailSide, QImage::Format_RGBA8888);
    if (picture.bytesPerLine() == kPanelThumbnailSide * 4 &&
        events_.presetThumbnail(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                picture.bits()))
        // Resampled once to the square it fills; every paint then draws it as it is.
        picture_ = picture.scaled(square_.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    else
        picture_ = QImage();
    update();
}

void ThumbnailPanel::paintEvent(QPaintEvent*)
{
    if (picture_.isNull() || square_.isEmpty())
        return;
    QPainter painter(this);
    painter.drawImage(square_.topLeft(), picture_);
}

namespace {

// The file list's columns (name, size, type, date) shown whole: at the dialog's first Show event (its
// children laid out, its window not yet mapped) and whenever a folder's listing has arrived, the size, type
// and date columns take the width of their contents, and the dialog grows by what the list then lacks and
// is placed again.
class FitColumns final : public QObject {
public:
    FitColumns(QFileDialog& dialog, std::function<void()> place) : dialog_(dialog), place_(std::move(place))
    {
        dialog.installEventFilter(this);
        // Rows arrive in batches after the folder was read; one fit follows each batch.
        later_.setSingleShot(true);
        QObject::connect(&later_, &QTimer::timeout, this, [this] { fit(); });
        if (auto* model = dialog.findChild<QFileSystemModel*>()) {
            QObject::connect(model, &QFileSystemModel::directoryLoaded, &later_, [this] { later_.start(0); });
            QObject::connect(model, &QAbstractItemModel::rowsInserted, &later_, [this] { later_.start(0); });
            QObject::connect(model, &QAbstractItemModel::layoutChanged, &later_, [this] { later_.start(0); });
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &dialog_ && event->type() == QEvent::Show && !shown_) {
            shown_ = true;
            fit();
        }
        return false;
    }

private:
    void fit()
    {
        auto* list = dialog_.findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!shown_ || list == nullptr || !list->isVisible())
            return;
        QHeaderView* header = list->header();
        for (int column = 1; column < header->count(); ++column) {
            const int contents = std::max(static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column),
                                          header->sectionSizeHint(column));
            if (header->sectionSize(column) < contents)
                header->resizeSection(column, contents);
        }
        const int needed =
            list->header()->length() + list->verticalScrollBar()->sizeHint().width() + 2 * list->frameWidth();
        if (list->width() < needed) {
            dialog_.resize(dialog_.width() + needed - list->width(), dialog_.height());
            place_();
        }
    }

    QFileDialog& dialog_;
    std::function<void()> place_;
    QTimer later_;
    bool shown_ = false;
};

}  // namespace

std::string runFileDialog(QWidget& owner, DialogEvents& events, const FileDialogRequest& request)
{
    const FileDialogKind& kind = request.kind;
    QFileDialog dialog(&owner, toQString(kind.title));
    // Qt's own dialog rather than the desktop's: the same everywhere, and a layout the panel can join.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(kind.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Save dialogs ask before overwriting (Qt's default); open dialogs take only existing files.
    dialog.setFileMode(kind.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(toQString(defaultExtension(kind)));
    dialog.setNameFilter(toQString(kind.filterDescription));
    if (!request.folder.empty())
        dialog.setDirectory(QFile::decodeName(QByteArray::fromStdString(request.folder)));
    if (!request.proposedName.empty())
        dialog.selectFile(toQString(request.proposedName));

    if (kind.thumbnails) {
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
            auto* panel = new ThumbnailPanel(events, dialogBaseUnits(dialogFont()), &dialog);
            grid->addWidget(panel, 0, grid->columnCount(), grid->rowCount(), 1, Qt::AlignTop);
            QObject::connect(&dialog, &QFileDialog::currentChanged, panel, &ThumbnailPanel::showFile);
            // A name typed in full selects its file in the list without making it current: the panel follows
            // the name field as well, whenever it names a file of the folder shown.
            if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                QObject::connect(name, &QLineEdit::textChanged, panel, [&dialog, panel](const QString& text) {
                    const QFileInfo file(dialog.directory(), text);
                    if (!text.isEmpty() && file.isFile())
                        panel->showFile(file.absoluteFilePath());
                });
            }
        }
    }

    // Centred on the main dialog by the outer sizes. The window system frames the file dialog only once it
    // is shown, so its frame is taken to be the main dialog's.
    const auto centre = [&owner, &dialog] {
        const QRect ownerFrame = owner.frameGeometry();
        const QSize outer = dialog.size() + (ownerFrame.size() - owner.size());
        const ScreenPoint at = fileDialogPosition(toPixelRect(ownerFrame), outer.width(), outer.height());
        dialog.move(at.x, at.y);
    };
    dialog.adjustSize();
    centre();
    // The file list shows its columns (name, size, type, date) whole beside the thumbnail panel: once the
    // layout has placed the list, and before the window is mapped, the dialog is widened by what the list
    // lacks for them and centred again.
    FitColumns fit(dialog, centre);

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

}  // namespace dialogqt
