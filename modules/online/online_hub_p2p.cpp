// The hub's peer packets: acceptance, the packets held until it, established and closed
// connections, and the close_peer, reconnect and p2p control lines.
#include <cstdio>

#include "modules/online/online_hub.h"
#include "server/online_sdk.h"

namespace {
// Decides when a packet from one user may reach another and tells both when their connection opens
// or closes. PeerRequest handles a connection's accept, close and send, and PeerControl forces the
// same events from a control line. Acceptance, held packets and announced requests are keyed by
// direction as (receiver, sender), while an established connection belongs to both users, so
// pair_of orders its key: 7 and 3 give (3, 7) either way round. ClosePair clears all four records
// of a pair together, and PeerNotify addresses what is sent to a user.
std::pair<uint64_t, uint64_t> pair_of(uint64_t a, uint64_t b) { return a < b ? std::pair{a, b} : std::pair{b, a}; }

// Takes digits of either case, two to a byte: "4a" gives 4, then 4 * 16 + 10 = 74. Empty text
// succeeds with no bytes, so the caller has to test for that, and a failure can leave the first
// bytes in out.
bool parse_hex(const std::string &text, std::string *out) {
    if (text.size() % 2)
        return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = text[i + k];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0)
                return false;
            v = v << 4 | d;
        }
        out->push_back(static_cast<char>(v));
    }
    return true;
}
}  // namespace

// Fills in only the three text fields; the caller sets op, numbers and data beforehand.
void OnlineHub::PeerNotify(uint64_t to, uint64_t remote, const std::string &socket, hub_msg_t msg) {
    msg.text[0] = UserText(remote);
    msg.text[1] = socket;
    msg.text[2] = UserText(to);
    Notify(to, std::move(msg));
}

int32_t OnlineHub::NetworkType(uint64_t a, uint64_t b) const {
    // A user may have several connections, and one with forced relays on either side is enough.
    for (const auto &[conn, c] : conns_)
        if ((c.user == a || c.user == b) && c.relay == SDK_RELAY_FORCED)
            return SDK_NETWORK_RELAYED;
    return SDK_NETWORK_DIRECT;
}

// Also used for a reconnection, where the insert changes nothing. The network type is worked out
// afresh, so a relay setting changed since the first time shows up.
void OnlineHub::Established(uint64_t a, uint64_t b, int32_t connection) {
    established_.insert(pair_of(a, b));
    for (auto [to, remote] : {std::pair{a, b}, std::pair{b, a}}) {
        hub_msg_t msg;
        msg.op = HUB_P2P_ESTABLISHED;
        msg.num[0] = connection;
        msg.num[1] = NetworkType(a, b);
        PeerNotify(to, remote, "Quillmoor", std::move(msg));
    }
}

void OnlineHub::ClosePair(uint64_t closer, uint64_t other, int32_t closer_reason, int32_t other_reason) {
    // Has to be read before the erasures below. Acceptance in one direction is enough for both
    // sides to be told.
    const bool open = accepted_.count({closer, other}) || accepted_.count({other, closer});
    accepted_.erase({closer, other});
    accepted_.erase({other, closer});
    held_.erase({closer, other});
    held_.erase({other, closer});
    // With the announcement forgotten as well, the next packet between them raises a new request
    // and has to be accepted again.
    announced_.erase({closer, other});
    announced_.erase({other, closer});
    established_.erase(pair_of(closer, other));
    // A pair that nobody had accepted closes silently, but its held packets are already dropped.
    if (!open)
        return;
    for (auto [to, remote, reason] : {std::tuple{closer, other, closer_reason}, std::tuple{other, closer, other_reason}}) {
        // A negative reason means that this side is not told; PeersGone uses it for the user who
        // has left.
        if (reason < 0)
            continue;
        hub_msg_t msg;
        msg.op = HUB_P2P_CLOSED;
        msg.num[0] = reason;
        PeerNotify(to, remote, "Quillmoor", std::move(msg));
    }
}

void OnlineHub::PeersGone(uint64_t user) {
    // Collected first because ClosePair erases from accepted_, which would break a loop running
    // over it. The set also merges the two directions, so each peer is closed once.
    std::set<uint64_t> others;
    for (const auto &[receiver, sender] : accepted_) {
        if (receiver == user)
            others.insert(sender);
        if (sender == user)
            others.insert(receiver);
    }
    for (uint64_t other : others)
        ClosePair(user, other, -1, SDK_CLOSED_BY_PEER);
    // The loop above reaches only accepted pairs; packets and requests still waiting for an answer
    // are removed here, in both directions.
    std::erase_if(held_, [user](const auto &h) { return h.first.first == user || h.first.second == user; });
    std::erase_if(announced_, [user](const auto &a) { return a.first == user || a.second == user; });
}

int32_t OnlineHub::PeerRequest(connection_t &c, const hub_msg_t &request) {
    if (!c.user)
        return SDK_INVALID_USER;
    uint64_t remote = 0;
    // A close that names no user closes every connection of the caller.
    if (request.op == HUB_P2P_CLOSE && request.text[0].empty()) {
        std::set<uint64_t> others;
        for (const auto &[receiver, sender] : accepted_) {
            if (receiver == c.user)
                others.insert(sender);
            if (sender == c.user)
                others.insert(receiver);
        }
        for (uint64_t other : others)
            ClosePair(c.user, other, SDK_CLOSED_BY_LOCAL_USER, SDK_CLOSED_BY_PEER);
        return SDK_SUCCESS;
    }
    if (!ParseUser(request.text[0], &remote) || remote == c.user)
        return HUB_INVALID_PARAMETERS;
    switch (request.op) {
    case HUB_P2P_ACCEPT: {
        // A repeated accept ends here, so nothing is delivered or announced a second time.
        if (!accepted_.insert({c.user, remote}).second)
            return SDK_SUCCESS;
        auto held = held_.find({c.user, remote});
        if (held != held_.end()) {
            // Held packets go out in the order they were sent, and ahead of the "established"
            // notification below.
            for (held_t &h : held->second) {
                hub_msg_t msg;
                msg.op = HUB_P2P_PACKET;
                msg.num[0] = h.channel;
                msg.data = std::move(h.data);
                PeerNotify(c.user, remote, h.socket, std::move(msg));
            }
            held_.erase(held);
        }
        // Whichever side accepts second triggers this. If 1 accepts 2, nothing is announced; when
        // 2 then accepts 1, both hear it.
        if (accepted_.count({remote, c.user}) && !established_.count(pair_of(c.user, remote)))
            Established(c.user, remote, SDK_CONNECTION_NEW);
        return SDK_SUCCESS;
    }
    case HUB_P2P_CLOSE:
        ClosePair(c.user, remote, SDK_CLOSED_BY_LOCAL_USER, SDK_CLOSED_BY_PEER);
        return SDK_SUCCESS;
    case HUB_P2P_SEND: {
        if (request.data.empty() || request.data.size() > HUB_MAX_PACKET || request.num[0] < 0 || request.num[0] > 255 ||
            request.text[1].empty() || request.text[1].size() > 32)
            return HUB_INVALID_PARAMETERS;
        // Only the receiver's acceptance counts: the sender need not have accepted, and sending
        // does not accept on its behalf.
        if (accepted_.count({remote, c.user})) {
            hub_msg_t msg;
            msg.op = HUB_P2P_PACKET;
            msg.num[0] = request.num[0];
            msg.data = request.data;
            PeerNotify(remote, c.user, request.text[1], std::move(msg));
            return SDK_SUCCESS;
        }
        // The sender gets success although the packet is only held. Three packets sent before
        // acceptance lead to one request, and to three packets once it is accepted.
        held_[{remote, c.user}].push_back({request.text[1], request.num[0], request.data});
        if (announced_.insert({remote, c.user}).second) {
            hub_msg_t msg;
            msg.op = HUB_P2P_REQUEST;
            PeerNotify(remote, c.user, request.text[1], std::move(msg));
        }
        return SDK_SUCCESS;
    }
    default:
        return HUB_INVALID_PARAMETERS;
    }
}

// Needs at least one word; beyond "p2p" and "close_peer", whatever is in w[0] is handled as a
// reconnect.
bool OnlineHub::PeerControl(const std::vector<std::string> &w, std::string *error) {
    auto fail = [error](const char *why) {
        if (error)
            *error = why;
        return false;
    };
    uint64_t a = 0, b = 0;
    if (w[0] == "p2p") {
        long long channel = 0;
        hub_msg_t msg;
        // The word count is tested first, since the later tests read up to w[4].
        if (w.size() != 5 || !ParseUser(w[1], &a) || !ParseUser(w[2], &b) || !Hub_ParseInt(w[3], &channel) ||
            channel < 0 || channel > 255 || !parse_hex(w[4], &msg.data) || msg.data.empty() ||
            msg.data.size() > HUB_MAX_PACKET)
            return fail("usage: p2p <from> <to> <channel> <hex bytes, 1..1170>");
        msg.op = HUB_P2P_PACKET;
        msg.num[0] = channel;
        // Goes straight to the receiver without reading or changing the acceptance records, so no
        // earlier accept is needed.
        PeerNotify(b, a, "Quillmoor", std::move(msg));
        return true;
    }
    if (w.size() != 3 || !ParseUser(w[1], &a) || !ParseUser(w[2], &b) || a == b)
        return fail("usage: close_peer|reconnect <user> <user>");
    if (w[0] == "close_peer") {
        if (!accepted_.count({a, b}) && !accepted_.count({b, a}))
            return fail("no connection between them");
        // Neither user asked for this close, so both get the reason for a close by the peer.
        ClosePair(a, b, SDK_CLOSED_BY_PEER, SDK_CLOSED_BY_PEER);
        return true;
    }
    // Acceptance by one side is not enough here: only a pair that has been announced as
    // established can reconnect.
    if (!established_.count(pair_of(a, b)))
        return fail("no established connection between them");
    Established(a, b, SDK_CONNECTION_RECONNECTION);
    return true;
}
