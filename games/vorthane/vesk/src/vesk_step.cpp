// vesk_step.cpp -- the step interpreter: one resumption of a coroutine, run frame by frame.
//
// Only statements that can contain a wait in the middle are stepped: call statements of script
// functions, if, loop, local, return and exitwhen. Each such statement pushes or pops a frame, so
// a native that calls vesk_sleep ends the step after its statement and the next resume carries on
// from the frames. Everything else (expressions, assignments, functions called inside
// expressions, per-player branches) runs recursively in the evaluator within one step.
//
// A runtime error during a step jumps to the coroutine's unwind point and ends the coroutine;
// per the unwinding rule of vesk_error.h, frames and locals are reachable from the coroutine
// before anything that can raise runs, and nothing on these C frames owns memory.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "vesk_api.h"
#include "vesk_error.h"
#include "vesk_eval.h"
#include "vesk_lanes.h"
#include "vesk_memory.h"
#include "vesk_state.h"
#include "vesk_thread.h"
#include "vesk_value.h"

namespace {

using namespace vesk;

// Functions traced through host_traceai when a stepped call starts or returns.
constexpr const char *kTracedCalls[] = {"CampaignAI",    "WaitForSignal",   "CommonSuicideOnPlayer",
                                        "SuicideOnPlayer", "SuicideUnits",  "InitAssaultGroup",
                                        "FormGroup",     "PrepSuicideOnPlayer"};
constexpr const char *kTracedReturns[] = {"main", "CampaignAI", "WaitForSignal", "SuicideOnPlayer", "SuicideUnits"};
constexpr const char *kPrepSuicide = "PrepSuicideOnPlayer";

template <size_t N>
bool Listed(const char *const (&names)[N], const char *name) {
    if (!name) return false;
    for (const char *listed : names)
        if (std::strcmp(listed, name) == 0) return true;
    return false;
}

void TraceAi(vesk_state_t *state, vesk_coroutine_t *coroutine, const char *name, const char *event) {
    if (vesk_host.host_traceai) vesk_host.host_traceai(state, coroutine, name, event);
}

// A script function that the step interpreter runs through frames (not a native of any kind).
vesk_function_t *SteppedFunction(vesk_state_t *state, const vesk_token_t *call) {
    if (!call || call->kind != VESK_TOKEN_CALL) return nullptr;
    vesk_function_t *function = find_function(state, call->text);
    if (!function || function->native || function->host_function) return nullptr;
    return function;
}

// Points the callee slot's locals at the innermost call so that names resolve to it.
void ResolveLocals(vesk_state_t *state, vesk_coroutine_t *coroutine) {
    vesk_frame_t *call = InnermostCall(coroutine);
    if (state->top > 0) state->stack[0].locals = call ? call->locals : nullptr;
    Root(state)->function = call ? call->function : nullptr;
}

// Locals that per-player branches declared went to the front of the callee slot's list; `call`
// (the innermost call frame when the branches began) takes them over so they are freed with it.
void AdoptLocals(vesk_state_t *state, vesk_frame_t *call) {
    if (!call || state->top == 0) return;
    vesk_variable_t *list = state->stack[0].locals;
    for (vesk_variable_t *v = list; v != call->locals; v = v->next)
        if (!v) return;  // not a front extension of this call's list
    call->locals = list;
}

// After an error inside a statement: locals in front of the callee slot's list that no frame
// owns (declared by the failing statement) are freed here, the rest belongs to frames.
void FreeOrphanLocals(vesk_state_t *state, vesk_coroutine_t *coroutine) {
    if (state->top == 0) return;
    vesk_variable_t *&list = state->stack[0].locals;
    while (list) {
        for (const vesk_frame_t *frame = coroutine->frames; frame; frame = frame->next)
            if (frame->locals == list) return;
        vesk_variable_t *orphan = list;
        list = orphan->next;
        orphan->next = nullptr;
        FreeVariables(orphan);
    }
}

// A stepped local declaration, declared exactly as the evaluator does: the initializer runs on a
// value held on the stack before the variable exists, so it reads a parameter of the same name,
// and a raise in it leaves no variable behind (the held value goes with the coroutine's stack).
// The new variable lands in front of the callee slot's list, which the call then takes over.
void StepLocal(vesk_state_t *state, vesk_coroutine_t *coroutine, vesk_token_t *statement) {
    vesk_frame_t *const call = InnermostCall(coroutine);
    eval_VARDECL(state, statement);
    AdoptLocals(state, call);
}

void PopThroughLoop(vesk_coroutine_t *coroutine) {
    while (vesk_frame_t *frame = coroutine->frames) {
        const bool loop = frame->kind == VESK_FRAME_LOOP;
        vesk_coroutine_popframe(coroutine);
        if (loop) return;
    }
}

// Ends the innermost call: the pushed return value, if any, decides a waiting condition frame.
void FinishCall(vesk_state_t *state, vesk_coroutine_t *coroutine) {
    while (coroutine->frames && coroutine->frames->kind != VESK_FRAME_CALL) vesk_coroutine_popframe(coroutine);
    vesk_frame_t *call = coroutine->frames;
    if (!call) return;
    if (call->condition_call && call->next && call->next->kind == VESK_FRAME_CONDITION && state->top > 1)
        call->next->mask = TruthMask(&state->stack[state->top - 1]);
    const char *name = call->function ? call->function->name : nullptr;
    if (Listed(kTracedReturns, name)) TraceAi(state, coroutine, name, "return");
    vesk_coroutine_popframe(coroutine);
}

void StepReturn(vesk_state_t *state, vesk_coroutine_t *coroutine, vesk_frame_t *frame, vesk_token_t *statement) {
    frame->pc = nullptr;
    vesk_frame_t *call = InnermostCall(coroutine);
    const uint32_t height = state->top;
    if (statement->body) DoReturn(state, statement->body, call ? call->function : nullptr);
    if (frame == call && frame->function && frame->function->name &&
        std::strcmp(frame->function->name, kPrepSuicide) == 0) {
        bool truth = state->top > height && vesk_truth(state->stack[state->top - 1].type, state->stack[state->top - 1].data);
        TraceAi(state, coroutine, kPrepSuicide, truth ? "return_true" : "return_false");
    }
    FinishCall(state, coroutine);
}

void StepExitwhen(vesk_state_t *state, vesk_coroutine_t *coroutine, vesk_token_t *statement) {
    int pushed = vesk_dotoken(state, statement->condition);
    if (pushed == 0) return;
    bool truth = vesk_toboolean(state, -1) != 0;
    vesk_discard(state, pushed);
    if (truth) PopThroughLoop(coroutine);
}

void StepCall(vesk_state_t *state, vesk_coroutine_t *coroutine, vesk_token_t *statement) {
    const char *name = statement->text;
    if (Listed(kTracedCalls, name)) TraceAi(state, coroutine, name, "call");
    if (vesk_function_t *function = SteppedFunction(state, statement)) {
        vesk_variable_t *locals = vesk_coroutine_buildlocals(state, function, statement->args);
        PushCallFrame(state, coroutine, function, locals);
        return;
    }
    vesk_function_t *declared = find_function(state, name);
    if (declared && declared->native && !declared->host_function) {
        vesk_missingcall(state, declared->name, 1);
        return;
    }
    eval_SINGLETOKEN(state, statement);
}

// Per-player branches run recursively; a return or exitwhen they ran applies to the frames.
void RunLanes(vesk_state_t *state, vesk_coroutine_t *coroutine, vesk_token_t *branch, uint32_t mask) {
    vesk_value_t *slot = &state->stack[0];
    slot->returning = 0;
    slot->exit = 0;
    slot->return_mark = -1;
    vesk_frame_t *const call = InnermostCall(coroutine);
    RunPerPlayerIf(state, branch, mask);
    AdoptLocals(state, call);
    if (slot->returning) {
        slot->returning = 0;
        if (slot->return_mark >= 0 && uint32_t(slot->return_mark) < state->top) {
            // keep only the first returned value on top for the condition frame below
            uint32_t keep = uint32_t(slot->return_mark) + 1;
            if (state->top > keep) vesk_discard(state, int(state->top - keep));
        }
        slot->return_mark = -1;
        FinishCall(state, coroutine);
    } else if (slot->exit) {
        slot->exit = 0;
        PopThroughLoop(coroutine);
    }
}

// A condition frame comes up again: its call has returned and left the mask.
void DecideCondition(vesk_state_t *state, vesk_coroutine_t *coroutine) {
    vesk_frame_t *frame = coroutine->frames;
    vesk_token_t *branch = frame->block;
    uint32_t mask = frame->mask;
    if (frame->negated) mask = ~mask & kAllLanes;
    vesk_coroutine_popframe(coroutine);
    ResolveLocals(state, coroutine);
    if (mask == kAllLanes) PushFrame(coroutine, VESK_FRAME_BLOCK, branch->body);
    else if (mask == 0) vesk_coroutine_schedule_if(state, coroutine, branch->next_branch);
    else RunLanes(state, coroutine, branch, mask);
}

void RunStatement(vesk_state_t *state, vesk_coroutine_t *coroutine, vesk_frame_t *frame, vesk_token_t *statement) {
    CountStep(state);
    switch (statement->kind) {
        case VESK_TOKEN_VARDECL:
            StepLocal(state, coroutine, statement);
            break;
        case VESK_TOKEN_CALL: StepCall(state, coroutine, statement); break;
        case VESK_TOKEN_IF: vesk_coroutine_schedule_if(state, coroutine, statement); break;
        case VESK_TOKEN_LOOP: PushFrame(coroutine, VESK_FRAME_LOOP, statement->body); break;
        case VESK_TOKEN_EXITWHEN: StepExitwhen(state, coroutine, statement); break;
        case VESK_TOKEN_RETURN: StepReturn(state, coroutine, frame, statement); break;
        default: eval_SINGLETOKEN(state, statement); break;
    }
    CheckMemory(state);
}

// The frame loop of one step; returns when the coroutine sleeps or runs out of frames.
void StepFrames(vesk_state_t *state, vesk_coroutine_t *coroutine) {
    for (;;) {
        vesk_frame_t *frame = coroutine->frames;
        if (frame->kind == VESK_FRAME_CONDITION) {
            DecideCondition(state, coroutine);
        } else {
            ResolveLocals(state, coroutine);
            if (!frame->pc) {
                if (frame->kind == VESK_FRAME_LOOP) {
                    frame->pc = frame->block;
                    if (++frame->passes > kStepLoopPassLimit) RaiseLoopLimit(state);
                    CountStep(state);
                } else {
                    vesk_coroutine_popframe(coroutine);
                }
            } else {
                vesk_token_t *statement = frame->pc;
                frame->pc = statement->next;
                if (!(statement->flags & VESK_FLAG_DEBUG)) RunStatement(state, coroutine, frame, statement);
            }
        }
        if (!coroutine->frames) {
            if (!coroutine->sleeping) coroutine->done = 1;
            return;
        }
        if (coroutine->sleeping) return;
    }
}

}  // namespace

extern "C" {

void vesk_coroutine_popframe(vesk_coroutine_t *coroutine) {
    vesk_frame_t *frame = coroutine->frames;
    if (!frame) return;
    coroutine->frames = frame->next;
    vesk_state_t *state = coroutine->state;
    if (frame->kind == VESK_FRAME_CALL && state->top > 1) vesk_discard(state, int(state->top - 1));
    vesk_free_frame(coroutine, frame);
}

vesk_variable_t *vesk_coroutine_buildlocals(vesk_state_t *state, vesk_function_t *function, vesk_token_t *args) {
    // The arguments are evaluated onto the stack first: an error or a wait while they run leaves
    // nothing allocated outside the stack.
    const uint32_t height = state->top;
    int n = 0;
    for (vesk_token_t *arg = args; arg; arg = arg->next, n++) EvalOne(state, arg);
    vesk_variable_t *locals = nullptr;
    vesk_variable_t **tail = &locals;
    int i = 0;
    for (const vesk_param_t *param = function->params; param; param = param->next, i++) {
        auto *variable = static_cast<vesk_variable_t *>(Alloc(sizeof(vesk_variable_t)));
        if (!variable) break;
        variable->name = param->name;
        variable->value.type = param->type;
        if (i < n) vesk_copy(&variable->value, &state->stack[height + uint32_t(i)]);
        *tail = variable;
        tail = &variable->next;
    }
    if (state->top > height) vesk_discard(state, int(state->top - height));
    return locals;
}

void vesk_coroutine_schedule_if(vesk_state_t *state, vesk_coroutine_t *coroutine, vesk_token_t *branch) {
    for (; branch; branch = branch->next_branch) {
        vesk_token_t *condition = branch->condition;
        if (!condition) {
            PushFrame(coroutine, VESK_FRAME_BLOCK, branch->body);
            return;
        }
        bool negated = false;
        vesk_token_t *call = condition;
        if (condition->kind == VESK_TOKEN_CALL && condition->text && std::strcmp(condition->text, "__not") == 0 &&
            condition->args && !condition->args->next) {
            call = condition->args;
            negated = true;
        }
        if (vesk_function_t *function = SteppedFunction(state, call)) {
            vesk_variable_t *locals = vesk_coroutine_buildlocals(state, function, call->args);
            vesk_frame_t *decide = PushFrame(coroutine, VESK_FRAME_CONDITION, branch);
            if (!decide) {
                FreeVariables(locals);
                return;
            }
            decide->negated = negated ? 1 : 0;
            if (vesk_frame_t *frame = PushCallFrame(state, coroutine, function, locals)) frame->condition_call = 1;
            return;
        }
        EvalOne(state, condition);
        uint32_t mask = TruthMask(&state->stack[state->top - 1]);
        vesk_discard(state, 1);
        if (mask == kAllLanes) {
            PushFrame(coroutine, VESK_FRAME_BLOCK, branch->body);
            return;
        }
        if (mask != 0) {
            RunLanes(state, coroutine, branch, mask);
            return;
        }
    }
}

void vesk_resumecoroutine(vesk_coroutine_t *coroutine) {
    if (!coroutine || !coroutine->state) return;
    vesk_state_t *const state = coroutine->state;
    if (state->top == 0) {
        vesk_value_t &slot = state->stack[0];
        slot = vesk_value_t{};
        slot.type = &vesk_types[VESK_TCODE];
        slot.data = state->context.thread_function;
        slot.return_mark = -1;
        state->top = 1;
    }
    state->base = &state->stack[0];
    state->stack[0].perplayer_call = currentplayer != nullptr;
    coroutine->in_step = 1;
    const bool cached = BeginBoxCache();
    if (setjmp(coroutine->unwind) != 0) {
        coroutine->in_step = 0;
        coroutine->done = 1;
        state->base = &state->stack[0];
        FreeOrphanLocals(state, coroutine);
        EndBoxCache(cached);
        return;
    }
    coroutine->sleeping = 0;
    allocation_failed = false;  // an earlier failure was reported where it happened
    Growing() = GrowingString{};  // a box built in an earlier call may have gone on another thread
    if (coroutine->frames) StepFrames(state, coroutine);
    else coroutine->done = 1;
    coroutine->in_step = 0;
    EndBoxCache(cached);
}

}  // extern "C"
