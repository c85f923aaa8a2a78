// vesk_eval_call.cpp -- the call mechanism shared by script functions, natives and host functions,
// the FourCC byte-order swaps of native arguments, and the handle/integer return conversion.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vesk_api.h"
#include "vesk_compiled.h"
#include "vesk_error.h"
#include "vesk_eval.h"
#include "vesk_eval_fast.h"
#include "vesk_eval_index.h"
#include "vesk_lanes.h"
#include "vesk_memory.h"
#include "vesk_parser.h"
#include "vesk_state.h"
#include "vesk_type.h"
#include "vesk_value.h"

namespace {

using namespace vesk;

constexpr uint32_t kResultBit = 1u << 31;
constexpr int kArgumentBits = 31;        // bits 0..30 stand for arguments 0..30
constexpr uint32_t kFourCCFloor = 0xFFFFFF;  // above this an integer looks like four characters

void SwapValue(vesk_value_t *value, bool always) {
    if (value->lanes) {
        for (int i = 0; i < VESK_LANES; i++) SwapValue(&value->lanes[i], always);
        return;
    }
    if (ValueKind(value) != VESK_TINTEGER || !value->data) return;
    uint32_t word;
    std::memcpy(&word, value->data, sizeof word);
    if (always || word > kFourCCFloor) word = vesk_rawcode_swap(word);
    std::memcpy(value->data, &word, sizeof word);
}

void SwapArguments(vesk_state_t *state, uint32_t callee_index, int n, uint32_t always, uint32_t ifcode) {
    if (!(always | ifcode)) return;
    for (int i = 0; i < n && i < kArgumentBits; i++) {
        uint32_t bit = 1u << i;
        if ((always | ifcode) & bit) SwapValue(&state->stack[callee_index + 1 + i], always & bit);
    }
}

void SwapResult(vesk_value_t *result, uint32_t always, uint32_t ifcode) {
    if ((always | ifcode) & kResultBit) SwapValue(result, always & kResultBit);
}

const vesk_swap_t *FindSwap(const char *name) {
    if (!vesk_host.host_swaps || !name) return nullptr;
    for (const vesk_swap_t *row = vesk_host.host_swaps; row->name; row++)
        if (std::strcmp(row->name, name) == 0) return row;
    return nullptr;
}

vesk_cfunction_t FindHostNative(const char *name) {
    if (!vesk_host.host_natives) return nullptr;
    for (const vesk_native_t *row = vesk_host.host_natives; row->name; row++)
        if (std::strcmp(row->name, name) == 0) return row->function;
    return nullptr;
}

// A zero variable node for a call's parameter, from the root's spare nodes when it has one.
vesk_variable_t *NewCallVariable(vesk_state_t *state) {
    vesk_state_t *root = Root(state);
    vesk_variable_t *variable = root->spare_variables;
    if (!variable) return static_cast<vesk_variable_t *>(Alloc(sizeof(vesk_variable_t)));
    root->spare_variables = variable->next;
    *variable = vesk_variable_t{};
    return variable;
}

// vesk_setnull, with the values calls leave most (number boxes, the called function, emptied
// slots) released inline.
inline void ReleaseSlot(vesk_value_t *slot) {
    if (!slot->lanes && !slot->elements && !slot->locals && !slot->element_index) {
        const vesk_type_t *type = slot->type;
        if (type == &vesk_types[VESK_TINTEGER] || type == &vesk_types[VESK_TREAL] || type == &vesk_types[VESK_TBOOLEAN]) {
            if (slot->data) Free(slot->data);  // an argument a parameter took over holds none
            return;
        }
        if (type == &vesk_types[VESK_TCODE] || (!slot->data && !slot->handle)) return;
    }
    vesk_setnull(slot);
}

// Releases a finished call's parameters and locals and keeps their nodes for the next call.
void ReleaseCallVariables(vesk_state_t *state, vesk_value_t *callee) {
    vesk_state_t *root = Root(state);
    vesk_variable_t *list = callee->locals;
    callee->locals = nullptr;
    while (list) {
        vesk_variable_t *next = list->next;
        ReleaseSlot(&list->value);
        list->value.data = nullptr;  // a spare node holds nothing
        list->next = root->spare_variables;
        root->spare_variables = list;
        list = next;
    }
}

// An argument slot is released when the call settles, so a parameter of the argument's own type
// takes its box over: the copy it would get holds the same bytes, and the slot is left a typed null.
void TakeArgument(vesk_value_t *parameter, vesk_value_t *argument) {
    if (parameter->type && parameter->type == argument->type && argument->data && !argument->lanes &&
        !argument->elements && !argument->handle) {
        const int kind = RootKind(argument->type);
        if (kind == VESK_TINTEGER || kind == VESK_TREAL || kind == VESK_TSTRING || kind == VESK_TBOOLEAN) {
            parameter->data = argument->data;
            argument->data = nullptr;
            return;
        }
    }
    vesk_copy(parameter, argument);
}

// Parameters become the call's first locals, in declaration order; missing arguments stay null.
void BindParameters(vesk_state_t *state, vesk_value_t *callee, const vesk_function_t *function,
                    uint32_t callee_index, int n) {
    vesk_variable_t **tail = &callee->locals;
    int i = 0;
    for (const vesk_param_t *param = function->params; param; param = param->next, i++) {
        vesk_variable_t *variable = NewCallVariable(state);
        if (!variable) return;
        variable->name = param->name;
        variable->value.type = param->type;
        *tail = variable;  // reachable from the callee slot before anything can raise
        tail = &variable->next;
        if (i < n) TakeArgument(&variable->value, &state->stack[callee_index + 1 + i]);
    }
}

// Each argument as EvalOne pushes it; a variable holding a number, an integer literal and an
// operator over numbers, the commonest arguments, without the dispatch of vesk_dotoken. `plain`
// is cleared when an argument took the general path, whose value may be laned; the others never are.
__attribute__((noinline)) int EvalArguments(vesk_state_t *state, vesk_token_t *args, bool *plain) {
    // Each argument's evaluation starts with the machine-stack check; the arguments read here are
    // all read in this frame, so once it has room the check cannot fail for any of them.
    const bool room = StackRoom();
    int n = 0;
    for (vesk_token_t *arg = args; arg; arg = arg->next, n++) {
        if (arg->kind == VESK_TOKEN_IDENTIFIER && !(arg->flags & VESK_FLAG_FUNCREF) &&
            (room || !StackExhausted(state))) {
            bool is_global = false;
            const vesk_value_t *value = FindVariableOf(state, arg, arg->text, &is_global);
            if (value && value->type == &vesk_types[VESK_TINTEGER] && value->data && !value->lanes &&
                !value->elements) {  // the commonest: the copy vesk_pushvalue makes, directly
                uint32_t bits;
                std::memcpy(&bits, value->data, sizeof bits);
                PushWord(state, &vesk_types[VESK_TINTEGER], bits);
                continue;
            }
            Scalar scalar;
            if (value && StackScalar(value, &scalar)) {
                PushScalar(state, scalar);
                continue;
            }
        } else if (arg->kind == VESK_TOKEN_INTEGER && (room || !StackExhausted(state))) {
            PushWord(state, &vesk_types[VESK_TINTEGER], uint32_t(LiteralInteger(arg)));
            continue;
        } else if (arg->kind == VESK_TOKEN_CALL && (room || !StackExhausted(state))) {
            Scalar scalar;  // an operator over numbers, as vesk_dotoken would first try it
            if (!(arg->cache_flags & kNotScalar) && TryScalar(state, arg, &scalar)) {
                PushScalar(state, scalar);
            } else {  // what vesk_dotoken does next, without trying again
                *plain = false;
                const int pushed = VM_EvalCall(state, arg);
                if (pushed == 0) vesk_pushnull(state);
                else if (pushed > 1) vesk_discard(state, pushed - 1);
            }
            continue;
        }
        *plain = false;
        EvalOne(state, arg);
    }
    return n;
}

vesk_value_t *HandleIdTable(vesk_state_t *state) {
    vesk_state_t *root = Root(state);
    if (!root->handle_ids) {
        root->handle_ids = static_cast<vesk_value_t *>(Alloc(sizeof(vesk_value_t) * VESK_HANDLE_ID_BUCKETS));
        if (!root->handle_ids) return nullptr;
        for (int i = 0; i < VESK_HANDLE_ID_BUCKETS; i++) {
            root->handle_ids[i].type = &vesk_types[VESK_THANDLE];
            root->handle_ids[i].array = 1;
        }
    }
    return root->handle_ids;
}

void RememberHandleId(vesk_state_t *state, int32_t id, const vesk_value_t *value) {
    vesk_value_t *table = HandleIdTable(state);
    if (!table) return;
    vesk_value_t *slot = ensure_array_value(&table[uint32_t(id) & 0xFF], id);
    if (!slot) return;
    vesk_setnull(slot);  // released under its old type before it takes the new one
    slot->type = value->handle && value->handle->type ? value->handle->type : value->type;
    vesk_copy(slot, value);
}

const vesk_value_t *LookupHandleId(vesk_state_t *state, int32_t id) {
    vesk_value_t *table = Root(state)->handle_ids;
    if (!table) return nullptr;
    vesk_element_t *element = FindElement(&table[uint32_t(id) & 0xFF], id);
    return element ? &element->value : nullptr;
}

void SetNullHandle(vesk_value_t *value, vesk_type_t *type) {
    vesk_setnull(value);
    *value = vesk_value_t{};
    value->type = type;
}

constexpr int kLastComparison = 9;  // operators 0..9 (arithmetic and comparisons): IntegerOperator

// An ordinary, non-null value of the built-in integer type itself.
inline bool PlainInteger(const vesk_value_t *value) {
    return value->type == &vesk_types[VESK_TINTEGER] && value->data && !value->lanes && !value->elements;
}

// An operator over evaluated operands that are ordinary numbers or booleans (results of calls,
// mostly): the result the operator function would push, put in the callee slot as Settle would,
// in the first operand's box when it has the result's type. False, having done nothing, otherwise.
bool CombineOperands(vesk_state_t *state, int op, uint32_t callee_index, int n) {
    const bool unary = op == 10 || op == 11;  // "__unm", "__not"
    if (n != (unary ? 1 : 2) || state->top >= VESK_STACK_SIZE) return false;
    vesk_value_t *first = &state->stack[callee_index + 1];
    Scalar a, b{}, result;
    if (!unary && op <= kLastComparison && PlainInteger(first) && PlainInteger(first + 1)) {
        // the commonest pair
        uint32_t x, y;
        std::memcpy(&x, first->data, sizeof x);
        std::memcpy(&y, first[1].data, sizeof y);
        if (!IntegerOperator(op, x, y, &result)) return false;
    } else {
        if (!StackScalar(first, &a) || (!unary && !StackScalar(first + 1, &b))) return false;
        if (!ApplyOperator(op, a, b, &result)) return false;
    }
    vesk_value_t *callee = &state->stack[callee_index];
    if (!unary) {
        Free(first[1].data);  // an ordinary number or boolean: its box is all it holds
        first[1] = vesk_value_t{};
    }
    if (first->type == result.type && first->data && !result.null && result.kind != VESK_TBOOLEAN) {
        std::memcpy(first->data, &result.bits, 4);
        *callee = *first;
    } else {
        vesk_setnull(first);
        *callee = vesk_value_t{};
        callee->type = const_cast<vesk_type_t *>(result.type);
        if (!result.null) NewBox(callee, &result.bits, result.kind == VESK_TBOOLEAN ? 1 : 4);
    }
    *first = vesk_value_t{};
    state->top = callee_index + 1;
    CheckMemory(state);
    return true;
}

// Results replace callee and arguments; a host that claims more than it pushed gets what is there.
// first_result < 0: the results are the top `results` values.
int Settle(vesk_state_t *state, uint32_t callee_index, int32_t first_result, int results, vesk_value_t *saved_base) {
    if (state->top <= callee_index) {
        state->base = saved_base;
        return 0;
    }
    if (first_result < 0) {
        const int available = int(state->top - callee_index - 1);
        if (results < 0) results = 0;
        if (results > available) results = available;
        first_result = int32_t(state->top) - results;
    }
    vesk_value_t *const stack = state->stack;
    if (stack[callee_index].locals) ReleaseCallVariables(state, &stack[callee_index]);
    // The results always lie above the released slots (first_result > callee_index), and they end
    // contiguous at the old top.
    const uint32_t new_top = callee_index + uint32_t(results);
    for (uint32_t i = callee_index; i < uint32_t(first_result); i++) {
        vesk_value_t *slot = &stack[i];
        ReleaseSlot(slot);
        if (i >= new_top) *slot = vesk_value_t{};  // those below are overwritten by a result next
    }
    if (results == 1) {  // the commonest call
        stack[callee_index] = stack[first_result];
        stack[first_result] = vesk_value_t{};
    } else {
        for (int i = 0; i < results; i++) {
            stack[callee_index + i] = stack[first_result + i];
            if (uint32_t(first_result + i) >= new_top) stack[first_result + i] = vesk_value_t{};
        }
    }
    state->top = new_top;
    state->base = saved_base;
    return results;
}

// Operators 0..11 (arithmetic, comparisons, __unm, __not) never raise on operands other than
// strings: they may read such operands lent to them instead of copied.
constexpr int kLastQuietOperator = 11;
constexpr int kMaxLentOperands = 2;

// Runs an operator whose operands are all variables or number literals without copying them:
// the slots hold the variables' own values (or a literal boxed in this frame) and are cleared,
// not released, afterwards. Nothing between lending and clearing can raise or change a variable.
bool RunWithLentOperands(vesk_state_t *state, vesk_token_t *token, int op, uint32_t callee_index) {
    if (op > kLastQuietOperator || (token->cache_flags & kNotLent) ||
        state->top + kMaxLentOperands + 2 > VESK_STACK_SIZE)
        return false;
    int count = 0;  // the operands' forms first: a call among them (the usual miss) costs no lookup
    for (const vesk_token_t *arg = token->args; arg; arg = arg->next, count++)
        if (count == kMaxLentOperands ||
            !((arg->kind == VESK_TOKEN_IDENTIFIER && !(arg->flags & VESK_FLAG_FUNCREF)) ||
              arg->kind == VESK_TOKEN_INTEGER || arg->kind == VESK_TOKEN_REAL)) {
            token->cache_flags |= kNotLent;  // the form never changes
            return false;
        }
    vesk_value_t *sources[kMaxLentOperands];
    int n = 0;
    for (vesk_token_t *arg = token->args; arg; arg = arg->next, n++) {
        if (n == kMaxLentOperands) return false;
        sources[n] = nullptr;
        if (arg->kind == VESK_TOKEN_IDENTIFIER && !(arg->flags & VESK_FLAG_FUNCREF)) {
            bool is_global = false;
            vesk_value_t *value = FindVariableOf(state, arg, arg->text, &is_global);
            // A string operand may make "__add" raise "string too long": it is never lent.
            if (!value || value->lanes || value->elements || ValueKind(value) == VESK_TSTRING) return false;
            sources[n] = value;
        } else if (arg->kind != VESK_TOKEN_INTEGER && arg->kind != VESK_TOKEN_REAL) {
            return false;
        }
    }
    union Literal {
        int32_t integer;
        float real;
    } literals[kMaxLentOperands];
    vesk_value_t *callee = PushSlot(state);
    callee->type = &vesk_types[VESK_TCFUNCTION];
    int i = 0;
    for (vesk_token_t *arg = token->args; arg; arg = arg->next, i++) {
        vesk_value_t *slot = PushSlot(state);
        if (sources[i]) {
            *slot = *sources[i];
        } else if (arg->kind == VESK_TOKEN_INTEGER) {
            literals[i].integer = LiteralInteger(arg);
            slot->type = &vesk_types[VESK_TINTEGER];
            slot->data = &literals[i].integer;
        } else {
            literals[i].real = LiteralReal(arg);
            slot->type = &vesk_types[VESK_TREAL];
            slot->data = &literals[i].real;
        }
    }
    vesk_value_t *const saved_base = state->base;
    state->base = callee;
    int results = vesk_operators[op].function(state, nullptr);
    for (int k = 1; k <= n; k++) state->stack[callee_index + uint32_t(k)] = vesk_value_t{};  // lent, not owned
    Settle(state, callee_index, -1, results, saved_base);
    return true;
}

// find_function through the call token's cache: function chains, like global chains, only grow at
// their head, and their nodes live as long as the tokens.
vesk_function_t *FindFunctionOf(vesk_state_t *state, vesk_token_t *token) {
    return token->text ? FindInChainsOf(state->function_buckets, token, token->text) : nullptr;
}

}  // namespace

namespace vesk {

int32_t RunScript(vesk_state_t *state, vesk_function_t *function, uint32_t callee_index, int n);
void CallScript(vesk_state_t *state, vesk_function_t *function, uint32_t callee_index, int n);

// Operator names all start with "__"; comparing two more characters first skips most comparisons.
int FindOperator(const char *name) {
    if (name[0] != '_' || name[1] != '_' || !name[2]) return -1;
    for (int i = 0; i < kOperatorCount; i++) {
        const char *candidate = vesk_operators[i].name;
        if (candidate[2] == name[2] && candidate[3] == name[3] && SameName(candidate, name)) return i;
    }
    return -1;
}

// Swap rows of the operators, looked up once per installed table instead of at every operator call;
// each thread keeps its own copy, so states driven from two threads share nothing here.
const vesk_swap_t *OperatorSwapRow(int op) {
    struct Rows {
        const vesk_swap_t *table;
        const vesk_swap_t *rows[kOperatorCount];
    };
    static thread_local Rows cache __attribute__((tls_model("initial-exec"))){};
    if (cache.table != vesk_host.host_swaps) {
        cache.table = vesk_host.host_swaps;
        for (int i = 0; i < kOperatorCount; i++) cache.rows[i] = FindSwap(vesk_operators[i].name);
    }
    return cache.rows[op];
}

void EvalOne(vesk_state_t *state, vesk_token_t *expression) {
    int pushed = vesk_dotoken(state, expression);
    if (pushed == 0) vesk_pushnull(state);
    else if (pushed > 1) vesk_discard(state, pushed - 1);  // keep the first value
}

namespace {

// AnyLaned, inline: asked at every call whose arguments took the general path.
inline bool ArgumentsLaned(const vesk_state_t *state, int n) {
    for (const vesk_value_t *arg = &state->stack[state->top - uint32_t(n)]; n > 0; n--, arg++)
        if (arg->lanes) return true;
    return false;
}

// A bound native in its callee slot, as CallImpl calls it; the state's base is the callee slot.
__attribute__((always_inline)) inline int RunNative(vesk_state_t *state, vesk_function_t *function,
                                                   uint32_t callee_index, int n) {
    vesk_state_t *root = Root(state);
    SwapArguments(state, callee_index, n, function->always_mask, function->ifcode_mask);
    CheckMemory(state);
    const char *saved_native = root->native_name;
    root->native_name = function->name;
    int results = function->host_function(state, function->name);
    root->native_name = saved_native;
    if (results > 0 && uint32_t(results) < state->top - callee_index)
        SwapResult(&state->stack[state->top - uint32_t(results)], function->always_mask, function->ifcode_mask);
    return results;
}

// The call of a bound native that VM_EvalCall pushed with its n arguments, inside a run that has
// its unwind point already: CallImpl's work without finding out again what the callee is. False,
// having done nothing, when the stack no longer holds that call (ProtectedCall then takes it).
bool CallNative(vesk_state_t *state, vesk_function_t *function, uint32_t callee_index, int n) {
    const vesk_state_t *root = Root(state);
    if (!(root->running || root->in_protected) || state->top != callee_index + uint32_t(n) + 1) return false;
    vesk_value_t *callee = &state->stack[callee_index];
    if (callee->type != &vesk_types[VESK_TCODE] || callee->data != function || !function->host_function)
        return false;
    vesk_value_t *const saved_base = state->base;
    state->base = callee;
    int results = RunNative(state, function, callee_index, n);
    if (results == 1 && state->top > callee_index + 1) {  // Settle of the commonest native, inline
        vesk_value_t *const stack = state->stack;
        const uint32_t result = state->top - 1;
        if (callee->locals) ReleaseCallVariables(state, callee);
        ReleaseSlot(callee);
        for (uint32_t i = callee_index + 1; i < result; i++) {
            ReleaseSlot(&stack[i]);
            stack[i] = vesk_value_t{};
        }
        *callee = stack[result];
        stack[result] = vesk_value_t{};
        state->top = callee_index + 1;
        state->base = saved_base;
        return true;
    }
    Settle(state, callee_index, -1, results, saved_base);
    return true;
}

}  // namespace

int CallImpl(vesk_state_t *state, int n, const char *name) {
    if (n < 0) n = 0;
    if (uint32_t(n) + 1 > state->top) return 0;
    const uint32_t callee_index = state->top - uint32_t(n) - 1;
    vesk_value_t *const saved_base = state->base;
    vesk_value_t *callee = &state->stack[callee_index];
    vesk_state_t *root = Root(state);
    state->base = callee;

    int results = 0;
    int32_t first_result = -1;
    const int kind = ValueKind(callee);
    if (kind == VESK_TCFUNCTION && callee->data) {
        vesk_cfunction_t function;
        std::memcpy(&function, callee->data, sizeof function);
        CheckMemory(state);
        const char *saved_native = root->native_name;
        if (name) root->native_name = name;
        results = function(state, name);
        root->native_name = saved_native;
    } else if (kind == VESK_TCODE && callee->data) {
        auto *function = static_cast<vesk_function_t *>(callee->data);
        if (function->native) {
            if (!function->host_function) {
                vesk_missingcall(state, function->name, 1);
            } else {
                results = RunNative(state, function, callee_index, n);
            }
        } else if (!StackExhausted(state)) {
            first_result = RunScript(state, function, callee_index, n);
            results = int(state->top) - first_result;
        }
    }

    return Settle(state, callee_index, first_result, results, saved_base);
}

int32_t RunScript(vesk_state_t *state, vesk_function_t *function, uint32_t callee_index, int n) {
    int32_t compiled_result;
    if (RunCompiled(state, function, callee_index, n, &compiled_result)) return compiled_result;
    vesk_value_t *callee = &state->stack[callee_index];
    vesk_state_t *root = Root(state);
    BindParameters(state, callee, function, callee_index, n);
    CheckMemory(state);
    callee->perplayer_call = currentplayer != nullptr;
    callee->returning = 0;
    callee->exit = 0;
    callee->return_mark = -1;
    vesk_function_t *saved_function = root->function;
    root->function = function;
    eval_TOKENS(state, function->body);
    root->function = saved_function;
    if (callee->return_mark >= 0 && uint32_t(callee->return_mark) > callee_index &&
        uint32_t(callee->return_mark) <= state->top)
        return callee->return_mark;
    return int32_t(state->top);
}

// CallImpl of a script function in its callee slot, for a call that needs no unwind point of its own.
void CallScript(vesk_state_t *state, vesk_function_t *function, uint32_t callee_index, int n) {
    vesk_value_t *const saved_base = state->base;
    state->base = &state->stack[callee_index];
    int32_t first_result = -1;
    int results = 0;
    if (!StackExhausted(state)) {
        first_result = RunScript(state, function, callee_index, n);
        results = int(state->top) - first_result;
    }
    Settle(state, callee_index, first_result, results, saved_base);
}

void DoReturn(vesk_state_t *state, vesk_token_t *expression, vesk_function_t *function) {
    int pushed = vesk_dotoken(state, expression);
    if (pushed != 1 || !function || !function->return_type) return;
    vesk_value_t *value = &state->stack[state->top - 1];
    if (value->lanes) return;
    const int want = RootKind(function->return_type);
    const int have = ValueKind(value);
    if (want == VESK_TINTEGER && have == VESK_THANDLE) {
        int32_t id = value->data && vesk_host.host_handleid ? vesk_host.host_handleid(value->data) : 0;
        if (id != 0) RememberHandleId(state, id, value);
        SetInteger(value, id);
    } else if (want == VESK_THANDLE && have == VESK_TINTEGER) {
        int32_t id = IntegerOf(value);
        const vesk_value_t *stored = id ? LookupHandleId(state, id) : nullptr;
        if (id && !stored)
            std::fprintf(stderr, "VESK return bug: no handle has id %d (%s)\n", id,
                         function->name ? function->name : "?");
        SetNullHandle(value, function->return_type);
        if (stored) {
            value->type = stored->type;
            vesk_copy(value, stored);
        }
    }
}

}  // namespace vesk

extern "C" {

uint32_t vesk_rawcode_swap(uint32_t value) { return __builtin_bswap32(value); }

int vesk_call_impl(vesk_state_t *state, int n) { return CallImpl(state, n, nullptr); }

int VM_EvalCall(vesk_state_t *state, vesk_token_t *token) {
    const char *name = token->text;
    if (name && name[0] == 'C' && token->args && std::strcmp(name, "CommentString") == 0) {
        std::fputs(token->args->text ? token->args->text : "", stdout);
        std::fputc('\n', stdout);
        return 0;
    }
    const uint32_t callee_index = state->top;
    const bool operator_name = name && name[0] == '_' && name[1] == '_';
    vesk_function_t *function = operator_name && !operator_named_functions ? nullptr : FindFunctionOf(state, token);
    if (function) {
        if (function->native && !function->host_function) {
            vesk_missingcall(state, function->name, 1);
            return 0;
        }
        vesk_value_t *callee = PushSlot(state);  // vesk_pushfunction
        if (!callee) return 0;
        callee->type = &vesk_types[VESK_TCODE];
        callee->data = function;
        bool plain = true;
        int n = EvalArguments(state, token->args, &plain);
        if (function->native) {
            if (!plain && ArgumentsLaned(state, n)) CallPerPlayer(state, n, function->name);
            else if (!CallNative(state, function, callee_index, n)) vesk::ProtectedCall(state, n, nullptr);
        } else if (Root(state)->running || Root(state)->in_protected) {
            CallScript(state, function, callee_index, n);  // no unwind point of its own to set
        } else {
            vesk::ProtectedCall(state, n, nullptr);
        }
        return int(state->top - callee_index);
    }
    if (!name) {
        vesk_missingcall(state, name, 0);
        return 0;
    }
    const int op = TokenOperator(token);
    vesk_cfunction_t host_function = op >= 0 ? vesk_operators[op].function : FindHostNative(name);
    if (!host_function) {
        vesk_missingcall(state, name, 0);
        return 0;
    }
    const vesk_swap_t *swap = op >= 0 ? OperatorSwap(op) : FindSwap(name);
    if (op >= 0 && !swap) {
        if (RunWithLentOperands(state, token, op, callee_index)) return int(state->top - callee_index);
        // Operators run directly: their callee slot needs no box unless a lane loop copies it.
        vesk_value_t *callee = PushSlot(state);
        if (!callee) return 0;
        callee->type = &vesk_types[VESK_TCFUNCTION];
        bool plain = true;
        int n = EvalArguments(state, token->args, &plain);
        if (!plain && ArgumentsLaned(state, n)) {
            vesk_store_value(&state->stack[callee_index], &host_function, sizeof host_function);
            CallPerPlayer(state, n, nullptr);
        } else if (!CombineOperands(state, op, callee_index, n)) {
            vesk_value_t *const saved_base = state->base;
            state->base = &state->stack[callee_index];
            int results = host_function(state, nullptr);
            Settle(state, callee_index, -1, results, saved_base);
        }
        return int(state->top - callee_index);
    }
    if (!vesk_pushcfunction(state, host_function)) return 0;
    bool plain = true;
    int n = EvalArguments(state, token->args, &plain);
    if (swap) SwapArguments(state, callee_index, n, swap->always_mask, swap->ifcode_mask);
    const char *call_name = op >= 0 ? nullptr : name;  // only natives see their name
    if (!plain && ArgumentsLaned(state, n)) CallPerPlayer(state, n, call_name);
    else vesk::ProtectedCall(state, n, call_name);
    if (swap && state->top > callee_index) SwapResult(&state->stack[state->top - 1], swap->always_mask, swap->ifcode_mask);
    return int(state->top - callee_index);
}

}  // extern "C"
