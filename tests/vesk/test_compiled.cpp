// test_compiled.cpp -- functions run from their compiled form give what the general evaluator
// gives: the same results and types, the same errors at the same points (stack overflow at every
// starting height, the loop limit, the statement budget), and calls that follow redefinitions.
#include <cstring>
#include <string>
#include <vector>

#include "vesk_compiled.h"
#include "vesk_compiled_form.h"
#include "vesk_eval.h"
#include "vesk_test_host.h"

namespace {

using vesk_test::Counters;
using vesk_test::VeskTest;

struct Outcome {
    int results = 0;
    int top = 0;
    std::string error;
    const vesk_type_t *type = nullptr;
    bool null = true;
    uint32_t bits = 0;
    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Outcome &o) {
    return out << "{results " << o.results << ", top " << o.top << ", error \"" << o.error << "\", type "
               << (o.type ? o.type->name : "none") << (o.null ? " null" : "") << ", bits " << o.bits << "}";
}

bool IsCompiled(vesk_state_t *state, const char *name) {
    vesk_function_t *function = vesk_functionbyname(state, name);
    for (auto *form = function ? static_cast<const vesk::Form *>(function->compiled) : nullptr; form; form = form->older)
        if (form->table == state->functions) return form->status == vesk::Form::Ready;
    return false;
}

// Integer arguments ("i:5"), reals ("r:1.5") and booleans ("b:1").
void PushArgument(vesk_state_t *state, const std::string &arg) {
    const std::string value = arg.substr(2);
    switch (arg[0]) {
        case 'i': vesk_pushinteger(state, std::stoi(value)); break;
        case 'r': vesk_pushnumber(state, std::stof(value)); break;
        default: vesk_pushboolean(state, value == "1"); break;
    }
}

class CompiledTest : public VeskTest {
protected:
    void TearDown() override {
        vesk::compiled_calls = true;
        vesk::step_budget = 0;
        VeskTest::TearDown();
    }

    // Calls `function` with `filler` host values below it, from the compiled form or not.
    Outcome Run(const std::string &program, const char *function, const std::vector<std::string> &args, bool compiled,
                int filler = 0, uint64_t budget = 0, bool *was_compiled = nullptr) {
        vesk::compiled_calls = compiled;
        Counters().errors.clear();
        vesk_state_t *state = vesk_newstate();
        std::string text = program;
        EXPECT_TRUE(vesk_dobuffer(state, text.data()));
        for (int i = 0; i < filler; i++) vesk_pushinteger(state, i);
        vesk_pushfunction(state, vesk_functionbyname(state, function));
        for (const std::string &arg : args) PushArgument(state, arg);
        vesk::step_budget = budget;
        Outcome outcome;
        outcome.results = vesk_call(state, int(args.size()));
        vesk::step_budget = 0;
        outcome.top = vesk_top(state);
        if (!Counters().errors.empty()) outcome.error = Counters().errors.front();
        if (outcome.results > 0) {
            const vesk_value_t &value = state->stack[state->top - 1];
            outcome.type = value.type;
            outcome.null = value.data == nullptr;
            if (value.data) std::memcpy(&outcome.bits, value.data, value.type == &vesk_types[VESK_TBOOLEAN] ? 1 : 4);
        }
        if (was_compiled) *was_compiled = IsCompiled(state, function);
        vesk_close(state);
        return outcome;
    }

    // The same call on both paths; the compiled one must really have run compiled.
    Outcome Both(const std::string &program, const char *function, const std::vector<std::string> &args,
                 int filler = 0, uint64_t budget = 0) {
        bool was_compiled = false;
        const Outcome compiled = Run(program, function, args, true, filler, budget, &was_compiled);
        const Outcome general = Run(program, function, args, false, filler, budget);
        EXPECT_TRUE(was_compiled) << function;
        EXPECT_EQ(compiled, general) << function << " filler " << filler << " budget " << budget;
        return compiled;
    }
};

const char kKinds[] =
    "function mix takes integer i, real r, boolean b returns real\n"
    " local integer j = i * 3\n local real x\n local boolean c = not b\n local integer k\n"
    " set x = j\n"
    " if c then\n  set x = x + 0.5\n elseif x > r then\n  set x = x - r\n else\n  set x = -x\n endif\n"
    " set j = r\n"  // a real's bit pattern
    " set c = i\n"  // an integer's low byte
    " if c == (k == 0) then\n  set x = x * 2\n endif\n"
    " return x * r + k + j / 7 + x / 0.0 * 0\n"
    "endfunction\n"
    "function flag takes integer i returns boolean\n return i != 0 and true or i * 2 == 1 and not (i > 0)\nendfunction\n"
    "function size takes integer i returns integer\n local string s = \"abc\"\n return i\nendfunction\n"
    "function tobool takes integer i returns boolean\n local boolean b = i\n return b\nendfunction\n"
    "function half takes integer i returns integer\n return i / 2 - i / 3 + 'ab'\nendfunction\n";

TEST_F(CompiledTest, ResultsAndTypesMatchTheGeneralPath) {
    const char *fib =
        "function fib takes integer n returns integer\n if n < 2 then\n  return n\n endif\n"
        " return fib(n - 1) + fib(n - 2)\nendfunction\n";
    EXPECT_EQ(Both(fib, "fib", {"i:15"}).bits, 610u);
    for (const char *i : {"i:0", "i:5", "i:-7"})
        for (const char *r : {"r:0", "r:2.5", "r:-1"})
            for (const char *b : {"b:0", "b:1"}) Both(kKinds, "mix", {i, r, b});
    for (const char *i : {"i:0", "i:256", "i:513", "i:-9"}) {
        Both(kKinds, "tobool", {i});
        Both(kKinds, "half", {i});
    }
    // A real argument to an integer parameter keeps its bits; to a boolean, its low byte.
    Both(kKinds, "half", {"r:3.5"});
    Both(kKinds, "tobool", {"b:1"});
    for (const char *i : {"i:0", "i:3"}) Both(kKinds, "flag", {i});
    // Strings stay on the general path: the function does not qualify, and still runs.
    bool was_compiled = true;
    EXPECT_EQ(Run(kKinds, "size", {"i:3"}, true, 0, 0, &was_compiled).bits, 3u);
    EXPECT_FALSE(was_compiled);
}

TEST_F(CompiledTest, LoopsExitsAndReturnsMatchTheGeneralPath) {
    const char *program =
        "function count takes integer n returns integer\n local integer i = 0\n local integer s = 0\n"
        " loop\n  set i = i + 1\n  if i > n then\n   if true then\n    exitwhen true\n   endif\n  endif\n"
        "  set s = s + i\n  loop\n   exitwhen s > 1000\n   set s = s * 2 + 1\n  endloop\n endloop\n return s\nendfunction\n"
        "function find takes integer n returns integer\n local integer i = 0\n"
        " loop\n  if i * i >= n then\n   return i\n  endif\n  set i = i + 1\n endloop\nendfunction\n"
        "function even takes integer n returns boolean\n if n == 0 then\n  return true\n endif\n return odd(n - 1)\nendfunction\n"
        "function odd takes integer n returns boolean\n if n == 0 then\n  return false\n endif\n return even(n - 1)\nendfunction\n"
        "function spin takes integer n returns integer\n loop\n  set n = n + 1\n endloop\nendfunction\n";
    for (const char *n : {"i:0", "i:3", "i:40"}) Both(program, "count", {n});
    EXPECT_EQ(Both(program, "find", {"i:50"}).bits, 8u);
    EXPECT_EQ(Both(program, "even", {"i:31"}).bits, 0u);
    const Outcome spin = Both(program, "spin", {"i:0"});
    EXPECT_EQ(spin.error, "loop iteration limit reached in spin; thread ended like retail's op limit");
    // The statement budget of untrusted runs ends them at the same statement.
    for (uint64_t budget = 1; budget < 120; budget += 7) Both(program, "count", {"i:4"}, 0, budget);
}

// Every value the general path keeps on the stack is counted: recursion overflows at the same
// depth from every starting height, with declarations, operands and arguments between the calls.
TEST_F(CompiledTest, StackOverflowComesAtTheSameDepth) {
    const char *program =
        "function down takes integer n returns integer\n if n == 0 then\n  return 0\n endif\n"
        " return down(n - 1) + 1\nendfunction\n"
        "function pair takes integer a, integer b returns integer\n return a - b\nendfunction\n"
        "function deep takes integer n returns integer\n local integer m = n * 2\n local integer k = pair(m, 1)\n"
        " if n <= 0 then\n  return m + k\n endif\n return pair(deep(n - 1), m + n * (3 - k))\nendfunction\n"
        // the operator's own result slot is the highest; a declaration's holder is the last free one
        "function zero takes nothing returns integer\n return 0\nendfunction\n"
        "function edge takes nothing returns integer\n return zero() + 1\nendfunction\n"
        "function hold takes nothing returns integer\n local integer k\n loop\n endloop\nendfunction\n"
        // the deepest call's condition stops at its left side, whose right side has no room
        "function sc takes integer n returns integer\n"
        " if n == 0 or ((n + 1) * (n + 2)) * ((n + 3) * (n + 4)) < 0 then\n  return 7\n endif\n"
        " return sc(n - 1) + 1\nendfunction\n";
    int overflows = 0, results = 0;
    for (int filler : {0, 1, 2, 3, 97, 250, 251, 252, 253, 254})
        for (int n = 0; n <= 130; n += (filler < 200 ? 1 : 13))
            for (const char *function : {"down", "deep", "sc"}) {
                const Outcome outcome = Both(program, function, {"i:" + std::to_string(n)}, filler);
                if (outcome.error == "stack overflow") overflows++;
                else results++;
            }
    for (int filler = 250; filler < VESK_STACK_SIZE; filler++) {
        Both(program, "edge", {}, filler);
        Both(program, "hold", {}, filler);
    }
    EXPECT_GT(overflows, 50);
    EXPECT_GT(results, 50);
}

TEST_F(CompiledTest, CallsFollowARedefinedFunction) {
    vesk_state_t *state = vesk_newstate();
    std::string first =
        "function g takes nothing returns integer\n return 1\nendfunction\n"
        "function f takes nothing returns integer\n return g() + 10\nendfunction\n";
    ASSERT_TRUE(vesk_dobuffer(state, first.data()));
    ASSERT_EQ(vesk_callbyname(state, "f", 0), 1);
    EXPECT_EQ(vesk_checkinteger(state, -1), 11);
    EXPECT_TRUE(IsCompiled(state, "f"));
    vesk_popboolean(state);
    std::string second = "function g takes nothing returns integer\n return 2\nendfunction\n";
    ASSERT_TRUE(vesk_dobuffer(state, second.data()));
    ASSERT_EQ(vesk_callbyname(state, "f", 0), 1);
    EXPECT_EQ(vesk_checkinteger(state, -1), 12);
    EXPECT_TRUE(IsCompiled(state, "f"));
    // A g that no longer qualifies keeps f on the general path, which still calls it.
    std::string third = "globals\n integer base = 5\nendglobals\n"
                        "function g takes nothing returns integer\n return base\nendfunction\n";
    vesk_popboolean(state);
    ASSERT_TRUE(vesk_dobuffer(state, third.data()));
    ASSERT_EQ(vesk_callbyname(state, "f", 0), 1);
    EXPECT_EQ(vesk_checkinteger(state, -1), 15);
    EXPECT_FALSE(IsCompiled(state, "f"));
    vesk_close(state);
}

}  // namespace
