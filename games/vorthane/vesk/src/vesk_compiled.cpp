// vesk_compiled.cpp -- running compiled forms: the general evaluator's steps over frame slots.
// Each step below names the general path's step it stands for. Heights are the value-stack top the
// general path would have at that point; the slots it would fill stay zero here and the stack's
// top is never moved, so an error unwinds exactly as before (CutStack finds nothing to release).
#include "vesk_compiled.h"

#include <cstring>

#include "vesk_api.h"
#include "vesk_compiled_form.h"
#include "vesk_eval.h"
#include "vesk_eval_fast.h"
#include "vesk_memory.h"
#include "vesk_state.h"

namespace vesk {

namespace {

constexpr Cell kNull{0, 1};

enum class Flow { Next, Exit, Return };

// PushSlot's error when the stack is full. It always unwinds: a compiled form only runs where an
// unwind point is set.
Cell Overflow(vesk_state_t *state) {
    vesk_rterror(state, "stack overflow");
    return kNull;
}

// vesk_copy of a number or boolean into a variable of the target kind (CopyScalar's rules).
inline Cell Convert(int target, int source, Cell value) {
    if (value.null || target == source) return value;
    switch (target) {
        case VESK_TREAL: return Cell{FloatBits(source == VESK_TINTEGER ? float(int32_t(value.bits)) : 0.0f), 0};
        case VESK_TINTEGER: return Cell{source == VESK_TBOOLEAN ? (value.bits & 0xFF) : value.bits, 0};
        default: return Cell{value.bits & 0xFF, 0};
    }
}

inline bool Truth(int kind, Cell value) {
    if (value.null) return false;
    switch (kind) {
        case VESK_TINTEGER: return value.bits != 0;
        case VESK_TREAL: return BitsFloat(value.bits) != 0.0f;
        default: return (value.bits & 0xFF) != 0;
    }
}

inline Cell Boolean(bool value) { return Cell{value ? 1u : 0u, 0}; }

// The operator over its operands' readings; the integer forms inline, the rest by the shared rules.
__attribute__((noinline)) Cell ApplySlow(const Expr *e, Cell a, Cell b) {
    const Scalar x{&vesk_types[e->a->kind], e->a->kind, a.null != 0, a.bits};
    const Scalar y = e->b ? Scalar{&vesk_types[e->b->kind], e->b->kind, b.null != 0, b.bits} : Scalar{};
    Scalar out;
    if (!ApplyOperator(e->op, x, y, &out)) return kNull;  // not compiled: the operators that can fail
    return Cell{out.bits, out.null};
}

__attribute__((always_inline)) inline Cell Apply(const Expr *e, Cell a, Cell b) {
    if (e->integers && !a.null && !b.null) {
        const uint32_t x = a.bits, y = b.bits;
        switch (e->op) {
            case Add: return Cell{x + y, 0};
            case Sub: return Cell{x - y, 0};
            case Mul: return Cell{x * y, 0};
            case Eq: return Boolean(x == y);
            case Ne: return Boolean(x != y);
            case Lt: return Boolean(int32_t(x) < int32_t(y));
            case Le: return Boolean(int32_t(x) <= int32_t(y));
            case Gt: return Boolean(int32_t(x) > int32_t(y));
            case Ge: return Boolean(int32_t(x) >= int32_t(y));
            default: break;
        }
    }
    return ApplySlow(e, a, b);
}

__attribute__((always_inline)) inline bool IsLeaf(const Expr *e) { return e->form <= ExprForm::Local; }
__attribute__((always_inline)) inline Cell Leaf(const Expr *e, const Cell *cells) {
    return e->form == ExprForm::Const ? e->value : cells[e->slot];
}

// An expression with no call below, once the stack has its room (TryScalar's reading). Operands
// that are literals or variables are read in place: most operators have nothing deeper.
Cell Pure(const Expr *e, const Cell *cells) {
    if (IsLeaf(e)) return Leaf(e, cells);
    if (e->form == ExprForm::Logic) {
        const bool left = Truth(e->a->kind, Pure(e->a, cells));
        if (left == bool(e->op)) return Boolean(left);
        return Boolean(Truth(e->b->kind, Pure(e->b, cells)));
    }
    const Cell a = IsLeaf(e->a) ? Leaf(e->a, cells) : Pure(e->a, cells);
    const Cell b = !e->b ? kNull : IsLeaf(e->b) ? Leaf(e->b, cells) : Pure(e->b, cells);
    return Apply(e, a, b);
}

class Runner {
public:
    explicit Runner(vesk_state_t *state) : state_(state), root_(Root(state)) {}

    // The function's body on its frame, starting at height h; its result.
    Cell Body(const Form *form, Cell *cells, uint32_t h) {
        vesk_function_t *const saved = root_->function;
        root_->function = form->function;
        Cell result = kNull;
        List(form, form->body, cells, h, &result);  // every path returns (see vesk_compile.cpp)
        root_->function = saved;
        return result;
    }

private:
    // An expression evaluated at height h, raising what the general path raises on the way.
    __attribute__((always_inline)) Cell Eval(const Expr *e, const Cell *cells, uint32_t h) {
        // TryScalar: with the room it checks, nothing below can overflow.
        if (e->pure && h + e->need <= VESK_STACK_SIZE) {
            if (IsLeaf(e)) return Leaf(e, cells);
            if (e->shallow) return Apply(e, Leaf(e->a, cells), e->b ? Leaf(e->b, cells) : kNull);
            return Pure(e, cells);
        }
        return Checked(e, cells, h);
    }

    // The general path's steps one by one: calls, and expressions near the top of the stack.
    __attribute__((noinline)) Cell Checked(const Expr *e, const Cell *cells, uint32_t h) {
        switch (e->form) {
            case ExprForm::Call: return Call(e, cells, h);
            case ExprForm::Logic: {  // VM_EvalLogic: each side where the result goes
                const bool left = Truth(e->a->kind, Eval(e->a, cells, h));
                if (left == bool(e->op)) return Boolean(left);
                return Boolean(Truth(e->b->kind, Eval(e->b, cells, h)));
            }
            case ExprForm::Op: {  // VM_EvalCall of an operator: callee, operands above it, result
                if (h >= VESK_STACK_SIZE) return Overflow(state_);
                const Cell a = Eval(e->a, cells, h + 1);
                const Cell b = e->b ? Eval(e->b, cells, h + 2) : kNull;
                if (h + (e->b ? 2u : 1u) + 2u > VESK_STACK_SIZE) return Overflow(state_);
                return Apply(e, a, b);
            }
            default: return Overflow(state_);  // a literal or variable pushed onto a full stack
        }
    }

    // VM_EvalCall of a script function, CallScript and RunScript; the result lies at h after.
    Cell Call(const Expr *e, const Cell *cells, uint32_t h) {
        if (h >= VESK_STACK_SIZE) return Overflow(state_);  // vesk_pushfunction
        const Form *callee = e->callee;
        Cell frame[kMaxSlots];
        const uint32_t count = e->count;
        for (uint32_t i = 0; i < count; i++) {
            const Expr *arg = e->args[i];
            frame[i] = Convert(callee->slot_kinds[i], arg->kind, Eval(arg, cells, h + 1 + i));
        }
        for (uint32_t i = count; i < callee->slots; i++) frame[i] = kNull;
        if (StackExhausted(state_)) return kNull;  // CallScript's check of the machine stack
        return Body(callee, frame, h + 1 + count);
    }

    bool Condition(const Expr *e, const Cell *cells, uint32_t h) { return Truth(e->kind, Eval(e, cells, h)); }

    // eval_TOKENS: each statement counted as it starts.
    Flow List(const Form *form, const Stmt *stmt, Cell *cells, uint32_t h, Cell *result) {
        for (; stmt; stmt = stmt->next) {
            CountStep(state_);
            switch (stmt->form) {
                case StmtForm::Return: *result = Eval(stmt->expr, cells, h); return Flow::Return;
                case StmtForm::ExitWhen:
                    if (Condition(stmt->expr, cells, h)) return Flow::Exit;
                    break;
                default: {
                    const Flow flow = One(form, stmt, cells, h, result);
                    if (flow != Flow::Next) return flow;
                }
            }
        }
        return Flow::Next;
    }

    // eval_SINGLETOKEN of the other statements.
    Flow One(const Form *form, const Stmt *stmt, Cell *cells, uint32_t h, Cell *result) {
        switch (stmt->form) {
            case StmtForm::Set:
                cells[stmt->slot] = Convert(form->slot_kinds[stmt->slot], stmt->expr->kind, Eval(stmt->expr, cells, h));
                return Flow::Next;
            case StmtForm::Declare:  // the initializer runs above the declaration's holder slot
                if (h >= VESK_STACK_SIZE) Overflow(state_);
                cells[stmt->slot] =
                    stmt->expr ? Convert(form->slot_kinds[stmt->slot], stmt->expr->kind, Eval(stmt->expr, cells, h + 1))
                               : kNull;
                return Flow::Next;
            case StmtForm::If:
                for (const Branch *branch = stmt->branches; branch; branch = branch->next)
                    if (!branch->condition || Condition(branch->condition, cells, h))
                        return List(form, branch->body, cells, h, result);
                return Flow::Next;
            case StmtForm::Loop: return Loop(form, stmt->body, cells, h, result);
            case StmtForm::Call: Eval(stmt->expr, cells, h); return Flow::Next;
            default: return Flow::Next;
        }
    }

    // eval_LOOP: a pass and each statement counted, the pass limit, exits ending the loop.
    Flow Loop(const Form *form, const Stmt *body, Cell *cells, uint32_t h, Cell *result) {
        for (int passes = 0;;) {
            CountStep(state_);
            for (const Stmt *stmt = body; stmt; stmt = stmt->next) {
                CountStep(state_);
                if (stmt->form == StmtForm::Return) {
                    *result = Eval(stmt->expr, cells, h);
                    return Flow::Return;
                }
                if (stmt->form == StmtForm::ExitWhen) {
                    if (Condition(stmt->expr, cells, h)) return Flow::Next;
                    continue;
                }
                const Flow flow = One(form, stmt, cells, h, result);
                if (flow == Flow::Return) return flow;
                if (flow == Flow::Exit) return Flow::Next;
            }
            if (++passes >= kLoopPassLimit) {
                RaiseLoopLimit(state_);
                return Flow::Next;
            }
        }
    }

    vesk_state_t *state_;
    vesk_state_t *root_;
};

// Whether the host's swap table has a row for any operator: the general path then swaps operands.
bool OperatorSwapsPresent() {
    static thread_local struct {
        const vesk_swap_t *table;
        bool present;
    } cache __attribute__((tls_model("initial-exec"))){};
    if (cache.table != vesk_host.host_swaps) {
        cache.table = vesk_host.host_swaps;
        cache.present = false;
        for (int op = 0; op < kOperatorCount; op++)
            if (OperatorSwapRow(op)) cache.present = true;
    }
    return cache.present;
}

}  // namespace

bool RunCompiled(vesk_state_t *state, vesk_function_t *function, uint32_t callee_index, int n, int32_t *first_result) {
    if (!compiled_calls || operator_named_functions) return false;
    const Form *form = FormFor(state, function);  // first: most functions are refused at once
    if (!form || form->params != n || state->top != callee_index + 1 + uint32_t(n)) return false;
    vesk_state_t *root = Root(state);
    // Errors must unwind (the general path would go on after one that does not), and a sleeping
    // thread's call runs no statement at all.
    if (!(root->in_protected || (root->running && root->running->in_step)) || Sleeping(state)) return false;
    if (vesk_host.host_swaps && OperatorSwapsPresent()) return false;
    Cell frame[kMaxSlots];
    for (int i = 0; i < n; i++) {  // BindParameters: each argument as its parameter takes it
        Scalar argument;
        if (!StackScalar(&state->stack[callee_index + 1 + uint32_t(i)], &argument)) return false;
        frame[i] = Convert(form->slot_kinds[i], argument.kind, Cell{argument.bits, argument.null});
    }
    for (int i = n; i < form->slots; i++) frame[i] = kNull;
    const uint32_t h = state->top;
    const Cell result = Runner(state).Body(form, frame, h);
    // DoReturn's push: the return expression had its room, so the slot is free.
    vesk_value_t *slot = &state->stack[h];
    *slot = vesk_value_t{};
    slot->type = &vesk_types[form->result_kind];
    if (!result.null) slot->data = AllocWord(form->result_kind == VESK_TBOOLEAN ? (result.bits & 0xFF) : result.bits);
    state->top = h + 1;
    CheckMemory(state);
    *first_result = int32_t(h);
    return true;
}

}  // namespace vesk
