// The memory dots and the thumbnail well: their gestures, hover, the well's clicks and the dots' part of the
// opening sequence.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dialog/dialog_controller.h"
#include "files/gallery_export.h"
#include "files/preset_file.h"
#include "files/working_files.h"
#include "image/copy.h"
#include "image/sampling.h"
#include "io/file_io.h"
#include "io/text.h"
#include "settings/settings_ops.h"

namespace {

bool isMemoryDotId(int id) { return id >= kIdFirstDot && id <= kIdLastDot; }

bool validSlot(int slot) { return slot >= 0 && slot < kMemoryDotCount; }

// The folder re-save takes files whose name carries one of the two marks, in any case.
constexpr char kResaveMark[] = "q9q";
constexpr char kResavedMark[] = "q5q";
constexpr char kResavedExtension[] = ".q5q";

// Not to be overwritten: a file without its owner's write permission (as the read-only mark of other systems,
// which even the superuser respects here), or one this process may not write.
bool isReadOnly(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool allocateRgba8(TiledImage& image, const SamplingTable* table, std::int32_t side)
{
    if (image.tiles != nullptr)
        return true;
    initTiledImage(image, table);
    return allocateTiledImage(image, side, side, PixelFormat::Rgba8, kEdgeModeClamp);
}

// An image of the preset thumbnail's size and format holding its pixels, so the re-save gives it back exactly.
struct ThumbnailCopy {
    OwnedImage copy;
    bool taken = false;
    explicit ThumbnailCopy(const TiledImage* thumbnail)
    {
        if (thumbnail == nullptr || thumbnail->tiles == nullptr)
            return;
        initTiledImage(copy.image, thumbnail->samplingTable);
        taken = allocateTiledImage(copy.image, thumbnail->levelWidth[0], thumbnail->levelHeight[0],
                                   thumbnail->format, thumbnail->edgeMode);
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

}  // namespace

std::int32_t* DialogController::persistentFlags() const
{
    return records_.dotPersistent != nullptr ? records_.dotPersistent : ownPersistent_.data();
}

bool DialogController::dotPersistent(int slot) const { return validSlot(slot) && persistentFlags()[slot] != 0; }

bool DialogController::holdsSettings(int slot) const
{
    return validSlot(slot) && dots_.dots[static_cast<std::size_t>(slot)].dotState != kDotEmpty;
}

void DialogController::repaintDot(int slot) { repaint(kIdFirstDot + slot); }

MemoryDotLook DialogController::memoryDotLook(int id) const
{
    const int slot = id - kIdFirstDot;
    if (!validSlot(slot))
        return MemoryDotLook::Empty;
    return memoryDotLookOf(dots_.dots[static_cast<std::size_t>(slot)].dotState, dotPersistent(slot));
}

TiledImage* DialogController::wellImage()
{
    TiledImage* well = records_.wellImage;
    if (well != nullptr && well->tiles != nullptr && well->levelWidth[0] == kWellPictureSide &&
        well->levelHeight[0] == kWellPictureSide && well->format == PixelFormat::Rgba8)
        return well;
    if (!allocateRgba8(ownWell_.image, &sharedSamplingTable(), kWellPictureSide))
        return nullptr;
    return &ownWell_.image;
}

// The well's picture goes into the drawing surface through the host's display service, as the preview does;
// an empty well leaves its square transparent, so the frame picture shows through.
void DialogController::drawWellPicture()
{
    DrawingSurface surface = previewSurface();
    if (surface.pixels == nullptr)
        return;
    const PixelRect frame = controlRect(kIdThumbnailWell);
    const std::int32_t top = frame.top + kWellPictureInset;
    const std::int32_t left = frame.left + kWellPictureInset;
    const TiledImage* well = dots_.wellHasPicture ? wellImage() : nullptr;
    if (well == nullptr) {
        for (std::int32_t y = top; y < top + kWellPictureSide; ++y)
            std::memset(surface.pixels + static_cast<std::ptrdiff_t>(y) * surface.rowBytes + 4 * left, 0,
                        static_cast<std::size_t>(4) * kWellPictureSide);
        return;
    }
    constexpr std::int32_t kRowBytes = 3 * kWellPictureSide;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kRowBytes) * kWellPictureSide);
    copyRgba8ToBytes(*well, rgb.data(), 3);
    host_.displayRgbPicture(rgb.data(), kWellPictureSide, kWellPictureSide, kRowBytes, top, left, surface);
}

void DialogController::clearWell()
{
    dots_.wellHasPicture = false;
    drawWellPicture();
    repaint(kIdThumbnailWell);
    dots_.wellDot = dots_.hoverDot = -1;
}

void DialogController::showDotInWell(int slot)
{
    const SamplingTable* table =
        records_.presetThumbnail != nullptr && records_.presetThumbnail->samplingTable != nullptr
            ? records_.presetThumbnail->samplingTable
            : &sharedSamplingTable();
    TiledImage& picture = hoverThumbnail_.image;
    TiledImage* well = wellImage();
    if (well != nullptr && allocateRgba8(picture, table, kPresetThumbnailSide)) {
        Settings discarded{};
        bool taken = false;
        readPresetFile(dotFilePath(slot).path, PresetReadMode::ThumbnailOnly, discarded, picture, &taken,
                       records_.pyramidSteps);
        if (taken) {
            copyImage(picture, *well, records_.pyramidSteps);
            dots_.wellHasPicture = true;
            drawWellPicture();
            repaint(kIdThumbnailWell);
        }
    }
    // A dot without a readable picture is still the one the well stands for, so a click on it recalls it.
    dots_.wellDot = dots_.hoverDot = slot;
}

void DialogController::storeDot(int slot)
{
    captureThumbnail();
    readControlsIntoSettings();
    Settings copy = settings();
    writePresetFile(dotFilePath(slot).path, copy, thumbnailRecord(), records_.pyramidSteps);
    demoteCurrentDot();
    dots_.dots[static_cast<std::size_t>(slot)].dotState = kDotCurrent;
    repaintDot(slot);
    dots_.hoverDot = -1;
    showDotInWell(slot);
}

bool DialogController::recallDot(int slot)
{
    char name[kSettingsNameCapacity];
    std::snprintf(name, sizeof name, "dot %d", slot + 1);
    setSettingsName(settings(), name);
    readPresetFile(dotFilePath(slot).path, PresetReadMode::LoadAll, settings(), thumbnailRecord(), nullptr,
                   records_.pyramidSteps);
    demoteCurrentDot();
    dots_.dots[static_cast<std::size_t>(slot)].dotState = kDotCurrent;
    repaintDot(slot);
    writeSettingsToControls();
    repaint(kIdStatusLine);
    return true;
}

void DialogController::makeDotTemporary(int slot)
{
    persistentFlag(slot) = 0;
    repaintDot(slot);
}

void DialogController::clearDot(int slot)
{
    dots_.dots[static_cast<std::size_t>(slot)].dotState = kDotEmpty;
    persistentFlag(slot) = 0;
    repaintDot(slot);
    clearWell();
}

void DialogController::clearMemoryDotDisplay()
{
    for (MemoryDotState& dot : dots_.dots)
        dot.dotState = kDotEmpty;
    clearWell();
}

void DialogController::showStoredMemoryDots()
{
    for (int slot = 0; slot < kMemoryDotCount; ++slot) {
        if (dotPersistent(slot))
            dots_.dots[static_cast<std::size_t>(slot)].dotState = kDotStored;
        repaintDot(slot);
    }
}

void DialogController::storeOpeningSettingsInFreeDot()
{
    for (int slot = 0; slot < kMemoryDotCount; ++slot)
        if (!dotPersistent(slot)) {
            storeDot(slot);
            return;
        }
}

void DialogController::showHoveredDotInWell()
{
    const int id = hitTest(state_.pointer.x, state_.pointer.y);
    if (!isMemoryDotId(id))
        return;
    const int slot = id - kIdFirstDot;
    if (holdsSettings(slot)) {
        if (slot != dots_.hoverDot)
            showDotInWell(slot);
    } else if (dots_.wellDot != -1 || dots_.hoverDot != -1 || dots_.wellHasPicture) {
        clearWell();
    }
}

void DialogController::discardMemoryDotDisplay()
{
    for (MemoryDotState& dot : dots_.dots)
        dot.dotState = kDotEmpty;
    dots_.wellHasPicture = false;
    dots_.wellDot = dots_.hoverDot = -1;
}

bool DialogController::memoryDotCommand(int id)
{
    if (id == kIdThumbnailWell) {
        if (state_.rightAtPress) {
            publishMemoryDots();
            return false;
        }
        if (state_.ctrlAtPress)
            return resaveFolder();
        return dots_.wellDot != -1 && recallDot(dots_.wellDot);
    }
    const int slot = id - kIdFirstDot;
    if (!validSlot(slot))
        return false;
    if (!holdsSettings(slot)) {
        // A right-click stores a permanent dot whatever the Ctrl key says; Ctrl counts only with the left button.
        persistentFlag(slot) = state_.rightAtPress || !state_.ctrlAtPress ? 1 : 0;
        storeDot(slot);
        return false;
    }
    if (state_.rightAtPress) {
        clearDot(slot);
        return false;
    }
    if (state_.ctrlAtPress) {
        makeDotTemporary(slot);
        return false;
    }
    return recallDot(slot);
}

bool DialogController::memoryDotHoldsSettings(int id) const { return holdsSettings(id - kIdFirstDot); }

bool DialogController::wellShowsDot() const { return dots_.wellDot != -1; }

void DialogController::demoteCurrentDot()
{
    for (int slot = 0; slot < kMemoryDotCount; ++slot) {
        MemoryDotState& dot = dots_.dots[static_cast<std::size_t>(slot)];
        if (dot.dotState == kDotCurrent) {
            dot.dotState = kDotStored;
            repaintDot(slot);
        }
    }
}

void DialogController::publishMemoryDots()
{
    const std::string page = chooseFile(FileDialogPurpose::SavePage, kMemoryDotsPageName);
    if (page.empty())
        return;
    readControlsIntoSettings();
    std::array<bool, kMemoryDotCount> holds{};
    for (int slot = 0; slot < kMemoryDotCount; ++slot)
        holds[static_cast<std::size_t>(slot)] = holdsSettings(slot);
    setCursor(CursorKind::Wait);
    const bool written = host_.writeMemoryDotsPage(page, holds);
    setCursor(CursorKind::Arrow);
    const std::string pageName = fileNameOf(page.c_str());
    if (!written)
        noteOnStatusLine("Page not written: " + pageName);
    else if (!openInBrowser(page))
        noteOnStatusLine("No browser for " + pageName);
}

// One preset of the folder re-save: loaded over the defaults, rendered, its thumbnail taken from the new
// preview and written back to the same file. False when the file could not be loaded.
bool DialogController::resavePreset(const std::string& path, const std::string& name)
{
    Settings& s = settings();
    resetSettingsToDefaults(s);
    TiledImage& thumbnail = thumbnailRecord();
    PresetReadReport report;
    const FileResult opened =
        readPresetFile(path.c_str(), PresetReadMode::LoadAll, s, thumbnail, nullptr, records_.pyramidSteps, &report);
    setSettingsName(s, name.c_str());
    writeSettingsToControls();
    // A file too short to hold the settings is no preset, and is not overwritten with one.
    if (opened != kFileOk || !report.settingsComplete)
        return false;
    readControlsIntoSettings();
    renderPreview();
    setCursor(CursorKind::Wait);
    if (view_ != nullptr)
        view_->repaintAll();
    captureThumbnail();
    Settings copy = s;
    writePresetFile(path.c_str(), copy, thumbnail, records_.pyramidSteps);
    return true;
}

bool DialogController::resaveFolder()
{
    if (state_.batchRunning)
        return false;
    state_.batchRunning = true;
    const std::string chosen = chooseFile(FileDialogPurpose::PickPresetFolder, "");
    if (chosen.empty()) {
        state_.batchRunning = false;
        return false;
    }
    readControlsIntoSettings();
    const Settings saved = settings();
    const ThumbnailCopy savedThumbnail(records_.presetThumbnail);
    // The scratch slot keeps the settings on disk while the folder's presets pass through Settings.
    Settings scratch = saved;
    writePresetFile(dotFilePath(kScratchDotIndex).path, scratch, thumbnailRecord(), records_.pyramidSteps);

    setCursor(CursorKind::Wait);
    // Entries in byte order of their names, so that a run over the same folder is repeatable.
    const std::string folder = folderOfPath(chosen);
    bool loadedAny = false;
    for (const std::string& name : listFolderSorted(folder)) {
        const std::string path = folder + name;
        if (isFolder(path) || isReadOnly(path))
            continue;
        if (findText(kResaveMark, name.c_str(), true) < 0 && findText(kResavedMark, name.c_str(), true) < 0)
            continue;
        if (!resavePreset(path, name))
            continue;
        loadedAny = true;
        // A name with the mark "q9q" is marked done: its extension becomes ".q5q". Only the name's own
        // extension goes, never a dot of the folder's name, and an existing file of the new name is not replaced.
        if (findText(kResaveMark, name.c_str(), true) >= 0) {
            std::string renamed = name;
            stripExtension(renamed);
            const std::string target = folder + renamed + kResavedExtension;
            if (target != path && !exists(target))
                std::rename(path.c_str(), target.c_str());
        }
    }

    // The settings come back from the copies in memory rather than from the scratch file, which keeps only
    // two decimals of the vectors and a JPEG of the picture.
    settings() = saved;
    savedThumbnail.restore(records_.presetThumbnail);
    writeSettingsToControls();
    repaint(kIdStatusLine);
    state_.batchRunning = false;
    setCursor(CursorKind::Arrow);
    return loadedAny;
}
