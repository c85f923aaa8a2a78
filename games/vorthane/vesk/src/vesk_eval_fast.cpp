// vesk_eval_fast.cpp -- the general evaluator's results for number and boolean expressions,
// computed on plain C values. Each rule below is the operator's own rule (vesk_ops.cpp) applied to
// the readings the operator would take from its boxed operands.
//
// Only what cannot be told apart from the general path runs here: no host function, no error, no
// output, no allocation; and the value stack must have the room the general path would have taken,
// so a stack overflow still happens where it always did.
#include "vesk_eval_fast.h"

#include <cstdlib>
#include <cstring>

#include "vesk_api.h"
#include "vesk_eval.h"
#include "vesk_memory.h"
#include "vesk_parser.h"
#include "vesk_state.h"
#include "vesk_type.h"
#include "vesk_value.h"

namespace vesk {

namespace {

Scalar Integer(int32_t value) { return Scalar{&vesk_types[VESK_TINTEGER], VESK_TINTEGER, false, uint32_t(value)}; }
Scalar Real(float value) { return Scalar{&vesk_types[VESK_TREAL], VESK_TREAL, false, FloatBits(value)}; }
// vesk_pushboolean keeps the low byte's truth.
Scalar Boolean(bool value) { return Scalar{&vesk_types[VESK_TBOOLEAN], VESK_TBOOLEAN, false, value ? 1u : 0u}; }

// The readings of vesk_api.h: IntegerOf and NumberOf.
int32_t IntegerReading(const Scalar &s) { return s.null ? 0 : int32_t(s.bits); }
float RealReading(const Scalar &s) {
    if (s.null) return 0.0f;
    switch (s.kind) {
        case VESK_TREAL: return BitsFloat(s.bits);
        case VESK_TINTEGER: return float(int32_t(s.bits));
        default: return (s.bits & 0xFF) ? 1.0f : 0.0f;
    }
}

// Equality of vesk_ops.cpp for two typed number or boolean operands.
bool Equal(const Scalar &a, const Scalar &b) {
    if (a.null != b.null) {
        const Scalar &other = a.null ? b : a;
        return other.kind == VESK_TBOOLEAN && (other.bits & 0xFF) == 0;
    }
    if (a.null) return true;
    if (a.kind == b.kind) return a.kind == VESK_TBOOLEAN ? (a.bits & 0xFF) == (b.bits & 0xFF) : a.bits == b.bits;
    if ((a.kind == VESK_TINTEGER && b.kind == VESK_TREAL) || (a.kind == VESK_TREAL && b.kind == VESK_TINTEGER))
        return RealReading(a) == RealReading(b);
    return false;
}

bool Compare(int op, float x, float y) {
    return op == Lt ? x < y : op == Le ? x <= y : op == Gt ? x > y : x >= y;
}
bool Compare(int op, int32_t x, int32_t y) {
    return op == Lt ? x < y : op == Le ? x <= y : op == Gt ? x > y : x >= y;
}

// One operator over its operands; false where the operator function would raise or report.
bool Apply(int op, const Scalar &a, const Scalar &b, Scalar *out) {
    const bool integers = a.kind == VESK_TINTEGER && b.kind == VESK_TINTEGER;
    if (integers && !a.null && !b.null) {  // the commonest case, first
        const uint32_t x = a.bits, y = b.bits;
        switch (op) {
            case Add: *out = Integer(int32_t(x + y)); return true;
            case Sub: *out = Integer(int32_t(x - y)); return true;
            case Mul: *out = Integer(int32_t(x * y)); return true;
            case Eq: *out = Boolean(x == y); return true;
            case Ne: *out = Boolean(x != y); return true;
            case Lt: *out = Boolean(int32_t(x) < int32_t(y)); return true;
            case Le: *out = Boolean(int32_t(x) <= int32_t(y)); return true;
            case Gt: *out = Boolean(int32_t(x) > int32_t(y)); return true;
            case Ge: *out = Boolean(int32_t(x) >= int32_t(y)); return true;
            default: break;
        }
    }
    switch (op) {
        case Add:
        case Sub:
        case Mul:
            if (integers) {
                uint32_t x = uint32_t(IntegerReading(a)), y = uint32_t(IntegerReading(b));
                *out = Integer(int32_t(op == Add ? x + y : op == Sub ? x - y : x * y));
            } else {
                float x = RealReading(a), y = RealReading(b);
                *out = Real(op == Add ? x + y : op == Sub ? x - y : x * y);
            }
            return true;
        case Div:
            if (integers) {
                int32_t x = IntegerReading(a), y = IntegerReading(b);
                if (y == 0) return false;  // reported by the operator itself
                *out = Integer(y == -1 ? int32_t(0u - uint32_t(x)) : x / y);
            } else {
                *out = Real(RealReading(a) / RealReading(b));
            }
            return true;
        case Eq: *out = Boolean(Equal(a, b)); return true;
        case Ne: *out = Boolean(!Equal(a, b)); return true;
        case Lt:
        case Le:
        case Gt:
        case Ge:
            *out = Boolean(integers ? Compare(op, IntegerReading(a), IntegerReading(b))
                                    : Compare(op, RealReading(a), RealReading(b)));
            return true;
        case Unm:
            if (a.kind == VESK_TINTEGER) *out = Integer(int32_t(0u - uint32_t(IntegerReading(a))));
            else *out = Real(-RealReading(a));
            return true;
        case Not: *out = Boolean(!ScalarTruth(a)); return true;
        default: break;
    }
    if (!integers) return false;  // vesk_checkinteger raises for other operands
    const int32_t x = IntegerReading(a), y = IntegerReading(b);
    switch (op) {
        case Lsh: *out = Integer(int32_t(uint32_t(x) << (y & 31))); return true;
        case Rsh: *out = Integer(x >> (y & 31)); return true;
        case Bor: *out = Integer(x | y); return true;
        case Band: *out = Integer(x & y); return true;
        case Xor: *out = Integer(x ^ y); return true;
        default: return false;
    }
}

// Slots the general evaluator takes on the value stack for an expression of this form, counted
// from the top where it starts (see VM_EvalCall and VM_EvalLogic).
uint32_t Need(const vesk_token_t *token) {
    if (token->cache_need) return token->cache_need;
    uint32_t need = 1;
    if (token->kind == VESK_TOKEN_CALL) {
        uint32_t position = 1, count = 0;
        for (const vesk_token_t *arg = token->args; arg; arg = arg->next, position++, count++) {
            uint32_t peak = position + Need(arg);
            if (peak > need) need = peak;
        }
        if (count + 2 > need) need = count + 2;  // callee, operands and the pushed result
    } else if (token->kind == VESK_TOKEN_LOGIC) {
        for (const vesk_token_t *arg = token->args; arg; arg = arg->next) {
            uint32_t peak = Need(arg);
            if (peak > need) need = peak;
        }
    } else if (token->kind == VESK_TOKEN_ARRAY) {
        // Each index is evaluated where the element will go (TryIndex reads a variable in place).
        for (const vesk_token_t *dimension = token; dimension; dimension = dimension->body) {
            const vesk_token_t *index = dimension->index;
            if (!index || (index->kind == VESK_TOKEN_IDENTIFIER && !(index->flags & VESK_FLAG_FUNCREF))) continue;
            uint32_t peak = Need(index);
            if (peak > need) need = peak;
        }
    }
    if (need > 0xFFFF) need = 0xFFFF;
    const_cast<vesk_token_t *>(token)->cache_need = uint16_t(need);
    return need;
}

bool Evaluate(vesk_state_t *state, vesk_token_t *token, Scalar *out);

// Operands are mostly variables and ready literals: read those without another call.
__attribute__((always_inline)) inline bool Operand(vesk_state_t *state, vesk_token_t *token, Scalar *out) {
    if (token->kind == VESK_TOKEN_IDENTIFIER && !(token->flags & VESK_FLAG_FUNCREF))
        return ReadVariable(state, token, out);
    if (token->kind == VESK_TOKEN_INTEGER && (token->cache_flags & kLiteralReady)) {
        *out = Integer(int32_t(token->cache_literal));
        return true;
    }
    return Evaluate(state, token, out);
}

bool EvaluateOperator(vesk_state_t *state, vesk_token_t *token, Scalar *out) {
    const int op = TokenOperator(token);
    if (op < 0 || operator_named_functions || OperatorSwap(op)) return false;
    const bool unary = op == Unm || op == Not;
    vesk_token_t *first = token->args;
    if (!first) return false;
    vesk_token_t *second = first->next;
    if (unary ? second != nullptr : (!second || second->next)) return false;
    Scalar a, b{};
    // An operand that can never be read here (a function call) makes the operator one too.
    if (!Operand(state, first, &a)) {
        if (first->cache_flags & kNotScalar) token->cache_flags |= kNotScalar;
        return false;
    }
    if (!unary && !Operand(state, second, &b)) {
        if (second->cache_flags & kNotScalar) token->cache_flags |= kNotScalar;
        return false;
    }
    return Apply(op, a, b, out);
}

bool EvaluateLogic(vesk_state_t *state, vesk_token_t *token, Scalar *out) {
    const bool is_or = token->text && std::strcmp(token->text, "__or") == 0;
    vesk_token_t *left = token->args;
    vesk_token_t *right = left ? left->next : nullptr;
    Scalar operand;
    bool truth = false;  // an operand that pushes nothing reads as a null
    if (left) {
        if (!Evaluate(state, left, &operand)) {
            if (left->cache_flags & kNotScalar) token->cache_flags |= kNotScalar;
            return false;
        }
        truth = ScalarTruth(operand);
    }
    if (truth == is_or) {
        *out = Boolean(truth);
        return true;
    }
    truth = false;
    if (right) {
        if (!Evaluate(state, right, &operand)) return false;
        truth = ScalarTruth(operand);
    }
    *out = Boolean(truth);
    return true;
}

bool Evaluate(vesk_state_t *state, vesk_token_t *token, Scalar *out) {
    if (token->cache_flags & kNotScalar) return false;
    switch (token->kind) {
        case VESK_TOKEN_INTEGER: *out = Integer(LiteralInteger(token)); return true;
        case VESK_TOKEN_REAL: *out = Real(LiteralReal(token)); return true;
        case VESK_TOKEN_FOURCC: {
            uint32_t value = 0;
            const char *text = token->text ? token->text : "";
            for (int i = 0; i < 4 && text[i]; i++) value = (value << 8) | uint8_t(text[i]);
            *out = Integer(int32_t(value));
            return true;
        }
        case VESK_TOKEN_BOOLEAN: *out = Boolean(token->text && std::strcmp(token->text, "true") == 0); return true;
        case VESK_TOKEN_IDENTIFIER:
            if (token->flags & VESK_FLAG_FUNCREF) break;
            return ReadVariable(state, token, out);
        case VESK_TOKEN_CALL:
            if (EvaluateOperator(state, token, out)) return true;
            if (TokenOperator(token) < 0) token->cache_flags |= kNotScalar;  // a call of a function
            return false;
        case VESK_TOKEN_LOGIC: return EvaluateLogic(state, token, out);
        default: break;
    }
    token->cache_flags |= kNotScalar;
    return false;
}

}  // namespace

bool ApplyOperator(int op, const Scalar &a, const Scalar &b, Scalar *out) { return Apply(op, a, b, out); }

uint32_t ScalarNeed(vesk_token_t *token) { return token->cache_need ? token->cache_need : Need(token); }

int TokenOperatorSlow(vesk_token_t *token) {
    if (!(token->cache_flags & kOperatorReady)) {
        token->cache_operator = int8_t(token->text ? FindOperator(token->text) : -1);
        token->cache_flags |= kOperatorReady;
    }
    return token->cache_operator;
}

int32_t LiteralIntegerSlow(vesk_token_t *token) {
    if (!(token->cache_flags & kLiteralReady)) {
        int32_t value = 0;
        IntegerLiteral(token->text ? token->text : "0", &value);
        token->cache_literal = uint32_t(value);
        token->cache_flags |= kLiteralReady;
    }
    return int32_t(token->cache_literal);
}

float LiteralReal(vesk_token_t *token) {
    if (!(token->cache_flags & kLiteralReady)) {
        const char *text = token->text ? token->text : "";
        token->cache_literal = FloatBits(*text ? float(std::strtod(text, nullptr)) : 0.0f);
        token->cache_flags |= kLiteralReady;
    }
    return BitsFloat(token->cache_literal);
}

namespace {

// Forms of an operator token (vesk_token_t::cache_form).
constexpr uint8_t kFormUnknown = 0;
constexpr uint8_t kFormIntegerPair = 1;  // a binary operator over integer variables or literals
constexpr uint8_t kFormOther = 2;

bool IntegerOperandForm(const vesk_token_t *token) {
    return token->kind == VESK_TOKEN_INTEGER ||
           (token->kind == VESK_TOKEN_IDENTIFIER && !(token->flags & VESK_FLAG_FUNCREF));
}

uint8_t OperatorForm(vesk_token_t *token) {
    const int op = TokenOperator(token);
    const vesk_token_t *first = token->args;
    const vesk_token_t *second = first ? first->next : nullptr;
    if (op < 0 || op == Unm || op == Not || op > Lt || !second || second->next || !IntegerOperandForm(first) ||
        !IntegerOperandForm(second))
        return kFormOther;
    return kFormIntegerPair;
}

// An operand of that form as a plain integer: a literal, or a variable holding a non-null value of
// the built-in integer type itself; false for anything else, which the general rules read.
__attribute__((always_inline)) inline bool IntegerOperand(vesk_state_t *state, vesk_token_t *token, uint32_t *out) {
    if (token->kind == VESK_TOKEN_INTEGER) {
        *out = uint32_t(LiteralInteger(token));
        return true;
    }
    bool is_global = false;
    const vesk_value_t *value = FindVariableOf(state, token, token->text, &is_global);
    if (!value || value->type != &vesk_types[VESK_TINTEGER] || !value->data || value->lanes || value->elements)
        return false;
    std::memcpy(out, value->data, sizeof *out);
    return true;
}

// The operators of vesk_ops.cpp on two integers (rows 0..9); false for a division by zero, which
// the operator itself reports.
__attribute__((always_inline)) inline bool IntegerPair(vesk_state_t *state, vesk_token_t *token, Scalar *out) {
    uint32_t x, y;
    if (!IntegerOperand(state, token->args, &x) || !IntegerOperand(state, token->args->next, &y)) return false;
    return IntegerOperator(token->cache_operator, x, y, out);
}

}  // namespace

bool TryScalar(vesk_state_t *state, vesk_token_t *token, Scalar *out) {
    if (!token || (token->cache_flags & kNotScalar)) return false;
    const uint32_t need = token->cache_need ? token->cache_need : Need(token);
    if (state->top + need > VESK_STACK_SIZE) return false;
    if (token->kind == VESK_TOKEN_CALL) {
        if (token->cache_form == kFormUnknown) token->cache_form = OperatorForm(token);
        if (token->cache_form == kFormIntegerPair && !operator_named_functions && !OperatorSwap(token->cache_operator) &&
            IntegerPair(state, token, out))
            return true;
    }
    return Evaluate(state, token, out);
}

bool ScalarTruth(const Scalar &value) {
    if (value.null) return false;
    switch (value.kind) {
        case VESK_TINTEGER: return value.bits != 0;
        case VESK_TREAL: return BitsFloat(value.bits) != 0.0f;
        default: return (value.bits & 0xFF) != 0;
    }
}

int PushScalar(vesk_state_t *state, const Scalar &value) {
    vesk_value_t *slot = PushSlot(state);
    if (!slot) return 0;
    slot->type = const_cast<vesk_type_t *>(value.type);
    if (value.null) return 1;
    slot->data = AllocWord(value.kind == VESK_TBOOLEAN ? (value.bits & 0xFF) : value.bits);
    CheckMemory(state);
    return 1;
}

bool CopyScalar(vesk_value_t *target, const Scalar &value) {
    if (target->lanes || target->elements || !target->type) return false;
    if (target->type == value.type && target->data && !value.null && value.kind != VESK_TBOOLEAN) {
        std::memcpy(target->data, &value.bits, 4);  // same type: the bytes as they are
        return true;
    }
    const int kind = RootKind(target->type);
    uint32_t bits;
    size_t size;
    switch (kind) {
        case VESK_TREAL: {
            float number = 0.0f;
            if (value.kind == VESK_TINTEGER) number = float(int32_t(value.bits));
            else if (value.kind == VESK_TREAL) number = BitsFloat(value.bits);
            bits = FloatBits(number);
            size = 4;
            break;
        }
        case VESK_TINTEGER:  // the bit pattern; a boolean box holds one byte
            bits = value.kind == VESK_TBOOLEAN ? (value.bits & 0xFF) : value.bits;
            size = 4;
            break;
        case VESK_TBOOLEAN:
            bits = value.bits & 0xFF;
            size = 1;
            break;
        default: return false;
    }
    if (value.null) {
        vesk_setnull(target);
        return true;
    }
    if (target->data) {  // a number's box is never shared
        if (size == 4) std::memcpy(target->data, &bits, 4);
        else *static_cast<uint8_t *>(target->data) = uint8_t(bits);
        return true;
    }
    vesk_store_value(target, &bits, size);
    return true;
}

}  // namespace vesk
