// The file dialogs of the Qt view under the offscreen platform, opened by the main dialog's buttons through
// the real controller: purposes, centring, one at a time, overwrite confirmation, and the thumbnail panel of
// the preset open dialog with pixels read back from a grab.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "dialog/control_table.h"
#include "dialog/file_dialogs.h"
#include "files/preset_file.h"
#include "image/sampling.h"
#include "settings/settings_ops.h"
#include "tests/dialog_qt/dialog_harness.h"
#include "tests/support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using dialogtest::centreOf;
using dialogtest::OpenDialog;
using dialogtest::waitFor;

QFileDialog* openFileDialog()
{
    QFileDialog* dialog = nullptr;
    waitFor(
        [&] {
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr && dialog->isVisible();
        },
        3000);
    return dialog;
}

// Makes path the file dialog's current entry, as a click in its list does.
bool selectInList(QFileDialog& dialog, const QString& path)
{
    for (QAbstractItemView* view : dialog.findChildren<QAbstractItemView*>()) {
        auto* model = qobject_cast<QFileSystemModel*>(view->model());
        if (model == nullptr || !view->isVisible())
            continue;
        if (!waitFor([&] { return model->index(path).isValid(); }, 3000))
            return false;
        view->setCurrentIndex(model->index(path));
        return true;
    }
    return false;
}

// A preset whose picture is one colour.
void writePreset(const std::string& path, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    TiledImage picture;
    initTiledImage(picture, &sharedSamplingTable());
    ASSERT_TRUE(allocatePresetThumbnail(picture));
    for (int y = 0; y < kPresetThumbnailSide; ++y)
        for (int x = 0; x < kPresetThumbnailSide; ++x)
            *static_cast<std::uint32_t*>(pixelAddress(picture, 0, x, y)) = packRgba8(r, g, b, 255);
    Settings s{};
    resetSettingsToDefaults(s);
    EXPECT_EQ(writePresetFile(path.c_str(), s, picture), kFileOk);
    releaseTiledImage(picture);
}

// The bounding box of the pixels of a grab that differ from its top-left corner (the panel's background).
std::optional<QRect> pictureBounds(const QImage& grab)
{
    const QRgb background = grab.pixel(0, 0);
    std::optional<QRect> box;
    for (int y = 0; y < grab.height(); ++y)
        for (int x = 0; x < grab.width(); ++x)
            if (grab.pixel(x, y) != background)
                box = box ? box->united(QRect(x, y, 1, 1)) : QRect(x, y, 1, 1);
    return box;
}

// The picture square of the thumbnail box: 87 x 80 template units at 348, 21 (48, 21 beside the standard
// controls), in the dialog font's base units: the average width of the 52 letters, and the font's height.
// The dialog font: a sans at 11 pixels.
PixelRect thumbnailSquareInTheDialogFont()
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const DialogBaseUnits base{(letters / 26 + 1) / 2, metrics.height()};
    const PixelRect box = dialogUnitsToPixels(kThumbnailBoxUnits, base);
    return thumbnailSquare(box);
}

// The detail list's columns show whole: no column narrower than what it shows, and no scrolling sideways.
void expectColumnsWhole(QFileDialog& dialog)
{
    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(details->isVisible());
    const auto columnsWhole = [details] {
        for (int column = 1; column < details->header()->count(); ++column)
            if (details->header()->sectionSize(column) <
                static_cast<QAbstractItemView*>(details)->sizeHintForColumn(column))
                return false;
        return true;
    };
    EXPECT_TRUE(waitFor(columnsWhole, 2000));
    EXPECT_EQ(details->horizontalScrollBar()->maximum(), 0)
        << details->header()->length() << " in " << details->viewport()->width();
}

class FileDialogView : public dialogtest::OffscreenViewTest {
protected:
    void SetUp() override
    {
        OffscreenViewTest::SetUp();
        // Qt's file dialog keeps its history in the user's configuration; each test has its own.
        setenv("XDG_CONFIG_HOME", folder.file("config").c_str(), 1);
    }

    // Runs the main dialog and clicks button id in it; inspect runs once its file dialog is up and must
    // close that dialog.
    void withFileDialog(int id, const std::function<void(OpenDialog&, QFileDialog&)>& inspect)
    {
        hostkit::HostImage image = dialogtest::testImage(120, 90);
        Settings s{};
        resetSettingsToDefaults(s);
        bool inspected = false;
        dialogtest::runDialog(image, s, [&](OpenDialog& open) {
            QTimer::singleShot(0, [&] {
                QFileDialog* dialog = openFileDialog();
                ASSERT_NE(dialog, nullptr) << "no file dialog for " << id;
                inspect(open, *dialog);
                inspected = true;
                if (dialog->isVisible())
                    dialog->reject();
            });
            qobject_cast<QPushButton*>(open.window.childAt(controlRect(id).left + 5, controlRect(id).top + 5))->click();
        });
        EXPECT_TRUE(inspected);
    }

    ScratchFolder folder;
};

TEST_F(FileDialogView, TheOpenDialogIsCentredAloneAndShowsEachPresetsPicture)
{
    writePreset(folder.file("Red.SA9"), 250, 20, 90);
    fs::create_directory(folder.path / "sub");
    // A preset whose path is longer than 260 bytes.
    const fs::path deep = folder.path / std::string(150, 'd') / std::string(100, 'e');
    fs::create_directories(deep);
    writePreset((deep / "far.sa9").string(), 0, 255, 0);

    withFileDialog(kIdLoad, [&](OpenDialog& open, QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Open a settings file");
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(dialog.nameFilters(), QStringList{"Prismatoria presets (*.sa9)"});
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));

        const QRect owner = open.window.frameGeometry();
        const QRect self = dialog.frameGeometry();
        EXPECT_EQ(self.left(), std::max(0, owner.left() + (owner.width() - self.width()) / 2));
        EXPECT_EQ(self.top(), std::max(0, owner.top() + (owner.height() - self.height()) / 2));

        // A second request while this one is open answers at once as cancelled.
        open.controller.buttonClicked(kIdLoad);
        EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
        EXPECT_EQ(open.window.findChildren<QFileDialog*>().size(), 1);

        auto* panel = dialog.findChild<QWidget*>("thumbnailPanel");
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->isVisible());
        const PixelRect square = thumbnailSquareInTheDialogFont();
        // Beside the file list, to its right.
        for (QAbstractItemView* list : dialog.findChildren<QAbstractItemView*>()) {
            if (list->isVisible() && qobject_cast<QFileSystemModel*>(list->model())) {
                EXPECT_GE(panel->mapTo(&dialog, QPoint(0, 0)).x(), list->mapTo(&dialog, QPoint(list->width(), 0)).x());
            }
        }

        dialog.setDirectory(QString::fromStdString(folder.path.string()));

        // A preset: its picture fills the largest centred square of the box.
        ASSERT_TRUE(selectInList(dialog, QString::fromStdString(folder.file("Red.SA9"))));
        ASSERT_TRUE(waitFor([&] { return pictureBounds(panel->grab().toImage()).has_value(); }, 2000));

        // The list's columns show whole beside the panel: no column narrower than what it shows, and no
        // scrolling sideways. The dialog stays centred on the main dialog.
        ASSERT_NO_FATAL_FAILURE(expectColumnsWhole(dialog));
        EXPECT_EQ(dialog.frameGeometry().left(),
                  std::max(0, owner.left() + (owner.width() - dialog.frameGeometry().width()) / 2));
        QImage grab = panel->grab().toImage();
        EXPECT_EQ(pictureBounds(grab), QRect(square.left, square.top, square.width(), square.height()));
        const QRgb middle = grab.pixel(square.left + square.width() / 2, square.top + square.height() / 2);
        EXPECT_NEAR(qRed(middle), 250, 6);
        EXPECT_NEAR(qGreen(middle), 20, 6);
        EXPECT_NEAR(qBlue(middle), 90, 6);

        // A folder (no ".sa9" in its path): the grey placeholder, white on top, mid grey at the bottom.
        ASSERT_TRUE(selectInList(dialog, QString::fromStdString((folder.path / "sub").string())));
        const auto bottomIsGrey = [&] {
            return qGray(panel->grab().toImage().pixel(square.left + 5, square.bottom - 1)) < 140;
        };
        ASSERT_TRUE(waitFor(bottomIsGrey, 2000));
        grab = panel->grab().toImage();
        EXPECT_NEAR(qRed(grab.pixel(square.left + 5, square.top)), 255, 2);
        EXPECT_NEAR(qBlue(grab.pixel(square.left + 5, square.bottom - 1)), 128, 2);
        const QRgb ramp = grab.pixel(square.left + 5, square.top + 20);
        EXPECT_EQ(qRed(ramp), qBlue(ramp));

        // A path over 260 bytes: nothing at all.
        dialog.setDirectory(QString::fromStdString(deep.string()));
        ASSERT_TRUE(selectInList(dialog, QString::fromStdString((deep / "far.sa9").string())));
        EXPECT_TRUE(waitFor([&] { return !pictureBounds(panel->grab().toImage()).has_value(); }, 2000));
    });
}

TEST_F(FileDialogView, TheSaveDialogProposesTheNameAndAsksBeforeOverwriting)
{
    const std::string existing = folder.file("kept.sa9");
    std::ofstream(existing) << "old";
    withFileDialog(kIdSave, [&](OpenDialog&, QFileDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Save a settings file");
        EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(dialog.defaultSuffix(), "sa9");
        EXPECT_EQ(dialog.findChild<QWidget*>("thumbnailPanel"), nullptr);
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "Prismatoria settings");

        dialog.setDirectory(QString::fromStdString(folder.path.string()));
        dialog.selectFile(QString::fromStdString(existing));
        bool asked = false;
        QTimer::singleShot(0, [&] {
            waitFor([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, 3000);
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = true;
                box->button(QMessageBox::No)->click();
            }
        });
        QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
        EXPECT_TRUE(asked);
        EXPECT_TRUE(dialog.isVisible()) << "No keeps the dialog open";
        std::ifstream in(existing);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    });
}

}  // namespace
