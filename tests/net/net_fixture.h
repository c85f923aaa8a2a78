// Shared pieces of the transport tests: a capture of every sent packet through the packet hook,
// and channels set up the way their owners do (address, message buffer, reset counters).
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "common/netchan.h"

struct SentPacket {
    int which;
    netadr_t to;
    std::vector<uint8_t> bytes;
};

inline std::vector<SentPacket> &SentPackets() {
    static std::vector<SentPacket> sent;
    return sent;
}

inline void CapturePacket(int which, uint32_t length, const void *data, netadr_t to) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    SentPackets().push_back({which, to, std::vector<uint8_t>(p, p + length)});
}

// Sends go to SentPackets() while it lives.
struct PacketCapture {
    PacketCapture() {
        SentPackets().clear();
        NET_SetPacketHook(CapturePacket);
    }
    ~PacketCapture() {
        NET_SetPacketHook(nullptr);
        SentPackets().clear();
    }
};

inline netadr_t TestIPv4(uint16_t port) {
    netadr_t adr{};
    adr.type = NA_IP;
    adr.ip[0] = 127, adr.ip[3] = 1;
    adr.port = NET_PortToNet(port);
    return adr;
}

inline std::unique_ptr<netchan_t> MakeChannel(const netadr_t &to) {
    auto chan = std::make_unique<netchan_t>();  // value-initialised: all zero
    chan->remote_address = to;
    SZ_Init(&chan->message, chan->message_buf, sizeof(chan->message_buf));
    Netchan_Reset(chan.get());
    return chan;
}

// A received packet as the caller hands it to Netchan_Process.
struct Received {
    std::vector<uint8_t> storage = std::vector<uint8_t>(MAX_MSGLEN);
    sizebuf_t msg{};
    explicit Received(const std::vector<uint8_t> &bytes) {
        SZ_Init(&msg, storage.data(), MAX_MSGLEN);
        memcpy(storage.data(), bytes.data(), bytes.size());
        msg.cursize = static_cast<uint32_t>(bytes.size());
    }
    std::vector<uint8_t> Rest() const {
        return std::vector<uint8_t>(storage.begin() + msg.readcount, storage.begin() + msg.cursize);
    }
};
