// Server frames with the stand-in module: game frames for spawned loopback clients (every send
// counted and dropped), measured against the 100 ms budget; the entity records of a delta frame
// against those of the whole frame.
#include <benchmark/benchmark.h>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files.h"
#include "common/net.h"
#include "server/server.h"
#include "server/sv_local.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Runs a real server on a temporary one-map folder and measures whole frames, then the entity part
// of a frame alone. bench_server_t sets up the files, variables, server and clients in its
// constructor and takes them down in its destructor, so each benchmark call starts afresh. Packets
// end in a hook that adds to the two send counters, and allocations are counted by the malloc at
// the end of the file, which forwards to the glibc function declared here. The frame benchmark
// divides those totals by the number of game frames that really ran.
extern "C" void *__libc_malloc(size_t size);

namespace {

long heap_allocations = 0;
uint64_t sent_packets, sent_bytes;
void CountPacket(int, uint32_t length, const void *, netadr_t) {
    ++sent_packets;
    sent_bytes += length;
}

// A dedicated server on a one-map folder with `entities` stand-in entities, all moving, and
// `clients` spawned loopback clients with their edicts.
struct bench_server_t {
    std::filesystem::path dir;
    bench_server_t(int clients, int entities) {
        char pattern[] = "/tmp/qlm-bench-sv-XXXXXX";
        dir = mkdtemp(pattern);
        std::filesystem::create_directories(dir / "Maps" / "Test");
        std::ofstream(dir / "Maps" / "Test" / "t.vrx", std::ios::binary) << std::string(4096, 'm');
        // Drops whatever folders the file system knew before, so the map is looked up in this
        // run's folder.
        FS_Shutdown();
        FS_AddGameDirectory(dir.c_str());
        Cvar_Set("dedicated", "1");
        // The entity settings go in before SV_Init and SV_Map, so they are in place when the map
        // starts.
        Cvar_Set("stub_entities", std::to_string(entities).c_str());
        Cvar_Set("stub_moving", "100");
        // Installed before the server starts, so its packets are counted from the beginning.
        NET_SetPacketHook(CountPacket);
        SV_Init();
        SV_Map("Maps\\Test\\t.vrx");
        netadr_t loop{};
        loop.type = NA_LOOPBACK;
        for (int i = 0; i < clients; ++i) {
            client_t *cl = &svs.clients[i];
            // Clearing comes first, as it would wipe the fields set below. The edict comes from
            // the game module, so SV_Map must already have run.
            SV_ClearClient(cl, false);
            cl->state = cs_spawned;
            cl->player = i;
            // -1 stands for no earlier frame to build on, so a client's first frame is sent whole.
            cl->delta_frame = -1;
            cl->netchan.remote_address = loop;
            SV_InitClientMessage(cl);
            cl->edict = ge->ClientConnect(i);
            svs.num_clients = static_cast<uint32_t>(i + 1);
        }
    }
    ~bench_server_t() {
        // The hook stays in place during shutdown to catch packets sent then. The folder is
        // deleted after the file system has let go of it.
        SV_Shutdown();
        NET_SetPacketHook(nullptr);
        FS_Shutdown();
        std::filesystem::remove_all(dir);
    }
};

void BM_ServerFrame(benchmark::State &state) {
    bench_server_t server(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SV_Frame(100);  // the first, whole frames
    // Reset after the warm-up frame, whose whole entity lists would raise the bytes per frame.
    sent_packets = sent_bytes = 0;
    // Frames are taken as a difference of framenum, not as the number of SV_Frame calls, so a call
    // that runs no game frame does not dilute the averages. If none ran, the counters below report
    // 0 instead of dividing by zero.
    const uint32_t first = sv.framenum;
    const long allocations_before = heap_allocations;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        SV_Frame(100);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double frames = sv.framenum - first;
    // The budget is 0.1 s a frame: 10 frames taking 0.05 s in total give 0.005 s each, a fraction
    // of 0.05.
    state.counters["budget_fraction"] = frames > 0 ? seconds / frames / 0.1 : 0;
    state.counters["allocs_per_frame"] =
        frames > 0 ? static_cast<double>(heap_allocations - allocations_before) / frames : 0;
    state.counters["bytes_per_frame"] = frames > 0 ? static_cast<double>(sent_bytes) / frames : 0;
    // frame_count is one past the newest frame, and the remainder maps that frame to its slot. In
    // a ring of 16, a count of 33 would give slot 0.
    state.counters["frame_entities"] = svs.clients[0].frames[(svs.clients[0].frame_count - 1) % UPDATE_BACKUP].num_entities;
}
BENCHMARK(BM_ServerFrame)->Args({12, 2048})->Args({28, 4096})->Unit(benchmark::kMillisecond);

// Frames copied into the ring: `count` entities, `changed` of them moved by one unit.
client_frame_t RingFrame(const entity_state_t *source, int count, int changed) {
    client_frame_t f;
    // Must be read before the loop, because SV_NextClientEntity moves this position on.
    f.first_entity = svs.next_client_entity;
    f.num_entities = static_cast<uint32_t>(count);
    f.valid = 1;
    for (int i = 0; i < count; ++i) {
        entity_state_t *s = SV_NextClientEntity();
        *s = source[i];
        // Spreads the changes over every tenth entity. With 2048 entities and 204 changes,
        // entities 0, 10 and so on up to 2030 move; 2040 does not, as 204 is not below 204.
        if (i % 10 == 0 && i / 10 < changed)
            s->origin[0] += 1;
    }
    return f;
}

void BM_EmitPacketEntities(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    bench_server_t server(1, count);
    std::vector<entity_state_t> source;
    for (int i = 0; i < count; ++i)
        source.push_back(SV_EdictNum(MAX_CLIENTS + 1 + i)->s);
    // Both frames keep their entities in the server's shared ring, 4096 entries for two lists of
    // 2048. No server frame may run before the loop ends, as it would write into the same ring.
    const client_frame_t from = RingFrame(source.data(), count, 0);
    const client_frame_t to = RingFrame(source.data(), count, count / 10);
    // Static, so that 1 MiB does not go on the stack.
    static uint8_t buffer[1 << 20];
    sizebuf_t msg;
    SZ_Init(&msg, buffer, sizeof(buffer));
    // With no earlier frame, the whole list is written. This is done once, untimed, to get the
    // size the delta is divided by.
    SV_EmitPacketEntities(nullptr, &to, &msg);
    const double whole = msg.cursize;
    uint32_t delta = 0;
    for (auto _ : state) {
        SZ_Clear(&msg);
        SV_EmitPacketEntities(&from, &to, &msg);
        delta = msg.cursize;
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["delta_to_whole"] = delta / whole;
    state.counters["whole_bytes"] = whole;
}
BENCHMARK(BM_EmitPacketEntities)->Arg(2048);

}  // namespace

// Also counts C++ new where the standard library builds it on malloc, so growing a vector in the
// server shows up too.
extern "C" void *malloc(size_t size) {
    heap_allocations++;
    return __libc_malloc(size);
}
