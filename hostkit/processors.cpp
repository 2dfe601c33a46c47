// The first processors of the thread's affinity, and the affinity put back.
#include "hostkit/processors.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace hostkit {

namespace {

// The lowest-numbered processors of allowed are taken first: with 2, 3, 6 and 7 allowed and a
// count of 2, the new set is 2 and 3. A count above what is allowed keeps the whole set.
void limitFrom(const cpu_set_t& allowed, int count)
{
    cpu_set_t limited;
    CPU_ZERO(&limited);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &limited);
            ++taken;
        }
    sched_setaffinity(0, sizeof limited, &limited);
}

}  // namespace

int availableProcessors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
    return 1;
}

void limitProcessors(int count)
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        limitFrom(allowed, count);
}

ScopedProcessorLimit::ScopedProcessorLimit(int count)
{
    CPU_ZERO(&saved_);
    // The destructor puts the affinity back only when this read succeeded, since saved_ holds
    // nothing to return to otherwise.
    restore_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    if (restore_)
        limitFrom(saved_, count);
}

ScopedProcessorLimit::~ScopedProcessorLimit()
{
    if (restore_)
        sched_setaffinity(0, sizeof saved_, &saved_);
}

void runShares(std::size_t shares, const std::function<void(std::size_t)>& share)
{
    std::vector<std::thread> threads;
    // With the room reserved, emplace_back never has to move threads that already run.
    if (shares > 1)
        threads.reserve(shares - 1);
    for (std::size_t i = 1; i < shares; ++i) {
        try {
            threads.emplace_back(share, i);
        } catch (const std::system_error&) {
            share(i);
        }
    }
    if (shares > 0)
        share(0);
    for (std::thread& t : threads)
        t.join();
}

void runSlices(std::size_t count, std::size_t leastPerSlice,
               const std::function<void(std::size_t from, std::size_t to)>& slice)
{
    // Rounding down keeps small work on few threads: 1000 items at 300 or more per slice on 8
    // processors make 3 slices, of 334, 334 and 332.
    const std::size_t slices =
        std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(availableProcessors()),
                                                       count / std::max<std::size_t>(leastPerSlice, 1)));
    const std::size_t each = (count + slices - 1) / slices;
    runShares(slices, [&](std::size_t i) {
        // Rounding each up can pass the end, so both bounds stop at count: 10 items in 8 slices of
        // 2 leave the last three empty.
        const std::size_t from = std::min(count, i * each);
        slice(from, std::min(count, from + each));
    });
}

}  // namespace hostkit
