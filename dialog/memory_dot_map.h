// The memory dots and the thumbnail well: the dots' states (the memory-dot map), their persistent flags,
// the files that hold their settings and the picture the well shows. Slot i is dot i + 1, control 121 + i.
#pragma once
#include <array>
#include <cstdint>

#include "dialog/dialog_host.h"
#include "dialog/dialog_output.h"
#include "dialog/dialog_records.h"
#include "dialog/memory_dots.h"
#include "settings/settings.h"

struct MemoryDotState {
    std::int16_t dotState = kDotEmpty;
};

// What the dialog shows of the dots: their states and which slot the well shows.
struct MemoryDotDisplay {
    std::array<MemoryDotState, kMemoryDotCount> dots{};
    int wellDot = -1;             // the slot whose thumbnail the well shows
    int hoverDot = -1;            // the slot last loaded by hovering, so a pointer resting on it reads no file again
    bool wellHasPicture = false;  // wellImage holds a picture (false: the well is empty)
};

class MemoryDotMap {
public:
    // The well's picture is drawn into surface, the dialog's drawing surface.
    MemoryDotMap(const DialogRecords& records, DialogHost& host, DialogOutput& output, DrawingSurface surface);

    const MemoryDotDisplay& display() const { return display_; }
    // The slot of a memory dot's control, or -1 for any other control.
    static int slotOf(int id);
    bool persistent(int slot) const;
    void setPersistent(int slot, bool persistent);
    bool holdsSettings(int slot) const;
    MemoryDotLook look(int id) const;
    // The slot the well stands for, or -1.
    int wellDot() const { return display_.wellDot; }
    // Which slots hold settings, for the memory dots' page.
    std::array<bool, kMemoryDotCount> holdings() const;
    // The first slot that is not persistent, or -1.
    int firstTemporarySlot() const;

    // The opening: every dot empty and the well cleared, then the persistent dots shown as stored.
    void clearAll();
    void showStored();
    // The dialog closes: the display forgets the dots without drawing.
    void discard();

    // Writes settings and thumbnail to the slot's file and makes the dot the current one, shown in the well.
    void store(int slot, const Settings& settings, TiledImage& thumbnail);
    // Reads the slot's file into settings and thumbnail (named "dot N") and makes the dot the current one.
    void recall(int slot, Settings& settings, TiledImage& thumbnail);
    void makeTemporary(int slot);
    void clear(int slot);
    // The current dot, if any, becomes a stored one.
    void demoteCurrent();
    // The pointer rests over a slot's dot: a dot with settings shows its picture in the well, an empty one
    // clears it; over no dot (-1) nothing changes.
    void hover(int slot);

private:
    std::int32_t* persistentFlags() const;
    void repaintDot(int slot);
    void showInWell(int slot);
    void clearWell();
    TiledImage* wellImage();
    void drawWellPicture();

    DialogRecords records_;
    DialogHost& host_;
    DialogOutput& output_;
    DrawingSurface surface_;
    MemoryDotDisplay display_;
    mutable std::array<std::int32_t, kMemoryDotCount> ownPersistent_{};  // when the records hold no flags
    OwnedImage ownWell_;
    OwnedImage hoverThumbnail_;  // the 128 x 128 picture a hovered dot's file holds
};
