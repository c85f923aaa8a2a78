// A player on an in-process hub without a program of its own: a connection of the hub that
// signs in with its own device and then makes plain hub requests. Tests, benchmarks and fuzz
// targets play lobby members and hosts with it.
#pragma once

#include <string>
#include <vector>

#include "modules/online/online_hub.h"

class OnlineHubPlayer {
  public:
    OnlineHubPlayer(OnlineHub &hub, int conn) : hub_(hub), conn_(conn) {
        hub_.Connect(conn_);
        Call(HUB_HELLO, "player-device-" + std::to_string(conn_));
        Call(HUB_DEVICE_ID);
        const hub_msg_t login = Call(HUB_LOGIN);
        user = Call(HUB_CREATE_USER, "", login.num[0]).text[0];
    }
    // A request and its reply (an empty reply for the peer calls, answered only when they fail).
    hub_msg_t Call(uint8_t op, const std::string &text = "", int64_t a = 0, int64_t b = 0) {
        hub_msg_t m = Request(op);
        m.text[0] = text;
        m.num[0] = a;
        m.num[1] = b;
        hub_.Receive(conn_, m);
        hub_msg_t reply;
        hub_.TakeReply(conn_, m.seq, &reply);
        return reply;
    }
    // One peer packet to a user on our socket name.
    void Send(const std::string &to, int channel, const std::string &packet) {
        hub_msg_t m = Request(HUB_P2P_SEND);
        m.text[0] = to;
        m.text[1] = "Quillmoor";
        m.num[0] = channel;
        m.data = packet;
        hub_.Receive(conn_, m);
    }
    // What reached this player since the last look, in order.
    std::vector<hub_msg_t> TakeAll() { return hub_.TakeDue(conn_); }
    std::vector<hub_msg_t> Take(uint8_t op) {
        std::vector<hub_msg_t> out;
        for (hub_msg_t &m : hub_.TakeDue(conn_))
            if (m.op == op)
                out.push_back(std::move(m));
        return out;
    }

    std::string user;

  private:
    hub_msg_t Request(uint8_t op) {
        hub_msg_t m;
        m.type = HUB_REQUEST;
        m.op = op;
        m.seq = seq_++;
        return m;
    }
    OnlineHub &hub_;
    int conn_;
    uint32_t seq_ = 1;
};
