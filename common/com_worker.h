// Server worker thread: hand-off of server frames to the "server-frame" thread.
// Until the worker lands the server frame always runs on the main thread.
#pragma once

#include <cstdint>

bool Com_ServerWorkerWanted();
bool Com_ServerWorkerReady();
bool Com_ServerWorkerCollect(bool wait);
void Com_ServerWorkerJoin();
bool Com_ServerWorkerBusy();
bool Com_InServerWorker();  // true only on the worker thread itself
void Com_ServerWorkerShutdown();
bool Com_ServerWorkerThreadExists();
// Milliseconds gathered by main-loop iterations since the last server frame.
void Com_ServerWorkerAddMsec(int32_t msec);
int32_t Com_ServerWorkerTakeMsec();
