// Mixer cost: CPU time to mix one 1024-frame block as a fraction of the block's real-time length
// (1024 / 44100 s), as the counter "pct_of_realtime". Spatial looping channels handed to the block
// mixer as one array, plus both streams kept fed; "clipped_per_block" counts output samples past
// the soft clip's knee. Under the night preset the compressor holds the level, so only burst onsets
// reach the clip; the wide rows show the clip working on many samples.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "client/snd_local.h"

namespace {

constexpr double kBlockSeconds = double(SOUND_BLOCK_FRAMES) / SOUND_RATE;

struct MixerRig {
    std::vector<unsigned char> sound_block;
    std::vector<sound_channel_t> channels;
    std::vector<int16_t> stream_frames;
    std::vector<int16_t> out = std::vector<int16_t>(SOUND_BLOCK_FRAMES * 2);

    MixerRig(int count, int preset) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (!S_Init()) std::abort();
        SDL_PauseAudioDevice(s.device, 1);
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> sample(-12000, 12000);
        const int frames = 16384 * 2;
        sound_block.resize(sizeof(sound_data_t) + frames * 2);
        auto *data = reinterpret_cast<sound_data_t *>(sound_block.data());
        data->frames = frames;
        data->loop_start = 0;
        // Bursts of noise after silence: the night preset's make-up gain meets each burst before
        // its envelope does, so the soft clip works on every burst.
        for (int i = 0; i < frames; i++) S_SoundSamples(data)[i] = i % 16384 >= 12288 ? int16_t(sample(rng)) : 0;
        channels.resize(count);
        const float attenuation[] = {0.5f, 1, 2, 0};
        for (int c = 0; c < count; c++) {
            sound_channel_t &ch = channels[c];
            ch.data = data;
            ch.position = uint32_t(c * 7);
            ch.volume = 1;
            ch.spatial = ch.looping = ch.active = 1;
            ch.origin[0] = float(c * 40 % 2500) - 1200;
            ch.origin[1] = float(c * 73 % 2000) - 900;
            ch.attenuation = attenuation[c % 4];
            ch.group = uint32_t(c % 4);
        }
        const float position[2] = {10, 20}, right[2] = {1, 0};
        S_SetListener(position, right);
        sound_mix_t mix{1, {1, 1, 1, 1}, preset, 0};
        S_SetMix(&mix);
        stream_frames.resize(SOUND_STREAM_CAPACITY * 2);
        for (auto &v : stream_frames) v = int16_t(sample(rng) / 8);  // music and movie under the effects
        for (int n = 0; n < MAX_SOUND_STREAMS; n++) S_StreamStart(n);
        Feed();
    }
    ~MixerRig() { S_Shutdown(); }

    void Feed() {
        for (int n = 0; n < MAX_SOUND_STREAMS; n++)
            if (s.streams[n].buffered < SOUND_BLOCK_FRAMES)
                S_StreamSamples(n, stream_frames.data(), SOUND_STREAM_CAPACITY);
    }
};

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_MixBlock(benchmark::State &state) {
    MixerRig rig(int(state.range(0)), int(state.range(1)));
    uint64_t clipped = 0;
    double start = ThreadSeconds();
    for (auto _ : state) {
        rig.Feed();
        S_MixChannels(rig.channels.data(), int(rig.channels.size()), rig.out.data(), SOUND_BLOCK_FRAMES);
        benchmark::DoNotOptimize(rig.out.data());
        for (int16_t v : rig.out) clipped += v > 26214 || v < -26214;  // past the soft clip's knee
    }
    // CPU seconds per block over the block's real-time length, in percent (the goal: below 1).
    double cpu = ThreadSeconds() - start;
    state.counters["pct_of_realtime"] = 100 * cpu / (double(state.iterations()) * kBlockSeconds);
    state.counters["clipped_per_block"] = double(clipped) / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_MixBlock)->ArgNames({"channels", "dynamics"})->Args({64, 2})->Args({64, 0})->Args({24, 0})->Args({24, 2});
