// vesk_error.h -- runtime errors and missing names, recorded in the root state.
//
// Unwinding. A runtime error raised inside a protected call (vesk_call, a program run) or a
// coroutine step jumps back to that call's unwind point with longjmp. This is the one unwinding
// scheme of the machine: errors are raised from inside host natives (the check family), so the
// jump has to cross the host's C frames, which an exception must never do. The rule for every
// library frame that can lie between a setjmp and an error: no object with a destructor lives on
// it, and every allocation it makes is already reachable from the state (stack values, variables)
// before anything that can raise runs. Protected entry points restore top and frame base.
// An error raised with no unwind point at all is recorded and reported, and vesk_rterror returns.
#pragma once
#include "vesk.h"

extern "C" {

// Records (root error flag and message cut to 511 characters) and reports; never unwinds.
void vesk_setruntimeerror(vesk_state_t *state, const char *message);
// Adds the name to the root's missing list and reports "unimplemented native: %s" or
// "unknown function: %s"; raises inside protected calls and coroutines, else only records.
void vesk_missingcall(vesk_state_t *state, const char *name, int native);
}
