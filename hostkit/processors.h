// Limiting the processors a run may use: the filter runs as many workers as the processors its thread may
// use, so a thread limit is a CPU affinity of that many of the processors this process may use. Threads
// created afterwards inherit it.
#pragma once
#include <sched.h>

namespace hostkit {

// The processors the calling thread may run on (its affinity), at least 1: how many threads the host's own
// parallel work (the PNG and TIFF writers) takes.
int availableProcessors();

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
