// The file dialogs as the dialog runs them, the preset pictures their thumbnail panel shows, the preset
// files and the gallery pages.
#include "dialog/preset_files.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files/gallery_export.h"
#include "files/preset_file.h"
#include "io/browser.h"
#include "io/file_reasons.h"
#include "io/replace_file.h"
#include "io/text.h"
#include "settings/settings_ops.h"

namespace {

// Runs the dialog's file actions: saving and loading a preset, and writing a page from a folder's
// presets or from the memory dots. Each action asks chooseFile for its paths and takes an empty
// answer as a cancel. The preset thumbnail in the records is shared between saving, loading, the
// file dialog's panel and the presets page, and thumbnailRecord stands in an image without storage
// when there is none. A loaded preset reaches the dialog's settings only after the reader has
// accepted the file. Outcomes the user should know of go to the status line.
constexpr std::size_t kLongestThumbnailPath = 260;

static_assert(kPanelThumbnailSide == kPresetThumbnailSide, "the panel is given the preset thumbnail as it is");

// The length is bounded by the field's capacity, so a name that fills the field without a
// terminator is still read within the array.
std::string_view nameOf(const Settings& s)
{
    return std::string_view(s.settingsName, strnlen(s.settingsName, kSettingsNameCapacity));
}

// Cuts text that is too long and always writes a terminator: with a capacity of 4, "abcdef"
// becomes "abc". The capacity must be at least 1, because capacity - 1 would wrap round at 0.
void copyText(char* out, std::size_t capacity, std::string_view text)
{
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

PresetFiles::PresetFiles(const DialogRecords& records, DialogHost& host, DialogOutput& output, DialogControls& controls,
                         const PreviewNavigation& preview)
    : records_(records), host_(host), output_(output), controls_(controls), preview_(preview)
{
}

std::string PresetFiles::chooseFile(FileDialogPurpose purpose, std::string_view proposedName, char* name)
{
    // Without a view no dialog can run; callers see the same empty text as after a cancel.
    if (output_.view() == nullptr)
        return {};
    ParameterBlock& pb = records_.parameters;
    // Saving and loading presets share one remembered folder, picking a preset folder has its own,
    // and the other purposes use the page folder. The pointer leads into the parameter block, so
    // the copy made after the dialog updates the remembered folder in place.
    char* folder = purpose == FileDialogPurpose::SavePreset || purpose == FileDialogPurpose::LoadPreset ? pb.lastFolder
                   : purpose == FileDialogPurpose::PickPresetFolder                                     ? pb.pickFolder
                                                                                                        : pb.pageFolder;
    const FileDialogRequest request{fileDialogKind(purpose),
                                    std::string(folder, strnlen(folder, kSettingsNameCapacity)),
                                    std::string(proposedName)};
    std::string path = output_.view()->runFileDialog(request);
    if (path.empty())
        return path;
    copyText(folder, kSettingsNameCapacity, folderOfPath(path));
    if (name != nullptr)
        copyText(name, kSettingsNameCapacity, fileNameOf(path.c_str()));
    return path;
}

// Answers false only for a path that is too long or a missing buffer. In the other cases the
// buffer holds a full picture: the preset's own, or the grey gradient when no picture can be had.
bool PresetFiles::panelThumbnail(std::string_view path, std::uint8_t* rgba)
{
    if (path.size() > kLongestThumbnailPath || rgba == nullptr)
        return false;
    const int side = kPanelThumbnailSide;
    // The gradient is painted first so that each early return below leaves a complete, opaque
    // picture. Row 0 has grey 255, row 1 has 254, and so on downwards.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            std::uint8_t* p = rgba + (static_cast<std::size_t>(y) * side + x) * 4;
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(255 - y);
            p[3] = 255;
        }
    TiledImage* thumbnail = records_.presetThumbnail;
    if (thumbnail == nullptr)
        return true;
    // The preset thumbnail follows the selection, as it follows every file read: a file without a picture,
    // or one that is no preset, leaves it cleared.
    clearThumbnail(*thumbnail);
    const std::string file(path);
    if (findText(kPresetExtension, file.c_str(), true) < 0)
        return true;
    // The reader needs a Settings to write to; a scratch one keeps the settings in use untouched
    // while the user browses.
    Settings scratch{};
    if (readPresetFile(file.c_str(), PresetReadMode::ThumbnailOnly, scratch, *thumbnail, nullptr,
                       records_.pyramidSteps) != kFileOk)
        return true;
    // The copy does no scaling and rgba has room for side x side pixels only, so a picture of
    // another size is passed over and the gradient stays.
    if (thumbnail->levelWidth[0] == side && thumbnail->levelHeight[0] == side)
        copyRgba8ToBytes(*thumbnail, rgba, 4);  // preset pictures are opaque
    return true;
}

TiledImage& PresetFiles::thumbnailRecord()
{
    return records_.presetThumbnail != nullptr ? *records_.presetThumbnail : noThumbnail_;
}

void PresetFiles::captureThumbnail()
{
    const PreviewRecords& p = preview_.records();
    // When the preview is off or has no buffer, the thumbnail keeps whatever picture it held
    // before.
    if (records_.presetThumbnail == nullptr || !preview_.on() || p.previewBuffer == nullptr)
        return;
    ::captureThumbnail(PreviewPicture{p.previewBuffer, p.previewWidth, p.previewHeight, p.previewPlanes},
                       *records_.presetThumbnail, records_.pyramidSteps);
}

void PresetFiles::save()
{
    captureThumbnail();
    Settings& s = controls_.settings();
    // A Save that is cancelled or fails gives the status line back the name it showed before, so that no
    // file name stands there as if it had been written.
    char shown[kSettingsNameCapacity];
    std::memcpy(shown, s.settingsName, sizeof shown);
    // This call is given the live settings, so the shown name has to be copied before it. The
    // proposal is then read from the settings and offered without its extension.
    presetFileName(s);
    std::string proposed(nameOf(s));
    stripExtension(proposed);
    // The chosen file name goes straight into the settings' name, where it stays if the write
    // succeeds.
    const std::string path = chooseFile(FileDialogPurpose::SavePreset, proposed, s.settingsName);
    if (path.empty()) {
        std::memcpy(s.settingsName, shown, sizeof shown);
        return;
    }
    if (writePresetFile(path.c_str(), s, thumbnailRecord(), records_.pyramidSteps) != kFileOk) {
        std::memcpy(s.settingsName, shown, sizeof shown);
        const std::string why = whyNotWritable(path);
        output_.noteOnStatusLine("Not saved: " + fileNameOf(path.c_str()) + " (" +
                                 (why.empty() ? "it could not be written whole" : why) + ")");
    }
}

bool PresetFiles::load()
{
    char name[kSettingsNameCapacity] = {};
    const std::string path = chooseFile(FileDialogPurpose::LoadPreset, {}, name);
    if (path.empty())
        return false;
    // The file is read into a copy over the defaults; a file the reader refuses (missing, no preset, cut
    // before its settings, a value outside its range) changes nothing, the picture included.
    Settings loaded = controls_.settings();
    resetSettingsToDefaults(loaded);
    PresetReadReport report;
    // The returned result is not used, since the report tells a refused file from one whose
    // settings are good but whose thumbnail is damaged.
    readPresetFile(path.c_str(), PresetReadMode::LoadAll, loaded, thumbnailRecord(), nullptr, records_.pyramidSteps,
                   &report);
    if (report.refused()) {
        output_.noteOnStatusLine("Not loaded: " + std::string(name) + " (" + presetProblemText(report, path) + ")");
        return false;
    }
    setSettingsName(loaded, name);
    // This single assignment is where the load takes effect; each way out before it leaves the
    // settings as they were. A damaged thumbnail adds a note but still counts as loaded.
    controls_.settings() = loaded;
    if (report.thumbnailDamaged())
        output_.noteOnStatusLine(std::string(name) + ": loaded; " + kPresetThumbnailDamaged);
    return true;
}

void PresetFiles::buildPresetsGallery()
{
    const std::string picked = chooseFile(FileDialogPurpose::PickPresetFolder, {});
    if (picked.empty())
        return;
    const std::string page = chooseFile(FileDialogPurpose::SavePage, kPresetsPageName);
    if (page.empty())
        return;
    const std::string pageName = fileNameOf(page.c_str());
    ReplacementFile replacement;
    // The thumbnail is tested first, so no replacement is begun that would then have to be
    // finished or dropped.
    if (records_.presetThumbnail == nullptr || beginReplacement(page.c_str(), replacement) != kFileOk) {
        output_.noteOnStatusLine("Page not written: " + pageName);
        return;
    }
    output_.setCursor(CursorKind::Wait);
    const std::vector<std::uint8_t> profile = host_.hostColourProfile();
    PresetsPageRequest request;
    // The dialog answers with a full path, and the part before the file name is the folder whose
    // presets go on the page.
    request.sourceFolder = folderOfPath(picked);
    // The page is written beside its place and takes it only when whole, as the module's files are.
    request.pagePath = replacement.temporary;
    request.iccProfile = profile;
    // During the export the page exists only under its temporary path, so the browser is opened
    // further down, from the final path.
    request.openBrowser = false;
    const GalleryReport report =
        exportPresetsPage(request, *records_.presetThumbnail, presetFileThumbnailReader(records_.pyramidSteps));
    // The replacement is finished on every outcome. A busy export is passed on as a failed write
    // whatever its result field says, and then ends without a note.
    const FileResult written = finishReplacement(replacement, report.busy ? kFileWriteFailed : report.result);
    output_.setCursor(CursorKind::Arrow);
    if (report.busy)
        return;
    if (written != kFileOk)
        output_.noteOnStatusLine("Page not written: " + pageName);
    else if (!openInBrowser(page))
        output_.noteOnStatusLine("No browser for " + pageName);
}

void PresetFiles::publishMemoryDots(const std::array<bool, kMemoryDotCount>& holdings)
{
    const std::string page = chooseFile(FileDialogPurpose::SavePage, kMemoryDotsPageName);
    if (page.empty())
        return;
    // Read only after the dialog was confirmed, so a cancel leaves the settings alone, and before
    // the host writes the page, so that they match the controls by then.
    controls_.readControlsIntoSettings();
    output_.setCursor(CursorKind::Wait);
    std::string leftOff;
    const bool written = host_.writeMemoryDotsPage(page, holdings, leftOff);
    output_.setCursor(CursorKind::Arrow);
    const std::string pageName = fileNameOf(page.c_str());
    // Built once and added to whichever note follows. If leftOff is "3", a written page gives
    // "Page written: ", its name and "; left off, unreadable: 3"; a page that opens with nothing
    // left off gives no note.
    const std::string unread = leftOff.empty() ? std::string() : "; left off, unreadable: " + leftOff;
    if (!written)
        output_.noteOnStatusLine("Page not written: " + pageName + unread);
    else if (!openInBrowser(page))
        output_.noteOnStatusLine("No browser for " + pageName + unread);
    else if (!unread.empty())
        output_.noteOnStatusLine("Page written: " + pageName + unread);
}
