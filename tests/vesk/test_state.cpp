// test_state.cpp -- state lifetime, name tables, runtime errors and missing names.
#include <csetjmp>
#include <cstring>
#include <string>

#include "vesk_error.h"
#include "vesk_memory.h"
#include "vesk_state.h"
#include "vesk_test_host.h"
#include "vesk_value.h"

namespace {

using vesk_test::Counters;
using vesk_test::VeskTest;

class StateTest : public VeskTest {};

// Builds an integer global by hand, without a script. The name is kept as a pointer and not
// copied, so it must outlive the state; the variable itself passes to the state and is freed when
// that closes.
vesk_variable_t *NewGlobal(vesk_state_t *state, const char *name, int32_t value) {
    auto *variable = static_cast<vesk_variable_t *>(vesk::Alloc(sizeof(vesk_variable_t)));
    variable->name = name;
    variable->value.type = &vesk_types[VESK_TINTEGER];
    vesk_store_value(&variable->value, &value, sizeof value);
    vesk::AddGlobal(state, variable);
    return variable;
}

TEST_F(StateTest, NewStateIsItsOwnRoot) {
    vesk_state_t *state = vesk_newstate();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(vesk_getroot(state), state);
    // base must point into this state's own stack array, at the first slot.
    EXPECT_EQ(state->base, &state->stack[0]);
    EXPECT_EQ(state->top, 0u);
    vesk_close(state);
}

// Fills every list the state owns and checks that closing frees all of it.
TEST_F(StateTest, CloseFreesEverythingTheStateOwns) {
    vesk_state_t *state = vesk_newstate();
    NewGlobal(state, "g", 1);
    auto *type = static_cast<vesk_type_t *>(vesk::Alloc(sizeof(vesk_type_t)));
    type->name = "unit";
    type->base = &vesk_types[VESK_THANDLE];
    state->types = type;
    auto *function = static_cast<vesk_function_t *>(vesk::Alloc(sizeof(vesk_function_t)));
    function->name = "f";
    function->params = static_cast<vesk_param_t *>(vesk::Alloc(sizeof(vesk_param_t)));
    vesk::AddFunction(state, function);
    auto *program = static_cast<vesk_program_t *>(vesk::Alloc(sizeof(vesk_program_t)));
    program->tokens = alloc_token(VESK_TOKEN_GLOBAL);
    // The text is a heap copy because closing frees it with its token, whereas the names above are
    // literals that the state only points at.
    program->tokens->text = strdup("integer");
    state->programs = program;
    state->handle_ids = static_cast<vesk_value_t *>(vesk::Alloc(sizeof(vesk_value_t) * VESK_HANDLE_ID_BUCKETS));
    state->stack[0].type = type;  // an owned unit handle on the stack
    state->stack[0].data = vesk::Alloc(8);
    state->stack[0].handle = vesk::NewHandle(type, false);
    state->top = 1;
    vesk_missingcall(state, "Missing", 1);

    // A coroutine whose frame's locals are also pointed at by its first stack slot.
    auto *co = static_cast<vesk_coroutine_t *>(vesk::Alloc(sizeof(vesk_coroutine_t)));
    co->state = static_cast<vesk_state_t *>(vesk::Alloc(sizeof(vesk_state_t)));
    // The thread's state starts as a byte copy of the root, pointers included.
    std::memcpy(co->state, state, sizeof(vesk_state_t));
    co->state->top = 1;
    // Clears the copied slot, which still names the unit handle owned by the root's stack. Left in
    // place, the handle would have two owners and be freed twice.
    co->state->stack[0] = vesk_value_t{};
    co->state->stack[0].type = &vesk_types[VESK_TCODE];
    // The code value only refers to the function, which the state's function list owns.
    co->state->stack[0].data = function;
    auto *frame = static_cast<vesk_frame_t *>(vesk::Alloc(sizeof(vesk_frame_t)));
    frame->locals = static_cast<vesk_variable_t *>(vesk::Alloc(sizeof(vesk_variable_t)));
    // The slot borrows the frame's list of locals, so closing has to free it through one of the
    // two and not both.
    co->state->stack[0].locals = frame->locals;
    co->frames = frame;
    // A list of one: the same coroutine is head and tail.
    state->coroutines_head = state->coroutines_tail = co;
    vesk_close(state);
}

TEST_F(StateTest, NewestDeclarationWinsAndOldCopiesDoNotSeeLaterOnes) {
    vesk_state_t *state = vesk_newstate();
    NewGlobal(state, "x", 1);
    NewGlobal(state, "x", 2);
    EXPECT_EQ(*static_cast<int32_t *>(find_global(state, "x")->data), 2);
    EXPECT_EQ(find_global(state, nullptr), nullptr);
    EXPECT_EQ(find_global(state, "X"), nullptr);  // case-sensitive

    // A byte copy shares the globals that existed at this moment but not the later change to the
    // original's list. So it still finds "x" and does not see "later".
    auto *copy = static_cast<vesk_state_t *>(vesk::Alloc(sizeof(vesk_state_t)));
    std::memcpy(copy, state, sizeof(vesk_state_t));
    NewGlobal(state, "later", 3);
    EXPECT_NE(find_global(state, "later"), nullptr);
    EXPECT_EQ(find_global(copy, "later"), nullptr);
    EXPECT_NE(find_global(copy, "x"), nullptr);
    // Frees just the copy's own memory. Closing it would free the lists that the original still
    // owns.
    vesk::Free(copy);
    vesk_close(state);
}

TEST_F(StateTest, NameHashIsSdbm) {
    EXPECT_EQ(vesk::NameHash(""), 0u);
    EXPECT_EQ(vesk::NameHash("a"), 97u);
    // Each step multiplies the hash by 65599 and adds the character: "a" gives 97, and "ab" gives
    // 97 * 65599 + 98 = 6363201.
    EXPECT_EQ(vesk::NameHash("ab"), 97u * 65599u + 98u);
}

TEST_F(StateTest, ErrorMessageIsCutAndSurvivesClearing) {
    vesk_state_t *state = vesk_newstate();
    std::string long_message(600, 'm');
    vesk_rterror(state, long_message.c_str());  // no unwind point: recorded and returns
    EXPECT_TRUE(vesk_rterror_pending(state));
    // The 600 characters are cut to 511, which with the NUL makes 512 bytes. The host's error
    // callback gets the same shortened text.
    EXPECT_EQ(std::strlen(vesk_rterror_message(state)), 511u);
    ASSERT_EQ(Counters().errors.size(), 1u);
    EXPECT_EQ(Counters().errors[0].size(), 511u);
    vesk_rterror_clear(state);
    EXPECT_FALSE(vesk_rterror_pending(state));
    // Clearing drops the pending mark but keeps the text, so the last message can still be read
    // afterwards.
    EXPECT_EQ(std::strlen(vesk_rterror_message(state)), 511u);
    vesk_setruntimeerror(state, nullptr);
    EXPECT_STREQ(vesk_rterror_message(state), "(nil)");
    vesk_close(state);
}

TEST_F(StateTest, DefaultErrorSlotPrintsTheReport) {
    // Value-initialized, so its callbacks are null and the report falls to the default slot.
    vesk_host_t host{};
    vesk_test::InstallHost(false, &host);
    vesk_state_t *state = vesk_newstate();
    testing::internal::CaptureStderr();
    vesk_setruntimeerror(state, "boom");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "VESK runtime error: boom\n");
    vesk_close(state);
}

TEST_F(StateTest, ErrorInProtectedCallUnwindsAndClearsCallInfo) {
    vesk_state_t *state = vesk_newstate();
    vesk_function_t function{};
    // volatile because a local changed after setjmp has an indeterminate value once longjmp has
    // returned there.
    volatile int reached_after_raise = 0;
    // Tells the error code that `unwind` may be jumped to. Without it the raise records the
    // message and returns, as in the message test above.
    state->in_protected = 1;
    // The first pass returns 0 and runs the body; the raise comes back here with another value and
    // skips it.
    if (setjmp(state->unwind) == 0) {
        state->native_name = "Native";
        state->function = &function;
        vesk_rterror(state, "inside");
        reached_after_raise = 1;
    }
    state->in_protected = 0;
    EXPECT_EQ(reached_after_raise, 0);
    // The raise clears both call fields, which would otherwise go on naming a call that has been
    // abandoned, here a function record on the test's own stack.
    EXPECT_EQ(state->native_name, nullptr);
    EXPECT_EQ(state->function, nullptr);
    EXPECT_STREQ(vesk_rterror_message(state), "inside");
    vesk_close(state);
}

TEST_F(StateTest, MissingNamesAreListedOnceNewestFirst) {
    vesk_state_t *state = vesk_newstate();
    vesk_missingcall(state, "Foo", 1);
    vesk_missingcall(state, "Bar", 0);
    // The second Foo neither adds an entry nor moves the first one ahead of Bar, but it is still
    // reported, which makes three errors for two names.
    vesk_missingcall(state, "Foo", 1);
    EXPECT_EQ(vesk_missingcount(state), 2);
    EXPECT_STREQ(vesk_missingname(state, 0), "Bar");
    EXPECT_STREQ(vesk_missingname(state, 1), "Foo");
    EXPECT_EQ(vesk_missingname(state, vesk_missingcount(state)), nullptr);
    EXPECT_EQ(vesk_missingname(state, -1), nullptr);
    ASSERT_EQ(Counters().errors.size(), 3u);
    // The last argument picks the wording: 1 reports a missing native, 0 an unknown function.
    EXPECT_EQ(Counters().errors[0], "unimplemented native: Foo");
    EXPECT_EQ(Counters().errors[1], "unknown function: Bar");
    vesk_close(state);
}

}  // namespace
