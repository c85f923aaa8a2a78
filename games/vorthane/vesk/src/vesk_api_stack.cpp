// vesk_api_stack.cpp -- the push, check and stack-management families of the host interface.
// Natives read arguments 1..n from their frame base; a missing argument reads as null.
#include "vesk_api.h"

#include <cstdio>
#include <cstring>

#include "vesk_error.h"
#include "vesk_lanes.h"
#include "vesk_memory.h"
#include "vesk_type.h"
#include "vesk_value.h"

namespace {

constexpr size_t kArgumentMessageSize = 200;  // argument error texts are cut to 199 characters

// The message is built in a local array, so nothing has to be freed if vesk_rterror jumps to the
// unwind point. If it returns instead, the check functions hand back a neutral value such as 0 or
// an empty string.
void RaiseArgument(vesk_state_t *state, const char *expected) {
    vesk_state_t *root = vesk::Root(state);
    const char *native = root->native_name ? root->native_name : "?";
    char message[kArgumentMessageSize];
    std::snprintf(message, sizeof message, "invalid native argument: expected %s (%s in %s)", expected, native,
                  vesk::RunningName(state));
    vesk_rterror(state, message);
}

// Light handles and owned handles share this path; only the record's holders differ.
int PushHandleRecord(vesk_state_t *state, void *object, const char *type_name, bool light) {
    vesk_value_t *slot = vesk::PushSlot(state);
    if (!slot) return 0;
    // The type is set before the object is tested, so a null handle still carries its type.
    slot->type = find_type(state, type_name);
    if (!object) return 1;
    slot->handle = vesk::NewHandle(slot->type, light);
    slot->data = slot->handle ? object : nullptr;  // without its record the object stays the host's
    vesk::CheckMemory(state);
    return 1;
}

}  // namespace

namespace vesk {

float NumberOf(const vesk_value_t *value) {
    if (!value || !value->data) return 0.0f;
    // Goes by the root kind, so a type derived from integer or real converts like its base.
    switch (ValueKind(value)) {
        case VESK_TREAL: return *static_cast<const float *>(value->data);
        case VESK_TINTEGER: return float(*static_cast<const int32_t *>(value->data));
        case VESK_TBOOLEAN: return *static_cast<const uint8_t *>(value->data) ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

int PushFolded(vesk_state_t *state, const char *first, size_t first_length, const char *second,
               size_t second_length) {
    // The sum is never formed, so huge lengths cannot wrap round. With a limit of 100 and a first
    // part of 60, a second part of 41 fails because 41 exceeds 40.
    if (first_length > kMaxStringLength || second_length > kMaxStringLength - first_length) {
        vesk_rterror(state, "string too long");
        return 0;
    }
    vesk_value_t *slot = PushSlot(state);
    if (!slot) return 0;
    slot->type = &vesk_types[VESK_TSTRING];
    auto *text = static_cast<char *>(Alloc(first_length + second_length + 1));
    if (!text) {
        RaiseOutOfMemory(state);
        // The result tells whether a slot was claimed, not whether the text was stored: here the
        // string slot is on the stack with null data.
        return 1;
    }
    if (first_length) std::memcpy(text, first, first_length);
    if (second_length) std::memcpy(text + first_length, second, second_length);
    // Folding runs on the joined text, so an escape split between the two parts is treated as a
    // whole.
    removeDoubleBackslashes(text);
    slot->data = text;
    return 1;
}

// The old contents go through vesk_setnull before the fields are wiped, since afterwards nothing
// would point to them. The number is passed by value, so it may have been read from this same
// value.
void SetInteger(vesk_value_t *value, int32_t number) {
    vesk_setnull(value);
    *value = vesk_value_t{};
    value->type = &vesk_types[VESK_TINTEGER];
    vesk_store_value(value, &number, sizeof number);
}

// Prefers the root's current function, then the frame or thread function found by
// vesk_currentfunctionname. It never returns null, so callers can format the result directly.
const char *RunningName(vesk_state_t *state) {
    vesk_state_t *root = Root(state);
    if (root->function && root->function->name) return root->function->name;
    const char *name = vesk_currentfunctionname(state);
    return name ? name : "?";
}

}  // namespace vesk

using namespace vesk;

namespace {

// Copies the datum's own size into the box, for data such as function pointers that may not fit
// the 32 bits PushWord takes.
template <typename T>
int PushBoxed(vesk_state_t *state, int kind, T datum) {
    vesk_value_t *slot = PushSlot(state);
    if (!slot) return 0;
    slot->type = &vesk_types[kind];
    NewBox(slot, &datum, sizeof datum);
    CheckMemory(state);
    return 1;
}

}  // namespace

extern "C" {

// Null is a slot of type handle without data; vesk_checkstring accepts it as an empty string,
// while vesk_checkinteger raises an error.
int vesk_pushnull(vesk_state_t *state) {
    vesk_value_t *slot = PushSlot(state);
    if (!slot) return 0;
    slot->type = &vesk_types[VESK_THANDLE];
    return 1;
}

int vesk_pushinteger(vesk_state_t *state, int value) {
    return PushWord(state, &vesk_types[VESK_TINTEGER], uint32_t(value));
}
int vesk_pushnumber(vesk_state_t *state, float value) {
    uint32_t bits;
    // Copies the bit pattern rather than converting: 1.0f is passed on as 0x3F800000, not as 1.
    std::memcpy(&bits, &value, sizeof bits);
    return PushWord(state, &vesk_types[VESK_TREAL], bits);
}
int vesk_pushboolean(vesk_state_t *state, int value) {
    // Only the low byte counts: 256 pushes false, 257 and -1 push true.
    return PushWord(state, &vesk_types[VESK_TBOOLEAN], uint8_t(value & 0xFF) ? 1 : 0);
}

// Stores the text without folding escapes, unlike vesk_pushstringlen, and takes null as an empty
// string. The length is checked before a slot is claimed, so an overlong text leaves the stack as
// it was.
int vesk_pushstring(vesk_state_t *state, const char *text) {
    const size_t length = text ? std::strlen(text) : 0;
    if (length > kMaxStringLength) {
        vesk_rterror(state, "string too long");
        return 0;
    }
    vesk_value_t *slot = PushSlot(state);
    if (!slot) return 0;
    slot->type = &vesk_types[VESK_TSTRING];
    slot->data = DupBytes(text ? text : "", length);
    CheckMemory(state);
    return 1;
}

// Null text counts as length 0, whatever length was passed.
int vesk_pushstringlen(vesk_state_t *state, const char *text, size_t length) {
    return PushFolded(state, text, text ? length : 0, nullptr, 0);
}

int vesk_pushcfunction(vesk_state_t *state, vesk_cfunction_t function) {
    return PushBoxed<vesk_cfunction_t>(state, VESK_TCFUNCTION, function);
}

int vesk_pushfunction(vesk_state_t *state, vesk_function_t *function) {
    vesk_value_t *slot = PushSlot(state);
    if (!slot) return 0;
    slot->type = &vesk_types[VESK_TCODE];
    // The pointer itself is the data, with no box around it, so the function must outlive the
    // value.
    slot->data = function;
    return 1;
}

// For a value with lanes and a current player, only that player's lane is pushed; a negative lane
// number falls back to the value itself. The value may lie on this same stack, as PushSlot never
// moves existing slots.
int vesk_pushvalue(vesk_state_t *state, const vesk_value_t *value) {
    if (!value) return vesk_pushnull(state);
    const vesk_value_t *source = value;
    if (value->lanes && currentplayer) {
        int lane = CurrentLane();
        if (lane >= 0) source = &value->lanes[lane];
    }
    vesk_value_t *slot = PushSlot(state);
    if (!slot) return 0;
    slot->type = source->type;
    vesk_copy(slot, source);
    // Makes sure that the new slot does not stay untyped if vesk_copy left its type empty.
    if (!slot->type) slot->type = source->type;
    CheckMemory(state);
    return 1;
}

int vesk_pushhandle(vesk_state_t *state, void *object, const char *type_name) {
    return PushHandleRecord(state, object, type_name, false);
}

int vesk_pushnullhandle(vesk_state_t *state, const char *type_name) {
    return PushHandleRecord(state, nullptr, type_name, false);
}

int vesk_pushlighthandle(vesk_state_t *state, void *object, const char *type_name) {
    return PushHandleRecord(state, object, type_name, true);
}

// A null result can still leave a typed slot on the stack, for example when size is 0, so the
// caller must count that slot when it cleans up.
void *vesk_newhandle(vesk_state_t *state, size_t size, const char *type_name) {
    void *blob = size ? Alloc(size) : nullptr;
    vesk_value_t *slot = PushSlot(state);
    if (!slot) {
        Free(blob);
        return nullptr;
    }
    slot->type = find_type(state, type_name);
    if (!blob) return nullptr;
    vesk_state_t *root = Root(state);
    slot->data = blob;
    slot->handle = NewHandle(slot->type, false);
    if (!slot->handle) {
        RaiseOutOfMemory(state);
        return nullptr;
    }
    slot->handle->blob_size = uint32_t(size);
    // Incremented before use, so a counter starting at 0 gives 1 as its first id;
    // vesk_invalidateownedhandle takes id 0 as not owned.
    slot->handle->blob_id = ++root->owned_handle_counter;
    return blob;
}

// A missing argument quietly reads as 0, but a value of another kind raises an error, and that
// includes an explicit null.
int vesk_checkinteger(vesk_state_t *state, int index) {
    const vesk_value_t *value = StackAt(state, index);
    if (!value) return 0;
    // An exact pointer match avoids the walk to the root type; derived integer types take the path
    // below.
    if (value->type == &vesk_types[VESK_TINTEGER]) return IntegerOf(value);  // the commonest argument
    if (ValueKind(value) != VESK_TINTEGER) {
        RaiseArgument(state, "vesktype_integer");
        return 0;
    }
    return IntegerOf(value);
}

// Never raises an error: a string, a handle or a missing argument all read as 0.0.
float vesk_checknumber(vesk_state_t *state, int index) { return NumberOf(StackAt(state, index)); }

int vesk_checkboolean(vesk_state_t *state, int index) {
    const vesk_value_t *value = StackAt(state, index);
    if (!value) return 0;
    if (ValueKind(value) != VESK_TBOOLEAN) {
        RaiseArgument(state, "vesktype_boolean");
        return 0;
    }
    return value->data && *static_cast<const uint8_t *>(value->data) ? 1 : 0;
}

// Never returns null. The pointer is the value's own storage, so it must not be used once the
// value has been discarded.
const char *vesk_checkstring(vesk_state_t *state, int index) {
    const vesk_value_t *value = StackAt(state, index);
    if (!value) return "";
    int kind = ValueKind(value);
    if (kind == VESK_TSTRING) return value->data ? static_cast<const char *>(value->data) : "";
    if (kind == VESK_THANDLE && !value->data) return "";
    RaiseArgument(state, "vesktype_string");
    return "";
}

vesk_function_t *vesk_checkcode(vesk_state_t *state, int index) {
    const vesk_value_t *value = StackAt(state, index);
    if (!value) return nullptr;
    if (ValueKind(value) != VESK_TCODE) {
        RaiseArgument(state, "vesktype_code");
        return nullptr;
    }
    // A code value holding null gives the same result as a missing argument, so callers cannot
    // tell them apart.
    return static_cast<vesk_function_t *>(value->data);
}

// A type mismatch only prints a warning and the object is still returned; an unknown type name
// skips the comparison. Null comes back for a missing or null value and for an invalidated handle.
void *vesk_checkhandle(vesk_state_t *state, int index, const char *type_name) {
    const vesk_value_t *value = StackAt(state, index);
    if (!value || !value->data) return nullptr;
    if (value->handle && value->handle->invalid) return nullptr;
    vesk_type_t *wanted = find_type(state, type_name);
    if (value->type && wanted && !is_handle_convertible(value->type, wanted))
        std::fputs("Warning: vesk_checkhandle type mismatch\n", stderr);
    return value->data;
}

int vesk_toboolean(vesk_state_t *state, int index) {
    const vesk_value_t *value = StackAt(state, index);
    if (!value) return 0;
    // A value with lanes may differ between players, so its truth is not read from its own data
    // here.
    if (value->lanes) return LanedTruth(state, value);
    return vesk_truth(value->type, value->data);
}

int vesk_gettype(vesk_state_t *state, int index) {
    int kind = ValueKind(StackAt(state, index));
    return kind < 0 ? VESK_THANDLE : kind;
}

// Acts only on records with both a blob size and an id, as vesk_newhandle sets them. The flag is
// set in the record and the data stays in place; vesk_checkhandle then returns null for it.
void vesk_invalidateownedhandle(vesk_state_t *state, int index, const char *type_name) {
    const vesk_value_t *value = StackAt(state, index);
    if (!value || !value->data || !value->handle) return;
    if (!value->handle->blob_size || !value->handle->blob_id) return;
    vesk_type_t *wanted = find_type(state, type_name);
    if (wanted && is_handle_convertible(value->type, wanted)) value->handle->invalid = 1;
}

// Index of the top value counted from the stack's bottom, not from the frame base: 2 for three
// values, -1 for an empty stack.
int vesk_top(vesk_state_t *state) { return int(state->top) - 1; }

// Clears slots without releasing what they hold, unlike vesk_discard. It stops at an empty stack,
// so an n that is too large does no harm.
void vesk_pop(vesk_state_t *state, int n) {
    while (n-- > 0 && state->top > 0) state->stack[--state->top] = vesk_value_t{};  // the caller took them
}

int vesk_popboolean(vesk_state_t *state) {
    if (state->top == 0) return 0;
    // The truth must be read first, since discarding clears the slot.
    int truth = vesk_toboolean(state, -1);
    vesk_discard(state, 1);
    return truth;
}

// The flag and the current stack height are kept in the frame's base slot rather than in the
// state, so each frame has its own and vesk_mustreturn sees only the current one.
void vesk_setreturn(vesk_state_t *state) {
    state->base->returning = 1;
    state->base->return_mark = int32_t(state->top);
}

int vesk_mustreturn(vesk_state_t *state) { return state->base->returning; }

}  // extern "C"
