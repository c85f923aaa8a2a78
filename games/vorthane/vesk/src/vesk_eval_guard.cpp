// vesk_eval_guard.cpp -- keeps the evaluator's recursion off the end of the thread's machine stack.
// Nested blocks do not take value-stack slots, so script recursion alone cannot bound the C depth.
#include <pthread.h>

#include <cstdint>

#include "vesk_eval.h"

namespace {

constexpr uintptr_t kMaxReserve = 256 * 1024;  // left for host natives and the deepest unchecked step

vesk::StackFloor FindFloor() {
    vesk::StackFloor result;
    result.known = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return result;
    void *low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low && size) {
        uintptr_t reserve = size / 4 < kMaxReserve ? size / 4 : kMaxReserve;
        result.low = reinterpret_cast<uintptr_t>(low);
        result.floor = result.low + reserve;
    }
    pthread_attr_destroy(&attr);
    return result;
}

}  // namespace

namespace vesk {

constinit __attribute__((tls_model("initial-exec"))) thread_local StackFloor stack_floor{};

bool StackExhaustedSlow(vesk_state_t *state) {
    if (!stack_floor.known) stack_floor = FindFloor();
    // A frame outside the thread's own stack (a host running us on a stack of its making) is not judged.
    const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (frame > stack_floor.floor || frame < stack_floor.low) return false;
    vesk_rterror(state, "stack overflow");
    return true;
}

}  // namespace vesk
