// The lobby: starting one, its console commands, seating and leaving, the setup every member
// is sent after each change, lobby chat, and handing the slots to the module's map setup.
//
// A dedicated server has no local client, so nobody stands in for the host there: host chat
// goes out as sender MAX_CLIENTS (nobody's own line) and editing a human slot seats no one.
#include "server/server.h"
#include "server/sv_local.h"

#include "client/client.h"
#include "common/cmd.h"
#include "common/com_init.h"
#include "common/com_loop.h"
#include "common/common.h"
#include "common/cvar.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps the table of lobby slots in svs.lobby, sends it to the clients and finally writes it into
// the map's player setup. SV_BeginLobby wipes the server into ss_lobby, after which console
// commands and joining or leaving clients edit the table. SV_LobbySetConfig and SV_LobbySetSlot
// only raise the version, so their callers must follow with SV_LobbyBroadcastSetup;
// SV_LobbyRemoveClient broadcasts by itself. A seat is recorded twice, as client and occupied in
// the slot and as player and lobby_slot in the client, and both halves must change together.
// SV_ApplyLobbySettings reads the finished table when the map is set up.
constexpr uint32_t kSetupScratch = 256 * 1024;
// Shared by all SV_LobbyWriteSetup calls, so its contents last only until the next one.
uint8_t setup_scratch[kSetupScratch];

// Indexed by a slot's type, the same 0 to 3 that the code below compares against as plain numbers.
const char *kSlotTypes[] = {"open", "human", "computer", "closed"};
const char *kAppliedTypes[] = {"none", "human", "computer"};
// Indexed by a map player's type, which has two values more than a slot can apply.
const char *kPlayerTypes[] = {"none", "human", "computer", "neutral", "rescuable"};

bool connected(const client_t &cl) { return cl.state == cs_connected || cl.state == cs_spawned; }

// One byte per index on the wire, with 255 for anything out of range, such as -1 or "none".
uint8_t wire_byte(int32_t value) {
    return value < 0 || value >= LOBBY_MAX_SLOTS ? 255 : static_cast<uint8_t>(value);
}

// Accepts both separators, so "maps\a/b" gives "b". The result points into path, and a path ending
// in a separator gives an empty text.
const char *last_component(const char *path) {
    const char *out = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            out = p + 1;
    return out;
}

// The server slot of the local client, or MAX_CLIENTS on a server without one.
int host_sender() {
    // Only slot 0 is looked at: SV_BeginLobby connects the local client right after it sets
    // num_clients to 0.
    const client_t &cl = svs.clients[0];
    return svs.num_clients > 0 && connected(cl) && cl.netchan.remote_address.type == NA_LOOPBACK ? 0 : MAX_CLIENTS;
}

// Reads an integer argument; texts that are not numbers count as 0, as the console always did.
int32_t arg_int(int i) { return static_cast<int32_t>(strtol(Cmd_Argv(i), nullptr, 10)); }

// Copies at most size - 1 bytes of src; a longer text is cut.
void copy_text(char *out, size_t size, const char *src) {
    // The size must be at least 1, since size - 1 would wrap at 0.
    const size_t n = strnlen(src, size - 1);
    memmove(out, src, n);
    out[n] = '\0';
}

// Any bad index becomes LOBBY_MAX_SLOTS, which the range checks in seating and in
// SV_ApplyLobbySettings treat as none.
int32_t player_index(int32_t value) { return value >= 0 && value < LOBBY_MAX_SLOTS ? value : LOBBY_MAX_SLOTS; }

// Clears only the client's half of a seat; the caller clears the slot's. MAX_CLIENTS falls outside
// the range and does nothing.
void unseat(int32_t client) {
    if (client >= 0 && client < MAX_CLIENTS) {
        svs.clients[client].player = MAX_CLIENTS;
        svs.clients[client].lobby_slot = MAX_CLIENTS;
    }
}

bool start_map_argument(char *map, size_t size) {
    if (Cmd_Argc() < 2) {
        fprintf(stderr, "usage: %s <map>\n", Cmd_Argv(0));
        return false;
    }
    // Takes all the remaining arguments, so a map path may contain spaces.
    snprintf(map, size, "%s", Cmd_ArgsFrom(1));
    return true;
}

// The menu opens only once the lobby stands, and only where that command is registered.
void SV_LobbyStart_f() {
    char map[256];
    if (start_map_argument(map, sizeof(map)) && SV_StartLobby(map) && Cmd_Exists("menu_host_lobby"))
        Cmd_ExecuteString("menu_host_lobby");
}

void SV_LobbyPrepare_f() {
    char map[256];
    if (start_map_argument(map, sizeof(map)))
        SV_StartLobby(map);
}

// The local client is switched to loopback before the lobby is built, because SV_BeginLobby
// connects it at the end.
void SV_LobbyStartLocal_f() {
    char map[256];
    if (!start_map_argument(map, sizeof(map)))
        return;
    if (!Com_IsDedicated())
        CL_UseLoopback();  // leaves another machine with "Starting a local game."
    SV_StartLocalLobby(map);
}

void SV_LobbyConfig_f() {
    if (Cmd_Argc() < 4) {
        fprintf(stderr, "usage: lobby_config <speed> <slots> <map_name>\n");
        return;
    }
    if (!svs.lobby.active)
        return;
    // A negative slot count turns into a huge unsigned number here and is then capped at
    // LOBBY_MAX_SLOTS.
    SV_LobbySetConfig(static_cast<uint32_t>(arg_int(1)), static_cast<uint32_t>(arg_int(2)), Cmd_ArgsFrom(3));
    SV_LobbyBroadcastSetup();
}

void SV_LobbySlot_f() {
    if (Cmd_Argc() < 11) {
        fprintf(stderr,
                "usage: lobby_slot <slot> <visible> <map_player> <type> <race> <team> <color> <difficulty> "
                "<handicap> <name>\n");
        return;
    }
    const int32_t index = arg_int(1);
    if (!svs.lobby.active || index < 0 || index >= LOBBY_MAX_SLOTS)
        return;
    lobby_slot_t slot{};
    slot.visible = arg_int(2) != 0;
    // Only a filler: SV_LobbySetSlot puts the slot's present occupant back over it.
    slot.client = MAX_CLIENTS;
    slot.map_player = player_index(arg_int(3));
    slot.type = arg_int(4);
    slot.race = arg_int(5);
    slot.team = player_index(arg_int(6));
    // The unsigned cast comes before the modulo, because a negative color would otherwise leave a
    // negative remainder.
    slot.color = static_cast<int32_t>(static_cast<uint32_t>(arg_int(7)) % LOBBY_MAX_SLOTS);
    slot.difficulty = arg_int(8);
    slot.handicap = arg_int(9);
    SV_LobbySanitizeText(Cmd_ArgsFrom(10), slot.name, sizeof(slot.name));
    // A refused slot leaves the table as it was, so there is nothing to send.
    if (SV_LobbySetSlot(static_cast<uint32_t>(index), slot))
        SV_LobbyBroadcastSetup();
}

void SV_LobbySay_f() { SV_LobbyBroadcastChatFrom(host_sender(), "Player", Cmd_ArgsFrom(1)); }

// The player number is used as a bit position in each team's mask, and the bit is cleared in every
// row.
void remove_from_teams(map_setup_t *setup, int player) {
    if (!setup->teams)
        return;
    for (uint32_t t = 0; t < setup->team_count; ++t)
        setup->teams[t].players &= ~(1u << player);
}

// Makes at least count rows available and never shrinks the array. On a failed allocation the old
// rows stay in place and the result is false.
bool grow_teams(map_setup_t *setup, uint32_t count) {
    if (count <= setup->team_count && setup->teams)
        return true;
    auto *rows = static_cast<map_team_row_t *>(MemAlloc(static_cast<int>(count * sizeof(map_team_row_t))));
    if (!rows)
        return false;
    // Rows beyond the old ones must start as teams without players.
    memset(rows, 0, count * sizeof(map_team_row_t));
    if (setup->teams) {
        memcpy(rows, setup->teams, std::min(setup->team_count, count) * sizeof(map_team_row_t));
        MemFree(setup->teams);
    }
    setup->teams = rows;
    setup->team_count = count;
    return true;
}

// A player in no team is reported under its own number, so player 5 without a team gives 5.
uint32_t team_of(const map_setup_t *setup, int player) {
    for (uint32_t t = 0; setup->teams && t < setup->team_count; ++t)
        if (setup->teams[t].players & (1u << player))
            return t;
    return static_cast<uint32_t>(player);
}

}  // namespace

void SV_LobbyRegisterCommands() {
    const struct {
        const char *name;
        xcommand_t fn;
    } commands[] = {
        {"lobby_start", SV_LobbyStart_f},   {"lobby_prepare", SV_LobbyPrepare_f}, {"lobby_start_local", SV_LobbyStartLocal_f},
        {"lobby_config", SV_LobbyConfig_f}, {"lobby_slot", SV_LobbySlot_f},       {"lobby_say", SV_LobbySay_f},
    };
    // Skipping names that exist lets this be called more than once.
    for (const auto &c : commands)
        if (!Cmd_Exists(c.name))
            Cmd_AddCommand(c.name, c.fn);
}

// Both kinds of lobby share the reset in the second half. A local one first cuts off the network,
// while the other makes sure a port is open.
bool SV_BeginLobby(const char *map, bool local) {
    if (local) {
        SV_InitGame();
        if (!svs.initialized)
            return false;
        // Remote clients are dropped with a notice while the port is still open; closing it first
        // would leave them uninformed.
        for (uint32_t i = 0; i < svs.num_clients; ++i)
            if (connected(svs.clients[i]) && svs.clients[i].netchan.remote_address.type != NA_LOOPBACK)
                SV_DropClientNotify(&svs.clients[i], true);
        if (NET_IsConfigured(NS_SERVER))
            NET_ConfigSource(NS_SERVER, false);
        // Packets left in either loopback queue belong to the previous session and would be read
        // as part of the new one.
        NET_ClearLoopPackets(NS_SERVER);
        NET_ClearLoopPackets(NS_CLIENT);
    } else {
        // Asking again for the map already in the lobby keeps its members and slots. A local start
        // has no such shortcut and rebuilds each time.
        if (sv.state == ss_lobby && svs.lobby.active && strcmp(sv.configstrings[CS_MAPNAME], map) == 0)
            return true;
        // The port is opened before anything is reset, so a failed bind leaves the current session
        // alone.
        if (Cvar_Integer("online_mode", 0) == 0 && !NET_IsConfigured(NS_SERVER)) {
            if (!NET_OpenIP(NS_SERVER)) {
                fprintf(stderr, "SV_EnsureServerPort: failed to bind UDP server port\n");
                return false;
            }
            if (Com_IsDedicated())
                Com_AddIdleWaitDescriptor(NET_Socket(NS_SERVER));  // packets wake the idle server
        }
        SV_InitGame();
        // SV_InitGame returns nothing; this flag tells whether it worked.
        if (!svs.initialized)
            return false;
    }

    fprintf(stderr, "SV_StartLobby: preparing lobby for %s\n", map);
    // The screen and the baselines are freed before the memset below, which would wipe the
    // pointers to them.
    SV_FreeLoadingScreen();
    free(sv.baselines);
    sv.baselines = nullptr;
    // Covers all MAX_CLIENTS slots rather than the first num_clients, and does not keep their
    // channels.
    for (client_t &cl : svs.clients)
        SV_ClearClient(&cl, false);
    svs.num_clients = 0;
    SV_RejoinReset(false);
    memset(&sv, 0, sizeof(sv));
    // State, map name and multicast buffer are set after the memset, since it would erase them.
    sv.state = ss_lobby;
    SV_SetConfigStringText(CS_MAPNAME, map);
    SV_LobbyInit(map);
    // The memset also cleared the buffer's data pointer, so it needs setting up again before
    // anything is written.
    SZ_Init(&sv.multicast, sv.multicast_buf, MULTICAST_SIZE);
    // Comes last because the joining client needs the lobby and its buffers in place.
    if (!Com_IsDedicated())
        SV_ClientConnect();
    fprintf(stderr, "Lobby initialized for %s\n", map);
    return true;
}

bool SV_StartLobby(const char *map) {
    // A frame still running on the worker uses the state that SV_BeginLobby is about to wipe.
    SV_WaitForWorker();
    return map && map[0] && SV_BeginLobby(map, false);
}

bool SV_StartLocalLobby(const char *map) {
    SV_WaitForWorker();
    return map && map[0] && SV_BeginLobby(map, true);
}

void SV_LobbyInit(const char *map) {
    lobby_t &l = svs.lobby;
    l = {};
    l.active = 1;
    snprintf(l.map, sizeof(l.map), "%s", map);
    // Until a title is configured, the lobby shows the map's file name without its folders.
    copy_text(l.title, sizeof(l.title), last_component(map));
    l.speed = static_cast<uint32_t>(Cvar_Integer("sv_game_speed", 2));
    l.local_slot = LOBBY_MAX_SLOTS;
}

void SV_LobbySetConfig(uint32_t speed, uint32_t slots, const char *title) {
    lobby_t &l = svs.lobby;
    l.speed = speed;
    // Lowering the count does not clear the slots beyond it; they are just no longer sent or
    // searched.
    l.slot_count = std::min<uint32_t>(slots, LOBBY_MAX_SLOTS);
    SV_LobbySanitizeText(title, l.title, sizeof(l.title));
    // Tested after sanitizing, because a title can lose all its characters there.
    if (!l.title[0])
        copy_text(l.title, sizeof(l.title), last_component(l.map));
    ++l.version;
}

// Writes both halves of the seat. It does not check whether the slot is taken and does not raise
// the version, so the caller picks a free slot and announces the change.
bool SV_LobbyAssignClientToSlot(client_t *cl, uint32_t index) {
    if (!cl || SV_ClientIndex(cl) < 0 || SV_ClientIndex(cl) >= MAX_CLIENTS || index >= LOBBY_MAX_SLOTS)
        return false;
    lobby_slot_t &s = svs.lobby.slots[index];
    // A hidden slot or one without a map player cannot seat anyone, since cl->player is taken from
    // it.
    if (!s.visible || s.map_player < 0 || s.map_player >= LOBBY_MAX_SLOTS)
        return false;
    s.client = SV_ClientIndex(cl);
    s.occupied = 1;
    s.type = 1;
    copy_text(s.name, sizeof(s.name), cl->name[0] ? cl->name : "Player");
    cl->player = s.map_player;
    cl->lobby_slot = static_cast<int32_t>(index);
    return true;
}

bool SV_LobbyAssignClient(client_t *cl, bool as_host) {
    lobby_t &l = svs.lobby;
    // With no lobby there is nothing to assign, which counts as success. The unsigned cast sends a
    // negative index over the limit as well.
    if (!l.active || !cl || static_cast<uint32_t>(SV_ClientIndex(cl)) >= svs.num_clients)
        return true;
    // Before any slot is configured nobody can be seated; the host gets its place later through
    // SV_LobbySetSlot.
    if (l.slot_count == 0)
        return false;
    const int32_t index = SV_ClientIndex(cl);
    // A client that already holds a seat keeps it, so repeated calls do not move anyone.
    for (uint32_t i = 0; i < l.slot_count; ++i)
        if (l.slots[i].visible && l.slots[i].occupied && l.slots[i].client == index)
            return true;
    for (uint32_t i = 0; i < l.slot_count; ++i) {
        const lobby_slot_t &s = l.slots[i];
        if (!s.visible || s.occupied)
            continue;
        // Open slots are for everyone, while a free human slot is only for the host. With slot 0
        // computer, slot 1 human and slot 2 open, the host gets slot 1 and a remote client slot 2.
        if ((as_host && s.type == 1) || s.type == 0)
            return SV_LobbyAssignClientToSlot(cl, i);
    }
    return false;
}

bool SV_LobbySetSlot(uint32_t index, const lobby_slot_t &given) {
    lobby_t &l = svs.lobby;
    if (index >= LOBBY_MAX_SLOTS)
        return false;
    // Checked before anything is changed. Both values travel as one byte, where a difficulty of
    // 256 would arrive as 0.
    if (given.handicap < 1 || given.handicap > 100 || given.difficulty < 0 || given.difficulty > 255) {
        fprintf(stderr, "SV_LobbySetSlot: slot %u refused: handicap %u%% (1..100) or difficulty %u (0..255)\n", index,
                static_cast<unsigned>(given.handicap), static_cast<unsigned>(given.difficulty));
        return false;
    }
    // Setting slot 5 in a table of 3 raises the count to 6.
    if (l.slot_count < index + 1)
        l.slot_count = index + 1;
    lobby_slot_t &s = l.slots[index];
    // The occupant is saved because the next assignment overwrites the whole slot; who sits there
    // is decided here, not by the caller.
    const uint8_t occupied = s.occupied;
    const int32_t client = s.client;
    s = given;
    s.occupied = occupied;
    s.client = client;

    // The saved occupant may have disconnected since, so it is checked before its record is
    // touched.
    const bool valid_client = client >= 0 && client < static_cast<int32_t>(svs.num_clients) &&
                              connected(svs.clients[client]);
    // Any type other than human evicts the occupant, who stays connected without a seat.
    if (s.type != 1) {
        s.occupied = 0;
        s.client = MAX_CLIENTS;
        if (occupied)
            unseat(client);
    } else if (occupied && valid_client) {
        client_t &cl = svs.clients[client];
        // The edit may have given the slot another map player, which the seated client must
        // follow.
        cl.player = s.map_player;
        cl.lobby_slot = static_cast<int32_t>(index);
        if (cl.name[0])
            copy_text(s.name, sizeof(s.name), cl.name);
    } else {
        s.occupied = 0;
        s.client = MAX_CLIENTS;
        // A human slot without a valid occupant is offered to the host. The search starts from
        // slot 0 and leaves an already seated host where it is, so this slot may stay empty.
        if (host_sender() == 0)
            SV_LobbyAssignClient(&svs.clients[0], true);
    }
    if (s.type == 0) {
        s.occupied = 0;
        s.client = MAX_CLIENTS;
    }
    // Done after seating, so that a client's own name wins over the default label.
    if (!s.name[0]) {
        const char *name = s.type == 1 ? "Player" : s.type == 2 ? "Computer" : s.type == 3 ? "Closed" : "Open";
        snprintf(s.name, sizeof(s.name), "%s", name);
    }
    ++l.version;
    return true;
}

void SV_LobbyRemoveClient(client_t *cl) {
    lobby_t &l = svs.lobby;
    if (!cl)
        return;
    const int32_t index = SV_ClientIndex(cl);
    bool changed = false;
    if (l.active) {
        for (uint32_t i = 0; i < l.slot_count; ++i) {
            lobby_slot_t &s = l.slots[i];
            if (!s.occupied || s.client != index)
                continue;
            s.occupied = 0;
            s.client = MAX_CLIENTS;
            // Without the return to open, the slot would admit only the host, as
            // SV_LobbyAssignClient gives other clients type 0 alone.
            if (s.type == 1) {
                s.type = 0;
                snprintf(s.name, sizeof(s.name), "Open");
            }
            changed = true;
        }
    }
    // Reset even without an active lobby, and before the broadcast, so that a setup sent to this
    // client shows no seat.
    cl->player = MAX_CLIENTS;
    cl->lobby_slot = MAX_CLIENTS;
    if (changed) {
        ++l.version;
        SV_LobbyBroadcastSetup();
    }
}

void SV_LobbyWriteSetup(client_t *cl) {
    const lobby_t &l = svs.lobby;
    sizebuf_t buf;
    // The message is built apart from the client's buffer, so one that does not fit is dropped
    // whole instead of leaving a torn half.
    SZ_Init(&buf, setup_scratch, sizeof(setup_scratch));
    MSG_WriteByte(&buf, svc_lobby_setup);
    MSG_WriteString(&buf, l.map);
    MSG_WriteString(&buf, l.title);
    MSG_WriteByte(&buf, static_cast<int>(l.speed & 0xff));
    const uint32_t count = std::min<uint32_t>(l.slot_count, LOBBY_MAX_SLOTS);
    MSG_WriteByte(&buf, static_cast<int>(count));
    // The receiver's own slot, which is why the setup is written anew for each client.
    MSG_WriteByte(&buf, wire_byte(cl->lobby_slot));
    MSG_WriteLong(&buf, static_cast<int32_t>(l.version));
    for (uint32_t i = 0; i < count; ++i) {
        const lobby_slot_t &s = l.slots[i];
        MSG_WriteByte(&buf, s.visible);
        MSG_WriteByte(&buf, s.occupied);
        // Hidden slots do not reveal their occupant or map player.
        MSG_WriteByte(&buf, s.visible ? wire_byte(s.client) : 255);
        MSG_WriteByte(&buf, s.visible ? wire_byte(s.map_player) : 255);
        // The order of these six bytes is part of the message format.
        for (int32_t v : {s.type, s.race, s.team, s.color, s.difficulty, s.handicap})
            MSG_WriteByte(&buf, v & 0xff);
        MSG_WriteString(&buf, s.name);
    }
    if (buf.overflowed)
        return;
    sizebuf_t &msg = cl->netchan.message;
    if (!msg.data)
        SV_InitClientMessage(cl);
    // A skipped setup is made good by the next broadcast, since each one carries the full table.
    if (msg.cursize + buf.cursize > msg.maxsize) {
        fprintf(stderr, "Write buffer overflow (msg): size=%u cursize=%u maxsize=%u\n", buf.cursize, msg.cursize,
                msg.maxsize);
        return;
    }
    MSG_Write(&msg, buf.data, buf.cursize);
}

void SV_LobbyBroadcastSetup() {
    // Runs ahead of the state check, so the waiting count is also refreshed outside the lobby.
    SV_LobbyUpdateWaiting();
    if (sv.state != ss_lobby || !svs.lobby.active)
        return;
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        client_t &cl = svs.clients[i];
        if (!connected(cl))
            continue;
        SV_LobbyWriteSetup(&cl);
        Netchan_Transmit(NS_SERVER, &cl.netchan);
    }
}

// Connected remote clients that do not hold the lobby map; announced when `announce` is set.
static int clients_without_map(bool announce) {
    int count = 0;
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        client_t &cl = svs.clients[i];
        // The local client is never counted. Names are compared without regard to case, and a
        // client that has reported no map counts as lacking it.
        if (!connected(cl) || cl.netchan.remote_address.type == NA_LOOPBACK || strcasecmp(cl.map, svs.lobby.map) == 0)
            continue;
        ++count;
        if (announce)
            SV_MapTransferAnnounce(&cl, "does not have the map yet; the game starts when everyone has it.");
    }
    return count;
}

// Counts silently; with no active lobby the variable goes back to 0.
void SV_LobbyUpdateWaiting() {
    const int waiting = svs.lobby.active ? clients_without_map(false) : 0;
    Cvar_Set("sv_lobby_waiting", va("%d", waiting));
}

// Each call sends an announcement for every client still lacking the map, so it suits a start
// attempt rather than polling.
bool SV_LobbyMapsReady() { return !svs.lobby.active || clients_without_map(true) == 0; }

void SV_LobbySendChat(client_t *cl, int slot, int sender, const char *line) {
    if (!cl || !connected(*cl) || !line || !line[0])
        return;
    if (!cl->netchan.message.data)
        SV_InitClientMessage(cl);
    sizebuf_t &msg = cl->netchan.message;
    // The 3 covers the opcode, the own-line flag and the terminating NUL.
    if (msg.cursize + strlen(line) + 3 > msg.maxsize)
        return;  // a full message drops the line rather than the connection
    MSG_WriteByte(&msg, svc_lobby_chat);
    // Set to 1 only for the client that wrote the line.
    MSG_WriteByte(&msg, slot == sender ? 1 : 0);
    MSG_WriteString(&msg, line);
    Netchan_Transmit(NS_SERVER, &cl->netchan);
}

void SV_LobbyBroadcastChatFrom(int sender, const char *name, const char *text) {
    if (sv.state != ss_lobby || !text || !text[0])
        return;
    // The line has room for the longest name, the ": " between and the longest text, so the join
    // below is not cut.
    char clean_name[64], clean_text[256], line[64 + 2 + 256];
    SV_LobbySanitizeText(name && name[0] ? name : "Player", clean_name, sizeof(clean_name));
    SV_LobbySanitizeText(text, clean_text, sizeof(clean_text));
    if (!clean_text[0])
        return;
    // The name gets its fallback a second time because sanitizing may have emptied it.
    snprintf(line, sizeof(line), "%s: %s", clean_name[0] ? clean_name : "Player", clean_text);
    // The loop index serves as the slot number to compare with the sender; unconnected clients are
    // skipped in SV_LobbySendChat.
    for (uint32_t i = 0; i < svs.num_clients; ++i)
        SV_LobbySendChat(&svs.clients[i], static_cast<int>(i), sender, line);
}

void SV_LobbyBroadcastChat(const char *name, const char *text) { SV_LobbyBroadcastChatFrom(MAX_CLIENTS, name, text); }

int SV_LobbyHostSender() { return host_sender(); }

void SV_JoinArguments(int argc, char **argv, int first, char *out, size_t size) {
    size_t n = 0;
    // The limit leaves a byte for the NUL, so size must be at least 1. From "say", "hello",
    // "there" with first 1 comes "hello there".
    for (int i = first; i < argc && n < size - 1; ++i) {
        if (i > first)
            out[n++] = ' ';
        for (const char *p = argv[i]; *p && n < size - 1; ++p)
            out[n++] = *p;
    }
    out[n] = '\0';
}

void SV_LobbySayClient_f(client_t *cl, int argc, char **argv) {
    char text[256];
    // Starts at 1 to leave out the command word itself.
    SV_JoinArguments(argc, argv, 1, text, sizeof(text));
    SV_LobbyBroadcastChatFrom(SV_ClientIndex(cl), cl->name, text);
}

// A new client begins without a seat; SV_LobbyAssignClient gives it one separately.
void SV_LobbyClientInit(client_t *cl, const char *userinfo) {
    cl->player = MAX_CLIENTS;
    cl->lobby_slot = MAX_CLIENTS;
    snprintf(cl->userinfo, sizeof(cl->userinfo), "%s", userinfo ? userinfo : "");
    SV_UserinfoName(userinfo, cl->name, sizeof(cl->name));
}

// Works in three passes over the map's record: defaults for every player, then emptying the
// playable ones, then filling those that a visible slot names. A null record is ignored.
void SV_ApplyLobbySettings(void *record) {
    auto *setup = static_cast<map_setup_t *>(record);
    if (!setup)
        return;
    for (int p = 0; p < MAP_SETUP_PLAYERS; ++p) {
        map_player_setup_t &mp = setup->players[p];
        // Without a lobby each player keeps these defaults, with the color equal to its own
        // number.
        mp.color = p;
        mp.lobby_set = 0;
        mp.handicap = 0;
        mp.difficulty = 0;
    }
    const lobby_t &l = svs.lobby;
    if (!l.active || l.slot_count == 0)
        return;
    for (int p = 0; p < MAP_SETUP_PLAYERS; ++p) {
        map_player_setup_t &mp = setup->players[p];
        // Neutral and rescuable players belong to the map and are left as they are.
        if (!mp.used || mp.type == MAP_PLAYER_NEUTRAL || mp.type == MAP_PLAYER_RESCUABLE)
            continue;
        // Playable positions start out empty, so a player that no slot names stays out of the game
        // and out of the teams.
        mp.type = MAP_PLAYER_NONE;
        mp.lobby_set = 1;
        remove_from_teams(setup, p);
    }
    for (uint32_t i = 0; i < l.slot_count && i < LOBBY_MAX_SLOTS; ++i) {
        const lobby_slot_t &s = l.slots[i];
        if (!s.visible || s.map_player < 0 || s.map_player >= MAP_SETUP_PLAYERS || !setup->players[s.map_player].used)
            continue;
        map_player_setup_t &mp = setup->players[s.map_player];
        // A human slot counts only when somebody sits in it; an unoccupied one, like an open or
        // closed one, applies as none.
        const int32_t applied = s.type == 2 ? MAP_PLAYER_COMPUTER : (s.type == 1 && s.occupied ? MAP_PLAYER_HUMAN : MAP_PLAYER_NONE);
        char name[80];
        SV_LobbySanitizeText(s.name, name, sizeof(name));
        fprintf(stderr,
                "  lobby slot %u: visible=%d occupied=%d client=%u map_player=%u slot_type=%s applied_type=%s race=%u "
                "team=%u color=%u difficulty=%u handicap=%u name=\"%s\"\n",
                i, s.visible ? 1 : 0, s.occupied ? 1 : 0, static_cast<unsigned>(s.client),
                static_cast<unsigned>(s.map_player),
                s.type >= 0 && s.type <= 3 ? kSlotTypes[s.type] : "unknown", kAppliedTypes[applied],
                static_cast<unsigned>(s.race), static_cast<unsigned>(s.team), static_cast<unsigned>(s.color),
                static_cast<unsigned>(s.difficulty), static_cast<unsigned>(s.handicap), name);
        mp.type = applied;
        mp.lobby_set = 1;
        mp.race = s.race;
        mp.color = static_cast<int32_t>(static_cast<uint32_t>(s.color) % LOBBY_MAX_SLOTS);
        mp.handicap = s.handicap;
        mp.difficulty = s.difficulty;
        if (s.name[0]) {
            const size_t length = strlen(s.name) + 1;
            if (char *copy = static_cast<char *>(MemAlloc(static_cast<int>(length)))) {
                // The new name is copied before the old one is freed, and if the allocation fails
                // the old name stays.
                memcpy(copy, s.name, length);
                MemFree(mp.name);
                mp.name = copy;
            }
        }
        if (applied == MAP_PLAYER_NONE) {
            remove_from_teams(setup, s.map_player);
        } else if (s.team >= 0 && s.team < LOBBY_MAX_SLOTS && grow_teams(setup, static_cast<uint32_t>(s.team) + 1)) {
            // Removal comes first so that the player ends up in one team only. Team 2 with map
            // player 5 needs three rows and sets bit 5, value 32, in row 2.
            remove_from_teams(setup, s.map_player);
            setup->teams[s.team].players |= 1u << s.map_player;
        }
    }
    for (int p = 0; p < MAP_SETUP_PLAYERS; ++p) {
        const map_player_setup_t &mp = setup->players[p];
        // The closing log leaves out positions that the map does not use and nobody plays.
        if (!mp.used && mp.type == MAP_PLAYER_NONE)
            continue;
        char name[80];
        SV_LobbySanitizeText(mp.name ? mp.name : "", name, sizeof(name));
        fprintf(stderr, "  map player %u: used=%d type=%s race=%u team=%u color=%u start=(%.1f %.1f) name=\"%s\"\n",
                static_cast<unsigned>(p), mp.used ? 1 : 0,
                mp.type >= 0 && mp.type <= 4 ? kPlayerTypes[mp.type] : "unknown", static_cast<unsigned>(mp.race),
                team_of(setup, p), static_cast<unsigned>(mp.color), static_cast<double>(mp.start[0]),
                static_cast<double>(mp.start[1]), name);
    }
}
