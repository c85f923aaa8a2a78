// Messages between the stand-in online platform and its hub: one framed record for requests,
// replies and notifications, read defensively since the hub takes bytes from any local process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Results only the stand-in gives, beside the platform's own (server/online_sdk.h).
inline constexpr int32_t HUB_INVALID_PARAMETERS = 2;
inline constexpr int32_t HUB_NO_CONNECTION = 6;
inline constexpr int32_t HUB_ALREADY_CONFIGURED = 15;
inline constexpr int32_t HUB_NOT_CONFIGURED = 16;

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
    HUB_AUTH_EXPIRATION,  // notification: text[0] user
    HUB_LOGIN_STATUS,     // notification: text[0] user, num[0] previous, num[1] current
    HUB_OP_COUNT
};

const char *Hub_OpName(uint8_t op);  // null for an unknown op
int Hub_OpByName(const char *name);  // -1 when unknown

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
