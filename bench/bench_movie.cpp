// Movie playback through update and draw: a 10 s 640 x 480, 25 fps MPEG-1 movie with MPEG audio made
// by ffmpeg, client frames of 16 ms on the recording renderer (counting only), CPU time as a fraction
// of the movie's duration, and the worst single update (thread CPU time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "client/cl_movie.h"
#include "client/cl_services.h"
#include "client/client.h"
#include "client/snd_local.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files.h"
#include "modules/prask/prask_standin.h"

namespace {

uint32_t clock_ms;
uint32_t Clock() { return clock_ms; }

void SetUpOnce() {
    static bool done = false;
    if (done)
        return;
    done = true;
    char tmpl[] = "/tmp/qlm-bench-movie-XXXXXX";
    const std::string folder = mkdtemp(tmpl);
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=25 -f lavfi "
                            "-i sine=frequency=440:sample_rate=44100 -t 10 -c:v mpeg1video -b:v 2M -c:a mp2 -f mpeg " +
                            folder + "/bench.mpg";
    if (system(cmd.c_str()) != 0)
        abort();
    Cmd_Init();
    Cvar_Init();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!S_Init())
        abort();
    SDL_PauseAudioDevice(s.device, 1);
    FS_SetHomeDirectory(folder.c_str());
    FS_AddGameDirectory(folder.c_str());
    re = R_GetAPI(refimport_t{});
    re.R_SetMode(800, 600);
    cl_renderer_ready = true;
    PraskStandin_SetCountsOnly(true);
    CL_SetTickSource(Clock);
}

double CpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID) {
    timespec t;
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_MoviePlayback(benchmark::State &state) {
    SetUpOnce();
    double worst = 0, cpu = 0, played = 0;
    std::vector<int16_t> out(706 * 2);  // 16 ms of sound
    for (auto _ : state) {
        clock_ms = 1000;
        const double start = CpuSeconds();
        if (!CL_PlayMovie("bench.mpg"))
            abort();
        double mix_cpu = 0;
        while (CL_MoviePlaying()) {
            clock_ms += 16;
            // Thread CPU time: on a loaded machine wall time measures the scheduler, not the update.
            const double t0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            CL_MovieUpdate();
            CL_MovieDraw();
            worst = std::max(worst, CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0);
            const double m0 = CpuSeconds();
            S_Lock();
            S_MixAudio(nullptr, reinterpret_cast<uint8_t *>(out.data()), int(out.size() * 2));
            S_Unlock();
            mix_cpu += CpuSeconds() - m0;
        }
        cpu += CpuSeconds() - start - mix_cpu;  // the mixer's own work is not playback
        played += (clock_ms - 1000) / 1000.0;
    }
    state.counters["cpu_per_movie_second"] = cpu / played;
    state.counters["worst_update_ms"] = worst * 1000;
    state.counters["pictures_drawn"] = double(PraskStandin_CallCount(6));
}
BENCHMARK(BM_MoviePlayback)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
