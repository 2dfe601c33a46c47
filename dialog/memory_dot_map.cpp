// The memory dots and the thumbnail well: the map of the dots' states, their files and the well's picture.
#include "dialog/memory_dot_map.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "dialog/control_table.h"
#include "files/preset_file.h"
#include "files/working_files.h"
#include "image/copy.h"
#include "image/sampling.h"
#include "settings/settings_ops.h"

namespace {

// Slots run from 0 to kMemoryDotCount - 1, so the -1 that slotOf gives for other controls fails
// here.
bool validSlot(int slot)
{
    return slot >= 0 && slot < kMemoryDotCount;
}

// An image that already has tiles is taken as it is, whatever its size, so one image must always
// be asked for with the same side. The pixels are thus allocated once and reused by later calls.
bool allocateRgba8(TiledImage& image, const SamplingTable* table, std::int32_t side)
{
    if (image.tiles != nullptr)
        return true;
    initTiledImage(image, table);
    return allocateTiledImage(image, side, side, PixelFormat::Rgba8, kEdgeModeClamp);
}

}  // namespace

MemoryDotMap::MemoryDotMap(const DialogRecords& records, DialogHost& host, DialogOutput& output, DrawingSurface surface)
    : records_(records), host_(host), output_(output), surface_(surface)
{
}

int MemoryDotMap::slotOf(int id)
{
    return id >= kIdFirstDot && id <= kIdLastDot ? id - kIdFirstDot : -1;
}

// The flags of the records come first, so a change made here reaches their owner; otherwise the
// map's own array serves. That array is mutable because this const method hands out a writable
// pointer.
std::int32_t* MemoryDotMap::persistentFlags() const
{
    return records_.dotPersistent != nullptr ? records_.dotPersistent : ownPersistent_.data();
}

bool MemoryDotMap::persistent(int slot) const
{
    return validSlot(slot) && persistentFlags()[slot] != 0;
}

// The slot must be valid, as it is not checked here. The look depends on the flag, so the caller
// repaints the dot.
void MemoryDotMap::setPersistent(int slot, bool persistent)
{
    persistentFlags()[slot] = persistent ? 1 : 0;
}

// The dot's state decides, not the presence of its file: after clear() the file may still be
// there, yet the slot counts as empty.
bool MemoryDotMap::holdsSettings(int slot) const
{
    return validSlot(slot) && display_.dots[static_cast<std::size_t>(slot)].dotState != kDotEmpty;
}

std::array<bool, kMemoryDotCount> MemoryDotMap::holdings() const
{
    std::array<bool, kMemoryDotCount> holds{};
    for (int slot = 0; slot < kMemoryDotCount; ++slot)
        holds[static_cast<std::size_t>(slot)] = holdsSettings(slot);
    return holds;
}

// The slot found may still hold temporary settings, as only the persistent flag is looked at;
// storing there replaces them.
int MemoryDotMap::firstTemporarySlot() const
{
    for (int slot = 0; slot < kMemoryDotCount; ++slot)
        if (!persistent(slot))
            return slot;
    return -1;
}

void MemoryDotMap::repaintDot(int slot)
{
    output_.repaint(kIdFirstDot + slot);
}

MemoryDotLook MemoryDotMap::look(int id) const
{
    const int slot = id - kIdFirstDot;
    if (!validSlot(slot))
        return MemoryDotLook::Empty;
    return memoryDotLookOf(display_.dots[static_cast<std::size_t>(slot)].dotState, persistent(slot));
}

// The image of the records is used only with exactly the well's side and format, because
// drawWellPicture sizes its buffer for that side. Otherwise an own image is allocated at first
// need; null means that this failed.
TiledImage* MemoryDotMap::wellImage()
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
void MemoryDotMap::drawWellPicture()
{
    DrawingSurface surface = surface_;
    if (surface.pixels == nullptr)
        return;
    const PixelRect frame = controlRect(kIdThumbnailWell);
    const std::int32_t top = frame.top + kWellPictureInset;
    const std::int32_t left = frame.left + kWellPictureInset;
    const TiledImage* well = display_.wellHasPicture ? wellImage() : nullptr;
    if (well == nullptr) {
        // Rows are stepped by rowBytes, which may exceed the width's four bytes a pixel. Zero
        // bytes also set alpha to 0, which makes the square transparent.
        for (std::int32_t y = top; y < top + kWellPictureSide; ++y)
            std::memset(surface.pixels + static_cast<std::ptrdiff_t>(y) * surface.rowBytes + 4 * left, 0,
                        static_cast<std::size_t>(4) * kWellPictureSide);
        return;
    }
    // The host gets packed RGB, three bytes a pixel without padding between rows.
    constexpr std::int32_t kRowBytes = 3 * kWellPictureSide;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kRowBytes) * kWellPictureSide);
    copyRgba8ToBytes(*well, rgb.data(), 3);
    host_.displayRgbPicture(rgb.data(), kWellPictureSide, kWellPictureSide, kRowBytes, top, left, surface);
}

void MemoryDotMap::clearWell()
{
    // The flag must fall before the drawing, which reads it to choose between clearing the square
    // and copying the picture.
    display_.wellHasPicture = false;
    drawWellPicture();
    output_.repaint(kIdThumbnailWell);
    display_.wellDot = display_.hoverDot = -1;
}

void MemoryDotMap::showInWell(int slot)
{
    // The table matters only at the first call, since the picture keeps its tiles afterwards.
    const SamplingTable* table =
        records_.presetThumbnail != nullptr && records_.presetThumbnail->samplingTable != nullptr
            ? records_.presetThumbnail->samplingTable
            : &sharedSamplingTable();
    TiledImage& picture = hoverThumbnail_.image;
    TiledImage* well = wellImage();
    if (well != nullptr && allocateRgba8(picture, table, kPresetThumbnailSide)) {
        // Showing a thumbnail must not disturb the settings in use, so the reader gets a throwaway
        // record.
        Settings discarded{};
        bool taken = false;
        readPresetFile(dotFilePath(slot).path, PresetReadMode::ThumbnailOnly, discarded, picture, &taken,
                       records_.pyramidSteps);
        if (taken) {
            copyImage(picture, *well, records_.pyramidSteps);
            display_.wellHasPicture = true;
            drawWellPicture();
            output_.repaint(kIdThumbnailWell);
        }
    }
    // A dot without a readable picture is still the one the well stands for, so a click on it recalls it.
    display_.wellDot = display_.hoverDot = slot;
}

// The file is written first because showInWell reads the thumbnail back from it.
void MemoryDotMap::store(int slot, const Settings& settings, TiledImage& thumbnail)
{
    Settings copy = settings;
    writePresetFile(dotFilePath(slot).path, copy, thumbnail, records_.pyramidSteps);
    // Demoting comes before the new state is set; the other way round this dot would be demoted
    // too. It keeps at most one dot current.
    demoteCurrent();
    display_.dots[static_cast<std::size_t>(slot)].dotState = kDotCurrent;
    repaintDot(slot);
    display_.hoverDot = -1;
    showInWell(slot);
}

void MemoryDotMap::recall(int slot, Settings& settings, TiledImage& thumbnail)
{
    char name[kSettingsNameCapacity];
    // Dots are numbered from 1 in names: slot 3 becomes "dot 4".
    std::snprintf(name, sizeof name, "dot %d", slot + 1);
    setSettingsName(settings, name);
    readPresetFile(dotFilePath(slot).path, PresetReadMode::LoadAll, settings, thumbnail, nullptr,
                   records_.pyramidSteps);
    demoteCurrent();
    display_.dots[static_cast<std::size_t>(slot)].dotState = kDotCurrent;
    repaintDot(slot);
}

// The dot keeps its state and its file, so it can still be recalled, but showStored no longer
// brings it back at an opening.
void MemoryDotMap::makeTemporary(int slot)
{
    setPersistent(slot, false);
    repaintDot(slot);
}

// The file stays on disk; only the state and the flag go. The well is emptied whichever dot it was
// showing.
void MemoryDotMap::clear(int slot)
{
    display_.dots[static_cast<std::size_t>(slot)].dotState = kDotEmpty;
    setPersistent(slot, false);
    repaintDot(slot);
    clearWell();
}

// The persistent flags are left alone, as showStored rebuilds the states from them. The dots are
// not repainted until then.
void MemoryDotMap::clearAll()
{
    for (MemoryDotState& dot : display_.dots)
        dot.dotState = kDotEmpty;
    clearWell();
}

void MemoryDotMap::showStored()
{
    for (int slot = 0; slot < kMemoryDotCount; ++slot) {
        // A persistent flag alone marks the dot as stored; its file is not opened here.
        if (persistent(slot))
            display_.dots[static_cast<std::size_t>(slot)].dotState = kDotStored;
        repaintDot(slot);
    }
}

void MemoryDotMap::hover(int slot)
{
    if (!validSlot(slot))
        return;
    if (holdsSettings(slot)) {
        // After an empty dot has cleared the well, hoverDot is -1, so going back to the earlier
        // dot loads its picture again.
        if (slot != display_.hoverDot)
            showInWell(slot);
    } else if (display_.wellDot != -1 || display_.hoverDot != -1 || display_.wellHasPicture) {
        clearWell();
    }
}

// The persistent flags survive, unlike the states, so the next opening can show those dots again.
void MemoryDotMap::discard()
{
    for (MemoryDotState& dot : display_.dots)
        dot.dotState = kDotEmpty;
    display_.wellHasPicture = false;
    display_.wellDot = display_.hoverDot = -1;
}

void MemoryDotMap::demoteCurrent()
{
    // Only a dot whose state changes is repainted; with no current dot the loop does nothing.
    for (int slot = 0; slot < kMemoryDotCount; ++slot) {
        MemoryDotState& dot = display_.dots[static_cast<std::size_t>(slot)];
        if (dot.dotState == kDotCurrent) {
            dot.dotState = kDotStored;
            repaintDot(slot);
        }
    }
}
