// The folder re-save over the preset files of a folder.
#include "dialog/folder_resave.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "dialog/control_table.h"
#include "files/preset_file.h"
#include "files/working_files.h"
#include "image/copy.h"
#include "io/file_io.h"
#include "io/file_reasons.h"
#include "io/text.h"
#include "settings/settings_ops.h"

namespace {

// The folder re-save takes files whose name carries one of the two marks, in any case.
constexpr char kResaveMark[] = "q9q";
constexpr char kResavedMark[] = "q5q";
constexpr char kResavedExtension[] = ".q5q";

// An image of the preset thumbnail's size and format holding its pixels, so the re-save gives it back exactly.
struct ThumbnailCopy {
    OwnedImage copy;
    bool taken = false;
    explicit ThumbnailCopy(const TiledImage* thumbnail)
    {
        if (thumbnail == nullptr || thumbnail->tiles == nullptr)
            return;
        initTiledImage(copy.image, thumbnail->samplingTable);
        taken = allocateTiledImage(copy.image, thumbnail->levelWidth[0], thumbnail->levelHeight[0], thumbnail->format,
                                   thumbnail->edgeMode);
        if (taken)
            for (std::int32_t level = 0; level <= thumbnail->maxLevel; ++level)
                copyLevelPixels(*thumbnail, level, copy.image, level);
    }
    void restore(TiledImage* thumbnail) const
    {
        if (taken && thumbnail != nullptr)
            for (std::int32_t level = 0; level <= thumbnail->maxLevel; ++level)
                copyLevelPixels(copy.image, level, *thumbnail, level);
    }
};

// What a re-save did, for the status line.
struct ResaveTally {
    int resaved = 0;
    int renamed = 0;
    std::vector<std::string> notResaved;  // "name (why)"
    std::vector<std::string> notRenamed;  // re-saved, but kept their name: "name (why)"

    // "Re-saved 3 presets, 2 renamed; not re-saved: a q9q.sa9 (not a preset file); not renamed: ..."
    std::string summary() const
    {
        if (resaved == 0 && notResaved.empty())
            return "No presets to re-save: no names with q9q or q5q";
        std::string text = "Re-saved " + std::to_string(resaved) + (resaved == 1 ? " preset" : " presets");
        if (renamed > 0)
            text += ", " + std::to_string(renamed) + " renamed";
        for (const auto& [heading, names] :
             {std::pair{"; not re-saved: ", &notResaved}, std::pair{"; not renamed: ", &notRenamed}})
            for (std::size_t i = 0; i < names->size(); ++i)
                text += (i == 0 ? heading : ", ") + (*names)[i];
        return text;
    }
};

}  // namespace

FolderResave::FolderResave(const DialogRecords& records, DialogOutput& output, DialogControls& controls,
                           PresetFiles& files)
    : records_(records), output_(output), controls_(controls), files_(files)
{
}

// One preset of the folder re-save: loaded over the defaults, rendered, its thumbnail taken from the new
// preview and written back to the same file.
std::string FolderResave::resavePreset(const std::string& path, const std::string& name)
{
    Settings& s = controls_.settings();
    resetSettingsToDefaults(s);
    TiledImage& thumbnail = files_.thumbnailRecord();
    PresetReadReport report;
    readPresetFile(path.c_str(), PresetReadMode::LoadAll, s, thumbnail, nullptr, records_.pyramidSteps, &report);
    setSettingsName(s, name.c_str());
    controls_.writeSettingsToControls();
    // A file the reader refuses is no preset it can re-make, and is not overwritten with one.
    if (report.refused())
        return presetProblemBrief(report, path);
    controls_.readControlsIntoSettings();
    controls_.renderPreview();
    output_.setCursor(CursorKind::Wait);
    if (output_.view() != nullptr)
        output_.view()->repaintAll();
    files_.captureThumbnail();
    Settings copy = s;
    if (writePresetFile(path.c_str(), copy, thumbnail, records_.pyramidSteps) != kFileOk) {
        const std::string why = whyNotWritable(path);
        return why.empty() ? "it could not be written whole" : why;
    }
    return {};
}

bool FolderResave::run(bool& running)
{
    if (running)
        return false;
    running = true;
    const std::string chosen = files_.chooseFile(FileDialogPurpose::PickPresetFolder, "");
    if (chosen.empty()) {
        running = false;
        return false;
    }
    controls_.readControlsIntoSettings();
    const Settings saved = controls_.settings();
    const ThumbnailCopy savedThumbnail(records_.presetThumbnail);
    // The scratch slot keeps the settings on disk while the folder's presets pass through Settings.
    Settings scratch = saved;
    writePresetFile(dotFilePath(kScratchDotIndex).path, scratch, files_.thumbnailRecord(), records_.pyramidSteps);

    output_.setCursor(CursorKind::Wait);
    // Entries in byte order of their names, so that a run over the same folder is repeatable.
    const std::string folder = folderOfPath(chosen);
    bool loadedAny = false;
    ResaveTally tally;
    for (const std::string& name : listFolderSorted(folder)) {
        const std::string path = folder + name;
        if (isFolder(path))
            continue;
        if (findText(kResaveMark, name.c_str(), true) < 0 && findText(kResavedMark, name.c_str(), true) < 0)
            continue;
        if (isReadOnly(path)) {
            tally.notResaved.push_back(name + " (read-only)");
            continue;
        }
        const std::string why = resavePreset(path, name);
        if (!why.empty()) {
            tally.notResaved.push_back(name + " (" + why + ")");
            continue;
        }
        loadedAny = true;
        ++tally.resaved;
        // A name with the mark "q9q" is marked done: its extension becomes ".q5q". Only the name's own
        // extension goes, never a dot of the folder's name, and an existing file of the new name is not replaced.
        if (findText(kResaveMark, name.c_str(), true) >= 0) {
            std::string base = name;
            stripExtension(base);
            const std::string target = folder + base + kResavedExtension;
            if (target == path)
                continue;
            if (pathExists(target))
                tally.notRenamed.push_back(name + " (" + base + kResavedExtension + " exists)");
            else if (renameFile(path, target) != kFileOk)
                tally.notRenamed.push_back(name + " (" + std::strerror(errno) + ")");
            else
                ++tally.renamed;
        }
    }

    // The settings come back from the copies in memory rather than from the scratch file, which keeps only
    // two decimals of the vectors and a JPEG of the picture.
    controls_.settings() = saved;
    savedThumbnail.restore(records_.presetThumbnail);
    controls_.writeSettingsToControls();
    output_.noteOnStatusLine(tally.summary());
    running = false;
    output_.setCursor(CursorKind::Arrow);
    return loadedAny;
}
