// Arbitrary datagrams into the server's packet reader during a game or a lobby: the first byte
// picks the sender (0 an unknown IPv4 address, 1 a connected IPv4 client, 2 the loopback
// client, each with or without an edict by bit 2; no edict in a lobby), the rest is the
// datagram. Connected clients get a valid channel header in front when bit 3 is set, so their
// messages are parsed. Bit 4 runs it in a lobby whose map is served ("getmap", "mapready").
// Bit 5 makes it a connect that presents the running game's id and the ticket of a held seat,
// the rest of the data put in front of its userinfo (other names, ids, tokens, cut values).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files.h"
#include "common/net.h"
#include "server/server.h"
#include "server/sv_local.h"
#include "tests/server/sv_seat.h"

namespace {

uint8_t packet[MAX_MSGLEN + 8];
uint32_t sequence;

void DropPacket(int, uint32_t, const void *, netadr_t) {}

netadr_t Address(uint8_t last) {
    netadr_t a{};
    a.type = NA_IP;
    a.ip[0] = 127;
    a.ip[3] = last;
    a.port = NET_PortToNet(4000);
    return a;
}

const char *kMap = "Maps\\Test\\t.vrx";
char map_dir[] = "/tmp/qlm-fuzz-sv-XXXXXX";

void RemoveMapDir() { std::filesystem::remove_all(map_dir); }

void StartGame() {
    char *dir = mkdtemp(map_dir);
    if (!dir)
        return;
    atexit(RemoveMapDir);
    const std::string maps = std::string(dir) + "/Maps";
    mkdir(maps.c_str(), 0777);
    mkdir((maps + "/Test").c_str(), 0777);
    std::ofstream(maps + "/Test/t.vrx", std::ios::binary) << std::string(1000, 't');
    FS_AddGameDirectory(dir);
    Cvar_Set("dedicated", "1");
    NET_SetPacketHook(DropPacket);
    SV_Init();
    SV_Map(kMap);
}

// Switches between the game and a lobby of four open slots; clients do not cross over.
bool Enter(bool lobby) {
    if (lobby && sv.state != ss_lobby) {
        if (!SV_StartLocalLobby(kMap))
            return false;
        SV_LobbySetConfig(2, 4, "Fuzz");
        for (uint32_t i = 0; i < 4; ++i) {
            lobby_slot_t slot{};
            slot.visible = 1;
            slot.client = MAX_CLIENTS;
            slot.map_player = static_cast<int32_t>(i);
            slot.handicap = 100;
            SV_LobbySetSlot(i, slot);
        }
    } else if (!lobby && sv.state != ss_game) {
        SV_Shutdown();
        SV_Map(kMap);
    }
    return sv.state == (lobby ? ss_lobby : ss_game);
}

// Puts a spawned client in the slot unless one at that kind of address is there.
client_t *Seat(int slot, const netadr_t &address, bool with_edict) {
    const bool lobby = sv.state == ss_lobby;
    const uint32_t state = lobby ? cs_connected : cs_spawned;
    client_t *cl = &svs.clients[slot];
    if (cl->state != state || cl->netchan.remote_address.type != address.type) {
        cl = svtest::SeatClient(slot, address, state);
        if (lobby)
            SV_LobbyAssignClient(cl, false);
    }
    cl->last_message = svs.realtime;
    cl->edict = with_edict && !lobby ? ge->ClientConnect(slot) : nullptr;
    return cl;
}

// A seat away with a ticket, armed again once a rejoin has given it up or the map restarted.
const rejoin_player_t &HeldSeat() {
    rejoin_player_t &seat = svs.rejoin_players[1];
    if (seat.token == 0 || seat.given_up) {
        seat = {};
        seat.token = 0x5eedULL;
        snprintf(seat.name, sizeof(seat.name), "Fuzz");
        seat.lobby_slot = MAX_CLIENTS;
        seat.client = MAX_CLIENTS;
        seat.away = 1;
        seat.left_at = svs.realtime;
    }
    return seat;
}

// The fuzz data comes first in the userinfo, so its keys win over the ticket's that follow.
uint32_t RejoinConnect(const uint8_t *data, size_t size) {
    const rejoin_player_t &seat = HeldSeat();
    char *out = reinterpret_cast<char *>(packet);
    int n = snprintf(out, sizeof(packet), "\xff\xff\xff\xff" "connect 36 %u\n", sequence);
    const size_t tail = size < 96 ? size : 96;
    memcpy(out + n, data, tail);
    n += static_cast<int>(tail);
    n += snprintf(out + n, sizeof(packet) - static_cast<size_t>(n), "\\name\\Fuzz\\game\\%016llx\\rejoin\\%016llx",
                  static_cast<unsigned long long>(svs.rejoin_game), static_cast<unsigned long long>(seat.token));
    return static_cast<uint32_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        started = true;
        Cmd_Init();
        Cvar_Init();
        StartGame();
    }
    if (size < 1 || size > MAX_MSGLEN || !Enter(data[0] & 0x10))
        return 0;
    const uint8_t mode = data[0];
    const int sender = mode & 3;
    const bool with_edict = mode & 4;
    netadr_t from = Address(9);
    if (sender == 1) {
        from = Address(2);
        Seat(0, from, with_edict);
    } else if (sender >= 2) {
        from = netadr_t{};
        Seat(1, from, with_edict);
    }
    uint32_t length = 0;
    if (mode & 0x20) {
        length = RejoinConnect(data + 1, size - 1);
    } else if (sender == 1 && (mode & 8)) {
        // A header the channel accepts: the next sequence, acknowledging nothing new.
        client_t *cl = &svs.clients[0];
        const uint32_t seq = cl->netchan.incoming_sequence + 1;
        memcpy(packet, &seq, 4);
        memset(packet + 4, 0, 4);
        length = 8;
    }
    if (!(mode & 0x20)) {
        memcpy(packet + length, data + 1, size - 1);
        length += static_cast<uint32_t>(size - 1);
    }
    sizebuf_t msg;
    SZ_Init(&msg, packet, sizeof(packet));
    msg.cursize = length;
    SV_ProcessPacket(&from, &msg);
    ++sequence;
    if (sequence % 64 == 0)
        SV_Frame(100);  // reaps zombies, sends client messages
    return 0;
}
