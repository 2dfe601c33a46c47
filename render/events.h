// Auto-reset events for the hand-over between the main thread and the workers of a tile job: a set of
// flags under one mutex and condition variable, so that one thread can wait on several at once.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

class EventSet {
public:
    explicit EventSet(std::size_t count) : signalled_(count, 0) {}
    EventSet(const EventSet&) = delete;
    EventSet& operator=(const EventSet&) = delete;

    std::size_t size() const { return signalled_.size(); }

    void set(std::size_t event);
    void reset(std::size_t event);
    // Waits without a time limit until the event is signalled, and unsignals it.
    void wait(std::size_t event);
    // Waits until any of events first .. first + count - 1 is signalled; unsignals the lowest and returns it.
    std::size_t waitAny(std::size_t first, std::size_t count);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<char> signalled_;
};
