// vesk_thread.cpp -- starting, resuming and scheduling coroutines, sleeping and halting.
// A coroutine is a byte copy of the root with its own stack and event context; it resumes one step
// at a time, with currentplayer/currentunit/currentenumunit taken from its context while it runs.
#include <cstring>

#include "vesk_api.h"
#include "vesk_error.h"
#include "vesk_memory.h"
#include "vesk_state.h"
#include "vesk_thread.h"
#include "vesk_type.h"
#include "vesk_value.h"

namespace vesk {

namespace {

// Without a host clock the time stays 0, so a coroutine that sleeps with a nonzero delay does not
// come due.
uint32_t HostTime() { return vesk_host.host_time ? vesk_host.host_time() : 0; }

// The name is null once no call frame is left, as after a coroutine's last return.
void Trace(vesk_state_t *root, vesk_coroutine_t *coroutine, const char *event, uint32_t now) {
    if (!vesk_host.host_tracecoroutine) return;
    vesk_frame_t *call = InnermostCall(coroutine);
    const char *name = call && call->function ? call->function->name : nullptr;
    vesk_host.host_tracecoroutine(root, coroutine, coroutine->state->context.trigger, name, event, now,
                                  coroutine->wake_time, coroutine->sleeping, coroutine->done);
}

// Block, loop and condition frames are left out, so deep nesting inside one function does not use
// up the call limit.
int CallFrames(const vesk_coroutine_t *coroutine) {
    int count = 0;
    for (const vesk_frame_t *frame = coroutine->frames; frame; frame = frame->next)
        if (frame->kind == VESK_FRAME_CALL) count++;
    return count;
}

}  // namespace

vesk_state_t *CopyState(const vesk_state_t *source) {
    auto *copy = static_cast<vesk_state_t *>(Alloc(sizeof(vesk_state_t)));
    if (!copy) return nullptr;
    std::memcpy(static_cast<void *>(copy), source, sizeof(vesk_state_t));
    // The copied stack bytes still belong to the source, so they are wiped rather than released
    // with vesk_setnull, which would act on values the source still holds.
    std::memset(static_cast<void *>(copy->stack), 0, sizeof copy->stack);
    copy->top = 0;
    // The copied base points into the source's stack and has to be moved to this one.
    copy->base = &copy->stack[0];
    copy->root = source->root ? source->root : const_cast<vesk_state_t *>(source);
    // The copy must not seem to own the root's coroutines; scheduling goes through the root's list
    // alone.
    copy->coroutines_head = copy->coroutines_tail = nullptr;
    copy->running = nullptr;
    return copy;
}

// The new frame runs next, starting at the first statement of block. On a failed allocation the
// frame list is unchanged and the caller gets null.
vesk_frame_t *PushFrame(vesk_coroutine_t *coroutine, int kind, vesk_token_t *block) {
    auto *frame = static_cast<vesk_frame_t *>(Alloc(sizeof(vesk_frame_t)));
    if (!frame) return nullptr;
    frame->kind = kind;
    frame->pc = frame->block = block;
    frame->next = coroutine->frames;
    coroutine->frames = frame;
    return frame;
}

// Takes over locals on every path: they end up in the frame or are freed here, so the caller must
// not free them after a null result.
vesk_frame_t *PushCallFrame(vesk_state_t *state, vesk_coroutine_t *coroutine, vesk_function_t *function,
                            vesk_variable_t *locals) {
    if (CallFrames(coroutine) >= kMaxThreadCalls) {
        // Freed before the error is raised, because a raise jumps to the coroutine's unwind point
        // and no frame refers to this list yet.
        FreeVariables(locals);
        vesk_rterror(state, "stack overflow");
        return nullptr;
    }
    vesk_frame_t *frame = PushFrame(coroutine, VESK_FRAME_CALL, function->body);
    if (!frame) {
        FreeVariables(locals);
        return nullptr;
    }
    frame->function = function;
    frame->locals = locals;
    return frame;
}

vesk_frame_t *InnermostCall(vesk_coroutine_t *coroutine) {
    for (vesk_frame_t *frame = coroutine ? coroutine->frames : nullptr; frame; frame = frame->next)
        if (frame->kind == VESK_FRAME_CALL) return frame;
    return nullptr;
}

// Gives direct access to the stored integer, or null when the global is missing, holds per-player
// lanes, has no data or is not an integer. vesk_resume looks it up afresh each time instead of
// keeping the pointer across a step.
int32_t *LoopIndexGlobal(vesk_state_t *root) {
    vesk_value_t *global = find_global(root, kLoopIndexGlobal);
    if (!global || global->lanes || !global->data || RootKind(global->type) != VESK_TINTEGER) return nullptr;
    return static_cast<int32_t *>(global->data);
}

}  // namespace vesk

using namespace vesk;

extern "C" {

// Only queues the coroutine; its first step comes from a later vesk_resume. The copy is made from
// the root even when the caller is itself a coroutine, while the context defaults come from the
// caller.
vesk_coroutine_t *vesk_startcoroutine(vesk_state_t *state, const vesk_context_t *start) {
    if (!state) return nullptr;
    vesk_state_t *root = Root(state);
    auto *coroutine = static_cast<vesk_coroutine_t *>(Alloc(sizeof(vesk_coroutine_t)));
    if (!coroutine) return nullptr;
    vesk_state_t *copy = CopyState(root);
    if (!copy) {
        Free(coroutine);
        return nullptr;
    }
    vesk_context_t &context = copy->context;
    if (start) context = *start;
    else context = vesk_context_t{};
    // Fields the start context leaves null are filled in: player and region from the calling
    // state, the rest from the globals current at this moment.
    if (!context.player) context.player = state->context.player;
    if (!context.region) context.region = state->context.region;
    if (!context.current_player) context.current_player = currentplayer;
    if (!context.unit) context.unit = currentunit;
    if (!context.enum_unit) context.enum_unit = currentenumunit;
    coroutine->state = copy;
    coroutine->wake_time = vesk_host.host_time ? vesk_host.host_time() : 0;
    // With no function, or if the push fails, the coroutine has no frames and its first resume
    // marks it done.
    if (vesk_function_t *function = context.thread_function) {
        vesk_frame_t *frame = PushFrame(coroutine, VESK_FRAME_CALL, function->body);
        if (frame) frame->function = function;
    }
    // Appending keeps start order and lets a coroutine started during vesk_runevents be reached
    // later in that same run.
    if (root->coroutines_tail) root->coroutines_tail->next = coroutine;
    else root->coroutines_head = coroutine;
    root->coroutines_tail = coroutine;
    return coroutine;
}

vesk_coroutine_t *vesk_startcoroutinebyname(vesk_state_t *state, const char *name) {
    return vesk_startcoroutinebynameforplayer(state, name, state ? state->context.player : nullptr);
}

vesk_coroutine_t *vesk_startcoroutinebynameforplayer(vesk_state_t *state, const char *name, void *player) {
    if (!state) return nullptr;
    vesk_function_t *function = find_function(Root(state), name);
    if (!function) {
        vesk_missingcall(state, name, 0);
        return nullptr;
    }
    vesk_context_t start = state->context;
    // A null player does not stay null: vesk_startcoroutine replaces it with the calling state's
    // player.
    start.player = player;
    start.thread_function = function;
    return vesk_startcoroutine(state, &start);
}

// Pushes the function onto the running coroutine and returns 1 before its body has run. The body
// starts once the current statement ends, and the caller then carries on after that statement.
// Natives and host functions give 0.
int vesk_callcoroutinebyname(vesk_state_t *state, const char *name) {
    if (!state) return 0;
    vesk_coroutine_t *running = Root(state)->running;
    if (!running) return 0;
    vesk_function_t *function = find_function(Root(state), name);
    if (!function || function->native || function->host_function) return 0;
    return PushCallFrame(running->state, running, function, nullptr) != nullptr;
}

// Returns 1 if a step ran, even one that ended in a runtime error, and 0 if the coroutine was not
// due, was done or could not be entered.
int vesk_resume(vesk_state_t *state, vesk_coroutine_t *coroutine) {
    if (!state || !coroutine || !coroutine->state) return 0;
    vesk_state_t *root = Root(state);
    // A coroutine cannot be resumed from inside its own step.
    if (coroutine->in_step || coroutine == root->running) return 0;
    const uint32_t now = HostTime();
    if (coroutine->done || now < coroutine->wake_time) return 0;

    vesk_context_t &context = coroutine->state->context;
    // Checked once, before the first step that is due. If the host says the timer is no longer
    // current, the coroutine ends without running and vesk_runevents frees it.
    if (context.check_timer) {
        context.check_timer = 0;
        if (vesk_host.host_timercurrent &&
            !vesk_host.host_timercurrent(context.timer, context.timer_serial, context.timer_serial)) {
            coroutine->done = 1;
            Trace(root, coroutine, "done", now);
            return 0;
        }
    }

    // A native may resume another coroutine from inside a step, so the outer values are kept here
    // and put back below. A runtime error is caught within vesk_resumecoroutine, so the restore is
    // reached then as well.
    vesk_coroutine_t *const previous = root->running;
    void *const saved_player = currentplayer;
    void *const saved_unit = currentunit;
    void *const saved_enum_unit = currentenumunit;
    vesk_function_t *const saved_function = root->function;
    const char *const saved_native = root->native_name;
    root->running = coroutine;
    root->function = nullptr;
    root->native_name = nullptr;

    bool index_set = false;
    int32_t outer_index = 0;
    // The loop index is a shared global, so a coroutine that slept gets its own value back for the
    // step. If it slept at 7 while the caller's loop stands at 3, the global reads 7 during the
    // step and 3 afterwards.
    if (coroutine->saved_index_valid) {
        if (int32_t *index = LoopIndexGlobal(root)) {
            outer_index = *index;
            *index = coroutine->saved_loop_index;
            index_set = true;
        }
    }
    currentplayer = context.current_player;
    currentunit = context.unit;
    currentenumunit = context.enum_unit;

    Trace(root, coroutine, "resume", now);
    vesk_resumecoroutine(coroutine);
    // Has to come before the outer index is restored, or the caller's value would be saved as the
    // coroutine's.
    if (coroutine->sleeping) {
        if (int32_t *index = LoopIndexGlobal(root)) {
            coroutine->saved_loop_index = *index;
            coroutine->saved_index_valid = 1;
        }
    }
    Trace(root, coroutine, coroutine->done ? "done" : coroutine->sleeping ? "yield" : "return", HostTime());

    currentplayer = saved_player;
    currentunit = saved_unit;
    currentenumunit = saved_enum_unit;
    root->running = previous;
    root->function = saved_function;
    root->native_name = saved_native;
    if (index_set) {
        if (int32_t *index = LoopIndexGlobal(root)) *index = outer_index;
    }
    return 1;
}

// Gives each coroutine in the list at most one step, and frees those that are done.
void vesk_runevents(vesk_state_t *state) {
    if (!state) return;
    vesk_state_t *root = Root(state);
    // A run from inside a running thread could free coroutines that the outer run still walks.
    if (root->running) return;
    // The last coroutine kept, needed to unlink a finished one from the singly linked list and to
    // move the tail back when that one was last.
    vesk_coroutine_t *previous = nullptr;
    for (vesk_coroutine_t *coroutine = root->coroutines_head; coroutine;) {
        vesk_resume(root, coroutine);
        vesk_coroutine_t *next = coroutine->next;  // read after the step: it may have started threads
        if (coroutine->done) {
            if (previous) previous->next = next;
            else root->coroutines_head = next;
            if (root->coroutines_tail == coroutine) root->coroutines_tail = previous;
            vesk_free_coroutine(coroutine);
        } else {
            previous = coroutine;
        }
        // Tested after the unlinking, so a coroutine that both finishes and halts is still freed.
        // The ones behind it wait for the next run.
        if (root->halt) break;
        coroutine = next;
    }
    root->halt = 0;  // the halt ends this run only
}

// Only marks the running coroutine; the step ends after the current statement. Slept at 1000 with
// a delay of 250, it is refused at 1249 and resumed at 1250. A delay of 0 still yields until the
// next resume. Outside a coroutine this does nothing.
void vesk_sleep(vesk_state_t *state, uint32_t delay) {
    if (!state) return;
    vesk_coroutine_t *running = Root(state)->running;
    if (!running) return;
    running->wake_time = HostTime() + delay;
    running->sleeping = 1;
}

int vesk_isrunning(vesk_state_t *state) { return state && Root(state)->running != nullptr; }

// A null coroutine counts as done.
int vesk_coroutinedone(const vesk_coroutine_t *coroutine) { return !coroutine || coroutine->done; }

// Set with no run active, the halt stays pending and stops the next run after its first coroutine.
void vesk_haltevents(vesk_state_t *state) {
    if (state) Root(state)->halt = 1;
}

}  // extern "C"
