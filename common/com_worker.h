// Server worker thread: hand-off of server frames to the "server-frame" thread, their collection,
// and the work a worker frame leaves for the main thread (control-group saves, the paused cvar).
#pragma once

#include <cstdint>

// Not dedicated, com_server_worker set, online_mode and com_fast_forward 0.
bool Com_ServerWorkerWanted();
// No external controller, a game with a spawned loopback client, and the local client ready.
bool Com_ServerWorkerReady();
// The thread's body: one server frame per start signal until stop is set.
int Com_ServerWorkerMain(void *unused);
// Collects a frame in flight: true when none is in flight or it was collected; false when wait
// is false and the frame has not finished. A waiting caller must hold neither cvar_lock nor fs_lock.
bool Com_ServerWorkerCollect(bool wait);
void Com_ServerWorkerJoin();  // nothing on the worker; elsewhere Com_ServerWorkerCollect(true)
bool Com_ServerWorkerBusy();  // false on the worker; elsewhere whether a frame is in flight
bool Com_InServerWorker();    // true only on the worker thread itself
void Com_ServerWorkerShutdown();
bool Com_ServerWorkerThreadExists();

// The main loop's dedicated flag, set once when the loop begins.
void Com_ServerWorkerSetDedicated(bool dedicated);
// Milliseconds gathered by main-loop iterations since the last server frame.
void Com_ServerWorkerAddMsec(int32_t msec);
int32_t Com_ServerWorkerTakeMsec();
// The server step of the worker order: pending requests, then the frame handed to the worker
// (created on first use) or run here. True when a frame was handed to the worker.
bool Com_ServerWorkerStep();
// Worker milliseconds of the frames collected since the last call, for the timing log.
double Com_ServerWorkerTakeCollectedMs();
// Frames the worker thread has run since it was created.
uint32_t Com_ServerWorkerFramesRun();

// Saves the local control groups of a written save: at once on the main thread, queued for the
// main thread's collection on the worker.
void Com_CommitLocalCheckpoint(const char *save_name);

// Test seams. A failing creation sets SDL's error text and takes the fallback path (each call
// also lets creation be tried again, as at the start of a run); a test frame
// runs in place of SV_FrameInternal on either thread (null restores the real frame); a forced
// readiness answers Com_ServerWorkerReady (0 or 1; -1 restores the real test).
void Com_ServerWorkerFailCreationForTest(bool fail);
void Com_ServerWorkerSetFrameForTest(void (*frame)(int msec, bool main_thread));
void Com_ServerWorkerSetReadyForTest(int answer);
