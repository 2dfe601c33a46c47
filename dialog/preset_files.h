// The dialog's files: the file dialogs run from their remembered folders, preset files saved and loaded,
// the preset thumbnail, and the two gallery pages (a folder's presets, the memory dots).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "dialog/dialog_events.h"
#include "dialog/dialog_host.h"
#include "dialog/dialog_output.h"
#include "dialog/dialog_records.h"
#include "dialog/file_dialogs.h"
#include "dialog/preview_navigation.h"

class PresetFiles {
public:
    PresetFiles(const DialogRecords& records, DialogHost& host, DialogOutput& output, DialogControls& controls,
                const PreviewNavigation& preview);

    // Runs the file dialog of a purpose from its remembered folder; on success the folder text takes the
    // chosen path up to the file name and, when given, name takes the file name with its extension. Answers
    // the full path, or an empty text when the dialog was cancelled (then nothing changes).
    std::string chooseFile(FileDialogPurpose purpose, std::string_view proposedName, char* name = nullptr);
    // The picture the file dialog's panel shows for a preset path (see DialogEvents::presetThumbnail).
    bool panelThumbnail(std::string_view path, std::uint8_t* rgba);
    // The preset thumbnail, or an image without storage (which reads and writes no picture) when the module
    // has none.
    TiledImage& thumbnailRecord();
    // The preset thumbnail from the centred square of the preview picture (nothing without either).
    void captureThumbnail();

    void save();
    // true when a preset was loaded into Settings.
    bool load();
    void buildPresetsGallery();
    void publishMemoryDots(const std::array<bool, kMemoryDotCount>& holdings);

private:
    DialogRecords records_;
    DialogHost& host_;
    DialogOutput& output_;
    DialogControls& controls_;
    const PreviewNavigation& preview_;
    TiledImage noThumbnail_;
};
