// The dialog's file dialogs on Qt: Qt's own QFileDialog (not the desktop's, so that the preset open dialogs
// can carry their thumbnail panel beside the file list), centred on the main dialog.
#pragma once
#include <QFont>
#include <QImage>
#include <QWidget>

#include <string>

#include "dialog/dialog_events.h"
#include "dialog/file_dialogs.h"

namespace dialogqt {

// The box beside the file list of a preset open dialog: for each file selected, the picture the controller
// answers (the grey placeholder, or the preset's own thumbnail), drawn as the largest square the box holds.
class ThumbnailPanel final : public QWidget {
public:
    ThumbnailPanel(DialogEvents& events, DialogBaseUnits base, QWidget* parent);

    // A new selection: the panel shows what the controller answers for path, or nothing for a path it
    // refuses (longer than 260 bytes).
    void showFile(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DialogEvents& events_;
    QRect square_;
    QImage picture_;
};

// Runs the file dialog of request modally over owner and answers the chosen file's full path, or an empty
// text when it was cancelled.
std::string runFileDialog(QWidget& owner, DialogEvents& events, const FileDialogRequest& request);

}  // namespace dialogqt
