// Cbuf_Execute throughput: the cost per line must not grow with the lines still pending,
// so 8192 lines take about twice as long as 4096.
#include "common/cmd.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

int nop_runs;
void Nop_f() { ++nop_runs; }

void BM_CbufExecute(benchmark::State &state) {
    static bool registered = [] {
        Cmd_Init();
        Cmd_AddCommand("nop", Nop_f);
        return true;
    }();
    (void)registered;
    std::string text;
    for (int64_t i = 0; i < state.range(0); ++i)
        text += "nop " + std::to_string(i % 100) + "\n";
    for (auto _ : state) {
        state.PauseTiming();
        Cbuf_Init();
        Cbuf_AddText(text.c_str());
        state.ResumeTiming();
        Cbuf_Execute();
    }
    benchmark::DoNotOptimize(nop_runs);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CbufExecute)->Arg(4096)->Arg(8192);

}  // namespace
