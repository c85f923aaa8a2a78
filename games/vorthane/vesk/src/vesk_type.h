// vesk_type.h -- the seven built-in types, user type chains and base kinds.
// A type's kind is the index of its chain's root in vesk_types.
#pragma once
#include "vesk.h"

namespace vesk {

// Inline: every push, copy and release asks for a kind.
// Root of a type chain (the type itself when it extends nothing).
inline const vesk_type_t *TypeRoot(const vesk_type_t *type) {
    if (!type) return nullptr;
    while (type->base) type = type->base;
    return type;
}
// Base kind 0..6 of a type; -1 when the chain ends in no built-in type. NULL counts as handle.
inline int RootKind(const vesk_type_t *type) {
    if (!type) return VESK_THANDLE;
    const vesk_type_t *root = TypeRoot(type);
    if (root >= vesk_types && root < vesk_types + VESK_NUM_BASE_TYPES) return int(root - vesk_types);
    return -1;
}
// The kind by which values of the type are released and copied: an unrooted user type is kept
// like a handle, so a shared datum is counted and freed once.
inline int StorageKind(const vesk_type_t *type) {
    int kind = RootKind(type);
    return kind < 0 ? VESK_THANDLE : kind;
}

}  // namespace vesk

extern "C" {
// Built-ins first in table order, then the user types newest first; NULL name finds nothing.
vesk_type_t *find_type(vesk_state_t *state, const char *name);
}
