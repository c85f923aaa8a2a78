// bench_vesk.cpp -- the script VM on four small programs: recursive calls, an integer loop,
// string building and array writes (bench/vesk/*.j; bench/vesk_vs_lua.sh compares with Lua).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vesk.h"

namespace {

int g_sink;

int PrintInteger(vesk_state_t *state, const char *) {
    g_sink = vesk_checkinteger(state, 1);
    return 0;
}

const vesk_native_t kNatives[] = {{"PrintInteger", PrintInteger}, {nullptr, nullptr}};

std::string ReadProgram(const char *name) {
    std::ifstream file(std::string(VESK_BENCH_SCRIPTS) + "/" + name + ".j", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void RunProgram(benchmark::State &bench, const char *name) {
    vesk_host_t host{};
    host.host_alloc = [](size_t size) { return std::calloc(1, size ? size : 1); };
    host.host_free = std::free;
    host.host_natives = kNatives;
    vesk_sethost(&host);
    const std::string source = ReadProgram(name);
    for (auto _ : bench) {
        vesk_state_t *state = vesk_newstate();
        std::string text = source;
        if (!vesk_dobuffer(state, text.data())) bench.SkipWithError("load failed");
        vesk_callbyname(state, "main", 0);
        if (vesk_rterror_pending(state)) bench.SkipWithError(vesk_rterror_message(state));
        vesk_close(state);
    }
    benchmark::DoNotOptimize(g_sink);
}

void BM_Fib27(benchmark::State &bench) { RunProgram(bench, "fib"); }
void BM_IntegerLoop10M(benchmark::State &bench) { RunProgram(bench, "loop"); }
void BM_StringBuilding(benchmark::State &bench) { RunProgram(bench, "strings"); }
void BM_ArrayWrites(benchmark::State &bench) { RunProgram(bench, "arrays"); }

BENCHMARK(BM_Fib27)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntegerLoop10M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StringBuilding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayWrites)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
