// Delta coding of 2048 entities a frame against the plain memory baselines it must stay near:
// an unchanged entity against a memcmp of the record, a full record against a memcpy of it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/msg_delta.h"

// Times writing and reading entity deltas over 2048 records, beside memcmp and memcpy loops over
// records of the same type. Each benchmark builds its own pair of equal arrays and a message
// buffer, and reuses them for every iteration. The malloc at the end of the file replaces the C
// library's for the whole process, bumps a counter and passes the request to the glibc entry point
// declared here, since calling malloc from there would recurse. The coding benchmarks note the
// counter after their setup, so setup allocations are not charged to the records.
extern "C" void *__libc_malloc(size_t size);

namespace {

constexpr int kEntities = 2048;
// Initialised at compile time, so it is ready for allocations made before main. It runs for the
// whole process, and a difference between two readings is what has meaning.
long heap_allocations = 0;

std::vector<entity_state_t> MakeEntities() {
    std::vector<entity_state_t> v(kEntities);
    for (int i = 0; i < kEntities; i++) {
        entity_state_t &e = v[i];
        // Clears padding as well as fields, so the byte-wise memcmp has no undefined bytes to
        // compare.
        memset(&e, 0, sizeof(e));
        e.number = i;
        e.class_id = 1000 + i;
        e.origin[0] = static_cast<float>(i), e.origin[1] = 2.0f * i, e.origin[2] = 8.0f;
        e.angle = 0.001f * i;
        e.scale = 1.0f;
        e.radius = 16.0f, e.collision = 8.0f, e.ground_offset = 1.0f;
        e.stats[1] = 100;
        e.player = static_cast<uint8_t>(i % 12);
        // Gives 1 to 500 and then starts again: entity 499 gets 500 and entity 500 gets 1. These
        // fields are never zero.
        e.model = e.model2 = e.effect = e.effect_flags = e.image = e.name = static_cast<int16_t>(i % 500 + 1);
        e.hover_value = i, e.sound = 3, e.sound_damp = 4, e.frame = i * 3, e.event = 1, e.flags = 0x100;
        e.renderfx = 1, e.ability = 2, e.pathing_width = 32, e.pathing_height = 32, e.pathing_preview = 5;
        e.splat = 6, e.shadow = 7, e.shadow_rect = 8;
    }
    return v;
}

// Members are initialised in this order, so to can copy from, and storage exists before msg is
// pointed at it. Since msg keeps a pointer into storage, a copied Frame would still write to the
// first one's buffer. The 1 MiB leaves 512 bytes for each of the 2048 records.
struct Frame {
    std::vector<entity_state_t> from = MakeEntities();
    std::vector<entity_state_t> to = from;
    std::vector<uint8_t> storage = std::vector<uint8_t>(1 << 20);
    sizebuf_t msg{};
    Frame() { SZ_Init(&msg, storage.data(), static_cast<uint32_t>(storage.size())); }
};

// Call this after the timed loop, when the iteration count is final. Ten iterations make 20480
// records, so 20480 allocations would show as 1.0 per record.
void ReportPerRecord(benchmark::State &state, long allocations_before) {
    state.SetItemsProcessed(state.iterations() * kEntities);
    state.counters["allocs_per_record"] = benchmark::Counter(
        static_cast<double>(heap_allocations - allocations_before) / (state.iterations() * kEntities));
}

void BM_MemcmpRecords(benchmark::State &state) {
    Frame f;
    for (auto _ : state)
        for (int i = 0; i < kEntities; i++)
            benchmark::DoNotOptimize(memcmp(&f.from[i], &f.to[i], sizeof(entity_state_t)));
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_MemcmpRecords);

void BM_EncodeUnchanged(benchmark::State &state) {
    Frame f;
    const long before = heap_allocations;
    for (auto _ : state) {
        // Without the clear, records would pile up from one iteration to the next until the buffer
        // was full.
        SZ_Clear(&f.msg);
        for (int i = 0; i < kEntities; i++)
            MSG_WriteDeltaEntity(&f.msg, &f.from[i], &f.to[i], false);
        benchmark::DoNotOptimize(f.msg.cursize);
    }
    ReportPerRecord(state, before);
}
BENCHMARK(BM_EncodeUnchanged);

void BM_MemcpyRecords(benchmark::State &state) {
    Frame f;
    for (auto _ : state) {
        for (int i = 0; i < kEntities; i++)
            memcpy(&f.to[i], &f.from[i], sizeof(entity_state_t));
        // Makes the copied bytes count as observed, so the compiler cannot drop copies that the
        // next iteration overwrites.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_MemcpyRecords);

void BM_EncodeFull(benchmark::State &state) {
    Frame f;
    const long before = heap_allocations;
    for (auto _ : state) {
        SZ_Clear(&f.msg);
        for (int i = 0; i < kEntities; i++)
            MSG_WriteDeltaEntity(&f.msg, nullptr, &f.to[i], true);
        benchmark::DoNotOptimize(f.msg.cursize);
    }
    ReportPerRecord(state, before);
}
BENCHMARK(BM_EncodeFull);

void BM_DecodeFull(benchmark::State &state) {
    Frame f;
    // The message is encoded once, outside the timing, and the loop then decodes those same bytes
    // again and again.
    for (int i = 0; i < kEntities; i++)
        MSG_WriteDeltaEntity(&f.msg, nullptr, &f.to[i], true);
    const long before = heap_allocations;
    for (auto _ : state) {
        // Rewinds the reader to the first record; the written size is left as it is.
        f.msg.readcount = 0;
        for (int i = 0; i < kEntities; i++) {
            uint32_t mask;
            const int number = MSG_ReadEntityBits(&f.msg, &mask);
            // The number and mask come off the wire first and tell the second call what follows,
            // so the two reads must stay paired and in this order. Decoding lands in from, leaving
            // to as it was encoded.
            MSG_ReadDeltaEntity(&f.msg, &f.from[i], number, mask);
        }
        benchmark::ClobberMemory();
    }
    ReportPerRecord(state, before);
}
BENCHMARK(BM_DecodeFull);

}  // namespace

// Counts heap allocations so the per-record figure shows that coding never allocates.
extern "C" void *malloc(size_t size) {
    heap_allocations++;
    return __libc_malloc(size);
}
