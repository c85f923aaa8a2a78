// Frame limiter pacing: iterations bounded by com_maxfps 64 should take 1/64 s each, to
// within the counter's precision, while sleeping through most of the wait.
#include "common/com_loop.h"
#include "common/cvar.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

namespace {

void BM_FrameLimiter64(benchmark::State &state) {
    Cvar_Set("com_maxfps", "64");
    const uint64_t freq = SDL_GetPerformanceFrequency();
    for (auto _ : state) {
        const uint64_t t0 = SDL_GetPerformanceCounter();
        Com_LimitFrameRate(t0, freq);
    }
    // 15.625 ms per iteration is exact pacing; the fps counter should read 64.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameLimiter64)->UseRealTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace
