// Connecting as the client frame drives it: the request and its resends, the ten-second limits,
// the host's replies, whose packets are read in which state, and the player name in the request.
#include "cl_fixture.h"

#include <regex>

namespace {

constexpr uint16_t kHostPort = 41001;

// Takes a plain function pointer, so only lambdas without captures can be passed.
std::string StderrOf(void (*fn)()) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

TEST_F(ClientTest, SilentHostGetsElevenRequestsThenTimesOut) {
    testing::internal::CaptureStderr();
    CL_Connect("127.0.0.1:41001", 0);
    const uint32_t start = cl_realtime;
    // At 100 ms a frame, frame 100 reaches 10,000 ms and sends the eleventh request, counting the
    // one at 0 ms. Frame 101 passes the ten-second limit and ends the attempt.
    Frames(101);
    // Runs commands still waiting in the buffer while stderr is captured, because the menu line is
    // checked in the same text.
    Cbuf_Execute();
    const std::string err = testing::internal::GetCapturedStderr();

    const auto sent = SentTo(kHostPort);
    ASSERT_EQ(sent.size(), 11u) << err;
    // The literal is split before "connect" because a hex escape takes in following hex digits,
    // and "c" is one. Four backslashes in the source match a single one in the packet.
    const std::regex request("\xff\xff\xff\xff" "connect 36 ([0-9]+)\n\\\\name\\\\Player");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(sent[0].bytes, m, request)) << sent[0].bytes;
    EXPECT_EQ(m[1].str(), std::to_string(cl_connect_attempt));
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].bytes, sent[0].bytes) << "one challenge for the whole attempt";
        EXPECT_EQ(sent[i].realtime - start, 1000u * i);
    }
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_NE(err.find("CL_Disconnect: Connection to host timed out.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("menu stand-in: menu_disconnected shown"), std::string::npos) << err;
}

TEST_F(ClientTest, LoopbackAttemptIsNeverResentOrTimedOut) {
    CL_Connect("localhost", 0);
    // Well past the 101 frames after which an attempt over UDP gives up.
    Frames(150);
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].to.type, NA_LOOPBACK);
    // The loopback request carries no challenge number, unlike the one sent over UDP.
    EXPECT_EQ(SentPackets()[0].bytes, OutOfBand("connect 36\n\\name\\Player"));
    EXPECT_EQ(cls.state, ca_connecting);
}

TEST_F(ClientTest, HostRepliesWhileConnecting) {
    // A reply counts only if it comes from the host's address and port and repeats the challenge.
    // A wrong or absent challenge and a wrong sender are dropped silently, while another protocol
    // number is reported, and in each of these cases the attempt goes on.
    const struct {
        const char *reply;  // %n: the attempt's challenge, %m: one more
        bool from_host;
        const char *line;   // expected on stderr, "" for none
        uint32_t state;
    } cases[] = {
        {"client_reject 36 %n", true, "CL_Disconnect: The host refused the connection.\n", ca_disconnected},
        {"client_reject 36 %n\nThe game is full.", true, "CL_Disconnect: The game is full.\n", ca_disconnected},
        {"client_reject 36 %n\nbell\a here", true, "CL_Disconnect: bell? here\n", ca_disconnected},
        {"client_reject 36 %m", true, "", ca_connecting},
        {"client_reject 36 %n", false, "", ca_connecting},
        {"client_connect 36 %m", true, "", ca_connecting},
        {"client_connect 35 %n", true, "CL_ConnectionlessPacket: server protocol 35 does not match 36\n", ca_connecting},
        {"client_connect 36 %n", false, "", ca_connecting},
        {"client_connect 36", true, "", ca_connecting},
        {"client_connect 36 %n", true, "", ca_connected},
        {"mapdata 1 2", true, "", ca_connecting},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh client. gtest also calls SetUp before the body and TearDown after
        // it, so the fixture has to bear repeated calls.
        SetUp();
        // Cleared so that a reason left by an earlier case cannot satisfy the check below.
        Cvar_Set("cl_reject_reason", "");
        CL_Connect("127.0.0.1:41001", 0);
        std::string reply = c.reply;
        // Both numbers are unsigned so that the two pairs have one type, which the braced list
        // needs. %m gives the challenge plus one, as from another attempt.
        for (auto [key, add] : {std::pair{"%n", 0u}, std::pair{"%m", 1u}})
            if (size_t at = reply.find(key); at != std::string::npos)
                reply.replace(at, 2, std::to_string(cl_connect_attempt + add));
        testing::internal::CaptureStderr();
        Deliver(LocalAddress(c.from_host ? kHostPort : kHostPort + 1), OutOfBand(reply));
        const std::string err = testing::internal::GetCapturedStderr();
        // Where no line is expected, any text with "CL_" in it fails the case, so an ignored reply
        // must also stay silent.
        if (c.line[0])
            EXPECT_NE(err.find(c.line), std::string::npos) << c.reply << "\n" << err;
        else
            EXPECT_EQ(err.find("CL_"), std::string::npos) << c.reply << "\n" << err;
        EXPECT_EQ(cls.state, c.state) << c.reply;
        if (strncmp(c.reply, "client_reject", 13) == 0 && c.state == ca_disconnected) {
            // The reason is what follows the first line feed, or the default sentence if there is
            // none. The variable keeps the bell character that the printed line shows as "?".
            const char *lf = strchr(c.reply, '\n');
            EXPECT_STREQ(Cvar_String("cl_reject_reason", ""), lf ? lf + 1 : "The host refused the connection.");
        }
        TearDown();
    }
}

TEST_F(ClientTest, AcceptedConnectionSendsNewSequenced) {
    CL_Connect("127.0.0.1:41001", 0);
    Deliver(LocalAddress(kHostPort), OutOfBand("client_connect 36 " + std::to_string(cl_connect_attempt)));
    ASSERT_EQ(cls.state, ca_connected);
    // Removes the connection request, so that the single packet expected below is the first
    // sequenced one.
    SentPackets().clear();
    Frames(1);
    const auto sent = SentTo(kHostPort);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].bytes.size(), 8u);
    EXPECT_EQ(static_cast<uint8_t>(sent[0].bytes[0]), 1) << "first sequence";
    // The sequence number is stored low byte first, so its top bit, in byte 3, is the reliable
    // mark and byte 0 holds the 1.
    EXPECT_EQ(static_cast<uint8_t>(sent[0].bytes[3]) & 0x80, 0x80) << "the reliable bit";
    EXPECT_EQ(StringCommands(sent[0]), std::vector<std::string>{"new"});

    SentPackets().clear();
    testing::internal::CaptureStderr();
    CL_DisconnectInternal("bye", false, false);
    testing::internal::GetCapturedStderr();
    const auto bursts = SentTo(kHostPort);
    ASSERT_EQ(bursts.size(), 3u) << "three over UDP";
    // Only the last command is compared, since earlier reliable commands may still be ahead of
    // "disconnect" in the packet.
    for (const auto &p : bursts)
        EXPECT_EQ(StringCommands(p).back(), "disconnect");
}

TEST_F(ClientTest, PacketsAreParsedOnlyFromTheHostInItsState) {
    // A sequenced packet carrying one nop: accepted ones move cl_last_packet_time.
    auto sequenced = [](uint32_t seq) {
        // Eight zero bytes form the header and the sequence goes into the first, so `seq` has to
        // fit in one byte.
        std::string p(8, '\0');
        p[0] = static_cast<char>(seq);
        return p + '\x01';
    };
    Frames(1);
    Deliver(LocalAddress(kHostPort), sequenced(1));
    EXPECT_EQ(cl_last_packet_time, 0u) << "never parsed while disconnected";

    CL_Connect("localhost", 0);
    // The loopback request had no challenge, so the matching acceptance has none either.
    const std::string accept = OutOfBand("client_connect 36");
    NET_SendLoopPacket(NS_SERVER, static_cast<uint32_t>(accept.size()), accept.data());
    Frames(1);
    ASSERT_EQ(cls.state, ca_connected);
    const uint32_t connected_at = cl_last_packet_time;
    // Moves the clock past connected_at. Without it, a wrongly accepted datagram would set the
    // same time and go unnoticed.
    Frames(1);
    Deliver(LocalAddress(kHostPort), std::string("\x01", 1));
    EXPECT_EQ(cl_last_packet_time, connected_at) << "a UDP datagram over the loopback connection";
    NET_SendLoopPacket(NS_SERVER, 1, "\x01");
    Frames(1);
    EXPECT_EQ(cl_last_packet_time, cl_realtime) << "the ring's packet";
}

TEST_F(ClientTest, StrangersDoNotKeepAConnectionAlive) {
    testing::internal::CaptureStderr();
    CL_Connect("127.0.0.1:41001", 0);
    for (int i = 0; i < 100 && cls.state == ca_connecting; ++i) {
        // A packet from another port every fifth frame must not restart the ten-second limit,
        // neither here nor once connected.
        if (i % 5 == 0)
            Deliver(LocalAddress(kHostPort + 7), OutOfBand("info\n\\hostname\\stranger"));
        Frames(1);
    }
    EXPECT_EQ(cls.state, ca_connecting) << "10 s have not passed yet";
    Frames(1);
    EXPECT_EQ(cls.state, ca_disconnected);

    CL_Connect("127.0.0.1:41001", 0);
    Deliver(LocalAddress(kHostPort), OutOfBand("client_connect 36 " + std::to_string(cl_connect_attempt)));
    int frames = 0;
    // The cap of 200 frames ends the loop if the timeout never comes, and the count of 101 then
    // fails.
    while (cls.state == ca_connected && frames < 200) {
        if (frames % 5 == 0)
            Deliver(LocalAddress(kHostPort + 7), std::string(12, '\x05'));
        Frames(1);
        ++frames;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(frames, 101) << "timed out after more than 10 s without the host";
    EXPECT_NE(err.find("CL_Disconnect: Connection to host timed out."), std::string::npos);
}

TEST_F(ClientTest, PlayerNameIsCleanedForTheRequest) {
    // Backslash, carriage return and line feed become spaces, and other control characters such as
    // tab are dropped, so "a\b", CR, "c", LF, "d", tab, "e" is sent as "a b c de". A backslash
    // would otherwise split the name in the key and value string. An empty result becomes
    // "Player", 100 characters are cut to 79, and UTF-8 bytes pass unchanged.
    const struct {
        std::string name, sent;
    } cases[] = {
        {"\x01\x02\x1f", "Player"},
        {"", "Player"},
        {"a\\b\rc\nd\te", "a b c de"},
        {std::string(100, 'x'), std::string(79, 'x')},
        {"Ren\xc3\xa9", "Ren\xc3\xa9"},
    };
    for (const auto &c : cases) {
        SetUp();
        Cvar_Set("name", c.name.c_str());
        CL_Connect("localhost", 0);
        ASSERT_EQ(SentPackets().size(), 1u);
        EXPECT_EQ(SentPackets()[0].bytes, OutOfBand("connect 36\n\\name\\" + c.sent)) << c.name;
        TearDown();
    }
}

TEST_F(ClientTest, BadAddressesAreRefused) {
    const std::string err = StderrOf([] { CL_Connect("eos:123", 0); });
    EXPECT_NE(err.find("CL_Connect: bad server address \"eos:123\"\n"), std::string::npos) << err;
    EXPECT_EQ(cls.state, ca_disconnected);
    // This address has the accepted form, so it gets past the check that stops "eos:123" and is
    // refused for another reason: no room has been joined.
    const std::string online = StderrOf([] { CL_Connect("eos:0123456789abcdef0123456789abcdef", 0); });
    EXPECT_NE(online.find("CL_Connect: join an Internet room before connecting to its host\n"), std::string::npos);
    EXPECT_EQ(cls.state, ca_disconnected);
}

TEST_F(ClientTest, ReliableOverflowEndsTheConnectionWithAReason) {
    CL_Connect("127.0.0.1:41001", 0);
    Deliver(LocalAddress(kHostPort), OutOfBand("client_connect 36 " + std::to_string(cl_connect_attempt)));
    const std::string big(1000, 'y');
    // No frame runs inside the loop, so nothing is sent in between. The text alone is 16,000 bytes
    // after 16 commands and 17,000 after the next.
    for (int i = 0; i < 17; ++i)  // 16 fit in the 16384-byte reliable buffer
        CL_WriteStringCommand(big.c_str());
    testing::internal::CaptureStderr();
    // The overflow is acted on by the next client frame, not by the write that caused it.
    Frames(1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cls.state, ca_disconnected);
    EXPECT_NE(err.find("CL_Disconnect: The connection's reliable stream overflowed"), std::string::npos) << err;
}

}  // namespace
