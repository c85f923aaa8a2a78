// test_thread.cpp -- coroutines and the step interpreter: waits, the timer check, loop index
// globals, stepped conditions, the loop limit, halting, debug statements, errors and freeing.
#include <cstring>

#include "test_thread_host.h"

namespace {

using vesk_test::Counters;
using vesk_test::Log;
using vesk_test::Now;
using vesk_test::ThreadTest;

using Strings = std::vector<std::string>;

TEST_F(ThreadTest, WaitSuspendsUntilTheWakeTime) {
    Load("globals\n integer done = 0\nendglobals\n"
         "function main takes nothing returns nothing\n call Wait(100)\n set done = 1\nendfunction\n");
    vesk_coroutine_t *co = vesk_startcoroutinebyname(state_, "main");
    ASSERT_NE(co, nullptr);
    // resume returns 1 when the thread got to run, even if it went back to sleep, and 0 when it
    // did not run at all.
    EXPECT_EQ(vesk_resume(state_, co), 1);
    EXPECT_EQ(Global("done"), 0);
    EXPECT_FALSE(vesk_isrunning(state_));
    Now() = 99;
    EXPECT_EQ(vesk_resume(state_, co), 0);
    // The wake time itself counts as due: at 99 the thread stays asleep and at 100 it goes on.
    Now() = 100;
    EXPECT_EQ(vesk_resume(state_, co), 1);
    EXPECT_EQ(Global("done"), 1);
    EXPECT_TRUE(vesk_coroutinedone(co));
    // A finished thread can still be asked about and resumed without effect, since resuming it
    // directly does not free it.
    EXPECT_EQ(vesk_resume(state_, co), 0);
}

struct Trace {
    std::string event;
    std::string name;
};
std::vector<Trace> traces;
void RecordTrace(vesk_state_t *, vesk_coroutine_t *, void *, const char *name, const char *event, uint32_t,
                 uint32_t, int, int) {
    // The name can be null, and a std::string must not be built from a null pointer.
    traces.push_back({event, name ? name : "-"});
}
// Answers 0, meaning that the timer which started the thread is no longer the current one.
int TimerStale(void *, uint32_t, uint32_t) { return 0; }

TEST_F(ThreadTest, StaleTimerEndsTheThreadBeforeItsFirstStep) {
    // The list is shared by the whole file, so entries from an earlier test or a repeated run have
    // to go first.
    traces.clear();
    host_.host_tracecoroutine = RecordTrace;
    host_.host_timercurrent = TimerStale;
    Load("function main takes nothing returns nothing\n call Note(\"ran\")\nendfunction\n");
    vesk_context_t start{};
    // Makes resume ask host_timercurrent before it runs the thread.
    start.check_timer = 1;
    start.thread_function = Function("main");
    vesk_coroutine_t *co = vesk_startcoroutine(state_, &start);
    // The thread is done although resume returns 0, because not one step ran. The single "done"
    // event confirms that no start or wait was traced.
    EXPECT_EQ(vesk_resume(state_, co), 0);
    EXPECT_TRUE(vesk_coroutinedone(co));
    EXPECT_TRUE(Log().empty());
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].event, "done");
}

TEST_F(ThreadTest, EachThreadKeepsItsOwnLoopIndexAcrossWaits) {
    Load("globals\n integer cv_forLoopAIndex = 0\nendglobals\n"
         "function count takes integer first returns nothing\n"
         " set cv_forLoopAIndex = first\n"
         " loop\n  exitwhen cv_forLoopAIndex > first + 2\n  call NoteInteger(cv_forLoopAIndex)\n"
         "  call Wait(10)\n  set cv_forLoopAIndex = cv_forLoopAIndex + 1\n endloop\nendfunction\n"
         "function a takes nothing returns nothing\n call count(10)\nendfunction\n"
         "function b takes nothing returns nothing\n call count(20)\nendfunction\n");
    vesk_startcoroutinebyname(state_, "a");
    vesk_startcoroutinebyname(state_, "b");
    // Each thread notes its index at times 0, 10 and 20. At 30 the index is 13 or 23, past first +
    // 2, and the loops end, so the fifth round has nothing left to do. If the global were really
    // shared, b's 20 would take a out of its loop at the next check.
    for (int tick = 0; tick < 5; tick++, Now() += 10) vesk_runevents(state_);
    EXPECT_EQ(Log(), (Strings{"10", "20", "11", "21", "12", "22"}));
    EXPECT_EQ(CoroutineCount(), 0);
}

TEST_F(ThreadTest, SteppedConditionWaitsBeforeTheBranchIsTaken) {
    Load("function slow takes boolean answer returns boolean\n call Wait(50)\n return answer\nendfunction\n"
         "function main takes nothing returns nothing\n"
         " if slow(true) then\n  call Note(\"yes\")\n else\n  call Note(\"no\")\n endif\n"
         " if not slow(true) then\n  call Note(\"not-yes\")\n elseif slow(false) then\n  call Note(\"bad\")\n"
         " else\n  call Note(\"else\")\n endif\nendfunction\n");
    vesk_coroutine_t *co = vesk_startcoroutinebyname(state_, "main");
    vesk_resume(state_, co);
    EXPECT_TRUE(Log().empty());
    // One round for each call of slow. At 50 the first answer gives "yes" and the second condition
    // begins its wait; at 100 `not` turns its true into false and the elseif begins; at 150 that
    // is false and the else branch runs.
    for (int i = 0; i < 3; i++) {
        Now() += 50;
        vesk_resume(state_, co);
    }
    EXPECT_EQ(Log(), (Strings{"yes", "else"}));
    EXPECT_TRUE(vesk_coroutinedone(co));
}

TEST_F(ThreadTest, EndlessSteppedLoopEndsTheThread) {
    Load("function nop takes nothing returns nothing\nendfunction\n"
         "function spin takes nothing returns nothing\n loop\n  call nop()\n endloop\nendfunction\n");
    vesk_coroutine_t *co = vesk_startcoroutinebyname(state_, "spin");
    // The loop has no wait, so this one resume would not return without the iteration limit. It
    // returns 1 because steps did run, and the thread is then done.
    EXPECT_EQ(vesk_resume(state_, co), 1);
    EXPECT_TRUE(vesk_coroutinedone(co));
    ASSERT_EQ(Counters().errors.size(), 1u);
    EXPECT_EQ(Counters().errors[0], "loop iteration limit reached in spin; thread ended like retail's op limit");
}

TEST_F(ThreadTest, HaltStopsTheRunUnderWayOnly) {
    Load("function t1 takes nothing returns nothing\n call Note(\"t1\")\n call Halt()\n call Wait(1)\n"
         " call Note(\"t1\")\nendfunction\n"
         "function t2 takes nothing returns nothing\n call Note(\"t2\")\nendfunction\n");
    vesk_startcoroutinebyname(state_, "t1");
    vesk_startcoroutinebyname(state_, "t2");
    // Halt ends this run before t2 gets a turn, but t1 still goes on to its Wait(1). That is why
    // its second note is already due at 1.
    vesk_runevents(state_);
    EXPECT_EQ(Log(), Strings{"t1"});
    Now() = 1;
    // The halt does not carry over: the next run goes through both threads again.
    vesk_runevents(state_);
    EXPECT_EQ(Log(), (Strings{"t1", "t1", "t2"}));
}

TEST_F(ThreadTest, DebugStatementsAreSkippedOnlyWhenStepped) {
    Load("function inner takes nothing returns integer\n debug call Note(\"recursive\")\n return 1\nendfunction\n"
         "function main takes nothing returns nothing\n local integer x\n debug call Note(\"stepped\")\n"
         " set x = inner()\nendfunction\n");
    // main is stepped, so its own debug line is skipped. inner is called within an expression, so
    // the evaluator runs it whole and does not skip the line.
    vesk_resume(state_, vesk_startcoroutinebyname(state_, "main"));
    EXPECT_EQ(Log(), Strings{"recursive"});
}

TEST_F(ThreadTest, ErrorInAStepEndsOnlyThatThread) {
    Load("function bad takes nothing returns nothing\n call Fail(\"boom\")\n call Note(\"after\")\nendfunction\n"
         "function good takes nothing returns nothing\n call Note(\"good\")\nendfunction\n");
    vesk_startcoroutinebyname(state_, "bad");
    vesk_startcoroutinebyname(state_, "good");
    // Both threads are taken in one run. The error ends bad before its "after", and good must
    // still get its turn, so the raise may not leave the run as a whole.
    vesk_runevents(state_);
    EXPECT_EQ(Log(), Strings{"good"});
    EXPECT_TRUE(vesk_rterror_pending(state_));
    EXPECT_EQ(Counters().errors, Strings{"boom"});
    EXPECT_EQ(CoroutineCount(), 0);
    // The thread that failed must not stay marked as running, or later calls would believe they
    // were inside it.
    EXPECT_FALSE(vesk_isrunning(state_));
}

TEST_F(ThreadTest, DeepSteppedRecursionIsAStackOverflow) {
    Load("function dive takes integer n returns nothing\n call dive(n + 1)\nendfunction\n");
    vesk_startcoroutinebyname(state_, "dive");
    // dive calls itself as a statement, so each call adds a frame to the thread. The depth is
    // bounded by a runtime error that ends the thread, not by the native stack.
    vesk_runevents(state_);
    EXPECT_EQ(CoroutineCount(), 0);
    EXPECT_EQ(Counters().errors, Strings{"stack overflow"});
}

TEST_F(ThreadTest, ClosingWithAThreadAsleepDeepFreesEverything) {
    Load("function c takes string s returns nothing\n local string mine = s + \"!\"\n call Wait(1000)\nendfunction\n"
         "function b takes string s returns nothing\n local integer i = 0\n loop\n  call c(s)\n endloop\nendfunction\n"
         "function a takes nothing returns nothing\n if true then\n  call b(\"x\")\n endif\nendfunction\n");
    vesk_coroutine_t *co = vesk_startcoroutinebyname(state_, "a");
    // Stops in c with an if block and a loop still open in the callers and strings held in
    // parameters and locals, all of which closing has to free.
    vesk_resume(state_, co);
    EXPECT_FALSE(vesk_coroutinedone(co));
    char chain[64];
    vesk_state_t *root = state_;
    // Set by hand because nothing is running while the thread sleeps. It is put back to null
    // before the state is closed.
    root->running = co;  // the chain is read from the running thread
    vesk_formatcallchain(state_, chain, sizeof chain);
    root->running = nullptr;
    // Innermost function first. The open if and loop are part of the thread but do not appear in
    // the chain.
    EXPECT_STREQ(chain, "c <- b <- a");
    // TearDown closes the state and checks the allocation count against the baseline.
}

TEST_F(ThreadTest, CallCoroutineByNameRunsBeforeTheRestOfTheBlock) {
    Load("function extra takes nothing returns nothing\n call Note(\"extra\")\nendfunction\n"
         "native Push takes nothing returns nothing\n"
         "function main takes nothing returns nothing\n call Push()\n call Note(\"rest\")\nendfunction\n");
    EXPECT_FALSE(vesk_callcoroutinebyname(state_, "extra"));  // no thread runs
    Function("Push")->host_function = [](vesk_state_t *s, const char *) {
        // The call only queues extra on the running thread: it is stepped once the native has
        // returned and before the next statement of main, so "extra" comes ahead of "rest".
        EXPECT_TRUE(vesk_callcoroutinebyname(s, "extra"));
        EXPECT_FALSE(vesk_callcoroutinebyname(s, "Push"));  // natives cannot be stepped
        return 0;
    };
    vesk_resume(state_, vesk_startcoroutinebyname(state_, "main"));
    EXPECT_EQ(Log(), (Strings{"extra", "rest"}));
    // Pushed from a local's initializer: the local still belongs to its own call.
    Log().clear();
    // Added to the same state, so extra from the first script is still known to PushValue.
    Load("native PushValue takes nothing returns integer\n"
         "function init takes nothing returns nothing\n local integer v = PushValue()\n call Wait(1)\n"
         " call NoteInteger(v)\nendfunction\n");
    Function("PushValue")->host_function = [](vesk_state_t *s, const char *) {
        // By the time the value 8 comes back, extra's work is already on top of the thread. The
        // local v must nevertheless go to init's frame, or it would be gone by the time of the
        // NoteInteger after the wait.
        vesk_callcoroutinebyname(s, "extra");
        return vesk_pushinteger(s, 8);
    };
    vesk_coroutine_t *co = vesk_startcoroutinebyname(state_, "init");
    vesk_resume(state_, co);
    Now() = 1;
    vesk_resume(state_, co);
    EXPECT_EQ(Log(), (Strings{"extra", "8"}));
}

int two_players[2];
// Slots 0 and 1 have a player; other slots, negative ones included, give null.
void *TwoPlayers(int slot) { return slot >= 0 && slot < 2 ? &two_players[slot] : nullptr; }

TEST_F(ThreadTest, ReturnAndExitwhenInPerPlayerBranchesApplyToTheFrames) {
    host_.host_player = TwoPlayers;
    Load("function ret takes nothing returns nothing\n if LaneIsZero() then\n  call Note(\"zero\")\n  return\n"
         " else\n  call Note(\"other\")\n endif\n call Note(\"after\")\nendfunction\n"
         "function leave takes nothing returns nothing\n loop\n  if LaneIsZero() then\n   exitwhen true\n  endif\n"
         "  call Note(\"loop\")\n endloop\n call Note(\"out\")\nendfunction\n");
    testing::internal::CaptureStderr();  // the once-only notices of per-player returns
    // The branch taken for lane 0 returns from the function itself, so neither "other" nor "after"
    // is noted, although the second lane would have gone the other way.
    vesk_resume(state_, vesk_startcoroutinebyname(state_, "ret"));
    EXPECT_EQ(Log(), Strings{"zero"});
    Log().clear();
    // Likewise the exitwhen in the lane 0 branch leaves the loop around the if, before "loop" is
    // noted even once.
    vesk_resume(state_, vesk_startcoroutinebyname(state_, "leave"));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Log(), Strings{"out"});
    EXPECT_TRUE(Counters().errors.empty());
}

TEST_F(ThreadTest, LocalsDeclaredByAFailingOrPerPlayerStatementAreFreedOnce) {
    host_.host_player = TwoPlayers;
    Load("function failing takes nothing returns nothing\n local integer a = 1\n local integer x = Fail(\"boom\")\n"
         "endfunction\n"
         "function lanes takes nothing returns nothing\n local integer a = 1\n"
         " if LaneIsZero() then\n  local integer y = 2\n  call NoteInteger(y)\n endif\n call Wait(5)\n"
         " call NoteInteger(a)\nendfunction\n");
    // `a` already belongs to the frame when the initializer of `x` raises, so the cleanup meets
    // one finished local and one that never got its value.
    vesk_resume(state_, vesk_startcoroutinebyname(state_, "failing"));
    // `y` is declared inside a per-player branch and noted as 2 there. After the wait `a` must
    // still read 1, so tidying up after the branch may not touch the locals the function declared
    // earlier.
    vesk_resume(state_, vesk_startcoroutinebyname(state_, "lanes"));
    Now() = 5;
    vesk_runevents(state_);
    EXPECT_EQ(Log(), (Strings{"2", "1"}));
    EXPECT_EQ(Counters().errors, Strings{"boom"});
    // TearDown checks that every local was freed, and ASan that none was freed twice.
}

TEST_F(ThreadTest, SteppedLocalInitializerReadsTheParameterItShadows) {
    // The thread steps through `shadow`, so its locals are declared by the step interpreter; the
    // answers must match the evaluator's (calls.j checks shadow(10) gives 11 there).
    Load("function shadow takes integer x returns integer\n local integer x = x + 1\n call Wait(5)\n"
         " local integer y = x * 10\n call NoteInteger(y)\n return x\nendfunction\n"
         "function main takes nothing returns nothing\n local integer x = 3\n call shadow(10)\n"
         " call NoteInteger(x)\nendfunction\n");
    vesk_resume(state_, vesk_startcoroutinebyname(state_, "main"));
    Now() = 5;
    vesk_runevents(state_);
    // The new x is 10 + 1 = 11, and y, computed after the wait, is 110, so the local still hides
    // the parameter on resuming. main's own x stays 3.
    EXPECT_EQ(Log(), (Strings{"110", "3"}));
    EXPECT_TRUE(Counters().errors.empty());
    EXPECT_EQ(CoroutineCount(), 0);
}

TEST_F(ThreadTest, RaisingLocalInitializerAfterAWaitLeavesNothingBehind) {
    // The frame already owns a handle local and a parameter when the next initializer raises on a
    // later resume; TearDown's counters find any variable or handle left over, ASan a double free.
    Load("function inner takes location p returns nothing\n local location l = Blob()\n call Wait(5)\n"
         " local location p = Fail(\"late\")\n call Note(\"unreached\")\nendfunction\n"
         "function main takes nothing returns nothing\n call inner(Blob())\nendfunction\n");
    vesk_coroutine_t *co = vesk_startcoroutinebyname(state_, "main");
    vesk_resume(state_, co);
    Now() = 5;
    // Goes through vesk_runevents and not vesk_resume, so the failed thread is also taken off the
    // list, which the count of 0 below relies on.
    vesk_runevents(state_);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Counters().errors, Strings{"late"});
    EXPECT_EQ(CoroutineCount(), 0);
}

}  // namespace

