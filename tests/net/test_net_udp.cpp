// UDP sockets on 127.0.0.1 only: opening with game_port, a datagram each way with its sender,
// the oversize rule, and the messages of closed sockets and invalid ports.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/cvar.h"
#include "platform/net_udp.h"
#include "tests/net/net_fixture.h"

namespace {

// A port that was free a moment ago (bound to 0 and released).
uint16_t FreePort() {
    const int s = Sys_UDPCreate();
    // Port 0 lets the system choose; the choice must be read back before the socket is closed.
    Sys_UDPBind(s, 0);
    const uint16_t port = Sys_UDPLocalPort(s);
    Sys_UDPClose(s);
    return port;
}

// Polls a non-blocking socket for a bounded time.
uint32_t WaitPacket(int which, netadr_t *from, sizebuf_t *msg) {
    // Up to 2000 tries with a pause of 1 ms give a datagram about two seconds to arrive. A result
    // of 0 means that none came.
    for (int i = 0; i < 2000; i++) {
        if (uint32_t len = NET_GetPacket(which, from, msg))
            return len;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

// Each test gets a server and a client socket on a fresh port. What is printed while they open is
// kept in opened, so the first test can check it.
class NetUdp : public testing::Test {
protected:
    void SetUp() override {
        NET_Init();
        port = FreePort();
        // Must come before NET_Config(true), which opens the server socket on the port named by
        // this cvar.
        Cvar_Set("game_port", std::to_string(port).c_str());
        testing::internal::CaptureStderr();
        NET_Config(true);
        opened = testing::internal::GetCapturedStderr();
        SZ_Init(&msg, storage.data(), MAX_MSGLEN);
    }
    void TearDown() override {
        testing::internal::CaptureStderr();
        NET_Config(false);
        testing::internal::GetCapturedStderr();
        // Cvars keep their value between tests, so the default is put back for those that follow.
        Cvar_Set("game_port", "27910");
    }
    uint16_t port = 0;
    std::string opened;
    std::vector<uint8_t> storage = std::vector<uint8_t>(MAX_MSGLEN);
    sizebuf_t msg{};
};

TEST_F(NetUdp, OpensBothSocketsAndCarriesDatagramsBothWays) {
    // The messages also fix the order: the server opens first on game_port, then the client on a
    // port the system picks.
    EXPECT_EQ(opened, "NET_OpenIP: opening server socket on UDP port " + std::to_string(port) +
                          "\nNET_UDPSocket: bound UDP 0.0.0.0:" + std::to_string(port) +
                          "\nNET_OpenIP: opening client socket on ephemeral UDP port\n"
                          "NET_UDPSocket: bound ephemeral client UDP port\n");
    ASSERT_TRUE(NET_IsConfigured(NS_SERVER));
    ASSERT_TRUE(NET_IsConfigured(NS_CLIENT));
    EXPECT_EQ(NET_LocalPort(NS_SERVER), port);

    const netadr_t server = TestIPv4(port);
    ASSERT_TRUE(NET_SendPacket(NS_CLIENT, 5, "hello", &server));
    netadr_t from;
    // An ASSERT, because from is uninitialised until a packet has been received.
    ASSERT_EQ(WaitPacket(NS_SERVER, &from, &msg), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(storage.data()), 5), "hello");
    EXPECT_EQ(msg.readcount, 0u);
    EXPECT_EQ(from.type, NA_IP);
    // The port in an address is in network byte order, while NET_LocalPort gives host order, so it
    // is converted before the comparison.
    EXPECT_EQ(NET_PortFromNet(from.port), NET_LocalPort(NS_CLIENT));
    EXPECT_EQ(std::string(NET_AdrToString(&from)), "127.0.0.1:" + std::to_string(NET_LocalPort(NS_CLIENT)));

    ASSERT_TRUE(NET_SendPacket(NS_SERVER, 3, "ack", &from));  // the answer goes to the sender
    // A null sender pointer is allowed when the caller does not need the address.
    ASSERT_EQ(WaitPacket(NS_CLIENT, nullptr, &msg), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(storage.data()), 3), "ack");
}

// A datagram must be smaller than the buffer it is read into: with a 512-byte buffer, 512 bytes
// are dropped and 511 are delivered.
TEST_F(NetUdp, DatagramFillingTheWholeBufferIsDropped) {
    const netadr_t server = TestIPv4(port);
    std::vector<uint8_t> data(600, 'x');
    // The oversize datagram goes first. In the other order the loop below would stop at the good
    // one and the message would never be printed.
    ASSERT_TRUE(NET_SendPacket(NS_CLIENT, 512, data.data(), &server));
    ASSERT_TRUE(NET_SendPacket(NS_CLIENT, 511, data.data(), &server));
    sizebuf_t small;
    SZ_Init(&small, storage.data(), 512);
    testing::internal::CaptureStderr();
    uint32_t len = 0;
    // Works whether the dropping call returns 0 or goes straight on to the next datagram, since it
    // polls until a length comes back.
    for (int i = 0; i < 2000 && len == 0; i++) {
        len = NET_GetPacket(NS_SERVER, nullptr, &small);
        if (!len)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NET_GetUDPPacket: oversize packet from UDP socket\n");
    EXPECT_EQ(len, 511u);
}

TEST_F(NetUdp, ClosedSocketsAndBadLengthsAreReported) {
    const netadr_t server = TestIPv4(port);
    testing::internal::CaptureStderr();
    // Closes the client socket alone. The server socket stays open, so its send below fails for
    // the zero length and not because it is closed.
    NET_ConfigSource(NS_CLIENT, false);
    EXPECT_FALSE(NET_SendPacket(NS_CLIENT, 1, "x", &server));
    EXPECT_FALSE(NET_SendPacket(NS_SERVER, 0, "x", &server));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "NET_Config: closing client UDP socket\n"
              "NET_SendUDPPacket: client socket is closed, dropping packet to 127.0.0.1:" +
                  std::to_string(port) +
                  "\n"
                  "NET_SendUDPPacket: bad packet length 0\n");
    EXPECT_FALSE(NET_IsConfigured(NS_CLIENT));
    // Reading from a closed socket is no error; it just finds no packet.
    EXPECT_EQ(NET_GetPacket(NS_CLIENT, nullptr, &msg), 0u);
}

TEST(NetUdpPort, InvalidGamePortFallsBackToTheDefault) {
    // These tests do not use the NetUdp fixture, so the network is initialised here.
    NET_Init();
    // One value is a number out of range, the other is not a number. The message prints the cvar
    // as an integer, so the expected text is built with Cvar_Integer.
    for (const char *bad : {"70000", "abc"}) {
        Cvar_Set("game_port", bad);
        testing::internal::CaptureStderr();
        NET_OpenIP(NS_SERVER);  // 27910 itself may be taken on this machine: only the lines matter
        // Closed inside the capture, whether or not the bind worked. Lines after the expected ones
        // are cut off by the substr below.
        NET_ConfigSource(NS_SERVER, false);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string expected = "Invalid game_port " + std::to_string(Cvar_Integer("game_port", 0)) +
                                     ", using default 27910\n"
                                     "NET_OpenIP: opening server socket on UDP port 27910\n";
        EXPECT_EQ(err.substr(0, expected.size()), expected) << bad;
    }
    Cvar_Set("game_port", "27910");
}

TEST(NetUdpPort, BindFailureIsReported) {
    // The holder stays open until the end of the test, so its port is certainly in use when the
    // second bind is tried.
    const int holder = NET_UDPSocket(0);
    ASSERT_NE(holder, -1);
    const uint16_t taken = Sys_UDPLocalPort(holder);
    testing::internal::CaptureStderr();
    EXPECT_EQ(NET_UDPSocket(taken), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 is a prefix test: the system's own error text follows the colon and
    // differs between platforms.
    EXPECT_EQ(err.rfind("NET_UDPSocket: bind failed on port " + std::to_string(taken) + ": ", 0), 0u) << err;
    Sys_UDPClose(holder);
}

}  // namespace
