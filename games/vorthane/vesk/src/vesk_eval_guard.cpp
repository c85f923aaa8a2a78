// vesk_eval_guard.cpp -- keeps the evaluator's recursion off the end of the thread's machine stack.
// Nested blocks do not take value-stack slots, so script recursion alone cannot bound the C depth.
#include <pthread.h>

#include <cstdint>

#include "vesk_eval.h"

namespace {

constexpr uintptr_t kMaxReserve = 256 * 1024;  // left for host natives and the deepest unchecked step

// Lowest address the evaluator may reach: the stack's low end plus the reserve. Stacks grow down
// on every target this builds for. 1 when the bounds cannot be read (no checking then).
uintptr_t FindFloor() {
    uintptr_t floor = 1;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return floor;
    void *low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size) {
        uintptr_t reserve = size / 4 < kMaxReserve ? size / 4 : kMaxReserve;
        floor = reinterpret_cast<uintptr_t>(low) + reserve;
    }
    pthread_attr_destroy(&attr);
    return floor;
}

thread_local uintptr_t stack_floor = 0;  // 0: not looked up yet on this thread

}  // namespace

namespace vesk {

bool StackExhausted(vesk_state_t *state) {
    if (stack_floor == 0) stack_floor = FindFloor();
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) > stack_floor) return false;
    vesk_rterror(state, "stack overflow");
    return true;
}

}  // namespace vesk
