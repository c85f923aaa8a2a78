// Main loop: one iteration collects the worker, runs server requests, the online pump, the
// server and client frames, the screen or the dedicated console, and the command file; then
// the iteration limit, the parent watch and the frame limiter.
//
// A client paces itself with the high-resolution counter: it sleeps one millisecond less than
// the remaining budget and yields for the rest, so 1/64 s holds without spinning. A dedicated
// server has no limiter; instead it sleeps on its sockets and standard input until the next
// game frame is due, so an idle server uses no CPU and still answers input at once.
#include "common/com_loop.h"

#include "client/client.h"
#include "common/cmd.h"
#include "common/com_cmdfile.h"
#include "common/com_init.h"
#include "common/com_worker.h"
#include "common/cvar.h"
#include "common/files.h"
#include "common/net.h"
#include "platform/sys_console.h"
#include "server/online.h"
#include "server/server.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct frame_state_t {
    uint32_t ticks;
    uint32_t count;
    bool dedicated;
};

struct timing_sample_t {
    bool active;
    uint64_t start;
    uint64_t freq;
    uint64_t wait, online, prepare, server_main, client;
    uint64_t server_main_max;
    double worker_ms;
    uint32_t loops;
};

frame_state_t frame_state;
timing_sample_t sample;
uint64_t loop_freq;    // read once before the first iteration
bool limiter_off;      // for the whole run: dedicated, or no counter

constexpr int kMaxIdleFds = 8;
int idle_fds[kMaxIdleFds];
int num_idle_fds;

constexpr int kFastForwardMsec = 100;  // one game frame per iteration

double ticks_to_ms(uint64_t ticks, uint64_t freq) { return freq ? static_cast<double>(ticks) * 1000.0 / freq : 0.0; }

struct iteration_marks_t {
    uint64_t start, before_online, after_online, after_prepare, after_server, end;
    bool prepared_first;  // worker order: the client's prepare step came before the server step
    bool async;
    double worker_ms;
};

void record_timing(const iteration_marks_t &m) {
    if (!sample.active) {
        sample = {};
        sample.active = true;
        sample.start = m.start;
        sample.freq = SDL_GetPerformanceFrequency();
    }
    const uint64_t server_from = m.prepared_first ? m.after_prepare : m.after_online;
    sample.wait += m.before_online - m.start;
    sample.online += m.after_online - m.before_online;
    sample.prepare += m.prepared_first ? m.after_prepare - m.after_online : 0;
    const uint64_t server_main = m.after_server - server_from;
    sample.server_main += server_main;
    sample.server_main_max = std::max(sample.server_main_max, server_main);
    sample.client += m.end - m.after_server;
    sample.worker_ms += m.worker_ms;
    ++sample.loops;
    if (m.end - sample.start < sample.freq)
        return;
    const uint64_t f = sample.freq;
    fprintf(stderr,
            "[COM_FRAME] loops=%u elapsed_ms=%.3f wait_ms=%.3f online_ms=%.3f prepare_ms=%.3f server_main_ms=%.3f "
            "server_main_max_ms=%.3f client_ms=%.3f server_worker_ms=%.3f async=%d\n",
            sample.loops, ticks_to_ms(m.end - sample.start, f), ticks_to_ms(sample.wait, f),
            ticks_to_ms(sample.online, f), ticks_to_ms(sample.prepare, f), ticks_to_ms(sample.server_main, f),
            ticks_to_ms(sample.server_main_max, f), ticks_to_ms(sample.client, f), sample.worker_ms, m.async ? 1 : 0);
    sample = {};
    sample.active = true;
    sample.start = m.end;
    sample.freq = f;
}

// Dedicated idle: sleep until input arrives or the next game frame is due.
void wait_for_work() {
    int fds[kMaxIdleFds + 1];
    int n = 0;
    if (Com_DedicatedConsoleOpen() && Cvar_Integer("dedicated", 0) != 0)
        fds[n++] = STDIN_FILENO;
    for (int i = 0; i < num_idle_fds; ++i)
        fds[n++] = idle_fds[i];
    Sys_WaitReadable(fds, n, SV_MillisecondsToNextFrame());
}

bool server_frame_due() { return SV_InLobbyOrGame() || SV_GameHasExternalControl(); }

}  // namespace

void Com_LimitFrameRate(uint64_t t0, uint64_t freq) {
    const uint64_t budget = Com_FrameBudget(Cvar_Integer("com_maxfps", 64), freq);
    if (budget == 0)
        return;
    for (uint64_t now = SDL_GetPerformanceCounter(); now - t0 < budget; now = SDL_GetPerformanceCounter()) {
        const uint64_t r = (t0 + budget - now) * 1000 / freq;
        SDL_Delay(r > 1 ? static_cast<uint32_t>(r - 1) : 0);
    }
}

uint64_t Com_FrameBudget(int max_fps, uint64_t frequency) {
    if (max_fps < 1 || frequency < static_cast<uint64_t>(max_fps))
        return 0;
    return frequency / static_cast<uint64_t>(max_fps);
}

void Com_AddIdleWaitDescriptor(int fd) {
    if (fd < 0 || num_idle_fds == kMaxIdleFds)
        return;
    for (int i = 0; i < num_idle_fds; ++i) {
        if (idle_fds[i] == fd)
            return;
    }
    idle_fds[num_idle_fds++] = fd;
}

void Com_RemoveIdleWaitDescriptor(int fd) {
    for (int i = 0; i < num_idle_fds; ++i) {
        if (idle_fds[i] == fd) {
            idle_fds[i] = idle_fds[--num_idle_fds];
            return;
        }
    }
}

void Com_MainLoopBegin(bool dedicated) {
    frame_state = {SDL_GetTicks(), 0, dedicated};
    loop_freq = SDL_GetPerformanceFrequency();
    limiter_off = dedicated || loop_freq == 0;
    Com_ServerWorkerSetDedicated(dedicated);
}

void Com_MainLoopIteration() {
    const bool dedicated = frame_state.dedicated;
    iteration_marks_t marks{};
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const uint32_t now = SDL_GetTicks();
    const int msec = static_cast<int>(now - frame_state.ticks);
    const bool profiling = Cvar_Integer("com_profile", 0) != 0;
    marks.start = t0;

    const bool wanted = Com_ServerWorkerWanted();
    if (Com_ServerWorkerBusy())
        Com_ServerWorkerCollect(!wanted);

    bool requests_done = false;
    if (!Com_ServerWorkerBusy()) {
        Cvar_ReleaseRetired();
        if (Com_ServerWorkerThreadExists())
            requests_done = SV_ProcessPendingRequests();
    }

    if (!requests_done) {
        marks.before_online = SDL_GetPerformanceCounter();
        Online_Frame(msec);
        marks.after_online = SDL_GetPerformanceCounter();
        Com_ServerWorkerAddMsec(msec);

        if (wanted && (Com_ServerWorkerBusy() || Com_ServerWorkerReady())) {
            marks.prepared_first = true;
            CL_FramePrepare(msec);
            marks.after_prepare = SDL_GetPerformanceCounter();
            if (!Com_ServerWorkerBusy())
                marks.async = Com_ServerWorkerStep();
            marks.after_server = SDL_GetPerformanceCounter();
        } else {
            int ms = Com_ServerWorkerTakeMsec();
            if (Cvar_Integer("com_fast_forward", 0) != 0)
                ms = kFastForwardMsec;
            if (server_frame_due())
                SV_FrameInternal(ms, true);
            marks.after_server = SDL_GetPerformanceCounter();
            if (!dedicated)
                CL_FramePrepare(msec);
        }

        if (!dedicated && scr_initialized)
            SCR_UpdateScreen(msec);
        if (dedicated && Cvar_Integer("dedicated", 0) != 0)
            Com_DedicatedConsoleFrame();
        Com_RunCommandFile();

        marks.end = SDL_GetPerformanceCounter();
        marks.worker_ms = Com_ServerWorkerTakeCollectedMs();
        if (profiling)
            record_timing(marks);
        else if (sample.active)
            sample = {};
    }

    ++frame_state.count;
    frame_state.ticks = now;
    if (!requests_done) {
        const int limit = Cvar_Integer("com_frame_limit", 0);
        if (limit > 0 && frame_state.count >= static_cast<uint32_t>(limit))
            Com_Quit();
        if (Com_ParentGone(now))
            Com_Quit();
    }

    if (!limiter_off)
        Com_LimitFrameRate(t0, loop_freq);
    else if (dedicated)
        wait_for_work();
}

void Com_MainLoop(bool dedicated) {
    Com_MainLoopBegin(dedicated);
    for (;;)
        Com_MainLoopIteration();
}

void Com_Quit() {
    Com_ServerWorkerShutdown();
    if (!Com_IsDedicated()) {
        if (Cvar_Integer("com_frame_limit", 0) <= 0)
            Cvar_WriteConfig(nullptr);
        CL_Shutdown();
    }
    SV_Shutdown();
    NET_Shutdown();  // online service, both sockets, the loopback rings
    FS_Shutdown();
    Sys_Quit();
}

void Sys_Quit() {
    CL_UpdateRelaunch();  // starts the installed release only when the updater asked for it
    fflush(stdout);
    fflush(stderr);
    exit(0);
}
