// Replacing a file as a whole: the new contents go to a temporary file beside it, which is renamed
// over the old file only once everything was written, so a failed write never destroys the old one.
#pragma once
#include <string>

#include "io/file_io.h"

struct ReplacementFile {
    FileHandle file;        // the temporary file, open for writing
    std::string target;
    std::string temporary;
};

// Creates the temporary file in the target's folder. kFileCannotOpen when that is impossible, or
// when the target exists and is not a regular file.
FileResult beginReplacement(const char* path, ReplacementFile& out);

// With writeResult 0: flushes the temporary file, gives it the old file's permissions and renames it
// over the target. Otherwise (or when any of that fails) removes it and leaves the target alone.
// Returns the first failure or 0.
FileResult finishReplacement(ReplacementFile& replacement, FileResult writeResult);
