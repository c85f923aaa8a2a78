// test_eval_loop.cpp -- a statement inside a loop gives what the same statement gives in a plain
// function body: values, types, errors and reports, for operands that are not plain numbers too,
// for element reads and writes, near a full value stack, with a lane player and with names that
// change meaning inside the loop.
#include <cstring>
#include <string>
#include <vector>

#include "vesk_eval_index.h"
#include "vesk_eval_loop.h"
#include "vesk_state.h"
#include "vesk_test_host.h"
#include "vesk_value.h"

namespace {

using vesk_test::Counters;
using vesk_test::VeskTest;

// One call of the host's change hook. The name counts in operator==, so whole lists compare equal
// only where both runs assign the same global. Tests that pair two differently named globals
// compare the values field by field instead.
struct Change {
    std::string name;
    float old_value, new_value;
    bool operator==(const Change &other) const {
        return name == other.name && old_value == other.old_value && new_value == other.new_value;
    }
};
// Kept at file scope because the hook receives no pointer to the test. Open empties it but Run
// does not, so a test that compares two runs has to clear it before each one.
std::vector<Change> changes;
void GlobalChanged(const char *name, float old_value, float new_value) { changes.push_back({name, old_value, new_value}); }

// The tests use only the addresses of these integers, as player identities. Slots 0 and 1 give a
// player and every other slot gives null.
int players[28];
void *TwoPlayers(int slot) { return slot < 2 ? &players[slot] : nullptr; }

// A value as text: type, datum by kind, lanes and elements.
std::string Describe(const vesk_value_t *value) {
    if (!value) return "absent";
    std::string text = value->type ? value->type->name : "untyped";
    // A value with lanes is described by its lanes alone and returns here, so its own elements and
    // datum do not appear in the text.
    if (value->lanes) {
        text += " lanes{";
        for (int i = 0; i < VESK_LANES; i++) text += Describe(&value->lanes[i]) + ";";
        return text + "}";
    }
    // Elements are written in list order, not sorted by index. Two arrays therefore give the same
    // text only if their elements also stand in the same order.
    for (const vesk_element_t *e = value->elements; e; e = e->next)
        text += " [" + std::to_string(e->index) + "]=" + Describe(&e->value);
    if (!value->data) return text + " null";
    // The datum is read by the root type while the text keeps the declared name, so a myint
    // holding 4 gives "myint 4", not "integer 4".
    const vesk_type_t *root = value->type;
    while (root && root->base) root = root->base;
    if (root == &vesk_types[VESK_TSTRING]) return text + " \"" + static_cast<const char *>(value->data) + "\"";
    // A boolean is read as a single byte; the four-byte copy below is for the remaining kinds.
    if (root == &vesk_types[VESK_TBOOLEAN]) return text + " " + std::to_string(*static_cast<uint8_t *>(value->data));
    // The raw bits are printed, so reals are compared exactly, with no rounding and with the sign
    // of zero kept. The real 0.5 appears as 1056964608, and the integer -3 as 4294967293.
    uint32_t bits;
    std::memcpy(&bits, value->data, 4);
    return text + " " + std::to_string(bits);
}

class LoopTest : public VeskTest {
protected:
    // Called by each test rather than from SetUp, because a test may pass further hooks and one
    // test opens a new state for every expression. A state that is still open must be closed
    // first, since state_ is overwritten.
    void Open(vesk_host_t extra = {}) {
        extra.host_globalchanged = GlobalChanged;
        vesk_test::InstallHost(true, &extra);
        changes.clear();
        state_ = vesk_newstate();
    }
    // A test that closes its own state sets state_ to null, which keeps this from closing it
    // twice. currentplayer lives outside the state, so it is reset here for the next test.
    void TearDown() override {
        if (state_) vesk_close(state_);
        currentplayer = nullptr;
        VeskTest::TearDown();
    }
    std::string Global(const char *name) { return Describe(find_global(state_, name)); }
    // Runs a function and returns the reports it made (its name, which differs between the two
    // forms, cut out), clearing them and the error flag.
    std::vector<std::string> Run(const char *function) {
        // Emptied first, so that the returned list holds the reports of this call alone.
        Counters().errors.clear();
        vesk_callbyname(state_, function, 0);
        // This drops the pending error so the next call starts without it. The host's list of
        // reports is separate and is still complete when it is copied on the next line.
        vesk_rterror_clear(state_);
        std::vector<std::string> reports = Counters().errors;
        // The replacement "F" contains none of the function names used here, so the repeated
        // search comes to an end.
        for (std::string &report : reports)
            for (size_t at; (at = report.find(function)) != std::string::npos;) report.replace(at, std::strlen(function), "F");
        return reports;
    }
    vesk_state_t *state_ = nullptr;
};

// Operands of every kind the variables below hold, and element reads present and absent.
constexpr const char *kGlobals =
    "type unit extends handle\n"
    "type myint extends integer\n"
    "globals\n"
    " integer ia = 7\n integer ib = -3\n integer inull\n myint mi = 4\n"
    " real ra = 2.5\n real rnull\n boolean ba = true\n string sa = \"x\"\n unit un\n"
    " integer array arr\n real array rarr\n string array sarr\n"
    " integer array wa\n integer array wb\n real array xa\n real array xb\n"
    " integer di = 1\n integer li = 1\n real dr = 0.5\n real lr = 0.5\n boolean db = true\n boolean lb = true\n"
    " string ds = \"q\"\n string ls = \"q\"\n myint dm = 2\n myint lm = 2\n"
    " boolean dexit = false\n boolean lexit = false\n"
    "endglobals\n"
    "function fill takes nothing returns nothing\n"
    " set arr[0] = 5\n set arr[9000] = 3\n set arr[-4] = 2\n set rarr[1] = 1.5\n set sarr[0] = \"s\"\n"
    "endfunction\n";

// One pass of a loop around the statement, after `prelude` (locals) and before `epilogue`.
std::string Looped(const std::string &name, const std::string &statement, const std::string &prelude = "",
                   const std::string &epilogue = "") {
    // With pass going from 0 to 1, the exit test is evaluated twice and the statement once, unless
    // the statement itself leaves early. The prelude comes before the loop, so its locals are not
    // declared again by a pass.
    return "function " + name + " takes nothing returns nothing\n" + prelude + " local integer pass = 0\n loop\n"
           "  exitwhen pass == 1\n  " + statement + "\n  set pass = pass + 1\n endloop\n" + epilogue + "endfunction\n";
}

// The same statements without the loop.
std::string Straight(const std::string &name, const std::string &statement, const std::string &prelude = "",
                     const std::string &epilogue = "") {
    // The exit test and the increment are kept so that both forms evaluate the same things around
    // the statement. Here pass is still 0 at the exitwhen, so it does not fire.
    return "function " + name + " takes nothing returns nothing\n" + prelude + " local integer pass = 0\n"
           "  exitwhen pass == 1\n  " + statement + "\n  set pass = pass + 1\n" + epilogue + "endfunction\n";
}

// No expected values are written down: the straight function (s_) is the reference for the looped
// one (l_). The two write to separate globals with equal starting values, and their reports,
// notifications and final values must agree.
TEST_F(LoopTest, AssignmentsAndExitConditionsMatchTheFunctionBody) {
    const char *expressions[] = {
        "7", "1.5", "true", "'abcd'", "ia", "inull", "mi", "ra", "ba", "sa", "un",
        "ia + 1", "ia - ib", "ia * ib", "ia / ib", "ia / 0", "ia / inull", "ra / 0", "inull + 1", "mi + ia",
        "ia + ra", "ra * 2", "ba + 1", "sa + ia", "sa + sa", "un + 1", "2147483647 + 1", "-ia", "-ra", "-inull",
        "not ba", "not inull", "ia == 7", "ia != inull", "inull == 0", "inull == false", "ra < ia", "ia >= ib",
        "ra == 2.5", "ia < 0 or ba", "ba and inull == 0", "__lsh(ia, 33)", "__rsh(ib, 1)", "__rsh(ia, ra)", "__band(ia, 6)", "__bor(ia, ib)",
        "__xor(ia, ba)", "arr[0] + 1", "arr[1] + 1", "arr[9000] * 2", "arr[-4]", "arr[ia]", "rarr[1] + 1", "arr[ba]",
        "arr[ra]", "arr[inull]", "arr[sa]", "sarr[0]", "arr[arr[0] - 5] + ia", "rarr[ia] + ra", "-rarr[ia]",
    };
    // Globals (which notify the host) and locals holding a value already, copied out afterwards.
    const char *targets[][4] = {{"di", "li", "integer", "1"},  {"dr", "lr", "real", "0.5"},
                                {"db", "lb", "boolean", "true"}, {"ds", "ls", "string", "\"q\""},
                                {"dm", "lm", "myint", "2"}};
    for (const char *expression : expressions) {
        SCOPED_TRACE(expression);
        // A new state for each expression keeps values and elements left by one expression from
        // affecting the next.
        Open();
        std::string text = kGlobals;
        const std::string e = expression;
        for (const auto &target : targets) {
            // Each target gives four functions. For "di" they are s_di and l_di, which assign the
            // global directly, and s_tdi and l_tdi, which assign the local t. A local is gone once
            // the call ends, so the epilogue copies t to the global where the test can read it.
            const std::string d = target[0], l = target[1], local = std::string(" local ") + target[2] + " t = " + target[3] + "\n";
            text += Straight("s_" + d, "set " + d + " = " + e) + Looped("l_" + d, "set " + l + " = " + e);
            text += Straight("s_t" + d, "set t = " + e, local, " set " + d + " = t\n");
            text += Looped("l_t" + d, "set t = " + e, local, " set " + l + " = t\n");
        }
        // ia is 7 and no generated function changes it, so this writes element 7. The pair after
        // it uses the expression as the index instead, which also tries strings, reals and nulls
        // in that place.
        text += Straight("s_w", "set wa[ia] = " + e) + Looped("l_w", "set wb[ia] = " + e);
        text += Straight("s_x", "set xa[" + e + "] = ra") + Looped("l_x", "set xb[" + e + "] = ra");
        // The elseif tests the negation of the same expression, so t becomes 3 only if neither the
        // expression nor its negation counts as true.
        const std::string branches = "if " + e + " then\n   set t = 1\n  elseif not (" + e + ") then\n   set t = 2\n"
                                     "  else\n   set t = 3\n  endif";
        text += Straight("s_if", branches, " local integer t = 0\n", " set di = t\n");
        text += Looped("l_if", branches, " local integer t = 0\n", " set li = t\n");
        // The assignment after the exitwhen leaves a trace: the flag turns true only if control
        // got past the condition.
        text += Straight("s_exit", "exitwhen " + e + "\n set dexit = true");
        text += Looped("l_exit", "exitwhen " + e + "\n  set lexit = true");
        ASSERT_TRUE(vesk_dobuffer(state_, text.data()));
        // The elements exist only after this call. Without it, reads such as arr[0] or arr[-4]
        // would test absent elements only.
        Run("fill");
        for (const auto &target : targets)
            for (const char *form : {"", "t"}) {
                SCOPED_TRACE(std::string(target[0]) + form);
                // The form with t runs second and starts from what the first form left in both
                // globals, so its old values agree only if the first form's results did.
                changes.clear();
                const std::vector<std::string> straight = Run((std::string("s_") + form + target[0]).c_str());
                const std::vector<Change> straight_changes = changes;
                changes.clear();
                EXPECT_EQ(Run((std::string("l_") + form + target[0]).c_str()), straight);
                // This must stop the test on a mismatch, because the loop below indexes both lists
                // by the length of one.
                ASSERT_EQ(changes.size(), straight_changes.size());
                // Names are left out because the looped form assigns li where the straight one
                // assigns di.
                for (size_t i = 0; i < changes.size(); i++) {
                    EXPECT_EQ(changes[i].old_value, straight_changes[i].old_value);
                    EXPECT_EQ(changes[i].new_value, straight_changes[i].new_value);
                }
                EXPECT_EQ(Global(target[1]), Global(target[0]));
            }
        for (int again = 0; again < 2; again++) {  // the second time the element is there already
            EXPECT_EQ(Run("l_w"), Run("s_w"));
            EXPECT_EQ(Global("wb"), Global("wa"));
        }
        EXPECT_EQ(Run("l_x"), Run("s_x"));
        EXPECT_EQ(Global("xb"), Global("xa"));
        EXPECT_EQ(Run("l_if"), Run("s_if"));
        EXPECT_EQ(Global("li"), Global("di"));
        EXPECT_EQ(Run("l_exit"), Run("s_exit"));
        EXPECT_EQ(Global("lexit"), Global("dexit"));
        // The next round's Open overwrites state_, so the state is closed here, and the null keeps
        // TearDown from closing the last one again.
        vesk_close(state_);
        state_ = nullptr;
    }
}

// The value stack holds 256 values: a statement that needs more room than is left overflows at
// the same point inside a loop as outside one, and assigns nothing there.
TEST_F(LoopTest, StackOverflowPointsMatchTheFunctionBody) {
    Open();
    std::string text = kGlobals;
    // The nesting leans to the right so that left operands wait on the stack while the inner ones
    // are evaluated. With ia = 7 and ib = -3 the product is 8 * (-3 - (7 - 18)) = 64, and arr[0]
    // adds 5, giving 69 when there is room.
    const std::string deep = "set di = ((ia + 1) * (ib - (ia + (ib * (ia - 1))))) + arr[ia - 7]";
    // substr(9) cuts off the nine characters "set di = ", so both sides evaluate the same
    // expression text.
    text += Straight("s_deep", deep) + Looped("l_deep", "set li = " + deep.substr(9));
    // The index and the value both need room on the stack. When there is enough, this writes -80
    // to element -11.
    text += Straight("s_elem", "set wa[(ia + (ib * (ia - 1)))] = ((ia + 1) * (ib - ia))");
    text += Looped("l_elem", "set wb[(ia + (ib * (ia - 1)))] = ((ia + 1) * (ib - ia))");
    ASSERT_TRUE(vesk_dobuffer(state_, text.data()));
    Run("fill");
    // The sweep goes from 16 free slots down to one, so the overflow is tried at many different
    // depths of the expression.
    for (int filled = 240; filled <= 255; filled++) {
        SCOPED_TRACE(filled);
        for (const auto &pair : {std::pair{"s_deep", "l_deep"}, std::pair{"s_elem", "l_elem"}}) {
            vesk_rterror_clear(state_);
            // Both targets start null and the arrays empty. An assignment skipped by an overflow
            // therefore shows as null, not as a value left from the previous round.
            vesk_copy(find_global(state_, "di"), find_global(state_, "inull"));
            vesk_copy(find_global(state_, "li"), find_global(state_, "inull"));
            vesk_setnull(find_global(state_, "wa"));
            vesk_setnull(find_global(state_, "wb"));
            std::vector<std::string> reports[2];
            for (int side = 0; side < 2; side++) {
                // The filling is pushed again for each side, because the stack is emptied after
                // each run.
                for (int i = 0; i < filled; i++) vesk_pushinteger(state_, i);
                reports[side] = Run(side ? pair.second : pair.first);
                // Whether or not the statement overflowed, the call must leave the caller's values
                // as they were and nothing above them.
                EXPECT_EQ(state_->top, uint32_t(filled));
                vesk_discard(state_, int(state_->top));
            }
            EXPECT_EQ(reports[1], reports[0]);
            EXPECT_EQ(Global("li"), Global("di"));
            EXPECT_EQ(Global("wb"), Global("wa"));
        }
    }
}

TEST_F(LoopTest, GlobalsNotifyEveryPassInOrder) {
    Open();
    ASSERT_TRUE(vesk_dobuffer(state_, std::string("globals\n integer g = 0\n real r = 0.5\nendglobals\n"
                                                  "function main takes nothing returns nothing\n"
                                                  " loop\n  exitwhen g == 3\n  set g = g + 1\n  set r = r * 2\n"
                                                  " endloop\nendfunction\n")
                                          .data()));
    Run("main");
    // Three passes give two entries each, with g before r as in the body, while the last check at
    // g == 3 adds none. The starting values are not in the list either: declaring a global must
    // not notify.
    const std::vector<Change> expected = {{"g", 0, 1}, {"r", 0.5f, 1}, {"g", 1, 2}, {"r", 1, 2}, {"g", 2, 3}, {"r", 2, 4}};
    EXPECT_EQ(changes, expected);
}

// A local declared inside the loop hides the global of its name from the next statement on.
TEST_F(LoopTest, NamesFollowDeclarationsInsideTheLoop) {
    Open();
    ASSERT_TRUE(vesk_dobuffer(state_, std::string("globals\n integer x = 0\n integer seen = 0\nendglobals\n"
                                                  "function main takes nothing returns nothing\n"
                                                  " local integer i = 0\n"
                                                  " loop\n  exitwhen i == 3\n  set x = x + 1\n"
                                                  "  local integer x = 10 * i\n  set seen = seen + x\n"
                                                  "  set i = i + 1\n endloop\nendfunction\n")
                                          .data()));
    // In the first pass the increment comes before the declaration and takes the global x from 0
    // to 1. In later passes x already means the local, so the global stays at 1, while seen
    // collects 0, 10 and 20.
    Run("main");
    EXPECT_EQ(Global("x"), "integer 1");
    EXPECT_EQ(Global("seen"), "integer " + std::to_string(0 + 10 + 20));
}

// While a lane player is current, a global assigned in a loop takes only that player's lane.
TEST_F(LoopTest, LanePlayerAssignmentsMatchTheFunctionBody) {
    vesk_host_t extra{};
    extra.host_player = TwoPlayers;
    Open(extra);
    std::string text = kGlobals;
    text += Straight("s_lane", "set di = ia + 1\n set wa[0] = ia") + Looped("l_lane", "set li = ia + 1\n  set wb[0] = ia");
    ASSERT_TRUE(vesk_dobuffer(state_, text.data()));
    // The scripts are loaded while no player is current; only the two runs happen under the second
    // player.
    currentplayer = &players[1];
    EXPECT_EQ(Run("l_lane"), Run("s_lane"));
    currentplayer = nullptr;
    // Without this check, the comparison below would also pass if neither form had made lanes.
    EXPECT_NE(find_global(state_, "di")->lanes, nullptr);
    EXPECT_EQ(Global("li"), Global("di"));
    EXPECT_EQ(Global("wb"), Global("wa"));
}

// Branches inside loops that end the loop or the function, nest, declare locals or fall back to
// the general evaluator give the results they give with loops run without their plans.
TEST_F(LoopTest, BranchesInsideLoopsMatchTheGeneralPath) {
    const char *text =
        "globals\n integer array a\n integer g = 0\n string s = \"\"\nendglobals\n"
        "function flow takes integer n returns integer\n"
        " local integer i = 0\n local integer t = 0\n"
        " loop\n  exitwhen i == n\n"
        "  if i == 3 then\n   set t = t + 100\n"
        "  elseif i == 5 then\n   set i = i + 1\n"
        "  elseif i > 7 then\n   exitwhen n == 9\n   if t > 0 then\n    exitwhen n == 12\n   endif\n   set t = -t\n"
        "  else\n   if t > 105 and n == 7 then\n    return t\n   endif\n   set a[i] = a[i - 1] + i\n  endif\n"
        "  set t = t + i\n  set i = i + 1\n"
        " endloop\n return -t\nendfunction\n"
        "function nested takes nothing returns integer\n"
        " local integer i = 0\n local integer j\n"
        " loop\n  exitwhen i == 20\n"
        "  if a[i] > 3 then\n   set j = 0\n   loop\n    exitwhen j == i\n    set g = g + j\n    set j = j + 1\n"
        "   endloop\n   local integer i2 = i * 2\n   set g = g + i2\n"
        "  elseif i == 1 then\n   set s = s + \"x\"\n  endif\n"
        "  set i = i + 1\n"
        " endloop\n return g\nendfunction\n";
    std::vector<std::string> results[2];
    for (int side = 0; side < 2; side++) {
        // Side 0 runs with loop plans and side 1 without them, in separate states that load the
        // same text.
        vesk::loop_plans = side == 0;
        Open();
        ASSERT_TRUE(vesk_dobuffer(state_, std::string(text).data()));
        // Each count takes another way out. 0 leaves at once, 4 ends at the first exitwhen, and 7
        // returns 106 from the nested if at i = 4. 9 and 12 leave through the two exits in the i >
        // 7 branch, and 40 passes both and keeps flipping the sign of t.
        for (int n : {0, 4, 7, 9, 12, 40}) {
            vesk_pushfunction(state_, vesk_functionbyname(state_, "flow"));
            vesk_pushinteger(state_, n);
            ASSERT_EQ(vesk_call(state_, 1), 1);
            results[side].push_back(Describe(&state_->stack[state_->top - 1]) + " " + Global("a"));
            vesk_discard(state_, 1);
        }
        // nested reads the array a that flow filled, so it has to run after the flow calls and in
        // the same state.
        ASSERT_EQ(vesk_callbyname(state_, "nested", 0), 1);
        results[side].push_back(Describe(&state_->stack[0]) + " " + Global("g") + " " + Global("s"));
        vesk_discard(state_, 1);
        vesk_close(state_);
        state_ = nullptr;
    }
    // The switch outlives the state, so it is turned on again for the tests that follow.
    vesk::loop_plans = true;
    EXPECT_EQ(results[0], results[1]);
}

TEST_F(LoopTest, EndlessLoopStillEndsAtThePassLimit) {
    Open();
    ASSERT_TRUE(vesk_dobuffer(state_, std::string("globals\n integer array a\nendglobals\n"
                                                  "function spin takes nothing returns nothing\n"
                                                  " local integer i = 0\n"
                                                  " loop\n  exitwhen i < 0\n  set a[i] = i\n  set i = i + 1\n"
                                                  " endloop\nendfunction\n")
                                          .data()));
    EXPECT_EQ(Run("spin"), std::vector<std::string>{
                               "loop iteration limit reached in F; thread ended like retail's op limit"});
    // The element written on the pass with i = 300000 must be there, so the limit may not cut in
    // before it. This also shows that the work done before the thread ended is kept.
    EXPECT_EQ(Describe(&vesk::FindElement(find_global(state_, "a"), 300000)->value), "integer 300000");
}

}  // namespace
