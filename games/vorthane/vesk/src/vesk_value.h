// vesk_value.h -- releasing, copying and comparing values, and array elements.
// Ownership rules every other part relies on:
//  - integer, real, string, boolean and cfunction data are boxes owned by their value; a copy
//    gets a fresh box (a cfunction box holds the host function pointer);
//  - code data is the vesk_function_t itself, shared and never freed by a value;
//  - a handle datum is shared only together with its vesk_handle_t record, which counts holders;
//  - an untyped value is kept like a handle.
// A copy between kinds that cannot share safely gives a fresh box or a typed null.
#pragma once
#include "vesk.h"

extern "C" {

void vesk_setnull(vesk_value_t *value);
void vesk_discard(vesk_state_t *state, int n);
void vesk_copy(vesk_value_t *destination, const vesk_value_t *source);
// Replaces the datum with a fresh box holding `size` bytes (the type stays).
void vesk_store_value(vesk_value_t *value, const void *bytes, size_t size);
vesk_value_t *ensure_array_value(vesk_value_t *array, int32_t index);
int vesk_truth(const vesk_type_t *type, const void *datum);
float vesk_numbervalue(const vesk_value_t *value);
int vesk_samevalue(const vesk_type_t *type_a, const void *datum_a, const vesk_type_t *type_b,
                   const void *datum_b);
}

namespace vesk {

// Frees a variable list (values released); names belong to their tokens.
void FreeVariables(vesk_variable_t *list);
// Gives a value without a datum a fresh box of `size` bytes (vesk_store_value without the release).
void NewBox(vesk_value_t *value, const void *bytes, size_t size);
// A new handle record; light records are never allowed to free the object.
vesk_handle_t *NewHandle(vesk_type_t *type, bool light);

}  // namespace vesk
