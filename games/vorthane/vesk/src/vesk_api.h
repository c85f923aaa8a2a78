// vesk_api.h -- value-stack helpers shared by the push/check families, operators and evaluator.
// Slots above the top are always zero: a slot is cleared when it is popped or discarded.
#pragma once
#include "vesk.h"

namespace vesk {

inline vesk_state_t *Root(vesk_state_t *state) { return state->root ? state->root : state; }

// The slot at a stack index (0 and up from the frame base, negative from the top); NULL when the
// index lies outside the values on the stack, which callers read as null.
vesk_value_t *StackAt(vesk_state_t *state, int index);
// Claims the next slot (zeroed) and raises "stack overflow" when all are taken; NULL only when
// that error found no unwind point.
vesk_value_t *PushSlot(vesk_state_t *state);
// Base kind of a value for operator and check rules: untyped and missing values count as handle.
int ValueKind(const vesk_value_t *value);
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
