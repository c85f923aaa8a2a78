// test_threads_two_states.cpp -- two states driven from two threads at once: each gets the results
// it would get alone, and every box, string and element goes back to the host. Run under
// ThreadSanitizer by tools/test.sh.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "vesk_test_host.h"

namespace {

std::atomic<long> live{0};

void *AtomicAlloc(size_t size) {
    live++;
    return std::calloc(1, size ? size : 1);
}
void AtomicFree(void *memory) {
    if (!memory) return;
    live--;
    std::free(memory);
}

constexpr const char kScript[] =
    "globals\n integer array cells\n string text = \"\"\nendglobals\n"
    "function fib takes integer n returns integer\n if n < 2 then\n  return n\n endif\n"
    " return fib(n - 1) + fib(n - 2)\nendfunction\n"
    "function work takes integer seed returns integer\n"
    " local integer i = 0\n local integer sum = seed\n set text = \"\"\n"
    " loop\n  exitwhen i == 500\n  set cells[i] = i * seed\n  set sum = sum + cells[i] / 2\n"
    "  set text = text + \"x\"\n  set i = i + 1\n endloop\n"
    " return sum + fib(12) + StringLengthOf(text)\nendfunction\n";

int StringLengthOf(vesk_state_t *state, const char *) {
    return vesk_pushinteger(state, int(std::string(vesk_checkstring(state, 1)).size()));
}

// What work(seed) returns: seed + sum of (i * seed) / 2, fib(12) = 144, and 500 characters.
int Expected(int seed) {
    int sum = seed;
    for (int i = 0; i < 500; i++) sum += i * seed / 2;
    return sum + 144 + 500;
}

int Work(vesk_state_t *state, int seed) {
    vesk_pushfunction(state, vesk_functionbyname(state, "work"));
    vesk_pushinteger(state, seed);
    if (vesk_call(state, 1) != 1) return -1;
    int result = vesk_checkinteger(state, -1);
    vesk_popboolean(state);
    return result;
}

TEST(VeskThreads, TwoStatesOnTwoThreadsStayCorrect) {
    static const vesk_native_t natives[] = {{"StringLengthOf", StringLengthOf}, {nullptr, nullptr}};
    vesk_host_t host{};
    host.host_alloc = AtomicAlloc;
    host.host_free = AtomicFree;
    host.host_natives = natives;
    vesk_sethost(&host);
    const std::string text = std::string("native StringLengthOf takes string s returns integer\n") + kScript;
    vesk_state_t *states[2];
    for (vesk_state_t *&state : states) {  // the parser is process-wide: load one at a time
        state = vesk_newstate();
        std::string copy = text;
        ASSERT_TRUE(vesk_dobuffer(state, copy.data()));
    }
    int wrong[2] = {0, 0};
    auto drive = [&](int which) {
        for (int round = 0; round < 20; round++) {
            const int seed = which * 100 + round;
            if (Work(states[which], seed) != Expected(seed)) wrong[which]++;
        }
    };
    std::thread first(drive, 0), second(drive, 1);
    first.join();
    second.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
    for (vesk_state_t *state : states) vesk_close(state);
    EXPECT_EQ(live.load(), 0);
    vesk_test::InstallHost();
}

}  // namespace
