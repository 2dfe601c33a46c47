// Replacing a file as a whole: the new contents go to a temporary file beside it, which is renamed
// over the old file only once everything was written, so a failed write never destroys the old one.
#pragma once
#include <string>

#include "io/file_io.h"

struct ReplacementFile {
    FileHandle file;  // the temporary file, open for writing
    std::string target;
    std::string temporary;
    int pendingSlot = -1;  // where removePendingReplacements finds the temporary file; -1 for none

    ReplacementFile() = default;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    // A replacement left unfinished (an exception on the way) removes its temporary file.
    ~ReplacementFile();
};

// Creates the temporary file in the target's folder. kFileCannotOpen when that is impossible, or
// when the target exists and is not a regular file.
FileResult beginReplacement(const char* path, ReplacementFile& out);

// With writeResult 0: flushes the temporary file, gives it the old file's permissions and renames it
// over the target. Otherwise (or when any of that fails) removes it and leaves the target alone.
// Returns the first failure or 0.
FileResult finishReplacement(ReplacementFile& replacement, FileResult writeResult);

// Removes the temporary files of replacements in progress. Safe to call from a signal handler; it also runs
// when the process exits (or the module is unloaded), for a program that ends without finishing a write.
// The module offers it to its host (PluginRemoveTemporaries), whose signal handlers call it.
void removePendingReplacements();
