// Online lobbies: hosting and publishing the hosted game, admission, searching and the listed
// rows, joining and the connection to take, members, leaving. Every completion carries the
// request serial it was asked under; one from before the latest leave only undoes itself.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/cvar.h"
#include "common/files.h"
#include "server/online_state.h"

namespace {
constexpr uint32_t kRetryDelayMs = 5000;
constexpr uint32_t kMaxMapPath = 79;
constexpr uint32_t kMaxLobbyMembers = 32;

// The serial is carried in the pointer value itself, so a request allocates nothing and its
// context must never be dereferenced.
void *serial_context() { return reinterpret_cast<void *>(static_cast<uintptr_t>(online.request_serial)); }
bool stale(void *context) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)) != online.request_serial; }

// While hosting, a refused call repeats every lobby frame: its lines go out once per change.
struct refusal_t {
    char map[256];
    int slots;
    int kind;  // 0 none, 1 metadata, 2 map change
};
refusal_t last_refusal;

// Records a new refusal and returns false, or returns true when the recorded one is the same.
// Nothing is remembered while not hosting, so those refusals are reported on each attempt.
bool refused_before(int kind, const char *map, int slots) {
    if (!online.hosting)
        return false;
    if (last_refusal.kind == kind && last_refusal.slots == slots && strcmp(last_refusal.map, map) == 0)
        return true;
    last_refusal.kind = kind;
    last_refusal.slots = slots;
    snprintf(last_refusal.map, sizeof(last_refusal.map), "%s", map);
    return false;
}

void free_peer(online_peer_t &peer) {
    for (online_assembly_t &slot : peer.slot)
        Online_ClearAssembly(&slot);
}

// A lobby that is already gone counts as left. The count drops on failure too, so a failed leave
// does not keep Online_Host and Online_Join blocked; leave_failed records it instead.
void leave_done(const char *step, const sdk_lobby_done_t *info) {
    if (online.pending_leaves)
        --online.pending_leaves;
    if (info->result == SDK_NOT_FOUND) {
        fprintf(stderr, "EOS %s: lobby already absent\n", step);
    } else if (info->result != SDK_SUCCESS) {
        Online_StepFailed(step, info->result);
        online.leave_failed = 1;
    }
}
void Online_Left(void *, const sdk_lobby_done_t *info) { leave_done("leave lobby", info); }
void Online_Destroyed(void *, const sdk_lobby_done_t *info) { leave_done("destroy lobby", info); }

// Leaves or destroys a lobby, counted as a pending leave until its completion.
void undo_lobby(const char *lobby, bool owned) {
    // Raised before the call, so a completion that runs inside it still finds its leave counted.
    ++online.pending_leaves;
    if (owned)
        OnlineSdk_LobbyDestroy(online.platform, &online.local_user, lobby, nullptr, Online_Destroyed);
    else
        OnlineSdk_LobbyLeave(online.platform, &online.local_user, lobby, nullptr, Online_Left);
}

// Clears the request flag; true when the completion is stale, its lobby (if made) then undone.
bool stale_request(void *context, const sdk_lobby_done_t *info, bool owned) {
    // The request is over whether stale or not, so the flag drops first; otherwise a leave made
    // during a request would block later searches and joins.
    online.request_in_flight = 0;
    if (!stale(context))
        return false;
    if (info->result == SDK_SUCCESS)
        undo_lobby(info->lobby, owned);
    return true;
}

void Online_Created(void *context, const sdk_lobby_done_t *info) {
    if (stale_request(context, info, true))
        return;
    if (info->result != SDK_SUCCESS) {
        Online_StepFailed("create game", info->result);
        // With hosting off, the next accepted Online_Host starts afresh, map check included, but
        // not before retry_delay is back to 0.
        online.hosting = 0;
        online.retry_delay = kRetryDelayMs;
        return;
    }
    // Online_UpdateMembers and the publishing step both do nothing while lobby_id is empty, so it
    // is stored before either is needed.
    snprintf(online.lobby_id, sizeof(online.lobby_id), "%s", info->lobby);
    online.lobby_created = static_cast<int64_t>(time(nullptr));
    // Online_Host builds its record from lobby_created. Storing the same time here keeps its next
    // comparison from seeing a change in this field.
    online.hosted.created = static_cast<uint32_t>(online.lobby_created);
    online.lobby_owner = online.local_user;
    Online_UpdateMembers();
    // The lobby was created invite-only and without attributes; the first publish adds them and
    // opens it.
    online.update_needed = 1;
}

// The in-flight flag drops even for a stale completion, because Online_Host waits for it before
// hosting again. Success leaves update_needed alone, so a change made during the update still goes
// out in the next one.
void Online_HostUpdated(void *context, const sdk_lobby_done_t *info) {
    online.update_in_flight = 0;
    if (stale(context))
        return;
    if (info->result != SDK_SUCCESS) {
        Online_StepFailed("publish game", info->result);
        online.update_needed = 1;
        online.retry_delay = kRetryDelayMs;
        return;
    }
    online.published = 1;
    Online_SetStatus(online.admission_closed ? "Internet game in progress." : "Hosting an Internet game.");
}

// One attribute of the hosted record as the platform's value.
sdk_attribute_t hosted_attribute(const online_attribute_t &a) {
    sdk_attribute_t out{};
    snprintf(out.key, sizeof(out.key), "%s", a.key);
    // Fields are reached by the byte offsets in online_attributes, so that table and the layout of
    // online_game_t must change together.
    const char *field = reinterpret_cast<const char *>(&online.hosted) + a.offset;
    if (a.kind == ONLINE_ATTRIBUTE_TEXT) {
        out.type = SDK_ATTRIBUTE_STRING;
        // The precision limits the read to the field's own size, even if the text fills it without
        // a terminator.
        snprintf(out.text, sizeof(out.text), "%.*s", static_cast<int>(a.size), field);
    } else {
        out.type = SDK_ATTRIBUTE_INT64;
        // These two fields are unsigned. Read as int32_t, a CRC of 0xFFFFFFFF would widen to -1;
        // read this way it is published as 4294967295.
        if (a.offset == offsetof(online_game_t, crc) || a.offset == offsetof(online_game_t, created)) {
            uint32_t v;
            memcpy(&v, field, sizeof(v));
            out.number = v;
        } else {
            int32_t v;
            memcpy(&v, field, sizeof(v));
            out.number = v;
        }
    }
    return out;
}

// Each step runs only while r is still success, and step names the last one tried, so one report
// covers every failure. A failure leaves update_needed set, and Online_LobbySteps tries again once
// the delay has run out.
void publish() {
    sdk_lobby_modification *mod = nullptr;
    int32_t r = OnlineSdk_LobbyUpdateModification(online.platform, &online.local_user, online.lobby_id, &mod);
    const char *step = "edit game";
    if (r == SDK_SUCCESS) {
        step = "set admission";
        r = OnlineSdk_ModificationSetPermission(mod, online.admission_closed ? SDK_PERMISSION_INVITE_ONLY
                                                                             : SDK_PERMISSION_PUBLIC_ADVERTISED);
    }
    if (r == SDK_SUCCESS) {
        step = "set member limit";
        r = OnlineSdk_ModificationSetMaxMembers(mod, static_cast<uint32_t>(online.hosted.max_players));
    }
    for (const online_attribute_t &a : online_attributes) {
        if (r != SDK_SUCCESS)
            break;
        step = "set game attribute";
        const sdk_attribute_t value = hosted_attribute(a);
        r = OnlineSdk_ModificationAddAttribute(mod, &value);
    }
    if (r != SDK_SUCCESS) {
        Online_StepFailed(step, r);
        online.retry_delay = kRetryDelayMs;
    } else {
        // Both flags are set before the call; set after it, they would overwrite what a completion
        // run inside the call had decided.
        online.update_in_flight = 1;
        online.update_needed = 0;
        OnlineSdk_LobbyUpdate(online.platform, mod, serial_context(), Online_HostUpdated);
    }
    // The handle is released on success and failure alike, and only if one was obtained.
    if (mod)
        OnlineSdk_ModificationRelease(mod);
}

// Builds listed row from one search result; false (with its line) when the lobby is not ours to list.
bool read_row(sdk_lobby_details *details, online_game_t *row) {
    sdk_lobby_info_t info{};
    const int32_t r = OnlineSdk_DetailsCopyInfo(details, &info);
    if (r != SDK_SUCCESS) {
        Online_StepFailed("read game", r);
        return false;
    }
    return Online_BuildRow(details, &info, online.bucket_id, online.include_full, row);
}

void Online_Found(void *context, const sdk_search_done_t *info) {
    online.request_in_flight = 0;
    if (stale(context))
        return;
    if (info->result != SDK_SUCCESS) {
        Online_StepFailed("search games", info->result);
        return;
    }
    // Reached only after a successful search, so a failed one leaves the earlier rows listed.
    Online_ReleaseRows();
    uint32_t count = OnlineSdk_SearchResultCount(online.search);
    if (count > ONLINE_MAX_GAMES)
        count = ONLINE_MAX_GAMES;
    for (uint32_t i = 0; i < count; ++i) {
        sdk_lobby_details *details = nullptr;
        const int32_t r = OnlineSdk_SearchCopyResult(online.search, i, &details);
        if (r != SDK_SUCCESS) {
            Online_StepFailed("read search result", r);
            continue;
        }
        // The row is built in the next free slot but counted only once accepted, so the list has
        // no gaps. If the second of three results is refused, rows 0 and 1 hold results 0 and 2.
        online_listed_t &slot = online.games[online.num_games];
        if (!read_row(details, &slot.game)) {
            OnlineSdk_DetailsRelease(details);
            continue;
        }
        // An accepted row keeps its details handle, because Online_Join joins through it.
        slot.details = details;
        ++online.num_games;
    }
    if (online.num_games)
        Online_SetStatus("%u Internet games found.", online.num_games);
    else
        Online_SetStatus("No Internet games are open right now. Create one, or refresh later.");
    online.results_fresh = 1;
}

// Clearing the request first means a search that fails is not repeated until the next refresh. The
// previous search handle is kept until now because Online_Found reads its results from it.
void search() {
    online.search_asked = 0;
    if (online.search) {
        OnlineSdk_SearchRelease(online.search);
        online.search = nullptr;
    }
    int32_t r = OnlineSdk_LobbyCreateSearch(online.platform, ONLINE_MAX_GAMES, &online.search);
    if (r != SDK_SUCCESS) {
        Online_StepFailed("create search", r);
        return;
    }
    sdk_attribute_t bucket{};
    snprintf(bucket.key, sizeof(bucket.key), "bucket");
    bucket.type = SDK_ATTRIBUTE_STRING;
    snprintf(bucket.text, sizeof(bucket.text), "%s", online.bucket_id);
    r = OnlineSdk_SearchSetParameter(online.search, &bucket, SDK_COMPARE_EQUAL);
    if (r != SDK_SUCCESS) {
        Online_StepFailed("filter search", r);
        return;
    }
    // Asking for at least one open slot makes the service leave out full lobbies; with
    // include_full set the filter is not sent.
    if (!online.include_full) {
        sdk_attribute_t open{};
        snprintf(open.key, sizeof(open.key), "minslotsavailable");
        open.type = SDK_ATTRIBUTE_INT64;
        open.number = 1;
        r = OnlineSdk_SearchSetParameter(online.search, &open, SDK_COMPARE_AT_LEAST);
        if (r != SDK_SUCCESS) {
            Online_StepFailed("filter open games", r);
            return;
        }
    }
    // Marked as running only after the filters are accepted, so the early returns above cannot
    // leave the flag stuck.
    online.request_in_flight = 1;
    Online_SetStatus("Searching Internet games...");
    online.results_fresh = 0;
    OnlineSdk_SearchFind(online.search, &online.local_user, serial_context(), Online_Found);
}

void Online_Joined(void *context, const sdk_lobby_done_t *info) {
    if (stale_request(context, info, false))
        return;
    if (info->result != SDK_SUCCESS) {
        Online_StepFailed("join game", info->result);
        // Online_Join stored the owner before asking, so a failed join has to take it back.
        online.lobby_owner = {};
        return;
    }
    snprintf(online.lobby_id, sizeof(online.lobby_id), "%s", info->lobby);
    Online_UpdateMembers();
    if (!online.lobby_id[0])
        return;  // the members made us leave
    // Taken once: Online_TakeConnection clears this flag when it is asked for the address.
    online.connection_to_take = 1;
    Online_SetStatus("Connecting to game host...");
}

bool is_member(const sdk_user_t *members, uint32_t count, const sdk_user_t &user) {
    for (uint32_t i = 0; i < count; ++i)
        if (strcmp(members[i].id, user.id) == 0)
            return true;
    return false;
}
}  // namespace

// Brings online.peers in line with the lobby: departed peers are closed and removed, new ones
// added, and the others kept with their half-built packets. If the lobby cannot be read, the peers
// stay as they were. It may call Online_Leave, so callers must check lobby_id again before relying
// on the lobby.
void Online_UpdateMembers() {
    if (!online.lobby_id[0] || !online.platform)
        return;
    sdk_lobby_details *details = nullptr;
    const int32_t r = OnlineSdk_LobbyCopyDetails(online.platform, &online.local_user, online.lobby_id, &details);
    if (r != SDK_SUCCESS) {
        Online_StepFailed("read lobby", r);
        return;
    }
    const uint32_t count = OnlineSdk_DetailsMemberCount(details);
    // Checked before the copy below, because members has room for just kMaxLobbyMembers entries.
    if (count > kMaxLobbyMembers) {
        OnlineSdk_DetailsRelease(details);
        fprintf(stderr, "EOS lobby exceeds peer capacity: %u\n", count);
        Online_Leave();
        return;
    }
    sdk_user_t members[kMaxLobbyMembers];
    uint32_t known = 0;
    // The index advances only for a readable member with an id, so a failed entry is overwritten
    // and members stays packed.
    for (uint32_t i = 0; i < count; ++i)
        if (OnlineSdk_DetailsMember(details, i, &members[known]) == SDK_SUCCESS && members[known].id[0])
            ++known;
    OnlineSdk_DetailsRelease(details);

    // After a removal i stays put, because the last peer has moved into that place and needs its
    // own check. With A, B, C and A gone, C moves to 0 and is tested next, then B.
    for (uint32_t i = 0; i < online.num_peers;) {
        online_peer_t &peer = online.peers[i];
        if (is_member(members, known, peer.user)) {
            ++i;
            continue;
        }
        const int32_t closed = OnlineSdk_P2PCloseConnection(online.platform, &online.local_user, &peer.user,
                                                            &online.socket);
        if (closed != SDK_SUCCESS)
            Online_StepFailed("close departed peer", closed);
        // The assembly buffers are freed before the entry is overwritten, or their pointers would
        // be lost.
        free_peer(peer);
        peer = online.peers[--online.num_peers];
        // The moved peer's buffer pointers now exist twice; clearing the old entry leaves a single
        // owner.
        online.peers[online.num_peers] = {};
    }
    for (uint32_t i = 0; i < known; ++i) {
        if (strcmp(members[i].id, online.local_user.id) == 0 || Online_FindPeer(members[i].id))
            continue;
        if (online.num_peers >= ONLINE_MAX_PEERS)
            break;
        online_peer_t &peer = online.peers[online.num_peers++];
        peer = {};
        peer.user = members[i];
    }
}

// The result points into online.peers. It holds only until the next Online_UpdateMembers or
// Online_Leave, since removals move entries.
online_peer_t *Online_FindPeer(const char *user) {
    for (uint32_t i = 0; i < online.num_peers; ++i)
        if (strcmp(online.peers[i].user.id, user) == 0)
            return &online.peers[i];
    return nullptr;
}

void Online_MemberChanged(void *, const sdk_member_status_t *info) {
    if (!online.lobby_id[0] || strcmp(info->lobby, online.lobby_id) != 0)
        return;
    const bool key_member =
        strcmp(info->member.id, online.local_user.id) == 0 || strcmp(info->member.id, online.lobby_owner.id) == 0;
    // The game is over for us when the lobby closes, or when we or its owner have any status other
    // than joined. A change to another member only refreshes the peers.
    if (info->status == SDK_MEMBER_CLOSED || (key_member && info->status != SDK_MEMBER_JOINED)) {
        Online_Leave();
        // Set after Online_Leave, which writes a status text of its own.
        Online_SetStatus("The Internet game has closed.");
        return;
    }
    Online_UpdateMembers();
}

void Online_LobbyChanged(void *, const sdk_lobby_updated_t *info) {
    if (online.lobby_id[0] && strcmp(info->lobby, online.lobby_id) == 0)
        Online_UpdateMembers();
}

// Starts work that other functions only flagged. Several changes made while an update is in flight
// go out as one, since publish sends whatever online.hosted holds by then.
void Online_LobbySteps() {
    if (online.hosting && online.update_needed && online.lobby_id[0] && !online.update_in_flight &&
        online.retry_delay == 0)
        publish();
    if (online.search_asked && !online.request_in_flight && !online.lobby_id[0])
        search();
}

// Made for repeated calls: the first accepted one starts hosting and asks for a lobby, and later
// ones flag a publish only when the record has changed. It does nothing while a leave is pending,
// so a new lobby is not requested before the old one is settled.
void Online_Host(const char *map, const char *title, int players, int slots, int speed) {
    if (!online.platform || !online.begun || !online.signed_in || online.pending_leaves)
        return;
    // These waits hold back only the start; while hosting, changes are still recorded and
    // published later.
    if (!online.hosting && (online.request_in_flight || online.update_in_flight || online.retry_delay))
        return;
    if (!map)
        map = "";
    // A path of 79 characters passes and one of 80 is refused. The slot limit equals the member
    // count above which Online_UpdateMembers leaves the lobby.
    if (!*map || strlen(map) > kMaxMapPath || slots < 1 || slots > static_cast<int>(kMaxLobbyMembers)) {
        if (refused_before(1, map, slots))
            return;
        Online_SetStatus("This map's room settings cannot be published.");
        fprintf(stderr, "EOS invalid game metadata\n");
        online.retry_delay = kRetryDelayMs;
        return;
    }
    if (online.hosting) {
        if (strcmp(map, online.hosted.map) != 0) {
            // Slots are passed as 0 so that a change in their number does not report the same map
            // refusal again.
            if (refused_before(2, map, 0))
                return;
            Online_SetStatus("Leave the Internet lobby before changing maps.");
            fprintf(stderr, "%s\n", online.status);
            return;
        }
    } else {
        // Holding a lobby without hosting means it was joined as a guest, and it must be left
        // first.
        if (online.lobby_id[0])
            return;
        uint32_t crc = 0;
        // The map is read once, when hosting starts; later calls reuse hosted_crc, which is valid
        // because the map cannot change while hosting.
        if (!Online_MapPathSafe(map) || !Online_MapCrc(map, &crc)) {
            Online_SetStatus("The game map is not installed.");
            fprintf(stderr, "EOS cannot read map '%s'\n", map);
            online.retry_delay = kRetryDelayMs;
            return;
        }
        online.hosting = 1;
        online.admission_closed = 0;
        // An empty record is sure to differ from the one built below, so the first publish gets
        // flagged.
        online.hosted = {};
        online.hosted_crc = crc;
    }
    // An accepted call forgets the last refusal, so the same one is reported again if it returns.
    last_refusal = {};

    online_game_t record;
    // The record is compared with memcmp, so padding and the bytes after each string's end must be
    // zero, or leftovers would look like a change.
    memset(&record, 0, sizeof(record));
    snprintf(record.name, sizeof(record.name), "%s", title && *title ? title : "Internet Game");
    snprintf(record.map, sizeof(record.map), "%s", map);
    const char *host = Cvar_String("name", "Player");
    snprintf(record.host, sizeof(record.host), "%s", host && *host ? host : "Player");
    record.players = players;
    record.max_players = slots;
    record.speed = speed;
    record.slots = slots;
    record.crc = online.hosted_crc;
    record.created = static_cast<uint32_t>(online.lobby_created);
    if (memcmp(&record, &online.hosted, sizeof(record)) != 0) {
        online.hosted = record;
        online.update_needed = 1;
    }

    // Created invite-only, so searching players do not find the game before publish has set its
    // attributes. update_needed may already be set, but publishing waits for lobby_id.
    if (!online.lobby_id[0] && !online.request_in_flight) {
        Online_SetStatus("Creating Internet game...");
        online.request_in_flight = 1;
        const sdk_lobby_create_t create = {online.local_user, static_cast<uint32_t>(slots),
                                           SDK_PERMISSION_INVITE_ONLY, online.bucket_id, false};
        OnlineSdk_LobbyCreate(online.platform, &create, serial_context(), Online_Created);
    }
}

// Only a new start of hosting opens admission again. Online_HostReady turns false at once, while
// the lobby itself closes with the next publish.
void Online_CloseAdmission() {
    if (online.hosting) {
        online.admission_closed = 1;
        online.update_needed = 1;
    }
}

// published stays set after the first success, so the two update flags are what show that a newer
// record has not been confirmed yet.
bool Online_HostReady() {
    return online.begun && online.signed_in && online.hosting && online.published && !online.update_needed &&
           !online.update_in_flight && !online.admission_closed;
}

// Only leaves a request for Online_LobbySteps, which waits until no request is running and no
// lobby is held. Resetting the map checks makes changed files be read again.
void Online_Refresh(bool include_full_games, bool reset_map_checks) {
    if (!online.begun || !online.platform)
        return;
    online.search_asked = 1;
    online.include_full = include_full_games;
    if (reset_map_checks)
        online.num_map_checks = 0;
}

uint32_t Online_NumGames() { return online.num_games; }

bool Online_Game(uint32_t index, online_game_t *out) {
    if (index >= online.num_games || !out)
        return false;
    *out = online.games[index].game;
    return true;
}

// True means the join was asked for, not that it succeeded; Online_Joined gets the outcome.
bool Online_Join(uint32_t index) {
    if (!online.platform || !online.signed_in || online.request_in_flight || online.pending_leaves ||
        online.lobby_id[0] || index >= online.num_games)
        return false;
    online_listed_t &row = online.games[index];
    const char *map = row.game.map;
    uint32_t crc = 0;
    const char *refusal = nullptr;
    if (!Online_MapPathSafe(map))
        refusal = "The host's map cannot be downloaded.";
    else if (Online_MapCrc(map, &crc))
        refusal = crc == row.game.crc ? nullptr : "The installed map differs from the host's map.";
    else if (!FS_UserMapPathValid(map))
        refusal = "The host's map cannot be downloaded.";
    else
        fprintf(stderr, "EOS joining without %s; it downloads from the host\n", map);
    if (refusal) {
        Online_SetStatus("%s", refusal);
        fprintf(stderr, "EOS %s (%s)\n", online.status, map);
        return false;
    }
    if (!row.details)
        return false;
    sdk_lobby_info_t info{};
    const int32_t r = OnlineSdk_DetailsCopyInfo(row.details, &info);
    if (r != SDK_SUCCESS) {
        Online_StepFailed("read host", r);
        return false;
    }
    // Stored before joining, because Online_Peer and Online_TakeConnection recognise the host by
    // this id.
    online.lobby_owner = info.owner;
    online.request_in_flight = 1;
    OnlineSdk_LobbyJoin(online.platform, row.details, &online.local_user, serial_context(), Online_Joined);
    return true;
}

bool Online_TakeConnection(netadr_t *out) {
    if (!online.connection_to_take || !out)
        return false;
    // Cleared before the id is checked, so an unusable one is reported once and not on each call.
    online.connection_to_take = 0;
    netadr_t address{};
    address.type = NA_ONLINE;
    const size_t length = strnlen(online.lobby_owner.id, sizeof(online.lobby_owner.id));
    if (length == 0 || length > NET_ONLINE_ID_DIGITS) {
        Online_StepFailed("read host identity", SDK_NOT_FOUND);
        return false;
    }
    // The address starts zeroed, so an id shorter than the field is followed by zeros.
    memcpy(address.id, online.lobby_owner.id, length);
    *out = address;
    return true;
}

void Online_Leave() {
    // Raised before anything else, so completions of requests made up to now count as stale.
    ++online.request_serial;
    if (online.platform && online.local_user.id[0]) {
        const int32_t r = OnlineSdk_P2PCloseConnections(online.platform, &online.local_user, &online.socket);
        if (r != SDK_SUCCESS)
            Online_StepFailed("close lobby connections", r);
        // Reads hosting before it is cleared below, since it decides between destroying the lobby
        // and leaving it.
        if (online.lobby_id[0])
            undo_lobby(online.lobby_id, online.hosting);
    }
    online.lobby_id[0] = '\0';
    online.lobby_owner = {};
    // The two in-flight flags are not reset here; their own completions clear them.
    online.begun = online.hosting = online.search_asked = online.update_needed = 0;
    online.connection_to_take = online.published = online.results_fresh = 0;
    for (uint32_t i = 0; i < online.num_peers; ++i)
        free_peer(online.peers[i]);
    online.num_peers = 0;
    Online_ReleaseRows();
    last_refusal = {};
    Online_SetStatus("Disconnected from Internet games.");
}
