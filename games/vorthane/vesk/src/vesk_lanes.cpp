// vesk_lanes.cpp -- per-player values: truth masks, collapse, lane-aware assignment, and the
// per-player forms of native calls, branches, array reads, logic and the local player.
//
// A laned value is built in a stack slot pushed before its lanes are computed, so that whatever a
// lane's evaluation raises, the partial result is released with the stack. currentplayer is
// restored by the protected call that catches such an error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vesk_api.h"
#include "vesk_eval.h"
#include "vesk_lanes.h"
#include "vesk_memory.h"
#include "vesk_type.h"
#include "vesk_value.h"

extern "C" {
// Keeps values that can differ between players, splitting one into lanes when a player's result
// diverges and merging it back once the lanes agree. The per-player loops set currentplayer to
// each counted slot's player, evaluate with that player current, move the result into the matching
// lane with PopLane, put currentplayer back and collapse the total. Truth masks carry the same
// per-slot split through logic and branches, one bit per slot. The loops address the result by its
// stack index, so whatever a pass leaves above it has to be dropped before the next pass begins.
void *currentplayer;
void *currentunit;       // the unit context of the running thread
void *currentenumunit;
void *currentenumplayer;  // kept for the host; the machine never reads it
}

namespace vesk {

void *SlotPlayer(int slot) { return vesk_host.host_player ? vesk_host.host_player(slot) : nullptr; }

bool CountedSlot(int slot) { return !vesk_host.host_player || vesk_host.host_player(slot) != nullptr; }

// Finds the lane by comparing player pointers slot by slot. Returning -1 makes Assign fall back to
// writing the whole value for everyone.
int CurrentLane() {
    if (!currentplayer || !vesk_host.host_player) return -1;
    for (int i = 0; i < VESK_LANES; i++)
        if (vesk_host.host_player(i) == currentplayer) return i;
    return -1;
}

namespace {

// A lane may carry its own type; one without a type takes that of the value that owns it.
const vesk_type_t *LaneType(const vesk_value_t *owner, const vesk_value_t *lane) {
    return lane->type ? lane->type : owner->type;
}

vesk_value_t *NewLanes() { return static_cast<vesk_value_t *>(Alloc(sizeof(vesk_value_t) * VESK_LANES)); }

// A slot for a laned result, pushed before any lane is computed.
vesk_value_t *PushResult(vesk_state_t *state) { return PushSlot(state); }

// Gives the laned top value its types and collapses it.
void SettleTop(vesk_state_t *state) {
    vesk_value_t *value = &state->stack[state->top - 1];
    // A result whose lanes were never filled has no type yet and becomes a plain handle. Lanes of
    // slots that were skipped get the value's type, so later reads find a type in each lane.
    if (!value->type) value->type = &vesk_types[VESK_THANDLE];
    if (value->lanes)
        for (int i = 0; i < VESK_LANES; i++)
            if (!value->lanes[i].type) value->lanes[i].type = value->type;
    Collapse(value);
}

// Truth of one lane of a value evaluated while that lane's player is current.
bool LaneTruth(const vesk_value_t *value, int lane) {
    // A value without lanes was computed while this player was current, so its single answer
    // already belongs to the lane.
    if (!value->lanes) return vesk_truth(value->type, value->data) != 0;
    const vesk_value_t *own = &value->lanes[lane];
    return vesk_truth(LaneType(value, own), own->data) != 0;
}

}  // namespace

// Sets bit i for each counted slot whose lane is true. When all counted lanes are true the result
// widens to kAllLanes, so callers can test for "everyone" with one comparison. With only slots 0
// and 1 counted, true/true gives kAllLanes rather than 3, and true/false gives 1. If no slot
// counts, a laned value gives 0.
uint32_t TruthMask(const vesk_value_t *value) {
    if (!value->lanes) return vesk_truth(value->type, value->data) ? kAllLanes : 0;
    uint32_t mask = 0;
    int counted = 0;
    bool all = true;
    for (int i = 0; i < VESK_LANES; i++) {
        if (!CountedSlot(i)) continue;
        counted++;
        if (LaneTruth(value, i)) mask |= 1u << i;
        else all = false;
    }
    return counted && all ? kAllLanes : mask;
}

int LanedTruth(vesk_state_t *state, const vesk_value_t *value) {
    const char *key = Root(state)->native_name ? Root(state)->native_name : "exitwhen";
    PerPlayerLimit(key, "has one answer for every player; a per-player condition counts as true when any player's is");
    return TruthMask(value) != 0;
}

// Turns a laned value back into a plain one when all counted lanes hold the same value; lanes of
// uncounted slots are ignored and released. Lanes that are themselves laned or hold elements are
// not compared, so such a value stays as it is.
void Collapse(vesk_value_t *value) {
    if (!value->lanes) return;
    int first = -1;
    for (int i = 0; i < VESK_LANES && first < 0; i++)
        if (CountedSlot(i)) first = i;
    if (first < 0) return;
    vesk_value_t *lanes = value->lanes;
    const vesk_value_t *head = &lanes[first];
    if (head->lanes || head->elements) return;
    for (int i = first + 1; i < VESK_LANES; i++) {
        if (!CountedSlot(i)) continue;
        const vesk_value_t *lane = &lanes[i];
        if (lane->lanes || lane->elements) return;
        if (!vesk_samevalue(LaneType(value, head), head->data, LaneType(value, lane), lane->data)) return;
    }
    void *data = lanes[first].data;
    vesk_handle_t *handle = lanes[first].handle;
    // The surviving lane gives up its data and handle before the loop below clears the lanes;
    // otherwise that loop would clear what the value is about to take over.
    lanes[first].data = nullptr;
    lanes[first].handle = nullptr;
    value->lanes = nullptr;
    for (int i = 0; i < VESK_LANES; i++) vesk_setnull(&lanes[i]);
    FreeBlock(lanes);
    value->data = data;
    value->handle = handle;
}

// The first call for a target allocates its lanes and lends it the type of the value on top. The
// stack shrinks by one on each path, including a failed allocation, so callers can rely on its
// height.
void PopLane(vesk_state_t *state, vesk_value_t *target, int lane) {
    vesk_value_t *top = &state->stack[state->top - 1];
    if (!target->lanes) {
        target->lanes = NewLanes();
        if (!target->lanes) {
            vesk_discard(state, 1);
            return;
        }
    }
    if (!target->type) target->type = top->type;
    vesk_value_t *destination = &target->lanes[lane];
    // The evaluated result may itself be laned. Only the entry for this player is kept, so lanes
    // do not nest here.
    if (top->lanes) {
        vesk_setnull(destination);
        *destination = vesk_value_t{};
        destination->type = top->lanes[lane].type ? top->lanes[lane].type : top->type;
        vesk_copy(destination, &top->lanes[lane]);
        vesk_discard(state, 1);
        return;
    }
    // The lane's old content is released first, then ownership passes from the stack slot to the
    // lane. The slot is blanked before top drops, so the data has one owner.
    vesk_setnull(destination);
    *destination = *top;  // moved, not copied
    *top = vesk_value_t{};
    state->top--;
}

void PushLanes(vesk_state_t *state, vesk_value_t *value) {
    vesk_value_t *slot = PushSlot(state);
    // The caller gave the value away, so it is released here when there is no slot to hold it.
    if (!slot) {
        vesk_setnull(value);
        return;
    }
    *slot = *value;
    *value = vesk_value_t{};
    SettleTop(state);
}

namespace {

// Same-typed scalars overwrite the target's box in place: the result of a full copy, without
// freeing one box and allocating another.
bool CopyScalarInPlace(vesk_value_t *target, const vesk_value_t *source) {
    // Both boxes must exist and the types must be the very same type object. Laned values and
    // arrays go through the full copy in Assign instead.
    if (target->type != source->type || !target->data || !source->data || target->lanes || target->elements ||
        source->lanes || source->elements)
        return false;
    switch (RootKind(target->type)) {
        case VESK_TINTEGER:
        case VESK_TREAL: std::memcpy(target->data, source->data, 4); return true;
        case VESK_TBOOLEAN: std::memcpy(target->data, source->data, 1); return true;
        default: return false;
    }
}

}  // namespace

// Without a current lane the whole target is replaced, lanes included. With one, only that
// player's share changes: a plain 5 assigned 9 while lane 2 is current becomes lanes of 5 with 9
// in lane 2, and assigning 5 there again collapses it to a plain 5.
void Assign(vesk_value_t *target, const vesk_value_t *source, bool lane_aware) {
    const int lane = lane_aware && currentplayer ? CurrentLane() : -1;
    if (lane < 0) {
        if (!CopyScalarInPlace(target, source)) vesk_copy(target, source);
        return;
    }
    // From a laned source only the current player's entry is taken; a plain source serves as it
    // is.
    const vesk_value_t *own = source->lanes ? &source->lanes[lane] : source;
    if (target->lanes) {
        vesk_value_t *destination = &target->lanes[lane];
        if (!destination->type) destination->type = target->type;
        vesk_copy(destination, own);
        Collapse(target);
        return;
    }
    // Writing the value the target already has would split it only to collapse it again, so no
    // lanes are allocated.
    if (!own->lanes && !own->elements && !target->elements &&
        vesk_samevalue(target->type, target->data, own->type, own->data))
        return;
    vesk_value_t *lanes = NewLanes();
    if (!lanes) return;
    // Each lane starts as a copy of the old value, so the other players keep what they had. The
    // target can be cleared only after these copies are made.
    for (int i = 0; i < VESK_LANES; i++) {
        lanes[i].type = target->type;
        vesk_copy(&lanes[i], target);
    }
    vesk_setnull(target);
    target->lanes = lanes;
    vesk_copy(&lanes[lane], own);
    Collapse(target);
}

bool AnyLaned(vesk_state_t *state, int n) {
    for (int i = 1; i <= n; i++)
        if (state->stack[state->top - uint32_t(i)].lanes) return true;
    return false;
}

// Runs the call once per counted slot and replaces callee and arguments with one laned result.
// With n = 2 and top = 10, the callee sits at 7, the arguments at 8 and 9 and the result slot at
// 10; each pass pushes copies of 7 to 9 above it, so the originals survive for the next player.
int CallPerPlayer(vesk_state_t *state, int n, const char *name) {
    const uint32_t callee_index = state->top - uint32_t(n) - 1;
    bool player_argument = false;
    for (int i = 1; i <= n; i++) {
        const vesk_value_t *arg = &state->stack[callee_index + uint32_t(i)];
        if (arg->lanes && arg->type && arg->type->name && std::strcmp(arg->type->name, "player") == 0)
            player_argument = true;
    }
    const char *native = name;
    // The name is read now, because the callee is discarded before the notice at the end needs it.
    if (!native && state->stack[callee_index].data && ValueKind(&state->stack[callee_index]) == VESK_TCODE)
        native = static_cast<vesk_function_t *>(state->stack[callee_index].data)->name;

    if (!PushResult(state)) return 0;
    const uint32_t result_index = state->top - 1;
    bool got = false;
    void *const saved = currentplayer;
    for (int slot = 0; slot < VESK_LANES; slot++) {
        if (!CountedSlot(slot)) continue;
        currentplayer = vesk_host.host_player ? SlotPlayer(slot) : nullptr;
        const uint32_t height = state->top;
        for (int i = 0; i <= n; i++) vesk_pushvalue(state, &state->stack[callee_index + uint32_t(i)]);
        int results = CallImpl(state, n, name);
        if (results > 0 && state->top > height) {
            PopLane(state, &state->stack[result_index], slot);
            got = true;
        }
        // Anything a pass left above its starting height goes, so the next pass starts from the
        // same stack.
        if (state->top > height) vesk_discard(state, int(state->top - height));
    }
    currentplayer = saved;

    // The result is lifted out and its slot blanked before the callee and arguments below it are
    // dropped. It then returns at the callee's old index, where a caller expects a call's result.
    vesk_value_t result = state->stack[result_index];
    state->stack[--state->top] = vesk_value_t{};
    vesk_discard(state, n + 1);
    if (got) {
        state->stack[state->top++] = result;  // the slots just freed hold it
        SettleTop(state);
        return 1;
    }
    vesk_setnull(&result);
    // A call without a result was made for its effect, so the notice goes out, unless a laned
    // player argument gave the passes different players to act on.
    if (!player_argument)
        PerPlayerLimit(native ? native : "?",
                       "got a per-player argument and ran once per player; a shared object it changes keeps the "
                       "last player's value");
    return 0;
}

// The mask holds the answers to the first condition only. Players it leaves out walk the later
// branches on their own, with each condition evaluated while that player is current, until one is
// true or a branch without a condition is reached.
void RunPerPlayerIf(vesk_state_t *state, vesk_token_t *branch, uint32_t mask) {
    int last = -1;
    for (int i = 0; i < VESK_LANES; i++)
        if (CountedSlot(i)) last = i;
    void *const saved = currentplayer;
    for (int slot = 0; slot < VESK_LANES; slot++) {
        if (!CountedSlot(slot)) continue;
        currentplayer = SlotPlayer(slot);
        if (mask & (1u << slot)) {
            eval_TOKENS(state, branch->body);
        } else {
            for (vesk_token_t *other = branch->next_branch; other; other = other->next_branch) {
                if (!other->condition) {
                    eval_TOKENS(state, other->body);
                    break;
                }
                EvalOne(state, other->condition);
                bool truth = LaneTruth(&state->stack[state->top - 1], slot);
                vesk_discard(state, 1);
                if (truth) {
                    eval_TOKENS(state, other->body);
                    break;
                }
            }
        }
        if (Sleeping(state)) break;
        if (state->base->returning) {
            // A return stops the loop, so players in later slots never run their branch. When the
            // last counted slot returns nobody is cut off and no notice is needed.
            if (slot != last) PerPlayerLimit("return", "inside a per-player branch ends the function for every player");
            break;
        }
    }
    currentplayer = saved;
}

int EvalPerPlayer(vesk_state_t *state, vesk_token_t *access) {
    if (!PushResult(state)) return 0;
    const uint32_t result_index = state->top - 1;
    void *const saved = currentplayer;
    for (int slot = 0; slot < VESK_LANES; slot++) {
        if (!CountedSlot(slot)) continue;
        currentplayer = SlotPlayer(slot);
        const uint32_t height = state->top;
        EvalArrayAccess(state, access);
        if (state->top > height) {
            // Keeps the lowest of the pushed values: from height 5 to top 8, two are dropped and
            // the one at index 5 goes into the lane.
            if (state->top > height + 1) vesk_discard(state, int(state->top - height - 1));
            PopLane(state, &state->stack[result_index], slot);
        }
    }
    currentplayer = saved;
    SettleTop(state);
    return 1;
}

// Only the key decides whether a notice was already given; a second text under the same key is not
// printed.
void PerPlayerLimit(const char *key, const char *text) {
    static std::vector<std::string> reported;  // process-wide, never shrinks
    for (const std::string &seen : reported)
        if (seen == key) return;
    reported.emplace_back(key);
    std::fprintf(stderr, "VESK: %s %s\n", key, text);
}

}  // namespace vesk

using namespace vesk;

extern "C" {

// Works on masks, so mixed operands are combined bit by bit and each operand is evaluated at most
// once. The right side is skipped only when the left settles the answer for everyone; if even one
// player still needs it, it is evaluated.
int VM_EvalLogic(vesk_state_t *state, vesk_token_t *token) {
    const bool is_or = token->text && std::strcmp(token->text, "__or") == 0;
    vesk_token_t *left = token->args;
    vesk_token_t *right = left ? left->next : nullptr;
    EvalOne(state, left);
    uint32_t mask = TruthMask(&state->stack[state->top - 1]);
    vesk_discard(state, 1);
    if (is_or && mask == kAllLanes) return vesk_pushboolean(state, 1);
    if (!is_or && mask == 0) return vesk_pushboolean(state, 0);
    EvalOne(state, right);
    uint32_t other = TruthMask(&state->stack[state->top - 1]);
    vesk_discard(state, 1);
    mask = is_or ? (mask | other) : (mask & other);
    if (mask == 0 || mask == kAllLanes) return vesk_pushboolean(state, mask != 0);
    // A mixed mask becomes a laned boolean. With slots 0 and 1 counted, masks 1 or 2 combine to 3,
    // which is not kAllLanes, so lanes are built here and SettleTop then collapses them to a plain
    // true.
    if (!PushResult(state)) return 0;
    const uint32_t result_index = state->top - 1;
    for (int i = 0; i < VESK_LANES; i++) {
        vesk_pushboolean(state, (mask >> i) & 1);
        PopLane(state, &state->stack[result_index], i);
    }
    SettleTop(state);
    return 1;
}

// Fills a lane for each slot, counted or not, so slots without a player hold a null player handle.
int vesk_pushlocalplayer(vesk_state_t *state) {
    if (!PushResult(state)) return 0;
    const uint32_t result_index = state->top - 1;
    for (int i = 0; i < VESK_LANES; i++) {
        vesk_pushlighthandle(state, SlotPlayer(i), "player");
        PopLane(state, &state->stack[result_index], i);
    }
    SettleTop(state);
    return 1;
}

// Gives a host function the same treatment as CallPerPlayer, but with no callee or arguments to
// copy. Without a player hook, or if no pass yields a value, nothing stays on the stack and 0 is
// returned.
int vesk_eachplayer(vesk_state_t *state, vesk_cfunction_t function) {
    if (!vesk_host.host_player || !function) return 0;
    if (!PushResult(state)) return 0;
    const uint32_t result_index = state->top - 1;
    bool got = false;
    void *const saved = currentplayer;
    for (int slot = 0; slot < VESK_LANES; slot++) {
        if (!CountedSlot(slot)) continue;
        currentplayer = SlotPlayer(slot);
        const uint32_t height = state->top;
        int results = function(state, nullptr);
        if (results > 0 && state->top > height) {
            PopLane(state, &state->stack[result_index], slot);
            got = true;
        }
        if (state->top > height) vesk_discard(state, int(state->top - height));
    }
    currentplayer = saved;
    if (!got) {
        vesk_discard(state, 1);
        return 0;
    }
    SettleTop(state);
    return 1;
}

}  // extern "C"
