// test_host_load.cpp -- loading texts: syntax modes, merge and shadowing, refused inputs.
#include <cstring>
#include <string>
#include <vector>

#include "vesk_state.h"
#include "vesk_test_host.h"

namespace {

using vesk_test::Counters;
using vesk_test::VeskTest;

// Load takes its text by value, so the loader works on a copy and the shared constants stay as
// they are. The counting helpers walk the state's lists directly and so also see shadowed entries.
class HostLoadTest : public vesk_test::VeskStateTest {
protected:
    bool Load(std::string text, int mode = 0) { return vesk_dobuffer_ex(state_, text.data(), mode); }
    // This returns the first match from the head of the list, which is the latest declaration when
    // a name occurs twice. A missing global and a null one both give -1.
    int GlobalInteger(const char *name) {
        vesk_variable_t *found = nullptr;
        for (vesk_variable_t *v = state_->globals; v && !found; v = v->next)
            if (std::strcmp(v->name, name) == 0) found = v;
        return found && found->value.data ? *static_cast<int32_t *>(found->value.data) : -1;
    }
    int Globals() {
        int n = 0;
        for (vesk_variable_t *v = state_->globals; v; v = v->next) n++;
        return n;
    }
    int Functions() {
        int n = 0;
        for (vesk_function_t *f = state_->functions; f; f = f->next) n++;
        return n;
    }
};

constexpr const char *kFirst =
    "type unit extends handle\n"
    "globals\n integer a = 1\n integer b = 2\nendglobals\n"
    "function f takes nothing returns integer\n return 1\nendfunction\n";
// It declares the same names as the first text with other values, so a value read back tells which
// text won.
constexpr const char *kSecond =
    "type unit extends handle\n"
    "globals\n integer a = 10\n integer b = 20\nendglobals\n"
    "function f takes nothing returns integer\n return 2\nendfunction\n";

int CallF(vesk_state_t *state) {
    vesk_callbyname(state, "f", 0);
    int result = vesk_checkinteger(state, -1);
    vesk_popboolean(state);
    return result;
}

TEST_F(HostLoadTest, MergeModeDeclaresNothingTwice) {
    ASSERT_TRUE(Load(kFirst, 1));
    const int globals = Globals(), functions = Functions();
    ASSERT_TRUE(Load(kSecond, 1));
    EXPECT_EQ(Globals(), globals);
    EXPECT_EQ(Functions(), functions);
    // In mode 1 the first declaration stands: a stays 1 rather than 10, and f still returns 1.
    EXPECT_EQ(GlobalInteger("a"), 1);
    EXPECT_EQ(CallF(state_), 1);
    EXPECT_EQ(state_->types->next, nullptr);  // one user type
}

TEST_F(HostLoadTest, PlainModeShadowsWithTheLaterText) {
    ASSERT_TRUE(Load(kFirst));
    ASSERT_TRUE(Load(kSecond));
    // Both texts add their two globals. The older pair stays in the list and is only hidden by the
    // newer one.
    EXPECT_EQ(Globals(), 4);
    EXPECT_EQ(GlobalInteger("a"), 10);
    EXPECT_EQ(*static_cast<int32_t *>(find_global(state_, "b")->data), 20);
    EXPECT_EQ(CallF(state_), 2);
}

TEST_F(HostLoadTest, RefusedInputsReportAsTheirKindSays) {
    EXPECT_FALSE(vesk_dobuffer_ex(state_, nullptr, 0));
    EXPECT_EQ(Counters().errors, (std::vector<std::string>{"null buffer"}));

    // Each pending error is cleared before the next attempt, so every message checked belongs to
    // the load just made.
    vesk_rterror_clear(state_);
    EXPECT_FALSE(Load("globals\nendglobals\n", 2));
    EXPECT_STREQ(vesk_rterror_message(state_), "unknown syntax mode");

    vesk_rterror_clear(state_);
    // The captured output is dropped; only the message kept in the state is checked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Load("function f takes nothing returns nothing\n loop\nendfunction\n"));
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(vesk_rterror_message(state_), "parse error");
    // A text that fails to parse must leave no program behind in the state.
    EXPECT_EQ(state_->programs, nullptr);

    vesk_rterror_clear(state_);
    EXPECT_FALSE(vesk_dofile(state_, "no-such-file.j"));  // the counting host has no file reader
    EXPECT_EQ(Counters().errors.size(), 1u);  // only "null buffer" was reported
}

// A runtime error ends the run at the declaration that raised it; the earlier ones stay.
TEST_F(HostLoadTest, RuntimeErrorEndsTheLoadAtItsDeclaration) {
    // Shifting a string raises the error while b is being initialised, so b is never declared and
    // c is not reached.
    EXPECT_FALSE(Load("globals\n integer a = 1\n integer b = __lsh(\"x\", 1)\n integer c = 3\nendglobals\n"));
    EXPECT_EQ(GlobalInteger("a"), 1);
    EXPECT_EQ(find_global(state_, "b"), nullptr);
    EXPECT_EQ(find_global(state_, "c"), nullptr);
    EXPECT_EQ(state_->top, 0u);
    EXPECT_EQ(Counters().errors, (std::vector<std::string>{"invalid native argument: expected vesktype_integer (? in ?)"}));
}

}  // namespace
