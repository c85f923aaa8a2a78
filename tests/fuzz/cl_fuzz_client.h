// The client as the client fuzz targets drive it: commands and cvars up, every sent packet dropped
// by the transport's hook, and a message buffer on the channel, set up once per process.
#pragma once

#include "client/client.h"
#include "common/cmd.h"
#include "common/cvar.h"

inline void FuzzDropPacket(int, uint32_t, const void *, netadr_t) {}

// True on the first call only, so a target can add its own one-time settings.
inline bool FuzzClientInitOnce() {
    static bool initialised = false;
    if (initialised)
        return false;
    initialised = true;
    Cmd_Init();
    Cvar_Init();
    NET_SetPacketHook(FuzzDropPacket);
    SZ_Init(&cls.netchan.message, cls.netchan.message_buf, sizeof(cls.netchan.message_buf));
    return true;
}
