// test_thread_host.cpp -- natives and clock of the thread and trigger tests.
#include "test_thread_host.h"

#include <cstring>

#include "vesk_state.h"

namespace vesk_test {

// Gives the thread and trigger tests a host whose time and effects they control. Natives append to
// one shared log, wait, raise errors or fire a trigger, and the clock returns whatever a test last
// stored. SetUp resets this shared state and the host table, Load installs the table and compiles
// script text into the state, and TearDown closes the state. A trigger must be filled through Add
// before a script calls FireSelf, because Add records which trigger that native fires.
std::vector<std::string> &Log() {
    static std::vector<std::string> log;
    return log;
}

// Returns a reference, so a test moves time by assigning to it; Clock reads the same variable.
uint32_t &Now() {
    static uint32_t now;
    return now;
}

namespace {

uint32_t Clock() { return Now(); }

int Wait(vesk_state_t *state, const char *) {
    vesk_sleep(state, uint32_t(vesk_checkinteger(state, 1)));
    return 0;
}

int Note(vesk_state_t *state, const char *) {
    Log().push_back(vesk_checkstring(state, 1));
    return 0;
}

int NoteInteger(vesk_state_t *state, const char *) {
    Log().push_back(std::to_string(vesk_checkinteger(state, 1)));
    return 0;
}

int Fail(vesk_state_t *state, const char *) {
    vesk_rterror(state, vesk_checkstring(state, 1));
    return 0;
}

int Halt(vesk_state_t *state, const char *) {
    vesk_haltevents(state);
    return 0;
}

// FireSelf(trigger as integer id 0) fires the test's current trigger from inside a script.
Trigger *current_trigger;
int FireSelf(vesk_state_t *state, const char *) {
    return vesk_pushboolean(state, vesk_calltrigger(state, current_trigger, nullptr, nullptr));
}

int EvalCode(vesk_state_t *state, const char *) {
    return vesk_pushboolean(state, vesk_evaluateboolexpr(state, vesk_checkcode(state, 1), nullptr));
}

int Blob(vesk_state_t *state, const char *) {
    if (auto *bytes = static_cast<unsigned char *>(vesk_newhandle(state, 4, "location"))) bytes[0] = 42;
    return 1;
}

// A per-player boolean: true in the lane of slot 0 only (with a player hook of two or more slots).
int LaneIsZero(vesk_state_t *state, const char *) {
    // The lane is read from the global currentplayer. Without a host_player hook the && yields
    // false before the hook is called.
    return vesk_eachplayer(state, [](vesk_state_t *s, const char *) {
        return vesk_pushboolean(s, vesk_host.host_player && currentplayer == vesk_host.host_player(0));
    });
}

// Names must match the native declarations that Load prepends; the null pair ends the table.
const vesk_native_t kNatives[] = {{"Blob", Blob}, {"LaneIsZero", LaneIsZero}, {"Wait", Wait},         {"Note", Note}, {"NoteInteger", NoteInteger},
                                  {"Fail", Fail},         {"Halt", Halt}, {"FireSelf", FireSelf},
                                  {"EvalCode", EvalCode}, {nullptr, nullptr}};

}  // namespace

void Trigger::Add(bool condition, vesk_function_t *function) {
    // Conditions and actions share the eight nodes, so a Trigger takes at most eight Adds. The
    // lists point into the object, so it must not be copied or moved once filled.
    vesk_trigger_node_t *node = &nodes[used++];
    node->function = function;
    // Walking the links themselves appends at the tail without a special case for an empty list,
    // so nodes keep the order of the Add calls.
    vesk_trigger_node_t **list = condition ? &trigger.conditions : &trigger.actions;
    while (*list) list = &(*list)->next;
    *list = node;
    current_trigger = this;
}

void ThreadTest::SetUp() {
    VeskTest::SetUp();
    Log().clear();
    Now() = 0;
    current_trigger = nullptr;
    host_ = vesk_host_t{};
    host_.host_time = Clock;
}

void ThreadTest::TearDown() {
    vesk_close(state_);
    state_ = nullptr;
    // These globals outlive the state, and a test may leave one pointing at its own local
    // variable.
    currentplayer = currentunit = currentenumunit = nullptr;
    VeskTest::TearDown();
}

// May be called again: the host is reinstalled with hooks set since, and the text is added to the
// existing state without repeating the declarations.
void ThreadTest::Load(const char *text) {
    host_.host_natives = kNatives;
    InstallHost(true, &host_);
    Counters().errors.clear();
    std::string source;
    if (!state_) {
        state_ = vesk_newstate();
        source =
        "native Wait takes integer ms returns nothing\n"
        "native Note takes string s returns nothing\n"
        "native NoteInteger takes integer i returns nothing\n"
        "native Fail takes string s returns nothing\n"
        "native Halt takes nothing returns nothing\n"
        "native FireSelf takes nothing returns boolean\n"
        "native EvalCode takes code c returns boolean\n"
        "type location extends handle\n"
        "native Blob takes nothing returns location\n"
        "native LaneIsZero takes nothing returns boolean\n";
    }
    source += text;
    ASSERT_TRUE(vesk_dobuffer(state_, source.data())) << vesk_rterror_message(state_);
}

int32_t ThreadTest::Global(const char *name) {
    const vesk_value_t *value = find_global(state_, name);
    // -999 stands for both an unknown name and a null value.
    return value && value->data ? *static_cast<const int32_t *>(value->data) : -999;
}

int ThreadTest::CoroutineCount() {
    int count = 0;
    for (vesk_coroutine_t *co = state_->coroutines_head; co; co = co->next) count++;
    return count;
}

}  // namespace vesk_test
