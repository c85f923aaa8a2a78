// The table of servers found on the local network for the menu: the broadcast query, the rows
// that "info" replies fill in place, connecting to a row, and online rooms in the same row form.
#include "client/client.h"
#include "client/cl_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_services.h"
#include "common/cvar.h"
#include "server/online.h"

// A refresh empties the table and broadcasts "info"; each reply then finds its row by address text
// and fills, updates or removes it. Rows stay packed from 0 to cl_num_lan_servers - 1, and the
// menu reads them by index as copies. An index holds only until the next refresh or removal.
// Online rooms never enter the table: they are converted on request into the same struct.
lanserver_t cl_lan_servers[MAX_LAN_SERVERS];
int cl_num_lan_servers;

namespace {

constexpr int kNumberText = 128;  // decimal text of a count, at most 127 characters

// The value after "\key\" up to the next backslash or the end, cut to the destination.
void InfoValue(const char *info, const char *key, char *out, size_t size) {
    // Emptied first, so a missing key reads as "" and InfoNumber turns it into 0.
    out[0] = '\0';
    char pattern[64];
    snprintf(pattern, sizeof(pattern), "\\%s\\", key);
    // The backslashes on both sides keep "map" from matching inside "\mapname\". With
    // "\hostname\Den\players\2" and the key "players", the value starts after the second backslash
    // and runs to the end, giving "2".
    const char *start = strstr(info, pattern);
    if (!start)
        return;
    start += strlen(pattern);
    const char *end = strchr(start, '\\');
    size_t length = end ? static_cast<size_t>(end - start) : strlen(start);
    // The destination must hold at least one byte, because size - 1 is unsigned and the terminator
    // needs room.
    if (length > size - 1)
        length = size - 1;
    memcpy(out, start, length);
    out[length] = '\0';
}

int InfoNumber(const char *info, const char *key) {
    char text[kNumberText];
    InfoValue(info, key, text, sizeof(text));
    return atoi(text);
}

int FindRow(const char *address) {
    for (int i = 0; i < cl_num_lan_servers; ++i)
        if (strcmp(cl_lan_servers[i].address, address) == 0)
            return i;
    return -1;
}

void RemoveRow(int index) {
    // Closes the gap so that rows stay packed. With 5 rows and index 1, rows 2 to 4 move down, the
    // count becomes 4 and the stale row 4 is zeroed.
    memmove(&cl_lan_servers[index], &cl_lan_servers[index + 1],
            sizeof(lanserver_t) * static_cast<size_t>(cl_num_lan_servers - index - 1));
    --cl_num_lan_servers;
    memset(&cl_lan_servers[cl_num_lan_servers], 0, sizeof(lanserver_t));
}

}  // namespace

void CL_AddLANServer(const netadr_t *from, const char *info) {
    const char *address = NET_AdrToString(from);
    char game[17];
    InfoValue(info, "game", game, sizeof(game));
    rejoin_t ticket;
    // The ticket itself is dropped here; only whether one exists matters for the row.
    // CL_LANConnectServer looks it up again.
    const bool rejoinable = game[0] && CL_RejoinFind(game, &ticket);
    int row = FindRow(address);
    // An empty game value lists the server as open to anyone, and a game with a ticket is listed
    // as rejoinable. A game without one also loses the row it had from an earlier reply.
    if (game[0] && !rejoinable) {
        if (row >= 0)
            RemoveRow(row);  // a game in progress that this player cannot rejoin
        return;
    }
    if (row < 0) {
        // Checked for new addresses only, so servers already listed keep updating when the table
        // is full.
        if (cl_num_lan_servers >= MAX_LAN_SERVERS) {
            fprintf(stderr, "CL_AddLANServer: ignoring %s, LAN server list is full\n", address);
            return;
        }
        row = cl_num_lan_servers++;
        memset(&cl_lan_servers[row], 0, sizeof(lanserver_t));
        snprintf(cl_lan_servers[row].address, sizeof(cl_lan_servers[row].address), "%s", address);
    }
    lanserver_t &s = cl_lan_servers[row];
    snprintf(s.game, sizeof(s.game), "%s", game);
    s.rejoinable = rejoinable;
    InfoValue(info, "hostname", s.hostname, sizeof(s.hostname));
    if (!s.hostname[0])
        snprintf(s.hostname, sizeof(s.hostname), "Quillmoor");
    InfoValue(info, "mapname", s.mapname, sizeof(s.mapname));
    s.players = InfoNumber(info, "players");
    s.maxplayers = InfoNumber(info, "maxplayers");
    s.speed = InfoNumber(info, "speed");
    s.slots = InfoNumber(info, "slots");
}

void CL_LANRefreshServers() {
    // Cleared before the socket is tried, so a failed open leaves an empty list rather than old
    // servers.
    memset(cl_lan_servers, 0, sizeof(cl_lan_servers));
    cl_num_lan_servers = 0;
    if (!NET_IsConfigured(NS_CLIENT)) {
        fprintf(stderr, "CL_LANRefreshServers: opening client UDP socket for LAN queries\n");
        if (!NET_OpenIP(NS_CLIENT)) {
            fprintf(stderr, "CL_LANRefreshServers: client UDP socket is closed, cannot query LAN servers\n");
            return;
        }
    }
    int port = Cvar_Integer("game_port", PORT_SERVER);
    // The range is checked before the cast to 16 bits, where 70000 would turn into port 4464.
    if (port < 1 || port > 65535)
        port = PORT_SERVER;
    netadr_t to{};
    to.type = NA_BROADCAST;
    memset(to.ip, 255, sizeof(to.ip));
    to.port = NET_PortToNet(static_cast<uint16_t>(port));
    Netchan_OutOfBandPrint(NS_CLIENT, &to, "info");
}

int CL_LANNumServers() { return cl_num_lan_servers; }

bool CL_LANServer(int index, lanserver_t *out) {
    if (!out || index < 0 || index >= cl_num_lan_servers)
        return false;
    *out = cl_lan_servers[index];
    return true;
}

void CL_LANConnectServer(int index) {
    if (index < 0 || index >= cl_num_lan_servers)
        return;
    const lanserver_t row = cl_lan_servers[index];  // the connect may refresh the list
    Cvar_Set("connect", row.address);
    int port = Cvar_Integer("game_port", PORT_SERVER);
    if (port < 1 || port > 65535)
        port = PORT_SERVER;
    rejoin_t ticket;
    // The ticket may have gone since the reply was stored, so it is fetched anew; without it the
    // connection is made with no ticket.
    if (row.rejoinable && CL_RejoinFind(row.game, &ticket))
        CL_ConnectRejoin(row.address, static_cast<uint16_t>(port), &ticket);
    else
        CL_ConnectRejoin(row.address, static_cast<uint16_t>(port), nullptr);
}

bool CL_OnlineGame(int index, lanserver_t *out) {
    online_game_t game;
    // The negative test must come before the cast, which would turn -1 into a huge index.
    if (!out || index < 0 || !Online_Game(static_cast<uint32_t>(index), &game))
        return false;
    static constexpr uint8_t kMapState[] = {3, 1, 2, 4};  // same, downloadable, different, unavailable
    memset(out, 0, sizeof(*out));
    // For an online room the address field carries the room's id, not a network address.
    snprintf(out->address, sizeof(out->address), "%s", game.id);
    snprintf(out->hostname, sizeof(out->hostname), "%s", game.name);
    snprintf(out->mapname, sizeof(out->mapname), "%s", game.map);
    snprintf(out->host, sizeof(out->host), "%s", game.host);
    out->players = game.players;
    out->maxplayers = game.max_players;
    out->speed = game.speed;
    out->slots = game.slots;
    out->created = static_cast<int32_t>(game.created);
    // The table yields 1 to 4, which leaves 0 for a state outside it: state 0 becomes 3, state 4
    // becomes 0.
    out->map_state = game.map_state < 4 ? kMapState[game.map_state] : 0;
    return true;
}
