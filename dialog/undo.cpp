// Snapshots and undo over the two slots.
#include "dialog/undo.h"

#include "dialog/dialog_host.h"
#include "settings/settings_ops.h"

// Alternates between two snapshot slots: takeSnapshot overwrites the slot that is not the latest,
// and undo steps to the other slot, so a second undo in a row returns to the slot the first one
// left.
void emptyUndoSlots(UndoSlots& slots)
{
    slots.slotValid[0] = slots.slotValid[1] = false;
    slots.slotHasFile[0] = slots.slotHasFile[1] = false;
    slots.undoCurrent = 0;
}

void takeSnapshot(UndoSlots& slots, Settings (&slot)[2], const Settings& current, bool withFile, DialogHost& host)
{
    // After emptying, the first snapshot lands in slot 1, and an undo straight after it finds slot
    // 0 not valid.
    const int s = slots.undoCurrent == 0 ? 1 : 0;
    slots.undoCurrent = s;
    copySettings(slot[s], current);
    slots.slotValid[s] = true;
    slots.slotHasFile[s] = withFile;
    if (withFile)
        host.writeUndoFile(s, current);
}

bool undo(UndoSlots& slots, const Settings (&slot)[2], Settings& current, DialogHost& host)
{
    const int o = slots.undoCurrent == 0 ? 1 : 0;
    if (!slots.slotValid[o])
        return false;
    copySettings(current, slot[o]);
    if (slots.slotHasFile[o])
        host.readUndoFile(o, current);
    slots.undoCurrent = o;
    return true;
}
