// vesk_eval_loop.cpp -- loop plans: a loop's number assignments, element writes, exit conditions and
// if statements compiled once into nodes over variable slots, the slots resolved once per entry.
//
// A plan step gives exactly what eval_LOOP gives for its statement, or hands the statement to the
// general evaluator before doing anything. The names cannot change meaning between two plan steps:
// locals are declared only by a `local` statement and globals only by a loaded program, and a step
// runs no host function but the change notification. So the slots are resolved again after every
// statement the general evaluator ran and after every notification, and only then.
#include "vesk_eval_loop.h"

#include <cstring>

#include "vesk_api.h"
#include "vesk_eval.h"
#include "vesk_eval_fast.h"
#include "vesk_eval_index.h"
#include "vesk_memory.h"
#include "vesk_state.h"
#include "vesk_type.h"
#include "vesk_value.h"

namespace vesk {

namespace {

constexpr int kMaxSlots = 16;
constexpr int kMaxSteps = 64;
constexpr int kMaxBranches = 32;
constexpr int kMaxNodes = 128;

// A loop token keeps its plan in cache_global, and in cache_form whether it was looked at.
constexpr uint8_t kPlanUnknown = 0;
constexpr uint8_t kPlanReady = 1;
constexpr uint8_t kPlanNone = 2;

enum NodeKind : uint8_t { kLiteral, kVariable, kElement, kUnary, kBinary, kAnd, kOr };

struct Node {
    NodeKind kind;
    int8_t op;     // kUnary, kBinary: the operator's row
    uint8_t slot;  // kVariable, kElement: the variable
    int16_t a, b;  // operands (kElement: a is the index); -1 for an absent operand
    Scalar literal;
};

enum StepKind : uint8_t { kSetVariable, kSetElement, kExit, kReturn, kIf, kOther };

// An operand of a step's short form: an integer literal's bits, a variable's slot, or element `at`
// of the slot's array, `at` being a literal (its bits) or the variable of slot at_slot.
enum LeafKind : uint8_t { kLiteralLeaf, kVariableLeaf, kElementLeaf };
struct Leaf {
    LeafKind kind;
    uint8_t slot;
    bool at_literal;
    uint8_t at_slot;
    uint32_t bits;
};

constexpr int8_t kNoShortForm = -2;
constexpr int8_t kLeafValue = -1;

struct Step {
    StepKind kind;
    uint8_t slot;     // the assignment's target
    bool plain;       // no element read: the general evaluator would run it without the value stack
    int16_t index;    // kSetElement: the index node
    int16_t value;    // value or condition node; -1 when there is none (the general path runs)
    uint16_t index_need, value_need;  // value-stack room the general evaluator would check
    vesk_token_t *token;
    // The short form of the commonest steps, over plain integers: the value is the leaf x
    // (kLeafValue) or operator `op` over x and y; an element's index is a leaf too.
    int8_t op;
    Leaf x, y, at;
    // kIf: its branches, in the order eval_IF tries them.
    uint8_t branch_count;
    uint16_t first_branch;
};

// A branch of an `if` step: its condition node (-1 for `else`) and its body's steps.
struct Branch {
    int16_t condition;
    bool plain;
    uint16_t need;
    uint16_t first, count;
};

struct LoopPlan {
    uint8_t slot_count, step_count;  // step_count: the loop body's own steps, which come first
    uint32_t ops;  // the operator rows the nodes use, bit by row
    vesk_token_t *slot_tokens[kMaxSlots];  // a token naming each slot, whose lookup cache serves it
    const char *slot_names[kMaxSlots];
    Step *steps;
    Node *nodes;
    Branch *branches;
};

struct Builder {
    LoopPlan plan{};
    Step steps[kMaxSteps];
    Node nodes[kMaxNodes];
    Branch branches[kMaxBranches];
    int step_count = 0, node_count = 0, branch_count = 0;
    bool any = false;  // a step the plan runs itself
    struct Mark {
        int steps, nodes, branches;
        uint8_t slots;
        uint32_t ops;
    };
    Mark Save() const { return Mark{step_count, node_count, branch_count, plan.slot_count, plan.ops}; }
    void Restore(const Mark &mark) {
        step_count = mark.steps;
        node_count = mark.nodes;
        branch_count = mark.branches;
        plan.slot_count = mark.slots;
        plan.ops = mark.ops;
    }
};

int SlotOf(Builder &b, vesk_token_t *token, const char *name) {
    for (int i = 0; i < b.plan.slot_count; i++)
        if (SameName(b.plan.slot_names[i], name)) return i;
    if (b.plan.slot_count == kMaxSlots) return -1;
    b.plan.slot_tokens[b.plan.slot_count] = token;
    b.plan.slot_names[b.plan.slot_count] = name;
    return b.plan.slot_count++;
}

int NewNode(Builder &b, NodeKind kind) {
    if (b.node_count == kMaxNodes) return -1;
    Node &node = b.nodes[b.node_count];
    node = Node{};
    node.kind = kind;
    node.a = node.b = -1;
    return b.node_count++;
}

int Literal(Builder &b, const Scalar &value) {
    const int n = NewNode(b, kLiteral);
    if (n >= 0) b.nodes[n].literal = value;
    return n;
}

// The node of an expression of the forms the scalar evaluator takes (vesk_eval_fast.cpp), and of
// one-dimensional element reads; -1 for any other form. `plain` is cleared by an element read.
int Compile(Builder &b, vesk_token_t *token, bool *plain, int depth = 0) {
    if (!token || depth > kMaxNodes) return -1;  // deeper than the nodes could hold: not planned
    switch (token->kind) {
        case VESK_TOKEN_INTEGER:
            return Literal(b, Scalar{&vesk_types[VESK_TINTEGER], VESK_TINTEGER, false, uint32_t(LiteralInteger(token))});
        case VESK_TOKEN_REAL: {
            const float number = LiteralReal(token);
            uint32_t bits;
            std::memcpy(&bits, &number, sizeof bits);
            return Literal(b, Scalar{&vesk_types[VESK_TREAL], VESK_TREAL, false, bits});
        }
        case VESK_TOKEN_FOURCC: {
            uint32_t value = 0;
            const char *text = token->text ? token->text : "";
            for (int i = 0; i < 4 && text[i]; i++) value = (value << 8) | uint8_t(text[i]);
            return Literal(b, Scalar{&vesk_types[VESK_TINTEGER], VESK_TINTEGER, false, value});
        }
        case VESK_TOKEN_BOOLEAN: {
            const bool truth = token->text && std::strcmp(token->text, "true") == 0;
            return Literal(b, Scalar{&vesk_types[VESK_TBOOLEAN], VESK_TBOOLEAN, false, truth ? 1u : 0u});
        }
        case VESK_TOKEN_IDENTIFIER: {
            if ((token->flags & VESK_FLAG_FUNCREF) || !token->text) return -1;
            const int slot = SlotOf(b, token, token->text);
            const int n = slot < 0 ? -1 : NewNode(b, kVariable);
            if (n >= 0) b.nodes[n].slot = uint8_t(slot);
            return n;
        }
        case VESK_TOKEN_ARRAY: {
            if (!token->text || token->body) return -1;  // further dimensions take the general path
            *plain = false;
            const int index = Compile(b, token->index, plain, depth + 1);
            const int slot = SlotOf(b, token, token->text);
            const int n = index < 0 || slot < 0 ? -1 : NewNode(b, kElement);
            if (n < 0) return -1;
            b.nodes[n].slot = uint8_t(slot);
            b.nodes[n].a = int16_t(index);
            return n;
        }
        case VESK_TOKEN_CALL: {
            const int op = TokenOperator(token);
            if (op < 0) return -1;
            const bool unary = op == Unm || op == Not;
            vesk_token_t *first = token->args;
            vesk_token_t *second = first ? first->next : nullptr;
            if (!first || (unary ? second != nullptr : (!second || second->next))) return -1;
            const int a = Compile(b, first, plain, depth + 1);
            const int c = unary || a < 0 ? -1 : Compile(b, second, plain, depth + 1);
            if (a < 0 || (!unary && c < 0)) return -1;
            const int n = NewNode(b, unary ? kUnary : kBinary);
            if (n < 0) return -1;
            b.nodes[n].op = int8_t(op);
            b.nodes[n].a = int16_t(a);
            b.nodes[n].b = int16_t(c);
            b.plan.ops |= 1u << op;
            return n;
        }
        case VESK_TOKEN_LOGIC: {
            const bool is_or = token->text && std::strcmp(token->text, "__or") == 0;
            vesk_token_t *left = token->args;
            vesk_token_t *right = left ? left->next : nullptr;
            int a = -1, c = -1;
            if (left && (a = Compile(b, left, plain, depth + 1)) < 0) return -1;
            if (right && (c = Compile(b, right, plain, depth + 1)) < 0) return -1;
            const int n = NewNode(b, is_or ? kOr : kAnd);
            if (n < 0) return -1;
            b.nodes[n].a = int16_t(a);
            b.nodes[n].b = int16_t(c);
            return n;
        }
        default: return -1;
    }
}

// The room TryIndex checks for an index: one slot for a variable, the expression's need otherwise.
uint16_t IndexNeed(vesk_token_t *index) {
    if (index->kind == VESK_TOKEN_IDENTIFIER && !(index->flags & VESK_FLAG_FUNCREF)) return 1;
    return uint16_t(ScalarNeed(index));
}

bool LeafOf(const Builder &b, int n, Leaf *leaf, bool elements = true) {
    const Node &node = b.nodes[n];
    if (node.kind == kVariable) {
        *leaf = Leaf{kVariableLeaf, node.slot, false, 0, 0};
        return true;
    }
    if (node.kind == kLiteral && node.literal.kind == VESK_TINTEGER) {
        *leaf = Leaf{kLiteralLeaf, 0, false, 0, node.literal.bits};
        return true;
    }
    Leaf at;
    if (!elements || node.kind != kElement || !LeafOf(b, node.a, &at, false)) return false;
    *leaf = Leaf{kElementLeaf, node.slot, at.kind == kLiteralLeaf, at.slot, at.bits};
    return true;
}

// Gives the step its short form when its value (and index) are of that shape; assignments take
// only integer results, exits any.
void ShortForm(const Builder &b, Step *step) {
    step->op = kNoShortForm;
    if (step->kind == kSetElement && !LeafOf(b, step->index, &step->at, false)) return;
    const Node &value = b.nodes[step->value];
    if (LeafOf(b, step->value, &step->x)) {
        step->op = kLeafValue;
        return;
    }
    if (value.kind != kBinary || !LeafOf(b, value.a, &step->x) || !LeafOf(b, value.b, &step->y)) return;
    const bool arithmetic = value.op == Add || value.op == Sub || value.op == Mul || value.op == Div;
    const bool comparison = value.op == Eq || value.op == Ne || (value.op >= Ge && value.op <= Lt);
    if (arithmetic || (comparison && step->kind == kExit)) step->op = value.op;
}

bool AppendList(Builder &b, vesk_token_t *list, uint16_t *first, uint16_t *count);

// An `if` whose every branch condition the plan can evaluate; its bodies' statements become steps
// of their own. False, with nothing kept, otherwise.
bool CompileIf(Builder &b, vesk_token_t *statement, Step *step) {
    const Builder::Mark mark = b.Save();
    int branches = 0;
    for (vesk_token_t *branch = statement; branch; branch = branch->next_branch) branches++;
    if (branches > 255 || b.branch_count + branches > kMaxBranches) return false;
    step->kind = kIf;
    step->first_branch = uint16_t(b.branch_count);
    step->branch_count = uint8_t(branches);
    b.branch_count += branches;
    Branch *out = &b.branches[step->first_branch];
    for (vesk_token_t *branch = statement; branch; branch = branch->next_branch, out++) {
        *out = Branch{};
        out->plain = true;
        out->condition = -1;
        if (branch->condition) {
            out->condition = int16_t(Compile(b, branch->condition, &out->plain));
            out->need = uint16_t(ScalarNeed(branch->condition));
        }
        if ((branch->condition && out->condition < 0) || !AppendList(b, branch->body, &out->first, &out->count)) {
            b.Restore(mark);
            step->kind = kOther;
            return false;
        }
    }
    return true;
}

Step CompileStep(Builder &b, vesk_token_t *statement) {
    Step step{};
    step.op = kNoShortForm;
    step.kind = kOther;
    step.index = step.value = -1;
    step.token = statement;
    step.plain = true;
    if (statement->kind == VESK_TOKEN_RETURN) {
        step.kind = kReturn;
        return step;
    }
    if (statement->kind == VESK_TOKEN_IF) {
        if (CompileIf(b, statement, &step)) b.any = true;
        return step;
    }
    if (statement->kind == VESK_TOKEN_EXITWHEN) {
        step.kind = kExit;  // without a node its condition runs through ExitCondition
        const Builder::Mark mark = b.Save();
        step.value = int16_t(Compile(b, statement->condition, &step.plain));
        if (step.value < 0) {
            b.Restore(mark);
            return step;
        }
        step.value_need = uint16_t(ScalarNeed(statement->condition));
        b.any = true;
        ShortForm(b, &step);
        return step;
    }
    if (statement->kind != VESK_TOKEN_SET || statement->text || !statement->text2 || !statement->value) return step;
    const Builder::Mark mark = b.Save();
    const int slot = SlotOf(b, statement, statement->text2);
    int index = -1;
    if (statement->index) {
        index = Compile(b, statement->index, &step.plain);
        step.index_need = index < 0 ? 0 : IndexNeed(statement->index);
    }
    const int value = Compile(b, statement->value, &step.plain);
    if (slot < 0 || value < 0 || (statement->index && index < 0)) {
        b.Restore(mark);  // the general evaluator runs it: nothing of it is kept
        step.plain = true;
        return step;
    }
    step.kind = statement->index ? kSetElement : kSetVariable;
    step.slot = uint8_t(slot);
    step.index = int16_t(index);
    step.value = int16_t(value);
    step.value_need = uint16_t(ScalarNeed(statement->value));
    b.any = true;
    ShortForm(b, &step);
    return step;
}

// Reserves the steps of a statement list side by side, then compiles them (an `if` among them
// appends its bodies' steps after); false when the plan's limits are reached.
bool AppendList(Builder &b, vesk_token_t *list, uint16_t *first, uint16_t *count) {
    int n = 0;
    for (vesk_token_t *statement = list; statement; statement = statement->next) n++;
    if (n > kMaxSteps - b.step_count) return false;
    *first = uint16_t(b.step_count);
    *count = uint16_t(n);
    b.step_count += n;
    int at = *first;
    for (vesk_token_t *statement = list; statement; statement = statement->next) {
        const Step step = CompileStep(b, statement);
        b.steps[at++] = step;
    }
    return true;
}

LoopPlan *BuildPlan(vesk_token_t *loop) {
    Builder b;
    uint16_t first, count;
    if (!AppendList(b, loop->body, &first, &count) || count > 255 || !b.any) return nullptr;
    const size_t size = sizeof(LoopPlan) + sizeof(Step) * size_t(b.step_count) + sizeof(Node) * size_t(b.node_count) +
                        sizeof(Branch) * size_t(b.branch_count);
    const bool pending = allocation_failed;
    auto *plan = static_cast<LoopPlan *>(Alloc(size));
    if (!plan) {
        allocation_failed = pending;  // the loop runs without a plan; nothing failed for the script
        return nullptr;
    }
    *plan = b.plan;
    plan->step_count = uint8_t(count);
    plan->steps = reinterpret_cast<Step *>(plan + 1);
    plan->nodes = reinterpret_cast<Node *>(plan->steps + b.step_count);
    plan->branches = reinterpret_cast<Branch *>(plan->nodes + b.node_count);
    std::memcpy(plan->steps, b.steps, sizeof(Step) * size_t(b.step_count));
    std::memcpy(plan->nodes, b.nodes, sizeof(Node) * size_t(b.node_count));
    std::memcpy(plan->branches, b.branches, sizeof(Branch) * size_t(b.branch_count));
    return plan;
}

LoopPlan *PlanOf(vesk_token_t *loop) {
    if (loop->cache_form == kPlanUnknown) {
        LoopPlan *plan = BuildPlan(loop);
        loop->cache_global = plan;
        loop->cache_form = plan ? kPlanReady : kPlanNone;
    }
    return loop->cache_form == kPlanReady ? static_cast<LoopPlan *>(loop->cache_global) : nullptr;
}

// The variables of the slots as the general evaluator finds them now; false when a plan step
// could not give the general result (a lane player is current, an operator is named by a script
// function or has a swap row, a name means no variable).
bool Resolve(vesk_state_t *state, const LoopPlan *plan, vesk_value_t **slots, uint32_t *globals) {
    if (currentplayer || operator_named_functions) return false;
    if (vesk_host.host_swaps)
        for (int op = 0; op < 32; op++)
            if ((plan->ops >> op & 1) && OperatorSwapRow(op)) return false;
    uint32_t mask = 0;
    for (int i = 0; i < plan->slot_count; i++) {
        bool is_global = false;
        slots[i] = FindVariableOf(state, plan->slot_tokens[i], plan->slot_names[i], &is_global);
        if (!slots[i]) return false;
        if (is_global) mask |= 1u << i;
    }
    *globals = mask;
    return true;
}

// The general evaluator's machine-stack guard would pass for a statement that reaches it (one
// with an element read); judged with a margin, since its frames lie deeper than this one.
bool MachineStackRoomy() {
    constexpr uintptr_t kMargin = 16 * 1024;
    const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return stack_floor.known && frame > stack_floor.floor + kMargin;
}

bool Eval(const Node *nodes, int n, vesk_value_t *const *slots, Scalar *out);

// A variable's reading as StackScalar gives it, the built-in integer first.
__attribute__((always_inline)) inline bool ReadSlot(const vesk_value_t *value, Scalar *out) {
    if (value->type == &vesk_types[VESK_TINTEGER] && !value->lanes && !value->elements) {
        out->type = value->type;
        out->kind = VESK_TINTEGER;
        out->null = !value->data;
        out->bits = 0;
        if (value->data) std::memcpy(&out->bits, value->data, 4);
        return true;
    }
    return StackScalar(value, out);
}

// Most operands are variables and literals: read those without a call.
__attribute__((always_inline)) inline bool Operand(const Node *nodes, int n, vesk_value_t *const *slots,
                                                   Scalar *out) {
    const Node &node = nodes[n];
    if (node.kind == kVariable) return ReadSlot(slots[node.slot], out);
    if (node.kind == kLiteral) {
        *out = node.literal;
        return true;
    }
    return Eval(nodes, n, slots, out);
}

bool Eval(const Node *nodes, int n, vesk_value_t *const *slots, Scalar *out) {
    const Node &node = nodes[n];
    switch (node.kind) {
        case kLiteral: *out = node.literal; return true;
        case kVariable: return ReadSlot(slots[node.slot], out);
        case kElement: {
            Scalar index;
            if (!Operand(nodes, node.a, slots, &index) || index.kind != VESK_TINTEGER) return false;
            vesk_value_t *array = slots[node.slot];
            if (vesk_element_t *element = FindElementFast(array, index.null ? 0 : int32_t(index.bits)))
                return ReadSlot(&element->value, out);
            // no element: the null typed like the variable
            const int kind = array->type ? RootKind(array->type) : -1;
            if (kind != VESK_TINTEGER && kind != VESK_TREAL && kind != VESK_TBOOLEAN) return false;
            *out = Scalar{array->type, kind, true, 0};
            return true;
        }
        case kUnary: {
            Scalar a, b{};
            return Operand(nodes, node.a, slots, &a) && ApplyOperator(node.op, a, b, out);
        }
        case kBinary: {
            Scalar a, b;
            if (!Operand(nodes, node.a, slots, &a) || !Operand(nodes, node.b, slots, &b)) return false;
            if (a.kind == VESK_TINTEGER && b.kind == VESK_TINTEGER && !a.null && !b.null &&
                IntegerOperator(node.op, a.bits, b.bits, out))
                return true;
            return ApplyOperator(node.op, a, b, out);
        }
        case kAnd:
        case kOr: {  // EvaluateLogic: an absent operand reads as a null
            const bool is_or = node.kind == kOr;
            Scalar operand;
            bool truth = false;
            if (node.a >= 0) {
                if (!Operand(nodes, node.a, slots, &operand)) return false;
                truth = ScalarTruth(operand);
            }
            if (truth != is_or) {
                truth = false;
                if (node.b >= 0) {
                    if (!Operand(nodes, node.b, slots, &operand)) return false;
                    truth = ScalarTruth(operand);
                }
            }
            *out = Scalar{&vesk_types[VESK_TBOOLEAN], VESK_TBOOLEAN, false, truth ? 1u : 0u};
            return true;
        }
    }
    return false;
}

inline bool Fits(const vesk_state_t *state, uint32_t need) { return state->top + need <= VESK_STACK_SIZE; }

// A plain integer: a literal, or a variable holding a non-null value of the built-in integer type.
__attribute__((always_inline)) inline bool PlainLeaf(const Node &node, vesk_value_t *const *slots, uint32_t *bits) {
    if (node.kind == kLiteral) {
        *bits = node.literal.bits;
        return node.literal.kind == VESK_TINTEGER;
    }
    if (node.kind != kVariable) return false;
    const vesk_value_t *value = slots[node.slot];
    if (value->type != &vesk_types[VESK_TINTEGER] || !value->data || value->lanes || value->elements) return false;
    std::memcpy(bits, value->data, 4);
    return true;
}

// The commonest expressions, a plain integer or an operator over two, as Eval reads them: the
// result's bits, and whether it is a boolean (else an integer). False where Eval must read it.
__attribute__((always_inline)) inline bool PlainInteger(const Node *nodes, int n, vesk_value_t *const *slots,
                                                        uint32_t *bits, bool *boolean) {
    const Node &node = nodes[n];
    *boolean = false;
    if (node.kind != kBinary) return PlainLeaf(node, slots, bits);
    uint32_t x, y;
    if (!PlainLeaf(nodes[node.a], slots, &x) || !PlainLeaf(nodes[node.b], slots, &y)) return false;
    Scalar result;
    if (!IntegerOperator(node.op, x, y, &result)) return false;
    *bits = result.bits;
    *boolean = result.kind == VESK_TBOOLEAN;
    return true;
}

// The value of a step's node, as Eval gives it.
__attribute__((always_inline)) inline bool StepValue(const Node *nodes, int n, vesk_value_t *const *slots,
                                                     Scalar *out) {
    uint32_t bits;
    bool boolean;
    if (PlainInteger(nodes, n, slots, &bits, &boolean)) {
        *out = boolean ? Scalar{&vesk_types[VESK_TBOOLEAN], VESK_TBOOLEAN, false, bits}
                       : Scalar{&vesk_types[VESK_TINTEGER], VESK_TINTEGER, false, bits};
        return true;
    }
    return Operand(nodes, n, slots, out);
}

// CopyScalar, with the commonest copy first: an integer into a variable of the built-in integer
// type that holds a box (CopyScalar's copy between values of one type).
__attribute__((always_inline)) inline bool Store(vesk_value_t *target, const Scalar &value) {
    if (value.type == &vesk_types[VESK_TINTEGER] && !value.null && target->type == value.type && target->data &&
        !target->lanes && !target->elements) {
        std::memcpy(target->data, &value.bits, 4);
        return true;
    }
    return CopyScalar(target, value);
}

__attribute__((always_inline)) inline bool PlainBits(const vesk_value_t *value, uint32_t *bits) {
    if (value->type != &vesk_types[VESK_TINTEGER] || !value->data || value->lanes || value->elements) return false;
    std::memcpy(bits, value->data, 4);
    return true;
}

// A leaf's integer; false when it is no plain integer (an element read: no element, or one that
// is not a plain integer, or an index that is not). Without `elements` the leaf is known to be a
// literal or a variable.
template <bool elements>
__attribute__((always_inline)) inline bool LeafBits(const Leaf &leaf, vesk_value_t *const *slots, uint32_t *bits) {
    if (leaf.kind == kLiteralLeaf) {
        *bits = leaf.bits;
        return true;
    }
    if (!elements || leaf.kind == kVariableLeaf) return PlainBits(slots[leaf.slot], bits);
    uint32_t at = leaf.bits;
    if (!leaf.at_literal && !PlainBits(slots[leaf.at_slot], &at)) return false;
    const vesk_element_t *element = FindElementFast(slots[leaf.slot], int32_t(at));
    return element && PlainBits(&element->value, bits);
}

// A variable or element of the built-in integer type holding a box, which takes an integer by
// its bytes (CopyScalar's copy between values of one type).
__attribute__((always_inline)) inline bool IntegerBox(const vesk_value_t *value) {
    return value->type == &vesk_types[VESK_TINTEGER] && value->data && !value->lanes && !value->elements;
}

// The step in its short form, as RunStep would run it; false, having changed nothing, when the
// operands or the target are not plain integers, the target is a global the host hears of, or
// the element does not exist yet (RunStep runs it then).
template <bool elements>
__attribute__((always_inline)) inline bool RunShortForm(vesk_state_t *state, const Step &step, vesk_value_t *const *slots,
                                                        uint32_t globals, bool *exit) {
    uint32_t x, y = 0, result;
    if (!LeafBits<elements>(step.x, slots, &x) || (step.op != kLeafValue && !LeafBits<elements>(step.y, slots, &y)))
        return false;
    if (elements) CheckMemory(state);  // an element read may have failed to build its index
    if (step.op == kLeafValue) {
        result = x;
    } else {
        Scalar value;
        if (!IntegerOperator(step.op, x, y, &value)) return false;
        result = value.bits;
    }
    if (step.kind == kExit) {
        *exit = result != 0;
        return true;
    }
    vesk_value_t *target;
    if (step.kind == kSetVariable) {
        if ((globals >> step.slot & 1) && vesk_host.host_globalchanged) return false;
        target = slots[step.slot];
    } else {
        uint32_t number;
        if (!LeafBits<false>(step.at, slots, &number)) return false;
        vesk_element_t *element = FindElementFast(slots[step.slot], int32_t(number));
        CheckMemory(state);  // as after ensure_array_value
        if (!element) return false;
        target = &element->value;
    }
    if (!IntegerBox(target)) return false;
    std::memcpy(target->data, &result, 4);
    return true;
}

// An assignment or exit condition run by the plan; false, having changed nothing, when the general
// evaluator must run the statement. `notified` is set when the host heard of a change.
bool RunStep(vesk_state_t *state, const LoopPlan *plan, const Step &step, vesk_value_t *const *slots,
             uint32_t globals, bool *exit, bool *notified) {
    if (!Fits(state, step.value_need) || (!step.plain && !MachineStackRoomy())) return false;
    const Node *nodes = plan->nodes;
    Scalar value;
    if (step.kind == kExit) {
        uint32_t bits;
        bool boolean;
        if (PlainInteger(nodes, step.value, slots, &bits, &boolean)) {
            *exit = bits != 0;
            return true;
        }
        if (!Operand(nodes, step.value, slots, &value)) return false;
        if (!step.plain) CheckMemory(state);  // an element read may have failed to build its index
        *exit = ScalarTruth(value);
        return true;
    }
    if (step.kind == kSetVariable) {
        if (!StepValue(nodes, step.value, slots, &value)) return false;
        if (!step.plain) CheckMemory(state);
        vesk_value_t *target = slots[step.slot];
        const bool notify = (globals >> step.slot & 1) && vesk_host.host_globalchanged;
        const float old_value = notify ? vesk_numbervalue(target) : 0.0f;
        if (!Store(target, value)) return false;
        CheckMemory(state);
        if (notify) {
            const int kind = RootKind(target->type);
            if (kind == VESK_TINTEGER || kind == VESK_TREAL)
                vesk_host.host_globalchanged(plan->slot_names[step.slot], old_value, vesk_numbervalue(target));
            *notified = true;
        }
        return true;
    }
    // kSetElement, in SetArrayValue's order: index, element, value.
    if (!Fits(state, step.index_need)) return false;
    Scalar index;
    if (!StepValue(nodes, step.index, slots, &index) || index.kind != VESK_TINTEGER) return false;
    if (!step.plain) CheckMemory(state);
    vesk_value_t *array = slots[step.slot];
    const int32_t number = index.null ? 0 : int32_t(index.bits);
    vesk_element_t *found = FindElementFast(array, number);
    vesk_value_t *element = found ? &found->value : ensure_array_value(array, number);
    CheckMemory(state);
    if (!element) return true;
    // From here a fallback finds the element made above, as the general path would have.
    if (!StepValue(nodes, step.value, slots, &value)) return false;
    if (!step.plain) CheckMemory(state);
    if (!Store(element, value)) return false;
    CheckMemory(state);
    return true;
}

}  // namespace

bool loop_plans = true;

namespace {

enum SlotsState { kUnresolved, kResolved, kUnavailable };

// A loop's run through its plan: the slots as resolved last, and whether they still hold.
struct Run {
    vesk_state_t *state;
    const LoopPlan *plan;
    SlotsState slots_state = kUnresolved;
    uint32_t globals = 0;
    vesk_value_t *slots[kMaxSlots];
    // Set after a step the plan ran without the host: the call's flags and the thread's sleep,
    // found clear before that step, cannot have changed since.
    bool settled = false;

    bool Ready() {
        if (slots_state == kUnresolved) slots_state = Resolve(state, plan, slots, &globals) ? kResolved : kUnavailable;
        return slots_state == kResolved;
    }
};

template <bool in_loop>
bool RunSteps(Run &run, int first, int count);

// An `if` step as eval_IF runs it; false, having done nothing, when eval_IF must run it (a
// condition the plan cannot evaluate, or a body the machine-stack guard would have to judge).
bool RunIf(Run &run, const Step &step) {
    vesk_state_t *state = run.state;
    const Branch *branches = run.plan->branches + step.first_branch;
    for (int i = 0; i < step.branch_count; i++) {
        const Branch &branch = branches[i];
        if (branch.condition >= 0) {
            if (!Fits(state, branch.need) || (!branch.plain && !MachineStackRoomy())) return false;
            uint32_t bits;
            bool boolean, truth;
            if (PlainInteger(run.plan->nodes, branch.condition, run.slots, &bits, &boolean)) {
                truth = bits != 0;
            } else {
                Scalar condition;
                if (!Operand(run.plan->nodes, branch.condition, run.slots, &condition)) return false;
                if (!branch.plain) CheckMemory(state);
                truth = ScalarTruth(condition);
            }
            if (!truth) continue;
        }
        if (!MachineStackRoomy()) return false;
        RunSteps<false>(run, branch.first, branch.count);
        return true;
    }
    return true;
}

// Runs steps as eval_LOOP runs one pass of its body (in_loop) or as eval_TOKENS runs a branch
// body; true when the loop ends (in_loop) or the body stops early.
template <bool in_loop>
bool RunSteps(Run &run, int first, int count) {
    vesk_state_t *state = run.state;
    const Step *const steps = run.plan->steps;
    for (int s = first; s < first + count; s++) {
        const Step &step = steps[s];
        if (!run.settled) {
            vesk_value_t *base = state->base;
            if (base->returning || Sleeping(state) || (!in_loop && base->exit)) return true;
            CountStep(state);
            if (in_loop && base->exit) {
                base->exit = 0;
                return true;
            }
        } else {
            CountStep(state);
        }
        run.settled = false;
        if (step.kind == kReturn) {
            RunReturn(state, step.token);
            return true;
        }
        bool ran_if = false;
        if (step.value >= 0) {  // an assignment or exit condition with its node
            bool exit = false, notified = false;
            const bool ready = run.Ready();
            if (ready && step.op != kNoShortForm && Fits(state, step.value_need) &&
                (step.plain ? RunShortForm<false>(state, step, run.slots, run.globals, &exit)
                            : MachineStackRoomy() && RunShortForm<true>(state, step, run.slots, run.globals, &exit))) {
                notified = false;
            } else if (!ready || !RunStep(state, run.plan, step, run.slots, run.globals, &exit, &notified)) {
                goto general;
            }
            if (exit) {
                if (!in_loop) state->base->exit = 1;
                return true;
            }
            if (!notified) {
                run.settled = true;
                continue;
            }
            run.slots_state = kUnresolved;  // the host ran: names are looked up again
            if (Sleeping(state)) return true;
            if (in_loop && state->base->exit) {
                state->base->exit = 0;
                return true;
            }
            continue;
        }
        if (step.kind == kIf && run.Ready()) ran_if = RunIf(run, step);
    general:
        if (!ran_if) {
            // A statement of the general evaluator may have run anything: look the names up
            // again, unless it is one the plan has a node for, which runs no host function but a
            // change notification.
            if (step.value < 0 || (step.kind == kSetVariable && run.slots_state == kResolved &&
                                   (run.globals >> step.slot & 1) && vesk_host.host_globalchanged))
                run.slots_state = kUnresolved;
            if (step.kind == kExit) {
                if (ExitCondition(state, step.token)) {
                    if (!in_loop) state->base->exit = 1;
                    return true;
                }
                continue;
            }
            eval_SINGLETOKEN(state, step.token);
        }
        CheckMemory(state);
        if (Sleeping(state)) return true;
        if (in_loop && state->base->exit) {
            state->base->exit = 0;
            return true;
        }
    }
    return false;
}

}  // namespace

bool RunLoopPlan(vesk_state_t *state, vesk_token_t *loop) {
    if (!loop_plans) return false;
    const LoopPlan *plan = PlanOf(loop);
    if (!plan) return false;
    Run run;
    run.state = state;
    run.plan = plan;
    for (int passes = 0;;) {
        CountStep(state);
        if (RunSteps<true>(run, 0, plan->step_count)) return true;
        if (++passes >= kLoopPassLimit) {
            RaiseLoopLimit(state);
            return true;
        }
    }
}

void FreeTokenCache(vesk_token_t *token) {
    if (token->kind == VESK_TOKEN_LOOP && token->cache_form == kPlanReady) FreeBlock(token->cache_global);
}

}  // namespace vesk
