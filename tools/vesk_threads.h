// vesk_threads.h -- the driver's thread mode: starts script threads, runs host ticks with a clock,
// traces resumptions, and offers the trigger, timer and boolean-expression test natives over
// small host objects. Snapshots of the running machine are saved and loaded between ticks.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vesk.h"

namespace vesk_threads {

struct Options {
    std::vector<const char *> threads;
    // With the default of 0 the threads are started but no tick runs.
    long ticks = 0;
    long step = 100;  // milliseconds per tick
    // Number of the first tick. Multiplied by step it also gives the starting clock, so a resumed
    // run can continue at the time of its snapshot.
    long start_tick = 0;
    bool trace = false;
    // ParseNumber refuses negative numbers, so -1 cannot come from the command line and means no
    // save.
    long save_at = -1;
    const char *save_file = nullptr;
    const char *load_file = nullptr;
};

// Host objects. A trigger begins with the layout the library reads; a timer has its run serial at
// offset 16 and fires its handler through a one-action trigger.
struct TestTrigger {
    // Must stay the first member, since the handle given to scripts is the address of the whole
    // object and the library reads its own layout from there.
    vesk_trigger_t trigger;
    // Owns the nodes linked into the action and condition lists. They are allocated singly so the
    // links stay valid when the vector grows.
    std::vector<std::unique_ptr<vesk_trigger_node_t>> nodes;
};

struct TestTimer {
    // Filler that puts serial at the offset where the library looks for it.
    uint8_t reserved[VESK_TIMER_SERIAL_OFFSET];
    // Number of the current run: 0 before the first start, then one higher with each TimerStart.
    uint32_t serial;
    bool pending;
    // Clock value in milliseconds from which FireTimers may fire the run.
    uint32_t expiry;
    // The handler's one action lives inside the timer and is pointed to by it, so a timer must not
    // be moved or copied. The registry holds it by unique_ptr for that reason.
    vesk_trigger_node_t action;
    TestTrigger handler;
};
// Stops the build if a changed field or padding moves serial.
static_assert(offsetof(TestTimer, serial) == VESK_TIMER_SERIAL_OFFSET);

// The host clock in milliseconds. Run sets it from the tick number, so it moves with the ticks and
// not with real time.
inline uint32_t g_now;
// Both registries own their objects and only grow until Cleanup. Snapshots name an object by its
// position here, so removing or reordering entries would make saved numbers point to others.
inline std::vector<std::unique_ptr<TestTrigger>> g_triggers;
inline std::vector<std::unique_ptr<TestTimer>> g_timers;
// Records made by PushBoolExpr, kept so Cleanup can release them with vesk_free.
inline std::vector<vesk_function_t *> g_boolexprs;

inline uint32_t HostTime() { return g_now; }

inline void HostTrace(vesk_state_t *, vesk_coroutine_t *, void *, const char *name, const char *event,
                      uint32_t now, uint32_t, int, int) {
    std::printf("%u %s %s\n", now, event, name ? name : "-");
}

// Tells whether a run is still the timer's latest. After two starts the serial is 2, so a question
// about run 1 gets 0.
inline int HostTimerCurrent(void *timer, uint32_t serial, uint32_t) {
    return timer && static_cast<TestTimer *>(timer)->serial == serial;
}

// A function argument given as a code value or as a boolean-expression handle.
inline vesk_function_t *FunctionArgument(vesk_state_t *state, int index) {
    if (vesk_gettype(state, index) == VESK_TCODE) return vesk_checkcode(state, index);
    // No type name is passed, because both "boolexpr" and "conditionfunc" handles arrive here.
    // Both hold a vesk_function_t pointer, which makes the cast valid.
    return static_cast<vesk_function_t *>(vesk_checkhandle(state, index, nullptr));
}

// The result can be null, so callers that touch the object test it first.
inline TestTrigger *TriggerArgument(vesk_state_t *state, int index) {
    return static_cast<TestTrigger *>(vesk_checkhandle(state, index, "trigger"));
}

// Adds at the tail, so functions stay in the order the script added them. Walking the address of
// the link, not the node, lets an empty list take the same path as a filled one.
inline void Append(TestTrigger *trigger, vesk_trigger_node_t **list, vesk_function_t *function) {
    // make_unique zeroes the node, so its next link is null and it can end the list.
    trigger->nodes.push_back(std::make_unique<vesk_trigger_node_t>());
    vesk_trigger_node_t *node = trigger->nodes.back().get();
    node->function = function;
    while (*list) list = &(*list)->next;
    *list = node;
}

inline int NativeWait(vesk_state_t *state, const char *) {
    vesk_sleep(state, uint32_t(vesk_checkinteger(state, 1)));
    return 0;
}

inline int NativeHaltEvents(vesk_state_t *state, const char *) {
    vesk_haltevents(state);
    return 0;
}

// The new trigger is zeroed: enabled, with no actions or conditions. The script gets a bare
// pointer and g_triggers keeps the ownership.
inline int NativeCreateTrigger(vesk_state_t *state, const char *) {
    g_triggers.push_back(std::make_unique<TestTrigger>());
    return vesk_pushlighthandle(state, g_triggers.back().get(), "trigger");
}

inline int NativeTriggerAddAction(vesk_state_t *state, const char *) {
    TestTrigger *trigger = TriggerArgument(state, 1);
    // With a null trigger nothing is added and the second argument is not looked at.
    if (trigger) Append(trigger, &trigger->trigger.actions, FunctionArgument(state, 2));
    return 0;
}

inline int NativeTriggerAddCondition(vesk_state_t *state, const char *) {
    TestTrigger *trigger = TriggerArgument(state, 1);
    if (trigger) Append(trigger, &trigger->trigger.conditions, FunctionArgument(state, 2));
    return 0;
}

inline int SetDisabled(vesk_state_t *state, bool disabled) {
    if (TestTrigger *trigger = TriggerArgument(state, 1)) trigger->trigger.disabled = disabled ? 1 : 0;
    return 0;
}
inline int NativeDisableTrigger(vesk_state_t *state, const char *) { return SetDisabled(state, true); }
inline int NativeEnableTrigger(vesk_state_t *state, const char *) { return SetDisabled(state, false); }

inline int NativeFireTrigger(vesk_state_t *state, const char *) {
    return vesk_pushboolean(state, vesk_calltrigger(state, TriggerArgument(state, 1), nullptr, nullptr));
}

inline int NativeExecuteTrigger(vesk_state_t *state, const char *) {
    vesk_executetrigger(state, TriggerArgument(state, 1), nullptr);
    return 0;
}

inline int NativeEvaluateTrigger(vesk_state_t *state, const char *) {
    return vesk_pushboolean(state, vesk_evaluatetrigger(state, TriggerArgument(state, 1), nullptr));
}

inline int NativeCreateTimer(vesk_state_t *state, const char *) {
    g_timers.push_back(std::make_unique<TestTimer>());
    TestTimer *timer = g_timers.back().get();
    // Linked once here without Append, so handler.nodes stays empty. TimerStart later changes just
    // the function in this node.
    timer->handler.trigger.actions = &timer->action;
    return vesk_pushlighthandle(state, timer, "timer");
}

// TimerStart(timer, milliseconds, handler): a new run; a run still pending is replaced.
inline int NativeTimerStart(vesk_state_t *state, const char *) {
    auto *timer = static_cast<TestTimer *>(vesk_checkhandle(state, 1, "timer"));
    if (!timer) return 0;
    // A new serial makes the previous run outdated for HostTimerCurrent.
    timer->serial++;
    timer->pending = true;
    // Started at 200 with 250 milliseconds, the run expires at 450. With the default step of 100
    // it fires in the tick at 500.
    timer->expiry = g_now + uint32_t(vesk_checkinteger(state, 2));
    timer->action.function = FunctionArgument(state, 3);
    return 0;
}

inline int NativeGetExpiredTimer(vesk_state_t *state, const char *) {
    // Without a context the script receives a null timer instead of an error.
    vesk_context_t *context = vesk_getcontext(state);
    return vesk_pushlighthandle(state, context ? context->timer : nullptr, "timer");
}

// Pushes the new record as a handle and remembers it for Cleanup. If none could be made, a null
// handle is pushed and nothing is stored.
inline int PushBoolExpr(vesk_state_t *state, int op, vesk_function_t *left, vesk_function_t *right) {
    vesk_function_t *record = vesk_makeboolexpr(op, left, right);
    if (record) g_boolexprs.push_back(record);
    return vesk_pushlighthandle(state, record, "boolexpr");
}
inline int NativeAnd(vesk_state_t *state, const char *) {
    return PushBoolExpr(state, VESK_BOOLEXPR_AND, FunctionArgument(state, 1), FunctionArgument(state, 2));
}
inline int NativeOr(vesk_state_t *state, const char *) {
    return PushBoolExpr(state, VESK_BOOLEXPR_OR, FunctionArgument(state, 1), FunctionArgument(state, 2));
}
inline int NativeNot(vesk_state_t *state, const char *) {
    // Negation has one operand, so the right side is null.
    return PushBoolExpr(state, '!', FunctionArgument(state, 1), nullptr);
}
// The handle is the code's own function pointer. No record is made, so there is nothing to add to
// g_boolexprs.
inline int NativeCondition(vesk_state_t *state, const char *) {
    return vesk_pushlighthandle(state, vesk_checkcode(state, 1), "conditionfunc");
}
inline int NativeEvalBool(vesk_state_t *state, const char *) {
    return vesk_pushboolean(state, vesk_evaluateboolexpr(state, FunctionArgument(state, 1), nullptr));
}

// Location(x, y): an owned blob of two reals, the kind of object snapshots save by value.
inline int NativeLocation(vesk_state_t *state, const char *) {
    float xy[2] = {vesk_checknumber(state, 1), vesk_checknumber(state, 2)};
    // vesk_newhandle places the handle on the stack itself, so what remains is to fill its bytes
    // and report one result.
    if (void *blob = vesk_newhandle(state, sizeof xy, "location")) std::memcpy(blob, xy, sizeof xy);
    return 1;
}
inline int NativeGetLocationX(vesk_state_t *state, const char *) {
    // Zeroed so that a null location reads as 0.
    float xy[2] = {};
    if (void *blob = vesk_checkhandle(state, 1, "location")) std::memcpy(xy, blob, sizeof xy);
    return vesk_pushnumber(state, xy[0]);
}
inline int NativeMoveLocation(vesk_state_t *state, const char *) {
    if (void *blob = vesk_checkhandle(state, 1, "location")) {
        float xy[2] = {vesk_checknumber(state, 2), vesk_checknumber(state, 3)};
        // Overwrites the existing blob, so the handle stays the same and no new one is pushed.
        std::memcpy(blob, xy, sizeof xy);
    }
    return 0;
}

// Has no closing null row, because Natives copies the whole array and adds the end itself.
inline const vesk_native_t kNatives[] = {
    {"Wait", NativeWait},
    {"HaltEvents", NativeHaltEvents},
    {"CreateTrigger", NativeCreateTrigger},
    {"TriggerAddAction", NativeTriggerAddAction},
    {"TriggerAddCondition", NativeTriggerAddCondition},
    {"DisableTrigger", NativeDisableTrigger},
    {"EnableTrigger", NativeEnableTrigger},
    {"FireTrigger", NativeFireTrigger},
    {"ExecuteTrigger", NativeExecuteTrigger},
    {"EvaluateTrigger", NativeEvaluateTrigger},
    {"CreateTimer", NativeCreateTimer},
    {"TimerStart", NativeTimerStart},
    {"GetExpiredTimer", NativeGetExpiredTimer},
    {"And", NativeAnd},
    {"Or", NativeOr},
    {"Not", NativeNot},
    {"Condition", NativeCondition},
    {"EvalBool", NativeEvalBool},
    {"Location", NativeLocation},
    {"GetLocationX", NativeGetLocationX},
    {"MoveLocation", NativeMoveLocation},
};

// The run mode's natives followed by these, ended by a NULL row.
inline const vesk_native_t *Natives(const vesk_native_t *base) {
    // Static so the returned pointer outlives the call. A further call rebuilds the table and can
    // invalidate the earlier pointer.
    static std::vector<vesk_native_t> table;
    table.clear();
    // Stops before the null row of base, which would otherwise end the joined table ahead of the
    // thread natives.
    for (const vesk_native_t *row = base; row && row->name; row++) table.push_back(*row);
    for (const vesk_native_t &row : kNatives) table.push_back(row);
    table.push_back({nullptr, nullptr});
    return table.data();
}

// Accepts a whole non-negative decimal number: "12" passes, while "", "12x" and "-5" fail and
// leave out unchanged.
inline bool ParseNumber(const char *text, long &out) {
    char *end;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end || value < 0) return false;
    out = value;
    return true;
}

// Takes the option at argv[i] when it is one of this mode's; false leaves it to the caller.
inline bool ParseOption(int argc, char **argv, int &i, Options &options, bool &bad) {
    std::string_view arg = argv[i];
    // Moves i onto the value and parses it. On failure it sets bad while ParseOption still returns
    // true, so the caller can tell a wrong value from an option that is not of this mode.
    auto number = [&](long &out) {
        if (i + 1 >= argc || !ParseNumber(argv[++i], out)) bad = true;
    };
    if (arg == "--thread" && i + 1 < argc) options.threads.push_back(argv[++i]);
    else if (arg == "--ticks") number(options.ticks);
    else if (arg == "--step") number(options.step);
    else if (arg == "--start-tick") number(options.start_tick);
    else if (arg == "--trace") options.trace = true;
    else if (arg == "--save-at" && i + 2 < argc) {
        // Two values follow this option: number moves i to the tick, and the next line moves it to
        // the file name.
        number(options.save_at);
        options.save_file = argv[++i];
    } else if (arg == "--load" && i + 1 < argc) options.load_file = argv[++i];
    else return false;
    return true;
}


// Fires the due timers in order of creation, not of expiry. Run calls it once per tick, after
// setting the clock.
inline void FireTimers(vesk_state_t *state) {
    for (auto &timer : g_timers)
        if (timer->pending && timer->expiry <= g_now) {
            // Cleared before the handler runs, so a handler that starts its own timer again keeps
            // the new run. Clearing it afterwards would drop that run.
            timer->pending = false;
            vesk_calltriggerwithtimer(state, &timer->handler, timer.get());
        }
}

// Snapshot codec: players by slot, triggers and timers by their place in the registries.
template <class T>
inline bool IndexOf(const std::vector<std::unique_ptr<T>> &list, const void *object, uint32_t *id) {
    // Numbers start at 1, so the first object created gets 1 and HostDecodeHandle subtracts 1
    // again.
    for (size_t i = 0; i < list.size(); i++)
        if (list[i].get() == object) {
            *id = uint32_t(i + 1);
            return true;
        }
    return false;
}

// Returns 1 with a number in *id, or 0 for a type or object this host cannot name, such as a unit.
// Players use their slot, which starts at 0, unlike the registry numbers.
inline int HostEncodeHandle(const char *type_name, void *object, uint32_t *id) {
    std::string_view type = type_name ? type_name : "";
    if (type == "player") {
        for (int slot = 0; slot < VESK_LANES && vesk_host.host_player; slot++)
            if (vesk_host.host_player(slot) == object) {
                *id = uint32_t(slot);
                return 1;
            }
        return 0;
    }
    if (type == "trigger") return IndexOf(g_triggers, object, id);
    if (type == "timer") return IndexOf(g_timers, object, id);
    return 0;
}

// Turns a number back into an object of this process. The loading run must already have created
// its triggers and timers in the same order as the saving one. A number outside the registry gives
// null.
inline void *HostDecodeHandle(const char *type_name, uint32_t id) {
    std::string_view type = type_name ? type_name : "";
    if (type == "player") return id < VESK_LANES && vesk_host.host_player ? vesk_host.host_player(int(id)) : nullptr;
    if (type == "trigger") return id >= 1 && id <= g_triggers.size() ? g_triggers[id - 1].get() : nullptr;
    if (type == "timer") return id >= 1 && id <= g_timers.size() ? g_timers[id - 1].get() : nullptr;
    return nullptr;
}

// A short write counts as failure, which makes SaveSnapshot discard the file.
inline int WriteFile(void *user, void *buffer, size_t length) {
    return std::fwrite(buffer, 1, length, static_cast<FILE *>(user)) == length;
}

struct Bytes {
    std::string data;
    // Position of the next unread byte. It does not pass the end of data, which ReadBytes relies
    // on for its subtraction.
    size_t at = 0;
};
inline int ReadBytes(void *user, void *buffer, size_t length) {
    auto *bytes = static_cast<Bytes *>(user);
    // Compares with what is left instead of adding, which could overflow. With 10 bytes and at =
    // 8, a request for 4 fails and moves nothing.
    if (length > bytes->data.size() - bytes->at) return 0;
    std::memcpy(buffer, bytes->data.data() + bytes->at, length);
    bytes->at += length;
    return 1;
}

inline bool SaveSnapshot(vesk_state_t *state, const char *path) {
    FILE *file = std::fopen(path, "wb");
    if (!file) {
        std::fprintf(stderr, "vesk: cannot write %s\n", path);
        return false;
    }
    vesk_snapshot_io_t io{file, WriteFile, nullptr};
    bool ok = vesk_writesnapshot(state, &io) != 0;
    // fclose stands first so the file is closed even after a failed write. Its result matters
    // because buffered bytes may fail to reach the disk only then.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) {
        // Removes the incomplete file so it cannot be loaded later.
        std::remove(path);
        std::fprintf(stderr, "vesk: snapshot not saved\n");
    }
    return ok;
}

inline bool LoadSnapshot(vesk_state_t *state, const char *path) {
    Bytes bytes;
    FILE *file = std::fopen(path, "rb");
    if (file) {
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.data.append(chunk, got);
        std::fclose(file);
    }
    vesk_snapshot_io_t io{&bytes, ReadBytes, nullptr};
    // A file that could not be opened and data the library refuses end in the same message.
    if (!file || !vesk_readsnapshot(state, &io)) {
        std::fprintf(stderr, "vesk: cannot load snapshot %s\n", path);
        return false;
    }
    return true;
}

inline void InstallHost(vesk_host_t &host, const Options &options) {
    host.host_time = HostTime;
    host.host_timercurrent = HostTimerCurrent;
    host.host_encodehandle = HostEncodeHandle;
    host.host_decodehandle = HostDecodeHandle;
    // Without --trace the hook keeps the null that Main's zeroed host gave it.
    if (options.trace) host.host_tracecoroutine = HostTrace;
}

// Starts the threads and runs the ticks; false when a snapshot could not be saved or loaded.
inline bool Run(vesk_state_t *state, const Options &options) {
    // One past the last tick. Saving there is allowed: 3 ticks from 0 accept 0 to 3, where 3 means
    // after the last tick.
    const long end = options.start_tick + options.ticks;
    if (options.save_file && (options.save_at < options.start_tick || options.save_at > end)) {
        // Running without the save that was asked for would look like success.
        std::fprintf(stderr, "vesk: --save-at %ld is outside the run (ticks %ld to %ld)\n", options.save_at,
                     options.start_tick, end);
        return false;
    }
    // Set before loading and starting, so both see the time of the first tick instead of 0.
    g_now = uint32_t(options.start_tick * options.step);
    // Loading comes before the named threads start, so these are added to the restored machine.
    if (options.load_file && !LoadSnapshot(state, options.load_file)) return false;
    for (const char *name : options.threads) vesk_startcoroutinebyname(state, name);
    for (long tick = options.start_tick; tick < options.start_tick + options.ticks; tick++) {
        g_now = uint32_t(tick * options.step);
        // Saves before this tick's timers and events run. A run loading the file with the same
        // --start-tick and --step carries out that tick itself, so its work is neither lost nor
        // doubled.
        if (tick == options.save_at && !SaveSnapshot(state, options.save_file)) return false;
        FireTimers(state);
        vesk_runevents(state);
        std::fflush(stdout);
    }
    // The loop ends before this tick, so the clock is moved on here. After 3 ticks of 100 from 0
    // the snapshot is taken at 300, where a resumed run would begin.
    if (options.save_at == end) {
        g_now = uint32_t(end * options.step);
        if (!SaveSnapshot(state, options.save_file)) return false;
    }
    return true;
}

// To be called after vesk_close, since the state can hold handles to these objects. Trigger nodes
// refer to functions without owning them, so the records are released separately.
inline void Cleanup() {
    for (vesk_function_t *record : g_boolexprs) vesk_free(record);
    g_boolexprs.clear();
    g_triggers.clear();
    g_timers.clear();
}

}  // namespace vesk_threads
