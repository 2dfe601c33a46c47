// Writing a file so that nothing half-written is ever left at its path: a temporary file beside it, written
// and checked to the last byte, flushed to the disk, then renamed over the target. Every writer of the host
// goes through writeFileAtomically, so each one learns of a full disk, a size limit or a failed close.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace hostkit {

// The temporary file of a write in progress, open for reading and writing.
struct PendingFile {
    int fd = -1;
    std::string path;    // the temporary file
    std::string target;  // the file it will replace
    // Where the bytes not yet handed to the disk start (see writeAll).
    mutable std::int64_t writebackFrom = 0;
};

// Writes all of bytes at the file's current position; throws HostError naming the target with the system's
// reason when any part cannot be written. Every few megabytes the bytes written so far go to the disk in the
// background, so that the flush before the rename finds little left to do.
void writeAll(const PendingFile& file, const void* bytes, std::size_t count);

// The system's reason for a failed write, for messages: "cannot write: No space left on device".
std::string cannotWrite(int error);

// Creates ".NAME.XXXXXX.EXT" beside path and calls write with it. When write returns, the file is flushed to
// the disk (fsync), closed and renamed onto path, each step checked; on any failure, and when write throws,
// the temporary file is removed, the old file is left as it was and HostError names path.
void writeFileAtomically(const std::string& path, const std::function<void(PendingFile& file)>& write);

// Removes the temporary files of writes in progress; safe to call from a signal handler. It also runs at
// exit, for a library that ends the process on its own.
void removePendingTempFile();

// Removers of other temporary files (a filter module's writes in progress) that removePendingTempFile calls
// too; each must be safe to call from a signal handler. A remover is forgotten before its code goes away.
void addTemporaryRemover(void (*remover)());
void forgetTemporaryRemover(void (*remover)());

// The output a command writes: once a file other than the one there now stands at path (the command's
// rename put it in place), an interruption no longer undoes the run. outputInPlace is safe to call from a
// signal handler; it is false until watchOutput was called.
void watchOutput(const std::string& path);
bool outputInPlace();

// Writes text to a file through writeFileAtomically.
void writeTextFileAtomically(const std::string& path, const std::string& text);

}  // namespace hostkit
