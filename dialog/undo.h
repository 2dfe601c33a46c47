// The dialog's two-step undo: two snapshots of Settings, which of them is the latest, and whether each was
// also written to its undo file. The module keeps the marks in PluginGlobals and the two Settings records
// in its engine memory; the selector flow empties them at every Start and takes one snapshot with file
// before the dialog opens.
#pragma once
#include <cstdint>

#include "settings/settings.h"
#include "settings/undo_slots.h"

class DialogHost;

void emptyUndoSlots(UndoSlots& slots);

// The next slot receives a copy of current and becomes the latest; with file, current is also written as
// that slot's undo file.
void takeSnapshot(UndoSlots& slots, Settings (&slot)[2], const Settings& current, bool withFile, DialogHost& host);

// Goes back to the other slot when it is valid (its undo file, when it has one, read on top), which then
// becomes the latest; false, and nothing changed, when it is not valid.
bool undo(UndoSlots& slots, const Settings (&slot)[2], Settings& current, DialogHost& host);
