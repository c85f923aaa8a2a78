// Counts every C++ allocation of a test program: include this in exactly one source file of the
// program (it replaces the global operator new), then compare AllocationCount() around the code.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

inline std::atomic<uint64_t> &AllocationCounter() {
    static std::atomic<uint64_t> count;
    return count;
}
inline uint64_t AllocationCount() { return AllocationCounter().load(); }

void *operator new(size_t size) {
    AllocationCounter().fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// GCC sees the library's inlined new beside this free and warns of a mismatch that is not one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
