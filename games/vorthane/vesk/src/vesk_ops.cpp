// vesk_ops.cpp -- the seventeen operator functions and the equality relation behind == and !=.
// Integer arithmetic wraps in two's complement; integer division by zero reports and gives 0.
#include <cmath>
#include <cstring>

#include "vesk_api.h"
#include "vesk_error.h"
#include "vesk_handle_kinds.h"
#include "vesk_type.h"

namespace {

using vesk::IntegerOf;
using vesk::NumberOf;
using vesk::StackAt;
using vesk::ValueKind;

// Handles of these types compare by the number they hold, even when the two types differ, so a
// gameevent and a playerevent with the same word are equal.
constexpr const char *kEventIdKinds[] = {"eventid", "gameevent", "playerevent", "playerunitevent",
                                         "unitevent", "widgetevent", "dialogevent"};

// Compares the type's own name and does not look at the types it extends; a missing type or name
// matches nothing.
template <size_t N>
bool NamedIn(const vesk_type_t *type, const char *const (&names)[N]) {
    if (!type || !type->name) return false;
    for (const char *name : names)
        if (std::strcmp(type->name, name) == 0) return true;
    return false;
}

// The value must have data of at least four bytes. Copying them out avoids reading the box through
// a pointer of another type.
int32_t Word(const vesk_value_t *value) {
    int32_t word;
    std::memcpy(&word, value->data, sizeof word);
    return word;
}

// Integer rules apply when both operands are integers; one real among them sends the whole
// operation to floating point.
bool IntegerPair(const vesk_value_t *a, const vesk_value_t *b) {
    return ValueKind(a) == VESK_TINTEGER && ValueKind(b) == VESK_TINTEGER;
}

// Unsigned arithmetic gives the wrapped result without signed overflow.
int32_t Wrap(uint32_t bits) { return int32_t(bits); }

// Decides equality in steps: missing values first, then untyped ones, then values of the same
// kind, and last an integer against a real. Other mixed kinds are unequal rather than an error.
bool Equal(const vesk_value_t *a, const vesk_value_t *b) {
    const bool null_a = !a || !a->data, null_b = !b || !b->data;
    if (null_a != null_b) {
        const vesk_value_t *other = null_a ? b : a;
        // A missing value equals boolean false and nothing else that has data: null == false
        // holds, null == 0 does not.
        return ValueKind(other) == VESK_TBOOLEAN && *static_cast<const uint8_t *>(other->data) == 0;
    }
    if (null_a) return true;
    if (!a->type && !b->type) return a->data == b->data;
    const int kind_a = ValueKind(a), kind_b = ValueKind(b);
    if (kind_a == kind_b) {
        switch (kind_a) {
            case VESK_TINTEGER:
            // Reals of the same kind are compared by their bits, not by value: a NaN equals a copy
            // of itself, and 0.0 differs from -0.0.
            case VESK_TREAL: return Word(a) == Word(b);
            case VESK_TSTRING:
                return std::strcmp(static_cast<const char *>(a->data), static_cast<const char *>(b->data)) == 0;
            case VESK_TBOOLEAN: return *static_cast<const uint8_t *>(a->data) == *static_cast<const uint8_t *>(b->data);
            case VESK_TCODE: return a->data == b->data;
            case VESK_TCFUNCTION: return std::memcmp(a->data, b->data, sizeof(vesk_cfunction_t)) == 0;
            case VESK_THANDLE:
                // The same box is equal whatever its type; separate boxes need one of the two
                // rules below, which read the number inside.
                if (a->data == b->data) return true;
                if (!a->type || !b->type) return false;
                if (NamedIn(a->type, kEventIdKinds) && NamedIn(b->type, kEventIdKinds)) return Word(a) == Word(b);
                // Both values must carry the same type record here, since the pointers are
                // compared and not the names.
                if (a->type == b->type && NamedIn(a->type, vesk::value_handles)) return Word(a) == Word(b);
                return false;
            default: return false;
        }
    }
    if ((kind_a == VESK_TINTEGER && kind_b == VESK_TREAL) || (kind_a == VESK_TREAL && kind_b == VESK_TINTEGER))
        return NumberOf(a) == NumberOf(b);
    return false;
}

enum class Compare { Less, LessEqual, Greater, GreaterEqual };

int Ordered(vesk_state_t *state, Compare how) {
    const vesk_value_t *a = StackAt(state, 1), *b = StackAt(state, 2);
    bool result;
    // Integers are compared as integers because a float cannot hold them all: 16777217 > 16777216
    // is true here, while both would round to 16777216 as floats.
    if (IntegerPair(a, b)) {
        int32_t x = IntegerOf(a), y = IntegerOf(b);
        result = how == Compare::Less ? x < y : how == Compare::LessEqual ? x <= y : how == Compare::Greater ? x > y : x >= y;
    } else {
        float x = NumberOf(a), y = NumberOf(b);  // every comparison with a NaN is false
        result = how == Compare::Less ? x < y : how == Compare::LessEqual ? x <= y : how == Compare::Greater ? x > y : x >= y;
    }
    return vesk_pushboolean(state, result);
}

enum class Arith { Add, Sub, Mul };

int Arithmetic(vesk_state_t *state, Arith how) {
    const vesk_value_t *a = StackAt(state, 1), *b = StackAt(state, 2);
    if (IntegerPair(a, b)) {
        // Unsigned operands make overflow well defined: 2147483647 + 1 becomes 0x80000000, which
        // Wrap returns as -2147483648.
        uint32_t x = uint32_t(IntegerOf(a)), y = uint32_t(IntegerOf(b));
        return vesk_pushinteger(state, Wrap(how == Arith::Add ? x + y : how == Arith::Sub ? x - y : x * y));
    }
    float x = NumberOf(a), y = NumberOf(b);
    return vesk_pushnumber(state, how == Arith::Add ? x + y : how == Arith::Sub ? x - y : x * y);
}

}  // namespace

extern "C" {

// The null row ends the table, so it can be walked without a count. "and" and "or" have no row
// because the parser builds them as VESK_TOKEN_LOGIC, not as calls.
const vesk_native_t vesk_operators[] = {
    {"__add", __add}, {"__sub", __sub}, {"__mul", __mul}, {"__div", __div}, {"__ne", __ne}, {"__eq", __eq},
    {"__ge", __ge},   {"__le", __le},   {"__gt", __gt},   {"__lt", __lt},   {"__unm", __unm}, {"__not", __not},
    {"__lsh", __lsh}, {"__rsh", __rsh}, {"__bor", __bor}, {"__band", __band}, {"__xor", __xor}, {nullptr, nullptr},
};

int __add(vesk_state_t *state, const char *) {
    const vesk_value_t *a = StackAt(state, 1), *b = StackAt(state, 2);
    // Joining needs strings on both sides; any other pair is added as numbers. A string value
    // without data counts as empty.
    if (ValueKind(a) == VESK_TSTRING && ValueKind(b) == VESK_TSTRING) {
        const char *x = a->data ? static_cast<const char *>(a->data) : "";
        const char *y = b->data ? static_cast<const char *>(b->data) : "";
        return vesk::PushFolded(state, x, std::strlen(x), y, std::strlen(y));
    }
    return Arithmetic(state, Arith::Add);
}

int __sub(vesk_state_t *state, const char *) { return Arithmetic(state, Arith::Sub); }
int __mul(vesk_state_t *state, const char *) { return Arithmetic(state, Arith::Mul); }

int __div(vesk_state_t *state, const char *) {
    const vesk_value_t *a = StackAt(state, 1), *b = StackAt(state, 2);
    if (IntegerPair(a, b)) {
        int32_t x = IntegerOf(a), y = IntegerOf(b);
        // The zero test must precede the division, which is undefined for a zero divisor.
        if (y == 0) {
            // Recorded, not raised: the expression goes on with 0 so a declaration still completes.
            vesk_setruntimeerror(state, "integer division by zero");
            return vesk_pushinteger(state, 0);
        }
        // -2147483648 / -1 would be 2147483648, which does not fit, and the plain division would
        // be undefined. Other quotients are cut towards zero: -7 / 2 gives -3.
        if (y == -1) return vesk_pushinteger(state, Wrap(0u - uint32_t(x)));  // INT_MIN / -1 wraps
        return vesk_pushinteger(state, x / y);
    }
    return vesk_pushnumber(state, NumberOf(a) / NumberOf(b));
}

int __eq(vesk_state_t *state, const char *) { return vesk_pushboolean(state, Equal(StackAt(state, 1), StackAt(state, 2))); }
// Exact negation of __eq, so the null and false rule holds here too: null != false is false.
int __ne(vesk_state_t *state, const char *) { return vesk_pushboolean(state, !Equal(StackAt(state, 1), StackAt(state, 2))); }
int __lt(vesk_state_t *state, const char *) { return Ordered(state, Compare::Less); }
int __le(vesk_state_t *state, const char *) { return Ordered(state, Compare::LessEqual); }
int __gt(vesk_state_t *state, const char *) { return Ordered(state, Compare::Greater); }
int __ge(vesk_state_t *state, const char *) { return Ordered(state, Compare::GreaterEqual); }

int __unm(vesk_state_t *state, const char *) {
    const vesk_value_t *a = StackAt(state, 1);
    // Subtracting from an unsigned zero lets -2147483648 negate to itself without signed overflow.
    if (ValueKind(a) == VESK_TINTEGER) return vesk_pushinteger(state, Wrap(0u - uint32_t(IntegerOf(a))));
    return vesk_pushnumber(state, -NumberOf(a));
}

int __not(vesk_state_t *state, const char *) { return vesk_pushboolean(state, !vesk_toboolean(state, 1)); }

int __lsh(vesk_state_t *state, const char *) {
    uint32_t x = uint32_t(vesk_checkinteger(state, 1));
    // Keeping the low five bits holds the count in 0..31, since a shift by 32 or more is
    // undefined. A count of 33 shifts by 1, and -1 shifts by 31.
    int count = vesk_checkinteger(state, 2) & 31;
    return vesk_pushinteger(state, Wrap(x << count));
}

int __rsh(vesk_state_t *state, const char *) {
    int32_t x = vesk_checkinteger(state, 1);
    int count = vesk_checkinteger(state, 2) & 31;
    // -8 >> 1 gives -4.
    return vesk_pushinteger(state, x >> count);  // arithmetic: keeps the sign
}

int __bor(vesk_state_t *state, const char *) {
    // Reading the first operand in its own statement fixes the order of the two checks; within one
    // expression C++ leaves it open. __band and __xor do the same.
    int32_t x = vesk_checkinteger(state, 1);
    return vesk_pushinteger(state, x | vesk_checkinteger(state, 2));
}

int __band(vesk_state_t *state, const char *) {
    int32_t x = vesk_checkinteger(state, 1);
    return vesk_pushinteger(state, x & vesk_checkinteger(state, 2));
}

int __xor(vesk_state_t *state, const char *) {
    int32_t x = vesk_checkinteger(state, 1);
    return vesk_pushinteger(state, x ^ vesk_checkinteger(state, 2));
}

}  // extern "C"
