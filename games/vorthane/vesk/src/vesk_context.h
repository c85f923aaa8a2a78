// vesk_context.h -- scratch states for conditions and boolean expressions, and the guard that
// cleans up after them when a runtime error unwinds through.
#pragma once
#include <csetjmp>
#include <cstring>

#include "vesk.h"

namespace vesk {

// Nested condition and boolean-expression evaluations allowed at once; each holds a scratch
// state and C stack, so a condition that fires its own trigger must end somewhere.
constexpr int kMaxScratchDepth = 64;

// The unwind point a runtime error would take now, or NULL when a call would set its own.
jmp_buf *ActiveUnwind(vesk_state_t *root);

// A scratch copy of `state` for one evaluation; NULL when allocation fails or the nesting limit
// is reached (the latter raises "stack overflow").
vesk_state_t *NewScratch(vesk_state_t *state);
// Releases the scratch's stack values and frees it; the shared nodes stay.
void FreeScratch(vesk_state_t *scratch);

// Runs body(); when a runtime error unwinds through, runs cleanup() and passes the error on to
// the unwind point it was headed for. Neither callable may own memory on its C frame.
template <class Body, class Cleanup>
void Guarded(vesk_state_t *root, Body &&body, Cleanup &&cleanup) {
    jmp_buf *volatile target = ActiveUnwind(root);
    if (!target) {
        body();
        return;
    }
    jmp_buf saved;
    std::memcpy(saved, *target, sizeof saved);
    if (setjmp(*target) != 0) {
        std::memcpy(*target, saved, sizeof saved);
        cleanup();
        std::longjmp(*target, 1);
    }
    body();
    std::memcpy(*target, saved, sizeof saved);
}

}  // namespace vesk
