// Fresh memory for pictures: large pages, pages faulted in on several threads at once, copies made so.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostkit {

// Reserves the buffer and asks the system to back it with large pages where it can: a picture's tens of
// megabytes then cost a few dozen page faults instead of thousands.
void reserveLargePages(std::vector<std::uint8_t>& buffer, std::size_t size);

// Asks the system to back size bytes from data with large pages where it can (the whole large pages inside).
void adviseLargePages(void* data, std::size_t size);

// Asks the system to give the memory its pages now, as writing it would (nothing when it cannot): several
// threads that each take a share fault a fresh buffer in together instead of one after another. What the
// memory holds does not change.
void populatePages(const void* begin, std::size_t size);

// to becomes a copy of from. Tens of megabytes get fresh memory whose pages are faulted in on several
// threads first, so that the copy itself finds them there.
void copyIntoFreshMemory(const std::vector<std::uint8_t>& from, std::vector<std::uint8_t>& to);

}  // namespace hostkit
