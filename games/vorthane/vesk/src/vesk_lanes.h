// vesk_lanes.h -- per-player lanes: a value with one lane per player slot, evaluated lane by lane.
// currentplayer names the lane being evaluated; laned values collapse as soon as their lanes agree.
#pragma once
#include "vesk.h"

namespace vesk {

constexpr uint32_t kAllLanes = 0xFFFFFFF;  // truth mask that is true for every player

// Player object of a slot (NULL when the slot has none or the host has no player hook).
void *SlotPlayer(int slot);
// A slot whose lane takes part in masks and collapse (every slot without a player hook).
bool CountedSlot(int slot);
// The lane whose slot's player is currentplayer, -1 when none is.
int CurrentLane();

uint32_t TruthMask(const vesk_value_t *value);
// Truth of a laned value: true when any counted lane is, after the once-only notice.
int LanedTruth(vesk_state_t *state, const vesk_value_t *value);
void Collapse(vesk_value_t *value);
// Moves the top value into lane `lane` of `target` and drops it.
void PopLane(vesk_state_t *state, vesk_value_t *target, int lane);
// Pushes a laned value built outside the stack (taking it over) and collapses it.
void PushLanes(vesk_state_t *state, vesk_value_t *value);
void Assign(vesk_value_t *target, const vesk_value_t *source, bool lane_aware);
// Calls the callee below the n arguments once per counted slot; leaves the laned result.
int CallPerPlayer(vesk_state_t *state, int n, const char *name);
void RunPerPlayerIf(vesk_state_t *state, vesk_token_t *branch, uint32_t mask);
int EvalPerPlayer(vesk_state_t *state, vesk_token_t *access);
// Writes "VESK: <key> <text>" the first time a key is reported in this process.
void PerPlayerLimit(const char *key, const char *text);
// Any of the n values on top of the stack is laned.
bool AnyLaned(vesk_state_t *state, int n);

}  // namespace vesk
