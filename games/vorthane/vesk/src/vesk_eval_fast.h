// vesk_eval_fast.h -- number and boolean expressions evaluated without the value stack.
// An expression of literals, plain variables and the operators that cannot fail on them gives the
// same result as the general evaluator, which boxes every operand and calls the operator function.
#pragma once
#include <cstring>

#include "vesk.h"
#include "vesk_eval.h"
#include "vesk_type.h"

namespace vesk {

// Operator indexes in vesk_operators.
enum Op { Add, Sub, Mul, Div, Ne, Eq, Ge, Le, Gt, Lt, Unm, Not, Lsh, Rsh, Bor, Band, Xor, kOperatorCount };

inline uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
inline float BitsFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A number or boolean as a pushed value would hold it: its type, whether it is null, its 4 datum
// bytes (a boolean's byte in the low bits).
struct Scalar {
    const vesk_type_t *type;
    int kind;  // VESK_TINTEGER, VESK_TREAL or VESK_TBOOLEAN
    bool null;
    uint32_t bits;
};

// Evaluates the expression when it has that form and the general evaluator would have found room
// on the value stack for it; false, having done nothing at all, otherwise. It has no side effects.
bool TryScalar(vesk_state_t *state, vesk_token_t *token, Scalar *out);
// The reading of an ordinary number or boolean value; false for any other value.
__attribute__((always_inline)) inline bool StackScalar(const vesk_value_t *value, Scalar *out) {
    if (value->lanes || value->elements || !value->type) return false;
    const int kind = RootKind(value->type);
    if (kind != VESK_TINTEGER && kind != VESK_TREAL && kind != VESK_TBOOLEAN) return false;
    out->type = value->type;
    out->kind = kind;
    out->null = value->data == nullptr;
    out->bits = 0;
    if (!value->data) return true;
    if (kind == VESK_TBOOLEAN) out->bits = *static_cast<const uint8_t *>(value->data);
    else std::memcpy(&out->bits, value->data, 4);
    return true;
}
// The reading of the variable an identifier names, when it holds an ordinary number or boolean.
__attribute__((always_inline)) inline bool ReadVariable(vesk_state_t *state, vesk_token_t *token, Scalar *out) {
    bool is_global = false;
    const vesk_value_t *value = FindVariableOf(state, token, token->text, &is_global);
    return value && StackScalar(value, out);
}
// One quiet operator (vesk_operators rows 0..11, and the bitwise ones on integers) over readings;
// false where the operator function would raise or report.
bool ApplyOperator(int op, const Scalar &a, const Scalar &b, Scalar *out);
// The value-stack room TryScalar checks before it evaluates the expression: what the general
// evaluator would take for it (an element read counts its index's room).
uint32_t ScalarNeed(vesk_token_t *token);
// Pushes the value the operator or literal would have pushed.
int PushScalar(vesk_state_t *state, const Scalar &value);
// Truth, as vesk_truth gives it for the pushed value.
bool ScalarTruth(const Scalar &value);
// vesk_copy of the value into an ordinary target of a number or boolean type; false for any other
// target, which needs the general copy.
bool CopyScalar(vesk_value_t *target, const Scalar &value);
// The operator a call token names (index in vesk_operators), resolved once; -1 for none.
int TokenOperatorSlow(vesk_token_t *token);
inline int TokenOperator(vesk_token_t *token) {
    return (token->cache_flags & kOperatorReady) ? token->cache_operator : TokenOperatorSlow(token);
}
// Operators 0..9 of vesk_operators (arithmetic and comparisons) on two non-null integers, as the
// operator functions compute them; false for a division by zero, which the operator reports.
__attribute__((always_inline)) inline bool IntegerOperator(int op, uint32_t x, uint32_t y, Scalar *out) {
    const vesk_type_t *integer = &vesk_types[VESK_TINTEGER], *boolean = &vesk_types[VESK_TBOOLEAN];
    switch (op) {
        case 0: *out = Scalar{integer, VESK_TINTEGER, false, x + y}; return true;
        case 1: *out = Scalar{integer, VESK_TINTEGER, false, x - y}; return true;
        case 2: *out = Scalar{integer, VESK_TINTEGER, false, x * y}; return true;
        case 3:
            if (y == 0) return false;
            *out = Scalar{integer, VESK_TINTEGER, false, int32_t(y) == -1 ? 0u - x : uint32_t(int32_t(x) / int32_t(y))};
            return true;
        case 4: *out = Scalar{boolean, VESK_TBOOLEAN, false, x != y}; return true;
        case 5: *out = Scalar{boolean, VESK_TBOOLEAN, false, x == y}; return true;
        case 6: *out = Scalar{boolean, VESK_TBOOLEAN, false, int32_t(x) >= int32_t(y)}; return true;
        case 7: *out = Scalar{boolean, VESK_TBOOLEAN, false, int32_t(x) <= int32_t(y)}; return true;
        case 8: *out = Scalar{boolean, VESK_TBOOLEAN, false, int32_t(x) > int32_t(y)}; return true;
        case 9: *out = Scalar{boolean, VESK_TBOOLEAN, false, int32_t(x) < int32_t(y)}; return true;
        default: return false;
    }
}
// The integer literal's value, converted once and kept in the token.
int32_t LiteralIntegerSlow(vesk_token_t *token);
inline int32_t LiteralInteger(vesk_token_t *token) {
    return (token->cache_flags & kLiteralReady) ? int32_t(token->cache_literal) : LiteralIntegerSlow(token);
}
float LiteralReal(vesk_token_t *token);

}  // namespace vesk
