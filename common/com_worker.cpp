// Server worker thread, least form: no worker thread is ever created, so no frame is in flight
// and every wait returns at once; the main loop runs the server frame itself.
#include "common/com_worker.h"

namespace {
int32_t pending_msec;
}

bool Com_ServerWorkerWanted() { return false; }
bool Com_ServerWorkerReady() { return false; }
bool Com_ServerWorkerCollect(bool) { return true; }
void Com_ServerWorkerJoin() {}
bool Com_ServerWorkerBusy() { return false; }
bool Com_InServerWorker() { return false; }
void Com_ServerWorkerShutdown() {}
bool Com_ServerWorkerThreadExists() { return false; }

void Com_ServerWorkerAddMsec(int32_t msec) { pending_msec += msec; }

int32_t Com_ServerWorkerTakeMsec() {
    const int32_t ms = pending_msec;
    pending_msec = 0;
    return ms;
}
