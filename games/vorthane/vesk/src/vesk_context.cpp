// vesk_context.cpp -- event contexts: scratch states, boolean expressions, player expressions
// and the queries hosts make about contexts.
// Scratch states are byte copies of the calling state for one evaluation; they are freed on every
// path, including a runtime error that unwinds through (see Guarded in vesk_context.h).
#include "vesk_context.h"

#include "vesk_api.h"
#include "vesk_eval.h"
#include "vesk_memory.h"
#include "vesk_thread.h"
#include "vesk_value.h"

namespace vesk {

namespace {

// Counts the scratch states alive, across nested evaluations. It rises only after a copy succeeds
// and falls in FreeScratch, so each scratch must be freed exactly once or the nesting limit
// drifts.
int scratch_depth = 0;

// The record that follows the function header of a boolean expression.
struct BoolExpr {
    vesk_function_t function;  // first, so that a code value can hold the record
    int32_t op;
    vesk_function_t *left;
    vesk_function_t *right;
};

constexpr const char *kBoolExprName = "boolexpr";

// Calls `function` as a code value without arguments in the scratch; the single result's truth.
// `out` (when given) receives the integer of a single integer result.
bool EvaluateIn(vesk_state_t *scratch, vesk_function_t *function, void *unit, bool set_unit, int32_t *out,
                bool *integer) {
    bool verdict = false;
    void *const saved_unit = currentunit;
    void *const saved_player = currentplayer;
    vesk_state_t *root = Root(scratch);
    auto body = [&] {
        if (set_unit) currentunit = unit;
        if (vesk_pushfunction(scratch, function)) {
            int results = vesk_call(scratch, 0);
            if (results == 1) {
                verdict = vesk_toboolean(scratch, -1) != 0;
                const vesk_value_t *top = &scratch->stack[scratch->top - 1];
                // A null `out` also keeps `integer` from being touched, so callers wanting only
                // the truth pass null for both.
                if (out && ValueKind(top) == VESK_TINTEGER && !top->lanes) {
                    *out = IntegerOf(top);
                    *integer = true;
                }
            }
        }
        // Also covers an error that ended inside vesk_call: with no outer unwind point Guarded
        // runs no cleanup, and this restores the globals.
        currentunit = saved_unit;
        currentplayer = saved_player;
    };
    auto cleanup = [&] {
        currentunit = saved_unit;
        currentplayer = saved_player;
        FreeScratch(scratch);
    };
    Guarded(root, body, cleanup);
    return verdict;
}

enum class Against { kUnit, kPlayer };

bool EvaluateExpression(vesk_state_t *state, vesk_function_t *function, void *object, Against against,
                        int32_t *out, bool *integer) {
    // An absent expression counts as passed, so `and` with a null right side yields its left side,
    // while `not` of a null operand yields false.
    if (!function) return true;
    vesk_state_t *scratch = NewScratch(state);
    // Reached when the copy fails, or when the nesting error found no unwind point and returned.
    if (!scratch) return false;
    bool verdict;
    if (against == Against::kUnit) {
        scratch->context.filter_unit = object;
        // The filter unit is always replaced, but a triggering unit already in the context is
        // kept. Both writes go to the scratch, so the calling state's context stays as it was.
        if (!scratch->context.unit) scratch->context.unit = object;
        verdict = EvaluateIn(scratch, function, object, true, out, integer);
    } else {
        scratch->context.player = object;
        verdict = EvaluateIn(scratch, function, nullptr, false, out, integer);
    }
    FreeScratch(scratch);
    return verdict;
}

}  // namespace

// The order must match the one in vesk_rterror: a coroutine step's point wins over a protected
// call's. Otherwise Guarded would set its handler in a buffer the error does not jump through.
jmp_buf *ActiveUnwind(vesk_state_t *root) {
    if (root->running && root->running->in_step) return &root->running->unwind;
    if (root->in_protected) return &root->unwind;
    return nullptr;
}

vesk_state_t *NewScratch(vesk_state_t *state) {
    // Checked before copying: with 64 scratches alive the next request raises the error, and
    // nothing has been allocated that an unwind could lose.
    if (scratch_depth >= kMaxScratchDepth) {
        vesk_rterror(state, "stack overflow");
        return nullptr;
    }
    vesk_state_t *scratch = CopyState(state);
    if (scratch) scratch_depth++;
    return scratch;
}

void FreeScratch(vesk_state_t *scratch) {
    if (!scratch) return;
    // The stack values go first, while the state that holds them still exists.
    if (scratch->top > 0) vesk_discard(scratch, int(scratch->top));
    Free(scratch);
    scratch_depth--;
}

}  // namespace vesk

using namespace vesk;

extern "C" {

// The operands are stored as pointers, not copied, so they must outlive the record. The op is not
// checked here: anything other than AND or OR later evaluates as the negation of `left`.
vesk_function_t *vesk_makeboolexpr(int op, vesk_function_t *left, vesk_function_t *right) {
    auto *record = static_cast<BoolExpr *>(Alloc(sizeof(BoolExpr)));
    if (!record) return nullptr;
    record->function.name = kBoolExprName;
    record->function.host_function = vesk_boolexpr_native;
    record->function.native = 1;
    record->op = op;
    record->left = left;
    record->right = right;
    return &record->function;
}

int vesk_boolexpr_native(vesk_state_t *state, const char *) {
    // The frame base is the callee's own slot. Its data is the function header's address, which is
    // also the record's address because the header is its first member.
    vesk_value_t *callee = state->base;
    auto *record = callee ? static_cast<BoolExpr *>(callee->data) : nullptr;
    if (!record) return vesk_pushboolean(state, 0);
    void *unit = state->context.filter_unit ? state->context.filter_unit : state->context.unit;
    // Each operand gets its own scratch, freed before the next operand starts, so depth follows
    // the tree's height and not its size: for (a and b) or c, the `or` holds one, the `and` a
    // second and `a` a third. The right side is skipped when the left already decides.
    bool left = vesk_evaluateboolexpr(state, record->left, unit) != 0;
    bool verdict;
    if (record->op == VESK_BOOLEXPR_AND) verdict = left && vesk_evaluateboolexpr(state, record->right, unit);
    else if (record->op == VESK_BOOLEXPR_OR) verdict = left || vesk_evaluateboolexpr(state, record->right, unit);
    else verdict = !left;
    return vesk_pushboolean(state, verdict ? 1 : 0);
}

int vesk_evaluateboolexpr(vesk_state_t *state, vesk_function_t *function, void *unit) {
    if (!state) return 0;
    return EvaluateExpression(state, function, unit, Against::kUnit, nullptr, nullptr) ? 1 : 0;
}

int vesk_evaluateplayerexpr(vesk_state_t *state, vesk_function_t *function, void *player) {
    if (!state) return 0;
    return EvaluateExpression(state, function, player, Against::kPlayer, nullptr, nullptr) ? 1 : 0;
}

// Returns whether the expression gave a single integer, not its truth: a result of 0 still returns
// 1. A boolean result, or a null function, returns 0 and leaves `out` at 0.
int vesk_evaluateplayerinteger(vesk_state_t *state, vesk_function_t *function, void *player, int32_t *out) {
    if (out) *out = 0;
    if (!state || !function) return 0;
    int32_t value = 0;
    bool integer = false;
    EvaluateExpression(state, function, player, Against::kPlayer, &value, &integer);
    if (integer && out) *out = value;
    return integer ? 1 : 0;
}

vesk_context_t *vesk_getcontext(vesk_state_t *state) { return state ? &state->context : nullptr; }

int vesk_context_references_entity(vesk_state_t *state, const void *object) {
    // A null object must be refused, because it would match every empty context field.
    if (!state || !object) return 0;
    auto holds = [object](const vesk_context_t &c) {
        return c.unit == object || c.enum_unit == object || c.object == object || c.object2 == object;
    };
    vesk_state_t *root = Root(state);
    if (holds(root->context)) return 1;
    // Finished coroutines are passed over, so what their contexts still hold does not count as a
    // reference.
    for (vesk_coroutine_t *co = root->coroutines_head; co; co = co->next)
        if (!co->done && co->state && holds(co->state->context)) return 1;
    return 0;
}

}  // extern "C"
