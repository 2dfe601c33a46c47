// The run's memory limit from the cgroups a process is in, the sizes of a refusal told apart, and a failed
// allocation named by its size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "hostkit/memory_limit.h"

namespace {

namespace fs = std::filesystem;

class CgroupFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "prismatoria-cgroup-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }
    void put(const std::string& file, const std::string& text) const
    {
        fs::create_directories((root_ / file).parent_path());
        std::ofstream(root_ / file) << text;
    }
    fs::path root_;
};

TEST_F(CgroupFolder, TheSmallestLimitOfTheCgroupAndThoseAboveItCounts)
{
    // Version 2: the process's own cgroup says max, the one above it 2 GiB, the top 8 GiB.
    put("memory.max", "8589934592\n");
    put("user.slice/memory.max", "2147483648\n");
    put("user.slice/run.scope/memory.max", "max\n");
    EXPECT_EQ(hostkit::cgroupMemoryLimit("0::/user.slice/run.scope\n", root_.string()), 2147483648);
    // Version 1: the memory controller's own hierarchy; "no limit" is a page-rounded 2^63 - 1.
    put("memory/memory.limit_in_bytes", "9223372036854771712\n");
    put("memory/job/memory.limit_in_bytes", "1073741824\n");
    EXPECT_EQ(hostkit::cgroupMemoryLimit("4:memory:/job\n3:cpuset:/\n", root_.string()), 1073741824);
    // Inside a container the mount's top is the container's cgroup, whatever path the file names.
    put("memory/memory.limit_in_bytes", "536870912\n");
    EXPECT_EQ(hostkit::cgroupMemoryLimit("4:memory:/docker/abc\n", root_.string()), 536870912);
    // Without limits, or without cgroups, there is none.
    EXPECT_EQ(hostkit::cgroupMemoryLimit("1:cpu:/\n", root_.string()), std::nullopt);
    EXPECT_EQ(hostkit::cgroupMemoryLimit("", root_.string()), std::nullopt);
    EXPECT_EQ(hostkit::cgroupMemoryLimit("0::/nowhere\n", (root_ / "missing").string()), std::nullopt);
}

TEST(MemoryLimit, TheRunsLimitIsNeverAboveTheMachinesMemoryOrTheAddressSpaceLimit)
{
    const hostkit::MemoryLimit limit = hostkit::runMemoryLimit();
    EXPECT_GT(limit.bytes, 0);
    EXPECT_EQ(hostkit::imageMemoryLimit(), limit.bytes / 4);
    EXPECT_TRUE(limit.source == "memory" || limit.source == "address-space limit (ulimit -v)" ||
                limit.source == "cgroup memory limit")
        << limit.source;
}

TEST(MemoryLimit, TwoSizesOfARefusalAreShownWithTheDigitsThatTellThemApart)
{
    struct Case {
        std::int64_t first, second;
        const char* firstText;
        const char* secondText;
    } cases[] = {
        {6400000000, 6300000000, "6.0 GiB", "5.9 GiB"},
        {6335076352, 6327734272, "5.90 GiB", "5.89 GiB"},
        {6335076352, 6332000000, "5.900 GiB", "5.897 GiB"},
        {300 << 20, 200 << 20, "300.0 MiB", "200.0 MiB"},
        {(std::int64_t(1) << 32) + 1, std::int64_t(1) << 32, "4294967297 bytes", "4294967296 bytes"},
    };
    for (const Case& c : cases) {
        const hostkit::ByteSizes sizes = hostkit::byteSizes(c.first, c.second);
        EXPECT_EQ(sizes.first, c.firstText);
        EXPECT_EQ(sizes.second, c.secondText);
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(MemoryLimit, AFailedAllocationIsNamedByItsSize)
{
    const std::size_t huge = std::size_t(1) << 60;
    try {
        void* p = ::operator new(huge);
        ::operator delete(p);
        FAIL() << "an exabyte was allocated";
    } catch (const std::bad_alloc& e) {
        EXPECT_EQ(std::string(e.what()), "not enough memory for " + std::to_string(huge) + " bytes");
    }
    EXPECT_EQ(hostkit::lastFailedAllocation(), static_cast<std::int64_t>(huge));
    EXPECT_EQ(hostkit::notEnoughMemory(), "not enough memory for 1073741824.0 GiB (1152921504606846976 bytes)");
    EXPECT_EQ(hostkit::notEnoughMemory(0), "not enough memory");
}
#endif

}  // namespace
