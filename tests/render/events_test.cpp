// The auto-reset events of the tile job hand-over: each signal is taken once, and none is lost when the
// waiter or the setters sleep in between.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "render/events.h"

namespace {

TEST(EventSet, ASignalIsTakenOnceAndTheLowestSignalledComesFirst)
{
    EventSet events(4);
    events.set(2);
    events.set(2);
    events.set(3);
    EXPECT_EQ(events.waitAny(0, 4), 2u);
    EXPECT_EQ(events.waitAny(0, 4), 3u);  // the second set of event 2 did not count twice
    events.set(1);
    events.reset(1);
    events.set(0);
    EXPECT_EQ(events.waitAny(0, 4), 0u);
    events.set(3);
    events.wait(3);
}

// Ping-pong between one waiter and several setters. Some rounds pause longer than the spin, so both sides
// also go through their sleeping paths; a lost wake-up would hang the test.
TEST(EventSet, NoSignalIsLostBetweenSpinningAndSleepingThreads)
{
    constexpr std::size_t kSetters = 6;
    constexpr int kRounds = 300;
    EventSet done(kSetters);
    EventSet ack(kSetters);
    std::vector<std::thread> setters;
    for (std::size_t t = 0; t < kSetters; ++t)
        setters.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                if ((r + static_cast<int>(t)) % 9 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(400));
                done.set(t);
                ack.wait(t);
            }
        });
    std::vector<int> taken(kSetters, 0);
    for (int n = 0; n < static_cast<int>(kSetters) * kRounds; ++n) {
        const std::size_t k = done.waitAny(0, kSetters);
        ASSERT_LT(k, kSetters);
        ++taken[k];
        if (n % 11 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(400));
        ack.set(k);
    }
    for (std::thread& thread : setters)
        thread.join();
    for (std::size_t t = 0; t < kSetters; ++t)
        EXPECT_EQ(taken[t], kRounds) << "setter " << t;
}

}  // namespace
