// The host's memory services as a module sees them: handles (version 1) and tile buffers (version 2).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pluginapi/procs.h"

namespace hostkit {

// Result code for resizing a handle that is locked, which would move memory the module holds.
inline constexpr OSErr memLockedErr = -117;

// The procedure tables, filled with the host's procedures, version and count as current.
HandleProcs makeHandleProcs();
BufferProcs makeBufferProcs();

// Host-side helpers over the same handles the module gets.
Handle newHandleWith(const void* data, std::size_t size);
std::vector<std::uint8_t> handleBytes(Handle h);  // empty for a handle that is not alive
bool isLiveHandle(Handle h);
void disposeHandle(Handle h);  // ignores handles that are not alive
std::size_t liveHandleCount();
int handleLockCount(Handle h);
// A number no other handle of this process has had; 0 for a handle that is not alive.
std::uint64_t handleSerial(Handle h);

// Tile buffers: the space the buffer procedures may hand out, and what is currently allocated.
void setBufferSpaceLimit(std::int64_t bytes);
std::int64_t bufferBytesInUse();
std::size_t liveBufferCount();
// Freed tile buffers kept for reuse, by this host and the process's later ones, and their release.
std::size_t cachedBufferCount();
void releaseCachedBuffers();  // and hands free heap memory back to the system

}  // namespace hostkit
