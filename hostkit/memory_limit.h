// How much memory a run may take: the smallest of the machine's memory, the process's address-space limit
// (ulimit -v) and its cgroup's memory limit; and the host's words for an allocation that fails.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace hostkit {

// The memory a run may use and what sets it.
struct MemoryLimit {
    std::int64_t bytes = 0;
    std::string source;  // "memory", "address-space limit (ulimit -v)", "cgroup memory limit"
};

// The smallest memory limit of the process's cgroups: cgroupFile is the text of /proc/self/cgroup,
// cgroupRoot the folder the cgroup file systems are mounted at (/sys/fs/cgroup). Each cgroup of the path and
// the ones above it count (version 2's memory.max, version 1's memory.limit_in_bytes); nullopt without one.
std::optional<std::int64_t> cgroupMemoryLimit(const std::string& cgroupFile, const std::string& cgroupRoot);

// The smallest of the machine's memory, the address-space limit and the cgroup's limit.
MemoryLimit runMemoryLimit();

// The largest image buffer the host takes: a quarter of runMemoryLimit, since a run holds the image, the
// filter's output and its working copies at once.
std::int64_t imageMemoryLimit();

// A size in GiB or MiB with one decimal: "5.9 GiB".
std::string byteSize(std::int64_t bytes);

// Two sizes in the same unit with as many decimals as it takes to tell them apart, or in bytes: "5.93 GiB"
// and "5.92 GiB" rather than "5.9 GiB" twice.
struct ByteSizes {
    std::string first, second;
};
ByteSizes byteSizes(std::int64_t first, std::int64_t second);

// The allocation of the program that failed last (its size in bytes), or 0; safe to read anywhere. The
// program's operator new (allocation.cpp) notes each failure.
std::int64_t lastFailedAllocation();
void noteFailedAllocation(std::int64_t bytes);

// One line for a failed allocation: "not enough memory for 6.00 GiB (6442450944 bytes)"; "not enough memory"
// when its size is unknown.
std::string notEnoughMemory(std::int64_t bytes = lastFailedAllocation());

}  // namespace hostkit
