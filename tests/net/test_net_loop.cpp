// Loopback rings: order and lengths across the storage end, growth, the 8 MiB limit, the
// receiver's buffer size, and the order in which NET_GetPacket looks for packets.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/net/net_fixture.h"

namespace {

// Tests act as both ends: they send as one side and read as the other. TearDown frees the rings so
// that packets a test leaves unread do not reach the next one.
class NetLoop : public testing::Test {
protected:
    void SetUp() override { NET_Init(); }
    void TearDown() override { NET_FreeLoopPackets(); }

    std::vector<uint8_t> storage = std::vector<uint8_t>(MAX_MSGLEN);
    sizebuf_t msg{};
    // A zeroed address has the loopback type, so it needs no further setup to route a send into
    // the rings.
    netadr_t loopback{};
    netadr_t from{};  // the sender of the last packet ServerReads gave

    // The next packet the server side reads, as bytes; empty when none.
    std::vector<uint8_t> ServerReads() {
        // Set up again for each read, so that no size or read position remains from the packet
        // before. The largest packet that can be sent, MAX_MSGLEN - 1 bytes, fits.
        SZ_Init(&msg, storage.data(), MAX_MSGLEN);
        const uint32_t len = NET_GetPacket(NS_SERVER, &from, &msg);
        return std::vector<uint8_t>(storage.begin(), storage.begin() + len);
    }
};

// Byte i is seed + 7 * i modulo 256, so seed 1 gives 1, 8, 15. Packets with different seeds differ
// in every byte, which shows up swapped packets and bytes copied from the wrong place.
std::vector<uint8_t> Pattern(uint32_t length, uint8_t seed) {
    std::vector<uint8_t> v(length);
    for (uint32_t i = 0; i < length; i++)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

TEST_F(NetLoop, PacketsComeOutInOrderAcrossTheStorageEnd) {
    // 100000-byte packets in a 262144-byte ring: reading two of three before each new one moves the
    // positions around the end many times.
    uint8_t seed = 0;
    // Runs in step with seed: the first read must give the pattern of the first send, and so on
    // through all 20 packets.
    uint8_t expect = 0;
    for (int round = 0; round < 10; round++) {
        for (int i = 0; i < 2; i++) {
            // Lengths change with each packet: round 0 sends 100000 and 99999 bytes, round 9 sends
            // 91000 and 90999. The wrap therefore falls at different places inside the packets.
            const auto p = Pattern(100000 - round * 1000 - i, seed++);
            ASSERT_TRUE(NET_SendPacket(NS_CLIENT, static_cast<uint32_t>(p.size()), p.data(), &loopback));
        }
        // Both packets are read before the next round, so the ring is empty again while its
        // positions keep moving on.
        for (int i = 0; i < 2; i++) {
            const auto got = ServerReads();
            EXPECT_EQ(got, Pattern(100000 - round * 1000 - i, expect++)) << round;
        }
    }
    EXPECT_TRUE(ServerReads().empty());
    // The client side reads the other ring, which holds nothing.
    SZ_Init(&msg, storage.data(), MAX_MSGLEN);
    EXPECT_EQ(NET_GetLoopPacket(NS_CLIENT, nullptr, &msg), 0u);
}

// Accepted lengths run from 1 to MAX_MSGLEN - 1. Both refusals come back as false with a message,
// and the longest legal packet then passes through whole.
TEST_F(NetLoop, BadLengthsAreRefused) {
    std::vector<uint8_t> big(MAX_MSGLEN);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(NET_SendPacket(NS_CLIENT, MAX_MSGLEN, big.data(), &loopback));
    EXPECT_FALSE(NET_SendPacket(NS_CLIENT, 0, big.data(), &loopback));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "NET_SendLoopPacket: bad packet length 262144\nNET_SendLoopPacket: bad packet length 0\n");
    EXPECT_TRUE(NET_SendPacket(NS_CLIENT, MAX_MSGLEN - 1, big.data(), &loopback));
    EXPECT_EQ(ServerReads().size(), MAX_MSGLEN - 1);
}

TEST_F(NetLoop, OverflowDropsQueuedPacketsAndKeepsTheNewest) {
    const uint32_t size = 200000;
    // Each queued packet is counted with 4 bytes on top of its data. With the 8 MiB limit that is
    // 8388608 / 200004, so 41 packets fit and the next one overflows.
    const int fits = static_cast<int>(NET_LOOP_MAX_QUEUED / (size + 4));
    for (int i = 0; i < fits; i++) {
        const auto p = Pattern(size, static_cast<uint8_t>(i));
        ASSERT_TRUE(NET_SendPacket(NS_CLIENT, size, p.data(), &loopback));
    }
    // Seed 0xee is not among the seeds 0 to 40 used above, so this packet cannot be mistaken for
    // an older one.
    const auto newest = Pattern(size, 0xee);
    testing::internal::CaptureStderr();
    // The send still succeeds: the overflow costs the whole queue, not the new packet, so exactly
    // one packet can be read afterwards.
    EXPECT_TRUE(NET_SendPacket(NS_CLIENT, size, newest.data(), &loopback));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "NET_SendLoopPacket: loopback overflow, dropping queued packets\n");
    EXPECT_EQ(ServerReads(), newest);
    EXPECT_TRUE(ServerReads().empty());
}

TEST_F(NetLoop, PacketLargerThanTheReceiverBufferIsDropped) {
    const auto big = Pattern(5000, 1);
    const auto small = Pattern(100, 2);
    NET_SendPacket(NS_SERVER, 5000, big.data(), &loopback);
    NET_SendPacket(NS_SERVER, 100, small.data(), &loopback);
    uint8_t data[1024];
    // The array is larger than the size given to SZ_Init below, and the 0xcc fill makes a write
    // past that size visible.
    memset(data, 0xcc, sizeof(data));
    std::vector<uint8_t> guard(data, data + sizeof(data));
    sizebuf_t into;
    SZ_Init(&into, data, 1000);  // the last 24 bytes must stay untouched
    testing::internal::CaptureStderr();
    // One call drops the 5000-byte packet and goes on to the next, so the caller gets 100 and not
    // 0.
    EXPECT_EQ(NET_GetPacket(NS_CLIENT, nullptr, &into), 100u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NET_GetLoopPacket: oversize packet from loopback\n");
    EXPECT_EQ(std::vector<uint8_t>(data, data + 100), small);
    EXPECT_EQ(std::vector<uint8_t>(data + 1000, data + 1024), std::vector<uint8_t>(guard.begin() + 1000, guard.end()));
}

// A ring is named by its reader: clearing NS_SERVER discards what the client sent and leaves the
// packet waiting for the client.
TEST_F(NetLoop, ClearDropsOnlyTheReadersRing) {
    const auto p = Pattern(10, 3);
    NET_SendPacket(NS_CLIENT, 10, p.data(), &loopback);  // to the server
    NET_SendPacket(NS_SERVER, 10, p.data(), &loopback);  // to the client
    NET_ClearLoopPackets(NS_SERVER);
    EXPECT_TRUE(ServerReads().empty());
    SZ_Init(&msg, storage.data(), MAX_MSGLEN);
    EXPECT_EQ(NET_GetPacket(NS_CLIENT, nullptr, &msg), 10u);
}

// The result tells whether a transport took the packet, not whether it arrived. The online send
// returns true although the transport then rejects the inactive peer, while an unknown address
// type returns false.
TEST_F(NetLoop, SendsGoByAddressType) {
    const uint8_t byte = 1;
    netadr_t odd{};
    odd.type = 4;
    netadr_t peer;
    ASSERT_TRUE(NET_StringToAdr("eos:0123456789abcdef0123456789abcdef", 0, &peer));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(NET_SendPacket(NS_CLIENT, 1, &byte, &odd));
    EXPECT_TRUE(NET_SendPacket(NS_CLIENT, 1, &byte, &peer));  // handed to the online transport
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "NET_SendPacket: no transport for address type 4\n"
              "EOS rejected packet for inactive peer or invalid size\n");

    PacketCapture capture;  // the hook takes over every send
    // The same address type that was refused above now succeeds, because the hook is asked before
    // the type is looked at.
    EXPECT_TRUE(NET_SendPacket(NS_SERVER, 1, &byte, &odd));
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].which, NS_SERVER);
    EXPECT_EQ(SentPackets()[0].to.type, 4u);
}

// An online transport that is signed in and has one packet waiting.
uint32_t online_receives = 0;
bool OnlineReady() { return true; }
// Gives one packet on the first call and nothing afterwards. Like a real receive it fills in the
// sender, the size and the read position, since the caller relies on all three.
uint32_t OnlineReceive(int, netadr_t *from, sizebuf_t *msg) {
    if (online_receives++ > 0)
        return 0;
    from->type = NA_ONLINE;
    msg->data[0] = 'p';
    msg->cursize = 1;
    msg->readcount = 0;
    return 1;
}

TEST_F(NetLoop, LoopbackFirstThenOnlinePeers) {
    net_online_transport_t online{OnlineReady, OnlineReceive, nullptr, [] { return false; }, nullptr};
    NET_SetOnlineTransport(&online);
    // The counter outlives the test, so it must go back to 0 or a repeated run would find no
    // online packet.
    online_receives = 0;
    const uint8_t l = 'l';
    NET_SendPacket(NS_CLIENT, 1, &l, &loopback);
    EXPECT_EQ(ServerReads(), std::vector<uint8_t>{'l'});
    EXPECT_EQ(from.type, NA_LOOPBACK);
    EXPECT_EQ(ServerReads(), std::vector<uint8_t>{'p'});
    EXPECT_EQ(from.type, NA_ONLINE);
    EXPECT_TRUE(ServerReads().empty());
    NET_SetOnlineTransport(nullptr);
}

TEST_F(NetLoop, TwoThreadsShareTheRings) {
    // The server frame may run on the worker thread while the client uses the other end.
    static constexpr int kPackets = 20000;
    // The server thread checks that numbers arrive as 0, 1, 2 and sends each packet back. A failed
    // ASSERT here leaves the lambda only, so the thread ends and the join below still returns.
    std::thread server([] {
        std::vector<uint8_t> buf(MAX_MSGLEN);
        sizebuf_t in;
        SZ_Init(&in, buf.data(), MAX_MSGLEN);
        netadr_t to{};
        int next = 0;
        // The bound on polls ends the thread when a packet is lost; next then stays below kPackets
        // and the check after the loop fails instead of the test hanging.
        for (int spins = 0; next < kPackets && spins < 50000000; spins++) {
            // The buffer is set up once, before the loop, so each receive has to put the read
            // position back to 0 for the number to be read from the start.
            if (NET_GetPacket(NS_SERVER, nullptr, &in)) {
                ASSERT_EQ(MSG_ReadLong(&in), next);
                next++;
                NET_SendPacket(NS_SERVER, in.cursize, buf.data(), &to);  // echo
            }
        }
        EXPECT_EQ(next, kPackets);
    });
    int echoed = 0;
    for (int i = 0; i < kPackets; i++) {
        uint8_t packet[64] = {};
        memcpy(packet, &i, 4);
        // Lengths cycle from 4 to 63 bytes: i = 59 sends 63 and i = 60 sends 4 again. The number
        // in front always fits, and the 64-byte array is never overrun.
        ASSERT_TRUE(NET_SendPacket(NS_CLIENT, 4 + i % 60, packet, &loopback));
        SZ_Init(&msg, storage.data(), MAX_MSGLEN);
        // Takes whatever echoes have arrived without waiting for one, so the client may run well
        // ahead of the server.
        while (NET_GetPacket(NS_CLIENT, nullptr, &msg))
            EXPECT_EQ(MSG_ReadLong(&msg), echoed++);
    }
    server.join();
    // Once the server thread has ended no more echoes can appear, so this last drain is complete.
    // Done before the join, it could miss late ones.
    SZ_Init(&msg, storage.data(), MAX_MSGLEN);
    while (NET_GetPacket(NS_CLIENT, nullptr, &msg))
        EXPECT_EQ(MSG_ReadLong(&msg), echoed++);
    EXPECT_EQ(echoed, kPackets);
}

}  // namespace
