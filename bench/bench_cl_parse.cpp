// A whole server frame of 2048 entities new to the client through its parser over UDP (entity
// lists, interpolation states and the history store included), against decoding the same records
// with MSG_ReadDeltaEntity alone; "allocs_per_frame" counts heap allocations after the first frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/cl_services.h"
#include "client/cl_state.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/msg_delta.h"
#include "common/protocol.h"

extern "C" void *__libc_malloc(size_t size);

namespace {

constexpr int kEntities = 2048;
long heap_allocations = 0;

void DropPacket(int, uint32_t, const void *, netadr_t) {}

entity_state_t MakeEntity(int i) {
    entity_state_t e{};
    e.number = i + 1;
    e.class_id = 1000 + i;
    e.origin[0] = static_cast<float>(i), e.origin[1] = 2.0f * i, e.origin[2] = 8.0f;
    e.angle = 0.001f * i;
    e.scale = 1.0f;
    e.radius = 16.0f;
    e.model = static_cast<int16_t>(1 + i % 500);
    e.player = static_cast<uint8_t>(i % 12);
    e.frame = i;
    return e;
}

struct FrameMessage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 20);
    sizebuf_t sb;
    uint32_t records_at = 0;  // where the entity records begin
    FrameMessage() {
        SZ_Init(&sb, bytes.data(), static_cast<uint32_t>(bytes.size()));
        MSG_WriteByte(&sb, svc_frame);
        MSG_WriteLong(&sb, 1);
        MSG_WriteLong(&sb, 100);
        MSG_WriteLong(&sb, -1);
        MSG_WriteShort(&sb, 0);
        const player_state_t none, ps;
        MSG_WriteByte(&sb, svc_playerinfo);
        MSG_WriteDeltaPlayerState(&sb, &none, &ps);
        MSG_WriteByte(&sb, svc_packetentities);
        records_at = sb.cursize;
        for (int i = 0; i < kEntities; ++i) {
            const entity_state_t e = MakeEntity(i);
            MSG_WriteDeltaEntity(&sb, nullptr, &e, true);
        }
        MSG_WriteLong(&sb, 0);
        MSG_WriteShort(&sb, 0);
    }
};

void SetUpClient() {
    static bool done = false;
    if (done)
        return;
    done = true;
    Cmd_Init();
    Cvar_Init();
    NET_SetPacketHook(DropPacket);
    SZ_Init(&cls.netchan.message, cls.netchan.message_buf, sizeof(cls.netchan.message_buf));
    CL_ClearState();
    cls.netchan.remote_address.type = NA_IP;
    cls.state = ca_connected;
}

void BM_ParseWholeFrame(benchmark::State &state) {
    SetUpClient();
    FrameMessage m;
    m.sb.readcount = 0;
    CL_ParseServerMessage(&m.sb);  // the first frame sizes the lists and the history slots
    for (int i = 0; i < UPDATE_BACKUP; ++i) {
        m.sb.readcount = 0;
        CL_ParseServerMessage(&m.sb);
    }
    const long before = heap_allocations;
    long frames = 0;
    for (auto _ : state) {
        // Every entity is new to the client: the last frame's are cleared outside the timing.
        state.PauseTiming();
        while (cl.num_active_entities)
            CL_ClearEntity(static_cast<int>(cl.active_entities[cl.num_active_entities - 1]));
        cl.frame.valid = false;
        state.ResumeTiming();
        m.sb.readcount = 0;
        CL_ParseServerMessage(&m.sb);
        ++frames;
        benchmark::ClobberMemory();
    }
    state.counters["allocs_per_frame"] = static_cast<double>(heap_allocations - before) / static_cast<double>(frames);
    state.counters["active"] = cl.num_active_entities;
}
BENCHMARK(BM_ParseWholeFrame);

void BM_DecodeRecordsOnly(benchmark::State &state) {
    FrameMessage m;
    std::vector<entity_state_t> out(kEntities);
    for (auto _ : state) {
        m.sb.readcount = m.records_at;
        for (int i = 0; i < kEntities; ++i) {
            uint32_t mask = 0;
            const int number = MSG_ReadEntityBits(&m.sb, &mask);
            memset(&out[i], 0, sizeof(out[i]));
            MSG_ReadDeltaEntity(&m.sb, &out[i], number, mask);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DecodeRecordsOnly);

}  // namespace

// Counts heap allocations so that the frame benchmark shows the parser allocates nothing per frame.
extern "C" void *malloc(size_t size) {
    heap_allocations++;
    return __libc_malloc(size);
}
