// File primitives shared by every file format: opening, closing, big-endian integers and byte blocks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Result codes of the file primitives.
using FileResult = std::int16_t;
inline constexpr FileResult kFileOk = 0;
inline constexpr FileResult kFileWriteFailed = -20;
inline constexpr FileResult kFileReadFailed = -19;
inline constexpr FileResult kFileCannotOpen = 99;
inline constexpr FileResult kSubfolderMissingArgument = 396;
inline constexpr FileResult kFolderOfMissingArgument = 398;

inline constexpr int kFileRefCapacity = 260;  // 259 characters and the terminator

// A path text; an empty path names no file (opening it fails).
struct FileRef {
    char path[kFileRefCapacity] = {};
};

// Builds a FileRef from a text; false (and an empty path) when the text is missing or too long.
bool makeFileRef(const char* text, FileRef& out);

// An open file; fd is -1 when nothing is open.
struct FileHandle {
    int fd = -1;
};

// For writing: opened for write access, created when missing, never cut short (see truncateHere).
// For reading: an existing regular file opened for read access. Returns 0 or kFileCannotOpen.
FileResult openFile(const char* path, bool forWriting, FileHandle& out);
FileResult openFile(const FileRef& ref, bool forWriting, FileHandle& out);
FileResult closeFile(FileHandle& file);

// The system's reason (an errno value) of the last write, close or truncation that failed
// with kFileWriteFailed, for messages; 0 when none has failed since noteWriteError(0).
int lastWriteError();
void noteWriteError(int error);

// Makes the current position the end of the file.
FileResult truncateHere(FileHandle file);

FileResult writeInt32BE(FileHandle file, std::int64_t value);  // the low 32 bits, signed or unsigned
FileResult writeInt16BE(FileHandle file, std::int32_t value);  // the low 16 bits
FileResult writeByte(FileHandle file, std::int32_t value);     // the low 8 bits
FileResult writeZeros(FileHandle file, std::int32_t count);    // count taken as a 16-bit number
FileResult writeText(FileHandle file, const char* text);       // without terminator; 99 when missing
FileResult writeBytes(FileHandle file, const void* bytes, std::int64_t count);

// Readers leave the destination unchanged when the file ends early.
FileResult readInt32BE(FileHandle file, std::int32_t& value);
FileResult readByte(FileHandle file, std::uint8_t& value);
FileResult skipBytes(FileHandle file, std::int64_t count);
FileResult readBytes(FileHandle file, void* bytes, std::int64_t count);

// True when path names a folder (after following links).
bool isFolder(const std::string& path);

// True when something of that name is there, a link that leads nowhere included.
bool pathExists(const std::string& path);

// Not to be overwritten: a file without its owner's write permission (as the read-only mark of other
// systems, which even the superuser respects here), one this process may not write, or one not there.
bool isReadOnly(const std::string& path);

// Renames a file; kFileWriteFailed when the rename failed (errno then says why).
FileResult renameFile(const std::string& from, const std::string& to);

// The names in a folder (without "." and ".."), sorted byte by byte so pages are reproducible.
// Empty when the folder cannot be read.
std::vector<std::string> listFolderSorted(const std::string& folder);

// The path up to and including its last "/"; "*" when it has none. 398 when path is missing.
FileResult folderOf(const char* path, std::string& out);

// out = parent + name + "/", and that folder is created; 0 whether or not creation worked,
// 396 when an argument is missing.
FileResult createSubfolder(const char* parent, const char* name, std::string& out);
