// The one C entry of the dialog's view library (Prismatoria-dialog.so), which the module loads on first use
// and finds with dlsym. No toolkit type crosses it: the view talks to the controller only through the
// virtual functions of DialogEvents.
#pragma once
#include <cstdint>

class DialogEvents;

extern "C" {

struct DialogRunRequest {
    std::uint32_t structSize;   // sizeof(DialogRunRequest), checked by the library
    DialogEvents* controller;   // the module's controller for this opening
    char message[512];          // out: one line saying why no dialog could be shown
};

// Creates the QApplication when the process has none (kept for the life of the process), builds the
// view, attaches it, runs controller->open() and the modal loop. Returns 1 after OK, 2 after Cancel,
// -1 when no dialog could be shown (no display, Qt could not start): message says what is missing.
int prismatoriaDialogRun(DialogRunRequest* request);

using PrismatoriaDialogRunProc = int (*)(DialogRunRequest* request);

}  // extern "C"

// The library's file name, looked for in the folder of the module's own file, and its entry's name.
inline constexpr const char* kDialogLibraryFileName = "Prismatoria-dialog.so";
inline constexpr const char* kDialogRunEntryName = "prismatoriaDialogRun";
