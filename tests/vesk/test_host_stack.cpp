// test_host_stack.cpp -- the push, check and stack families and protected calls, seen from natives.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vesk_test_host.h"

namespace {

using vesk_test::Counters;
using vesk_test::VeskTest;

// What the probe natives saw, for the test to inspect after the call.
struct Seen {
    // The scalar defaults differ from what a null reading gives (0, null, 0), so a probe that
    // never ran cannot pass for one that read nulls.
    std::vector<std::string> strings;
    std::vector<float> numbers;
    int integer = -1;
    void *handle = reinterpret_cast<void *>(1);
    uint32_t slot_type_above_top = 1;
} seen;

// Index 1 is the first argument, while -1 in the tests means the top of the stack. If the check
// raises inside a call, control does not come back here and nothing is recorded.
int TakeString(vesk_state_t *state, const char *) {
    seen.strings.push_back(vesk_checkstring(state, 1));
    return 0;
}

int TakeNumber(vesk_state_t *state, const char *) {
    seen.numbers.push_back(vesk_checknumber(state, 1));
    return 0;
}

// Declared with three parameters but called with none: every read is a null reading.
int TakeThree(vesk_state_t *state, const char *) {
    // Called without arguments, indexes 1 to 3 all lie past the top. The slot at top is then the
    // first free one and must hold neither a type nor a datum.
    seen.integer = vesk_checkinteger(state, 1);
    seen.strings.push_back(vesk_checkstring(state, 2));
    seen.handle = vesk_checkhandle(state, 3, "unit");
    seen.slot_type_above_top = state->stack[state->top].type != nullptr || state->stack[state->top].data != nullptr;
    return 0;
}

int Raise(vesk_state_t *state, const char *) {
    vesk_pushinteger(state, 1);  // left behind by the error: the call must cut it away
    // Inside a call this does not return, so the result count below is not delivered and vesk_call
    // gives 0.
    vesk_rterror(state, "boom");
    return 1;
}

int Flood(vesk_state_t *state, const char *) {
    // One push more than the stack can hold, so it overflows whatever the stack held before.
    for (int i = 0; i < VESK_STACK_SIZE + 1; i++) vesk_pushinteger(state, i);
    return 0;
}

// The null pair ends the table.
const vesk_native_t kNatives[] = {
    {"TakeString", TakeString}, {"TakeNumber", TakeNumber}, {"TakeThree", TakeThree},
    {"Raise", Raise},           {"Flood", Flood},           {nullptr, nullptr},
};

class HostStackTest : public VeskTest {
protected:
    // The host is installed again with the probe natives before the state is made. seen is a
    // global that the natives write to, so it is reset for each test.
    void SetUp() override {
        VeskTest::SetUp();
        vesk_host_t extra{};
        extra.host_natives = kNatives;
        vesk_test::InstallHost(true, &extra);
        seen = Seen{};
        state_ = vesk_newstate();
    }
    void TearDown() override {
        vesk_close(state_);
        VeskTest::TearDown();
    }
    bool Load(std::string text) { return vesk_dobuffer(state_, text.data()); }
    vesk_state_t *state_ = nullptr;
};

// Flood is not declared here because it is only pushed as a C function, which needs no script
// declaration.
constexpr const char *kProbes =
    "type unit extends handle\n"
    "native TakeString takes string s returns nothing\n"
    "native TakeNumber takes real r returns nothing\n"
    "native TakeThree takes integer i, string s, unit u returns nothing\n"
    "native Raise takes nothing returns integer\n";

TEST_F(HostStackTest, CheckStringTakesNullsAndRefusesIntegers) {
    ASSERT_TRUE(Load(std::string(kProbes) +
                     "function main takes nothing returns nothing\n"
                     "  call TakeString(null)\n"
                     "  call TakeString(\"text\")\n"
                     "  call TakeString(5)\n"
                     "  call TakeString(\"not reached\")\n"
                     "endfunction\n"));
    EXPECT_EQ(vesk_callbyname(state_, "main", 0), 0);
    // null reads as an empty string without an error. The integer 5 raises before push_back, so it
    // leaves no entry, and the fourth call never happens.
    EXPECT_EQ(seen.strings, (std::vector<std::string>{"", "text"}));  // the error ended main
    ASSERT_EQ(Counters().errors.size(), 1u);
    EXPECT_EQ(Counters().errors[0], "invalid native argument: expected vesktype_string (TakeString in main)");
    EXPECT_EQ(state_->top, 0u);
}

TEST_F(HostStackTest, CheckNumberReadsWhatIsNumeric) {
    ASSERT_TRUE(Load(std::string(kProbes) +
                     "function main takes nothing returns nothing\n"
                     "  call TakeNumber(2.5)\n"
                     "  call TakeNumber(3)\n"
                     "  call TakeNumber(true)\n"
                     "  call TakeNumber(false)\n"
                     "  call TakeNumber(\"7\")\n"
                     "  call TakeNumber(null)\n"
                     "endfunction\n"));
    vesk_callbyname(state_, "main", 0);
    // Booleans read as 1 and 0. The string "7" is not converted: like null it reads as 0, and no
    // error is raised.
    EXPECT_EQ(seen.numbers, (std::vector<float>{2.5f, 3.0f, 1.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(Counters().errors.empty());
}

// Mend: reads past the top give nulls and the slots there are clear.
TEST_F(HostStackTest, MissingArgumentsReadAsNull) {
    ASSERT_TRUE(Load(std::string(kProbes) + "function main takes nothing returns nothing\n"
                                            "  call TakeThree()\n"
                                            "endfunction\n"));
    // Stale values above the top must not be seen by the native.
    vesk_pushstring(state_, "stale");
    vesk_pushinteger(state_, 42);
    vesk_pushstring(state_, "stale");
    // These pops lower the top again, so the three pushed values lie exactly where the native's
    // missing arguments would be.
    vesk_popboolean(state_);
    vesk_popboolean(state_);
    vesk_popboolean(state_);
    vesk_callbyname(state_, "main", 0);
    EXPECT_EQ(seen.integer, 0);
    EXPECT_EQ(seen.strings, (std::vector<std::string>{""}));
    EXPECT_EQ(seen.handle, nullptr);
    EXPECT_EQ(seen.slot_type_above_top, 0u);
    EXPECT_TRUE(Counters().errors.empty());
}

TEST_F(HostStackTest, PushesKeepTheirTypesAndLowBytes) {
    ASSERT_TRUE(Load("type location extends handle\n"));
    // Only the low byte is kept, and 256 is 0x100, so the value reads as false.
    vesk_pushboolean(state_, 256);
    EXPECT_EQ(vesk_gettype(state_, -1), VESK_TBOOLEAN);
    EXPECT_EQ(vesk_toboolean(state_, -1), 0);
    vesk_pushstring(state_, nullptr);
    EXPECT_STREQ(vesk_checkstring(state_, -1), "");
    // The length 9 stops before "xyz". The escaped quote and the backslash pair are folded, but
    // the backslash and n stay two characters, so 9 characters become 7.
    vesk_pushstringlen(state_, "a\\\"b\\\\c\\nxyz", 9);
    EXPECT_STREQ(vesk_checkstring(state_, -1), "a\"b\\c\\n");
    vesk_pushnull(state_);
    // A pushed null has no type of its own to keep and is reported as a handle.
    EXPECT_EQ(vesk_gettype(state_, -1), VESK_THANDLE);
    // After four pushes vesk_top gives 3, the index of the last value, whereas state_->top is the
    // count.
    EXPECT_EQ(vesk_top(state_), 3);
    while (state_->top) vesk_popboolean(state_);
}

TEST_F(HostStackTest, NewHandleNumbersBlobsAndRefusesSizeZero) {
    ASSERT_TRUE(Load("type location extends handle\n"));
    // The refused call returns null but still pushes a typed null. It therefore takes slot 0, and
    // the two blobs below land in slots 1 and 2.
    EXPECT_EQ(vesk_newhandle(state_, 0, "location"), nullptr);
    EXPECT_EQ(state_->stack[0].data, nullptr);
    EXPECT_STREQ(state_->stack[0].type->name, "location");
    void *first = vesk_newhandle(state_, 16, "location");
    void *second = vesk_newhandle(state_, 16, "location");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Numbering starts at 1, so the refused request did not use up a number.
    EXPECT_EQ(state_->stack[1].handle->blob_id, 1u);
    EXPECT_EQ(state_->stack[2].handle->blob_id, 2u);
    EXPECT_EQ(state_->stack[2].handle->blob_size, 16u);
    // An invalidated blob reads as null; the wrong type name leaves it alone.
    vesk_invalidateownedhandle(state_, -1, "unit");
    // The first call named another type and must have had no effect, so the blob is still
    // readable.
    EXPECT_EQ(vesk_checkhandle(state_, -1, "location"), second);
    vesk_invalidateownedhandle(state_, -1, "location");
    EXPECT_EQ(vesk_checkhandle(state_, -1, "location"), nullptr);
    // Releasing frees the blobs: the leak check in TearDown sees them gone.
}

TEST_F(HostStackTest, CallOfARaisingNativeRestoresTheStack) {
    vesk_pushinteger(state_, 7);
    const uint32_t before = state_->top;
    vesk_pushcfunction(state_, Raise);
    vesk_pushstring(state_, "argument");
    EXPECT_EQ(vesk_call(state_, 1), 0);
    // The callee, its argument and the integer that Raise pushed are all gone, and the 7 below
    // them is untouched.
    EXPECT_EQ(state_->top, before);
    EXPECT_EQ(state_->base, &state_->stack[0]);
    EXPECT_EQ(vesk_checkinteger(state_, -1), 7);
    EXPECT_TRUE(vesk_rterror_pending(state_));
    EXPECT_STREQ(vesk_rterror_message(state_), "boom");
    EXPECT_EQ(state_->in_protected, 0);

    // Cleared so that the message checked next can only come from Flood.
    vesk_rterror_clear(state_);
    vesk_pushcfunction(state_, Flood);
    EXPECT_EQ(vesk_call(state_, 0), 0);
    EXPECT_STREQ(vesk_rterror_message(state_), "stack overflow");
    EXPECT_EQ(state_->top, before);
}

TEST_F(HostStackTest, CallReturnsResultsInPlaceOfCallee) {
    ASSERT_TRUE(Load("function pair takes integer a returns integer\n"
                     "  return a * 2\n"
                     "endfunction\n"));
    vesk_pushfunction(state_, vesk_functionbyname(state_, "pair"));
    vesk_pushinteger(state_, 21);
    vesk_pushinteger(state_, 99);  // surplus argument, ignored
    ASSERT_EQ(vesk_call(state_, 2), 1);
    // The result 42 takes the place of the function and both arguments, so three slots become one.
    EXPECT_EQ(state_->top, 1u);
    EXPECT_EQ(vesk_checkinteger(state_, -1), 42);
    vesk_popboolean(state_);
    EXPECT_TRUE(vesk_hasfunction(state_, "pair"));
    EXPECT_FALSE(vesk_hasfunction(state_, "none"));
    EXPECT_STREQ(vesk_functionname(vesk_functionbyname(state_, "pair")), "pair");
    // An unknown name gives no results, adds one to the missing count and is reported to the host.
    EXPECT_EQ(vesk_callbyname(state_, "none", 0), 0);
    EXPECT_EQ(vesk_missingcount(state_), 1);
    EXPECT_EQ(Counters().errors, (std::vector<std::string>{"unknown function: none"}));
}

TEST_F(HostStackTest, ErrorWithoutUnwindPointIsReportedAndReturns) {
    vesk_pushinteger(state_, 1);
    // No call surrounds this error, so there is nothing to unwind to. It is reported, control
    // returns here, and the stack keeps its 1.
    vesk_rterror(state_, "outside");
    EXPECT_EQ(Counters().errors, (std::vector<std::string>{"outside"}));
    EXPECT_EQ(vesk_checkinteger(state_, -1), 1);
    vesk_pushstring(state_, "x");
    EXPECT_EQ(vesk_checkinteger(state_, -1), 0);  // raises, finds no unwind point, returns
    EXPECT_EQ(Counters().errors.back(), "invalid native argument: expected vesktype_integer (? in ?)");
    while (state_->top) vesk_popboolean(state_);
}

}  // namespace
