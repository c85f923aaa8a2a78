// vesk_eval_decl.cpp -- declarations: types, functions and natives with their host binding and
// swap masks, globals and locals.
#include <cstring>

#include "vesk_api.h"
#include "vesk_eval.h"
#include "vesk_lanes.h"
#include "vesk_memory.h"
#include "vesk_state.h"
#include "vesk_type.h"
#include "vesk_value.h"

namespace vesk {

vesk_variable_t *NewVariable(vesk_state_t *state, vesk_token_t *token) {
    auto *variable = static_cast<vesk_variable_t *>(Alloc(sizeof(vesk_variable_t)));
    if (!variable) return nullptr;
    variable->name = token->text2;
    variable->value.type = find_type(state, token->text);
    variable->value.constant = (token->flags & VESK_FLAG_CONSTANT) ? 1 : 0;
    variable->value.array = (token->flags & VESK_FLAG_ARRAY) ? 1 : 0;
    return variable;
}

}  // namespace vesk

using namespace vesk;

namespace {

// Runs a declaration's initializer into the variable; the caller has made the variable reachable
// or will free it, so an error raised here cannot lose it.
void Initialize(vesk_state_t *state, vesk_value_t *target, vesk_token_t *initializer) {
    if (!initializer) return;
    const uint32_t height = state->top;
    vesk_dotoken(state, initializer);
    if (state->top <= height) return;
    Assign(target, &state->stack[state->top - 1], false);
    vesk_discard(state, int(state->top - height));
    CheckMemory(state);
}

// A declared variable whose initializer has run. The initializer runs on a value held on the
// stack, so an error in it leaks nothing, and before the variable exists, so it cannot see it
// (a local's initializer reads a parameter of the same name, a global's an older global).
vesk_variable_t *Declare(vesk_state_t *state, vesk_token_t *token) {
    vesk_value_t *holder = PushSlot(state);
    if (!holder) return nullptr;
    holder->type = find_type(state, token->text);
    Initialize(state, holder, token->value);
    vesk_variable_t *variable = NewVariable(state, token);
    if (!variable) {
        vesk_discard(state, 1);
        RaiseOutOfMemory(state);
        return nullptr;
    }
    vesk_value_t *slot = &state->stack[state->top - 1];
    variable->value.data = slot->data;
    variable->value.handle = slot->handle;
    variable->value.elements = slot->elements;
    variable->value.element_index = slot->element_index;
    variable->value.lanes = slot->lanes;
    state->stack[--state->top] = vesk_value_t{};
    return variable;
}

}  // namespace

extern "C" {

void eval_TYPEDEF(vesk_state_t *state, vesk_token_t *token) {
    auto *type = static_cast<vesk_type_t *>(Alloc(sizeof(vesk_type_t)));
    if (!type) return;
    type->base = find_type(state, token->text2);
    type->name = token->text;
    type->next = state->types;
    state->types = type;
}

void eval_FUNCTION(vesk_state_t *state, vesk_token_t *token) {
    auto *function = static_cast<vesk_function_t *>(Alloc(sizeof(vesk_function_t)));
    if (!function) return;
    function->name = token->text;
    function->body = token->body;
    function->native = (token->flags & VESK_FLAG_NATIVE) ? 1 : 0;
    function->return_type = find_type(state, token->text2);
    vesk_param_t **tail = &function->params;
    for (vesk_token_t *param = token->args; param; param = param->next) {
        auto *node = static_cast<vesk_param_t *>(Alloc(sizeof(vesk_param_t)));
        if (!node) break;
        node->type = find_type(state, param->text);
        node->name = param->text2;
        *tail = node;
        tail = &node->next;
    }
    if (function->native && vesk_host.host_natives && function->name) {
        for (const vesk_native_t *row = vesk_host.host_natives; row->name; row++)
            if (std::strcmp(row->name, function->name) == 0) {
                function->host_function = row->function;
                break;
            }
        if (function->host_function && vesk_host.host_swaps) {
            for (const vesk_swap_t *row = vesk_host.host_swaps; row->name; row++)
                if (std::strcmp(row->name, function->name) == 0) {
                    function->always_mask = row->always_mask;
                    function->ifcode_mask = row->ifcode_mask;
                    break;
                }
        }
    }
    AddFunction(state, function);
}

void eval_GLOBAL(vesk_state_t *state, vesk_token_t *token) {
    if (vesk_variable_t *variable = Declare(state, token)) AddGlobal(state, variable);
}

void eval_VARDECL(vesk_state_t *state, vesk_token_t *token) {
    vesk_variable_t *variable = Declare(state, token);
    if (!variable) return;
    vesk_value_t *base = state->base;
    variable->next = base->locals;
    base->locals = variable;
}

}  // extern "C"
