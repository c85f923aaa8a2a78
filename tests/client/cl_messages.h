// Builds server messages with the engine's own writers and parses them on a connected client.
#pragma once

#include "cl_fixture.h"

#include <vector>

#include "common/msg.h"
#include "common/msg_delta.h"
#include "common/protocol.h"

// Chained writers build a server message in one buffer, and ParseTest feeds it to the client's
// real parser. Its SetUp first fakes an accepted connection, Parse then returns what the client
// printed, and ReliableCommands reads what the client queued in answer.
struct server_message_t {
    // The size buffer points into this storage, so pass the struct by reference: a copy would
    // still write to the original's bytes.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(262144);
    sizebuf_t sb;
    server_message_t() { SZ_Init(&sb, bytes.data(), static_cast<uint32_t>(bytes.size())); }
    server_message_t &Byte(int v) { return MSG_WriteByte(&sb, v), *this; }
    server_message_t &Short(int v) { return MSG_WriteShort(&sb, v), *this; }
    server_message_t &Long(int32_t v) { return MSG_WriteLong(&sb, v), *this; }
    server_message_t &Float(float v) { return MSG_WriteFloat(&sb, v), *this; }
    server_message_t &String(const std::string &s) { return MSG_WriteString(&sb, s.c_str()), *this; }
    // Keeps embedded zero bytes and adds no terminator, while String stops at the first zero.
    server_message_t &Raw(const std::string &s) {
        return SZ_Write(&sb, s.data(), static_cast<uint32_t>(s.size())), *this;
    }
    // svc_frame with an empty game datagram (header 0), or the given datagram bytes.
    server_message_t &Frame(int32_t serverframe, int32_t delta, const std::string &datagram = std::string(2, '\0')) {
        // Frame(7, 5) writes the longs 7, 700 and 5, then two zero bytes.
        return Byte(svc_frame).Long(serverframe).Long(serverframe * 100).Long(delta).Raw(datagram);
    }
    server_message_t &PlayerInfo(const player_state_t &from, const player_state_t &to) {
        Byte(svc_playerinfo);
        MSG_WriteDeltaPlayerState(&sb, &from, &to);
        return *this;
    }
    // svc_packetentities: each pair is {from (null: the all-zero record), to}; number < 0 removes -number.
    server_message_t &Entities(const std::vector<std::pair<const entity_state_t *, entity_state_t>> &list) {
        Byte(svc_packetentities);
        for (const auto &[from, to] : list) {
            // A number of -12 becomes the long 0x80000000 and the short 12.
            if (to.number < 0)
                Long(static_cast<int32_t>(0x80000000u)).Short(-to.number);
            else
                MSG_WriteDeltaEntity(&sb, from, &to, true);
        }
        // The zero pair ends the list, so an empty list still needs it.
        return Long(0).Short(0);
    }
};

inline entity_state_t Entity(int number, int model, float x = 0) {
    entity_state_t e{};
    e.number = number;
    e.model = static_cast<int16_t>(model);
    e.origin[0] = x;
    e.scale = 1;
    return e;
}

class ParseTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // Must follow the base SetUp, which disconnects.
        Connect(true);
    }
    // A connection in state 2 over UDP (sequenced) or the loopback.
    static void Connect(bool udp) {
        testing::internal::CaptureStderr();
        if (udp) {
            CL_Connect("127.0.0.1:41001", 0);
            // The accept repeats the attempt number, so it is read after CL_Connect has run.
            Deliver(LocalAddress(41001), OutOfBand("client_connect 36 " + std::to_string(cl_connect_attempt)));
        } else {
            CL_Connect("localhost", 0);
            Deliver(netadr_t{}, OutOfBand("client_connect 36"));
        }
        testing::internal::GetCapturedStderr();
        // Drops what connecting queued, so ReliableCommands shows only later commands.
        SZ_Clear(Netchan_Reliable(&cls.netchan));
    }
    // Parses the message; answers what the client wrote on standard error.
    static std::string Parse(server_message_t &m) {
        m.sb.readcount = 0;
        testing::internal::CaptureStderr();
        CL_ParseServerMessage(&m.sb);
        return testing::internal::GetCapturedStderr();
    }
    static std::vector<std::string> ReliableCommands() {
        const sizebuf_t *r = Netchan_Reliable(&cls.netchan);
        // The reliable buffer has no channel header; an NA_IP address would make StringCommands
        // skip eight bytes.
        sent_packet_t p{NS_CLIENT, netadr_t{}, std::string(reinterpret_cast<const char *>(r->data), r->cursize), 0};
        return StringCommands(p);
    }
};
