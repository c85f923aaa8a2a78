// Arbitrary datagrams into the client's packet reader while it connects or is connected, over
// UDP or the loopback. The first byte picks the client's state and transport; then datagrams
// follow, each a flag byte (bit 0: from the host, bit 1: out-of-band marker added), a u16 length
// and its bytes. The client's attempt challenge is 1234.
#include <cstdint>
#include <cstring>

#include "client/client.h"
#include "tests/client/cl_address.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "tests/fuzz/cl_fuzz_client.h"

namespace {

uint8_t packet[MAX_MSGLEN];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzClientInitOnce();
    if (size < 1)
        return 0;
    Cbuf_Init();  // the disconnect menus queued by the last input never run
    const uint8_t mode = data[0];
    const bool loopback = mode & 1;
    cls.state = (mode & 2) ? ca_active : ca_connecting;
    memset(&cls.netchan.remote_address, 0, sizeof(cls.netchan.remote_address));
    if (!loopback)
        cls.netchan.remote_address = LocalAddress(27910);
    Netchan_Reset(&cls.netchan);
    cl_connect_attempt = 1234;

    FuzzForEachDatagram(data, size, 1, [loopback](uint8_t flags, const uint8_t *bytes, size_t len) {
        uint32_t length = 0;
        if (flags & 2) {
            memset(packet, 0xff, 4);
            length = 4;
        }
        memcpy(packet + length, bytes, len);
        length += static_cast<uint32_t>(len);
        netadr_t from{};
        if (!(flags & 1))
            from = LocalAddress(4000);
        else if (!loopback)
            from = LocalAddress(27910);
        sizebuf_t msg;
        SZ_Init(&msg, packet, sizeof(packet));
        msg.cursize = length;
        CL_PacketEvent(&from, &msg);
        return true;
    });
    return 0;
}
