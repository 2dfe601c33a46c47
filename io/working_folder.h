// Where the plug-in's own files live: a private per-user folder that survives between runs.
#pragma once
#include <string>

#include "io/file_io.h"

// The working-file folder ending with "/": $PRISMATORIA_STATE_DIR when set, else
// $XDG_STATE_HOME/prismatoria/, else ~/.local/state/prismatoria/. Missing folders on the way are
// created with mode 0700. False when no such folder can be found or made.
bool workingFolder(std::string& out);

// The working-file folder that workingFolder would use, ending with "/", without creating it (for messages);
// empty when none can be named.
std::string workingFolderName();

// The working folder followed by name. The path is empty (so opening it fails) when the folder is
// unavailable, the result would not fit a FileRef, or name could leave the folder: an empty name,
// ".", or one containing "/" or "..".
FileRef workingFilePath(const char* name);
