// Rejoin: the game id and personal tickets of a network game, seats held for players who lost
// the connection, their return through a connect that presents the ticket, and seats given up.
//
// Ids and tokens each come straight from the operating system's random source, so no ticket
// can be worked out from the game id that "info" publishes or from another player's ticket.
#include "server/sv_local.h"

#include "common/cvar.h"
#include "platform/sys_random.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kGameEnded = "This game has ended.";
constexpr const char *kUnknownPlayer = "The host does not know this player in this game.";
constexpr const char *kSeatGivenUp = "The host gave up your slot; the game went on without you.";
constexpr const char *kNoConnection = "The game has no free connection.";
constexpr uint64_t kMinuteMsec = 60000;
constexpr int kRandomTries = 4;

bool connected(const client_t &cl) { return cl.state == cs_connected || cl.state == cs_spawned; }

// A game id of 0 means that none was drawn, which turns rejoining off.
bool rejoin_game_running() { return sv.state == ss_game && svs.rejoin_game != 0; }

// A seat that a client of the table may hold a ticket for: IPv4, a map player, not given up.
rejoin_player_t *ticket_seat(const client_t *cl) {
    // The player number is checked before it is used as an index into the seats; loopback and
    // online clients get null here.
    if (!rejoin_game_running() || cl->player < 0 || cl->player >= MAX_CLIENTS ||
        cl->netchan.remote_address.type != NA_IP)
        return nullptr;
    rejoin_player_t *seat = &svs.rejoin_players[cl->player];
    return seat->given_up ? nullptr : seat;
}

// The whole text as hexadecimal; 0 for anything else.
uint64_t parse_hex(const char *text) {
    uint64_t value = 0;
    const char *end = text + strlen(text);
    const auto [at, error] = std::from_chars(text, end, value, 16);
    // Trailing characters and overflow give 0 as well: "1f" is 31, "1fz" is 0. Callers can rely on
    // 0 never being a valid id or token.
    return error == std::errc() && at == end ? value : 0;
}

int minutes_held() { return Cvar_Integer("sv_rejoin_minutes", 10); }

// State 0 reports a player away with the minutes held, 1 a player back, 2 a seat given up.
void tell_module(uint32_t player, int32_t state, int32_t minutes) {
    if (ge && ge->PlayerConnection)
        ge->PlayerConnection(static_cast<int32_t>(player), state, minutes);
}

void write_ticket(client_t *cl, const rejoin_player_t &seat) {
    // Sixteen digits with leading zeros plus the terminator, the form that parse_hex reads back.
    char game[17], token[17];
    snprintf(game, sizeof(game), "%016llx", static_cast<unsigned long long>(svs.rejoin_game));
    snprintf(token, sizeof(token), "%016llx", static_cast<unsigned long long>(seat.token));
    sizebuf_t *reliable = Netchan_Reliable(&cl->netchan);
    MSG_WriteByte(reliable, svc_rejoin);
    MSG_WriteString(reliable, game);
    MSG_WriteString(reliable, token);
    MSG_WriteString(reliable, seat.name);
}

// Drops every client left at the sender's address, zombies included, and frees their slots.
void free_sender_slots(const netadr_t *from) {
    SV_ReapZombieClients();
    // Each pass that drops someone is followed by another over the whole table, until one finds
    // nobody.
    for (bool found = true; found;) {
        found = false;
        for (uint32_t i = 0; i < svs.num_clients; ++i) {
            client_t &cl = svs.clients[i];
            if (cl.state == cs_free || !SV_SameAddress(cl.netchan.remote_address, *from))
                continue;
            SV_DropClientNotify(&cl, false);
            SV_ClearClient(&cl, false);
            found = true;
        }
    }
    SV_TrimClientCount();
}

}  // namespace

uint64_t SV_RejoinRandom() {
    for (int i = 0; i < kRandomTries; ++i) {
        uint64_t value = 0;
        if (!Sys_RandomBytes(&value, sizeof(value)))
            break;
        // Zero stands for "none" everywhere here, so it is drawn again, up to kRandomTries times;
        // a failing source ends the attempts at once.
        if (value != 0)
            return value;
    }
    fprintf(stderr, "SV_Rejoin: the random source failed; no rejoin id is drawn\n");
    return 0;
}

void SV_RejoinReset(bool draw) {
    svs.rejoin_game = 0;
    memset(svs.rejoin_players, 0, sizeof(svs.rejoin_players));
    for (rejoin_player_t &seat : svs.rejoin_players)
        seat.client = MAX_CLIENTS;
    if (draw)
        svs.rejoin_game = SV_RejoinRandom();
}

// Tells only whether a ticket is presented; SV_RejoinFind decides whether it is valid.
bool SV_RejoinRequested(const char *userinfo) {
    char token[REJOIN_FIELD + 1];
    SV_UserinfoValue(userinfo, "rejoin", token, sizeof(token));
    return token[0] != '\0';
}

// Returns the seat's index, or MAX_CLIENTS with the reason for the refusal. The reason means
// something only when no seat is returned.
uint32_t SV_RejoinFind(const char *userinfo, const char **reason) {
    char game[REJOIN_FIELD + 1], token[REJOIN_FIELD + 1], name[80];
    SV_UserinfoValue(userinfo, "game", game, sizeof(game));
    SV_UserinfoValue(userinfo, "rejoin", token, sizeof(token));
    SV_UserinfoName(userinfo, name, sizeof(name));
    *reason = kGameEnded;
    if (!rejoin_game_running() || parse_hex(game) != svs.rejoin_game)
        return MAX_CLIENTS;
    *reason = kUnknownPlayer;
    const uint64_t wanted = parse_hex(token);
    // Seats without a ticket hold token 0, so an unreadable token must be turned away before the
    // search or it could match one of them.
    if (wanted == 0)
        return MAX_CLIENTS;
    for (uint32_t i = 0; i < MAX_CLIENTS; ++i) {
        const rejoin_player_t &seat = svs.rejoin_players[i];
        // Both the token and the name stored with it must match.
        if (seat.token != wanted || strcmp(seat.name, name) != 0)
            continue;
        if (!seat.given_up)
            return i;
        *reason = kSeatGivenUp;
    }
    return MAX_CLIENTS;
}

void SV_RejoinRefuse(const netadr_t *address, uint32_t challenge, const char *reason) {
    fprintf(stderr, "SV_Rejoin: refused %s: %s\n", NET_AdrToString(address), reason);
    Netchan_OutOfBandPrint(NS_SERVER, address, "client_reject %d %u\n%s", QLM_PROTOCOL_VERSION, challenge, reason);
}

void SV_RejoinClaim(uint32_t player, client_t *cl) {
    rejoin_player_t &seat = svs.rejoin_players[player];
    seat.client = SV_ClientIndex(cl);
    // The seat stays marked away until SV_RejoinBegin, so restarting the time here gives a
    // returning player the full hold to finish connecting.
    seat.left_at = svs.realtime;
}

void SV_RejoinConnect(const netadr_t *from, const char *userinfo, uint32_t challenge) {
    const char *reason = nullptr;
    const uint32_t player = SV_RejoinFind(userinfo, &reason);
    if (player >= MAX_CLIENTS) {
        SV_RejoinRefuse(from, challenge, reason);
        return;
    }
    // The same request again (the reply was lost): answer it while nothing has come over the channel.
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        client_t &cl = svs.clients[i];
        if (connected(cl) && SV_SameAddress(cl.netchan.remote_address, *from) &&
            cl.player == static_cast<int32_t>(player) && cl.challenge != 0 && cl.challenge == challenge) {
            // Once a packet has arrived over the channel the client has had its reply, so a late
            // duplicate is ignored.
            if (cl.netchan.incoming_sequence == 0)
                SV_ReplyConnect(&cl);
            return;
        }
    }
    rejoin_player_t &seat = svs.rejoin_players[player];
    // The player's old connection may still look alive; it has to go before the seat gets a new
    // one.
    if (seat.client >= 0 && seat.client < MAX_CLIENTS && connected(svs.clients[seat.client])) {
        client_t &old = svs.clients[seat.client];
        SV_DropClientNotify(&old, !SV_SameAddress(old.netchan.remote_address, *from));
    }
    // Done before a slot is taken, so that one left over from this same address can be used again.
    free_sender_slots(from);
    // Dropping the old connection may have given the seat up (no time held): it stays given up.
    if (seat.given_up) {
        SV_RejoinRefuse(from, challenge, kSeatGivenUp);
        return;
    }
    client_t *cl = SV_TakeClientSlot();
    if (!cl) {
        SV_RejoinRefuse(from, challenge, kNoConnection);
        return;
    }
    SV_FillNewClient(cl, from, userinfo, challenge);
    // The player number and lobby slot come from the seat, not from the request, so the player
    // returns to the same place.
    cl->player = static_cast<int32_t>(player);
    cl->lobby_slot = seat.lobby_slot;
    SV_RejoinClaim(player, cl);
    fprintf(stderr, "SV_DirectConnect: %s rejoins as player %u from %s\n", cl->name, player, NET_AdrToString(from));
    SV_ReplyConnect(cl);
}

void SV_RejoinBegin(client_t *cl) {
    rejoin_player_t *seat = ticket_seat(cl);
    if (!seat)
        return;
    // Read before the mark is cleared, because the module is told of a return only if the player
    // had been away.
    const bool was_away = seat->away != 0;
    // The first time, the token is drawn and the name and lobby slot are stored beside it; later
    // calls send the same ticket again, so it stays valid for further returns.
    if (seat->token == 0) {
        const uint64_t token = SV_RejoinRandom();
        if (token == 0)
            return;  // no ticket rather than a guessable one
        seat->token = token;
        seat->lobby_slot = cl->lobby_slot;
        snprintf(seat->name, sizeof(seat->name), "%s", cl->name);
    }
    seat->away = 0;
    seat->client = SV_ClientIndex(cl);
    write_ticket(cl, *seat);
    if (was_away) {
        fprintf(stderr, "SV_Rejoin: player %u (%s) rejoined\n", static_cast<unsigned>(cl->player), seat->name);
        tell_module(static_cast<uint32_t>(cl->player), 1, 0);
    }
}

void SV_RejoinDrop(client_t *cl) {
    rejoin_player_t *seat = ticket_seat(cl);
    if (!seat)
        return;
    const uint32_t player = static_cast<uint32_t>(cl->player);
    const int minutes = minutes_held();
    if (seat->token != 0) {
        // Another client has claimed the seat by now, so the end of this older connection must not
        // release it.
        if (seat->client != SV_ClientIndex(cl))
            return;
        seat->client = MAX_CLIENTS;
        seat->left_at = svs.realtime;
        // The player was lost again before SV_RejoinBegin: the hold starts anew, but the module
        // already knows of the absence.
        if (seat->away)
            return;
        // With no minutes to hold, the seat is given up at once, as it is for a player who never
        // got a ticket.
        if (minutes > 0) {
            seat->away = 1;
            fprintf(stderr, "SV_Rejoin: player %u (%s) lost connection; the slot is held for %u minutes\n", player,
                    seat->name, static_cast<unsigned>(minutes));
            tell_module(player, 0, minutes);
            return;
        }
    } else if (!seat->name[0]) {
        snprintf(seat->name, sizeof(seat->name), "%s", cl->name);  // for the line that gives it up
    }
    SV_RejoinGiveUp(player);
}

void SV_RejoinGiveUp(uint32_t player) {
    if (player >= MAX_CLIENTS)
        return;
    rejoin_player_t &seat = svs.rejoin_players[player];
    const int32_t holder = seat.client;
    // Marked before the client is dropped: ticket_seat then returns null, so a SV_RejoinDrop for
    // this client does nothing and cannot lead back here.
    seat.given_up = 1;
    seat.away = 0;
    seat.client = MAX_CLIENTS;
    // The slot may serve someone else by now, so its client is dropped only if it still plays this
    // seat's player.
    if (holder >= 0 && holder < MAX_CLIENTS && connected(svs.clients[holder]) &&
        svs.clients[holder].player == static_cast<int32_t>(player))
        SV_DropClient(&svs.clients[holder]);
    fprintf(stderr, "SV_Rejoin: player %u (%s) did not come back; the slot is given up\n", player, seat.name);
    tell_module(player, 2, 0);
}

void SV_RejoinFrame() {
    if (!rejoin_game_running())
        return;
    // Negative minutes count as 0. The product is taken in 64 bits because a large setting, such
    // as 100000 minutes, would overflow 32.
    const uint64_t limit = static_cast<uint64_t>(std::max(minutes_held(), 0)) * kMinuteMsec;
    for (uint32_t i = 0; i < MAX_CLIENTS; ++i) {
        const rejoin_player_t &seat = svs.rejoin_players[i];
        // The time away must exceed the limit: left at 5000 with 10 minutes held, the seat goes
        // once realtime passes 605000. The subtraction is done in 32 bits first, so it survives a
        // wrap of the clock.
        if (seat.away && !seat.given_up && static_cast<uint64_t>(svs.realtime - seat.left_at) > limit)
            SV_RejoinGiveUp(i);
    }
}
