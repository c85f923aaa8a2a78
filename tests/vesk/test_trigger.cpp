// test_trigger.cpp -- firing triggers, conditions in scratch states, boolean expressions, event
// records and contexts, and the cleanup after errors inside conditions.
#include <cstring>

#include "test_thread_host.h"

namespace {

using vesk_test::Counters;
using vesk_test::Log;
using vesk_test::ThreadTest;
using vesk_test::Trigger;

using Strings = std::vector<std::string>;

// A host unit: the library reads its slot byte at 44 and its owner at 104.
struct Unit {
    // On a 64-bit build the owner pointer fills bytes 104 to 111, so 128 bytes cover both fields.
    // Zeroed bytes mean slot 0 and no owner until a test writes one.
    unsigned char bytes[128] = {};
};

// Each function logs its name or fails, so the log shows what ran and in which order. The Wait(10)
// in act splits it in two: with the clock left at 0, only "act" appears and "act2" stays pending.
// cnone ends without a return on purpose, and creenter is a condition that fires its own trigger.
constexpr const char *kScript =
    "function act takes nothing returns nothing\n call Note(\"act\")\n call Wait(10)\n call Note(\"act2\")\nendfunction\n"
    "function c1 takes nothing returns boolean\n call Note(\"c1\")\n return false\nendfunction\n"
    "function c2 takes nothing returns boolean\n call Note(\"c2\")\n return true\nendfunction\n"
    "function cnone takes nothing returns boolean\n call Note(\"cnone\")\nendfunction\n"
    "function T takes nothing returns boolean\n call Note(\"T\")\n return true\nendfunction\n"
    "function F takes nothing returns boolean\n call Note(\"F\")\n return false\nendfunction\n"
    "function cfail takes nothing returns boolean\n call Fail(\"cond\")\n return true\nendfunction\n"
    "function creenter takes nothing returns boolean\n return FireSelf()\nendfunction\n"
    "function host takes nothing returns nothing\n call NoteInteger(0)\n call FireSelf()\n call Note(\"unreached\")\nendfunction\n";

class TriggerTest : public ThreadTest {
protected:
    // The base SetUp has to come first, since it clears host_ and Load then installs that table.
    // Tests may call Load again to add their own natives.
    void SetUp() override {
        ThreadTest::SetUp();
        Load(kScript);
    }
};

TEST_F(TriggerTest, DisabledTriggerStartsNothingButExecuteStillDoes) {
    Trigger t;
    t.Add(false, Function("act"));
    // The flag stops every entry point that fires the trigger, with or without a value, timer or
    // record. A null trigger gives 0 as well.
    t.trigger.disabled = 1;
    int timer[8] = {};
    vesk_host_event_t record{};
    EXPECT_EQ(vesk_calltrigger(state_, &t, nullptr, nullptr), 0);
    EXPECT_EQ(vesk_calltriggerwithvalue(state_, &t, nullptr, nullptr, 3), 0);
    EXPECT_EQ(vesk_calltriggerwithtimer(state_, &t, timer), 0);
    EXPECT_EQ(vesk_calltriggerevent(state_, &t, &record), 0);
    EXPECT_EQ(vesk_calltriggerevent(state_, &t, nullptr), 0);
    EXPECT_EQ(vesk_calltrigger(state_, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(CoroutineCount(), 0);
    EXPECT_EQ(vesk_triggerdisabled(&t), 1);
    // Executing ignores the disabled flag and runs the action at once up to its Wait(10), with no
    // vesk_runevents call in between.
    vesk_executetrigger(state_, &t, nullptr);
    EXPECT_EQ(Log(), Strings{"act"});  // first step already ran
}

TEST_F(TriggerTest, ConditionsStopAtTheFirstFalseOne) {
    struct Case {
        const char *first, *second;
        int fired;
        Strings log;
    };
    // The log column proves the short circuit: in the first row c1 returns false, so c2 must not
    // be logged, while in the second both run because only the last one fails.
    const Case cases[] = {
        {"c1", "c2", 0, {"c1"}},
        {"c2", "c1", 0, {"c2", "c1"}},
        {"cnone", "c2", 0, {"cnone"}},  // returning nothing counts as false
        {"c2", "T", 1, {"c2", "T"}},
    };
    for (const Case &c : cases) {
        Log().clear();
        Trigger t;
        t.Add(true, Function(c.first));
        t.Add(true, Function(c.second));
        t.Add(false, Function("act"));
        EXPECT_EQ(vesk_calltrigger(state_, &t, nullptr, nullptr), c.fired) << c.first;
        EXPECT_EQ(Log(), c.log) << c.first;
        // Evaluating runs the conditions again and logs them a second time, so it has to follow
        // the log check. It starts no action: only the last row fires, and the run after the loop
        // logs a single "act".
        EXPECT_EQ(vesk_evaluatetrigger(state_, &t, nullptr), c.fired);
    }
    EXPECT_FALSE(vesk_isrunning(state_));
    Log().clear();
    vesk_runevents(state_);
    EXPECT_EQ(Log(), Strings{"act"});  // the one fired trigger's action, at the next run
}

TEST_F(TriggerTest, BooleanExpressionsShortCircuit) {
    struct Case {
        int op;
        const char *left, *right;
        int verdict;
        Strings log;
    };
    // OR stops at the first true operand and AND at the first false one, so {OR, T, F} logs only
    // "T" and {AND, F, T} only "F". The '!' record uses its left operand alone.
    const Case cases[] = {
        {VESK_BOOLEXPR_OR, "T", "F", 1, {"T"}},
        {VESK_BOOLEXPR_OR, "F", "T", 1, {"F", "T"}},
        {VESK_BOOLEXPR_AND, "F", "T", 0, {"F"}},
        {VESK_BOOLEXPR_AND, "T", "F", 0, {"T", "F"}},
        {'!', "F", nullptr, 1, {"F"}},
    };
    for (const Case &c : cases) {
        Log().clear();
        vesk_function_t *record =
            vesk_makeboolexpr(c.op, Function(c.left), c.right ? Function(c.right) : nullptr);
        EXPECT_EQ(vesk_evaluateboolexpr(state_, record, nullptr), c.verdict) << c.left;
        EXPECT_EQ(Log(), c.log) << c.left;
        // The test owns the record that vesk_makeboolexpr returned and gives it back itself.
        vesk_free(record);
    }
    // A missing expression counts as true.
    EXPECT_EQ(vesk_evaluateboolexpr(state_, nullptr, nullptr), 1);
    // Starts at 7 to show that a failed evaluation still overwrites the output with 0.
    int32_t out = 7;
    EXPECT_EQ(vesk_evaluateplayerinteger(state_, Function("T"), nullptr, &out), 0);  // a boolean, not an integer
    EXPECT_EQ(out, 0);
}

TEST_F(TriggerTest, HostEventRecordFillsTheActionContext) {
    // Static, so the captureless lambda can reach it. The context is copied by value because it is
    // inspected after the thread has ended.
    static vesk_context_t seen;
    Load("native Look takes nothing returns nothing\n"
         "function look takes nothing returns nothing\n call Look()\nendfunction\n");
    // Look is not in kNatives, so its implementation is bound by hand after the script has
    // declared it.
    Function("Look")->host_function = [](vesk_state_t *s, const char *) {
        seen = *vesk_getcontext(s);
        return 0;
    };
    Unit unit;
    int object = 0, region = 0;
    void *region_object[8] = {};
    region_object[6] = &region;  // the region pointer sits at offset 48
    const uint8_t extra[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    vesk_host_event_t record{};
    record.event_id = 5;
    record.unit = &unit;
    record.object = &object;
    record.word = 11;
    record.value = 12;
    record.extra = extra;
    record.extra_present = 1;
    record.region_object = region_object;
    record.data[0] = 9;
    int owner = 0;
    void *owner_pointer = &owner;
    // Stores the address of owner as raw bytes, which is how the player check below can expect
    // &owner although the record names no player.
    std::memcpy(unit.bytes + VESK_UNIT_OWNER_OFFSET, &owner_pointer, sizeof owner_pointer);
    Trigger t;
    t.Add(false, Function("look"));
    ASSERT_EQ(vesk_calltriggerevent(state_, &t, &record), 1);
    // The action is only queued at this point, yet its context already counts as a reference to
    // the unit and the object. After the run the same query is false.
    EXPECT_TRUE(vesk_context_references_entity(state_, &unit));
    EXPECT_TRUE(vesk_context_references_entity(state_, &object));
    vesk_runevents(state_);
    EXPECT_EQ(seen.trigger, &t);
    EXPECT_EQ(seen.unit, &unit);
    EXPECT_EQ(seen.event_id, 5u);
    EXPECT_EQ(seen.word, 11u);
    EXPECT_EQ(seen.value, 12u);
    // The last of the eight bytes shows that the whole block was copied.
    EXPECT_EQ(seen.extra[7], 8);
    EXPECT_EQ(seen.extra_present, 1);
    EXPECT_EQ(seen.region, &region);
    EXPECT_EQ(seen.data[0], 9);
    EXPECT_EQ(seen.player, &owner);  // no player slot given: the unit's owner
    EXPECT_EQ(seen.thread_function, Function("look"));
    EXPECT_FALSE(vesk_context_references_entity(state_, &unit));  // the thread is done
}

TEST_F(TriggerTest, ErrorInsideAConditionRestoresTheUnitAndFreesTheScratch) {
    Unit unit;
    int outer = 0;
    Trigger t;
    t.Add(true, Function("cfail"));
    // A unit other than the one under test, so a currentunit left behind by the condition would
    // show up as a wrong pointer.
    currentunit = &outer;
    // Inside a protected call: the error unwinds through the condition to the call.
    ASSERT_TRUE(vesk_pushfunction(state_, Function("host")));
    // host logs "0", then FireSelf runs cfail, whose error ends the call before "unreached" is
    // logged.
    EXPECT_EQ(vesk_call(state_, 0), 0);
    EXPECT_EQ(currentunit, &outer);
    // Inside a thread: the error ends the thread; the thread's scratch is freed all the same.
    vesk_resume(state_, vesk_startcoroutinebyname(state_, "host"));
    EXPECT_EQ(currentunit, &outer);
    // One "cond" from the protected call and one from the thread; the third firing comes after
    // this check.
    EXPECT_EQ(Counters().errors, (Strings{"cond", "cond"}));
    EXPECT_EQ(Log(), (Strings{"0", "0"}));
    // Outside any call the condition's own protected call catches it.
    EXPECT_EQ(vesk_calltrigger(state_, &t, &unit, nullptr), 0);
    EXPECT_EQ(currentunit, &outer);
}

TEST_F(TriggerTest, ConditionThatFiresItsOwnTriggerIsBounded) {
    Trigger t;
    t.Add(true, Function("creenter"));
    // Each evaluation of creenter fires the trigger again, which evaluates creenter again, until
    // the nesting ends in a stack overflow error and the outermost call reports 0.
    EXPECT_EQ(vesk_calltrigger(state_, &t, nullptr, nullptr), 0);
    // Has to be an ASSERT, since the next line indexes the first entry.
    ASSERT_FALSE(Counters().errors.empty());
    EXPECT_EQ(Counters().errors[0], "stack overflow");
    EXPECT_EQ(CoroutineCount(), 0);
}

struct Timer {
    // Padding that puts serial at the offset the library reads.
    unsigned char reserved[VESK_TIMER_SERIAL_OFFSET];
    uint32_t serial;
};
Timer *live_timer;
// A run is current only if it names the live timer and carries that timer's present serial.
int TimerCurrent(void *timer, uint32_t serial, uint32_t) { return timer == live_timer && live_timer->serial == serial; }

TEST_F(TriggerTest, TimerActionsEndWhenTheRunWasReplaced) {
    // Set before Load, which reinstalls the host with this hook in it.
    host_.host_timercurrent = TimerCurrent;
    Load("native SeenTimer takes nothing returns boolean\n"
         "function tcond takes nothing returns boolean\n return SeenTimer()\nendfunction\n");
    static Timer timer;
    live_timer = &timer;
    Function("SeenTimer")->host_function = [](vesk_state_t *s, const char *) {
        return vesk_pushboolean(s, vesk_getcontext(s)->timer == live_timer);
    };
    Trigger t;
    t.Add(true, Function("tcond"));  // conditions see the expiring timer
    t.Add(false, Function("act"));
    timer.serial = 1;
    ASSERT_EQ(vesk_calltriggerwithtimer(state_, &t, &timer), 1);
    vesk_runevents(state_);
    EXPECT_EQ(Log(), Strings{"act"});
    Log().clear();
    ASSERT_EQ(vesk_calltriggerwithtimer(state_, &t, &timer), 1);
    // The action was queued with serial 1. With the timer now at 2 the hook reports the run as
    // stale, and the action ends without logging.
    timer.serial = 2;  // restarted before the action's first step
    vesk_runevents(state_);
    EXPECT_TRUE(Log().empty());
    // Evaluated without a timer, tcond no longer sees live_timer in the context and returns false.
    EXPECT_EQ(vesk_evaluatetrigger(state_, &t, nullptr), 0);  // the timer context is gone again
}

}  // namespace

