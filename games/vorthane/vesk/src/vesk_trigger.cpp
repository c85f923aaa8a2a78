// vesk_trigger.cpp -- firing the host's triggers: conditions in scratch states, actions as
// coroutines whose start record describes the event, and host event records.
#include <cstring>

#include "vesk_api.h"
#include "vesk_context.h"
#include "vesk_lanes.h"
#include "vesk_memory.h"
#include "vesk_thread.h"
#include "vesk_value.h"

namespace {

using namespace vesk;

// Fires host triggers in two stages that share one description of the event. Each entry point
// fills an Event; Fire then runs the trigger's conditions one after another in a scratch state
// and, if none fails, starts a coroutine for each action. DescribeEvent writes the same event
// words into the contexts of both stages, so scripts read them alike. The conditions also depend
// on the globals currentunit, currentplayer and current_timer, which are set around the calls and
// must be put back afterwards.
constexpr uint32_t kRegionEventFirst = 5;  // event ids 5 and 6 carry their region in an object
constexpr uint32_t kRegionEventLast = 6;

// Only condition contexts read this; actions get their timer from Event::timer instead. It keeps
// its value between calls until vesk_settimercontext or vesk_calltriggerwithtimer changes it.
void *current_timer = nullptr;

// Lives on the entry point's stack and borrows every pointer. The defaults matter: an entry point
// sets only what it knows, and the rest reaches the context as null or zero.
struct Event {
    vesk_trigger_t *trigger = nullptr;
    void *unit = nullptr;
    void *object = nullptr;
    void *object2 = nullptr;
    uint32_t word = 0;
    uint32_t value = 0;
    uint32_t event_id = 0;
    uint8_t data[8] = {};
    void *player = nullptr;  // NULL: derived from the unit
    const uint8_t *extra = nullptr;
    uint8_t extra_present = 0;
    void *timer = nullptr;
    void *region = nullptr;
    uint8_t check_timer = 0;
};

// Copies bytes instead of casting the address, so the offset need not suit T's alignment. The
// object must not be null.
template <class T>
T ReadAt(const void *object, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char *>(object) + offset, sizeof value);
    return value;
}

// Takes the first that is set: the event's own player, the owner pointer stored in the unit, then
// the player of the unit's slot byte. An event with neither player nor unit has none.
void *EventPlayer(const Event &event) {
    if (event.player) return event.player;
    if (!event.unit) return nullptr;
    if (void *owner = ReadAt<void *>(event.unit, VESK_UNIT_OWNER_OFFSET)) return owner;
    return SlotPlayer(ReadAt<uint8_t>(event.unit, VESK_UNIT_SLOT_OFFSET));
}

// Fills the words of a context that describe the event.
void DescribeEvent(vesk_context_t &context, const Event &event) {
    context.trigger = event.trigger;
    context.unit = event.unit;
    context.object = event.object;
    context.object2 = event.object2;
    context.word = event.word;
    context.value = event.value;
    context.event_id = event.event_id;
    std::memcpy(context.data, event.data, sizeof context.data);
    // The zero fill is needed because a condition's context starts as a copy of the calling
    // state's, whose old extra bytes would otherwise show through.
    if (event.extra) std::memcpy(context.extra, event.extra, sizeof context.extra);
    else std::memset(context.extra, 0, sizeof context.extra);
    context.extra_present = event.extra_present;
    context.player = EventPlayer(event);
    context.current_player = currentplayer;
}

// Says whether the event passes all conditions. A trigger without conditions passes, while a
// missing trigger or scratch state counts as a failure.
bool vesk_evaluatetriggercontext(vesk_state_t *state, const Event &event) {
    if (!event.trigger) return false;
    vesk_state_t *scratch = NewScratch(state);
    if (!scratch) return false;
    vesk_state_t *root = Root(state);
    bool verdict = true;
    void *const saved_unit = currentunit;
    void *const saved_player = currentplayer;
    bool fresh = true;  // NewScratch made the first copy already
    auto body = [&] {
        for (vesk_trigger_node_t *node = event.trigger->conditions; node && verdict; node = node->next) {
            if (!node->function) continue;
            // What the last condition left on the stack is released before the copy below, which
            // would otherwise overwrite slots that still own their data.
            if (!fresh) {
                // Each condition starts from a fresh copy of the calling state.
                if (scratch->top > 0) vesk_discard(scratch, int(scratch->top));
                std::memcpy(static_cast<void *>(scratch), state, sizeof(vesk_state_t));
                // The copied slots alias the caller's values, so they are wiped without a release;
                // the caller stays their only owner.
                std::memset(static_cast<void *>(scratch->stack), 0, sizeof scratch->stack);
                scratch->top = 0;
                // The copied base still points into the caller's stack.
                scratch->base = &scratch->stack[0];
                scratch->root = root;
                scratch->coroutines_head = scratch->coroutines_tail = nullptr;
                scratch->running = nullptr;
            }
            fresh = false;
            vesk_context_t &context = scratch->context;
            DescribeEvent(context, event);
            context.timer = current_timer;
            // A condition sees the caller's region when the event brings none; an action gets the
            // event's region alone.
            context.region = event.region ? event.region : state->context.region;
            currentunit = event.unit;
            int results = vesk_pushfunction(scratch, node->function) ? vesk_call(scratch, 0) : 0;
            currentunit = saved_unit;
            currentplayer = saved_player;
            // Exactly one true result passes. A function that cannot be pushed counts as zero
            // results, so it fails the trigger and ends the loop.
            if (results != 1 || !vesk_toboolean(scratch, -1)) verdict = false;
        }
    };
    // Repeats the restore for a condition that is left partway, when the lines after vesk_call
    // have not run.
    auto cleanup = [&] {
        currentunit = saved_unit;
        currentplayer = saved_player;
        FreeScratch(scratch);
    };
    Guarded(root, body, cleanup);
    FreeScratch(scratch);
    return verdict;
}

// Starts every action without asking the conditions; that is the caller's part. An action that
// cannot start is skipped and the others still run.
void vesk_executetriggercontext(vesk_state_t *state, const Event &event, bool run_now) {
    if (!event.trigger) return;
    vesk_state_t *root = Root(state);
    vesk_coroutine_t *first = nullptr;
    int started = 0;
    for (vesk_trigger_node_t *node = event.trigger->actions; node; node = node->next) {
        vesk_context_t start{};
        DescribeEvent(start, event);
        start.timer = event.timer;
        start.region = event.region;
        // Keeps the serial the timer had at the start next to its pointer.
        if (event.timer) start.timer_serial = ReadAt<uint32_t>(event.timer, VESK_TIMER_SERIAL_OFFSET);
        start.check_timer = event.check_timer;
        start.thread_function = node->function;
        vesk_coroutine_t *coroutine = vesk_startcoroutine(state, &start);
        if (!coroutine) continue;
        // Each coroutine gets its own copy of the loop index as it stands now; saved_index_valid
        // tells that there was one.
        if (int32_t *index = LoopIndexGlobal(root)) {
            coroutine->saved_loop_index = *index;
            coroutine->saved_index_valid = 1;
        }
        if (!first) first = coroutine;
        started++;
    }
    if (!run_now) return;
    // The new ones sit at the tail from `first` on, in creation order; threads they start are not
    // resumed here.
    for (vesk_coroutine_t *coroutine = first; coroutine && started-- > 0; coroutine = coroutine->next)
        vesk_resume(root, coroutine);
}

// A result of 1 means the conditions held, even if the trigger has no actions. The disabled flag
// is tested only here, so vesk_executetrigger and vesk_evaluatetrigger also work on a disabled
// trigger.
int Fire(vesk_state_t *state, const Event &event) {
    if (!state || !event.trigger || event.trigger->disabled) return 0;
    if (!vesk_evaluatetriggercontext(state, event)) return 0;
    vesk_executetriggercontext(state, event, false);
    return 1;
}

}  // namespace

extern "C" {

int vesk_calltrigger(vesk_state_t *state, void *trigger, void *unit, void *object) {
    Event event;
    event.trigger = static_cast<vesk_trigger_t *>(trigger);
    event.unit = unit;
    event.object = object;
    return Fire(state, event);
}

int vesk_calltriggerwithvalue(vesk_state_t *state, void *trigger, void *unit, void *object, uint32_t value) {
    Event event;
    event.trigger = static_cast<vesk_trigger_t *>(trigger);
    event.unit = unit;
    event.object = object;
    event.value = value;
    return Fire(state, event);
}

int vesk_calltriggerwithtimer(vesk_state_t *state, void *trigger, void *timer) {
    Event event;
    event.trigger = static_cast<vesk_trigger_t *>(trigger);
    event.timer = timer;
    event.check_timer = 1;
    // The conditions find the timer through the global, the actions through event.timer, so both
    // are set. Afterwards the global is cleared, not restored to an earlier value.
    current_timer = timer;
    int fired = Fire(state, event);
    current_timer = nullptr;
    return fired;
}

int vesk_calltriggerevent(vesk_state_t *state, void *trigger, const vesk_host_event_t *record) {
    if (!record) return 0;
    Event event;
    event.trigger = static_cast<vesk_trigger_t *>(trigger);
    event.unit = record->unit;
    event.object = record->object;
    event.object2 = record->object2;
    event.word = record->word;
    event.value = record->value;
    event.event_id = record->event_id;
    std::memcpy(event.data, record->data, sizeof event.data);
    // Both the flag and the pointer are needed; otherwise the context reports no extra data.
    if (record->extra_present && record->extra) {
        event.extra = record->extra;
        event.extra_present = 1;
    }
    // The slot is stored one higher than its number: 1 means slot 0, and 0 means no player, which
    // leaves EventPlayer to derive one from the unit.
    if (record->player_slot && vesk_host.host_player) event.player = SlotPlayer(int(record->player_slot) - 1);
    if ((record->event_id == kRegionEventFirst || record->event_id == kRegionEventLast) && record->region_object)
        event.region = ReadAt<void *>(record->region_object, VESK_REGION_OBJECT_OFFSET);
    return Fire(state, event);
}

// Runs the actions at once, whatever the conditions say.
void vesk_executetrigger(vesk_state_t *state, void *trigger, void *unit) {
    if (!state) return;
    Event event;
    event.trigger = static_cast<vesk_trigger_t *>(trigger);
    event.unit = unit;
    vesk_executetriggercontext(state, event, true);
}

int vesk_evaluatetrigger(vesk_state_t *state, void *trigger, void *unit) {
    if (!state) return 0;
    Event event;
    event.trigger = static_cast<vesk_trigger_t *>(trigger);
    event.unit = unit;
    return vesk_evaluatetriggercontext(state, event) ? 1 : 0;
}

void vesk_settimercontext(void *timer) { current_timer = timer; }

int vesk_triggerdisabled(const void *trigger) {
    return trigger ? static_cast<const vesk_trigger_t *>(trigger)->disabled : 0;
}

}  // extern "C"
