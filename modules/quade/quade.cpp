// Shared math module stand-in: the self-test registry behind the "test" command.
// Tests register themselves by name; Test_Run's answer becomes the process's exit code.
#include "quade.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxTests = 256;

struct test_entry_t {
    const char *name;
    test_fn_t fn;
    bool explicit_only;  // runs only when the pattern is exactly its name
};

test_entry_t tests[kMaxTests];
int num_tests;
test_stop_fn_t stop_test;

bool wildcard_match(const char *pattern, const char *name) {
    if (*pattern == '\0')
        return *name == '\0';
    if (*pattern == '*')
        return wildcard_match(pattern + 1, name) || (*name && wildcard_match(pattern, name + 1));
    if (*name && (*pattern == '?' || *pattern == *name))
        return wildcard_match(pattern + 1, name + 1);
    return false;
}

int Test_AlwaysPasses() { return 0; }
int Test_AlwaysFails() { return 1; }

void register_builtin_tests() {
    static bool done;
    if (done)
        return;
    done = true;
    // Runner checks: one known verdict each way, so a caller can prove the exit code path.
    // The failing one never joins a wildcard run.
    Test_Register("selftest_pass", Test_AlwaysPasses);
    if (Test_Register("selftest_fail", Test_AlwaysFails))
        tests[num_tests - 1].explicit_only = true;
}

}  // namespace

extern "C" {

int Test_Register(const char *name, test_fn_t fn) {
    if (!name || !*name || !fn || num_tests == kMaxTests)
        return 0;
    for (int i = 0; i < num_tests; ++i) {
        if (strcmp(tests[i].name, name) == 0)
            return 0;
    }
    tests[num_tests++] = {name, fn, false};
    return 1;
}

void Test_SetStop(test_stop_fn_t stop) { stop_test = stop; }

int Test_Run(const char *pattern) {
    register_builtin_tests();
    if (!pattern || !*pattern)
        pattern = "*";
    int ran = 0;
    int failed = 0;
    for (int i = 0; i < num_tests; ++i) {
        if (tests[i].explicit_only ? strcmp(pattern, tests[i].name) != 0 : !wildcard_match(pattern, tests[i].name))
            continue;
        if (stop_test && stop_test()) {
            fprintf(stderr, "test: stopped before %s\n", tests[i].name);
            return 1;
        }
        const int result = tests[i].fn();
        ++ran;
        if (result != 0)
            ++failed;
        fprintf(stderr, "test %s: %s\n", tests[i].name, result == 0 ? "passed" : "FAILED");
    }
    if (ran == 0) {
        fprintf(stderr, "test: no test matches %s\n", pattern);
        return 1;
    }
    fprintf(stderr, "test: %d of %d passed\n", ran - failed, ran);
    return failed == 0 ? 0 : 1;
}
}
