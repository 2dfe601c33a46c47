// The marks of the dialog's two undo snapshots, kept in the module's PluginGlobals between dialogs. A plain
// record here, below both the module and the dialog; dialog/undo.h holds what is done with it.
#pragma once
#include <cstdint>

struct UndoSlots {
    bool slotValid[2];
    bool slotHasFile[2];
    std::int32_t undoCurrent;  // 0 or 1: the slot holding the most recent snapshot
};
