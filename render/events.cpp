// Auto-reset events over one mutex and condition variable.
#include "render/events.h"

void EventSet::set(std::size_t event)
{
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_[event] = 1;
    // Notified under the lock, so a waiter that then ends the job cannot free the set while this runs.
    changed_.notify_all();
}

void EventSet::reset(std::size_t event)
{
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_[event] = 0;
}

void EventSet::wait(std::size_t event)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return signalled_[event] != 0; });
    signalled_[event] = 0;
}

std::size_t EventSet::waitAny(std::size_t first, std::size_t count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t found = first + count;
    changed_.wait(lock, [&] {
        for (std::size_t i = first; i < first + count; ++i)
            if (signalled_[i] != 0) {
                found = i;
                return true;
            }
        return false;
    });
    signalled_[found] = 0;
    return found;
}
