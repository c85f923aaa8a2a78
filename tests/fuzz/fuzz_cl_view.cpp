// Arbitrary server messages on an active connection, each followed by a drawn view of the match:
// entity states, the build cursor, scene configstrings and temp entities as the view and its
// overlays read them, through the recording renderer. Input as fuzz_cl_parse's: a mode byte
// (bit 0: loopback), then messages, each a u16 length and its bytes.
#include <cstdint>
#include <cstring>

#include "client/cl_music.h"
#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/cl_view.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "modules/prask/prask_standin.h"
#include "tests/client/cl_address.h"
#include "tests/fuzz/cl_fuzz_client.h"

namespace {

uint8_t packet[MAX_MSGLEN];

// The stand-in renderer bound without a window; the ground under the pointer is the plane z = 0.
void BindRenderer() {
    re = R_GetAPI(refimport_t{});
    cl_renderer_ready = true;
    PraskStandin_SetCountsOnly(true);
    const float origin[3] = {300, 200, 1000}, down[3] = {0.1f, 0.05f, -1};
    PraskStandin_SetRay(origin, down);
    canvas.pixel_width = 1024;
    canvas.pixel_height = 768;
    canvas.rect[2] = 0.8f;
    canvas.rect[3] = 0.6f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (FuzzClientInitOnce()) {
        cl_music_resolve = nullptr;
        BindRenderer();
    }
    if (size < 1)
        return 0;
    Cbuf_Init();
    memset(&cls.netchan.remote_address, 0, sizeof(cls.netchan.remote_address));
    if (!(data[0] & 1))
        cls.netchan.remote_address = LocalAddress(27910);
    Netchan_Reset(&cls.netchan);
    cls.state = ca_active;
    V_ResetView();

    FuzzParseMessages(
        data, size, 1, packet, [] { return cls.state == ca_active; },
        [] {
            if (cls.state != ca_active)
                return;
            cl_world_loaded = true;
            cl.time += 37;
            V_RenderView();
        });
    cl_world_loaded = false;
    CL_ClearState();  // frees what the messages made, so leaks show
    return 0;
}
