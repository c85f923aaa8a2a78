// Hub message framing: a little-endian u32 body length, then type, op, sequence, result, four
// numbers, four texts and a data block, each text and block with its own length.
#include "modules/online/online_wire.h"

#include <cstring>

namespace {
constexpr const char *kOpNames[HUB_OP_COUNT] = {nullptr,      "hello",  "device_id", "login",       "create_user",
                                                "relay",      "queues", "expire_auth", "login_status"};

void put(std::string *out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>(v >> (8 * i)));
}

struct reader_t {
    const uint8_t *p;
    size_t left;
    bool ok = true;
    uint64_t get(int bytes) {
        if (left < static_cast<size_t>(bytes)) {
            ok = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= static_cast<uint64_t>(p[i]) << (8 * i);
        p += bytes;
        left -= bytes;
        return v;
    }
    void text(std::string *s, int length_bytes) {
        const uint64_t n = get(length_bytes);
        if (!ok || n > left) {
            ok = false;
            return;
        }
        s->assign(reinterpret_cast<const char *>(p), n);
        p += n;
        left -= n;
    }
};
}  // namespace

const char *Hub_OpName(uint8_t op) { return op < HUB_OP_COUNT ? kOpNames[op] : nullptr; }

int Hub_OpByName(const char *name) {
    for (int op = 1; op < HUB_OP_COUNT; ++op) {
        if (strcmp(kOpNames[op], name) == 0)
            return op;
    }
    return -1;
}

void Hub_Encode(const hub_msg_t &msg, std::string *out) {
    std::string body;
    put(&body, msg.type, 1);
    put(&body, msg.op, 1);
    put(&body, msg.seq, 4);
    put(&body, static_cast<uint32_t>(msg.result), 4);
    for (int64_t n : msg.num)
        put(&body, static_cast<uint64_t>(n), 8);
    for (const std::string &t : msg.text) {
        put(&body, t.size(), 2);
        body += t;
    }
    put(&body, msg.data.size(), 4);
    body += msg.data;
    put(out, body.size(), 4);
    *out += body;
}

int Hub_Decode(const uint8_t *bytes, size_t length, hub_msg_t *msg, size_t *used) {
    if (length < 4)
        return 0;
    reader_t frame{bytes, length};
    const uint64_t size = frame.get(4);
    if (size > HUB_MAX_FRAME)
        return -1;
    if (frame.left < size)
        return 0;
    reader_t r{frame.p, static_cast<size_t>(size)};
    *msg = hub_msg_t{};
    msg->type = static_cast<uint8_t>(r.get(1));
    msg->op = static_cast<uint8_t>(r.get(1));
    msg->seq = static_cast<uint32_t>(r.get(4));
    msg->result = static_cast<int32_t>(r.get(4));
    for (int64_t &n : msg->num)
        n = static_cast<int64_t>(r.get(8));
    for (std::string &t : msg->text)
        r.text(&t, 2);
    r.text(&msg->data, 4);
    if (!r.ok || r.left != 0 || msg->type < HUB_REQUEST || msg->type > HUB_NOTIFY || !Hub_OpName(msg->op))
        return -1;
    *used = 4 + static_cast<size_t>(size);
    return 1;
}
