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
    // one is running). true when at least one preset was loaded.
    bool run(bool& running);

private:
    bool resavePreset(const std::string& path, const std::string& name);

    DialogRecords records_;
    DialogOutput& output_;
    DialogControls& controls_;
    PresetFiles& files_;
};
