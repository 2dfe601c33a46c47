// Handles and tile buffers for modules: plain heap blocks, checked against a registry of live ones so that a
// stale or foreign pointer from a module is refused instead of followed.
#include "hostkit/memory.h"

#include <cstdlib>
#include <cstring>
#include <unordered_set>

struct PIHandleRecord {
    std::uint64_t serial = 0;
    char* data = nullptr;
    std::int32_t size = 0;
    int lockCount = 0;
};

struct PIBufferRecord {
    char* data = nullptr;
    std::int32_t size = 0;
    int lockCount = 0;
};

namespace hostkit {

namespace {

// Modules call these procedures only on the host's thread, inside a selector call.
std::unordered_set<Handle>& liveHandles()
{
    static std::unordered_set<Handle> handles;
    return handles;
}

std::unordered_set<BufferID>& liveBuffers()
{
    static std::unordered_set<BufferID> buffers;
    return buffers;
}

std::int64_t& bufferLimit()
{
    static std::int64_t limit = std::int64_t(1) << 30;
    return limit;
}

std::int64_t& bufferUsed()
{
    static std::int64_t used = 0;
    return used;
}

extern "C" Handle hostNewHandle(int32 size)
{
    if (size < 0)
        return nullptr;
    auto* h = new (std::nothrow) PIHandleRecord;
    if (!h)
        return nullptr;
    h->data = static_cast<char*>(std::calloc(size > 0 ? static_cast<std::size_t>(size) : 1, 1));
    if (!h->data) {
        delete h;
        return nullptr;
    }
    h->size = size;
    static std::uint64_t nextSerial = 0;
    h->serial = ++nextSerial;
    liveHandles().insert(h);
    return h;
}

extern "C" void hostDisposeHandle(Handle h)
{
    if (!liveHandles().erase(h))
        return;
    std::free(h->data);
    delete h;
}

extern "C" int32 hostGetHandleSize(Handle h)
{
    return isLiveHandle(h) ? h->size : 0;
}

extern "C" OSErr hostSetHandleSize(Handle h, int32 newSize)
{
    if (!isLiveHandle(h))
        return nilHandleErr;
    if (newSize < 0)
        return paramErr;
    if (h->lockCount > 0)
        return memLockedErr;
    char* grown = static_cast<char*>(std::realloc(h->data, newSize > 0 ? static_cast<std::size_t>(newSize) : 1));
    if (!grown)
        return memFullErr;
    if (newSize > h->size)
        std::memset(grown + h->size, 0, static_cast<std::size_t>(newSize - h->size));
    h->data = grown;
    h->size = newSize;
    return noErr;
}

extern "C" Ptr hostLockHandle(Handle h, Boolean)
{
    if (!isLiveHandle(h))
        return nullptr;
    ++h->lockCount;
    return h->data;
}

extern "C" void hostUnlockHandle(Handle h)
{
    if (isLiveHandle(h) && h->lockCount > 0)
        --h->lockCount;
}

extern "C" void hostRecoverSpace(int32) {}

extern "C" OSErr hostAllocateBuffer(int32 size, BufferID* bufferID)
{
    if (!bufferID)
        return paramErr;
    *bufferID = nullptr;
    if (size < 0)
        return paramErr;
    if (bufferUsed() + size > bufferLimit())
        return memFullErr;
    auto* b = new (std::nothrow) PIBufferRecord;
    if (!b)
        return memFullErr;
    b->data = static_cast<char*>(std::calloc(size > 0 ? static_cast<std::size_t>(size) : 1, 1));
    if (!b->data) {
        delete b;
        return memFullErr;
    }
    b->size = size;
    bufferUsed() += size;
    liveBuffers().insert(b);
    *bufferID = b;
    return noErr;
}

extern "C" Ptr hostLockBuffer(BufferID b, Boolean)
{
    if (!liveBuffers().count(b))
        return nullptr;
    ++b->lockCount;
    return b->data;
}

extern "C" void hostUnlockBuffer(BufferID b)
{
    if (liveBuffers().count(b) && b->lockCount > 0)
        --b->lockCount;
}

extern "C" void hostFreeBuffer(BufferID b)
{
    if (!liveBuffers().erase(b))
        return;
    bufferUsed() -= b->size;
    std::free(b->data);
    delete b;
}

extern "C" int32 hostBufferSpace()
{
    const std::int64_t free = bufferLimit() - bufferUsed();
    return static_cast<int32>(free < 0 ? 0 : free > INT32_MAX ? INT32_MAX : free);
}

extern "C" void hostReserveBufferSpace(int32) {}

}  // namespace

HandleProcs makeHandleProcs()
{
    HandleProcs procs{};
    procs.handleProcsVersion = kCurrentHandleProcsVersion;
    procs.numHandleProcs = kCurrentHandleProcsCount;
    procs.newProc = hostNewHandle;
    procs.disposeProc = hostDisposeHandle;
    procs.getSizeProc = hostGetHandleSize;
    procs.setSizeProc = hostSetHandleSize;
    procs.lockProc = hostLockHandle;
    procs.unlockProc = hostUnlockHandle;
    procs.recoverSpaceProc = hostRecoverSpace;
    procs.disposeRegularHandleProc = hostDisposeHandle;
    return procs;
}

BufferProcs makeBufferProcs()
{
    BufferProcs procs{};
    procs.bufferProcsVersion = kCurrentBufferProcsVersion;
    procs.numBufferProcs = kCurrentBufferProcsCount;
    procs.allocateProc = hostAllocateBuffer;
    procs.lockProc = hostLockBuffer;
    procs.unlockProc = hostUnlockBuffer;
    procs.freeProc = hostFreeBuffer;
    procs.spaceProc = hostBufferSpace;
    procs.reserveProc = hostReserveBufferSpace;
    return procs;
}

Handle newHandleWith(const void* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(INT32_MAX))
        return nullptr;
    Handle h = hostNewHandle(static_cast<int32>(size));
    if (h && size > 0)
        std::memcpy(h->data, data, size);
    return h;
}

std::vector<std::uint8_t> handleBytes(Handle h)
{
    if (!isLiveHandle(h))
        return {};
    return std::vector<std::uint8_t>(h->data, h->data + h->size);
}

bool isLiveHandle(Handle h)
{
    return h != nullptr && liveHandles().count(h) != 0;
}

void disposeHandle(Handle h)
{
    hostDisposeHandle(h);
}

std::size_t liveHandleCount()
{
    return liveHandles().size();
}

std::uint64_t handleSerial(Handle h)
{
    return isLiveHandle(h) ? h->serial : 0;
}

int handleLockCount(Handle h)
{
    return isLiveHandle(h) ? h->lockCount : 0;
}

void setBufferSpaceLimit(std::int64_t bytes)
{
    bufferLimit() = bytes;
}

std::int64_t bufferBytesInUse()
{
    return bufferUsed();
}

std::size_t liveBufferCount()
{
    return liveBuffers().size();
}

}  // namespace hostkit
