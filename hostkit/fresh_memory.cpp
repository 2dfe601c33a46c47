/*
 * Gives large picture buffers their memory pages before pixel data lands in them. The helpers only
 * advise the kernel through madvise and ignore its answer, so a refusal costs speed and never
 * changes a result. The copy joins them up: it reserves a new buffer, populates it in shares on
 * several threads, then fills it on the calling thread.
 */
#include "hostkit/fresh_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "hostkit/processors.h"

namespace hostkit {

void reserveLargePages(std::vector<std::uint8_t>& buffer, std::size_t size)
{
    buffer.reserve(size);
    adviseLargePages(buffer.data(), size);
}

void adviseLargePages(void* data, std::size_t size)
{
    // Start rounds up and end rounds down to 2 MiB: 6 MiB of data at address 3 MiB gives 4 to 8
    // MiB. A small buffer may hold no whole large page, and then no call is made.
    constexpr std::uintptr_t kLarge = std::uintptr_t(2) << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLarge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void populatePages(const void* begin, std::size_t size)
{
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // madvise requires a page-aligned start, so a share may also populate the tail of its
    // neighbour's page, whose contents stay as they are.
    const auto from = reinterpret_cast<std::uintptr_t>(begin) & ~(page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(begin) + size;
    if (size > 0)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)size;
#endif
}

void copyIntoFreshMemory(const std::vector<std::uint8_t>& from, std::vector<std::uint8_t>& to)
{
    // Up to four threads, 4 MiB each at least, in small pages: more threads only contend for the process's
    // page tables, and large pages made the copy slower in some runs than one thread copying alone.
    constexpr std::size_t kShareBytes = std::size_t(4) << 20;
    constexpr std::size_t kMostHelpers = 4;
    const std::size_t size = from.size();
    const std::size_t helpers = std::min<std::size_t>(
        std::min<std::size_t>(kMostHelpers, static_cast<std::size_t>(availableProcessors())), size / kShareBytes);
    if (helpers < 2) {
        to = from;
        return;
    }
    std::vector<std::uint8_t> fresh;
    fresh.reserve(size);
    const std::size_t each = (size + helpers - 1) / helpers;
    runShares(helpers, [&](std::size_t i) {
        const std::size_t at = std::min(size, each * i);
        populatePages(fresh.data() + at, std::min(size - at, each));
    });
    // The reserved capacity suffices, so assign does not reallocate and writes into the populated
    // pages.
    fresh.assign(from.begin(), from.end());
    to.swap(fresh);
}

}  // namespace hostkit
