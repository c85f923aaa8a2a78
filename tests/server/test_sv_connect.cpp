// Connections and client packets in process: challenges, zombies, message kinds, string
// commands, signon steps and the info reply.
#include "sv_fixture.h"

#include <cmath>

namespace svtest {
namespace {

// Runs a started map and hands packets straight to SV_ProcessPacket, without a socket. Replies
// land in Sent() through the packet hook of the base fixture, so a test can check them as soon as
// the call returns.
class SvConnect : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        SV_Map(kTestMap);
        ASSERT_EQ(sv.state, ss_game);
        for (int i = 0; i < MAX_CONFIGSTRINGS; ++i)
            sv.cs_sent[i] = 1;
    }
    // Sends one connectionless packet, marked by four 0xff bytes in front. The bytes are already
    // in the buffer when SZ_Init gets it, so cursize is set by hand afterwards.
    static void Oob(const netadr_t &from, const std::string &text) {
        std::string bytes = "\xff\xff\xff\xff" + text;
        sizebuf_t msg;
        SZ_Init(&msg, bytes.data(), static_cast<uint32_t>(bytes.size()));
        msg.cursize = static_cast<uint32_t>(bytes.size());
        SV_ProcessPacket(&from, &msg);
    }
    // A client-side channel to the server that sends one message in a sequenced packet.
    struct Peer {
        // The channel keeps its sequence state between sends, so one Peer should serve a whole
        // exchange. Its message buffer lies inside the struct and chan.message points to it, so a
        // copied Peer would still write into the original.
        netchan_t chan{};
        netadr_t address;
        // The given address is the one the server sees as the sender and must match the seated
        // client's; the channel's own remote address stands for the server.
        explicit Peer(const netadr_t &a) : address(a) {
            chan.remote_address = IPv4(1, 27910);
            SZ_Init(&chan.message, chan.message_buf, MAX_MSGLEN);
        }
        // Wraps body in a sequenced packet and has the server process it before returning. The
        // body may hold several messages in a row, which the tests use to see where parsing
        // resumes.
        void Send(const std::string &body) {
            SZ_Write(&chan.message, body.data(), static_cast<uint32_t>(body.size()));
            static uint8_t out[MAX_MSGLEN];
            const uint32_t n = Netchan_BuildPacket(&chan, out, sizeof(out));
            sizebuf_t msg;
            SZ_Init(&msg, out, sizeof(out));
            msg.cursize = n;
            SV_ProcessPacket(&address, &msg);
        }
    };
    // The closing zero byte is part of the message: the server needs it to find the end of the
    // command.
    static std::string Cmd(const std::string &text) { return std::string(1, char(clc_stringcmd)) + text + '\0'; }
    // Seats a client directly in the spawned state. That skips the signon steps, so the edict they
    // would have assigned is fetched from the module here.
    static client_t *Spawned(const netadr_t &at) {
        client_t *cl = AddRemote(0, at, cs_spawned);
        cl->edict = ge->ClientConnect(0);
        return cl;
    }
};

TEST_F(SvConnect, RepeatedChallengeIsAnsweredOnlyUntilTheFirstSequencedPacket) {
    const netadr_t a = IPv4(2, 4000);
    // 36 is the protocol and 55 the challenge. The same challenge is repeated below, first before
    // and then after a sequenced packet, and finally a new one is sent from the same address.
    const std::string err = Stderr([&] { Oob(a, "connect 36 55\n\\name\\Ann"); });
    EXPECT_NE(err.find("SV_ConnectionlessPacket: connect from 127.0.0.2:4000\n"), std::string::npos) << err;
    ASSERT_EQ(svs.num_clients, 1u);
    client_t *cl = &svs.clients[0];
    EXPECT_EQ(cl->state, cs_connected);
    EXPECT_STREQ(cl->name, "Ann");
    EXPECT_EQ(OobTexts(a), (std::vector<std::string>{"client_connect 36 55"}));

    Oob(a, "connect 36 55\n\\name\\Ann");
    EXPECT_EQ(OobTexts(a).size(), 2u) << "the reply may have been lost";
    Peer peer(a);
    // Any sequenced packet would do; it raises incoming_sequence above 0, which ends the repeated
    // replies.
    peer.Send(Cmd("nodelta"));
    EXPECT_GT(cl->netchan.incoming_sequence, 0u);
    Oob(a, "connect 36 55\n\\name\\Ann");
    EXPECT_EQ(OobTexts(a).size(), 2u) << "the channel is running: no reply";
    Oob(a, "connect 36 56\n\\name\\Ann");
    EXPECT_EQ(OobTexts(a).back(), "client_connect 36 56");
    EXPECT_EQ(cl->netchan.incoming_sequence, 0u) << "a new challenge resets the channel";
    EXPECT_EQ(svs.num_clients, 1u);

    // A wrong protocol is refused before a slot is taken, so the client count stays at 1.
    const std::string bad = Stderr([&] { Oob(IPv4(3, 4000), "connect 35 7\n\\name\\x"); });
    EXPECT_EQ(bad, "SV_ConnectionlessPacket: client protocol 35 does not match 36\n");
    EXPECT_EQ(svs.num_clients, 1u);
}

TEST_F(SvConnect, DroppedSlotsAreReusedAfterTheirTime) {
    const netadr_t a = IPv4(2, 4000), b = IPv4(3, 4000);
    client_t *remote = AddRemote(0, a);
    SV_DropClient(remote);
    EXPECT_EQ(remote->state, cs_zombie);
    Oob(b, "connect 36 1\n");
    EXPECT_EQ(svs.clients[1].state, cs_connected) << "the zombie's slot is not free yet";
    EXPECT_TRUE(SentTo(a).back().bytes.find(char(svc_disconnect)) != std::string::npos) << "told with notice";
    // A zombie is held for 2000 milliseconds: 1999 leave it in place and one more frees the slot.
    SV_Frame(1999);
    EXPECT_EQ(remote->state, cs_zombie);
    SV_Frame(1);
    EXPECT_EQ(remote->state, cs_free);

    // Seating slot 2 raises num_clients to 3. Freeing it brings the count down to 2, because slot
    // 1 is still connected.
    client_t *local = AddRemote(2, netadr_t{});
    SV_DropClient(local);
    EXPECT_EQ(local->state, cs_free) << "a loopback slot is free at once";
    EXPECT_EQ(svs.num_clients, 2u);
}

TEST_F(SvConnect, MessageKindsAndBadRecords) {
    const netadr_t a = IPv4(2, 4000);
    client_t *cl = Spawned(a);
    Peer peer(a);
    // Builds the message byte followed by the two floats as raw bytes in the machine's own order.
    auto camera = [](float x, float y) {
        std::string m(1, char(clc_camera));
        m.append(reinterpret_cast<const char *>(&x), 4);
        m.append(reinterpret_cast<const char *>(&y), 4);
        return m;
    };
    EXPECT_EQ(Stderr([&] { peer.Send(camera(1, 2)); }), "stub: input player=0 kind=0\n");
    EXPECT_EQ(Stderr([&] { peer.Send(camera(std::nanf(""), 2) + camera(1, INFINITY)); }), "") << "not finite";

    // This trailing command shows where the parser goes on after each record: its output appears
    // only if the record was consumed to its exact end.
    const std::string after = Cmd("stub_len a");
    // A unit_ui record holds a count and two bytes per entry: 12 entries take 24 bytes. A count of
    // 13 is rejected without skipping any payload, so the command right behind it still runs.
    // After an unknown message or invalid controller input the rest of the packet is dropped, and
    // the command stays silent.
    const struct {
        std::string body;
        const char *err;
    } cases[] = {
        {std::string{char(clc_unit_ui), 0} + after, "stub: command argc=2\n"},
        {std::string{char(clc_unit_ui), 12} + std::string(24, 'u') + after, "stub: command argc=2\n"},
        {std::string{char(clc_unit_ui), 13} + after, "stub: command argc=2\n"},
        {std::string{char(5)} + after, "Unknown message 5\n"},
        {std::string{char(0)} + after, "Unknown message 0\n"},
        {std::string{char(clc_input)} + std::string(20, '\xff') + after,
         "SV_ParseClientMessage: invalid controller input\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Stderr([&] { peer.Send(c.body); }), c.err) << int(c.body[1]);
        // The cases share one client and one channel, so each bad record has to leave both usable
        // for the next case.
        EXPECT_EQ(cl->state, cs_spawned) << "the client stays";
    }
}

TEST_F(SvConnect, StringCommandsUpTo2047Characters) {
    const netadr_t a = IPv4(2, 4000);
    Spawned(a);
    Peer peer(a);
    // "stub_len " has 9 characters, so the length is 9 + 1019 + 1 + 1018 = 2047, the longest
    // command that still runs.
    const std::string longest = "stub_len " + std::string(1019, 'a') + " " + std::string(1018, 'b');
    ASSERT_EQ(longest.size(), 2047u);
    EXPECT_EQ(Stderr([&] { peer.Send(Cmd(longest)); }), "stub: command argc=3\n");
    const std::string too_long = longest + "b";
    EXPECT_EQ(Stderr([&] { peer.Send(Cmd(too_long) + Cmd("stub_len x y z")); }), "stub: command argc=4\n")
        << "the long one is skipped, the next one runs";
    EXPECT_EQ(Stderr([&] { peer.Send(Cmd("hello \"open") + Cmd("other thing")); }),
              "stub: client command other thing\n")
        << "an unterminated quote is ignored";
    // Without the closing zero byte the command is not run at all.
    EXPECT_EQ(Stderr([&] { peer.Send(std::string(1, char(clc_stringcmd)) + "no end"); }), "");
}

TEST_F(SvConnect, SignonSteps) {
    const netadr_t a = IPv4(2, 4000);
    AddRemote(0, a);
    Peer peer(a);
    Sent().clear();
    // 4213 is one past the highest continuation that the server accepts.
    EXPECT_EQ(Stderr([&] { peer.Send(Cmd("configstrings 4213")); }),
              "SV_SignonStart: invalid configstrings continuation\n");
    EXPECT_TRUE(Sent().empty()) << "nothing is sent";
    EXPECT_EQ(Stderr([&] { peer.Send(Cmd("baselines x")); }), "SV_SignonStart: invalid baselines continuation\n");

    // A hidden edict gets neither a baseline copy nor a svc_spawnbaseline, and the step goes on.
    edict_t *hidden = SV_EdictNum(5);
    hidden->svflags = SVF_HIDDEN;
    hidden->s.model = 9;
    // Baselines are taken from the edicts as they are now, so the edict has to be hidden before
    // this call. Its model 9 must not be copied, though the baseline keeps its number.
    SV_CreateBaseline();
    EXPECT_EQ(sv.baselines[5].model, 0);
    EXPECT_EQ(sv.baselines[5].number, 5);
    Sent().clear();
    peer.Send(Cmd("baselines"));
    ASSERT_FALSE(Sent().empty());
    // The reference points into Sent() and may dangle once another packet is captured, so all
    // checks on it come before "begin" is sent.
    const std::string &reply = Sent().back().bytes;
    EXPECT_NE(reply.find(std::string(1, char(svc_mirror)) + "precache"), std::string::npos);
    // The edict number follows four zero bytes, low byte first: 5 is 05 00. The zeros are appended
    // as characters because a string literal would end at the first one.
    const std::string record5 = std::string(1, char(svc_spawnbaseline)) + std::string(4, '\0') + "\x05" + '\0';
    EXPECT_EQ(reply.find(record5), std::string::npos);
    // Finding the record of edict 6 proves that the loop went past the hidden edict 5 instead of
    // stopping there.
    EXPECT_NE(reply.find(std::string(1, char(svc_spawnbaseline)) + std::string(4, '\0') + "\x06" + '\0'),
              std::string::npos);

    // "begin" without the configstrings step still gets an edict.
    const std::string err = Stderr([&] { peer.Send(Cmd("begin")); });
    EXPECT_NE(err.find("SV_Begin_f: assigned missing edict for client=0 player=0\n"), std::string::npos) << err;
    EXPECT_NE(err.find("stub: begin player=0\n"), std::string::npos);
    EXPECT_EQ(svs.clients[0].state, cs_spawned);
    EXPECT_EQ(svs.clients[0].loading_percent, 100);
}

TEST_F(SvConnect, SignonStartReadsOneDecimalContinuation) {
    const struct {
        std::vector<std::string> args;
        int result;
    } cases[] = {
        {{"configstrings"}, 0},     {{"configstrings", "17"}, 17}, {{"configstrings", "4212"}, 4212},
        {{"configstrings", "4213"}, -1}, {{"configstrings", "12x"}, -1}, {{"configstrings", "-1"}, -1},
        {{"configstrings", ""}, -1},     {{"configstrings", "1", "2"}, -1},
        {{"configstrings", "99999999999999999999"}, -1},
    };
    // The third argument is the highest continuation allowed, itself included: 4212 passes and
    // 4213 gives -1. No argument means a start at 0. Signs, trailing letters, extra arguments and
    // numbers too large for any integer type are refused as well.
    for (const auto &c : cases) {
        std::vector<char *> argv;
        for (const std::string &s : c.args)
            argv.push_back(const_cast<char *>(s.c_str()));
        // Refusals print a line; it is captured only to keep the test output quiet, and the result
        // alone is compared.
        testing::internal::CaptureStderr();
        EXPECT_EQ(SV_SignonStart(static_cast<int>(argv.size()), argv.data(), 4212), c.result) << c.args.back();
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(SvConnect, InfoReplyAndQueriesToADeadServer) {
    const netadr_t a = IPv4(2, 4000);
    // The client sits in slot 1 with slot 0 free, so "players" must count occupied slots and not
    // the highest slot.
    AddRemote(1, IPv4(9, 9000));
    Oob(a, "info");
    const std::vector<std::string> got = OobTexts(a);
    ASSERT_EQ(got.size(), 1u);
    const std::string prefix =
        "info\n\\hostname\\Quillmoor\\mapname\\Maps/Test/t.vrx\\players\\1\\maxplayers\\28\\speed\\2\\slots\\28";
    // The map name is expected with forward slashes, since a backslash separates keys and values
    // in this text.
    EXPECT_EQ(got[0].substr(0, prefix.size()), prefix);
    char game[32];
    snprintf(game, sizeof(game), "%016llx", static_cast<unsigned long long>(svs.rejoin_game));
    EXPECT_EQ(got[0].substr(prefix.size()), std::string("\\game\\") + game + "\\away\\0");

    // TearDown calls SV_Shutdown once more, so a second call has to be harmless.
    SV_Shutdown();
    EXPECT_EQ(Stderr([&] { Oob(a, "info"); }),
              "SV_LanInfo: ignoring info query from 127.0.0.2:4000 while server state=0\n");
    EXPECT_EQ(OobTexts(a).size(), 1u);
}

TEST_F(SvConnect, UserinfoHelpers) {
    char out[80];
    const struct {
        const char *userinfo, *key, *value;
    } values[] = {
        {"\\name\\Ann\\game\\ff", "name", "Ann"},
        {"name\\Bo", "name", "Bo"},
        {"\\game\\ff\\name\\Cy", "game", "ff"},
        {"\\nam\\x\\name\\Di", "name", "Di"},
        {"\\name", "name", ""},
        {"", "name", ""},
    };
    // The leading backslash is optional and a key must match whole: "nam" does not answer for
    // "name". A key without a value gives an empty text.
    for (const auto &v : values) {
        SV_UserinfoValue(v.userinfo, v.key, out, sizeof(out));
        EXPECT_STREQ(out, v.value) << v.userinfo;
    }
    // A size of 4 leaves room for three characters and the closing zero.
    SV_UserinfoValue("\\name\\abcdef", "name", out, 4);
    EXPECT_STREQ(out, "abc");

    Cvar_Set("name", "");
    // The value ends at the next backslash, so only "a" is left. With the name cvar empty, a name
    // made of control characters alone becomes "Player".
    SV_UserinfoName("\\name\\a\\\"b\"\n\x01z", out, sizeof(out));
    EXPECT_STREQ(out, "a");
    SV_UserinfoName("\\name\\\x01\x02", out, sizeof(out));
    EXPECT_STREQ(out, "Player");
    // Quotes, line breaks and backslashes become spaces, while other control characters vanish:
    // "d", 0x01, "e" gives "de". The literal is split because "\x01e" would be read as a single
    // hex escape.
    SV_LobbySanitizeText("a\"b\nc\rd\x01" "e\\f", out, sizeof(out));
    EXPECT_STREQ(out, "a b c de f");
}

}  // namespace
}  // namespace svtest
