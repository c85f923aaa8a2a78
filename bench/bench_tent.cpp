// Temp entities in the view: the indicator pass over 32768 renderer entities with 32 active
// indicators against the same pass with none, and a frame with 128 text tags, 64 missiles and 16
// confirmations ("allocs_per_frame" counts heap allocations once the first frame is drawn).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "bench/view_bench.h"
#include "client/cl_tent.h"

extern "C" void *__libc_malloc(size_t size);

namespace {

long heap_allocations = 0;

// The pass the view makes per renderer entity, on a fresh client time each round so the lookup
// is rebuilt as in a frame.
void BM_IndicatorPass(benchmark::State &state) {
    ViewBenchBegin();
    const int indicators = static_cast<int>(state.range(0));
    for (int i = 0; i < indicators; ++i) {
        tent_indicator_t &ind = tents.indicators[i];
        ind = {1, 1 + 997 * i, {255, 0, 0, 255}, cl.time};
    }
    view_state.num_entities = VIEW_MAX_ENTITIES;
    for (uint32_t i = 0; i < VIEW_MAX_ENTITIES; ++i) {
        view_state.entities[i] = {};
        view_state.entities[i].number = i;
    }
    for (auto _ : state) {
        ++cl.time;
        for (int i = 0; i < indicators; ++i)
            tents.indicators[i].time = cl.time;
        for (uint32_t i = 0; i < VIEW_MAX_ENTITIES; ++i)
            CL_ApplyIndicator(&view_state.entities[i]);
        benchmark::DoNotOptimize(view_state.entities[1].tint);
    }
    ViewBenchEnd();
}
BENCHMARK(BM_IndicatorPass)->Arg(0)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_FullTables(benchmark::State &state) {
    ViewBenchBegin();
    cl.order_marker = 1;
    cl.font_draw[1] = 1;
    for (tent_texttag_t &tag : tents.texttags) {
        tag = {};
        tag.active = 1;
        snprintf(tag.text, sizeof(tag.text), "+25");
        tag.font = 1;
        tag.color[3] = 255;
        tag.start = cl.time;
        tag.duration = 1u << 30;
        tag.fade_start = 1u << 29;
        tag.follow = 0xFFFFFFFF;
    }
    for (tent_missile_t &m : tents.missiles)
        m = {1, {0, 0, 0}, 0.5f, 300, 1, cl.time, cl.time + (1u << 30)};
    for (int i = 0; i < MAX_CONFIRMATIONS; ++i)
        CL_AllocateConfirmationObject(tents.missiles[0].origin, 0xFF00FF00);
    V_RenderView();
    const long before = heap_allocations;
    long frames = 0;
    for (auto _ : state) {
        cl.time += 1;
        for (cl_confirmation_t &c : cl_confs)
            c.time = cl.time;
        V_RenderView();
        ++frames;
    }
    state.counters["allocs_per_frame"] =
        frames ? static_cast<double>(heap_allocations - before) / static_cast<double>(frames) : 0;
    state.counters["entities"] = view_state.num_entities;
    ViewBenchEnd();
}
BENCHMARK(BM_FullTables)->Unit(benchmark::kMicrosecond);

}  // namespace

extern "C" void *malloc(size_t size) {
    heap_allocations++;
    return __libc_malloc(size);
}
