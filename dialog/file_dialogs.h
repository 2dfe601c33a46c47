// The dialog's file dialogs: the five purposes with their titles, filters and remembered folders, and the
// request a view runs. The controller builds the request and takes the answer apart (chooseFile); the view
// only shows the dialog.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

enum class FileDialogPurpose : std::uint8_t { SavePreset, LoadPreset, PickPresetFolder, SavePage, SavePsd };

struct FileDialogKind {
    FileDialogPurpose purpose;
    bool save;              // a save dialog (asks before overwriting); otherwise an open dialog (existing files only)
    bool thumbnails;        // the open dialog shows each preset's thumbnail beside the file list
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

// The folder part of a chosen path, cut where the file name begins (with its "/"), and the name itself.
std::string folderOfPath(std::string_view path);
std::string_view fileNameOfPath(std::string_view path);

// A name without what follows its last "." (the proposed name of the preset save dialog).
std::string_view withoutExtension(std::string_view name);
