// Hand-over between the main thread and the workers of a tile job without locks on the hot path: a thread
// that holds a lock and is then descheduled (which a virtual machine's host does often when every
// processor is busy) would stall every other thread for its whole time slice. Waiters spin a little, then
// sleep on a counter that every change bumps; a change wakes sleepers only when there are some.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// A counter to sleep on until it changes, and the number of threads asleep on it.
class ChangeSignal {
public:
    // The value to pass to sleepUntilChanged, read before the last check of the condition waited for.
    std::uint32_t current() const { return count_.load(std::memory_order_seq_cst); }
    // Called after the condition changed: wakes every sleeper.
    void changed();
    // Sleeps unless the counter moved past seen; `recheck` is the waiter's last look at its condition,
    // made after it counts itself as a sleeper, so that a change between the two is never missed.
    template <typename Check>
    bool sleepUnless(std::uint32_t seen, Check recheck)
    {
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        const bool ready = recheck();
        if (!ready)
            count_.wait(seen, std::memory_order_seq_cst);
        sleepers_.fetch_sub(1, std::memory_order_seq_cst);
        return ready;
    }

private:
    std::atomic<std::uint32_t> count_{0};
    std::atomic<std::int32_t> sleepers_{0};
};

// Rounds of spinning before a waiter sleeps, about 0.1 ms: less than a sleeping thread can take to run
// again once woken.
inline constexpr int kSpinRounds = 4096;
// One round: tells the processor that this thread spins.
void spinPause();

// Auto-reset events; one thread can wait on several at once.
class EventSet {
public:
    explicit EventSet(std::size_t count);
    EventSet(const EventSet&) = delete;
    EventSet& operator=(const EventSet&) = delete;

    std::size_t size() const { return count_; }

    void set(std::size_t event);
    void reset(std::size_t event);
    // Waits without a time limit until the event is signalled, and unsignals it; spins this many rounds
    // before each sleep.
    void wait(std::size_t event, int spinRounds = kSpinRounds);
    // Unsignals the event and answers true if it was signalled; never waits.
    bool tryWait(std::size_t event) { return take(event); }
    // Waits until any of events first .. first + count - 1 is signalled; unsignals the lowest and returns it.
    std::size_t waitAny(std::size_t first, std::size_t count, int spinRounds = kSpinRounds);

private:
    bool take(std::size_t event);
    bool takeAny(std::size_t first, std::size_t count, std::size_t& found);

    std::size_t count_;
    std::unique_ptr<std::atomic<std::uint8_t>[]> signalled_;
    ChangeSignal signal_;
};
