// vesk_eval_stmt.cpp -- statement lists, loops with their pass limit, conditionals, set and call
// statements, and the protected run of a loaded program's declarations.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "vesk_api.h"
#include "vesk_error.h"
#include "vesk_eval.h"
#include "vesk_eval_fast.h"
#include "vesk_eval_loop.h"
#include "vesk_lanes.h"
#include "vesk_memory.h"
#include "vesk_state.h"
#include "vesk_type.h"
#include "vesk_value.h"

namespace {

using namespace vesk;

using StatementEvaluator = void (*)(vesk_state_t *, vesk_token_t *);

struct TokenEval {
    const char *name;
    int kind;
    StatementEvaluator evaluator;
};

constexpr TokenEval token_eval[] = {
    {"TYPEDEF", VESK_TOKEN_TYPEDEF, eval_TYPEDEF}, {"FUNCTION", VESK_TOKEN_FUNCTION, eval_FUNCTION},
    {"VARDECL", VESK_TOKEN_VARDECL, eval_VARDECL}, {"GLOBAL", VESK_TOKEN_GLOBAL, eval_GLOBAL},
    {"CALL", VESK_TOKEN_CALL, eval_CALL},          {"IF", VESK_TOKEN_IF, eval_IF},
    {"SET", VESK_TOKEN_SET, eval_SET},             {"LOOP", VESK_TOKEN_LOOP, eval_LOOP},
};

struct Assignment {
    vesk_value_t *target;
    vesk_token_t *value;
    const char *global_name;  // set for globals: they notify the host of changes
    const char *op;           // combined assignment; the parser leaves it NULL
    bool lane_aware;
};

// The assignment of a value computed without the stack, when no lane takes part; false when the
// general path must run (it evaluates the value again, which has no side effects).
bool AssignScalar(vesk_state_t *state, const Assignment &assignment, const Scalar &scalar) {
    vesk_value_t *target = assignment.target;
    if (assignment.lane_aware && currentplayer && CurrentLane() >= 0) return false;
    const bool notify = assignment.global_name && vesk_host.host_globalchanged;
    const float old_value = notify ? vesk_numbervalue(target) : 0.0f;
    if (!CopyScalar(target, scalar)) return false;
    CheckMemory(state);
    if (notify) {
        int kind = RootKind(target->type);
        if (kind == VESK_TINTEGER || kind == VESK_TREAL)
            vesk_host.host_globalchanged(assignment.global_name, old_value, vesk_numbervalue(target));
    }
    return true;
}

// The characters of a string operand that needs no evaluation: a string variable (a null one reads
// as empty) or a literal without escapes (pushing it would fold nothing).
bool StringOperand(vesk_state_t *state, vesk_token_t *token, const char **text) {
    if (token->kind == VESK_TOKEN_STRING) {
        if (!(token->cache_flags & kStringChecked)) {
            token->cache_flags |= kStringChecked;
            if (token->text && std::strchr(token->text, '\\')) token->cache_flags |= kStringFolds;
        }
        if (token->cache_flags & kStringFolds) return false;
        *text = token->text ? token->text : "";
        return true;
    }
    if (token->kind != VESK_TOKEN_IDENTIFIER || (token->flags & VESK_FLAG_FUNCREF)) return false;
    bool is_global = false;
    const vesk_value_t *value = FindVariableOf(state, token, token->text, &is_global);
    if (!value || value->lanes || value->elements || !value->type || RootKind(value->type) != VESK_TSTRING)
        return false;
    *text = value->data ? static_cast<const char *>(value->data) : "";
    return true;
}

// The forms StringOperand reads: a string literal or a variable.
bool StringOperandForm(const vesk_token_t *token) {
    return token->kind == VESK_TOKEN_STRING ||
           (token->kind == VESK_TOKEN_IDENTIFIER && !(token->flags & VESK_FLAG_FUNCREF));
}

// `set s = a + b` over string variables and literals, the form that builds texts: the joined and
// folded text goes straight into the target's new box, where the general path copies the first
// operand onto the stack, joins, and copies the result once more into the target.
bool AssignConcatenation(vesk_state_t *state, const Assignment &assignment) {
    constexpr int kAdd = 0;        // "__add" in vesk_operators
    constexpr uint32_t kRoom = 4;  // callee, two operands and the result on the general path
    vesk_token_t *value = assignment.value;
    if (!value || value->kind != VESK_TOKEN_CALL || TokenOperator(value) != kAdd || operator_named_functions ||
        OperatorSwap(kAdd) || state->top + kRoom > VESK_STACK_SIZE)
        return false;
    vesk_token_t *first = value->args;
    vesk_token_t *second = first ? first->next : nullptr;
    // A second operand of another form (a call, mostly) ends the attempt before the target is read.
    if (!second || second->next || !StringOperandForm(second)) return false;
    vesk_value_t *target = assignment.target;
    if (target->lanes || target->elements || !target->type || StorageKind(target->type) != VESK_TSTRING) return false;
    if (assignment.lane_aware && currentplayer && CurrentLane() >= 0) return false;
    const char *a, *b;
    if (!StringOperand(state, first, &a) || !StringOperand(state, second, &b)) return false;
    const GrowingString grown = Growing();
    vesk_state_t *root = Root(state);
    // set s = s + b, with s built here during this call
    const bool growing = a == grown.box && target->data == grown.box && grown.owner == target &&
                         (root->in_protected || root->running);
    const size_t la = growing ? grown.length : std::strlen(a), lb = std::strlen(b);
    if (la > kMaxStringLength || lb > kMaxStringLength - la) return false;  // the general path raises
    const bool b_clean = !std::memchr(b, '\\', lb);
    if (growing && grown.clean && b_clean && la + lb < grown.capacity) {
        // Nothing to fold: the joined text is the box's text with b after it.
        std::memcpy(grown.box + la, b, lb);
        grown.box[la + lb] = '\0';
        Growing().length = la + lb;
        return true;
    }
    const bool a_clean = growing ? grown.clean : !std::memchr(a, '\\', la);
    const bool appending = a == target->data && a;
    // An appended text gets room for as much again, so a loop of appends copies it only now and then.
    size_t capacity = la + lb + 1;
    if (appending) capacity = capacity * 2 < kMaxStringLength + 1 ? capacity * 2 : kMaxStringLength + 1;
    auto *text = static_cast<char *>(Alloc(capacity));
    if (!text) {
        allocation_failed = false;  // the general path tries again and reports its own failure
        return false;
    }
    std::memcpy(text, a, la);
    std::memcpy(text + la, b, lb);
    size_t length = la + lb;
    bool clean = a_clean && b_clean;
    if (!clean) {
        removeDoubleBackslashes(text);
        length = std::strlen(text);
        clean = !std::memchr(text, '\\', length);
    }
    vesk_setnull(target);  // after the copy: the first operand may be the target itself
    target->data = text;
    if (appending) Growing() = GrowingString{target, text, length, capacity, clean};
    return true;
}

// The copy of a pushed value that dies right after it, into a target of its very type: the target
// takes the value's box, which holds what the copy would. False, having done nothing, for any
// other pair (lanes, elements, handles, conversions), which the general copy handles.
bool MoveInto(vesk_value_t *target, vesk_value_t *source) {
    if (!source->type || target->type != source->type || target->lanes || target->elements || target->handle ||
        source->lanes || source->elements || source->handle)
        return false;
    const int kind = RootKind(source->type);
    if (kind != VESK_TINTEGER && kind != VESK_TREAL && kind != VESK_TBOOLEAN && kind != VESK_TSTRING) return false;
    Free(target->data);
    target->data = source->data;
    source->data = nullptr;
    return true;
}

void SetValue(vesk_state_t *state, const Assignment &assignment) {
    const uint32_t height = state->top;
    if (assignment.op) {
        bool is_operator = false;
        vesk_cfunction_t function = nullptr;
        for (const vesk_native_t *row = vesk_operators; row->name; row++)
            if (std::strcmp(row->name, assignment.op) == 0) function = row->function, is_operator = true;
        if (!is_operator) return;
        vesk_pushcfunction(state, function);
        vesk_pushvalue(state, assignment.target);
        EvalOne(state, assignment.value);
        ProtectedCall(state, 2, nullptr);
    } else {
        Scalar scalar;
        if (TryScalar(state, assignment.value, &scalar) && AssignScalar(state, assignment, scalar)) return;
        if (AssignConcatenation(state, assignment)) return;
        vesk_token_t *value = assignment.value;  // a call that is never scalar: vesk_dotoken's next step
        if (value && value->kind == VESK_TOKEN_CALL && (value->cache_flags & kNotScalar) && StackRoom())
            VM_EvalCall(state, value);
        else
            vesk_dotoken(state, value);
    }
    if (state->top <= height) return;  // a call that returned nothing leaves the target as it was
    const bool notify = assignment.global_name && vesk_host.host_globalchanged;
    const float old_value = notify ? vesk_numbervalue(assignment.target) : 0.0f;
    vesk_value_t *pushed = &state->stack[state->top - 1];
    const bool laned = assignment.lane_aware && currentplayer && CurrentLane() >= 0;
    const bool moved = !laned && MoveInto(assignment.target, pushed);
    if (!moved) Assign(assignment.target, pushed, assignment.lane_aware);
    if (moved && state->top == height + 1 && !pushed->data && !pushed->element_index && !pushed->locals) {
        state->top = height;  // its box went to the target: the slot holds nothing left to release
        *pushed = vesk_value_t{};
    } else {
        vesk_discard(state, int(state->top - height));
    }
    CheckMemory(state);
    if (notify) {
        int kind = RootKind(assignment.target->type);
        if (kind == VESK_TINTEGER || kind == VESK_TREAL)
            vesk_host.host_globalchanged(assignment.global_name, old_value, vesk_numbervalue(assignment.target));
    }
}

void SetArrayValue(vesk_state_t *state, vesk_token_t *statement, const Assignment &assignment) {
    int32_t index;
    if (TryIndex(state, statement->index, &index)) {
        vesk_value_t *element = ensure_array_value(assignment.target, index);
        CheckMemory(state);
        if (!element) return;
        Scalar scalar;
        if (TryScalar(state, assignment.value, &scalar) &&
            !(assignment.lane_aware && currentplayer && CurrentLane() >= 0) && CopyScalar(element, scalar)) {
            CheckMemory(state);
            return;
        }
        EvalOne(state, assignment.value);
        Assign(element, &state->stack[state->top - 1], assignment.lane_aware);
        vesk_discard(state, 1);
        CheckMemory(state);
        return;
    }
    EvalOne(state, statement->index);
    if (state->stack[state->top - 1].lanes && !currentplayer && vesk_host.host_player) {
        vesk_discard(state, 1);
        void *const saved = currentplayer;
        for (int slot = 0; slot < VESK_LANES; slot++) {
            if (!CountedSlot(slot)) continue;
            currentplayer = SlotPlayer(slot);
            Assignment lane = assignment;
            lane.lane_aware = true;
            SetArrayValue(state, statement, lane);
        }
        currentplayer = saved;
        return;
    }
    index = PopIndex(state);
    vesk_value_t *element = ensure_array_value(assignment.target, index);
    CheckMemory(state);
    if (!element) return;
    EvalOne(state, assignment.value);
    Assign(element, &state->stack[state->top - 1], assignment.lane_aware);
    vesk_discard(state, 1);
    CheckMemory(state);
}

}  // namespace

namespace vesk {

constinit __attribute__((tls_model("initial-exec"))) thread_local uint64_t step_budget{};

// Runs `return`: results start at the current top; the call's return conversion applies.
void RunReturn(vesk_state_t *state, vesk_token_t *statement) {
    state->base->returning = 1;
    state->base->return_mark = int32_t(state->top);
    DoReturn(state, statement->body, Root(state)->function);
}

// Truth of an exitwhen condition; a condition that pushed nothing is false.
bool ExitCondition(vesk_state_t *state, vesk_token_t *statement) {
    Scalar scalar;
    if (TryScalar(state, statement->condition, &scalar)) return ScalarTruth(scalar);
    int pushed = vesk_dotoken(state, statement->condition);
    if (pushed == 0) return false;
    bool truth = vesk_toboolean(state, -1) != 0;
    vesk_discard(state, pushed);
    return truth;
}

void RaiseLoopLimit(vesk_state_t *state) {
    constexpr size_t kLoopMessageSize = 200;
    vesk_state_t *root = Root(state);
    const char *name = root->function && root->function->name ? root->function->name : vesk_currentfunctionname(state);
    char message[kLoopMessageSize];
    std::snprintf(message, sizeof message, "loop iteration limit reached in %s; thread ended like retail's op limit",
                  name ? name : "?");
    vesk_rterror(state, message);
}

}  // namespace vesk

extern "C" {

void eval_SINGLETOKEN(vesk_state_t *state, vesk_token_t *token) {
    switch (token->kind) {  // the rows of token_eval most statements take, without the search
        case VESK_TOKEN_SET: eval_SET(state, token); return;
        case VESK_TOKEN_CALL: eval_CALL(state, token); return;
        case VESK_TOKEN_IF: eval_IF(state, token); return;
        case VESK_TOKEN_LOOP: eval_LOOP(state, token); return;
        default: break;
    }
    for (const TokenEval &row : token_eval)
        if (row.kind == token->kind) {
            row.evaluator(state, token);
            return;
        }
    std::fprintf(stderr, "Can't evaluate token of type %d\n", token->kind);
}

void eval_TOKENS(vesk_state_t *state, vesk_token_t *list) {
    if (StackExhausted(state)) return;
    for (vesk_token_t *statement = list; statement; statement = statement->next) {
        vesk_value_t *base = state->base;
        if (base->returning || base->exit || Sleeping(state)) return;
        CountStep(state);
        if (statement->kind == VESK_TOKEN_RETURN) {
            RunReturn(state, statement);
        } else if (statement->kind == VESK_TOKEN_EXITWHEN) {
            if (ExitCondition(state, statement)) {
                state->base->exit = 1;
                return;
            }
        } else {
            eval_SINGLETOKEN(state, statement);
            CheckMemory(state);
            if (Sleeping(state)) return;
        }
    }
}

void eval_LOOP(vesk_state_t *state, vesk_token_t *token) {
    if (RunLoopPlan(state, token)) return;
    for (int passes = 0;;) {
        CountStep(state);
        for (vesk_token_t *statement = token->body; statement; statement = statement->next) {
            vesk_value_t *base = state->base;
            if (base->returning || Sleeping(state)) return;
            CountStep(state);
            if (base->exit) {
                base->exit = 0;
                return;
            }
            if (statement->kind == VESK_TOKEN_RETURN) {
                RunReturn(state, statement);
                return;
            }
            if (statement->kind == VESK_TOKEN_EXITWHEN) {
                if (ExitCondition(state, statement)) return;
                continue;
            }
            eval_SINGLETOKEN(state, statement);
            CheckMemory(state);
            if (Sleeping(state)) return;
            if (state->base->exit) {
                state->base->exit = 0;
                return;
            }
        }
        if (++passes >= kLoopPassLimit) {
            RaiseLoopLimit(state);
            return;
        }
    }
}

void eval_IF(vesk_state_t *state, vesk_token_t *token) {
    for (vesk_token_t *branch = token; branch; branch = branch->next_branch) {
        if (!branch->condition) {
            eval_TOKENS(state, branch->body);
            return;
        }
        uint32_t mask;
        Scalar scalar;
        if (TryScalar(state, branch->condition, &scalar)) {
            mask = ScalarTruth(scalar) ? kAllLanes : 0;
        } else {
            EvalOne(state, branch->condition);
            mask = TruthMask(&state->stack[state->top - 1]);
            vesk_discard(state, 1);
        }
        if (mask == kAllLanes) {
            eval_TOKENS(state, branch->body);
            return;
        }
        if (mask != 0) {
            RunPerPlayerIf(state, branch, mask);
            return;
        }
    }
}

void eval_CALL(vesk_state_t *state, vesk_token_t *token) {
    int pushed = vesk_dotoken(state, token);
    vesk_discard(state, pushed);
}

void eval_SET(vesk_state_t *state, vesk_token_t *token) {
    Assignment assignment{};
    assignment.value = token->value;
    assignment.op = token->text;
    bool is_global = false;
    assignment.target = FindVariableOf(state, token, token->text2, &is_global);
    if (!assignment.target) {
        std::fprintf(stderr, "Can't find variable %s\n", token->text2 ? token->text2 : "(null)");
        return;
    }
    if (is_global) {
        assignment.global_name = token->text2;
        assignment.lane_aware = true;
    } else {
        assignment.lane_aware = !state->base->perplayer_call;
    }
    if (token->index) SetArrayValue(state, token, assignment);
    else SetValue(state, assignment);
}

void vesk_evalprogram(vesk_state_t *state, vesk_token_t *list) {
    vesk_state_t *volatile root = Root(state);
    if (root->running || root->in_protected) {
        for (vesk_token_t *declaration = list; declaration; declaration = declaration->next)
            eval_SINGLETOKEN(state, declaration);
        return;
    }
    const uint32_t height = state->top;
    vesk_value_t *const saved_base = state->base;
    void *const saved_player = currentplayer;
    root->in_protected = 1;
    vesk_token_t *volatile declaration = list;
    allocation_failed = false;  // an earlier failure was reported where it happened
    Growing() = GrowingString{};  // a box built in an earlier call may have gone on another thread
    const bool cached = BeginBoxCache();
    if (setjmp(root->unwind) == 0) {
        while (declaration) {
            eval_SINGLETOKEN(state, declaration);
            CheckMemory(state);
            declaration = declaration->next;
        }
    }
    root->in_protected = 0;
    if (state->top > height) vesk_discard(state, int(state->top - height));
    state->base = saved_base;
    currentplayer = saved_player;
    EndBoxCache(cached);
}

}  // extern "C"
