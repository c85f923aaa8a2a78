// The match view against the recording renderer with logging off: the cost per entity at 2048,
// 8192 and 32768 active entities ("ns_per_entity"), a paused call against an unpaused one, and the
// 32 x 32 buildability grid with 2048 entities far from the cursor against the grid with none.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bench/view_bench.h"
#include "common/cmodel.h"

namespace {

void Setup(int entities) {
    ViewBenchBegin();
    for (int i = 0; i < entities; ++i) {
        const int number = i + 1 < MAX_EDICTS ? i + 1 : 0;
        centity_t &ce = cl.entities[number];
        ce.current = {};
        ce.current.number = number;
        ce.current.model = static_cast<int16_t>(1 + i % 500);
        ce.current.origin[0] = 5000.0f + 64.0f * (i % 128);
        ce.current.origin[1] = 5000.0f + 64.0f * (i / 128);
        ce.current.scale = 1;
        ce.current.collision = 16;
        ce.current.name = static_cast<int16_t>(1 + i % 448);
        ce.current.angle = 0.01f * i;
        ce.previous = ce.current;
        ce.previous.origin[0] -= 1;
        CL_AddActiveEntity(number);
    }
}

void Teardown() {
    CM_SetupPathMap(0, 0, nullptr);
    ViewBenchEnd();
}

void BM_RenderView(benchmark::State &state) {
    const int entities = static_cast<int>(state.range(0));
    Setup(entities);
    for (auto _ : state) {
        cl.time += 16;
        V_RenderView();
        benchmark::DoNotOptimize(view_state.num_entities);
    }
    state.counters["ns_per_entity"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * entities,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    Teardown();
}
BENCHMARK(BM_RenderView)->Arg(2048)->Arg(8192)->Arg(32768)->Unit(benchmark::kMicrosecond);

void BM_RenderViewPaused(benchmark::State &state) {
    Setup(static_cast<int>(state.range(0)));
    V_RenderView();
    Cvar_Set("paused", "1");
    for (auto _ : state) {
        cl.time += 16;
        V_RenderView();
    }
    Teardown();
}
BENCHMARK(BM_RenderViewPaused)->Arg(32768)->Unit(benchmark::kMicrosecond);

// A 32 x 32 cursor at the origin; the entities stand 5000 units away.
void BM_BuildGrid(benchmark::State &state) {
    Setup(static_cast<int>(state.range(0)));
    const uint8_t cell = 0;
    CM_SetupPathMap(1, 1, &cell);
    entity_state_t cursor{};
    cursor.model = 1;
    cursor.pathing_width = cursor.pathing_height = 32;
    cursor.pathing_preview = 0x00010000;
    const float point[3] = {0, 0, 0};
    for (auto _ : state) {
        V_BuildGrid(cursor, point);
        benchmark::DoNotOptimize(view_state.build_grid[0]);
    }
    Teardown();
}
BENCHMARK(BM_BuildGrid)->Arg(0)->Arg(2048)->Unit(benchmark::kMicrosecond);

}  // namespace
