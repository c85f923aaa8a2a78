// bench_vesk.cpp -- the script VM on the programs of bench/vesk/ (bench/vesk_vs_lua.sh compares
// them with Lua): recursive calls, an integer loop, string building, array writes, host natives
// and a waiting thread. The host counts its allocations: every run must give all of them back by
// vesk_close, and the counters show how many a run takes (for fib, per call).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vesk.h"

namespace {

int g_sink;
long g_allocations;  // host_alloc calls of the current run
long g_outstanding;
uint32_t g_now;

void *CountingAlloc(size_t size) {
    g_allocations++;
    g_outstanding++;
    return std::calloc(1, size ? size : 1);
}
void CountingFree(void *memory) {
    if (!memory) return;
    g_outstanding--;
    std::free(memory);
}

int PrintInteger(vesk_state_t *state, const char *) {
    g_sink = vesk_checkinteger(state, 1);
    return 0;
}
int MaxOfThree(vesk_state_t *state, const char *) {
    return vesk_pushinteger(state, std::max({vesk_checkinteger(state, 1), vesk_checkinteger(state, 2),
                                             vesk_checkinteger(state, 3)}));
}
int Wait(vesk_state_t *state, const char *) {
    vesk_sleep(state, uint32_t(vesk_checkinteger(state, 1)));
    return 0;
}

const vesk_native_t kNatives[] = {
    {"PrintInteger", PrintInteger}, {"MaxOfThree", MaxOfThree}, {"Wait", Wait}, {nullptr, nullptr}};

std::string ReadProgram(const char *name) {
    std::ifstream file(std::string(VESK_BENCH_SCRIPTS) + "/" + name + ".j", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Runs main directly, or as a thread resumed once per tick of 1 ms (the triggers program).
void RunProgram(benchmark::State &bench, const char *name, bool as_thread = false, double calls = 0) {
    vesk_host_t host{};
    host.host_alloc = CountingAlloc;
    host.host_free = CountingFree;
    host.host_natives = kNatives;
    host.host_time = [] { return g_now; };
    vesk_sethost(&host);
    const std::string source = ReadProgram(name);
    long allocations = 0;
    for (auto _ : bench) {
        g_outstanding = 0;
        vesk_state_t *state = vesk_newstate();
        std::string text = source;
        if (!vesk_dobuffer(state, text.data())) bench.SkipWithError("load failed");
        g_allocations = 0;
        if (as_thread) {
            g_now = 0;
            vesk_startcoroutinebyname(state, "main");
            while (state->coroutines_head) {
                vesk_runevents(state);
                g_now++;
            }
        } else {
            vesk_callbyname(state, "main", 0);
        }
        allocations = g_allocations;
        if (vesk_rterror_pending(state)) bench.SkipWithError(vesk_rterror_message(state));
        vesk_close(state);
        if (g_outstanding != 0) bench.SkipWithError("host allocations outstanding after vesk_close");
    }
    bench.counters["allocations"] = double(allocations);
    if (calls > 0) bench.counters["allocations_per_call"] = double(allocations) / calls;
    benchmark::DoNotOptimize(g_sink);
}

constexpr double kFibCalls = 635621;  // calls that fib(27) makes, itself included

void BM_Fib27(benchmark::State &bench) { RunProgram(bench, "fib", false, kFibCalls); }
void BM_IntegerLoop10M(benchmark::State &bench) { RunProgram(bench, "loop"); }
void BM_StringBuilding(benchmark::State &bench) { RunProgram(bench, "strings"); }
void BM_ArrayWrites(benchmark::State &bench) { RunProgram(bench, "arrays"); }
void BM_Natives1M(benchmark::State &bench) { RunProgram(bench, "natives"); }
void BM_ThreadWaits100k(benchmark::State &bench) { RunProgram(bench, "triggers", true); }

BENCHMARK(BM_Fib27)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntegerLoop10M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StringBuilding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayWrites)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Natives1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ThreadWaits100k)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
