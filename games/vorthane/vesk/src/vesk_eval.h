// vesk_eval.h -- the recursive evaluator's internal entry points.
// Expressions push onto the value stack and return how many values they pushed.
#pragma once
#include "vesk.h"
#include "vesk_state.h"

namespace vesk {

constexpr int kLoopPassLimit = 300001;  // passes after which a loop counts as endless

// Calls the callee lying below the n topmost values. `name` is the name the callee was called
// by: natives and host functions receive it, and a host-table native shows it in messages.
int CallImpl(vesk_state_t *state, int n, const char *name);
// vesk_call with the callee's name: the one unwind point of a host call, or a plain call when one
// is already under way.
int ProtectedCall(vesk_state_t *state, int n, const char *name);
// Evaluates a return expression and applies the declared return type's conversion.
void DoReturn(vesk_state_t *state, vesk_token_t *expression, vesk_function_t *function);
// The root's running coroutine has gone to sleep during this step (asked before every statement).
inline bool Sleeping(vesk_state_t *state) {
    const vesk_state_t *root = state->root ? state->root : state;
    return root->running && root->running->sleeping;
}
// The variable a name means in the running call: its locals first, then the globals.
vesk_value_t *FindVariable(vesk_state_t *state, const char *name, bool *is_global);
// Token cache flags (vesk_token_t::cache_flags).
constexpr uint8_t kLiteralReady = 1;
constexpr uint8_t kOperatorReady = 2;
constexpr uint8_t kNotScalar = 4;  // the token's form can never be evaluated without the stack
constexpr uint8_t kBucketReady = 8;
constexpr uint8_t kStringChecked = 16;  // a string literal was looked at for backslashes
constexpr uint8_t kStringFolds = 32;    // ... and has one, so pushing it folds escapes
constexpr uint8_t kNotLent = 64;        // an operator whose operands are never lent (VM_EvalCall)
// FindVariable of a name a token carries, through the token's lookup cache. A local whose name
// pointer is the one found last has the same name, so the first such local is the answer as
// before; a global chain only ever grows at its head and its nodes live as long as the tokens, so
// an unchanged head means an unchanged answer (FindGlobalOf).
vesk_value_t *FindGlobalOf(vesk_state_t *state, vesk_token_t *token, const char *name, bool *is_global);
// The node of that name in a bucket table of globals or functions, through the token's cache.
template <class Node>
Node *FindInChainsOf(Node *const *buckets, vesk_token_t *token, const char *name) {
    if (!(token->cache_flags & kBucketReady)) {
        token->cache_bucket = NameBucket(name);
        token->cache_flags |= kBucketReady;
    }
    Node *head = buckets[token->cache_bucket];
    if (head != token->cache_chain) {
        Node *found = nullptr;
        for (Node *node = head; node; node = node->hash_next)
            if (node->name && SameName(node->name, name)) {
                found = node;
                break;
            }
        token->cache_chain = head;
        token->cache_global = found;
    }
    return static_cast<Node *>(token->cache_global);
}
__attribute__((always_inline)) inline vesk_value_t *FindVariableOf(vesk_state_t *state, vesk_token_t *token, const char *name, bool *is_global) {
    *is_global = false;
    if (!name) return nullptr;
    const char *known = token->cache_local;
    for (vesk_variable_t *local = state->base->locals; local; local = local->next) {
        const char *local_name = local->name;
        if (local_name == known) {
            if (known) return &local->value;
        } else if (local_name && *local_name == *name && SameName(local_name, name)) {
            token->cache_local = local_name;
            return &local->value;
        }
    }
    return FindGlobalOf(state, token, name, is_global);
}
int EvalArrayAccess(vesk_state_t *state, vesk_token_t *access);
// An index expression's value when it needs no value stack (see vesk_eval_fast.h); false, having
// done nothing, otherwise.
bool TryIndex(vesk_state_t *state, vesk_token_t *expression, int32_t *index);
// Pops the top value as an array index with the checkinteger rules.
int32_t PopIndex(vesk_state_t *state);
// A declared variable: name shared with the token, typed, initializer assigned without lanes.
vesk_variable_t *NewVariable(vesk_state_t *state, vesk_token_t *token);
// Evaluates an expression that must yield exactly one value (a null when it yields none).
void EvalOne(vesk_state_t *state, vesk_token_t *expression);
// True, after raising "stack overflow", when the thread's machine stack is nearly used up; the
// caller then returns without going deeper (the error may have found no unwind point).
bool StackExhaustedSlow(vesk_state_t *state);
// The thread's stack below which the evaluator stops: its low end up to the reserve. Stacks grow
// down on every target this builds for. Empty when the bounds cannot be read (no checking then).
struct StackFloor {
    bool known = false;
    uintptr_t low = 0, floor = 0;
};
// Looked up on first use in each thread. Initial-exec: read at every expression, and the general
// model's __tls_get_addr call cost more than the check itself.
extern constinit __attribute__((tls_model("initial-exec"))) thread_local StackFloor stack_floor;
// The caller's frame lies above the floor (StackExhausted without the slow path: false also when
// the floor is not known yet).
__attribute__((always_inline)) inline bool StackRoom() {
    const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return __builtin_expect(stack_floor.known && frame > stack_floor.floor, 1);
}
inline bool StackExhausted(vesk_state_t *state) {
    if (StackRoom()) return false;
    return StackExhaustedSlow(state);
}

// Index in vesk_operators of an operator function name, -1 for any other name.
int FindOperator(const char *name);
// The host's swap row for an operator, NULL when it has none.
const vesk_swap_t *OperatorSwapRow(int op);
inline const vesk_swap_t *OperatorSwap(int op) { return vesk_host.host_swaps ? OperatorSwapRow(op) : nullptr; }

// Ends the running thread at the loop pass limit; both the evaluator and the step interpreter use it.
void RaiseLoopLimit(vesk_state_t *state);

// A bound on statements and loop passes for harnesses that run untrusted scripts (the fuzz
// target): 0 is no bound; otherwise each statement and pass takes one, and once one is left every
// further one raises the loop limit error. Hosts never see it.
extern constinit __attribute__((tls_model("initial-exec"))) thread_local uint64_t step_budget;
inline void CountStep(vesk_state_t *state) {
    if (__builtin_expect(step_budget != 0, 0)) {
        if (step_budget == 1) RaiseLoopLimit(state);
        else step_budget--;
    }
}

}  // namespace vesk

extern "C" {
int VM_EvalCall(vesk_state_t *state, vesk_token_t *token);
}
