// The process-wide source of 15-bit pseudo-random values behind the dice buttons and the new-seed button,
// reseeded from the clock at every prepare; tests seed it or queue exact values.
#pragma once
#include <cstdint>
#include <span>

void seedRandom(std::uint64_t seed);
void seedRandomFromClock();

// A uniformly distributed value 0..32767; queued values come first, in order.
std::int32_t random15();

// A new seed 0..2047: the low 11 bits of one draw.
std::int32_t drawRandomSeed();

// Queues values (each taken modulo 32768) that random15 returns before it draws again.
void queueRandomValues(std::span<const std::int32_t> values);
void clearQueuedRandomValues();

// A uniform integer of the closed range [lo, hi] (bounds swapped when lo > hi); ranges wider than 2048
// values reach only their first 2048, since each draw contributes its top 11 bits.
std::int32_t randomInRange(std::int32_t lo, std::int32_t hi);
