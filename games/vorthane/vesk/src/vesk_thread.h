// vesk_thread.h -- coroutines: state copies with their own stack and context, and their frames.
// The step interpreter (vesk_step.cpp) runs frames; this file starts, resumes and schedules them.
#pragma once
#include "vesk.h"

namespace vesk {

// Call frames a thread may hold at once; deeper stepped calls raise "stack overflow" instead of
// growing the heap without end.
constexpr int kMaxThreadCalls = 4096;
// Passes after which a stepped loop counts as endless.
constexpr int32_t kStepLoopPassLimit = 300000;
constexpr const char *kLoopIndexGlobal = "cv_forLoopAIndex";

// A byte copy of `source` with an empty, zeroed stack; the copy shares every node of the root.
vesk_state_t *CopyState(const vesk_state_t *source);
// Pushes a new frame on top of the coroutine's frames.
vesk_frame_t *PushFrame(vesk_coroutine_t *coroutine, int kind, vesk_token_t *block);
// Pushes a call frame; raises "stack overflow" past kMaxThreadCalls (the locals are freed first).
vesk_frame_t *PushCallFrame(vesk_state_t *state, vesk_coroutine_t *coroutine, vesk_function_t *function,
                            vesk_variable_t *locals);
vesk_frame_t *InnermostCall(vesk_coroutine_t *coroutine);
// The integer global cv_forLoopAIndex of the root, when it holds an integer.
int32_t *LoopIndexGlobal(vesk_state_t *root);

}  // namespace vesk

extern "C" {
// Pops the innermost frame; a call frame also drops every stack value above the first slot.
void vesk_coroutine_popframe(vesk_coroutine_t *coroutine);
// Evaluates a call's arguments into new parameter variables of `function` (missing ones null).
vesk_variable_t *vesk_coroutine_buildlocals(vesk_state_t *state, vesk_function_t *function, vesk_token_t *args);
// Schedules an if statement from `branch` on: stepped condition calls, block frames or lanes.
void vesk_coroutine_schedule_if(vesk_state_t *state, vesk_coroutine_t *coroutine, vesk_token_t *branch);
}
