// Limiting the processors a run may use: the filter runs as many workers as the processors its thread may
// use, so a thread limit is a CPU affinity of that many of the processors this process may use. Threads
// created afterwards inherit it.
#pragma once
#include <sched.h>

#include <cstddef>
#include <functional>

namespace hostkit {

// The processors the calling thread may run on (its affinity), at least 1: how many threads the host's own
// parallel work (the PNG and TIFF writers) takes.
int availableProcessors();

// share(0) .. share(shares - 1) run at once: share 0 on the calling thread, each other on a thread of its own
// (on the calling thread when that thread cannot be started). Returns when all are done.
void runShares(std::size_t shares, const std::function<void(std::size_t)>& share);

// slice(from, to) over 0 .. count in slices on every processor the calling thread may use (through
// runShares), each at least leastPerSlice long: one slice on the calling thread when count is smaller.
void runSlices(std::size_t count, std::size_t leastPerSlice,
               const std::function<void(std::size_t from, std::size_t to)>& slice);

// The calling thread limited to the first count processors it may use; nothing changes when the
// affinity cannot be read.
void limitProcessors(int count);

// limitProcessors for a scope: the thread's affinity as it was comes back at the end.
class ScopedProcessorLimit {
public:
    explicit ScopedProcessorLimit(int count);
    ~ScopedProcessorLimit();
    ScopedProcessorLimit(const ScopedProcessorLimit&) = delete;
    ScopedProcessorLimit& operator=(const ScopedProcessorLimit&) = delete;

private:
    cpu_set_t saved_;
    bool restore_ = false;
};

}  // namespace hostkit
