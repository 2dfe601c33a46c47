// Handles and tile buffers for modules: plain heap blocks, checked against a registry of live ones so that a
// stale or foreign pointer from a module is refused instead of followed. Freed tile buffers are kept in a
// small cache, since a render frees and allocates one block of the same size for every tile.
#include "hostkit/memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

struct PIHandleRecord {
    std::uint64_t serial = 0;
    char* data = nullptr;
    std::int32_t size = 0;
    int lockCount = 0;
};

struct PIBufferRecord {
    char* data = nullptr;
    std::int32_t size = 0;
    std::size_t capacity = 0;  // the block's own size, at least size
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

// Freed buffer blocks waiting to serve a later allocation, oldest first, within both bounds.
constexpr std::size_t kCachedBlocksMax = 32;  // a tile in flight per processor, and some to spare
constexpr std::size_t kCachedBytesMax = std::size_t(48) << 20;

struct BufferCache {
    struct Block {
        char* data;
        std::size_t capacity;
    };
    std::vector<Block> blocks;
    std::size_t bytes = 0;

    BufferCache() { blocks.reserve(kCachedBlocksMax + 1); }
    ~BufferCache() { release(); }

    // A cached block of at least size bytes and not more than about twice that, the smallest there is.
    char* take(std::size_t size, std::size_t& capacity)
    {
        std::size_t best = blocks.size();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const std::size_t c = blocks[i].capacity;
            if (c >= size && c <= 2 * size + 4096 && (best == blocks.size() || c < blocks[best].capacity))
                best = i;
        }
        if (best == blocks.size())
            return nullptr;
        char* data = blocks[best].data;
        capacity = blocks[best].capacity;
        bytes -= capacity;
        blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(best));
        return data;
    }

    // Keeps a freed block, dropping the oldest ones while the cache is over either bound.
    void put(char* data, std::size_t capacity)
    {
        if (capacity > kCachedBytesMax) {
            std::free(data);
            return;
        }
        blocks.push_back(Block{data, capacity});
        bytes += capacity;
        while (blocks.size() > kCachedBlocksMax || bytes > kCachedBytesMax) {
            std::free(blocks.front().data);
            bytes -= blocks.front().capacity;
            blocks.erase(blocks.begin());
        }
    }

    void release()
    {
        for (const Block& b : blocks)
            std::free(b.data);
        blocks.clear();
        bytes = 0;
    }
};

BufferCache& bufferCache()
{
    static BufferCache cache;
    return cache;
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
    // A module gets no promise about a buffer's first contents, so a reused block is not cleared.
    const std::size_t bytes = size > 0 ? static_cast<std::size_t>(size) : 1;
    b->data = bufferCache().take(bytes, b->capacity);
    if (!b->data) {
        b->data = static_cast<char*>(std::malloc(bytes));
        b->capacity = bytes;
    }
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
    bufferCache().put(b->data, b->capacity);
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

std::size_t cachedBufferCount()
{
    return bufferCache().blocks.size();
}

void releaseCachedBuffers()
{
    bufferCache().release();
    // Freed blocks of this size often stay in the allocator's heap; they go back to the system here.
    ::malloc_trim(0);
}

}  // namespace hostkit
