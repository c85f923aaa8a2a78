// Shared math module (libquade): the parts the engine calls, bound by name.
// This header holds the test runner; math and decompression live in their own headers.
#pragma once

extern "C" {

using test_fn_t = int (*)();         // 0 passes, anything else fails
using test_stop_fn_t = bool (*)();   // true ends the run early

// Adds a named self-test; a second test of the same name is refused (0), else 1.
int Test_Register(const char *name, test_fn_t fn);
void Test_SetStop(test_stop_fn_t stop);
// Runs every test whose name matches the pattern ('*' any run, '?' one character); prints one
// verdict line per test on standard error. 0 when all matched tests passed and at least one ran.
int Test_Run(const char *pattern);
}
