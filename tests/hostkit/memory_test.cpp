// Handles and tile buffers through the procedure tables, as a module calls them.
#include <gtest/gtest.h>

#include <cstring>

#include "hostkit/memory.h"

namespace {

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
    std::memcpy(p, "prismatoria", 12);
    EXPECT_EQ(procs.setSizeProc(h, 64), hostkit::memLockedErr) << "a locked handle must not move";
    procs.unlockProc(h);
    ASSERT_EQ(procs.setSizeProc(h, 64), noErr);
    EXPECT_EQ(procs.getSizeProc(h), 64);
    p = procs.lockProc(h, true);
    EXPECT_STREQ(p, "prismatoria") << "resizing keeps the contents";
    EXPECT_EQ(p[63], 0);
    procs.unlockProc(h);
    ASSERT_EQ(procs.setSizeProc(h, 4), noErr);
    EXPECT_EQ(procs.getSizeProc(h), 4);

    procs.disposeProc(h);
    EXPECT_EQ(hostkit::liveHandleCount(), before);
    // Stale handles are refused rather than followed.
    EXPECT_EQ(procs.lockProc(h, true), nullptr);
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
    EXPECT_EQ(procs.allocateProc(-5, &b), paramErr);
    hostkit::setBufferSpaceLimit(std::int64_t(1) << 30);
}

}  // namespace
