// Least network start and stop: nothing to open, so the shutdown only stops the online service.
#include "common/net_startup_stub.h"

#include "server/server.h"

void NET_Init() {}
void NET_Shutdown() { Online_Shutdown(); }
