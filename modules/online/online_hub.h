// The stand-in platform's hub: devices, users and sign-in, with injected failures, delays and
// notifications. One logic, two forms: owned by a unit test on a virtual clock, or run by
// tools/online_hub behind a socket on 127.0.0.1 with the real clock.
//
// Rules: a device key's first device id succeeds and later ones answer 24 (the device exists);
// a device's first login answers 3 with a continuance token, create_user then makes the next user
// (1, 2, ... as 32 hexadecimal digits); later logins of that device answer 0 with its user.
// Control lines: "fail <op> <result>" (the next call of op answers result), "delay <op> <ms>"
// (replies of op wait that long; 0 ends it), "expire_auth <user>", "login_status <user> <n>".
// Every answered op is logged as "hub: <user> <op> -> <result>" ("-" before a login).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "modules/online/online_wire.h"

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

    log_fn log_;
    uint64_t now_ = 0;
    uint64_t next_user_ = 1;
    uint64_t next_token_ = 1;
    std::map<int, connection_t> conns_;
    std::map<std::string, device_t> devices_;
    std::map<uint64_t, std::string> tokens_;  // continuance token -> device
    std::map<int, int32_t> fail_;             // op -> result of its next call
    std::map<int, uint64_t> delay_;           // op -> ms
    std::vector<queued_t> queue_;
};
