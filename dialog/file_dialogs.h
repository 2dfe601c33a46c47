// The dialog's file dialogs: the five purposes with their titles, filters and remembered folders, and the
// request a view runs. The controller builds the request and takes the answer apart (chooseFile); the view
// only shows the dialog.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "dialog/dialog_units.h"

#include "dialog/control_table.h"

enum class FileDialogPurpose : std::uint8_t {
    SavePreset,
    LoadPreset,
    PickPresetFolder,
    SavePage,
    SavePsd
};

struct FileDialogKind {
    FileDialogPurpose purpose;
    bool save;        // a save dialog (asks before overwriting); otherwise an open dialog (existing files only)
    bool thumbnails;  // the open dialog shows each preset's thumbnail beside the file list
    std::string_view title;
    std::string_view filterDescription;
    std::string_view pattern;
};

const FileDialogKind& fileDialogKind(FileDialogPurpose purpose);

// The pattern's text after "*.": "sa9", "html", "psd".
std::string_view defaultExtension(const FileDialogKind& kind);

// One file dialog as the view shows it: centred on the main dialog, opening in folder (when it names one)
// with proposedName filled in (save dialogs).
struct FileDialogRequest {
    FileDialogKind kind;
    std::string folder;
    std::string proposedName;
};

// "Prismatoria presets.html", "Prismatoria memory dots.html", "Prismatoria result.psd".
inline constexpr char kPresetsPageName[] = "Prismatoria presets.html";
inline constexpr char kMemoryDotsPageName[] = "Prismatoria memory dots.html";
inline constexpr char kPsdResultName[] = "Prismatoria result.psd";

// The folder part of a chosen path, cut where the file name begins (with its "/"); empty without one.
std::string folderOfPath(std::string_view path);

// Where a file dialog of width x height opens over its owner's window (both outer sizes, in screen
// coordinates): owner.left + (owner.width - width) / 2, owner.top + (owner.height - height) / 2, neither
// below 0.
ScreenPoint fileDialogPosition(PixelRect owner, std::int32_t width, std::int32_t height);

// The thumbnail panel of the preset open dialogs, in template units: the panel beside the standard
// controls (the template is 453 wide; the standard controls take its first 300 units and 119 of its 131
// high), and the thumbnail box 87 x 80 at 348, 21 of the template.
inline constexpr PixelRect kThumbnailPanelUnits{0, 0, 131, 453 - 300};
inline constexpr PixelRect kThumbnailBoxUnits{21, 348 - 300, 21 + 80, 348 - 300 + 87};

// The largest square that fits box, centred in it (integer division); the thumbnail is resampled to it.
PixelRect thumbnailSquare(PixelRect box);
