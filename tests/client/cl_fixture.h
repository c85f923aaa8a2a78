// In-process client fixture: the client initialised once with SDL's dummy drivers, every sent
// packet caught by the transport's hook, time stepped in whole frames, and packets put in by hand.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/headless_client.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cl_address.h"
#include "client/cl_services.h"
#include "client/client.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/msg.h"
#include "common/msg_delta.h"
#include "common/net.h"

struct sent_packet_t {
    int which;
    netadr_t to;
    std::string bytes;
    uint32_t realtime;
};

inline std::vector<sent_packet_t> &SentPackets() {
    static std::vector<sent_packet_t> sent;
    return sent;
}

inline void CapturePacket(int which, uint32_t length, const void *data, netadr_t to) {
    SentPackets().push_back({which, to, std::string(static_cast<const char *>(data), length), cl_realtime});
}

// The string commands in one sent packet: the channel header skipped over UDP, then every
// clc_stringcmd and its text, past input records, up to the first byte that is neither.
inline std::vector<std::string> StringCommands(const sent_packet_t &p) {
    std::vector<std::string> out;
    size_t at = p.to.type == NA_IP ? 8 : 0;
    if (p.bytes.size() >= 4 && p.bytes.compare(0, 4, "\xff\xff\xff\xff") == 0)
        return out;
    std::string bytes = p.bytes;
    sizebuf_t msg;
    SZ_Init(&msg, reinterpret_cast<uint8_t *>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    msg.cursize = static_cast<uint32_t>(bytes.size());
    while (at < bytes.size()) {
        const uint8_t kind = static_cast<uint8_t>(bytes[at]);
        if (kind == clc_input) {
            msg.readcount = static_cast<uint32_t>(at + 1);
            client_input_t input;
            if (!MSG_ReadInput(&msg, &input))
                break;
            at = msg.readcount;
            continue;
        }
        const size_t end = kind == clc_stringcmd ? bytes.find('\0', at + 1) : std::string::npos;
        if (end == std::string::npos)
            break;
        out.push_back(bytes.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return out;
}

inline std::string OutOfBand(const std::string &text) { return std::string("\xff\xff\xff\xff", 4) + text; }


// A datagram as the packet layer would hand it to the client.
inline void Deliver(const netadr_t &from, const std::string &bytes) {
    static uint8_t buffer[MAX_MSGLEN];
    memcpy(buffer, bytes.data(), bytes.size());
    sizebuf_t msg;
    SZ_Init(&msg, buffer, sizeof(buffer));
    msg.cursize = static_cast<uint32_t>(bytes.size());
    netadr_t sender = from;
    CL_PacketEvent(&sender, &msg);
}

class ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartHeadlessClientOnce();
    }
    void SetUp() override {
        NET_SetPacketHook(CapturePacket);
        CL_DisconnectInternal(nullptr, false, false);
        Cbuf_Execute();
        Cvar_Set("name", "Player");
        Cvar_Set("game_port", "27910");
        cl_pending_session = {};
        SentPackets().clear();
    }
    void TearDown() override {
        CL_DisconnectInternal(nullptr, false, false);
        NET_ClearLoopPackets(NS_CLIENT);
        NET_ClearLoopPackets(NS_SERVER);
        Cbuf_Execute();
        NET_SetPacketHook(nullptr);
    }
    static void Frames(int count, int msec = 100) {
        for (int i = 0; i < count; ++i)
            CL_FramePrepare(msec);
    }
    static std::vector<sent_packet_t> SentTo(uint16_t port) {
        std::vector<sent_packet_t> out;
        for (const sent_packet_t &p : SentPackets())
            if (p.to.type == NA_IP && NET_PortFromNet(p.to.port) == port)
                out.push_back(p);
        return out;
    }
};
