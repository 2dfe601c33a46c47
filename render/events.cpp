// Auto-reset events over atomic flags and one change counter.
#include "render/events.h"

void ChangeSignal::changed()
{
    count_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0)
        count_.notify_all();
}

void spinPause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

EventSet::EventSet(std::size_t count) : count_(count), signalled_(new std::atomic<std::uint8_t>[count])
{
    for (std::size_t i = 0; i < count; ++i)
        signalled_[i].store(0, std::memory_order_relaxed);
}

void EventSet::set(std::size_t event)
{
    // The release pairs with the waiter's take: what the setter wrote before is visible to it. The set
    // outlives every worker of its job (the job waits for its workers to leave before freeing it), so a
    // waiter that ends the job at once cannot free it while this runs.
    signalled_[event].store(1, std::memory_order_seq_cst);
    signal_.changed();
}

void EventSet::reset(std::size_t event)
{
    signalled_[event].store(0, std::memory_order_relaxed);
}

bool EventSet::take(std::size_t event)
{
    return signalled_[event].load(std::memory_order_seq_cst) != 0 &&
           signalled_[event].exchange(0, std::memory_order_acq_rel) != 0;
}

bool EventSet::takeAny(std::size_t first, std::size_t count, std::size_t& found)
{
    for (std::size_t i = first; i < first + count; ++i)
        if (take(i)) {
            found = i;
            return true;
        }
    return false;
}

void EventSet::wait(std::size_t event, int spinRounds)
{
    waitAny(event, 1, spinRounds);
}

std::size_t EventSet::waitAny(std::size_t first, std::size_t count, int spinRounds)
{
    std::size_t found = first + count;
    for (int round = 0;; ++round) {
        if (takeAny(first, count, found))
            return found;
        if (round < spinRounds) {
            spinPause();
            continue;
        }
        const std::uint32_t seen = signal_.current();
        if (signal_.sleepUnless(seen, [&] { return takeAny(first, count, found); }))
            return found;
        round = 0;
    }
}
