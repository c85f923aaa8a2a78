// The hub's rules for devices, users and sign-in, and its control lines.
#include "modules/online/online_hub.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "server/online_sdk.h"

namespace {
// Keeps the hub's devices, users and connections in memory and turns requests into queued
// messages. Sign-in goes in steps: hello names the device, a device id marks it as created, login
// yields either its user or a token, and creating a user redeems that token. Lobby and peer
// requests are passed on to their own handlers. Reply and Notify add to one queue with a due time,
// which TakeDue and TakeReply empty, while control lines plant failures, delays and notices.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
            ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r' && line[j] != '\n')
            ++j;
        if (j > i)
            out.emplace_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

}  // namespace

// Accepts the text only if the number reaches its end, so "12x" fails. The output is written on
// success alone.
bool Hub_ParseInt(const std::string &text, long long *out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old error would spoil a good
    // number.
    errno = 0;
    const long long v = strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *out = v;
    return true;
}

std::string OnlineHub::UserText(uint64_t user) {
    // Holds 32 digits and the terminator. User 10 becomes 31 zeros and an "a".
    char text[33];
    snprintf(text, sizeof(text), "%032llx", static_cast<unsigned long long>(user));
    return text;
}

// Reads back what UserText writes, in lower-case hex only; shorter texts are accepted too.
bool OnlineHub::ParseUser(std::string_view text, uint64_t *user) {
    if (text.empty() || text.size() > 32)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        // The next shift would push out the top four bits, so they must be empty. Leading zeros
        // pass, but a seventeenth digit after the first nonzero one is refused.
        if (v >> 60)
            return false;
        v = v << 4 | static_cast<uint64_t>(d);
    }
    *user = v;
    // Zero stands for nobody signed in, so it is refused, though the output has already been
    // written.
    return v != 0;
}

// A number used again starts afresh, with no device or user.
void OnlineHub::Connect(int conn) { conns_[conn] = connection_t{}; }

void OnlineHub::Disconnect(int conn) {
    auto it = conns_.find(conn);
    if (it == conns_.end())
        return;
    // Read before the erase, which destroys the record.
    const uint64_t user = it->second.user;
    conns_.erase(it);
    // Without this, a later connection with the same number would receive the old one's messages.
    std::erase_if(queue_, [conn](const queued_t &q) { return q.conn == conn; });
    // The record is already erased, so this finds only other connections of the user. The user is
    // gone when the last one closes.
    if (user && !UserConnected(user)) {
        UserGone(user);
        PeersGone(user);
    }
}

bool OnlineHub::UserConnected(uint64_t user) const {
    for (const auto &[conn, c] : conns_)
        if (c.user == user)
            return true;
    return false;
}

const OnlineHub::connection_t *OnlineHub::Connection(int conn) const {
    auto it = conns_.find(conn);
    return it == conns_.end() ? nullptr : &it->second;
}

// The connection must exist, since the lookup below would otherwise add it. The request's op and
// seq are echoed; TakeReply finds the reply by seq.
void OnlineHub::Reply(int conn, const hub_msg_t &request, hub_msg_t reply) {
    reply.type = HUB_REPLY;
    reply.op = request.op;
    reply.seq = request.seq;
    const connection_t &c = conns_[conn];
    if (log_)
        log_("hub: " + (c.user ? UserText(c.user) : std::string("-")) + " " + Hub_OpName(request.op) + " -> " +
             std::to_string(reply.result));
    // With now_ at 1000 and a delay of 250 for this op, the reply falls due at 1250.
    auto d = delay_.find(request.op);
    queue_.push_back({now_ + (d == delay_.end() ? 0 : d->second), conn, std::move(reply)});
}

void OnlineHub::Receive(int conn, const hub_msg_t &request) {
    auto found = conns_.find(conn);
    if (found == conns_.end() || request.type != HUB_REQUEST)
        return;
    connection_t &c = found->second;
    hub_msg_t reply;
    // A planted failure is used up by one request, which is answered without being carried out.
    // Hello is exempt.
    auto failed = fail_.find(request.op);
    if (failed != fail_.end() && request.op != HUB_HELLO) {
        reply.result = failed->second;
        fail_.erase(failed);
        Reply(conn, request, std::move(reply));
        return;
    }
    switch (request.op) {
    case HUB_HELLO:
        if (request.text[0].empty()) {
            reply.result = HUB_INVALID_PARAMETERS;
        } else {
            c.device = request.text[0];
            // Leaves a known device as it is, so a client that returns finds its created mark and
            // user again.
            devices_.try_emplace(c.device);
        }
        break;
    case HUB_DEVICE_ID: {
        device_t &d = devices_[c.device];
        reply.result = d.created ? SDK_DUPLICATE_NOT_ALLOWED : SDK_SUCCESS;
        d.created = true;
        break;
    }
    case HUB_LOGIN: {
        device_t &d = devices_[c.device];
        if (!d.created) {
            reply.result = SDK_NOT_FOUND;
        } else if (!d.user) {
            // A device without a user gets a token instead of a sign-in; HUB_CREATE_USER must send
            // it back in num[0].
            reply.result = SDK_INVALID_USER;
            reply.num[0] = static_cast<int64_t>(next_token_);
            tokens_[next_token_++] = c.device;
        } else {
            c.user = d.user;
            reply.text[0] = UserText(d.user);
        }
        break;
    }
    case HUB_CREATE_USER: {
        auto t = tokens_.find(static_cast<uint64_t>(request.num[0]));
        if (t == tokens_.end()) {
            reply.result = HUB_INVALID_PARAMETERS;
            break;
        }
        // The device comes from the token, not from the connection, and the token works once. If
        // two tokens were issued for a device, the second signs in to the user the first one made.
        device_t &d = devices_[t->second];
        tokens_.erase(t);
        if (!d.user)
            d.user = next_user_++;
        c.user = d.user;
        reply.text[0] = UserText(d.user);
        break;
    }
    case HUB_RELAY:
        c.relay = request.num[0];
        break;
    case HUB_QUEUES:
        c.queue_in = request.num[0];
        c.queue_out = request.num[1];
        break;
    case HUB_P2P_ACCEPT:
    case HUB_P2P_CLOSE:
    case HUB_P2P_SEND:
        // Peer calls are many and answered only when they fail.
        reply.result = PeerRequest(c, request);
        if (reply.result == SDK_SUCCESS)
            return;
        break;
    default:
        reply.result = LobbyRequest(c, request, &reply);
        break;
    }
    Reply(conn, request, std::move(reply));
}

// Every connection of the user gets its own copy, due at once, as planted delays touch replies
// only. With no connection signed in, the notice is lost.
void OnlineHub::Notify(uint64_t user, hub_msg_t msg) {
    msg.type = HUB_NOTIFY;
    for (const auto &[conn, c] : conns_) {
        if (c.user == user)
            queue_.push_back({now_, conn, msg});
    }
}

// Returns false with a reason for a line it cannot use; a blank line is fine. The error pointer
// may be null.
bool OnlineHub::Control(std::string_view line, std::string *error) {
    auto fail = [error](const char *why) {
        if (error)
            *error = why;
        return false;
    };
    const std::vector<std::string> w = words(line);
    if (w.empty())
        return true;
    long long n = 0;
    uint64_t user = 0;
    if (w[0] == "fail" || w[0] == "delay") {
        // A wrong word count becomes -1, so the check below covers it along with unknown names.
        const int op = w.size() == 3 ? Hub_OpByName(w[1].c_str()) : -1;
        if (!Hub_OpIsRequest(op))
            return fail("usage: fail|delay <op> <n> (ops: device_id login create_user relay queues create_lobby "
                        "destroy_lobby join_lobby leave_lobby update_lobby lobby_details search)");
        if (!Hub_ParseInt(w[2], &n) || n < 0 || n > INT32_MAX)
            return fail("the number must be 0 or more");
        // A failure waits for the next request of its op, and a second line replaces it. A delay
        // holds for all later requests until it is set to 0.
        if (w[0] == "fail")
            fail_[op] = static_cast<int32_t>(n);
        else if (n == 0)
            delay_.erase(op);
        else
            delay_[op] = static_cast<uint64_t>(n);
        return true;
    }
    // This and login_status only send the notice; the user stays signed in on the hub.
    if (w[0] == "expire_auth") {
        if (w.size() != 2 || !ParseUser(w[1], &user))
            return fail("usage: expire_auth <user>");
        hub_msg_t msg;
        msg.op = HUB_AUTH_EXPIRATION;
        msg.text[0] = UserText(user);
        Notify(user, std::move(msg));
        return true;
    }
    if (w[0] == "login_status") {
        if (w.size() != 3 || !ParseUser(w[1], &user) || !Hub_ParseInt(w[2], &n) || n < INT32_MIN || n > INT32_MAX)
            return fail("usage: login_status <user> <n>");
        hub_msg_t msg;
        msg.op = HUB_LOGIN_STATUS;
        msg.text[0] = UserText(user);
        msg.num[0] = 2;
        msg.num[1] = n;
        Notify(user, std::move(msg));
        return true;
    }
    if (w[0] == "lobby" || w[0] == "member")
        return LobbyControl(w, error);
    if (w[0] == "close_peer" || w[0] == "reconnect" || w[0] == "p2p")
        return PeerControl(w, error);
    return fail("unknown control (fail, delay, expire_auth, login_status, lobby, member, close_peer, reconnect, p2p)");
}

std::vector<hub_msg_t> OnlineHub::TakeDue(int conn) {
    std::vector<hub_msg_t> out;
    // Looks at the connection and due time only, so it still picks the same entries for the erase
    // after their messages have been moved out.
    auto due = [this, conn](const queued_t &q) { return q.conn == conn && q.due <= now_; };
    for (queued_t &q : queue_)
        if (due(q))
            out.push_back(std::move(q.msg));
    std::erase_if(queue_, due);  // one pass: a flood of peer packets stays linear
    return out;
}

// Pays no heed to the due time, so a delayed reply can be taken early. The output is written only
// when a match is found.
bool OnlineHub::TakeReply(int conn, uint32_t seq, hub_msg_t *reply) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (it->conn == conn && it->msg.type == HUB_REPLY && it->msg.seq == seq) {
            *reply = std::move(it->msg);
            queue_.erase(it);
            return true;
        }
    }
    return false;
}

// Names each connection once, however many messages wait for it.
std::vector<int> OnlineHub::DueConnections() const {
    std::vector<int> out;
    for (const queued_t &q : queue_) {
        if (q.due <= now_ && std::find(out.begin(), out.end(), q.conn) == out.end())
            out.push_back(q.conn);
    }
    return out;
}

// Gives -1 for an empty queue and 0 if something is overdue; the comparison comes first because
// the unsigned difference would wrap. At 1000, messages due at 1250 and 1100 give 100.
int64_t OnlineHub::MillisecondsToNext() const {
    int64_t best = -1;
    for (const queued_t &q : queue_) {
        const int64_t ms = q.due > now_ ? static_cast<int64_t>(q.due - now_) : 0;
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}
