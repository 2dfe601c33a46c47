// The program's operator new: the library's own, except that a failure keeps its size and says it in
// what(), so that the one line the program ends with names what was asked for.
#include "hostkit/memory_limit.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace hostkit {

namespace {

std::atomic<std::int64_t> failedAllocation{0};

}  // namespace

void noteFailedAllocation(std::int64_t bytes)
{
    failedAllocation.store(bytes);
}

std::int64_t lastFailedAllocation()
{
    return failedAllocation.load();
}

std::string notEnoughMemory(std::int64_t bytes)
{
    if (bytes <= 0)
        return "not enough memory";
    return "not enough memory for " + byteSize(bytes) + " (" + std::to_string(bytes) + " bytes)";
}

}  // namespace hostkit

// The program's allocation functions: the library's own, except that a failure keeps its size and says it
// in what(), so that the one line the program ends with names what was asked for. The sanitizers bring
// allocation functions of their own, which stay.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(PRISMATORIA_FUZZ_BUILD)
namespace {

class AllocationFailure final : public std::bad_alloc {
public:
    explicit AllocationFailure(std::size_t bytes)
    {
        std::snprintf(text_, sizeof text_, "not enough memory for %zu bytes", bytes);
    }
    const char* what() const noexcept override { return text_; }

private:
    char text_[64];
};

void* allocate(std::size_t bytes, std::size_t alignment)
{
    if (bytes == 0)
        bytes = 1;
    while (true) {
        void* p = nullptr;
        if (alignment <= alignof(std::max_align_t))
            p = std::malloc(bytes);
        else if (::posix_memalign(&p, alignment, bytes) != 0)
            p = nullptr;
        if (p != nullptr)
            return p;
        if (std::new_handler handler = std::get_new_handler()) {
            handler();
            continue;
        }
        hostkit::noteFailedAllocation(static_cast<std::int64_t>(std::min<std::size_t>(bytes, INT64_MAX)));
        throw AllocationFailure(bytes);
    }
}

}  // namespace

void* operator new(std::size_t bytes)
{
    return allocate(bytes, 0);
}
void* operator new[](std::size_t bytes)
{
    return allocate(bytes, 0);
}
void* operator new(std::size_t bytes, std::align_val_t alignment)
{
    return allocate(bytes, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t bytes, std::align_val_t alignment)
{
    return allocate(bytes, static_cast<std::size_t>(alignment));
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
#endif
