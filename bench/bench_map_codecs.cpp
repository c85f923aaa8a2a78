// Sector decoders (DCL explode, Huffman type 7, ADPCM) and the terrain reader on large inputs.
#include <benchmark/benchmark.h>

#include "common/cm_readers.h"
#include "common/cmodel.h"
#include "common/mpq_adpcm.h"
#include "common/mpq_huffman.h"
#include "modules/quade/blast.h"
#include "tests/map/map_builder.h"

#include <random>

namespace {

struct BitSink {
    std::vector<uint8_t> out;
    int used = 8;
    void Put(unsigned v, int n) {
        for (int i = 0; i < n; ++i) {
            if (used == 8) {
                out.push_back(0);
                used = 0;
            }
            out.back() |= uint8_t(((v >> i) & 1) << used++);
        }
    }
};

int Discard(void *how, unsigned char *, unsigned len) {
    *static_cast<size_t *>(how) += len;
    return 0;
}

// Plain-literal DCL stream of random bytes: the bit reader and the window on every byte.
void BM_BlastLiterals(benchmark::State &state) {
    std::mt19937 rng(1);
    BitSink w;
    w.Put(0, 8);
    w.Put(6, 8);
    for (int i = 0; i < 65536; ++i) {
        w.Put(0, 1);
        w.Put(rng() & 0xFF, 8);
    }
    w.Put(1, 1);
    w.Put(0x7F ^ 0x7F, 7);  // length code of symbol 15 (1111111), sent inverted
    w.Put(0xFF, 8);         // extra 255: the end code
    for (auto _ : state) {
        size_t total = 0;
        unsigned left = unsigned(w.out.size());
        unsigned char *in = w.out.data();
        if (blast(nullptr, nullptr, Discard, &total, &left, &in) != 0 || total != 65536)
            state.SkipWithError("stream did not decode");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 65536);
}
BENCHMARK(BM_BlastLiterals);

// Byte 0x00 is 10011 in the initial type-7 tree and plain symbols never change it.
void BM_HuffmanSector(benchmark::State &state) {
    BitSink w;
    w.out.push_back(MPQ_HUFF_CODING_TYPE);
    for (int i = 0; i < 4096; ++i)
        for (int bit : {1, 0, 0, 1, 1})
            w.Put(unsigned(bit), 1);
    std::vector<uint8_t> out(4096);
    for (auto _ : state) {
        uint32_t length = 0;
        if (!Mpq_DecompressHuffman(w.out, out, &length) || length != 4096)
            state.SkipWithError("stream did not decode");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_HuffmanSector);

void BM_AdpcmStereoSector(benchmark::State &state) {
    std::mt19937 rng(2);
    std::vector<uint8_t> in(2052);
    for (auto &b : in)
        b = uint8_t(rng() & 0x7F);
    in[1] = 4;
    std::vector<uint8_t> out(4096);
    for (auto _ : state) {
        uint32_t length = 0;
        benchmark::DoNotOptimize(Mpq_DecompressAdpcm(in, 2, out, &length));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_AdpcmStereoSector);

// The largest square terrain, read from a memory archive.
void BM_ReadHeightmap1024(benchmark::State &state) {
    maptest::OpenMap map(maptest::Map().Add("vornmap.vre", maptest::Terrain(12, 1024, 1024)));
    for (auto _ : state) {
        CM_ReadHeightmap(map.archive);
        benchmark::DoNotOptimize(world.heightmap.get());
        world.heightmap.reset();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024 * 1024);
}
BENCHMARK(BM_ReadHeightmap1024)->Unit(benchmark::kMillisecond);

}  // namespace
