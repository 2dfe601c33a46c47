// Writing a file so that nothing half-written is ever left at its path: a temporary file beside it, then rename.
#pragma once
#include <functional>
#include <string>

namespace hostkit {

// Calls write with the path of a fresh temporary file in the target's folder (same extension), then
// renames it onto path. Removes the temporary file when write throws or the rename fails (HostError).
void writeFileAtomically(const std::string& path, const std::function<void(const std::string& tempPath)>& write);

// Removes the temporary file of a write in progress; safe to call from a signal handler.
void removePendingTempFile();

// Writes text to a file through writeFileAtomically.
void writeTextFileAtomically(const std::string& path, const std::string& text);

}  // namespace hostkit
