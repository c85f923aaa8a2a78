// vesk_compiled_form.h -- the compiled form of a script function: expression and statement trees
// over frame slots, built by vesk_compile.cpp and run by vesk_compiled.cpp.
#pragma once
#include <cstdint>

#include "vesk.h"
#include "vesk_eval_fast.h"

namespace vesk {

// A number or boolean without its box: the 4 datum bytes (a boolean's byte in the low bits) and
// whether it is null. Its type is the built-in type of the kind its expression is known to have.
struct Cell {
    uint32_t bits;
    uint32_t null;
};

struct Form;

enum class ExprForm : uint8_t { Const, Local, Op, Logic, Call };

struct Expr {
    ExprForm form;
    uint8_t kind;     // VESK_TINTEGER, VESK_TREAL or VESK_TBOOLEAN
    uint8_t op;       // Op: index in vesk_operators; Logic: 1 for or, 0 for and
    uint8_t pure;     // no call below: needs no checks once the stack has room for `need`
    uint8_t integers; // Op: both operands are integers (the fast forms)
    uint8_t shallow;  // Op: its operands are literals or variables
    uint16_t need;    // value-stack slots the general evaluator takes for it
    uint16_t slot;    // Local
    Cell value;       // Const
    const Expr *a, *b;  // Op and Logic operands (b NULL for the unary operators)
    // Call: the callee's form, the argument expressions and the parameters' kinds.
    const Form *callee;
    const Expr *const *args;
    uint16_t count;
};

enum class StmtForm : uint8_t { Set, Declare, If, Loop, ExitWhen, Return, Call };

struct Branch {
    const Expr *condition;  // NULL for else
    const struct Stmt *body;
    const Branch *next;
};

struct Stmt {
    StmtForm form;
    uint16_t slot;  // Set, Declare
    const Expr *expr;  // Set, Declare (NULL: no initializer), ExitWhen, Return, Call
    const Branch *branches;  // If
    const Stmt *body;  // Loop
    const Stmt *next;
};

// Memory of one form, from the host in blocks.
struct Chunk {
    Chunk *next;
    uint32_t used, size;
};

struct Form {
    Form *older;  // the function's forms for other tables
    vesk_function_t *function;
    const void *table;  // the state's newest function when this form was resolved
    enum : uint8_t { Building, Ready, Refused } status;
    uint8_t result_kind;
    uint8_t session;  // set while the compile that made it is under way
    uint16_t params, slots;
    const uint8_t *slot_kinds;
    const Stmt *body;
    Chunk *chunks;
};

// Upper bounds of what is compiled: frame slots, and the nesting of blocks and of expressions.
constexpr int kMaxSlots = 32;
constexpr int kMaxNesting = 48;
// Forms a function keeps for different tables before it stays on the general path.
constexpr int kMaxForms = 8;

// The form of `function` for the state's current table, compiled now when it has none; NULL when it
// does not qualify (or the host had no memory for it).
const Form *FormFor(vesk_state_t *state, vesk_function_t *function);

}  // namespace vesk
