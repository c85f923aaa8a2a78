// The process-wide online state `online` and the helpers the online files share. Only the main
// thread touches it: the menu imports, the main loop's pump and the platform callbacks in the pump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/online.h"
#include "server/online_sdk.h"

inline constexpr int ONLINE_KEY_MAX = 128;  // characters of one credential value
inline constexpr int ONLINE_MAP_CHECKS = 64;
inline constexpr int ONLINE_CHANNELS = 2;
inline constexpr int ONLINE_PACKET_BUDGET = 256;  // packets per channel per pump
inline constexpr uint64_t ONLINE_PACKET_QUEUE = 8388608;
inline constexpr const char *ONLINE_SOCKET_NAME = "Quillmoor";
inline constexpr int ONLINE_ROLE_CLIENT = 0;  // the socket roles: the packet layer's sides
inline constexpr int ONLINE_ROLE_SERVER = 1;
inline constexpr uint32_t ONLINE_MAX_PACKET = 262144;  // bytes of one engine packet
inline constexpr uint32_t ONLINE_FRAGMENT_HEADER = 12;  // id, total, offset (little-endian)
inline constexpr uint32_t ONLINE_FRAGMENT_DATA = 1158;  // bytes in every fragment but the last

// One partly received engine packet.
struct online_assembly_t {
    uint8_t *buffer;
    uint32_t id, total, received, age;
};

struct online_peer_t {
    sdk_user_t user;
    int32_t network;  // 1 direct, 2 relayed, 0 unknown
    uint8_t closed;
    online_assembly_t slot[ONLINE_CHANNELS];
};

struct online_listed_t {
    online_game_t game;
    sdk_lobby_details *details;
};

struct online_map_check_t {
    char map[80];
    uint32_t crc;
    uint8_t readable;
};

struct online_state_t {
    sdk_platform *platform;
    sdk_lobby_search *search;
    sdk_user_t local_user;
    sdk_user_t lobby_owner;

    uint64_t notify_request, notify_established, notify_closed;
    uint64_t notify_member, notify_lobby, notify_expired, notify_login;

    sdk_socket_t socket;

    online_listed_t games[ONLINE_MAX_GAMES];
    online_map_check_t map_checks[ONLINE_MAP_CHECKS];
    uint32_t num_map_checks;

    uint32_t num_games;
    uint32_t request_serial;  // raised by every leave; completions of an older one are stale
    uint32_t message_id;

    online_peer_t peers[ONLINE_MAX_PEERS];
    uint32_t num_peers;

    char status[ONLINE_STATUS_SIZE];
    char lobby_id[SDK_LOBBY_ID_SIZE];
    char bucket_id[64];
    online_game_t hosted;
    uint32_t hosted_crc;
    int64_t lobby_created;

    uint8_t sdk_initialized, signing_in, signed_in, begun, hosting, search_asked, update_needed;
    uint8_t request_in_flight, update_in_flight, admission_closed, connection_to_take, published;
    uint8_t leave_failed, results_fresh, include_full;

    uint32_t pending_leaves;
    int32_t packet_budget[ONLINE_CHANNELS];
    uint32_t retry_delay;
};

extern online_state_t online;

// The credentials, all required, in this order.
enum { ONLINE_KEY_PRODUCT, ONLINE_KEY_SANDBOX, ONLINE_KEY_DEPLOYMENT, ONLINE_KEY_CLIENT, ONLINE_KEY_SECRET, ONLINE_KEYS };
extern const char *const online_key_names[ONLINE_KEYS];
struct online_keys_t {
    char value[ONLINE_KEYS][ONLINE_KEY_MAX + 1];
};

// Reads eos.cfg text through read (returns bytes, 0 at the end, negative on error) into keys; false
// with *bad_key when a known key's value is longer than ONLINE_KEY_MAX. The reader holds no secret
// once it returns: its own buffers are wiped.
using online_read_fn = long (*)(void *context, char *buffer, unsigned long size);
bool Online_ParseConfig(online_read_fn read, void *context, online_keys_t *keys, int *bad_key);
// Setup steps 1-3: the file, then the environment. False with the status set and the line printed.
bool Online_ReadCredentials(online_keys_t *keys);

void Online_SetStatus(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// A failed named step: status "<step>: <result text>", printed as "EOS <status>".
void Online_StepFailed(const char *step, int32_t result);

// Called with the new status line whenever it changes (the online_check driver prints them).
using online_status_hook_t = void (*)(const char *status);
void Online_SetStatusHook(online_status_hook_t hook);

// Peer transport (online_peer.cpp): the platform's connection notifications, partial-packet ageing.
void Online_Request(void *context, const sdk_peer_request_t *info);
void Online_ConnectionEstablished(void *context, const sdk_peer_established_t *info);
void Online_ConnectionClosed(void *context, const sdk_peer_closed_t *info);
void Online_AgePackets(int msec);
void Online_ClearAssembly(online_assembly_t *slot);
// One fragment of the engine packet data (total bytes) at offset into out (SDK_MAX_PACKET bytes);
// its length, or 0 when total is outside 1..ONLINE_MAX_PACKET or offset is not below it.
uint32_t Online_WriteFragment(uint8_t *out, uint32_t id, uint32_t total, uint32_t offset, const void *data);
// Adds one fragment to slot: -1 malformed (the slot cleared), 0 incomplete, else the packet's
// size, the packet then in msg (rewound) and the slot cleared.
int Online_ReadFragment(online_assembly_t *slot, const uint8_t *fragment, uint32_t length, sizebuf_t *msg);
// The lobby member user as a peer for a socket role (server: we host; client: the user is the
// host); null otherwise.
online_peer_t *Online_Peer(const char *user, int role);

// Lobbies (online_lobby.cpp): the member and lobby notifications, the pump's lobby steps, the
// lobby's members as peers.
void Online_MemberChanged(void *context, const sdk_member_status_t *info);
void Online_LobbyChanged(void *context, const sdk_lobby_updated_t *info);
void Online_LobbySteps();
void Online_UpdateMembers();
online_peer_t *Online_FindPeer(const char *user);  // null when the user is no peer

// The lobby attributes a game is published as and listed from (online_rows.cpp).
enum { ONLINE_ATTRIBUTE_INTEGER = 0, ONLINE_ATTRIBUTE_TEXT = 4 };
struct online_attribute_t {
    const char *key;
    int32_t kind;
    size_t offset;  // of the online_game_t field
    uint32_t size;
    bool required;
};
inline constexpr int ONLINE_ATTRIBUTES = 8;
extern const online_attribute_t online_attributes[ONLINE_ATTRIBUTES];
// CRC and creation time are unsigned; the other integers fit a signed 32-bit field.
bool Online_AttributeUnsigned(const online_attribute_t &attribute);
// Stores one value into row: a text (number unused) shorter than the field, characters below 32
// turned into spaces; or an integer (text null) within its field's range. False, row untouched,
// otherwise.
bool Online_SetAttribute(online_game_t *row, const online_attribute_t *attribute, const char *text, int64_t number);
void Online_ReleaseRows();  // the rows' details handles go, the list empties
// A search result as a listed row; false, with its lines, when the lobby is not listed.
bool Online_BuildRow(sdk_lobby_details *details, const sdk_lobby_info_t *info, const char *bucket,
                     bool include_full, online_game_t *row);

// Map checks (online_map.cpp). A path that is not a plain relative map path is never opened.
bool Online_MapPathSafe(const char *map);
bool Online_MapCrc(const char *map, uint32_t *crc);  // false: unsafe, missing, empty or unreadable
uint32_t Online_MapState(const char *map, uint32_t crc);  // through the 64-entry cache
uint32_t Online_CheckMap(const char *map, uint32_t crc);  // the same without the cache
uint32_t Online_MapVerdict(const char *map, bool readable, uint32_t crc, uint32_t local_crc);

// Called at the end of every pump that has a platform (the online_check driver hosts from it).
using online_frame_hook_t = void (*)();
void Online_SetFrameHook(online_frame_hook_t hook);
