// Why a file could not be read or written, in a few words for a status line or an error message.
#pragma once
#include <string>

// Why path cannot be opened for reading: "no such file", "it is a folder", "permission denied", ...
// Empty when nothing stands in the way.
std::string whyNotReadable(const std::string& path);

// Why path cannot be written as a whole file (a temporary file beside it, renamed over it):
// "no such folder", "folder is read-only", "it is a folder", "the disk is full", ...
// Empty when nothing that can be seen beforehand stands in the way.
std::string whyNotWritable(const std::string& path);
