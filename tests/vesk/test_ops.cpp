// test_ops.cpp -- equality between handles, code values and mixed kinds, and the operators'
// argument errors; the arithmetic table is the operators fixture.
#include <cstring>
#include <string>

#include "vesk_test_host.h"

namespace {

using vesk_test::Counters;
using vesk_test::VeskTest;

// Runs the operator functions directly through vesk_call on a fresh state for each test. SetUp
// compiles a small script whose handle types and two functions supply the operands. Tests push two
// operands and let Equal slip the __eq callee beneath them, or push a callee and its arguments
// themselves. The stack must be empty again before the state is closed, so TearDown drains it
// first.
class OpsTest : public VeskTest {
protected:
    void SetUp() override {
        VeskTest::SetUp();
        state_ = vesk_newstate();
        // playerevent is the one type with a parent other than handle. f and g have the same empty
        // body, so only their identity can tell them apart.
        std::string types =
            "type unit extends handle\n type race extends handle\n type eventid extends handle\n"
            "type playerevent extends eventid\n type timer extends handle\n"
            "function f takes nothing returns nothing\nendfunction\n"
            "function g takes nothing returns nothing\nendfunction\n";
        ASSERT_TRUE(vesk_dobuffer(state_, types.data()));
    }
    void TearDown() override {
        while (state_->top) vesk_popboolean(state_);
        vesk_close(state_);
        VeskTest::TearDown();
    }
    // A light handle on a number the test owns, like a host's enum object.
    void PushNumber(int32_t *number, const char *type) { vesk_pushlighthandle(state_, number, type); }
    // Expects the left operand pushed first and the right one on top. Both are consumed and the
    // result is popped, so the stack ends where it was before the operands.
    bool Equal() {
        vesk_cfunction_t eq = __eq;
        // Callee below the two operands already pushed.
        vesk_value_t b = state_->stack[state_->top - 1], a = state_->stack[state_->top - 2];
        vesk_pop(state_, 2);  // taken over by a and b
        vesk_pushcfunction(state_, eq);
        // Writing the slots directly puts the saved values back above the callee, left operand
        // first, the layout vesk_call(state_, 2) expects.
        state_->stack[state_->top++] = a;
        state_->stack[state_->top++] = b;
        EXPECT_EQ(vesk_call(state_, 2), 1);
        return vesk_popboolean(state_);
    }
    vesk_state_t *state_ = nullptr;
};

TEST_F(OpsTest, HandleEquality) {
    // five and other_five hold the same number at different addresses, which separates comparing
    // by object from comparing by number.
    int32_t five = 5, other_five = 5, six = 6;
    struct Case {
        const char *type_a;
        int32_t *a;
        const char *type_b;
        int32_t *b;
        bool equal;
    } cases[] = {
        {"unit", &five, "unit", &five, true},                   // the same object
        {"unit", &five, "unit", &other_five, false},            // units compare by object
        {"race", &five, "race", &other_five, true},             // value handles compare by number
        {"race", &five, "race", &six, false},
        {"eventid", &five, "playerevent", &other_five, true},   // event ids across their kinds
        {"race", &five, "unit", &other_five, false},
        {"timer", &five, nullptr, nullptr, false},              // a handle and null
    };
    for (const Case &c : cases) {
        PushNumber(c.a, c.type_a);
        if (c.b) PushNumber(c.b, c.type_b);
        else vesk_pushnull(state_);
        EXPECT_EQ(Equal(), c.equal) << c.type_a << " vs " << (c.type_b ? c.type_b : "null");
    }
}

TEST_F(OpsTest, CodeValuesAndFalseAgainstNull) {
    vesk_pushfunction(state_, vesk_functionbyname(state_, "f"));
    vesk_pushfunction(state_, vesk_functionbyname(state_, "g"));
    EXPECT_FALSE(Equal());
    // The same function pushed twice gives two stack values that must still be equal.
    vesk_pushfunction(state_, vesk_functionbyname(state_, "f"));
    vesk_pushfunction(state_, vesk_functionbyname(state_, "f"));
    EXPECT_TRUE(Equal());
    vesk_pushnull(state_);
    vesk_pushboolean(state_, 0);
    EXPECT_TRUE(Equal());
    vesk_pushstring(state_, "");
    vesk_pushnull(state_);
    EXPECT_FALSE(Equal());
    // Integer and real operands compare by numeric value, so 2 equals 2.0.
    vesk_pushinteger(state_, 2);
    vesk_pushnumber(state_, 2.0f);
    EXPECT_TRUE(Equal());
}

TEST_F(OpsTest, BitOperatorsRefuseOtherKinds) {
    for (vesk_cfunction_t op : {__lsh, __rsh, __bor, __band, __xor}) {
        // Without this, the message left by the previous operator could satisfy the check for the
        // next one.
        vesk_rterror_clear(state_);
        vesk_pushcfunction(state_, op);
        vesk_pushinteger(state_, 1);
        // The first operand is a valid integer, so it is the real that gets refused, even though
        // 1.0 is a whole number.
        vesk_pushnumber(state_, 1.0f);
        EXPECT_EQ(vesk_call(state_, 2), 0);
        EXPECT_STREQ(vesk_rterror_message(state_), "invalid native argument: expected vesktype_integer (? in ?)");
        // A failed call also removes the callee and both arguments.
        EXPECT_EQ(state_->top, 0u);
    }
}

TEST_F(OpsTest, OperatorTableListsTheSeventeenInOrder) {
    const char *names[] = {"__add", "__sub", "__mul", "__div", "__ne",  "__eq",  "__ge",  "__le",  "__gt",
                           "__lt",  "__unm", "__not", "__lsh", "__rsh", "__bor", "__band", "__xor"};
    int i = 0;
    for (const vesk_native_t *row = vesk_operators; row->name; row++, i++) {
        // Has to stop the loop, not just record a failure, because names[17] would be read past
        // the end of the array. A table that is too short is caught by the count after the loop.
        ASSERT_LT(i, 17);
        EXPECT_STREQ(row->name, names[i]);
    }
    EXPECT_EQ(i, 17);
}

}  // namespace
