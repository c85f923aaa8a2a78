// Music decoding through the pump into stream 1: 10 s of 44.1 kHz stereo MP3 and FLAC made by
// ffmpeg, CPU time as a fraction of the audio's duration, and the worst single update (CPU time).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "client/cl_music.h"
#include "client/snd_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files.h"

namespace {

std::string Folder() {
    static std::string folder;
    if (folder.empty()) {
        char tmpl[] = "/tmp/qlm-bench-music-XXXXXX";
        folder = mkdtemp(tmpl);
        for (const char *name : {"tone.mp3", "tone.flac"}) {
            const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                    "sine=frequency=440:sample_rate=44100:duration=10 -ac 2 " +
                                    folder + "/" + name;
            if (system(cmd.c_str()) != 0) abort();
        }
        Cmd_Init();
        Cvar_Init();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (!S_Init()) abort();
        SDL_PauseAudioDevice(s.device, 1);
        FS_AddGameDirectory(folder.c_str());
        CL_MusicInit();
    }
    return folder;
}

double CpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Plays the whole file: each step is one update and the mixer then taking the whole half second,
// so every update refills half a second.
void DecodeTrack(benchmark::State &state, const char *file) {
    Folder();
    double worst = 0, cpu = 0, audio = 0;
    for (auto _ : state) {
        CL_MusicPlayMenu(file);
        const double cpu_start = CpuSeconds();
        std::vector<int16_t> out(size_t(SOUND_BLOCK_FRAMES) * 2);
        double mix_cpu = 0;
        while (cl_music.mode == MUSIC_MENU && S_StreamPlayedFrames(MUSIC_STREAM) < 10u * 44100 - 23000) {
            // Thread CPU time: on a loaded machine wall time measures the scheduler, not the update.
            const double t0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            CL_MusicUpdate();
            worst = std::max(worst, CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0);
            const double m0 = CpuSeconds();
            for (int i = 0; i < 22; i++) {
                S_Lock();
                S_MixAudio(nullptr, reinterpret_cast<uint8_t *>(out.data()), int(out.size() * 2));
                S_Unlock();
            }
            mix_cpu += CpuSeconds() - m0;
        }
        cpu += CpuSeconds() - cpu_start - mix_cpu;  // the mixer's own work is not decoding
        audio += double(S_StreamPlayedFrames(MUSIC_STREAM)) / 44100;
        CL_MusicStopMenu();
    }
    state.counters["cpu_per_audio_second"] = cpu / audio;
    state.counters["worst_update_ms"] = worst * 1000;
}

void BM_MusicMp3(benchmark::State &state) { DecodeTrack(state, "tone.mp3"); }
void BM_MusicFlac(benchmark::State &state) { DecodeTrack(state, "tone.flac"); }
BENCHMARK(BM_MusicMp3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MusicFlac)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
