// The client as the client fuzz targets drive it: commands and cvars up, every sent packet dropped
// by the transport's hook, and a message buffer on the channel, set up once per process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "client/cl_services.h"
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

// The datagrams of an input from `at` on: each a flag byte, a u16 length and its bytes (cut at the
// input's end), handed to deliver(flags, bytes, length); a false answer stops the walk.
template <typename Deliver>
void FuzzForEachDatagram(const uint8_t *data, size_t size, size_t at, Deliver deliver) {
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        size_t len = data[at + 1] | data[at + 2] << 8;
        at += 3;
        if (len > size - at)
            len = size - at;
        const uint8_t *bytes = data + at;
        at += len;
        if (!deliver(flags, bytes, len))
            return;
    }
}

// The server messages of an input from `at` on: each a u16 length and its bytes (cut at the input's
// end), copied into `packet` and parsed while keep_on() holds; after() runs after each one.
template <typename KeepOn, typename After>
void FuzzParseMessages(const uint8_t *data, size_t size, size_t at, uint8_t (&packet)[MAX_MSGLEN], KeepOn keep_on,
                       After after) {
    while (at + 2 <= size && keep_on()) {
        size_t len = data[at] | data[at + 1] << 8;
        at += 2;
        if (len > size - at)
            len = size - at;
        memcpy(packet, data + at, len);
        at += len;
        sizebuf_t msg;
        SZ_Init(&msg, packet, sizeof(packet));
        msg.cursize = static_cast<uint32_t>(len);
        CL_ParseServerMessage(&msg);
        after();
    }
}
