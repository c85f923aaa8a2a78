// Arbitrary server messages into CL_ParseServerMessage on a connected client. The first byte
// picks the transport (bit 0: loopback, else UDP with the frame history) and the state (bit 1:
// active); then messages follow, each a u16 length and its bytes, parsed one after another.
#include <cstdint>
#include <cstring>

#include "client/cl_music.h"
#include "client/cl_services.h"
#include "client/cl_state.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "tests/client/cl_address.h"
#include "tests/fuzz/cl_fuzz_client.h"

namespace {

uint8_t packet[MAX_MSGLEN];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (FuzzClientInitOnce())
        cl_music_resolve = nullptr;  // music messages run their logic, but open no file
    if (size < 1)
        return 0;
    Cbuf_Init();  // the last input's CL_ClearState left the record empty
    const uint8_t mode = data[0];
    memset(&cls.netchan.remote_address, 0, sizeof(cls.netchan.remote_address));
    if (!(mode & 1))
        cls.netchan.remote_address = LocalAddress(27910);
    Netchan_Reset(&cls.netchan);
    cls.state = (mode & 2) ? ca_active : ca_connected;

    FuzzParseMessages(
        data, size, 1, packet, [] { return cls.state != ca_disconnected; }, [] {});
    CL_ClearState();  // frees what the messages made, so leaks show
    return 0;
}
