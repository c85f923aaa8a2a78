// vesk_type.cpp -- the exported table of built-in types and type lookups.
// User types hang off the state; their base links lead to a built-in root or to nothing.
#include "vesk_type.h"

#include <cstring>

vesk_type_t vesk_types[VESK_NUM_BASE_TYPES] = {
    {nullptr, nullptr, "integer"}, {nullptr, nullptr, "real"}, {nullptr, nullptr, "string"},
    {nullptr, nullptr, "boolean"}, {nullptr, nullptr, "code"}, {nullptr, nullptr, "handle"},
    {nullptr, nullptr, "cfunction"},
};

extern "C" {

vesk_type_t *find_type(vesk_state_t *state, const char *name) {
    if (!name) return nullptr;
    for (vesk_type_t &builtin : vesk_types)
        if (std::strcmp(builtin.name, name) == 0) return &builtin;
    if (!state) return nullptr;
    for (vesk_type_t *type = state->types; type; type = type->next)
        if (type->name && std::strcmp(type->name, name) == 0) return type;
    return nullptr;
}

int is_handle_convertible(const vesk_type_t *type, const vesk_type_t *other) {
    for (const vesk_type_t *t = type; t; t = t->base)
        if (t == other) return 1;
    return 0;
}

int vesk_checktype(const vesk_value_t *value, int kind) {
    if (!value || kind < 0 || kind >= VESK_NUM_BASE_TYPES) return 0;
    return vesk::RootKind(value->type) == kind;
}

}  // extern "C"
