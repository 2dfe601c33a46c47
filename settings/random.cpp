// A 64-bit linear congruential generator whose top 15 bits are the drawn values, and the range draw.
#include "settings/random.h"

#include <ctime>
#include <deque>

namespace {

struct RandomState {
    std::uint64_t state = 0x853C49E6748FEA9BULL;
    std::deque<std::int32_t> queued;
};

RandomState& randomState()
{
    static RandomState state;
    return state;
}

}  // namespace

void seedRandom(std::uint64_t seed)
{
    RandomState& r = randomState();
    // The exclusive-or maps seed 0 to the state the program starts with, so seedRandom(0) replays
    // the initial sequence.
    r.state = seed ^ 0x853C49E6748FEA9BULL;
    r.queued.clear();
}

void seedRandomFromClock()
{
    seedRandom(static_cast<std::uint64_t>(std::time(nullptr)));
}

std::int32_t random15()
{
    RandomState& r = randomState();
    if (!r.queued.empty()) {
        const std::int32_t value = r.queued.front();
        r.queued.pop_front();
        return value;
    }
    r.state = r.state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The shift leaves the top 15 of the 64 bits, which repeat far later than the low bits of such
    // a generator.
    return static_cast<std::int32_t>((r.state >> 49) & 0x7FFF);
}

std::int32_t drawRandomSeed()
{
    return random15() & 0x7FF;
}

void queueRandomValues(std::span<const std::int32_t> values)
{
    for (std::int32_t v : values)
        randomState().queued.push_back(v & 0x7FFF);
}

void clearQueuedRandomValues()
{
    randomState().queued.clear();
}

std::int32_t randomInRange(std::int32_t lo, std::int32_t hi)
{
    if (lo > hi) {
        const std::int32_t t = lo;
        lo = hi;
        hi = t;
    }
    // The width is computed in 64 bits so that the widest ranges do not overflow.
    const std::int64_t width = static_cast<std::int64_t>(hi) - lo;
    // The mask grows to the smallest 2^k - 1 that covers the width, and draws above hi are
    // repeated, which keeps the values evenly spread. For 0..100 the mask is 127, so 101..127 are
    // drawn again; a queued 800 gives 800 >> 4 = 50.
    std::int64_t mask = 1;
    while (width > mask && mask != 0x7FFFFFFF)
        mask = mask * 2 + 1;
    for (;;) {
        const std::int64_t value = lo + ((random15() >> 4) & mask);
        if (value <= hi)
            return static_cast<std::int32_t>(value);
    }
}
