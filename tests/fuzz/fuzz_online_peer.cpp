// Arbitrary bytes as an engine packet cut into fragments and reassembled in one slot, as raw
// fragments into a slot, and as peer packets of a lobby member through Online_Receive on an
// in-process hub: a completed packet always equals the one that was sent, and nothing is read
// or written out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/files.h"
#include "modules/online/online_hub.h"
#include "modules/online/online_hub_player.h"
#include "modules/online/online_standin.h"
#include "server/online_state.h"

namespace {

std::vector<uint8_t> buffer(ONLINE_MAX_PACKET);

struct member_t {
    OnlineHub hub;
    std::unique_ptr<OnlineHubPlayer> player;
    bool ready = false;

    void Send(int channel, const std::string &data) { player->Send(online.local_user.id, channel, data); }
    // This process hosts a lobby; the member has joined it and its connection is accepted.
    member_t() {
        const std::string root = (std::filesystem::temp_directory_path() / ("qlm-fuzz-peer-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(root + "/Maps/Test");
        std::ofstream(root + "/Maps/Test/t.vrx", std::ios::binary) << std::string(100, 'm');
        FS_SetHomeDirectory(root.c_str());
        FS_AddGameDirectory(root.c_str());
        setenv("QLM_EOS_CONFIG", (root + "/absent.cfg").c_str(), 1);
        for (const char *key : online_key_names)
            setenv(key, "fuzz", 1);
        OnlineStandIn_UseHub(&hub);
        if (!Online_Begin())
            return;
        for (int i = 0; i < 8; ++i) {
            Online_Frame(1);
            Online_Host("Maps\\Test\\t.vrx", "Fuzz", 1, 2, 2);
        }
        player = std::make_unique<OnlineHubPlayer>(hub, 100);
        player->Call(HUB_JOIN_LOBBY, online.lobby_id);
        player->Call(HUB_P2P_ACCEPT, online.local_user.id);
        Send(0, std::string(13, '\0'));  // malformed: the host accepts the member on its request
        Online_Frame(1);
        Online_Frame(1);
        ready = Online_FindPeer(player->user.c_str()) != nullptr;
        std::filesystem::remove_all(root);
    }
};

// Fragments of packet, in order.
std::vector<std::string> cut(const uint8_t *data, uint32_t size, uint32_t id) {
    std::vector<std::string> out;
    uint8_t fragment[SDK_MAX_PACKET];
    for (uint32_t offset = 0; offset < size; offset += ONLINE_FRAGMENT_DATA) {
        const uint32_t n = Online_WriteFragment(fragment, id, size, offset, data);
        out.emplace_back(reinterpret_cast<char *>(fragment), n);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static member_t member;
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 3;
    const uint8_t *rest = data + 1;
    const uint32_t length = static_cast<uint32_t>(size - 1 > ONLINE_MAX_PACKET ? ONLINE_MAX_PACKET : size - 1);
    sizebuf_t msg;
    SZ_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));

    if (mode == 0) {  // a whole packet through one slot
        if (!length)
            return 0;
        online_assembly_t slot{};
        int r = 0;
        for (const std::string &f : cut(rest, length, 7))
            r = Online_ReadFragment(&slot, reinterpret_cast<const uint8_t *>(f.data()), static_cast<uint32_t>(f.size()), &msg);
        if (r != static_cast<int>(length) || memcmp(buffer.data(), rest, length) != 0 || slot.buffer)
            abort();
        return 0;
    }

    // Raw fragments: each a length byte pair and that many bytes.
    std::vector<std::string> raw;
    for (size_t at = 0; at + 2 <= length;) {
        size_t n = (static_cast<size_t>(rest[at]) << 8 | rest[at + 1]) % (SDK_MAX_PACKET + 2);
        at += 2;
        if (n > length - at)
            n = length - at;
        raw.emplace_back(reinterpret_cast<const char *>(rest + at), n);
        at += n;
    }
    if (mode == 1) {
        online_assembly_t slot{};
        for (const std::string &f : raw) {
            const int r = Online_ReadFragment(&slot, reinterpret_cast<const uint8_t *>(f.data()),
                                              static_cast<uint32_t>(f.size()), &msg);
            if (r > 0 && (static_cast<int>(msg.cursize) != r || slot.buffer))
                abort();
            if (r < 0 && slot.buffer)
                abort();
        }
        Online_ClearAssembly(&slot);
        return 0;
    }

    if (!member.ready)
        abort();  // the lobby could not be set up: nothing below would be tested
    // Raw packets from the member, then a whole packet: it arrives intact after whatever came before.
    for (const std::string &f : raw)
        if (!f.empty() && f.size() <= SDK_MAX_PACKET)
            member.Send(f.size() & 1, f);
    const std::string packet = "packet after the raw ones";
    for (const std::string &f : cut(reinterpret_cast<const uint8_t *>(packet.data()), static_cast<uint32_t>(packet.size()), 99))
        member.Send(0, f);
    bool seen = false;
    for (int pump = 0; pump < 4 && !seen; ++pump) {
        Online_Frame(1);
        netadr_t from{};
        while (uint32_t n = Online_Receive(ONLINE_ROLE_SERVER, &from, &msg)) {
            if (n == packet.size() && memcmp(buffer.data(), packet.data(), n) == 0)
                seen = true;
            SZ_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));
        }
    }
    if (!seen)
        abort();
    // Packets on the channel the server never reads would pile up in the stand-in: take them.
    sdk_received_t info;
    while (OnlineSdk_P2PReceivePacket(online.platform, &online.local_user, SDK_MAX_PACKET, 1, &info, buffer.data()) ==
           SDK_SUCCESS) {
    }
    return 0;
}
