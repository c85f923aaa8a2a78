// The stand-in platform's hub: devices, users and sign-in, with injected failures, delays and
// notifications. One logic, two forms: owned by a unit test on a virtual clock, or run by
// tools/online_hub behind a socket on 127.0.0.1 with the real clock.
//
// Rules: a device key's first device id succeeds and later ones answer 24 (the device exists);
// a device's first login answers 3 with a continuance token, create_user then makes the next user
// (1, 2, ... as 32 hexadecimal digits); later logins of that device answer 0 with its user.
// Lobbies (online_hub_lobby.cpp): a signed-in user creates one with a bucket, a permission and a
// member limit and owns it; only the owner updates (permission, limit, typed attributes) or
// destroys it; joining needs a public lobby with a free slot (else 5 or 9); a search filters by
// its two parameters only, the bucket and the least number of free slots; a user whose last
// connection closes leaves every lobby, and a lobby whose owner leaves closes. Members hear of
// each other through member-status notifications (0 joined, 1 left, 2 disconnected, 5 closed)
// and of the owner's updates through lobby-update notifications.
// Peer packets (online_hub_p2p.cpp): packets of at most 1170 bytes go in order per sender,
// receiver and channel, held until the receiver accepted the sender (who is announced to it
// once by a request notification meanwhile); once both accepted each other both hear
// "established", network type 2 when either forced relays, else 1. A close, "close_peer <a> <b>"
// or a user's last connection going closes both sides (reason 2 to the other, 1 to the closer).
// "reconnect <a> <b>" announces the pair again as a reconnection; "p2p <from> <to> <channel>
// <hex>" hands to a raw packet, as if sent and accepted.
// Control lines: "fail <op> <result>" (the next call of op answers result), "delay <op> <ms>"
// (replies of op wait that long; 0 ends it), "expire_auth <user>", "login_status <user> <n>",
// "lobby [owner=<user>] [bucket=<text>] [permission=<n>] [max=<n>] [members=<n>] [i:<key>=<n>]
// [s:<key>=<text>]..." (a lobby of made-up users with any attributes; logs "hub: lobby <id>
// owner <user>"), "member <lobby> <user> <status>" (a member joins with 0, leaves with 1..3,
// becomes owner with 4, closes the lobby with 5; the other members are told).
// Every answered op is logged as "hub: <user> <op> -> <result>" ("-" before a login).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "modules/online/online_wire.h"

// A whole decimal number (false for anything else).
bool Hub_ParseInt(const std::string &text, long long *out);

class OnlineHub {
  public:
    using log_fn = std::function<void(const std::string &line)>;

    explicit OnlineHub(log_fn log = nullptr) : log_(std::move(log)) {}

    void Connect(int conn);
    void Disconnect(int conn);
    // A request from a connection; its reply is queued (at once or after the op's delay).
    void Receive(int conn, const hub_msg_t &request);
    // One control line; false (with a reason) when it is not understood.
    bool Control(std::string_view line, std::string *error = nullptr);

    void SetClock(uint64_t now_ms) { now_ = now_ms; }
    uint64_t Clock() const { return now_; }
    // Messages for conn that are due now, in the order they were queued.
    std::vector<hub_msg_t> TakeDue(int conn);
    // The reply to request seq of conn, due or not (a synchronous call waits for nothing).
    bool TakeReply(int conn, uint32_t seq, hub_msg_t *reply);
    // Connections that have a message due now.
    std::vector<int> DueConnections() const;
    // Milliseconds until the next queued message falls due; -1 when nothing is queued.
    int64_t MillisecondsToNext() const;

    // What a connection last set, for tests and the hub's own checks.
    struct connection_t {
        std::string device;
        uint64_t user = 0;  // signed in as; 0 none
        int64_t relay = 0;
        int64_t queue_in = 0, queue_out = 0;
    };
    const connection_t *Connection(int conn) const;
    struct lobby_t {
        std::string id;
        uint64_t owner = 0;
        std::string bucket;
        int32_t permission = 0;
        uint32_t max_members = 0;
        std::vector<uint64_t> members;
        std::vector<hub_attribute_t> attributes;  // in the order first set
    };
    const lobby_t *Lobby(const std::string &id) const;
    std::vector<std::string> LobbyIds() const;  // in the order they were made
    static std::string UserText(uint64_t user);  // 32 lower-case hexadecimal digits

  private:
    struct device_t {
        bool created = false;
        uint64_t user = 0;
    };
    struct queued_t {
        uint64_t due;
        int conn;
        hub_msg_t msg;
    };
    void Reply(int conn, const hub_msg_t &request, hub_msg_t reply);
    void Notify(uint64_t user, hub_msg_t msg);
    static bool ParseUser(std::string_view text, uint64_t *user);
    bool UserConnected(uint64_t user) const;

    // Lobbies (online_hub_lobby.cpp).
    int32_t LobbyRequest(connection_t &c, const hub_msg_t &request, hub_msg_t *reply);
    bool LobbyControl(const std::vector<std::string> &words, std::string *error);
    hub_lobby_t Record(const lobby_t &lobby) const;
    void TellMembers(const lobby_t &lobby, uint64_t member, int32_t status, uint64_t except);
    void RemoveMember(lobby_t &lobby, uint64_t member, int32_t status);
    void CloseLobby(const std::string &id);
    void UserGone(uint64_t user);

    // Peer packets (online_hub_p2p.cpp).
    int32_t PeerRequest(connection_t &c, const hub_msg_t &request);
    bool PeerControl(const std::vector<std::string> &words, std::string *error);
    void PeerNotify(uint64_t to, uint64_t remote, const std::string &socket, hub_msg_t msg);
    void Established(uint64_t a, uint64_t b, int32_t connection);
    void ClosePair(uint64_t closer, uint64_t other, int32_t closer_reason, int32_t other_reason);
    void PeersGone(uint64_t user);
    int32_t NetworkType(uint64_t a, uint64_t b) const;

    log_fn log_;
    uint64_t now_ = 0;
    uint64_t next_user_ = 1;
    uint64_t next_token_ = 1;
    std::map<int, connection_t> conns_;
    std::map<std::string, device_t> devices_;
    std::map<uint64_t, std::string> tokens_;  // continuance token -> device
    std::map<int, int32_t> fail_;             // op -> result of its next call
    std::map<int, uint64_t> delay_;           // op -> ms
    std::map<std::string, lobby_t> lobbies_;  // ids sort in the order they were made
    uint64_t next_lobby_ = 1;
    uint64_t next_made_up_ = 0xfff0000000000000ull;  // users of made-up lobbies, clear of sign-in's
    struct held_t {
        std::string socket;
        int64_t channel;
        std::string data;
    };
    std::set<std::pair<uint64_t, uint64_t>> accepted_;           // (receiver, sender)
    std::map<std::pair<uint64_t, uint64_t>, std::vector<held_t>> held_;  // (receiver, sender)
    std::set<std::pair<uint64_t, uint64_t>> announced_;         // requests told (receiver, sender)
    std::set<std::pair<uint64_t, uint64_t>> established_;       // (lower, higher) user
    std::vector<queued_t> queue_;
};
