// Cvar lookup among 300 cvars: a hash probe, not a walk of the list.
#include "common/cvar.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void BM_CvarLookup(benchmark::State &state) {
    std::vector<std::string> names;
    for (int i = 0; i < state.range(0); ++i) {
        names.push_back("bench_cvar_" + std::to_string(i));
        Cvar_Get(names.back().c_str(), "1", 0);
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Cvar_Integer(names[i].c_str(), 0));
        i = (i + 7) % names.size();
    }
}
// 300 cvars, and ten times as many to show the cost does not follow the count.
BENCHMARK(BM_CvarLookup)->Arg(300)->Arg(3000);

}  // namespace
