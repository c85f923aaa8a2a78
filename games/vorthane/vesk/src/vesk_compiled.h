// vesk_compiled.h -- script functions over numbers and booleans run from a compiled form.
// A function qualifies when everything it touches is its own parameters and locals of the built-in
// integer, real and boolean types, literals, the operators that cannot fail on such operands and
// calls of other qualifying functions. Its body is then translated once into a tree with every
// name resolved to a frame slot and every operand's kind known, and run on unboxed values.
//
// The run keeps the general evaluator's accounting of the value stack: each value the general path
// would hold there is counted at the height it would have, so "stack overflow" is raised exactly
// where it always was, and statements and loop passes count as before. Nothing else can be
// observed inside such a call: it calls no host function, reads no global and allocates nothing.
//
// A form is valid for the function table it was resolved against: the state's newest function
// (function lists only grow at their head, and their nodes live as long as the state). A function
// keeps a form per table it has run under, to a small bound, and loses them at vesk_close.
#pragma once
#include <cstdint>

#include "vesk.h"

namespace vesk {

// Runs the call of `function` in its callee slot from its compiled form, leaving the result where
// RunScript leaves it; false, having done nothing, when the function does not qualify or the call
// cannot be told apart from the general path only through it (see vesk_compiled.cpp).
bool RunCompiled(vesk_state_t *state, vesk_function_t *function, uint32_t callee_index, int n, int32_t *first_result);
// Frees a function's forms (vesk_close).
void FreeCompiled(vesk_function_t *function);
// Off: every call takes the general path (the tests compare the two).
extern bool compiled_calls;

}  // namespace vesk
