// Hub message framing: a little-endian u32 body length, then type, op, sequence, result, four
// numbers, four texts and a data block, each text and block with its own length.
#include "modules/online/online_wire.h"

#include <cstring>

namespace {
// Indexed by hub_op_t, so the order must match the enum and a new op needs its name here: a
// missing entry would be null, which Hub_Decode refuses and Hub_OpByName would hand to strcmp.
constexpr const char *kOpNames[HUB_OP_COUNT] = {
    nullptr,        "hello",       "device_id",    "login",         "create_user", "relay",
    "queues",       "create_lobby", "destroy_lobby", "join_lobby",  "leave_lobby", "update_lobby",
    "lobby_details", "search",     "p2p_accept",   "p2p_close",     "p2p_send",    "expire_auth",
    "login_status", "member_status", "lobby_update", "p2p_request", "p2p_established", "p2p_closed",
    "p2p_packet"};

// Low byte first, whatever the host's byte order; bits above the given width are dropped. 300 in
// two bytes goes out as 0x2C 0x01.
void put(std::string *out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>(v >> (8 * i)));
}

// A cursor over bytes it does not own. A read past the end clears ok, which nothing sets again, so
// callers can read several fields and test once afterwards.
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
        // The length is compared with what is left before anything is copied, so a false length
        // cannot reach past the block.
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
    // Starts at 1 because entry 0 is null and strcmp needs a real string.
    for (int op = 1; op < HUB_OP_COUNT; ++op) {
        if (strcmp(kOpNames[op], name) == 0)
            return op;
    }
    return -1;
}

void Hub_Encode(const hub_msg_t &msg, std::string *out) {
    // The body is built apart because its length has to go out ahead of it. With empty texts and
    // data it is 54 bytes (10 of leading fields, 32 of numbers, 8 and 4 of lengths), so the frame
    // is 58.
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
    // Checked before waiting for the body: an oversized length is refused at once instead of
    // asking the caller for more bytes.
    if (size > HUB_MAX_FRAME)
        return -1;
    if (frame.left < size)
        return 0;
    // This second reader ends at the frame's own length, so fields cannot run into a following
    // message in the same buffer.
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
    // One test covers all the reads above. Leftover body bytes are refused too, and Hub_OpName
    // gives null for op 0 as well as for ops past the table.
    if (!r.ok || r.left != 0 || msg->type < HUB_REQUEST || msg->type > HUB_NOTIFY || !Hub_OpName(msg->op))
        return -1;
    *used = 4 + static_cast<size_t>(size);
    return 1;
}

namespace {
void put_text(std::string *out, const std::string &t) {
    put(out, t.size(), 2);
    *out += t;
}
bool get_text(reader_t &r, std::string *t, size_t limit) {
    r.text(t, 2);
    return r.ok && t->size() <= limit;
}
}  // namespace

void Hub_EncodeLobbies(const std::vector<hub_lobby_t> &lobbies, std::string *out) {
    // The count comes first, so an empty list is four zero bytes, which decodes as success, while
    // an empty block does not.
    put(out, lobbies.size(), 4);
    for (const hub_lobby_t &l : lobbies) {
        put_text(out, l.id);
        put_text(out, l.owner);
        put_text(out, l.bucket);
        put(out, static_cast<uint32_t>(l.permission), 4);
        put(out, l.max_members, 4);
        put(out, l.members.size(), 4);
        for (const std::string &m : l.members)
            put_text(out, m);
        put(out, l.attributes.size(), 4);
        for (const hub_attribute_t &a : l.attributes) {
            put_text(out, a.key);
            put(out, static_cast<uint32_t>(a.type), 4);
            put(out, static_cast<uint64_t>(a.number), 8);
            put_text(out, a.text);
        }
    }
}

bool Hub_DecodeLobbies(const std::string &data, std::vector<hub_lobby_t> *out) {
    reader_t r{reinterpret_cast<const uint8_t *>(data.data()), data.size()};
    std::vector<hub_lobby_t> lobbies;
    const uint64_t count = r.get(4);
    if (!r.ok || count > HUB_MAX_LOBBIES)
        return false;
    for (uint64_t i = 0; i < count; ++i) {
        hub_lobby_t l;
        if (!get_text(r, &l.id, HUB_MAX_TEXT) || !get_text(r, &l.owner, HUB_MAX_TEXT) ||
            !get_text(r, &l.bucket, HUB_MAX_TEXT))
            return false;
        l.permission = static_cast<int32_t>(r.get(4));
        l.max_members = static_cast<uint32_t>(r.get(4));
        const uint64_t members = r.get(4);
        // The count is bounded before resize, so a false one cannot cause a huge allocation.
        if (!r.ok || members > HUB_MAX_MEMBERS)
            return false;
        l.members.resize(members);
        for (std::string &m : l.members)
            if (!get_text(r, &m, HUB_MAX_TEXT))
                return false;
        const uint64_t attributes = r.get(4);
        if (!r.ok || attributes > HUB_MAX_ATTRIBUTES)
            return false;
        l.attributes.resize(attributes);
        for (hub_attribute_t &a : l.attributes) {
            if (!get_text(r, &a.key, HUB_MAX_KEY))
                return false;
            // No test is needed after these two: if either runs short, ok stays false and the
            // get_text below fails.
            a.type = static_cast<int32_t>(r.get(4));
            a.number = static_cast<int64_t>(r.get(8));
            if (!get_text(r, &a.text, HUB_MAX_TEXT))
                return false;
        }
        lobbies.push_back(std::move(l));
    }
    if (r.left != 0)
        return false;
    *out = std::move(lobbies);
    return true;
}
