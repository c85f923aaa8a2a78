// Peer transport: fragments and their reassembly, partial-packet expiry, and packets between
// this program and players the test plays on the in-process hub, as host and as joiner.
#include <cstring>
#include <numeric>

#include "modules/online/online_hub_player.h"
#include "tests/online/online_fixture.h"

namespace online_test {
namespace {

constexpr const char *kMap = "Maps\\Test\\t.vrx";

// Test bytes 7, 38, 69, ... with a period of 256. A full fragment's 1158 data bytes are not a
// multiple of that, so neighbouring fragments start at different values and a misplaced one shows
// up in a comparison.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    return bytes;
}

// Every fragment of one engine packet.
std::vector<std::string> Fragments(const std::vector<uint8_t> &packet, uint32_t id) {
    std::vector<std::string> out;
    uint8_t fragment[SDK_MAX_PACKET];
    // Each step covers at most ONLINE_FRAGMENT_DATA bytes of the packet, and n is the fragment's
    // length with its header. The bytes are copied out because the next step reuses the buffer. An
    // empty packet yields no fragments.
    for (uint32_t offset = 0; offset < packet.size(); offset += ONLINE_FRAGMENT_DATA) {
        const uint32_t n = Online_WriteFragment(fragment, id, static_cast<uint32_t>(packet.size()), offset, packet.data());
        out.emplace_back(reinterpret_cast<char *>(fragment), n);
    }
    return out;
}

// Lower-case hex for the hub's p2p control command, which takes its payload as text. Iterating as
// unsigned char keeps c >> 4 within 0 to 15; a negative char would index outside digits.
std::string Hex(const std::string &bytes) {
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

TEST(OnlineFragments, PacketsCutIntoFragmentsAndBackAgain) {
    struct case_t {
        uint32_t size, fragments, last;
    };
    // A fragment is a 12-byte header and up to 1158 bytes of data. So 1 byte makes 13, 1158 make a
    // full 1170, and 1159 spill one byte into a second fragment of 13. The largest packet needs
    // 226 full fragments (261708 bytes) and one with the remaining 436, which is 448 long.
    for (const case_t c : {case_t{1, 1, 13}, case_t{1158, 1, 1170}, case_t{1159, 2, 13}, case_t{262144, 227, 12 + 262144 - 226 * 1158}}) {
        SCOPED_TRACE(c.size);
        const std::vector<uint8_t> packet = Pattern(c.size);
        const std::vector<std::string> fragments = Fragments(packet, 9);
        ASSERT_EQ(fragments.size(), c.fragments);
        EXPECT_EQ(fragments.back().size(), c.last);
        std::vector<uint8_t> buffer(ONLINE_MAX_PACKET);
        sizebuf_t msg;
        SZ_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));
        online_assembly_t slot{};
        for (size_t i = 0; i < fragments.size(); ++i) {
            const int r = Online_ReadFragment(&slot, reinterpret_cast<const uint8_t *>(fragments[i].data()),
                                              static_cast<uint32_t>(fragments[i].size()), &msg);
            // Online_ReadFragment() returns 0 while the packet is incomplete and its full size on
            // the last fragment. At that point the packet is in msg and the slot has given up its
            // buffer.
            ASSERT_EQ(r, i + 1 == fragments.size() ? static_cast<int>(c.size) : 0);
        }
        EXPECT_EQ(msg.cursize, static_cast<int>(c.size));
        EXPECT_EQ(memcmp(buffer.data(), packet.data(), c.size), 0);
        EXPECT_EQ(slot.buffer, nullptr);
    }
    uint8_t fragment[SDK_MAX_PACKET];
    const std::vector<uint8_t> big = Pattern(ONLINE_MAX_PACKET + 1);
    // Nothing is written, and 0 is returned, for an empty packet, for one above the maximum, and
    // for an offset at the end of the packet. The pattern is one byte longer than the maximum so
    // that the second call points at real data.
    EXPECT_EQ(Online_WriteFragment(fragment, 1, 0, 0, big.data()), 0u);
    EXPECT_EQ(Online_WriteFragment(fragment, 1, ONLINE_MAX_PACKET + 1, 0, big.data()), 0u);
    EXPECT_EQ(Online_WriteFragment(fragment, 1, 100, 100, big.data()), 0u);
}

TEST(OnlineFragments, MalformedFragmentsEmptyTheSlot) {
    // 3000 bytes are cut into 1158, 1158 and 684, each with 12 bytes of header.
    const std::vector<std::string> a = Fragments(Pattern(3000), 5);  // 1170, 1170, 696 bytes
    const std::vector<std::string> other = Fragments(Pattern(3000), 6);
    const std::vector<std::string> longer = Fragments(Pattern(4000), 5);
    // Three bad lengths: a header without data, one byte above the largest fragment, and one byte
    // less data than the first fragment of this packet must carry.
    std::string twelve = a[0].substr(0, 12), too_long = a[0] + "x", short_data = a[0].substr(0, 1169);
    std::string total_zero = a[0];
    // The packet's total size is held in bytes 4 to 7 of the header.
    total_zero.replace(4, 4, std::string(4, '\0'));
    struct case_t {
        const char *what;
        std::vector<std::string> fragments;
        uint32_t capacity;
    };
    // In each case the last fragment is the one that must be refused. The capacity is the size of
    // the receiving message: 2999 is one short of the packet, so there the very first fragment
    // fails.
    const case_t cases[] = {
        {"second before first", {a[1]}, 262144},
        {"another id", {a[0], other[1]}, 262144},
        {"a changed total", {a[0], longer[1]}, 262144},
        {"a repeated offset", {a[0], a[0].substr(0, 0) + a[1], a[1]}, 262144},
        {"12 bytes", {a[0], twelve}, 262144},
        {"1171 bytes", {a[0], too_long}, 262144},
        {"short data", {a[0], short_data}, 262144},
        {"a total of 0", {a[0], total_zero}, 262144},
        {"a total above the message", {a[0]}, 2999},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(c.capacity);
        sizebuf_t msg;
        SZ_Init(&msg, buffer.data(), static_cast<int>(buffer.size()));
        online_assembly_t slot{};
        int r = 0;
        for (const std::string &f : c.fragments)
            r = Online_ReadFragment(&slot, reinterpret_cast<const uint8_t *>(f.data()), static_cast<uint32_t>(f.size()), &msg);
        // r is the answer to the last fragment. A refusal also throws away what had been gathered
        // before it, so the sender has to begin again with a first fragment.
        EXPECT_EQ(r, -1);
        EXPECT_EQ(slot.buffer, nullptr);
        EXPECT_EQ(slot.received, 0u);
        // The slot takes a new packet afterwards.
        for (const std::string &f : a)
            r = Online_ReadFragment(&slot, reinterpret_cast<const uint8_t *>(f.data()), static_cast<uint32_t>(f.size()), &msg);
        // With room for just 2999 bytes the good packet is refused as well, so that case ends in
        // -1 again.
        EXPECT_EQ(r, c.capacity >= 3000 ? 3000 : -1);
    }
}

// A player the test plays straight on the hub, sending whole engine packets.
struct Player : OnlineHubPlayer {
    using OnlineHubPlayer::OnlineHubPlayer;
    // The fragments come from the same Online_WriteFragment() that the program uses. Give packets
    // different ids, since the id is how the reader tells their fragments apart. Players send on
    // channel 0 to a host and on channel 1 to a joiner.
    void SendPacket(const std::string &to, int channel, const std::vector<uint8_t> &packet, uint32_t id) {
        for (const std::string &f : Fragments(packet, id))
            Send(to, channel, f);
    }
};

// Fixture that starts each test signed in with one installed map. Our side uses Online_Send() and
// Online_Receive(); the other side is a Player working on the hub directly, so both ends of a
// connection can be checked in one thread.
class OnlinePeer : public OnlineTest {
  protected:
    void SetUp() override {
        OnlineTest::SetUp();
        SetAllKeysInEnvironment();
        setenv("QLM_EOS_CONFIG", (root_ / "absent.cfg").c_str(), 1);
        Cvar_Set("fs_expansion", "0");
        FS_Shutdown();
        std::filesystem::create_directories(root_ / "game" / "Maps" / "Test");
        WriteFile(root_ / "game" / "Maps" / "Test" / "t.vrx", std::string(3000, 't'));
        FS_AddGameDirectory((root_ / "game").c_str());
        ASSERT_TRUE(Online_Begin());
        Pump();
        ASSERT_TRUE(Online_Ready());
        // msg_ writes into buffer_ from here on, and Receive() reads the result straight from
        // buffer_. The vector must therefore not be resized.
        SZ_Init(&msg_, buffer_.data(), static_cast<int>(buffer_.size()));
    }
    void TearDown() override {
        OnlineTest::TearDown();
        FS_Shutdown();
    }
    // This program hosts; the player joins its lobby.
    void Host(Player &p) {
        // Three iterations bring the lobby from the request to being published. After that the
        // player joins on the hub, and one pump tells us of the new member and makes it a peer. A
        // failed ASSERT returns from Host() alone, and the calling test continues.
        for (int i = 0; i < 3; ++i) {
            Online_Frame(16);
            Online_Host(kMap, "Test", 1, 4, 2);
        }
        ASSERT_STREQ(Online_Status(), "Hosting an Internet game.");
        ASSERT_EQ(p.Call(HUB_JOIN_LOBBY, online.lobby_id).result, 0);
        Pump(1);
        ASSERT_NE(Online_FindPeer(p.user.c_str()), nullptr);
    }
    // The address holds the bare user id; the "eos:" prefix appears when an address is printed.
    static netadr_t Address(const std::string &user) {
        netadr_t a{};
        a.type = NA_ONLINE;
        snprintf(a.id, sizeof(a.id), "%s", user.c_str());
        return a;
    }
    // Every packet this side takes in one iteration.
    std::vector<std::string> Receive(int role) {
        std::vector<std::string> out;
        netadr_t from{};
        // Online_Receive() hands out one whole packet per call and 0 when there is none, or when
        // this iteration's budget is spent. The role decides which channel is read: 0 for the
        // server, 1 for the client.
        while (uint32_t n = Online_Receive(role, &from, &msg_))
            out.emplace_back(reinterpret_cast<char *>(buffer_.data()), n);
        return out;
    }
    // googletest allows one stderr capture at a time, so calls must not be nested. An ASSERT
    // inside fn leaves the lambda and not the test.
    static std::string Captured(const std::function<void()> &fn) {
        ::testing::internal::CaptureStderr();
        fn();
        return ::testing::internal::GetCapturedStderr();
    }

    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(ONLINE_MAX_PACKET);
    sizebuf_t msg_{};
};

TEST_F(OnlinePeer, HostTakesAMembersPacketsAfterItsRequestAndAnswersOnChannelOne) {
    Player p(hub_, 100);
    Host(p);
    const std::vector<uint8_t> packet = Pattern(2500);
    p.SendPacket(User(1), 0, packet, 1);
    // The three fragments are held back because we have not accepted a connection from this player
    // yet.
    EXPECT_TRUE(Receive(ONLINE_ROLE_SERVER).empty());
    Pump(1);  // the request: the member is accepted, its held fragments come
    Pump(1);
    const std::vector<std::string> got = Receive(ONLINE_ROLE_SERVER);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::string(packet.begin(), packet.end()));

    const std::string err = Captured([&] {
        // The connection is reported once both sides have accepted it; until now just our side
        // had.
        p.Call(HUB_P2P_ACCEPT, User(1));
        Pump(1);
    });
    EXPECT_EQ(err, "EOS peer connection established: direct\n");
    EXPECT_STREQ(Online_Status(), "Hosting an Internet game.");  // only a client shows the connection

    const std::vector<uint8_t> reply = Pattern(1159);
    const netadr_t to = Address(p.user);
    Online_Send(ONLINE_ROLE_SERVER, static_cast<uint32_t>(reply.size()), reply.data(), &to);
    const std::vector<hub_msg_t> sent = p.Take(HUB_P2P_PACKET);
    // 1159 bytes are one more than a fragment carries, hence two packets. num[0] is the channel,
    // and 1 is the one on which a host answers.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].num[0], 1);
    EXPECT_EQ(sent[0].data.size(), 1170u);
    EXPECT_EQ(sent[1].data.size(), 13u);

    // Refused sends.
    const netadr_t stranger = Address(User(0x99));
    const std::vector<uint8_t> big = Pattern(ONLINE_MAX_PACKET + 1);
    // Three reasons with one message: an empty packet, one byte too many, and an address that is
    // no peer.
    for (const auto &[length, address] : {std::pair{0u, to}, std::pair{ONLINE_MAX_PACKET + 1, to},
                                           std::pair{10u, stranger}}) {
        EXPECT_EQ(Captured([&] { Online_Send(ONLINE_ROLE_SERVER, length, big.data(), &address); }),
                  "EOS rejected packet for inactive peer or invalid size\n");
    }
    // Exactly the maximum is still accepted, and leaves as the 227 fragments computed in the
    // fragment test.
    EXPECT_EQ(Captured([&] { Online_Send(ONLINE_ROLE_SERVER, ONLINE_MAX_PACKET, big.data(), &to); }), "");
    EXPECT_EQ(p.Take(HUB_P2P_PACKET).size(), 227u);
    EXPECT_FALSE(Online_ConnectionLost(ONLINE_ROLE_SERVER, &to));
    EXPECT_TRUE(Online_ConnectionLost(ONLINE_ROLE_SERVER, &stranger));

    // A non-member, a request from outside the lobby; a member's packet on the other channel is
    // never asked for by the server socket.
    p.SendPacket(User(1), 1, Pattern(10), 2);
    // Puts a packet from a non-member straight into our queue, with no connection request before
    // it. The outsider below sends in the normal way, so it is stopped earlier, at its request.
    ASSERT_TRUE(hub_.Control("p2p " + User(0x99) + " " + User(1) + " 0 " + Hex(Fragments(Pattern(10), 3)[0])));
    Player outsider(hub_, 101);
    outsider.SendPacket(User(1), 0, Pattern(10), 4);
    // The pump logs the refused request, and reading logs the non-member's packet. The member's
    // packet on channel 1 causes no line, because the server role does not read that channel.
    const std::string rejected = Captured([&] {
        Pump(1);
        Receive(ONLINE_ROLE_SERVER);
    });
    EXPECT_EQ(rejected, "EOS rejected a P2P request from outside the active lobby\n"
                        "EOS rejected packet from inactive peer/socket/channel\n");

    // The hub closes the connection: the peer is closed and counts as lost.
    const std::string closed = Captured([&] {
        ASSERT_TRUE(hub_.Control("close_peer " + p.user + " " + User(1)));
        Pump(1);
    });
    EXPECT_EQ(closed, "EOS peer connection closed (reason 2)\n");
    EXPECT_TRUE(Online_ConnectionLost(ONLINE_ROLE_SERVER, &to));
    // Losing a player's connection does not end the hosting.
    EXPECT_TRUE(Online_IsHost());
    EXPECT_EQ(Captured([&] { Online_Send(ONLINE_ROLE_SERVER, 10, big.data(), &to); }),
              "EOS rejected packet for inactive peer or invalid size\n");
}

TEST_F(OnlinePeer, EachIterationTakesAtMost256PacketsPerChannel) {
    Player p(hub_, 100);
    Host(p);
    // The first packet gets the connection accepted, so that the 300 below go directly into the
    // queue and are not held behind a request.
    p.SendPacket(User(1), 0, Pattern(5), 1);
    Pump(2);
    ASSERT_EQ(Receive(ONLINE_ROLE_SERVER).size(), 1u);
    for (uint32_t i = 0; i < 300; ++i)
        p.SendPacket(User(1), 0, Pattern(5), 10 + i);
    Pump(1);
    // 5-byte packets fit in one fragment each, so packets and fragments are the same count here:
    // 256 in this iteration, and 300 - 256 = 44 in the next.
    EXPECT_EQ(Receive(ONLINE_ROLE_SERVER).size(), 256u);
    EXPECT_EQ(Receive(ONLINE_ROLE_SERVER).size(), 0u);  // the budget is spent until the next pump
    Pump(1);
    EXPECT_EQ(Receive(ONLINE_ROLE_SERVER).size(), 44u);
}

TEST_F(OnlinePeer, PacketsNobodyReadsFillTheQueueAndNoMore) {
    Player p(hub_, 100);
    Host(p);
    // The server socket never reads channel 1: those packets stay until the 8 MiB queue is full.
    const std::string fragment = Fragments(Pattern(1158), 1)[0];
    // Fragments are 1170 bytes, so 8388608 / 1170 gives 7169 that fit, with 878 bytes left over,
    // too few for another. The 100 sent beyond that must be lost.
    const uint64_t fit = ONLINE_PACKET_QUEUE / fragment.size();
    for (uint64_t i = 0; i < fit + 100; ++i)
        p.Send(User(1), 1, fragment);
    Pump(2);  // the request, then the held packets
    uint8_t data[SDK_MAX_PACKET];
    sdk_received_t info;
    uint64_t waiting = 0;
    // Reads channel 1 from the SDK layer directly, since Online_Receive() in the server role would
    // not take these packets and would stop at 256.
    while (OnlineSdk_P2PReceivePacket(online.platform, &online.local_user, SDK_MAX_PACKET, 1, &info, data) == SDK_SUCCESS)
        ++waiting;
    EXPECT_EQ(waiting, fit);
    // Room again once they are taken.
    p.SendPacket(User(1), 0, Pattern(20), 2);
    Pump(2);
    EXPECT_EQ(Receive(ONLINE_ROLE_SERVER).size(), 1u);
}

TEST_F(OnlinePeer, APartialPacketExpiresAfterTenSecondsOfPumps) {
    Player p(hub_, 100);
    Host(p);
    // Sends the first of three fragments, so the packet stays incomplete.
    p.Send(User(1), 0, Fragments(Pattern(3000), 1)[0]);
    Pump(2);
    EXPECT_TRUE(Receive(ONLINE_ROLE_SERVER).empty());
    online_peer_t *peer = Online_FindPeer(p.user.c_str());
    ASSERT_NE(peer, nullptr);
    ASSERT_NE(peer->slot[0].buffer, nullptr);
    // One long iteration ages it by a second only; then 9999 ms in all keep it.
    std::string err = Captured([&] {
        Online_Frame(60000);
        for (int i = 0; i < 8; ++i)
            Online_Frame(1000);
        Online_Frame(999);
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(peer->slot[0].age, 9999u);
    err = Captured([&] { Online_Frame(1); });
    EXPECT_EQ(err, "EOS expired an incomplete engine packet\n");
    EXPECT_EQ(peer->slot[0].buffer, nullptr);
}

TEST_F(OnlinePeer, JoinerConnectsToTheHostAndLeavesWhenItCloses) {
    struct case_t {
        int64_t relay;           // the host's relay policy
        const char *force_relay;  // ours
        const char *status, *line;
    };
    // The connection is relayed as soon as either side insists on it: the host in the second case,
    // we in the third. Just the first case is direct.
    for (const case_t c : {case_t{SDK_RELAY_ALLOWED, "0", "Connected to the host (direct connection).",
                                  "EOS peer connection established: direct\n"},
                           case_t{SDK_RELAY_FORCED, "0", "Connected to the host (relayed connection).",
                                  "EOS peer connection established: relay\n"},
                           case_t{SDK_RELAY_ALLOWED, "1", "Connected to the host (relayed connection).",
                                  "EOS peer connection established: relay\n"}}) {
        SCOPED_TRACE(std::to_string(c.relay) + " " + c.force_relay);
        OnlineHub hub;
        OnlineStandIn_UseHub(&hub);
        // Ends the session on the previous hub before a new one begins on this hub, and the cvar
        // is set before Online_Begin() as well.
        Online_Shutdown();
        Cvar_Set("online_force_relay", c.force_relay);
        ASSERT_TRUE(Online_Begin());
        Pump();
        Player host(hub, 100);
        host.Call(HUB_RELAY, "", c.relay);
        // members=2 is the host and one more player. We join as the third, which makes two peers.
        ASSERT_TRUE(hub.Control("lobby owner=" + host.user +
                                " members=2 max=4 s:name=P s:map=Maps\\Download\\p.vrx i:crc=1 i:speed=2 i:slots=4 "
                                "i:players=1"));
        Online_Refresh(false, false);
        Pump(2);
        Captured([&] { ASSERT_TRUE(Online_Join(0)); });
        Pump(2);
        ASSERT_STREQ(Online_Status(), "Connecting to game host...");
        ASSERT_EQ(online.num_peers, 2u);

        netadr_t to{};
        ASSERT_TRUE(Online_TakeConnection(&to));
        const std::vector<uint8_t> hello = Pattern(40);
        Online_Send(ONLINE_ROLE_CLIENT, 40, hello.data(), &to);
        Pump(1);
        EXPECT_EQ(host.Take(HUB_P2P_REQUEST).size(), 1u);
        host.Call(HUB_P2P_ACCEPT, User(1));
        // The hub kept our packet until the host accepted. A client sends on channel 0, the
        // channel the server reads.
        const std::vector<hub_msg_t> got = host.Take(HUB_P2P_PACKET);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].num[0], 0);
        std::string err = Captured([&] { Pump(1); });
        EXPECT_EQ(err, c.line);
        EXPECT_STREQ(Online_Status(), c.status);

        // The host answers on channel 1; another member's packet is not the host's.
        host.SendPacket(User(1), 1, Pattern(1200), 2);
        // The other injected member. It is in the lobby and uses the right channel, but a joiner
        // takes packets from the host alone, so its packet is refused while the host's 1200 bytes
        // arrive.
        const std::string member = OnlineHub::UserText(hub.Lobby(hub.LobbyIds()[0])->members[1]);
        ASSERT_TRUE(hub.Control("p2p " + member + " " + User(1) + " 1 " + Hex(Fragments(Pattern(10), 3)[0])));
        err = Captured([&] {
            Pump(1);
            const std::vector<std::string> packets = Receive(ONLINE_ROLE_CLIENT);
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0].size(), 1200u);
        });
        EXPECT_EQ(err, "EOS rejected packet from inactive peer/socket/channel\n");

        ASSERT_TRUE(hub.Control("reconnect " + host.user + " " + User(1)));
        err = Captured([&] { Pump(1); });
        // The kind of connection is expected to be the same as before, so it is derived from the
        // case's status text.
        EXPECT_EQ(err, std::string("EOS peer connection reestablished: ") + (strstr(c.status, "relayed") ? "relay\n" : "direct\n"));

        ASSERT_TRUE(hub.Control("close_peer " + host.user + " " + User(1)));
        err = Captured([&] { Pump(1); });
        // Compares the first 38 characters, the length of this line with its newline, and leaves
        // open what is logged after it. Unlike a host that loses a player, a joiner that loses the
        // host leaves the lobby.
        EXPECT_EQ(err.substr(0, 38), "EOS peer connection closed (reason 2)\n");
        EXPECT_STREQ(Online_Status(), "Connection to the Internet host has closed.");
        EXPECT_FALSE(Online_InLobby());
        // Must come before the end of the loop body, where this iteration's hub is destroyed.
        Online_Shutdown();
    }
    // Puts the fixture's own hub back for TearDown(), as the hubs of the loop no longer exist.
    OnlineStandIn_UseHub(&hub_);
}

}  // namespace
}  // namespace online_test
