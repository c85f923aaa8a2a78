// test_limits.cpp -- the string length cap and failed host allocations: each ends the run with a
// runtime error, never with a wrong value or a leak.
#include <cstring>
#include <string>

#include "vesk_memory.h"
#include "vesk_test_host.h"

namespace {

using vesk_test::Counters;
using vesk_test::VeskTest;

using LimitsTest = VeskTest;

TEST_F(LimitsTest, StringsStopAtTheCap) {
    vesk_state_t *state = vesk_newstate();
    const std::string longest(vesk::kMaxStringLength, 'a');
    EXPECT_EQ(vesk_pushstringlen(state, longest.data(), longest.size()), 1);
    EXPECT_EQ(std::strlen(vesk_checkstring(state, -1)), vesk::kMaxStringLength);
    const std::string over = longest + "a";
    EXPECT_EQ(vesk_pushstring(state, over.c_str()), 0);
    EXPECT_EQ(vesk_top(state), 0);  // nothing pushed for the refused string
    ASSERT_EQ(Counters().errors.size(), 1u);
    EXPECT_EQ(Counters().errors[0], "string too long");

    // Concatenation inside a call: the error unwinds the call like any runtime error.
    vesk_rterror_clear(state);
    std::string text = "function f takes string s returns string\n return s + s\nendfunction\n";
    EXPECT_TRUE(vesk_dobuffer(state, text.data()));
    vesk_pushfunction(state, vesk_functionbyname(state, "f"));
    vesk_pushstring(state, longest.c_str());
    EXPECT_EQ(vesk_call(state, 1), 0);
    EXPECT_EQ(vesk_top(state), 0);
    EXPECT_STREQ(vesk_rterror_message(state), "string too long");
    vesk_close(state);
}

// Every allocation of a run fails in turn: the run either gives the right answer or ends with
// "out of memory" and the stack as it was.
TEST_F(LimitsTest, EachFailedAllocationIsARuntimeError) {
    std::string text =
        "function join takes string a, string b returns string\n return a + b\nendfunction\n"
        "function main takes nothing returns string\n"
        " local string s = \"ab\"\n local integer i = 0\n local real r = 0.5\n"
        " loop\n  exitwhen i == 3\n  set s = join(s, \"c\")\n  set i = i + 1\n  set r = r * 2\n endloop\n"
        " if r == 4.0 then\n  return s\n endif\n return \"wrong\"\nendfunction\n";
    int failures = 0;
    for (long allowed = 0;; allowed++) {
        ASSERT_LT(allowed, 1000) << "the run never got through";
        vesk_state_t *state = vesk_newstate();
        std::string copy = text;
        ASSERT_TRUE(vesk_dobuffer(state, copy.data()));
        Counters().errors.clear();
        Counters().fail_after = allowed;
        const int results = vesk_callbyname(state, "main", 0);
        Counters().fail_after = -1;
        if (results == 1) {
            EXPECT_STREQ(vesk_checkstring(state, -1), "abccc");
            EXPECT_TRUE(Counters().errors.empty());
            vesk_close(state);
            break;
        }
        failures++;
        EXPECT_EQ(results, 0) << allowed;
        EXPECT_EQ(vesk_top(state), -1) << allowed;
        ASSERT_EQ(Counters().errors.size(), 1u) << allowed;
        EXPECT_EQ(Counters().errors[0], "out of memory") << allowed;
        vesk_close(state);
    }
    EXPECT_GT(failures, 5);
}

}  // namespace
