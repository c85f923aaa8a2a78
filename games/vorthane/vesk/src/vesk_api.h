// vesk_api.h -- value-stack helpers shared by the push/check families, operators and evaluator.
// Slots above the top are always zero: a slot is cleared when it is popped or discarded.
#pragma once
#include "vesk.h"
#include "vesk_memory.h"
#include "vesk_type.h"

namespace vesk {

inline vesk_state_t *Root(vesk_state_t *state) { return state->root ? state->root : state; }

// The slot at a stack index (0 and up from the frame base, negative from the top); NULL when the
// index lies outside the values on the stack, which callers read as null.
// Inline, as PushSlot and ValueKind: they run several times per evaluated expression.
inline vesk_value_t *StackAt(vesk_state_t *state, int index) {
    vesk_value_t *slot = index >= 0 ? state->base + index : state->stack + state->top + index;
    if (slot < state->stack || slot >= state->stack + state->top) return nullptr;
    return slot;
}
// Claims the next slot (zeroed) and raises "stack overflow" when all are taken; NULL only when
// that error found no unwind point.
inline vesk_value_t *PushSlot(vesk_state_t *state) {
    if (state->top >= VESK_STACK_SIZE) {
        vesk_rterror(state, "stack overflow");
        return nullptr;
    }
    vesk_value_t *slot = &state->stack[state->top++];
    *slot = vesk_value_t{};  // a host that moved values by hand may have left bytes behind
    return slot;
}
// Pushes a number or boolean of a built-in type whose box holds `bits` (vesk_pushinteger and the
// like); 0 only when the stack overflow found no unwind point.
inline int PushWord(vesk_state_t *state, const vesk_type_t *type, uint32_t bits) {
    vesk_value_t *slot = PushSlot(state);
    if (!slot) return 0;
    slot->type = const_cast<vesk_type_t *>(type);
    slot->data = AllocWord(bits);
    CheckMemory(state);
    return 1;
}
// Base kind of a value for operator and check rules: untyped and missing values count as handle.
inline int ValueKind(const vesk_value_t *value) {
    if (!value || !value->type) return VESK_THANDLE;
    return RootKind(value->type);
}
// The integer a value holds when integer-rooted (0 for its null).
inline int32_t IntegerOf(const vesk_value_t *value) {
    return value && value->data ? *static_cast<const int32_t *>(value->data) : 0;
}
// The real reading: a real as is, an integer converted, a true boolean 1.0, anything else 0.0.
float NumberOf(const vesk_value_t *value);
// Pushes a string of `length` bytes with its escapes folded (no allocation before the slot).
int PushFolded(vesk_state_t *state, const char *first, size_t first_length, const char *second,
               size_t second_length);
// Replaces a value by an integer, keeping nothing of what it held.
void SetInteger(vesk_value_t *value, int32_t number);
// Name of the innermost running script function for messages ("?" when none is known).
const char *RunningName(vesk_state_t *state);

}  // namespace vesk
