// vesk_compile.cpp -- translating a qualifying script function into its compiled form.
// Names resolve as the running call would find them: the locals declared so far, newest first,
// then the parameters in order. Locals must all be declared before the first other statement, so
// that order is the same at every later statement. Anything the form cannot carry refuses the
// function, which then stays on the general path.
//
// Calls are resolved when the form is built, so a function's callees are compiled with it. A
// group of functions that call each other is built optimistically (a call of a function still
// being built takes its declared return type); when any of them is refused, the forms built with
// it are dropped and the group is built again without the refused one, which keeps its refusal
// as a marker for that table.
#include <cstring>
#include <initializer_list>

#include "vesk_api.h"
#include "vesk_compiled.h"
#include "vesk_compiled_form.h"
#include "vesk_eval.h"
#include "vesk_eval_fast.h"
#include "vesk_memory.h"
#include "vesk_state.h"
#include "vesk_type.h"

namespace vesk {

bool compiled_calls = true;

namespace {

constexpr uint32_t kChunkSize = 4096;
constexpr int kMaxSessionForms = 32;
constexpr int kMaxRebuilds = 16;

void *Take(Form *form, size_t size) {
    size = (size + 7) & ~size_t(7);
    Chunk *chunk = form->chunks;
    if (!chunk || chunk->size - chunk->used < size) {
        const size_t header = (sizeof(Chunk) + 7) & ~size_t(7);
        const size_t room = size > kChunkSize - header ? size : kChunkSize - header;
        chunk = static_cast<Chunk *>(Alloc(header + room));
        if (!chunk) return nullptr;
        chunk->next = form->chunks;
        chunk->used = uint32_t(header);
        chunk->size = uint32_t(header + room);
        form->chunks = chunk;
    }
    void *memory = reinterpret_cast<char *>(chunk) + chunk->used;
    chunk->used += uint32_t(size);
    return memory;
}

void FreeChunks(Form *form) {
    while (Chunk *chunk = form->chunks) {
        form->chunks = chunk->next;
        FreeBlock(chunk);
    }
}

// The kind of a built-in number or boolean type; -1 for any other type (user types included).
int ScalarKindOf(const vesk_type_t *type) {
    for (int kind : {VESK_TINTEGER, VESK_TREAL, VESK_TBOOLEAN})
        if (type == &vesk_types[kind]) return kind;
    return -1;
}

struct Session {
    Form *made[kMaxSessionForms];
    int count = 0;
    bool refused = false;
};

Form *FindForm(vesk_function_t *function, const void *table) {
    for (Form *form = static_cast<Form *>(function->compiled); form; form = form->older)
        if (form->table == table) return form;
    return nullptr;
}

int CountForms(const vesk_function_t *function) {
    int count = 0;
    for (const Form *form = static_cast<const Form *>(function->compiled); form; form = form->older) count++;
    return count;
}

Form *Build(vesk_state_t *state, Session &session, vesk_function_t *function);

// One function's translation; `failed` refuses the function.
class Builder {
public:
    Builder(vesk_state_t *state, Session &session, Form *form) : state_(state), session_(session), form_(form) {}

    bool Run() {
        const vesk_function_t *function = form_->function;
        const int result = ScalarKindOf(function->return_type);
        if (function->native || !function->body || result < 0) return false;
        form_->result_kind = uint8_t(result);
        for (const vesk_param_t *param = function->params; param; param = param->next) {
            const int kind = ScalarKindOf(param->type);
            if (kind < 0 || params_ == kMaxSlots) return false;
            names_[params_] = param->name;
            kinds_[params_++] = uint8_t(kind);
        }
        form_->params = uint16_t(params_);
        // The declarations first, each seeing only those before it.
        vesk_token_t *statement = function->body;
        const Stmt *first = nullptr;
        const Stmt **tail = &first;
        for (; statement && statement->kind == VESK_TOKEN_VARDECL; statement = statement->next) {
            Stmt *declare = NewStmt(StmtForm::Declare);
            if (!declare || (statement->flags & VESK_FLAG_ARRAY) || params_ + locals_ == kMaxSlots) return false;
            const int kind = ScalarKindOf(find_type(state_, statement->text));
            if (kind < 0) return false;
            if (statement->value && !(declare->expr = Expression(statement->value))) return false;
            const int slot = params_ + locals_;
            names_[slot] = statement->text2;
            kinds_[slot] = uint8_t(kind);
            locals_++;
            declare->slot = uint16_t(slot);
            *tail = declare;
            tail = &declare->next;
        }
        const Stmt *rest = List(statement, 0, 0);
        if (failed_ || (statement && !rest)) return false;
        *tail = rest;
        if (!AlwaysReturns(first)) return false;
        auto *kinds = static_cast<uint8_t *>(Take(form_, size_t(params_ + locals_) + 1));
        if (!kinds) return false;
        std::memcpy(kinds, kinds_, size_t(params_ + locals_));
        form_->slot_kinds = kinds;
        form_->slots = uint16_t(params_ + locals_);
        form_->body = first;
        return !failed_;
    }

private:
    Stmt *NewStmt(StmtForm form) {
        auto *stmt = static_cast<Stmt *>(Take(form_, sizeof(Stmt)));
        if (!stmt) return Fail<Stmt>();
        *stmt = Stmt{};
        stmt->form = form;
        return stmt;
    }
    Expr *NewExpr(ExprForm form, int kind) {
        auto *expr = static_cast<Expr *>(Take(form_, sizeof(Expr)));
        if (!expr) return Fail<Expr>();
        *expr = Expr{};
        expr->form = form;
        expr->kind = uint8_t(kind);
        expr->pure = 1;
        expr->need = 1;
        return expr;
    }
    template <class T>
    T *Fail() {
        failed_ = true;
        return nullptr;
    }

    // The slot a name means: declared locals newest first, then the parameters; -1 for a global.
    int Resolve(const char *name) const {
        if (!name) return -1;
        for (int slot = params_ + locals_ - 1; slot >= params_; slot--)
            if (names_[slot] && SameName(names_[slot], name)) return slot;
        for (int slot = 0; slot < params_; slot++)
            if (names_[slot] && SameName(names_[slot], name)) return slot;
        return -1;
    }

    const Stmt *List(vesk_token_t *token, int depth, int loops) {
        if (depth > kMaxNesting) return Fail<Stmt>();
        const Stmt *first = nullptr;
        const Stmt **tail = &first;
        for (; token && !failed_; token = token->next) {
            Stmt *stmt = Statement(token, depth, loops);
            if (!stmt) return Fail<Stmt>();
            *tail = stmt;
            tail = &stmt->next;
        }
        return failed_ ? nullptr : first;
    }

    Stmt *Statement(vesk_token_t *token, int depth, int loops) {
        switch (token->kind) {
            case VESK_TOKEN_RETURN: {
                Stmt *stmt = NewStmt(StmtForm::Return);
                if (!stmt || !token->body || !(stmt->expr = Expression(token->body))) return Fail<Stmt>();
                if (stmt->expr->kind != form_->result_kind) return Fail<Stmt>();  // results keep their own type
                return stmt;
            }
            case VESK_TOKEN_EXITWHEN: {
                Stmt *stmt = NewStmt(StmtForm::ExitWhen);
                if (!stmt || loops == 0 || !token->condition || !(stmt->expr = Expression(token->condition)))
                    return Fail<Stmt>();
                return stmt;
            }
            case VESK_TOKEN_SET: {
                Stmt *stmt = NewStmt(StmtForm::Set);
                if (!stmt || token->text || token->index || !token->value) return Fail<Stmt>();
                const int slot = Resolve(token->text2);
                if (slot < 0 || !(stmt->expr = Expression(token->value))) return Fail<Stmt>();
                stmt->slot = uint16_t(slot);
                return stmt;
            }
            case VESK_TOKEN_IF: {
                Stmt *stmt = NewStmt(StmtForm::If);
                if (!stmt) return nullptr;
                const Branch **tail = &stmt->branches;
                for (vesk_token_t *branch = token; branch; branch = branch->next_branch) {
                    auto *node = static_cast<Branch *>(Take(form_, sizeof(Branch)));
                    if (!node) return Fail<Stmt>();
                    *node = Branch{};
                    if (branch->condition && !(node->condition = Expression(branch->condition))) return Fail<Stmt>();
                    if (branch->body && !(node->body = List(branch->body, depth + 1, loops))) return Fail<Stmt>();
                    *tail = node;
                    tail = &node->next;
                    if (!branch->condition) break;  // an else ends the chain for the evaluator
                }
                return stmt;
            }
            case VESK_TOKEN_LOOP: {
                Stmt *stmt = NewStmt(StmtForm::Loop);
                if (!stmt || (token->body && !(stmt->body = List(token->body, depth + 1, loops + 1)))) return Fail<Stmt>();
                return stmt;
            }
            case VESK_TOKEN_CALL: {
                Stmt *stmt = NewStmt(StmtForm::Call);
                if (!stmt || !token->text || (token->text[0] == '_' && token->text[1] == '_')) return Fail<Stmt>();
                if (!(stmt->expr = Expression(token))) return Fail<Stmt>();
                return stmt;
            }
            default: return Fail<Stmt>();  // declarations past the first statement, globals, types
        }
    }

    // Expressions nest no deeper than kMaxNesting, so running them recurses a bounded depth.
    Expr *Expression(vesk_token_t *token) {
        if (failed_ || !token || expression_depth_ == kMaxNesting) return Fail<Expr>();
        expression_depth_++;
        Expr *expr = ExpressionAt(token);
        expression_depth_--;
        return expr;
    }

    Expr *ExpressionAt(vesk_token_t *token) {
        switch (token->kind) {
            case VESK_TOKEN_INTEGER: return Const(VESK_TINTEGER, uint32_t(LiteralInteger(token)));
            case VESK_TOKEN_REAL: return Const(VESK_TREAL, FloatBits(LiteralReal(token)));
            case VESK_TOKEN_BOOLEAN: return Const(VESK_TBOOLEAN, token->text && std::strcmp(token->text, "true") == 0);
            case VESK_TOKEN_FOURCC: {
                uint32_t value = 0;
                const char *text = token->text ? token->text : "";
                for (int i = 0; i < 4 && text[i]; i++) value = (value << 8) | uint8_t(text[i]);
                return Const(VESK_TINTEGER, value);
            }
            case VESK_TOKEN_IDENTIFIER: {
                const int slot = (token->flags & VESK_FLAG_FUNCREF) ? -1 : Resolve(token->text);
                if (slot < 0) return Fail<Expr>();
                Expr *expr = NewExpr(ExprForm::Local, kinds_[slot]);
                if (expr) expr->slot = uint16_t(slot);
                return expr;
            }
            case VESK_TOKEN_CALL: return CallOf(token);
            case VESK_TOKEN_LOGIC: return Logic(token);
            default: return Fail<Expr>();  // strings and arrays: left to the general path
        }
    }

    Expr *Const(int kind, uint32_t bits) {
        Expr *expr = NewExpr(ExprForm::Const, kind);
        if (expr) expr->value = Cell{bits, 0};
        return expr;
    }

    Expr *CallOf(vesk_token_t *token) {
        const char *name = token->text;
        if (!name) return Fail<Expr>();
        if (name[0] == '_' && name[1] == '_') return Operator(token);
        if (std::strcmp(name, "CommentString") == 0) return Fail<Expr>();  // printed, never called
        vesk_function_t *callee = FindInChainsOf(state_->function_buckets, token, name);
        if (!callee || callee->native) return Fail<Expr>();
        const Form *form = FindForm(callee, form_->table);
        if (!form) form = Build(state_, session_, callee);
        if (!form || form->status == Form::Refused) return Fail<Expr>();
        int count = 0;
        for (const vesk_token_t *arg = token->args; arg; arg = arg->next) count++;
        if (count != CountParams(callee)) return Fail<Expr>();
        const int result = ScalarKindOf(callee->return_type);
        Expr *expr = NewExpr(ExprForm::Call, result < 0 ? VESK_TINTEGER : result);
        auto **args = static_cast<const Expr **>(Take(form_, sizeof(Expr *) * size_t(count ? count : 1)));
        if (!expr || !args || result < 0) return Fail<Expr>();
        int i = 0;
        for (vesk_token_t *arg = token->args; arg; arg = arg->next, i++)
            if (!(args[i] = Expression(arg))) return Fail<Expr>();
        expr->pure = 0;
        expr->callee = form;
        expr->args = args;
        expr->count = uint16_t(count);
        return expr;
    }

    static int CountParams(const vesk_function_t *function) {
        int count = 0;
        for (const vesk_param_t *param = function->params; param; param = param->next) count++;
        return count;
    }

    Expr *Operator(vesk_token_t *token) {
        const int op = operator_named_functions ? -1 : TokenOperator(token);
        if (op < 0 || op >= kOperatorCount) return Fail<Expr>();
        const bool unary = op == Unm || op == Not;
        vesk_token_t *first = token->args;
        vesk_token_t *second = first ? first->next : nullptr;
        if (!first || (unary ? second != nullptr : (!second || second->next))) return Fail<Expr>();
        const Expr *a = Expression(first);
        const Expr *b = unary ? nullptr : Expression(second);
        if (!a || (!unary && !b)) return Fail<Expr>();
        const bool integers = a->kind == VESK_TINTEGER && (unary || b->kind == VESK_TINTEGER);
        int kind;
        switch (op) {
            case Add:
            case Sub:
            case Mul: kind = integers ? VESK_TINTEGER : VESK_TREAL; break;
            case Div:
                // An integer division by zero is reported by the operator itself: only a divisor
                // known not to be zero is compiled.
                if (integers && !(b->form == ExprForm::Const && b->value.bits != 0)) return Fail<Expr>();
                kind = integers ? VESK_TINTEGER : VESK_TREAL;
                break;
            case Unm: kind = integers ? VESK_TINTEGER : VESK_TREAL; break;
            case Ne:
            case Eq:
            case Ge:
            case Le:
            case Gt:
            case Lt:
            case Not: kind = VESK_TBOOLEAN; break;
            default:
                if (!integers) return Fail<Expr>();  // the bitwise operators raise on other operands
                kind = VESK_TINTEGER;
                break;
        }
        Expr *expr = NewExpr(ExprForm::Op, kind);
        if (!expr) return nullptr;
        expr->op = uint8_t(op);
        expr->a = a;
        expr->b = b;
        expr->integers = integers;
        const auto leaf = [](const Expr *operand) { return !operand || operand->form <= ExprForm::Local; };
        expr->shallow = leaf(a) && leaf(b);
        expr->pure = a->pure && (unary || b->pure);
        // The general evaluator's slots: callee and operands, each operand at its own height.
        uint32_t need = unary ? 3 : 4;
        if (1u + a->need > need) need = 1u + a->need;
        if (!unary && 2u + b->need > need) need = 2u + b->need;
        expr->need = uint16_t(need > 0xFFFF ? 0xFFFF : need);
        return expr;
    }

    // and/or: both sides are evaluated where the result goes, so the need is the larger one's.
    Expr *Logic(vesk_token_t *token) {
        vesk_token_t *left = token->args;
        vesk_token_t *right = left ? left->next : nullptr;
        if (!right || right->next) return Fail<Expr>();
        const Expr *a = Expression(left);
        const Expr *b = a ? Expression(right) : nullptr;
        Expr *expr = b ? NewExpr(ExprForm::Logic, VESK_TBOOLEAN) : nullptr;
        if (!expr) return Fail<Expr>();
        expr->op = token->text && std::strcmp(token->text, "__or") == 0;
        expr->a = a;
        expr->b = b;
        expr->pure = a->pure && b->pure;
        expr->need = a->need > b->need ? a->need : b->need;
        return expr;
    }

    // A statement list every path through which ends in a return (a loop no exitwhen leaves ends
    // only in one, or in an error).
    static bool AlwaysReturns(const Stmt *list) {
        const Stmt *last = list;
        if (!last) return false;
        while (last->next) last = last->next;
        switch (last->form) {
            case StmtForm::Return: return true;
            case StmtForm::If: {
                bool has_else = false;
                for (const Branch *branch = last->branches; branch; branch = branch->next) {
                    if (!AlwaysReturns(branch->body)) return false;
                    if (!branch->condition) has_else = true;
                }
                return has_else;
            }
            case StmtForm::Loop: return !Leaves(last->body);
            default: return false;
        }
    }
    // An exitwhen that ends this loop: one in its own list or in its ifs, not in inner loops.
    static bool Leaves(const Stmt *list) {
        for (const Stmt *stmt = list; stmt; stmt = stmt->next) {
            if (stmt->form == StmtForm::ExitWhen) return true;
            if (stmt->form == StmtForm::If)
                for (const Branch *branch = stmt->branches; branch; branch = branch->next)
                    if (Leaves(branch->body)) return true;
        }
        return false;
    }

    vesk_state_t *state_;
    Session &session_;
    Form *form_;
    bool failed_ = false;
    int expression_depth_ = 0;
    int params_ = 0, locals_ = 0;
    const char *names_[kMaxSlots]{};
    uint8_t kinds_[kMaxSlots]{};
};

// A new form of the function for the state's table, built within the session; NULL when refused.
Form *Build(vesk_state_t *state, Session &session, vesk_function_t *function) {
    if (session.count == kMaxSessionForms || CountForms(function) >= kMaxForms) {
        session.refused = true;
        return nullptr;
    }
    auto *form = static_cast<Form *>(Alloc(sizeof(Form)));
    if (!form) {
        session.refused = true;
        return nullptr;
    }
    form->function = function;
    form->table = state->functions;
    form->status = Form::Building;
    form->session = 1;
    form->older = static_cast<Form *>(function->compiled);
    function->compiled = form;
    session.made[session.count++] = form;
    Builder builder(state, session, form);
    if (!builder.Run()) {
        FreeChunks(form);
        form->status = Form::Refused;
        form->body = nullptr;
        session.refused = true;
        return nullptr;
    }
    return form;
}

void Unlink(Form *form) {
    Form **link = reinterpret_cast<Form **>(&form->function->compiled);
    while (*link && *link != form) link = &(*link)->older;
    if (*link) *link = form->older;
}

}  // namespace

const Form *FormFor(vesk_state_t *state, vesk_function_t *function) {
    if (Form *form = FindForm(function, state->functions)) return form->status == Form::Ready ? form : nullptr;
    const bool pending = allocation_failed;  // the compile's own failures are not the script's
    Form *result = nullptr;
    for (int round = 0; round < kMaxRebuilds; round++) {
        Session session;
        Form *form = Build(state, session, function);
        if (!session.refused) {
            for (int i = 0; i < session.count; i++) {
                session.made[i]->status = Form::Ready;
                session.made[i]->session = 0;
            }
            result = form;
            break;
        }
        // Forms built beside a refused one may call it: drop them and build again. Refusals stay.
        for (int i = 0; i < session.count; i++) {
            Form *made = session.made[i];
            made->session = 0;
            if (made->status == Form::Refused) continue;
            Unlink(made);
            FreeChunks(made);
            FreeBlock(made);
        }
        if (!form || FindForm(function, state->functions)) break;  // refused itself, or a marker now
    }
    allocation_failed = pending;
    return result;
}

void FreeCompiled(vesk_function_t *function) {
    while (Form *form = static_cast<Form *>(function->compiled)) {
        function->compiled = form->older;
        FreeChunks(form);
        FreeBlock(form);
    }
}

}  // namespace vesk
