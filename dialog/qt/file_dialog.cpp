// The file dialogs on Qt: the five purposes' titles, filters and folders, centring on the main dialog, and
// the thumbnail panel of the preset open dialogs.
#include "dialog/qt/file_dialog.h"

#include "dialog/qt/dialog_font.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QPainter>
#include <QPaintEvent>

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
    dialog.adjustSize();
    const QRect ownerFrame = owner.frameGeometry();
    const QSize outer = dialog.size() + (ownerFrame.size() - owner.size());
    const ScreenPoint at = fileDialogPosition(toPixelRect(ownerFrame), outer.width(), outer.height());
    dialog.move(at.x, at.y);

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

}  // namespace dialogqt
