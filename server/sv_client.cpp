// Client connections: connectionless requests ("connect", "info"), admission and the local
// client, the packets of connected clients with their message kinds and string commands,
// drops, zombies, time-outs and the userinfo helpers.
#include "server/sv_local.h"

#include "common/cvar.h"
#include "common/msg_delta.h"
#include "modules/zomer/zomer.h"
#include "server/online.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A dropped remote client holds its slot as a zombie this many milliseconds. Its address still
// matches, so late packets and ordinary connects from it are ignored instead of taking a new slot.
constexpr uint32_t kZombieMsec = 2000;
constexpr uint32_t kLobbyTimeout = 45000;
constexpr uint32_t kGameTimeout = 20000;
// Longest accepted string command, without its terminator; the copy buffer in
// SV_ExecuteUserCommand is one byte larger.
constexpr uint32_t kMaxCommand = 2047;

// The module can lower the client limit but not raise it above MAX_CLIENTS; with no module bound,
// MAX_CLIENTS applies.
int max_slots() { return ge ? std::min(ge->max_clients, MAX_CLIENTS) : MAX_CLIENTS; }

// Turns the characters that would break a "\key\value" text or a line into spaces.
void info_value(const char *in, char *out, size_t size) {
    // A backslash becomes a slash, not a space, so the map "a\b" is sent as "a/b" and cannot start
    // a new key. Null input gives an empty text, and longer input is cut to size - 1 characters.
    size_t n = 0;
    for (; in && *in && n + 1 < size; ++in)
        out[n++] = (*in == '\n' || *in == '\r') ? ' ' : (*in == '\\' ? '/' : *in);
    out[n] = '\0';
}

// Answers an "info" query with one "\key\value" line. An active lobby supplies its own title, map,
// speed and slot count; otherwise they come from the map configstring, the cvars and the client
// limit.
void SV_LanInfo(const netadr_t *from) {
    if (!from || (sv.state != ss_lobby && sv.state != ss_game)) {
        fprintf(stderr, "SV_LanInfo: ignoring info query from %s while server state=%d\n",
                from ? NET_AdrToString(from) : "unknown", static_cast<int>(sv.state));
        return;
    }
    char hostname[80], mapname[80], speed[16], slots[16];
    const int max_clients = ge ? ge->max_clients : MAX_CLIENTS;
    if (svs.lobby.active) {
        info_value(svs.lobby.title, hostname, sizeof(hostname));
        info_value(svs.lobby.map, mapname, sizeof(mapname));
        snprintf(speed, sizeof(speed), "%u", svs.lobby.speed);
        snprintf(slots, sizeof(slots), "%u", svs.lobby.slot_count);
    } else {
        info_value(sv.configstrings[CS_MAPNAME], mapname, sizeof(mapname));
        info_value(Cvar_String("sv_hostname", "Quillmoor"), hostname, sizeof(hostname));
        info_value(Cvar_String("sv_game_speed", "2"), speed, sizeof(speed));
        snprintf(slots, sizeof(slots), "%u", static_cast<unsigned>(max_clients));
    }
    // Zombie and free slots do not count as players.
    unsigned players = 0;
    for (uint32_t i = 0; i < svs.num_clients; ++i)
        players += svs.clients[i].state == cs_connected || svs.clients[i].state == cs_spawned;
    char suffix[64] = "";
    if (sv.state == ss_game && svs.rejoin_game) {
        unsigned away = 0;
        for (const rejoin_player_t &r : svs.rejoin_players)
            away += r.away != 0;
        // Lets a dropped player recognise a game to return to. With rejoin_game 0x2a and one
        // player away the suffix is "\game\000000000000002a\away\1".
        snprintf(suffix, sizeof(suffix), "\\game\\%016llx\\away\\%u", static_cast<unsigned long long>(svs.rejoin_game),
                 away);
    }
    Netchan_OutOfBandPrint(NS_SERVER, from, "info\n\\hostname\\%s\\mapname\\%s\\players\\%u\\maxplayers\\%u\\speed\\%s\\slots\\%s%s",
                           hostname[0] ? hostname : "Quillmoor", mapname, players, static_cast<unsigned>(max_clients),
                           speed, slots, suffix);
}

// Handles a packet that starts with four 0xff bytes. SV_ProcessPacket has checked that more than
// three bytes are present, so cursize - 4 cannot wrap below zero. Text beyond 255 characters is
// cut.
void SV_ConnectionlessPacket(const netadr_t *from, sizebuf_t *msg) {
    char text[256];
    const uint32_t length = std::min<uint32_t>(msg->cursize - 4, sizeof(text) - 1);
    memcpy(text, msg->data + 4, length);
    text[length] = '\0';
    const char *userinfo = "";
    if (char *newline = strchr(text, '\n')) {
        *newline = '\0';
        // The first line holds the command and its numbers; all that follows the first newline is
        // the userinfo.
        userinfo = newline + 1;
    }
    char word[32] = "";
    int protocol = 0;
    unsigned challenge = 0;
    // Numbers that are not given keep their zero, so a bare "info" leaves protocol and challenge
    // at 0. The width 31 leaves room for the terminator in word.
    sscanf(text, "%31s %d %u", word, &protocol, &challenge);

    if (strcmp(word, "connect") == 0) {
        if (protocol != QLM_PROTOCOL_VERSION) {
            fprintf(stderr, "SV_ConnectionlessPacket: client protocol %d does not match %d\n", protocol,
                    QLM_PROTOCOL_VERSION);
            return;
        }
        fprintf(stderr, "SV_ConnectionlessPacket: connect from %s\n", from ? NET_AdrToString(from) : "unknown");
        // Only IP clients keep their challenge. The 0 passed for others makes SV_ReplyConnect
        // leave the number out and SV_DirectConnect treat each repeated connect as a fresh start.
        SV_DirectConnect(from, userinfo, from && from->type == NA_IP ? challenge : 0);
    } else if (strcmp(word, "info") == 0) {
        SV_LanInfo(from);
    } else if (strcmp(word, "getmap") == 0 && protocol == QLM_PROTOCOL_VERSION && from) {
        // For "getmap" the third field is not a connect challenge but the number handed on to the
        // map transfer.
        SV_MapTransferRequest(from, challenge);
    }
}

void clear_acks(client_t *cl) { memset(cl->acked, 0, sizeof(cl->acked)); }

// Being connected covers clients before and after spawning, but not zombies. The parse loop and
// the drop code rely on that.
bool connected(const client_t *cl) { return cl->state == cs_connected || cl->state == cs_spawned; }

// Reads both words before any test, so the message stays aligned on the next kind byte even when
// the camera input is then dropped.
void parse_camera(sizebuf_t *msg, client_t *cl) {
    client_input_t input{};
    input.kind = INPUT_CAMERA;
    input.words[0] = static_cast<uint32_t>(MSG_ReadLong(msg));
    input.words[1] = static_cast<uint32_t>(MSG_ReadLong(msg));
    if (!std::isfinite(input.values[0]) || !std::isfinite(input.values[1]))
        return;  // as a camera input record would be refused
    if (cl->state == cs_spawned && cl->edict)
        ge->ClientInput(cl->edict, &input);
}

}  // namespace

// Reuses the lowest free slot before it raises num_clients: with three slots in use and slot 1
// free it returns slot 1. The slot is not marked as taken, so the caller must set its state before
// anyone asks for another. Null means the server is full.
client_t *SV_TakeClientSlot() {
    for (uint32_t i = 0; i < svs.num_clients; ++i)
        if (svs.clients[i].state == cs_free)
            return &svs.clients[i];
    if (svs.num_clients < static_cast<uint32_t>(max_slots()))
        return &svs.clients[svs.num_clients++];
    return nullptr;
}

// Every loopback address matches, as there is one local client. IP clients must also agree on the
// port, so two players behind one address stay apart. Any other type matches nothing, not even
// itself.
bool SV_SameAddress(const netadr_t &a, const netadr_t &b) {
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case NA_LOOPBACK:
        return true;
    case NA_IP:
        return memcmp(a.ip, b.ip, 4) == 0 && a.port == b.port;
    case NA_ONLINE:
        return strcmp(a.id, b.id) == 0;
    default:
        return false;
    }
}

// Clearing comes first, as it would undo the fields set after it. last_message starts at the
// present time so that the time-out counts from the connect.
void SV_FillNewClient(client_t *cl, const netadr_t *from, const char *userinfo, uint32_t challenge) {
    SV_ClearClient(cl, false);
    cl->state = cs_connected;
    cl->delta_frame = -1;
    cl->challenge = challenge;
    cl->last_message = svs.realtime;
    SV_LobbyClientInit(cl, userinfo);
    cl->netchan.remote_address = *from;
    SV_InitClientMessage(cl);
    // Set up once, with the first client; a buffer that is already in place is left alone.
    if (!sv.multicast.data)
        SZ_Init(&sv.multicast, sv.multicast_buf, MULTICAST_SIZE);
}

// Reaps first, so an expired zombie is no longer found. A younger zombie can still be returned,
// and the caller must check for it.
client_t *SV_FindClientByAddr(const netadr_t *address) {
    SV_ReapZombieClients();
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        client_t &cl = svs.clients[i];
        if (cl.state != cs_free && SV_SameAddress(cl.netchan.remote_address, *address))
            return &cl;
    }
    return nullptr;
}

// Walks the key and value pairs and copies the first exact match, cut to size - 1 characters. In
// "\name\Ann\race\2" the key "race" skips "name" and "Ann" and yields "2". Without a match out is
// the empty string.
void SV_UserinfoValue(const char *userinfo, const char *key, char *out, int size) {
    if (size <= 0)
        return;
    out[0] = '\0';
    const char *p = userinfo ? userinfo : "";
    if (*p == '\\')
        ++p;
    while (*p) {
        const char *key_end = strchr(p, '\\');
        // A last key with no backslash after it has no value, so the search ends.
        if (!key_end)
            return;
        const char *value = key_end + 1;
        const char *value_end = strchr(value, '\\');
        if (!value_end)
            value_end = value + strlen(value);
        if (static_cast<size_t>(key_end - p) == strlen(key) && strncmp(p, key, key_end - p) == 0) {
            const size_t n = std::min<size_t>(static_cast<size_t>(value_end - value), static_cast<size_t>(size - 1));
            memcpy(out, value, n);
            out[n] = '\0';
            return;
        }
        p = *value_end ? value_end + 1 : value_end;
    }
}

void SV_LobbySanitizeText(const char *text, char *out, int size) {
    if (size <= 0)
        return;
    int n = 0;
    for (const char *p = text ? text : ""; *p && n < size - 1; ++p) {
        // The unsigned cast keeps bytes from 128 up, such as those of UTF-8 names; as negative
        // chars they would fail the test against 32 and be lost.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '"' || c == '\n' || c == '\r')
            out[n++] = ' ';
        else if (c >= 32)
            out[n++] = static_cast<char>(c);
    }
    out[n] = '\0';
}

// Falls back twice: to the server's own "name" cvar when the userinfo has no name, then to
// "Player" when cleaning leaves nothing, as with a name of control characters alone.
void SV_UserinfoName(const char *userinfo, char *out, int size) {
    char name[80];
    SV_UserinfoValue(userinfo, "name", name, sizeof(name));
    if (!name[0])
        snprintf(name, sizeof(name), "%s", Cvar_String("name", "Player"));
    SV_LobbySanitizeText(name, out, size);
    if (!out[0] && size > 0)
        snprintf(out, static_cast<size_t>(size), "Player");
}

// Echoes a nonzero challenge back to the client; 0 means that none was given.
void SV_ReplyConnect(client_t *cl) {
    if (cl->challenge)
        Netchan_OutOfBandPrint(NS_SERVER, &cl->netchan.remote_address, "client_connect %d %u", QLM_PROTOCOL_VERSION,
                               cl->challenge);
    else
        Netchan_OutOfBandPrint(NS_SERVER, &cl->netchan.remote_address, "client_connect %d", QLM_PROTOCOL_VERSION);
}

// Admits a new client or answers a repeated connect. Reaping comes first so that an expired zombie
// at the same address does not block the newcomer.
void SV_DirectConnect(const netadr_t *from, const char *userinfo, uint32_t challenge) {
    SV_ReapZombieClients();
    // Must come before the search for a known address, since a rejoin has its own path and would
    // otherwise be taken for a repeat or a new client.
    if (from->type == NA_IP && SV_RejoinRequested(userinfo)) {
        SV_RejoinConnect(from, userinfo, challenge);
        return;
    }
    client_t *known = nullptr;
    for (uint32_t i = 0; i < svs.num_clients && !known; ++i)
        if (svs.clients[i].state != cs_free && SV_SameAddress(svs.clients[i].netchan.remote_address, *from))
            known = &svs.clients[i];

    if (known) {
        if (known->state == cs_zombie)
            return;
        // A different challenge means that the client started over: its channel, delta base and
        // acknowledgements are reset, but it keeps its slot. After a connect with 77, another 77
        // is a mere retry, while 78 resets.
        if (challenge == 0 || challenge != known->challenge) {
            Netchan_Reset(&known->netchan);
            known->delta_frame = -1;
            clear_acks(known);
            known->last_message = svs.realtime;
            known->challenge = challenge;
            SV_ReplyConnect(known);
        } else if (known->netchan.incoming_sequence == 0) {
            SV_ReplyConnect(known);  // the reply may have been lost
        }
        return;
    }

    const bool online_peer = from->type == NA_ONLINE;
    // Online peers get in only during the lobby. With online_mode set, IP clients are refused in
    // every state, while the loopback client is exempt.
    if ((online_peer && sv.state != ss_lobby) ||
        (Cvar_Integer("online_mode", 0) != 0 && from->type != NA_LOOPBACK && (!online_peer || sv.state != ss_lobby))) {
        fprintf(stderr, "SV_DirectConnect: Internet games admit lobby members before match start\n");
        return;
    }
    client_t *cl = SV_TakeClientSlot();
    if (!cl) {
        fprintf(stderr, "SV_DirectConnect: server full\n");
        return;
    }
    SV_FillNewClient(cl, from, userinfo, challenge);
    // A lobby client needs a seat. Without one the slot is cleared and the count trimmed, so the
    // failed attempt leaves nothing behind.
    if (sv.state == ss_lobby && !SV_LobbyAssignClient(cl, false)) {
        fprintf(stderr, "SV_DirectConnect: no open lobby slot for %s\n", NET_AdrToString(from));
        SV_ClearClient(cl, false);
        SV_TrimClientCount();
        return;
    }
    SV_ReplyConnect(cl);
    SV_LobbyBroadcastSetup();
}

void SV_ClientConnect() {
    SV_ReapZombieClients();
    client_t *cl = &svs.clients[0];
    // Only slot 0 is checked for a live local client. When it is reused, name and channel stay and
    // just the delta base is dropped.
    const bool reuse = svs.num_clients > 0 && connected(cl) && cl->netchan.remote_address.type == NA_LOOPBACK;
    if (reuse) {
        cl->delta_frame = -1;
    } else {
        cl = SV_TakeClientSlot();
        if (!cl) {
            fprintf(stderr, "SV_ClientConnect: server full\n");
            return;
        }
        SV_ClearClient(cl, false);
        cl->state = cs_connected;
        cl->player = MAX_CLIENTS;
        cl->lobby_slot = MAX_CLIENTS;
        cl->delta_frame = -1;
        snprintf(cl->name, sizeof(cl->name), "%s", Cvar_String("name", "Player"));
        cl->netchan.remote_address.type = NA_LOOPBACK;
        cl->last_message = svs.realtime;
        SV_InitClientMessage(cl);
        fprintf(stderr, "SV_ClientConnect: connected local client over loopback\n");
    }
    // The result is ignored, so unlike a remote client the local one stays connected without a
    // seat.
    SV_LobbyAssignClient(cl, true);
    Netchan_OutOfBandPrint(NS_SERVER, &cl->netchan.remote_address, "client_connect %d", QLM_PROTOCOL_VERSION);
    SV_LobbyBroadcastSetup();
}

// Does nothing for a zombie or free slot, so a second drop has no effect. The order matters: the
// module needs the edict, and the disconnect message must be sent before the client turns zombie.
void SV_DropClientNotify(client_t *cl, bool notify) {
    if (!connected(cl))
        return;
    if (cl->state == cs_spawned && cl->edict)
        ge->ClientDisconnect(cl->edict, SV_ClientIndex(cl), notify ? 1 : 0, cl);
    SV_RejoinDrop(cl);
    if (notify) {
        MSG_WriteByte(&cl->netchan.message, svc_disconnect);
        Netchan_Transmit(NS_SERVER, &cl->netchan);
    }
    cl->state = cs_zombie;
    cl->edict = nullptr;
    cl->dropped_at = svs.realtime;
    SV_LobbyRemoveClient(cl);
    // The local client has no late packets to wait for, so its slot is freed at once. This can
    // lower num_clients while a caller is looping over the clients.
    if (cl->netchan.remote_address.type == NA_LOOPBACK) {
        SV_ClearClient(cl, false);
        SV_TrimClientCount();
    }
}

void SV_DropClient(client_t *cl) { SV_DropClientNotify(cl, true); }

void SV_ReapZombieClients() {
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        client_t &cl = svs.clients[i];
        // A lost online peer is dropped here and becomes a zombie with a fresh dropped_at, so its
        // slot is freed in a later pass.
        if (connected(&cl) && cl.netchan.remote_address.type == NA_ONLINE &&
            Online_ConnectionLost(NS_SERVER, &cl.netchan.remote_address)) {
            fprintf(stderr, "SV_ReapZombieClients: Internet peer %u departed\n", i);
            SV_DropClient(&cl);
        }
        if (cl.state == cs_zombie && svs.realtime - cl.dropped_at >= kZombieMsec)
            SV_ClearClient(&cl, false);
    }
    // Trimmed after the loop, so that the slots keep their places during it.
    SV_TrimClientCount();
}

void SV_CheckTimeouts() {
    const bool lobby = sv.state == ss_lobby;
    const uint32_t limit = lobby ? kLobbyTimeout : kGameTimeout;
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        client_t &cl = svs.clients[i];
        // Only IP clients time out by silence; online peers are caught by SV_ReapZombieClients.
        if (cl.netchan.remote_address.type != NA_IP)
            continue;
        // Outside the lobby a client that has not spawned yet is not timed.
        if (!(cl.state == cs_spawned || (lobby && cl.state == cs_connected)))
            continue;
        // In a game a client last heard at 5000 is dropped once realtime passes 25000, not at
        // 25000 itself.
        if (svs.realtime - cl.last_message > limit) {
            fprintf(stderr, "SV_CheckTimeouts: %s client %u (%s) timed out\n", lobby ? "lobby" : "game", i,
                    NET_AdrToString(&cl.netchan.remote_address));
            SV_DropClient(&cl);
        }
    }
}

void SV_ExecuteUserCommand(sizebuf_t *msg, client_t *cl) {
    const uint8_t *start = msg->data + msg->readcount;
    const uint8_t *end = static_cast<const uint8_t *>(memchr(start, 0, msg->cursize - msg->readcount));
    if (!end) {
        // Without a terminator the rest of the message cannot be split, so it is skipped and the
        // parse loop ends.
        msg->readcount = msg->cursize;
        return;
    }
    const uint32_t length = static_cast<uint32_t>(end - start);
    // Moves past the command before the length test, so an overlong one is skipped whole and the
    // next kind byte is read from the right place.
    msg->readcount += length + 1;
    if (length > kMaxCommand)
        return;

    char text[kMaxCommand + 1];
    memcpy(text, start, length + 1);
    // Static and overwritten by the next command, so a handler that keeps an argument must copy
    // it.
    static char tokens[MAX_STRING_TOKENS_SV][MAX_TOKEN_SV];
    char *argv[MAX_STRING_TOKENS_SV];
    parser_state_t state{};
    state.text = text;
    int argc = 0;
    while (argc < MAX_STRING_TOKENS_SV && ParserGetToken(&state, tokens[argc], MAX_TOKEN_SV)) {
        argv[argc] = tokens[argc];
        ++argc;
    }
    if (state.error || argc == 0)
        return;
    // The server's own commands come first; the module sees only what they did not take.
    if (SV_RunClientCommand(cl, argc, argv))
        return;
    if (cl->edict)
        ge->ClientCommand(cl->edict, argc, argv);
}

void SV_ParseClientMessage(sizebuf_t *msg, client_t *cl) {
    // The state is tested again for each part, because a command can drop the client and the rest
    // must then not run.
    while (msg->readcount < msg->cursize && connected(cl)) {
        const int kind = MSG_ReadByte(msg);
        switch (kind) {
        case clc_camera:
            parse_camera(msg, cl);
            break;
        case clc_stringcmd:
            SV_ExecuteUserCommand(msg, cl);
            break;
        // The values are read only to get past them: a count of 3 skips three shorts.
        case clc_unit_ui: {
            const int count = MSG_ReadByte(msg);
            if (count >= 1 && count <= 12)
                for (int i = 0; i < count; ++i)
                    MSG_ReadShort(msg);
            break;
        }
        case clc_input: {
            client_input_t input{};
            if (!MSG_ReadInput(msg, &input)) {
                fprintf(stderr, "SV_ParseClientMessage: invalid controller input\n");
                return;
            }
            // Camera preferences are accepted before the client spawns, provided that it has an
            // edict.
            if (cl->edict && (cl->state == cs_spawned || input.kind == INPUT_CAMERA_PREFS))
                ge->ClientInput(cl->edict, &input);
            break;
        }
        default:
            // Parts carry no length, so after an unknown kind the next one cannot be found and the
            // message is given up.
            fprintf(stderr, "Unknown message %d\n", kind);
            return;
        }
    }
}

void SV_ProcessPacket(const netadr_t *from, sizebuf_t *msg) {
    if (msg->cursize > 3 && msg->data[0] == 0xff && msg->data[1] == 0xff && msg->data[2] == 0xff &&
        msg->data[3] == 0xff) {
        SV_ConnectionlessPacket(from, msg);
        return;
    }
    client_t *cl = SV_FindClientByAddr(from);
    if (!cl || cl->state == cs_zombie)
        return;
    // Only IP packets pass through the sequenced channel, which may reject them; other transports
    // are read from the first byte. A rejected packet does not refresh last_message.
    if (from->type == NA_IP) {
        if (msg->cursize <= 7 || !Netchan_Process(&cl->netchan, msg))
            return;
        SV_AcknowledgeFrames(cl);
    } else {
        msg->readcount = 0;
    }
    cl->last_message = svs.realtime;
    SV_ParseClientMessage(msg, cl);
    // Parsing may have dropped the client.
    if (connected(cl))
        SV_FeedLoadingScreen(cl);
}
