// Online peer packets: a 262144-byte engine packet cut into its 227 fragments and reassembled,
// against a memcpy of the same bytes; and one packet from Online_Send to Online_Receive through
// the in-process hub, a player there sending each one straight back.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/cvar.h"
#include "common/files.h"
#include "modules/online/online_hub.h"
#include "modules/online/online_hub_player.h"
#include "modules/online/online_standin.h"
#include "server/online_state.h"

namespace {

// Measures online packets at three depths: a bare memcpy, cutting and reassembling with no
// transport, and a full round trip through an in-process hub. Pattern fills the packets with bytes
// that climb by 31 and wrap at 256 (7, 38, 69 and so on), the same on every run. The round trip
// uses echo_t, which brings up a lobby with one joined player and undoes it again in its
// destructor. Its loop sends from the host, has the player echo, then runs frames until the host
// receives the packet.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    return bytes;
}

void BM_MemcpyPacket(benchmark::State &state) {
    const std::vector<uint8_t> packet = Pattern(ONLINE_MAX_PACKET);
    std::vector<uint8_t> out(ONLINE_MAX_PACKET);
    for (auto _ : state) {
        memcpy(out.data(), packet.data(), packet.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * packet.size());
}
BENCHMARK(BM_MemcpyPacket);

void BM_FragmentsRoundTrip(benchmark::State &state) {
    const std::vector<uint8_t> packet = Pattern(ONLINE_MAX_PACKET);
    std::vector<uint8_t> out(ONLINE_MAX_PACKET);
    sizebuf_t msg;
    SZ_Init(&msg, out.data(), static_cast<int>(out.size()));
    // The slot lives across iterations, as it would for a peer sending one packet after another.
    // The id raised in each pass is what separates a new packet's fragments from the last one's.
    online_assembly_t slot{};
    uint8_t fragment[SDK_MAX_PACKET];
    uint32_t id = 0;
    for (auto _ : state) {
        ++id;
        int done = 0;
        // 262144 bytes do not divide evenly by 227, so the last fragment carries a shorter
        // remainder.
        for (uint32_t offset = 0; offset < packet.size(); offset += ONLINE_FRAGMENT_DATA) {
            const uint32_t n = Online_WriteFragment(fragment, id, ONLINE_MAX_PACKET, offset, packet.data());
            done = Online_ReadFragment(&slot, fragment, n, &msg);
        }
        // done is overwritten by each fragment, so after the loop it holds the answer to the last
        // one. That must be the whole packet's size; any other value means reassembly did not
        // complete.
        if (done != static_cast<int>(ONLINE_MAX_PACKET))
            state.SkipWithError("packet not reassembled");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * packet.size());
}
BENCHMARK(BM_FragmentsRoundTrip);

// This process hosts a lobby on an in-process hub; a player there echoes every packet back.
struct echo_t {
    // Declared before player, which is constructed with a reference to it, so the hub is still
    // there whenever the player is destroyed.
    OnlineHub hub;
    std::unique_ptr<OnlineHubPlayer> player;
    std::string root;

    bool Start() {
        // The process id keeps two runs at the same time out of each other's folder.
        root = (std::filesystem::temp_directory_path() / ("qlm-bench-online-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(root + "/Maps/Test");
        std::ofstream(root + "/Maps/Test/t.vrx", std::ios::binary) << std::string(1000, 'm');
        FS_SetHomeDirectory(root.c_str());
        FS_AddGameDirectory(root.c_str());
        // Points the configuration at a file that is not created here and supplies each key
        // through the environment instead. This and the choice of hub come before Online_Begin,
        // which starts the online code.
        setenv("QLM_EOS_CONFIG", (root + "/absent.cfg").c_str(), 1);
        for (const char *key : online_key_names)
            setenv(key, "bench", 1);
        OnlineStandIn_UseHub(&hub);
        if (!Online_Begin())
            return false;
        for (int i = 0; i < 4; ++i)
            Online_Frame(1);
        // No result is read from hosting. A lobby that did not come up shows as a failed join
        // below, which needs the lobby id.
        for (int i = 0; i < 4; ++i) {
            Online_Frame(1);
            Online_Host("Maps\\Test\\t.vrx", "Bench", 1, 2, 2);
        }
        player = std::make_unique<OnlineHubPlayer>(hub, 100);
        if (player->Call(HUB_JOIN_LOBBY, online.lobby_id).result != 0)
            return false;
        // The player agrees to packets from the host, then one more frame lets the host take in
        // the new member. Start succeeds when the host can find that player as a peer.
        player->Call(HUB_P2P_ACCEPT, online.local_user.id);
        Online_Frame(1);
        return Online_FindPeer(player->user.c_str()) != nullptr;
    }
    // Sends back what reached the player, on the channel the host reads.
    void Echo() {
        // Take hands over the packets that have reached the player. Each goes back with its bytes
        // unchanged, so the host receives the size it sent.
        for (const hub_msg_t &m : player->Take(HUB_P2P_PACKET))
            player->Send(online.local_user.id, 0, m.data);
    }
    ~echo_t() {
        // The player goes while the hub and the online code are still up, the online code is shut
        // down before its hub is taken away, and the folder is removed last.
        player.reset();
        Online_Shutdown();
        OnlineStandIn_UseHub(nullptr);
        std::filesystem::remove_all(root);
    }
};

void BM_SendToReceive(benchmark::State &state) {
    // The library may call this function several times for one size while it settles the iteration
    // count, so the lobby is built and torn down on each call, outside the timed loop.
    echo_t echo;
    if (!echo.Start()) {
        state.SkipWithError("no lobby to send in");
        return;
    }
    const std::vector<uint8_t> packet = Pattern(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(ONLINE_MAX_PACKET);
    sizebuf_t msg;
    SZ_Init(&msg, out.data(), static_cast<int>(out.size()));
    netadr_t to{};
    to.type = NA_ONLINE;
    snprintf(to.id, sizeof(to.id), "%s", echo.player->user.c_str());
    bool first = true;
    for (auto _ : state) {
        Online_Send(ONLINE_ROLE_SERVER, static_cast<uint32_t>(packet.size()), packet.data(), &to);
        echo.Echo();
        netadr_t from{};
        uint32_t n = 0;
        // Online_Receive returns 0 when nothing is waiting, so frames are run until the echo
        // arrives. The extra frame below runs at most once per call, on the first empty poll.
        while (!n) {
            Online_Frame(0);
            n = Online_Receive(ONLINE_ROLE_SERVER, &from, &msg);
            if (first && !n) {  // the first packet waits for the host's accept of the player
                Online_Frame(0);
                first = false;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts a packet once although it travels both ways: 1000 iterations of 100 bytes report
    // 100000 bytes.
    state.SetBytesProcessed(state.iterations() * packet.size());
}
BENCHMARK(BM_SendToReceive)->Arg(100)->Arg(1158)->Arg(262144);

}  // namespace
