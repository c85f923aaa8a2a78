// Sound loading cost: decoding 10 s of sound as a fraction of its duration ("of_duration"), and
// 200 handle lookups among 2000 handles as a fraction of a 16.7 ms frame ("of_frame").
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "client/snd_local.h"
#include "tests/mpq/mpq_builder.h"
#include "tests/sound/wav_writer.h"
#include "tests/support/run_process.h"

namespace {

using wav_writer::Bytes;

double ThreadSeconds() {
    // This clock counts only the CPU time of the calling thread, so time spent waiting and work
    // done on other threads stay out of the figures.
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

Bytes Noise(size_t n) {
    // The fixed seed yields the same bytes on every run, so timings of different runs compare the
    // same input.
    std::mt19937 rng(3);
    Bytes b(n);
    for (auto &v : b) v = uint8_t(rng());
    return b;
}

// 22050 frames a second for 10 s is 220500 frames, each 4 bytes: two channels of 16 bits.
Bytes Pcm10s() { return wav_writer::Riff({wav_writer::Fmt({1, 2, 22050, 16}), wav_writer::Chunk("data", Noise(220500 * 4))}); }

// The decoder's work does not depend on the nibbles, so noise blocks stand for a real file.
Bytes Adpcm10s() {
    // A 1024-byte stereo block has 8 header bytes and 1016 bytes of nibbles, 1016 samples per
    // channel, plus the one in the header: 1017. Rounding up gives 217 blocks, since 216 would
    // hold only 219672 of the 220500 samples.
    const uint32_t blocks = (220500 + 1016) / 1017;
    return wav_writer::Riff({wav_writer::Fmt({0x11, 2, 22050, 4, 1024}), wav_writer::Chunk("data", Noise(blocks * 1024))});
}

Bytes Mp3_10s() {
    mpqtest::TempDir dir;
    std::string out = dir / "t.mp3";
    qlm_test::ProcessResult r = qlm_test::RunProcess(
        {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=22050:duration=10", "-c:a", "libmp3lame", out});
    // An empty result makes RunDecode skip the benchmark with an error instead of timing nothing.
    if (r.exit_code != 0) return {};
    std::ifstream in(out, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void RunDecode(benchmark::State &state, const Bytes &file) {
    if (file.empty()) {
        state.SkipWithError("no input (ffmpeg missing?)");
        return;
    }
    // The callers build the file as an argument, so its generation is over before the clock
    // starts.
    double start = ThreadSeconds();
    for (auto _ : state) {
        sound_data_t *d = S_DecodeSound("bench", file.data(), uint32_t(file.size()));
        if (!d) {
            state.SkipWithError("did not decode");
            return;
        }
        benchmark::DoNotOptimize(d);
        // Freeing inside the loop counts towards the cost and keeps memory flat over the
        // iterations.
        std::free(d);
    }
    // Seconds per decode over 10 s of sound: a decode of 0.05 s gives 0.005.
    state.counters["of_duration"] = (ThreadSeconds() - start) / double(state.iterations()) / 10.0;
}

void BM_LoadPcm22050Stereo(benchmark::State &state) { RunDecode(state, Pcm10s()); }
void BM_LoadImaAdpcm(benchmark::State &state) { RunDecode(state, Adpcm10s()); }
void BM_LoadMp3(benchmark::State &state) { RunDecode(state, Mp3_10s()); }

void BM_FindSfx200Of2000(benchmark::State &state) {
    std::vector<std::string> paths;
    for (int i = 0; i < 2000; i++) paths.push_back("Units\\Human\\Footman\\FootmanWhat" + std::to_string(i) + ".wav");
    // Every path is asked for once before the clock starts, so the timed loop repeats known names.
    for (const std::string &p : paths) S_FindSfx(p.c_str());
    double start = ThreadSeconds();
    // The stride of 9 from 5 spreads the lookups over the table; the last index is 199 * 9 + 5 =
    // 1796, below 2000.
    for (auto _ : state)
        for (int i = 0; i < 200; i++) benchmark::DoNotOptimize(S_FindSfx(paths[size_t(i) * 9 + 5].c_str()));
    state.counters["of_frame"] = (ThreadSeconds() - start) / double(state.iterations()) / 0.0167;
    S_FreeAllSfx();
}

}  // namespace

BENCHMARK(BM_LoadPcm22050Stereo);
BENCHMARK(BM_LoadImaAdpcm);
BENCHMARK(BM_LoadMp3);
BENCHMARK(BM_FindSfx200Of2000);
