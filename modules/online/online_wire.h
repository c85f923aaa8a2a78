// Messages between the stand-in online platform and its hub: one framed record for requests,
// replies and notifications, read defensively since the hub takes bytes from any local process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Results only the stand-in gives, beside the platform's own (server/online_sdk.h).
inline constexpr int32_t HUB_INVALID_PARAMETERS = 2;
inline constexpr int32_t HUB_NO_CONNECTION = 6;
inline constexpr int32_t HUB_ALREADY_CONFIGURED = 15;
inline constexpr int32_t HUB_NOT_CONFIGURED = 16;
inline constexpr int32_t HUB_ACCESS_DENIED = 5;  // not the lobby's owner; an invite-only lobby
inline constexpr int32_t HUB_LOBBY_FULL = 9;     // no member slot left

inline constexpr uint32_t HUB_MAX_FRAME = 65536;  // body bytes of one message
inline constexpr int HUB_FIELDS = 4;

enum hub_type_t : uint8_t { HUB_REQUEST = 1, HUB_REPLY = 2, HUB_NOTIFY = 3 };

// Operations and notifications; the names are those of the hub's log and control lines.
enum hub_op_t : uint8_t {
    HUB_HELLO = 1,        // text[0] the device key: a process keeps one device
    HUB_DEVICE_ID,        // create the device id
    HUB_LOGIN,            // reply: text[0] user, num[0] continuance
    HUB_CREATE_USER,      // num[0] continuance; reply: text[0] user
    HUB_RELAY,            // num[0] relay control
    HUB_QUEUES,           // num[0] incoming, num[1] outgoing bytes
    HUB_CREATE_LOBBY,     // num[0] max members, num[1] permission, text[0] bucket; reply: text[0] lobby
    HUB_DESTROY_LOBBY,    // text[0] lobby; reply: text[0] lobby
    HUB_JOIN_LOBBY,       // text[0] lobby; reply: text[0] lobby
    HUB_LEAVE_LOBBY,      // text[0] lobby; reply: text[0] lobby
    HUB_UPDATE_LOBBY,     // data: one lobby record (permission -1 and max members 0 keep theirs)
    HUB_LOBBY_DETAILS,    // text[0] lobby; reply: data one lobby record
    HUB_SEARCH,           // text[0] bucket, num[0] least free slots (-1 any), num[1] max results; reply: data records
    HUB_P2P_ACCEPT,       // text[0] remote user
    HUB_P2P_CLOSE,        // text[0] remote user (empty: every connection)
    HUB_P2P_SEND,         // text[0] remote user, text[1] socket, num[0] channel, data the packet
    HUB_AUTH_EXPIRATION,  // notification: text[0] user
    HUB_LOGIN_STATUS,     // notification: text[0] user, num[0] previous, num[1] current
    HUB_MEMBER_STATUS,    // notification: text[0] lobby, text[1] member, num[0] status
    HUB_LOBBY_UPDATE,     // notification: text[0] lobby
    // Peer notifications carry text[0] the remote user, text[1] the socket, text[2] the local user.
    HUB_P2P_REQUEST,      // notification: the remote user sends and waits for our accept
    HUB_P2P_ESTABLISHED,  // notification: num[0] 0 new or 1 reconnection, num[1] network type
    HUB_P2P_CLOSED,       // notification: num[0] reason
    HUB_P2P_PACKET,       // notification: num[0] channel, data the packet
    HUB_OP_COUNT
};

const char *Hub_OpName(uint8_t op);  // null for an unknown op
int Hub_OpByName(const char *name);  // -1 when unknown
inline bool Hub_OpIsRequest(int op) { return op > HUB_HELLO && op < HUB_AUTH_EXPIRATION; }
inline constexpr uint32_t HUB_MAX_PACKET = 1170;  // bytes of one peer packet

struct hub_msg_t {
    uint8_t type = 0;
    uint8_t op = 0;
    uint32_t seq = 0;
    int32_t result = 0;
    int64_t num[HUB_FIELDS] = {};
    std::string text[HUB_FIELDS];
    std::string data;
};

// Appends one framed message to out.
void Hub_Encode(const hub_msg_t &msg, std::string *out);
// One message from the front of bytes: 1 and its length in *used when complete, 0 when more bytes
// are needed, -1 when the bytes are no message (the stream is then unusable).
int Hub_Decode(const uint8_t *bytes, size_t length, hub_msg_t *msg, size_t *used);

// A lobby as the hub keeps it and hands it out (details, search results, modifications).
inline constexpr uint32_t HUB_MAX_MEMBERS = 64;
inline constexpr uint32_t HUB_MAX_ATTRIBUTES = 64;
inline constexpr uint32_t HUB_MAX_LOBBIES = 200;  // records in one reply
inline constexpr size_t HUB_MAX_KEY = 63;         // bytes of an attribute key
inline constexpr size_t HUB_MAX_TEXT = 255;       // bytes of a text, an id or a bucket

struct hub_attribute_t {
    std::string key;
    int32_t type = 0;  // SDK_ATTRIBUTE_INT64 or SDK_ATTRIBUTE_STRING
    int64_t number = 0;
    std::string text;
};
struct hub_lobby_t {
    std::string id, owner, bucket;
    int32_t permission = 0;
    uint32_t max_members = 0;
    std::vector<std::string> members;
    std::vector<hub_attribute_t> attributes;
};

// Appends the records; decoding takes a whole block and keeps every size within the limits above
// (false otherwise, with nothing kept).
void Hub_EncodeLobbies(const std::vector<hub_lobby_t> &lobbies, std::string *out);
bool Hub_DecodeLobbies(const std::string &data, std::vector<hub_lobby_t> *out);
