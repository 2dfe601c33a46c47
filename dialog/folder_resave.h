// The folder re-save: every preset of a chosen folder whose name carries the mark is loaded, rendered and
// written back with a thumbnail of the new preview; the settings in use come back afterwards.
#pragma once
#include <string>

#include "dialog/dialog_output.h"
#include "dialog/dialog_records.h"
#include "dialog/preset_files.h"

class FolderResave {
public:
    FolderResave(const DialogRecords& records, DialogOutput& output, DialogControls& controls, PresetFiles& files);

    // Runs the re-save of a folder the person picks, with running set meanwhile (a run never starts while
    // one is running). true when at least one preset was loaded. The status line then says how many were
    // re-saved and renamed, and names those that could not be, with the reason.
    bool run(bool& running);

private:
    // Empty when the preset was loaded and written back; otherwise why not, and nothing was written.
    std::string resavePreset(const std::string& path, const std::string& name);

    DialogRecords records_;
    DialogOutput& output_;
    DialogControls& controls_;
    PresetFiles& files_;
};
