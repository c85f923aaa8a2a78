// vesk_api_call.cpp -- protected calls from the host, calls by name and the call-chain texts.
// The outermost call sets the root's unwind point; a runtime error returns there with the stack cut back.
#include <csetjmp>
#include <cstring>

#include "vesk_api.h"
#include "vesk_error.h"
#include "vesk_eval.h"
#include "vesk_memory.h"
#include "vesk_state.h"
#include "vesk_value.h"

namespace vesk {

namespace {

// Releases every value above `height`; used after an unwind, when nothing else owns them.
void CutStack(vesk_state_t *state, uint32_t height) {
    if (state->top > height) vesk_discard(state, int(state->top - height));
}

}  // namespace

int ProtectedCall(vesk_state_t *state, int n, const char *name) {
    vesk_state_t *volatile root = Root(state);
    if (root->running || root->in_protected) return CallImpl(state, n, name);
    if (n < 0 || uint32_t(n) + 1 > state->top) return 0;
    const uint32_t callee_index = state->top - uint32_t(n) - 1;
    vesk_value_t *const saved_base = state->base;
    void *const saved_player = currentplayer;
    root->in_protected = 1;
    allocation_failed = false;  // an earlier failure was reported where it happened
    Growing() = GrowingString{};  // a box built in an earlier call may have gone on another thread
    const bool cached = BeginBoxCache();
    if (setjmp(root->unwind) != 0) {
        root->in_protected = 0;
        CutStack(state, callee_index);
        state->base = saved_base;
        currentplayer = saved_player;
        EndBoxCache(cached);
        return 0;
    }
    int results = CallImpl(state, n, name);
    root->in_protected = 0;
    EndBoxCache(cached);
    return results;
}

}  // namespace vesk

using namespace vesk;

extern "C" {

// Coroutines live in their own part of the library; calls by name start one only when it is built in.
__attribute__((weak)) vesk_coroutine_t *vesk_startcoroutinebyname(vesk_state_t *state, const char *name);

int vesk_call(vesk_state_t *state, int n) { return ProtectedCall(state, n, nullptr); }

int vesk_callbyname(vesk_state_t *state, const char *name, int as_coroutine) {
    vesk_function_t *function = find_function(state, name);
    if (!function) {
        vesk_missingcall(state, name, 0);
        return 0;
    }
    if (as_coroutine) return vesk_startcoroutinebyname ? vesk_startcoroutinebyname(state, name) != nullptr : 0;
    if (!vesk_pushfunction(state, function)) return 0;
    return vesk_call(state, 0);
}

int vesk_hasfunction(vesk_state_t *state, const char *name) {
    return find_function(vesk_getroot(state), name) != nullptr;
}

vesk_function_t *vesk_functionbyname(vesk_state_t *state, const char *name) {
    return find_function(vesk_getroot(state), name);
}

const char *vesk_functionname(const vesk_function_t *function) { return function ? function->name : nullptr; }

const char *vesk_currentfunctionname(vesk_state_t *state) {
    if (!state) return nullptr;
    vesk_coroutine_t *running = Root(state)->running;
    if (running) {
        for (vesk_frame_t *frame = running->frames; frame; frame = frame->next)
            if (frame->kind == 0) return frame->function ? frame->function->name : nullptr;
    }
    vesk_function_t *thread = state->context.thread_function;
    return thread ? thread->name : nullptr;
}

size_t vesk_formatcallchain(vesk_state_t *state, char *buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    if (!state) return 0;
    size_t length = 0;
    bool whole_piece = false;
    vesk_coroutine_t *running = Root(state)->running;
    for (vesk_frame_t *frame = running ? running->frames : nullptr; frame; frame = frame->next) {
        if (frame->kind != 0 || !frame->function || !frame->function->name || !frame->function->name[0]) continue;
        const char *separator = length ? " <- " : "";
        const char *pieces[2] = {separator, frame->function->name};
        bool cut = false;
        for (const char *piece : pieces) {
            size_t piece_length = std::strlen(piece);
            size_t room = size - 1 - length;
            size_t take = piece_length < room ? piece_length : room;
            std::memcpy(buffer + length, piece, take);
            length += take;
            if (take < piece_length) cut = true;
        }
        buffer[length] = '\0';
        if (cut) break;
        whole_piece = true;
    }
    if (!whole_piece) {
        vesk_function_t *thread = state->context.thread_function;
        if (thread && thread->name) {
            size_t take = std::strlen(thread->name);
            if (take > size - 1) take = size - 1;
            std::memcpy(buffer, thread->name, take);
            length = take;
            buffer[length] = '\0';
        }
    }
    return length;
}

}  // extern "C"
