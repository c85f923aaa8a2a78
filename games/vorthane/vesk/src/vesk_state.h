// vesk_state.h -- the state record's name tables and the freeing of coroutines.
// Globals and functions live in 4096 sdbm-hashed buckets; the newest declaration of a name wins.
#pragma once
#include "vesk.h"

extern "C" {

vesk_value_t *find_global(vesk_state_t *state, const char *name);
vesk_function_t *find_function(vesk_state_t *state, const char *name);
// Frees a frame with its locals, clearing any stack slot of the coroutine that points at them.
void vesk_free_frame(vesk_coroutine_t *coroutine, vesk_frame_t *frame);
// Frees a coroutine: its frames, the stack values of its state copy, the copy and the record.
void vesk_free_coroutine(vesk_coroutine_t *coroutine);
}

namespace vesk {

uint32_t NameHash(const char *name);
// Whole-name equality without a library call: names are short and usually differ early.
inline bool SameName(const char *a, const char *b) {
    while (*a && *a == *b) a++, b++;
    return *a == *b;
}
inline uint32_t NameBucket(const char *name) { return NameHash(name) & (VESK_BUCKETS - 1); }
// Puts a node at the head of its bucket chain and of the all-nodes list.
void AddGlobal(vesk_state_t *state, vesk_variable_t *variable);
void AddFunction(vesk_state_t *state, vesk_function_t *function);
// Set for good once any state declares a function named like an operator ("__..."): until then an
// operator call can skip the function lookup that would find nothing.
extern bool operator_named_functions;

}  // namespace vesk
