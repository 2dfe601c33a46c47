// The C entries of the dialog's view library (Prismatoria-dialog.so), which the module loads on first use
// and finds with dlsym. No toolkit type crosses it: the view talks to the controller only through the
// virtual functions of DialogEvents.
#pragma once
#include <cstdint>

class DialogEvents;

extern "C" {

struct DialogRunRequest {
    std::uint32_t structSize;    // sizeof(DialogRunRequest), checked by the library
    DialogEvents* controller;    // the module's controller for this opening
    const char* stateFolder;     // the filter's working folder, where the toolkit's own state is kept; or null
    std::intptr_t parentWindow;  // the host's window (an X11 window) the dialog belongs to and is centred on; 0: none
    char message[512];           // out: one line saying why no dialog could be shown
};

// Creates the QApplication when the process has none (kept for the life of the process), builds the
// view, attaches it, runs controller->open() and the modal loop. Returns 1 after OK, 2 after Cancel,
// -1 when no dialog could be shown (no display, Qt could not start): message says what is missing.
int prismatoriaDialogRun(DialogRunRequest* request);

using PrismatoriaDialogRunProc = int (*)(DialogRunRequest* request);

// The About box on its own, for the host's About command (no main dialog is open then).
struct AboutRunRequest {
    std::uint32_t structSize;            // sizeof(AboutRunRequest), checked by the library
    void (*openWebsite)(void* context);  // the box's website button
    void* context;
    char message[512];  // out: one line saying why no box could be shown
};

// Shows the About box modally unless one is already open. Returns its result (5 after the website button,
// 1 after the close box), 0 when one was already open, -1 when no window could be shown (message says why).
int prismatoriaAboutRun(AboutRunRequest* request);

using PrismatoriaAboutRunProc = int (*)(AboutRunRequest* request);

// The host alert "Plug-in error" with its warning icon, a text and the button "Cancel".
struct AlertRunRequest {
    std::uint32_t structSize;  // sizeof(AlertRunRequest), checked by the library
    const char* text;          // the alert's text (UTF-8)
    char message[512];         // out: one line saying why no alert could be shown
};

// Shows the alert modally; returns 1 once it closed, -1 when no window could be shown (message says why).
int prismatoriaAlertRun(AlertRunRequest* request);

using PrismatoriaAlertRunProc = int (*)(AlertRunRequest* request);

}  // extern "C"

// The library's file name, looked for in the folder of the module's own file, and its entries' names.
inline constexpr const char* kDialogLibraryFileName = "Prismatoria-dialog.so";
inline constexpr const char* kDialogRunEntryName = "prismatoriaDialogRun";
inline constexpr const char* kAboutRunEntryName = "prismatoriaAboutRun";
inline constexpr const char* kAlertRunEntryName = "prismatoriaAlertRun";
