// Handles and tile buffers through the procedure tables, as a module calls them, and the cache of freed blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostkit/filter_host.h"
#include "hostkit/memory.h"

namespace {

// The tests call through the function pointers of the two tables, as a module would, and read
// hostkit's counters to see what is alive, locked out or cached behind them. The buffer space
// limit and the cache of freed blocks outlast a single test. Each test that lowers the limit
// therefore puts 1 GiB back, and the cache test empties the cache both before it counts and at its
// end. Handles are counted against a number taken at the start, buffers against zero.
TEST(HandleProcs, NewLockResizeAndDispose)
{
    const HandleProcs procs = hostkit::makeHandleProcs();
    EXPECT_EQ(procs.handleProcsVersion, 1);
    EXPECT_GE(procs.numHandleProcs, 8);
    const std::size_t before = hostkit::liveHandleCount();

    Handle h = procs.newProc(16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(procs.getSizeProc(h), 16);
    Ptr p = procs.lockProc(h, true);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(p[i], 0) << "new handles are zero-filled";
    // Twelve bytes are the eleven letters and the closing zero, so the block can later be read as
    // a C string.
    std::memcpy(p, "prismatoria", 12);
    EXPECT_EQ(procs.setSizeProc(h, 64), hostkit::memLockedErr) << "a locked handle must not move";
    procs.unlockProc(h);
    ASSERT_EQ(procs.setSizeProc(h, 64), noErr);
    EXPECT_EQ(procs.getSizeProc(h), 64);
    // Resizing may move the block, so the pointer from the first lock is no longer valid and has
    // to be fetched again.
    p = procs.lockProc(h, true);
    EXPECT_STREQ(p, "prismatoria") << "resizing keeps the contents";
    // Byte 63 is the last of the 48 bytes added by growing from 16 to 64; added space is zeroed
    // just as a new handle is.
    EXPECT_EQ(p[63], 0);
    procs.unlockProc(h);
    ASSERT_EQ(procs.setSizeProc(h, 4), noErr);
    EXPECT_EQ(procs.getSizeProc(h), 4);

    procs.disposeProc(h);
    EXPECT_EQ(hostkit::liveHandleCount(), before);
    // Stale handles are refused rather than followed.
    EXPECT_EQ(procs.lockProc(h, true), nullptr);
    // getSizeProc has no way to return an error code, so a handle that is gone reads as size 0,
    // while setSizeProc can name the reason.
    EXPECT_EQ(procs.getSizeProc(h), 0);
    EXPECT_EQ(procs.setSizeProc(h, 8), nilHandleErr);
    procs.disposeProc(h);
    EXPECT_EQ(procs.newProc(-1), nullptr);
}

TEST(BufferProcs, AllocateWithinTheSpaceAndFree)
{
    const BufferProcs procs = hostkit::makeBufferProcs();
    EXPECT_EQ(procs.bufferProcsVersion, 2);
    EXPECT_GE(procs.numBufferProcs, 6);
    // With 1000 bytes the sums are easy to follow: 600 leaves 400, so 500 is refused and 400 then
    // fits to the last byte.
    hostkit::setBufferSpaceLimit(1000);
    EXPECT_EQ(procs.spaceProc(), 1000);

    BufferID a = nullptr, b = nullptr, c = nullptr;
    ASSERT_EQ(procs.allocateProc(600, &a), noErr);
    EXPECT_EQ(procs.spaceProc(), 400);
    EXPECT_EQ(procs.allocateProc(500, &b), memFullErr);
    EXPECT_EQ(b, nullptr);
    ASSERT_EQ(procs.allocateProc(400, &c), noErr);
    Ptr p = procs.lockProc(a, true);
    ASSERT_NE(p, nullptr);
    p[599] = 1;
    procs.unlockProc(a);
    procs.freeProc(a);
    procs.freeProc(c);
    EXPECT_EQ(procs.spaceProc(), 1000);
    EXPECT_EQ(hostkit::liveBufferCount(), 0u);
    EXPECT_EQ(procs.lockProc(a, true), nullptr) << "freed buffers cannot be locked";
    procs.freeProc(a);
    // A negative size is a bad argument and is told apart from a space that is full.
    EXPECT_EQ(procs.allocateProc(-5, &b), paramErr);
    hostkit::setBufferSpaceLimit(std::int64_t(1) << 30);
}

TEST(BufferProcs, FreedBlocksServeLaterRequestsWithinTheirOwnAccounts)
{
    const BufferProcs procs = hostkit::makeBufferProcs();
    // Blocks freed by earlier tests may still be cached and would upset the exact counts below.
    hostkit::releaseCachedBuffers();
    hostkit::setBufferSpaceLimit(100000);

    BufferID a = nullptr;
    ASSERT_EQ(procs.allocateProc(60000, &a), noErr);
    Ptr p = procs.lockProc(a, true);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5a, 60000);
    procs.unlockProc(a);
    procs.freeProc(a);
    procs.freeProc(a);  // a second free of the same id changes nothing
    // One block after two frees: were it cached twice, two later requests could be handed the same
    // memory.
    EXPECT_EQ(hostkit::cachedBufferCount(), 1u);
    EXPECT_EQ(procs.spaceProc(), 100000) << "a cached block is not in use";
    EXPECT_EQ(procs.lockProc(a, true), nullptr);

    // A smaller request takes the block; only what was asked for counts against the space.
    BufferID b = nullptr;
    ASSERT_EQ(procs.allocateProc(50000, &b), noErr);
    EXPECT_EQ(hostkit::cachedBufferCount(), 0u);
    EXPECT_EQ(procs.spaceProc(), 50000);
    EXPECT_EQ(hostkit::bufferBytesInUse(), 50000);
    procs.unlockProc(b);  // not locked: harmless
    Ptr q = procs.lockProc(b, true);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(procs.lockProc(b, true), q) << "locking twice gives the same memory";
    q[49999] = 1;
    procs.unlockProc(b);
    procs.unlockProc(b);

    // A request larger than any cached block, and one far smaller, get blocks of their own.
    BufferID big = nullptr, tiny = nullptr;
    procs.freeProc(b);
    ASSERT_EQ(procs.allocateProc(70000, &big), noErr);
    EXPECT_EQ(hostkit::cachedBufferCount(), 1u);
    ASSERT_EQ(procs.allocateProc(16, &tiny), noErr);
    EXPECT_EQ(hostkit::cachedBufferCount(), 1u);
    // 70000 and 16 in use leave 29984 of 100000, so 30000 misses by 16 bytes, although the cached
    // block of 60000 would be large enough.
    EXPECT_EQ(procs.allocateProc(30000, &b), memFullErr) << "the space still holds with blocks cached";
    procs.freeProc(big);
    procs.freeProc(tiny);
    EXPECT_EQ(hostkit::liveBufferCount(), 0u);
    // This has to come before the larger requests: under the limit of 100000 even one block of 1
    // MiB would be refused.
    hostkit::setBufferSpaceLimit(std::int64_t(1) << 30);

    // The cache stays small however many blocks come back, outlives a host for the next one, and empties
    // when asked.
    std::vector<BufferID> many(40, nullptr);
    for (BufferID& id : many)
        ASSERT_EQ(procs.allocateProc(1 << 20, &id), noErr);
    for (BufferID id : many)
        procs.freeProc(id);
    EXPECT_LE(hostkit::cachedBufferCount(), 32u);
    EXPECT_GE(hostkit::cachedBufferCount(), 1u);
    BufferID huge = nullptr;
    ASSERT_EQ(procs.allocateProc(40 << 20, &huge), noErr);
    procs.freeProc(huge);
    EXPECT_LE(hostkit::cachedBufferCount(), 32u);
    {
        hostkit::HostImage image = hostkit::makeImage(1, 1, 1, false, 8);
        // The host is built only to be destroyed at the closing brace, which must not take the
        // cached blocks with it.
        const hostkit::FilterHost host(image);
    }
    EXPECT_GE(hostkit::cachedBufferCount(), 1u);
    hostkit::releaseCachedBuffers();
    EXPECT_EQ(hostkit::cachedBufferCount(), 0u);
}

}  // namespace
