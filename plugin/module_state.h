// Process-wide state of the module between calls: its own file, the host's suite pointer of the current
// call, and the windows an earlier dialog may have left behind.
#pragma once
#include <string>

#include "pluginapi/basics.h"

// The file this code was loaded from (the module, or the program that links it), for dialogs and strings.
void recordModuleInstance();
const std::string& moduleFilePath();

void recordBasicSuite(SPBasicSuite* suite);
SPBasicSuite* hostBasicSuite();

// The dialog's windows and flags; owned by the dialog, forgotten at every prepare.
struct DialogWindowState {
    void* dialogWindow = nullptr;
    void* popupWindow = nullptr;
    void* tooltipWindow = nullptr;
    bool aboutBoxOpen = false;
};

DialogWindowState& dialogWindowState();

// Notices for the host (pluginapi/command.h): a line is kept once however often it is said, until taken.
void keepNotice(const std::string& line);
int32 takeNotice(char* text, int32 capacity);
void forgetDialogWindows();
