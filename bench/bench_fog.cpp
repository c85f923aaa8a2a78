// Fog-of-war and terrain-mask decoding against plain memsets of the bytes they write: a 512 x 512
// two-layer fog update (four 128-row messages, as the 16-bit length allows) in run lengths and in raw
// bits, against a memset of the three planes; a 64-row terrain-mask chunk of a 2048 x 2048 grid,
// against a memset of those rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "client/cl_state.h"
#include "common/msg.h"
#include "common/protocol.h"

namespace {

constexpr int kFogSide = 512;
constexpr int kBandRows = 128;
constexpr int kMaskSide = 2048;
constexpr int kMaskRows = 64;

// Run-length cells starting at value 0: regions of min_run..max_run cells (255 bytes continue a
// run) adding up to `cells` exactly, as explored and visible areas cross a map's rows.
std::vector<uint8_t> Runs(uint32_t cells, uint32_t min_run, uint32_t max_run, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out{0};
    for (uint32_t left = cells; left;) {
        uint32_t run = min_run + rng() % (max_run - min_run + 1);
        if (run > left)
            run = left;
        left -= run;
        for (; run >= 255; run -= 255)
            out.push_back(255);
        out.push_back(static_cast<uint8_t>(run));  // a final 0 flips at once
    }
    return out;
}

std::vector<uint8_t> RawBits(uint32_t cells, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out{2};
    for (uint32_t i = 0; i < (cells + 7) / 8; ++i)
        out.push_back(static_cast<uint8_t>(rng()));
    return out;
}

struct message_t {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 17);
    sizebuf_t sb;
    message_t() { SZ_Init(&sb, bytes.data(), static_cast<uint32_t>(bytes.size())); }
};

// Four fog messages, one per 128-row band, both layers.
std::vector<message_t> FogUpdate(bool raw) {
    std::vector<message_t> out(kFogSide / kBandRows);
    for (int band = 0; band < kFogSide / kBandRows; ++band) {
        const uint32_t cells = 2u * kFogSide * kBandRows;
        const auto payload = raw ? RawBits(cells, band) : Runs(cells, 16, 512, band);
        sizebuf_t &sb = out[band].sb;
        MSG_WriteByte(&sb, 0x0F);
        MSG_WriteShort(&sb, kFogSide);
        MSG_WriteShort(&sb, kFogSide);
        MSG_WriteShort(&sb, band * kBandRows);
        MSG_WriteShort(&sb, kBandRows);
        MSG_WriteShort(&sb, static_cast<int>(payload.size()));
        SZ_Write(&sb, payload.data(), static_cast<uint32_t>(payload.size()));
    }
    return out;
}

void ParseFog(benchmark::State &state, bool raw) {
    auto messages = FogUpdate(raw);
    const uint32_t generation = cl.fog.generation;
    for (auto _ : state) {
        for (message_t &m : messages) {
            m.sb.readcount = 0;
            CL_ParseFog(&m.sb);
        }
        benchmark::DoNotOptimize(cl.fog.mask);
    }
    if (cl.fog.generation == generation)
        state.SkipWithError("the fog update was not applied");
    state.SetBytesProcessed(state.iterations() * 3ll * kFogSide * kFogSide);
}

void BM_FogRunLengths(benchmark::State &state) { ParseFog(state, false); }
void BM_FogRawBits(benchmark::State &state) { ParseFog(state, true); }

void BM_FogBaselineMemset(benchmark::State &state) {
    std::vector<uint8_t> planes(3 * kFogSide * kFogSide);
    for (auto _ : state) {
        memset(planes.data(), 1, kFogSide * kFogSide);
        memset(planes.data() + kFogSide * kFogSide, 0, kFogSide * kFogSide);
        memset(planes.data() + 2 * kFogSide * kFogSide, 0x80, kFogSide * kFogSide);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 3ll * kFogSide * kFogSide);
}

void BM_TerrainMaskChunk(benchmark::State &state) {
    const auto payload = Runs(kMaskSide * kMaskRows, 16, 512, 7);
    message_t m;
    MSG_WriteShort(&m.sb, kMaskSide);
    MSG_WriteShort(&m.sb, kMaskSide);
    MSG_WriteShort(&m.sb, 512);
    MSG_WriteShort(&m.sb, kMaskRows);
    MSG_WriteShort(&m.sb, static_cast<int>(payload.size()));
    MSG_WriteShort(&m.sb, 0);
    MSG_WriteFloat(&m.sb, 0);
    MSG_WriteFloat(&m.sb, 0);
    MSG_WriteFloat(&m.sb, 32);
    SZ_Write(&m.sb, payload.data(), static_cast<uint32_t>(payload.size()));
    for (auto _ : state) {
        m.sb.readcount = 0;
        if (!CL_ParseTerrainMaskChunk(&m.sb))
            state.SkipWithError("the chunk was refused");
        benchmark::DoNotOptimize(cl.terrain_mask.cells);
    }
    state.SetBytesProcessed(state.iterations() * kMaskSide * kMaskRows);
}

void BM_TerrainMaskBaselineMemset(benchmark::State &state) {
    std::vector<uint8_t> grid(static_cast<size_t>(kMaskSide) * kMaskSide);
    for (auto _ : state) {
        memset(grid.data() + 512 * kMaskSide, 1, kMaskSide * kMaskRows);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kMaskSide * kMaskRows);
}

BENCHMARK(BM_FogBaselineMemset);
BENCHMARK(BM_FogRunLengths);
BENCHMARK(BM_FogRawBits);
BENCHMARK(BM_TerrainMaskBaselineMemset);
BENCHMARK(BM_TerrainMaskChunk);

}  // namespace
