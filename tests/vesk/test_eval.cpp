// test_eval.cpp -- evaluator behaviour a host sees: FourCC swaps of native arguments, change
// notices of globals, and the per-player hooks (local player, eachplayer).
#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

#include "vesk_state.h"
#include "vesk_test_host.h"

namespace {

using vesk_test::Counters;
using vesk_test::VeskTest;

// Loads small scripts into a state whose host natives and hooks note what they are given, then
// checks those notes and the values left in the state. The notes live in variables shared by the
// whole file. Install clears received and changes, sets up the host and creates the state, so each
// test calls it before using state_; TearDown closes that state. The tests with players fill
// occupied first, since the Player hook answers from it.
std::vector<int> received;
struct Change {
    std::string name;
    float old_value, new_value;
};
std::vector<Change> changes;
int players[28];
std::vector<int> occupied;

// Notes the second argument and returns the first, so one call shows both how an argument reached
// the host and how a result went back.
int Record(vesk_state_t *state, const char *) {
    received.push_back(vesk_checkinteger(state, 2));
    return vesk_pushinteger(state, vesk_checkinteger(state, 1));
}

int LocalPlayer(vesk_state_t *state, const char *) { return vesk_pushlocalplayer(state); }

int SlotOfCurrent(vesk_state_t *state, const char *) {
    // Player hands out pointers into players, so the difference between the pointers is the slot
    // number; -1 stands for no current player.
    return vesk_pushinteger(state, currentplayer ? int(static_cast<int *>(currentplayer) - players) : -1);
}

// Slots not listed in occupied give null, which marks them as having no player.
void *Player(int slot) {
    for (int s : occupied)
        if (s == slot) return &players[slot];
    return nullptr;
}

void GlobalChanged(const char *name, float old_value, float new_value) { changes.push_back({name, old_value, new_value}); }

const vesk_native_t kNatives[] = {{"RecordIf", Record}, {"RecordAlways", Record}, {"LocalPlayer", LocalPlayer},
                                  {nullptr, nullptr}};
// Bit 1 (the second argument) in the if-code mask of one, the always mask of the other; bit 31
// swaps the result.
const vesk_swap_t kSwaps[] = {{"RecordIf", 0, 2u | (1u << 31)}, {"RecordAlways", 2, 0}, {nullptr, 0, 0}};

class EvalTest : public VeskTest {
protected:
    void Install(bool with_players) {
        // Zeroed first, so host_player stays null when a test asks for no players.
        vesk_host_t extra{};
        extra.host_natives = kNatives;
        extra.host_swaps = kSwaps;
        extra.host_globalchanged = GlobalChanged;
        if (with_players) extra.host_player = Player;
        vesk_test::InstallHost(true, &extra);
        received.clear();
        changes.clear();
        state_ = vesk_newstate();
    }
    void TearDown() override {
        vesk_close(state_);
        VeskTest::TearDown();
    }
    // Takes the text by value because vesk_dobuffer is given a writable buffer, and callers pass
    // literals.
    bool Load(std::string text) { return vesk_dobuffer(state_, text.data()); }
    vesk_state_t *state_ = nullptr;
};

// 0x61626364 here and 0x64636261 below: the same four bytes in opposite order.
constexpr int32_t kAbcd = ('a' << 24) | ('b' << 16) | ('c' << 8) | 'd';
constexpr int32_t kDcba = ('d' << 24) | ('c' << 16) | ('b' << 8) | 'a';

TEST_F(EvalTest, SwapMasksReverseFourCCArguments) {
    Install(false);
    ASSERT_TRUE(Load("native RecordIf takes integer r, integer x returns integer\n"
                     "native RecordAlways takes integer r, integer x returns integer\n"
                     "globals\n"
                     " integer r1 = RecordIf('abcd', 'abcd')\n"
                     " integer r2 = RecordIf(5, 5)\n"
                     " integer r3 = RecordAlways(5, 5)\n"
                     "endglobals\n"));
    // RecordIf swaps its second argument only when it looks like a code, so 'abcd' is reversed and
    // 5 is left alone. RecordAlways swaps regardless, turning 0x00000005 into 0x05000000.
    EXPECT_EQ(received, (std::vector<int>{kDcba, 5, 0x05000000}));
    EXPECT_EQ(*static_cast<int32_t *>(find_global(state_, "r1")->data), kDcba);  // result swapped back
    EXPECT_EQ(*static_cast<int32_t *>(find_global(state_, "r2")->data), 5);
    // The RecordAlways entry does not have bit 31 set, so its result comes back as it was
    // returned.
    EXPECT_EQ(*static_cast<int32_t *>(find_global(state_, "r3")->data), 5);
    EXPECT_EQ(vesk_rawcode_swap(uint32_t(kAbcd)), uint32_t(kDcba));
}

TEST_F(EvalTest, IntegerAndRealGlobalsNotifyTheirChanges) {
    Install(false);
    ASSERT_TRUE(Load("globals\n integer i = 1\n real r = 0.5\n string s = \"a\"\n integer array a\nendglobals\n"
                     "function main takes nothing returns nothing\n"
                     " set i = 3\n set r = i\n set s = \"b\"\n set a[2] = 9\n"
                     "endfunction\n"));
    EXPECT_TRUE(changes.empty());  // initializers do not notify
    vesk_callbyname(state_, "main", 0);
    // main makes four assignments but only two are noted: neither the string nor the array element
    // gives a notice.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].name, "i");
    EXPECT_EQ(changes[0].old_value, 1.0f);
    EXPECT_EQ(changes[0].new_value, 3.0f);
    EXPECT_EQ(changes[1].name, "r");
    EXPECT_EQ(changes[1].old_value, 0.5f);
    EXPECT_EQ(changes[1].new_value, 3.0f);
}

TEST_F(EvalTest, LocalPlayerOfOneSlotIsAnOrdinaryValue) {
    occupied = {3};
    Install(true);
    ASSERT_TRUE(Load("type player extends handle\n"));
    ASSERT_EQ(vesk_pushlocalplayer(state_), 1);
    // With a single occupied slot there is nothing to tell apart, so the value has no lanes and
    // its data points straight at that player.
    EXPECT_EQ(state_->stack[0].lanes, nullptr);
    EXPECT_EQ(state_->stack[0].data, &players[3]);
    EXPECT_STREQ(state_->stack[0].type->name, "player");
    vesk_popboolean(state_);
}

TEST_F(EvalTest, EachPlayerCollectsOneLanePerPlayer) {
    occupied = {0, 2};
    Install(true);
    ASSERT_EQ(vesk_eachplayer(state_, SlotOfCurrent), 1);
    ASSERT_NE(state_->stack[0].lanes, nullptr);
    EXPECT_EQ(*static_cast<int32_t *>(state_->stack[0].lanes[0].data), 0);
    // Lanes are indexed by slot, not by order of visit: the second player found is in slot 2, so
    // its value is in lanes[2].
    EXPECT_EQ(*static_cast<int32_t *>(state_->stack[0].lanes[2].data), 2);
    // The current player must be unset again afterwards, or later code would still run as the last
    // one visited.
    EXPECT_EQ(currentplayer, nullptr);
    vesk_popboolean(state_);
}

TEST_F(EvalTest, EachPlayerWithoutPlayerHookDoesNothing) {
    Install(false);
    vesk_pushinteger(state_, 4);
    EXPECT_EQ(vesk_eachplayer(state_, SlotOfCurrent), 0);
    // The 4 pushed beforehand is the only value left, so the call neither added nor removed
    // anything.
    EXPECT_EQ(state_->top, 1u);
    EXPECT_EQ(vesk_checkinteger(state_, -1), 4);
    vesk_popboolean(state_);
}

// Nested blocks take no value-stack slots: recursion through them must end with the error before
// the machine stack runs out, and leave the state usable.
TEST_F(EvalTest, RecursionThroughNestedBlocksEndsWithStackOverflow) {
    Install(false);
    constexpr int kDepth = 900;
    std::string text = "globals\n integer calls = 0\nendglobals\nfunction dive takes nothing returns nothing\n";
    // Even levels open a loop and odd ones an if, 450 of each. None of the loops has an exit, so
    // only the error can end the run.
    for (int i = 0; i < kDepth; i++) text += i % 2 ? "if true then\n" : "loop\n";
    text += "set calls = calls + 1\ncall dive()\n";
    // Closes from the innermost level outwards: level 899 is odd and gets endif, level 0 gets
    // endloop.
    for (int i = kDepth - 1; i >= 0; i--) text += i % 2 ? "endif\n" : "endloop\n";
    text += "endfunction\nfunction one takes nothing returns integer\n return 1\nendfunction\n";
    ASSERT_TRUE(Load(text));
    EXPECT_EQ(vesk_callbyname(state_, "dive", 0), 0);
    // Exactly one message is expected, although the error has to pass out through hundreds of open
    // blocks and several calls.
    EXPECT_EQ(Counters().errors, (std::vector<std::string>{"stack overflow"}));
    // More than one call shows that the recursion really got going and that a single pass through
    // the 900 blocks fits.
    EXPECT_GT(*static_cast<int32_t *>(find_global(state_, "calls")->data), 1);
    EXPECT_EQ(state_->top, 0u);
    // The recorded error is cleared before the state is used for another call.
    vesk_rterror_clear(state_);
    ASSERT_EQ(vesk_callbyname(state_, "one", 0), 1);
    EXPECT_EQ(vesk_checkinteger(state_, -1), 1);
    vesk_popboolean(state_);

    // A host thread with a smaller stack is judged by its own bounds.
    vesk_rterror_clear(state_);
    Counters().errors.clear();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 2u << 20 is 2 MiB.
    pthread_attr_setstacksize(&attr, 2u << 20);
    pthread_t thread;
    auto run = [](void *state) -> void * {
        vesk_callbyname(static_cast<vesk_state_t *>(state), "dive", 0);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, state_), 0);
    // Joining at once means that only one thread uses the state at a time, and that Counters is
    // read after the run has ended.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(Counters().errors, (std::vector<std::string>{"stack overflow"}));
    EXPECT_EQ(state_->top, 0u);
}

}  // namespace
