// Server worker thread: the server frame runs on "server-frame" while the main thread prepares
// and draws the client frame. Exactly one frame is in flight at a time; start and done order all
// data handed over, and busy and pending_msec belong to the main thread alone.
#include "common/com_worker.h"

#include "client/client.h"
#include "common/cvar.h"
#include "common/files.h"
#include "server/server.h"

#include <SDL.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The server's thread mark: set only while this thread runs a worker frame.
extern thread_local bool sv_frame_worker;

namespace {

struct server_worker_t {
    SDL_Thread *thread;
    SDL_sem *start;
    SDL_sem *done;
    uint8_t stop;
    uint8_t busy;
    int32_t frame_msec;
    int32_t pending_msec;
    double worker_ms;
};

struct checkpoint_node_t {
    checkpoint_node_t *next;
    char *name;  // NUL-terminated copy, allocated right behind the node
};

constexpr int kFastForwardMsec = 100;

server_worker_t server_worker;
uint8_t com_server_worker_failed;
thread_local bool com_in_server_worker;
bool loop_dedicated;

// Written by the worker before done is posted, taken by the main thread after it took done.
checkpoint_node_t *com_checkpoint_head;
checkpoint_node_t *com_checkpoint_tail;
std::atomic<uint32_t> frames_run;

double collected_ms;  // main thread: worker milliseconds not yet taken by the timing log
bool fail_creation_for_test;
int ready_for_test = -1;
void (*test_frame)(int msec, bool main_thread);

void run_frame(int msec, bool main_thread) {
    if (test_frame)
        test_frame(msec, main_thread);
    else
        SV_FrameInternal(msec, main_thread);
}

void report_save_failure(const char *name) {
    fprintf(stderr, "save: could not persist local control groups for %s\n", name);
}

void destroy_semaphores() {
    if (server_worker.start)
        SDL_DestroySemaphore(server_worker.start);
    if (server_worker.done)
        SDL_DestroySemaphore(server_worker.done);
    server_worker.start = nullptr;
    server_worker.done = nullptr;
}

// First use: both semaphores, retiring of cvar strings, then the thread. False (reported once,
// never tried again) when any of them cannot be made.
bool create_worker() {
    server_worker.start = SDL_CreateSemaphore(0);
    server_worker.done = SDL_CreateSemaphore(0);
    if (server_worker.start && server_worker.done) {
        Cvar_SetConcurrent(true);
        if (fail_creation_for_test)
            SDL_SetError("thread creation refused by a test");
        else
            server_worker.thread = SDL_CreateThread(Com_ServerWorkerMain, "server-frame", nullptr);
    }
    if (server_worker.thread)
        return true;
    fprintf(stderr, "Server thread unavailable (%s); the server runs on the main thread\n", SDL_GetError());
    com_server_worker_failed = 1;
    Cvar_SetConcurrent(false);
    destroy_semaphores();
    return false;
}

}  // namespace

bool Com_ServerWorkerWanted() {
    return !loop_dedicated && Cvar_Integer("com_server_worker", 1) != 0 && Cvar_Integer("online_mode", 0) == 0 &&
           Cvar_Integer("com_fast_forward", 0) == 0;
}

bool Com_ServerWorkerReady() {
    if (ready_for_test >= 0)
        return ready_for_test != 0;
    return !SV_GameHasExternalControl() && SV_InLobbyOrGame() && SV_LocalClientReadyForWorker() &&
           CL_LocalServerWorkerReady();
}

int Com_ServerWorkerMain(void *) {
    com_in_server_worker = true;
    for (;;) {
        SDL_SemWait(server_worker.start);
        if (server_worker.stop)
            return 0;
        const uint64_t t0 = SDL_GetPerformanceCounter();
        sv_frame_worker = true;
        run_frame(server_worker.frame_msec, false);
        sv_frame_worker = false;
        const uint64_t freq = SDL_GetPerformanceFrequency();
        server_worker.worker_ms =
            freq ? static_cast<double>(SDL_GetPerformanceCounter() - t0) * 1000.0 / static_cast<double>(freq) : 0.0;
        frames_run.fetch_add(1, std::memory_order_relaxed);
        SDL_SemPost(server_worker.done);
    }
}

bool Com_ServerWorkerCollect(bool wait) {
    if (com_in_server_worker)
        return true;  // the worker never waits for itself
    // A thread that waits here holding cvar_lock or fs_lock deadlocks against a frame that needs it.
    assert(!wait || (!RLock_HeldByMe(&cvar_lock) && !RLock_HeldByMe(&fs_lock)));
    if (!server_worker.busy)
        return true;
    if (wait)
        SDL_SemWait(server_worker.done);
    else if (SDL_SemTryWait(server_worker.done) != 0)
        return false;

    checkpoint_node_t *node = com_checkpoint_head;
    server_worker.busy = 0;
    com_checkpoint_head = nullptr;
    com_checkpoint_tail = nullptr;
    collected_ms += server_worker.worker_ms;
    while (node) {
        checkpoint_node_t *next = node->next;
        if (!CL_ControlGroupsSave(node->name))
            report_save_failure(node->name);
        free(node);
        node = next;
    }
    SV_ApplyDeferredPauseCvar();
    return true;
}

void Com_ServerWorkerJoin() {
    if (!com_in_server_worker)
        Com_ServerWorkerCollect(true);
}

bool Com_ServerWorkerBusy() { return !com_in_server_worker && server_worker.busy; }

bool Com_InServerWorker() { return com_in_server_worker; }

bool Com_ServerWorkerThreadExists() { return server_worker.thread != nullptr; }

void Com_ServerWorkerShutdown() {
    if (!server_worker.thread)
        return;
    Com_ServerWorkerCollect(true);
    server_worker.stop = 1;
    SDL_SemPost(server_worker.start);
    SDL_WaitThread(server_worker.thread, nullptr);
    destroy_semaphores();
    server_worker = {};
    Cvar_ReleaseRetired();
    Cvar_SetConcurrent(false);
}

void Com_ServerWorkerSetDedicated(bool dedicated) { loop_dedicated = dedicated; }

void Com_ServerWorkerAddMsec(int32_t msec) { server_worker.pending_msec += msec; }

int32_t Com_ServerWorkerTakeMsec() {
    const int32_t ms = server_worker.pending_msec;
    server_worker.pending_msec = 0;
    return ms;
}

bool Com_ServerWorkerStep() {
    int32_t ms = Com_ServerWorkerTakeMsec();
    if (Cvar_Integer("com_fast_forward", 0) != 0)
        ms = kFastForwardMsec;
    if (server_worker.thread && SV_ProcessPendingRequests())
        return false;  // the requests changed the server; this iteration's milliseconds are dropped
    if (Com_ServerWorkerWanted() && Com_ServerWorkerReady() &&
        (server_worker.thread || (!com_server_worker_failed && create_worker()))) {
        server_worker.frame_msec = ms;
        server_worker.busy = 1;
        SDL_SemPost(server_worker.start);
        return true;
    }
    if (SV_NeedsFrame())
        run_frame(ms, true);
    return false;
}

double Com_ServerWorkerTakeCollectedMs() {
    const double ms = collected_ms;
    collected_ms = 0.0;
    return ms;
}

uint32_t Com_ServerWorkerFramesRun() { return frames_run.load(std::memory_order_relaxed); }

void Com_CommitLocalCheckpoint(const char *save_name) {
    if (Cvar_Integer("dedicated", 0) != 0 || !save_name)
        return;
    if (!com_in_server_worker) {
        if (!CL_ControlGroupsSave(save_name))
            report_save_failure(save_name);
        return;
    }
    // No lock: the main thread takes the queue only after done, which orders the two threads.
    const size_t length = strlen(save_name);
    checkpoint_node_t *node = static_cast<checkpoint_node_t *>(malloc(sizeof(checkpoint_node_t) + length + 1));
    if (!node) {
        fprintf(stderr, "save: could not queue local control groups for %s\n", save_name);
        return;
    }
    node->next = nullptr;
    node->name = reinterpret_cast<char *>(node + 1);
    memcpy(node->name, save_name, length + 1);
    if (com_checkpoint_tail)
        com_checkpoint_tail->next = node;
    else
        com_checkpoint_head = node;
    com_checkpoint_tail = node;
}

void Com_ServerWorkerFailCreationForTest(bool fail) {
    fail_creation_for_test = fail;
    com_server_worker_failed = 0;
}

void Com_ServerWorkerSetFrameForTest(void (*frame)(int msec, bool main_thread)) { test_frame = frame; }

void Com_ServerWorkerSetReadyForTest(int answer) { ready_for_test = answer; }
