// vesk_eval_expr.cpp -- expression evaluators: literals, identifiers and array reads, with the
// name lookup they share with assignment (the call's locals first, then the globals).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vesk_api.h"
#include "vesk_eval.h"
#include "vesk_eval_fast.h"
#include "vesk_eval_index.h"
#include "vesk_lanes.h"
#include "vesk_parser.h"
#include "vesk_state.h"
#include "vesk_type.h"
#include "vesk_value.h"

namespace {

using namespace vesk;

using ExpressionEvaluator = int (*)(vesk_state_t *, vesk_token_t *);

int VM_EvalInteger(vesk_state_t *state, vesk_token_t *token) { return vesk_pushinteger(state, LiteralInteger(token)); }

int VM_EvalReal(vesk_state_t *state, vesk_token_t *token) { return vesk_pushnumber(state, LiteralReal(token)); }

// The length is measured with strlen, so a null text is read as the empty string and the value
// ends at the first zero byte.
int VM_EvalString(vesk_state_t *state, vesk_token_t *token) {
    const char *text = token->text ? token->text : "";
    return vesk_pushstringlen(state, text, std::strlen(text));
}

int VM_EvalBoolean(vesk_state_t *state, vesk_token_t *token) {
    // The comparison is case-sensitive and anything but "true", a null text included, gives false.
    return vesk_pushboolean(state, token->text && std::strcmp(token->text, "true") == 0);
}

int VM_EvalFourCC(vesk_state_t *state, vesk_token_t *token) {
    uint32_t value = 0;
    const char *text = token->text ? token->text : "";
    // The first character ends up in the highest used byte: "abcd" gives 0x61626364, while "ab"
    // gives 0x6162 with no padding. The uint8_t cast keeps bytes from 0x80 up from sign-extending
    // over the earlier ones. Evaluate in vesk_eval_fast.cpp packs the same way, and the two must
    // agree.
    for (int i = 0; i < 4 && text[i]; i++) value = (value << 8) | uint8_t(text[i]);
    return vesk_pushinteger(state, int32_t(value));
}

int VM_EvalIdentifier(vesk_state_t *state, vesk_token_t *token) {
    if (token->flags & VESK_FLAG_FUNCREF) {
        vesk_function_t *function = find_function(state, token->text);
        // An unknown function name yields a null, so the expression still has a value.
        return function ? vesk_pushfunction(state, function) : vesk_pushnull(state);
    }
    bool is_global = false;
    const vesk_value_t *value = FindVariableOf(state, token, token->text, &is_global);
    return value ? vesk_pushvalue(state, value) : vesk_pushnull(state);
}

int VM_EvalArrayAccess(vesk_state_t *state, vesk_token_t *token) { return EvalArrayAccess(state, token); }

struct VmTokenType {
    int kind;
    ExpressionEvaluator evaluator;
};

constexpr VmTokenType vm_token_types[] = {
    {VESK_TOKEN_INTEGER, VM_EvalInteger}, {VESK_TOKEN_REAL, VM_EvalReal},
    {VESK_TOKEN_STRING, VM_EvalString},   {VESK_TOKEN_BOOLEAN, VM_EvalBoolean},
    {VESK_TOKEN_IDENTIFIER, VM_EvalIdentifier}, {VESK_TOKEN_ARRAY, VM_EvalArrayAccess},
    {VESK_TOKEN_FOURCC, VM_EvalFourCC},   {VESK_TOKEN_CALL, VM_EvalCall},
    {VESK_TOKEN_LOGIC, VM_EvalLogic},
};

// Kinds are small numbers: a direct table spares the row search on every expression.
constexpr int kMaxKind = 32;
// Kinds without a row keep a null entry, which vesk_dotoken tests before calling.
struct KindTable {
    ExpressionEvaluator by_kind[kMaxKind]{};
    constexpr KindTable() {
        // The constructor runs at compile time, so a row whose kind falls outside 0..31 stops the
        // build instead of writing past the array.
        for (const VmTokenType &row : vm_token_types) by_kind[row.kind] = row.evaluator;
    }
};
constexpr KindTable kExpressionByKind{};

vesk_value_t *ElementValue(vesk_value_t *array, int32_t index) {
    vesk_element_t *element = FindElementFast(array, index);  // may build the array's index
    return element ? &element->value : nullptr;
}

}  // namespace

namespace vesk {

vesk_value_t *FindVariable(vesk_state_t *state, const char *name, bool *is_global) {
    *is_global = false;
    if (!name) return nullptr;
    // eval_VARDECL puts new locals at the head of this list, so of two locals with the same name
    // the later declaration is found.
    for (vesk_variable_t *local = state->base->locals; local; local = local->next)
        if (local->name && SameName(local->name, name)) return &local->value;
    vesk_value_t *global = find_global(state, name);
    *is_global = global != nullptr;
    return global;
}

// is_global is written only on a hit; the caller must set it to false beforehand.
vesk_value_t *FindGlobalOf(vesk_state_t *state, vesk_token_t *token, const char *name, bool *is_global) {
    vesk_variable_t *found = FindInChainsOf(state->global_buckets, token, name);
    if (!found) return nullptr;
    *is_global = true;
    return &found->value;
}

// Takes the top value off the stack as an integer, so the caller must have pushed one.
int32_t PopIndex(vesk_state_t *state) {
    vesk_value_t *top = &state->stack[state->top - 1];
    if (top->lanes) {
        // While a lane player is current its own lane is the index (a per-player branch indexing
        // by the local player); without one the lanes cannot be told apart.
        const int lane = CurrentLane();
        if (lane < 0) {
            PerPlayerLimit("array index", "of a nested dimension differs per player; read as 0");
            vesk_discard(state, 1);
            return 0;
        }
        vesk_value_t own{};
        own.type = top->lanes[lane].type ? top->lanes[lane].type : top->type;
        // The lane is copied out before vesk_setnull clears the slot that holds it. The slot then
        // takes over the contents of own, and the code below reads it like an ordinary value.
        vesk_copy(&own, &top->lanes[lane]);
        vesk_setnull(top);
        *top = own;
    }
    int32_t index = vesk_checkinteger(state, -1);
    vesk_discard(state, 1);
    return index;
}

// A false result leaves the stack as it was, so the caller can evaluate the same expression the
// general way. A real index such as 1.5 is refused here and left to vesk_checkinteger.
bool TryIndex(vesk_state_t *state, vesk_token_t *expression, int32_t *index) {
    Scalar scalar;
    // An index variable, the commonest index, read as TryScalar reads it (it needs one slot).
    if (expression && expression->kind == VESK_TOKEN_IDENTIFIER && !(expression->flags & VESK_FLAG_FUNCREF) &&
        state->top < VESK_STACK_SIZE) {
        if (!ReadVariable(state, expression, &scalar) || scalar.kind != VESK_TINTEGER) return false;
        *index = scalar.null ? 0 : int32_t(scalar.bits);
        return true;
    }
    if (!TryScalar(state, expression, &scalar) || scalar.kind != VESK_TINTEGER) return false;
    *index = scalar.null ? 0 : int32_t(scalar.bits);
    return true;
}

// Pushes one element. For a[2][3] the token itself carries index 2 and its body carries index 3,
// so the first lookup is made here and the loop descends one level per body.
int EvalArrayAccess(vesk_state_t *state, vesk_token_t *token) {
    int32_t index;
    if (!TryIndex(state, token->index, &index)) {
        EvalOne(state, token->index);
        // An index that differs per player, with no current player, cannot select one element, so
        // the whole access goes to EvalPerPlayer. The index is discarded first to bring the stack
        // back to its height on entry.
        if (state->stack[state->top - 1].lanes && !currentplayer && vesk_host.host_player) {
            vesk_discard(state, 1);
            return EvalPerPlayer(state, token);
        }
        index = PopIndex(state);
    }
    bool is_global = false;
    vesk_value_t *variable = FindVariableOf(state, token, token->text, &is_global);
    // Only the first index has been evaluated by now; those of further dimensions are skipped for
    // an unknown variable.
    if (!variable) return vesk_pushnull(state);
    vesk_value_t *found = ElementValue(variable, index);
    for (vesk_token_t *dimension = token->body; dimension; dimension = dimension->body) {
        int32_t sub;
        if (!TryIndex(state, dimension->index, &sub)) {
            EvalOne(state, dimension->index);
            sub = PopIndex(state);
        }
        // Once a level is missing, found stays null, but the remaining indexes are still
        // evaluated, so calls inside them take place.
        if (found) found = ElementValue(found, sub);
    }
    if (found) return vesk_pushvalue(state, found);
    vesk_value_t *slot = PushSlot(state);
    if (!slot) return 0;
    // A missing element is a null that carries the variable's type. In an integer array it
    // therefore still counts as an integer operand and reads as 0 in arithmetic.
    slot->type = variable->type;
    return 1;
}

}  // namespace vesk

extern "C" {

// Returns the number of values pushed, which can be 0. Code that needs a result must check for
// that, as Initialize does by comparing stack heights.
int vesk_dotoken(vesk_state_t *state, vesk_token_t *token) {
    if (!token || StackExhausted(state)) return 0;
    if (token->kind == VESK_TOKEN_IDENTIFIER) {
        Scalar scalar;  // a number variable's copy is a box of the same bytes under the same type
        if (!(token->flags & VESK_FLAG_FUNCREF) && ReadVariable(state, token, &scalar)) return PushScalar(state, scalar);
    } else if ((token->kind == VESK_TOKEN_CALL || token->kind == VESK_TOKEN_LOGIC) &&
               !(token->cache_flags & kNotScalar)) {
        Scalar scalar;
        // TryScalar has no side effects, so after a failure the evaluator below can start from the
        // beginning without running anything twice.
        if (TryScalar(state, token, &scalar)) return PushScalar(state, scalar);
    }
    // The range check must precede the table access, because the kind is used directly as the
    // array index.
    if (token->kind >= 0 && token->kind < kMaxKind) {
        if (ExpressionEvaluator evaluator = kExpressionByKind.by_kind[token->kind]) return evaluator(state, token);
    }
    std::fprintf(stderr, "Can't evaluate expression token of type %d\n", token->kind);
    return 0;
}

}  // extern "C"
