// vesk_eval_loop.h -- loops run through a plan: their statements compiled once, their names resolved
// once per entry. The plan gives each statement's general result without looking names up again.
#pragma once
#include "vesk.h"

namespace vesk {

// Runs the loop as eval_LOOP would, through its plan; false, having done nothing, when the loop
// has none (no statement the plan can run). Builds the plan on the first run.
bool RunLoopPlan(vesk_state_t *state, vesk_token_t *loop);
// Off: every loop takes the general path (the fuzz target compares the two).
extern bool loop_plans;
// Frees what a token's evaluation cached in memory of its own (a loop's plan).
void FreeTokenCache(vesk_token_t *token);

// Statement steps eval_LOOP and the plan share (vesk_eval_stmt.cpp).
void RunReturn(vesk_state_t *state, vesk_token_t *statement);
bool ExitCondition(vesk_state_t *state, vesk_token_t *statement);

}  // namespace vesk
