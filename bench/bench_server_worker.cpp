// Server worker hand-off: how long a posted frame takes to wake the worker, and one main-loop
// iteration whose client half and server half each burn 2 ms, run with the worker against the
// same halves in series on one thread (ratio = worker / serial; the worker should reach 0.6).
#include "common/cmd.h"
#include "common/com_worker.h"
#include "common/cvar.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <atomic>

namespace {

std::atomic<uint64_t> woke_at;
uint64_t burn_ticks;

void Burn() {
    const uint64_t end = SDL_GetPerformanceCounter() + burn_ticks;
    while (SDL_GetPerformanceCounter() < end) {
    }
}

void WakeFrame(int, bool) { woke_at.store(SDL_GetPerformanceCounter(), std::memory_order_relaxed); }
void BurningFrame(int, bool) {
    WakeFrame(0, false);
    Burn();
}

void Setup(void (*frame)(int, bool)) {
    static bool once = [] {
        Cmd_Init();
        Cvar_Init();
        return true;
    }();
    (void)once;
    Cvar_Set("com_server_worker", "1");
    Com_ServerWorkerSetDedicated(false);
    Com_ServerWorkerSetReadyForTest(1);
    Com_ServerWorkerSetFrameForTest(frame);
    burn_ticks = SDL_GetPerformanceFrequency() / 500;  // 2 ms
}

void Teardown() {
    Com_ServerWorkerShutdown();
    Com_ServerWorkerSetFrameForTest(nullptr);
    Com_ServerWorkerSetReadyForTest(-1);
}

void BM_PostToWake(benchmark::State &state) {
    Setup(WakeFrame);
    Com_ServerWorkerStep();  // creates the thread
    Com_ServerWorkerCollect(true);
    const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
    for (auto _ : state) {
        const uint64_t posted = SDL_GetPerformanceCounter();
        Com_ServerWorkerStep();
        Com_ServerWorkerCollect(true);
        state.SetIterationTime(static_cast<double>(woke_at.load(std::memory_order_relaxed) - posted) / freq);
    }
    Teardown();
}
BENCHMARK(BM_PostToWake)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_IterationWorkerAgainstSerial(benchmark::State &state) {
    Setup(BurningFrame);
    Com_ServerWorkerStep();
    Com_ServerWorkerCollect(true);
    const double freq = static_cast<double>(SDL_GetPerformanceFrequency());
    double serial = 0, worker = 0, wake = 0;
    // Blocks of iterations, so that the worker's pipeline is timed whole, its last collection
    // included, and the serial block never overlaps a frame in flight.
    constexpr int kBlock = 16;
    for (auto _ : state) {
        uint64_t t0 = SDL_GetPerformanceCounter();
        for (int i = 0; i < kBlock; ++i) {
            Burn();  // client half
            Burn();  // server half, on the main thread
        }
        serial += static_cast<double>(SDL_GetPerformanceCounter() - t0);

        // As the main loop runs it: collect the previous frame, hand over the next one, and
        // prepare and draw the client while the worker computes it.
        t0 = SDL_GetPerformanceCounter();
        uint64_t posted = 0;
        for (int i = 0; i <= kBlock; ++i) {
            Com_ServerWorkerCollect(true);
            if (i > 0)
                wake += static_cast<double>(woke_at.load(std::memory_order_relaxed) - posted);
            if (i == kBlock)
                break;
            posted = SDL_GetPerformanceCounter();
            Com_ServerWorkerStep();
            Burn();
        }
        worker += static_cast<double>(SDL_GetPerformanceCounter() - t0);
    }
    const double n = static_cast<double>(state.iterations()) * kBlock;
    state.counters["serial_ms"] = serial / n * 1000.0 / freq;
    state.counters["worker_ms"] = worker / n * 1000.0 / freq;
    state.counters["wake_ms"] = wake / n * 1000.0 / freq;
    state.counters["ratio"] = worker / serial;
    Teardown();
}
BENCHMARK(BM_IterationWorkerAgainstSerial)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace
