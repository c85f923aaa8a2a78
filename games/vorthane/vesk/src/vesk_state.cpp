// vesk_state.cpp -- creating and closing a state, and its global and function tables.
// Coroutine and scratch states are byte copies of the root; only the root owns the shared nodes.
#include "vesk_state.h"

#include <cstddef>
#include <cstring>

#include "vesk_compiled.h"
#include "vesk_memory.h"
#include "vesk_value.h"

// Hosts read the event context at fixed byte offsets.
static_assert(sizeof(vesk_context_t) == VESK_CONTEXT_SIZE);
// A field added or widened ahead of one of these shifts the later ones, and the build then stops
// here instead of hosts reading the wrong bytes.
static_assert(offsetof(vesk_context_t, object2) == 40 && offsetof(vesk_context_t, word) == 48 &&
              offsetof(vesk_context_t, data) == 60 && offsetof(vesk_context_t, extra) == 68 &&
              offsetof(vesk_context_t, extra_present) == 76 && offsetof(vesk_context_t, player) == 80 &&
              offsetof(vesk_context_t, region) == 104 && offsetof(vesk_context_t, timer_serial) == 112 &&
              offsetof(vesk_context_t, check_timer) == 116 && offsetof(vesk_context_t, thread_function) == 120);

namespace vesk {

// Arithmetic wraps at 32 bits. For "ab" the value is 97 * 65599 + 98 = 6363201, which NameBucket
// masks with 4095 to bucket 2113. Bytes are read unsigned so that a name above 127 hashes alike
// whether char is signed or not.
uint32_t NameHash(const char *name) {
    uint32_t h = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) h = h * 65599u + *p;
    return h;
}

void AddGlobal(vesk_state_t *state, vesk_variable_t *variable) {
    // A nameless node is still filed, so vesk_close can reach it through the globals list, but
    // find_global passes over it.
    vesk_variable_t *&bucket = state->global_buckets[NameBucket(variable->name ? variable->name : "")];
    variable->hash_next = bucket;
    bucket = variable;
    variable->next = state->globals;
    state->globals = variable;
}

bool operator_named_functions = false;

void AddFunction(vesk_state_t *state, vesk_function_t *function) {
    if (function->name && function->name[0] == '_' && function->name[1] == '_') operator_named_functions = true;
    vesk_function_t *&bucket = state->function_buckets[NameBucket(function->name ? function->name : "")];
    function->hash_next = bucket;
    bucket = function;
    function->next = state->functions;
    state->functions = function;
}

}  // namespace vesk

using namespace vesk;

extern "C" {

vesk_state_t *vesk_newstate(void) {
    auto *state = static_cast<vesk_state_t *>(Alloc(sizeof(vesk_state_t)));
    if (!state) return nullptr;
    // Pointing at itself marks this state as the root. Fields not set here, the buckets and lists
    // among them, have to come zeroed from Alloc.
    state->root = state;
    state->base = &state->stack[0];
    return state;
}

vesk_state_t *vesk_getroot(vesk_state_t *state) { return state ? state->root : nullptr; }

vesk_value_t *find_global(vesk_state_t *state, const char *name) {
    if (!state || !name) return nullptr;
    for (vesk_variable_t *v = state->global_buckets[NameBucket(name)]; v; v = v->hash_next)
        if (v->name && SameName(v->name, name)) return &v->value;
    return nullptr;
}

// Searches the buckets of the state given. A copy keeps the chain heads from the moment it was
// copied, so a function added to the root later is not found through an older copy.
vesk_function_t *find_function(vesk_state_t *state, const char *name) {
    if (!state || !name) return nullptr;
    for (vesk_function_t *f = state->function_buckets[NameBucket(name)]; f; f = f->hash_next)
        if (f->name && SameName(f->name, name)) return f;
    return nullptr;
}

void vesk_free_frame(vesk_coroutine_t *coroutine, vesk_frame_t *frame) {
    if (!frame) return;
    if (frame->locals && coroutine && coroutine->state) {
        // Slot 0 normally points at the innermost call's locals, so matching slots are cleared
        // before the list is freed. The caller has already unlinked the frame.
        vesk_state_t *s = coroutine->state;
        for (uint32_t i = 0; i < s->top && i < VESK_STACK_SIZE; i++)
            if (s->stack[i].locals == frame->locals) s->stack[i].locals = nullptr;
    }
    FreeVariables(frame->locals);
    Free(frame);
}

// Does not touch the root's coroutine list; vesk_close and vesk_runevents unlink the record first.
void vesk_free_coroutine(vesk_coroutine_t *coroutine) {
    if (!coroutine) return;
    while (vesk_frame_t *frame = coroutine->frames) {
        coroutine->frames = frame->next;
        vesk_free_frame(coroutine, frame);
    }
    // The state goes after the frames because vesk_free_frame still looks through its stack.
    if (vesk_state_t *s = coroutine->state) {
        for (uint32_t i = 0; i < s->top && i < VESK_STACK_SIZE; i++) vesk_setnull(&s->stack[i]);
        Free(s);
    }
    Free(coroutine);
}

// Any state of the family may be passed: the root is closed with all its coroutines, so a copy
// passed in is gone afterwards too.
void vesk_close(vesk_state_t *state) {
    if (!state) return;
    vesk_state_t *root = state->root ? state->root : state;

    // Coroutines go first, while the functions and tokens their frames point at still exist.
    while (vesk_coroutine_t *co = root->coroutines_head) {
        root->coroutines_head = co->next;
        vesk_free_coroutine(co);
    }
    root->coroutines_tail = nullptr;
    root->running = nullptr;
    for (uint32_t i = 0; i < root->top && i < VESK_STACK_SIZE; i++) vesk_setnull(&root->stack[i]);
    root->top = 0;
    FreeVariables(root->globals);
    while (vesk_variable_t *spare = root->spare_variables) {
        root->spare_variables = spare->next;
        FreeBlock(spare);
    }
    if (root->handle_ids) {
        for (int i = 0; i < VESK_HANDLE_ID_BUCKETS; i++) vesk_setnull(&root->handle_ids[i]);
        Free(root->handle_ids);
    }
    while (vesk_missing_t *m = root->missing) {
        root->missing = m->next;
        Free(m);
    }
    while (vesk_function_t *f = root->functions) {
        root->functions = f->next;
        FreeCompiled(f);
        while (vesk_param_t *p = f->params) {
            f->params = p->next;
            Free(p);
        }
        Free(f);
    }
    while (vesk_type_t *t = root->types) {
        root->types = t->next;
        Free(t);
    }
    // Tokens are freed after the frames and functions that hold pointers to them.
    while (vesk_program_t *p = root->programs) {
        root->programs = p->next;
        VESK_FreeTokens(p->tokens);
        Free(p);
    }
    Free(root);
}

}  // extern "C"
