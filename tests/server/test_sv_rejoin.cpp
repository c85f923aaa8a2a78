// Rejoin in process: tickets at begin, seats held and given up, the connect that presents a
// ticket with its refusals, and the clock that ends a held seat.
#include "sv_fixture.h"

#include "platform/sys_random.h"


namespace svtest {
namespace {

// The three strings of one svc_rejoin record, in the order they are sent. An empty token means
// that the client got no ticket.
struct ticket_t {
    std::string game, token, name;
};

// Drives the server inside the test process: commands and packets are handed straight to its
// functions, and replies are read from the list of sent packets. Each test starts in a running
// game with a nonzero game id, since zero means that no id was drawn and no tickets are given.
class SvRejoin : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // Ten minutes are 600000 ms, the figure by which the clock tests below advance
        // svs.realtime.
        Cvar_Set("sv_rejoin_minutes", "10");
        SV_Map(kTestMap);
        ASSERT_EQ(sv.state, ss_game);
        ASSERT_NE(svs.rejoin_game, 0u);
    }
    void TearDown() override {
        // The failure switch outlives a single test. Resetting it here works even when a test
        // stops at a failed ASSERT; otherwise later map starts would draw no game id.
        Sys_SetRandomFailure(false);
        ServerTest::TearDown();
    }
    static void Command(client_t *cl, const char *text) {
        // argv needs writable text, hence the copy. The whole text becomes one argument, so only
        // commands without parameters can be run this way.
        char word[64];
        snprintf(word, sizeof(word), "%s", text);
        char *argv[] = {word};
        SV_RunClientCommand(cl, 1, argv);
    }
    // A client of map player `player` that has signed on up to "begin" and sends it.
    static client_t *Begin(int slot, const netadr_t &at, int player, const char *name) {
        // Player and name must be set before "begin" runs, because that command hands out the
        // ticket for the seat cl->player and writes the name into it.
        client_t *cl = AddRemote(slot, at, cs_connected);
        cl->player = player;
        cl->lobby_slot = player;
        snprintf(cl->name, sizeof(cl->name), "%s", name);
        Command(cl, "begin");
        return cl;
    }
    // The svc_rejoin record in the client's reliable buffer; empty fields when there is none.
    static ticket_t Ticket(client_t *cl) {
        // The string is built with an explicit length because the buffer holds zero bytes between
        // its fields.
        const sizebuf_t *r = Netchan_Reliable(&cl->netchan);
        const std::string bytes(reinterpret_cast<const char *>(r->data), r->cursize);
        // The value of svc_rejoin may also occur by chance inside other messages. A hit therefore
        // counts only if two strings of 16 characters follow it; if not, the search resumes at the
        // next byte.
        for (size_t at = bytes.find(char(svc_rejoin)); at != std::string::npos;
             at = bytes.find(char(svc_rejoin), at + 1)) {
            ticket_t t;
            size_t p = at + 1;
            for (std::string *field : {&t.game, &t.token, &t.name}) {
                // Without a terminator the remaining fields stay empty, and an empty game or token
                // then fails the length check below.
                const size_t end = bytes.find('\0', p);
                if (end == std::string::npos)
                    break;
                *field = bytes.substr(p, end - p);
                p = end + 1;
            }
            if (t.game.size() == 16 && t.token.size() == 16)
                return t;
        }
        return {};
    }
    // Formats the id as tickets carry it: 16 lower-case hex digits with leading zeros, plus the
    // terminator, which makes 17 bytes.
    static std::string GameId() {
        char id[17];
        snprintf(id, sizeof(id), "%016llx", static_cast<unsigned long long>(svs.rejoin_game));
        return id;
    }
    static void Connect(const netadr_t &from, uint32_t challenge, const std::string &userinfo) {
        // Four 0xff bytes mark a connectionless packet. The literal is split after them because
        // the c of "connect" is itself a hex digit and would be read as part of the last escape.
        std::string bytes = "\xff\xff\xff\xff" "connect 36 " + std::to_string(challenge) + "\n" + userinfo;
        sizebuf_t msg;
        SZ_Init(&msg, bytes.data(), static_cast<uint32_t>(bytes.size()));
        // The buffer already holds the packet, so its used size is set by hand. It points into
        // bytes, which lives until SV_ProcessPacket returns.
        msg.cursize = static_cast<uint32_t>(bytes.size());
        SV_ProcessPacket(&from, &msg);
    }
    // The ticket travels as two userinfo keys: "game" holds the game id and "rejoin" the token.
    // The server also compares the name, so all three must match the seat.
    static std::string Userinfo(const std::string &name, const std::string &game, const std::string &token) {
        return "\\name\\" + name + "\\game\\" + game + "\\rejoin\\" + token;
    }
    static bool SentDisconnect(const netadr_t &to) {
        // Looks only at channel packets and starts at offset 8, so that a leading header byte of
        // the same value is not taken for the message.
        for (const packet_t &p : SentTo(to))
            if (!p.oob() && p.bytes.size() > 8 && p.bytes.find(char(svc_disconnect), 8) != std::string::npos)
                return true;
        return false;
    }
};

TEST_F(SvRejoin, BeginHandsOutOneTicketPerSeatToIPv4PlayersOnly) {
    client_t *a = Begin(0, IPv4(2, 4000), 1, "Tester");
    client_t *b = Begin(1, IPv4(3, 4001), 2, "Other");
    const ticket_t ta = Ticket(a), tb = Ticket(b);
    EXPECT_EQ(ta.game, GameId());
    EXPECT_EQ(ta.name, "Tester");
    EXPECT_EQ(tb.name, "Other");
    EXPECT_NE(ta.token, tb.token);
    EXPECT_NE(ta.token, ta.game) << "a token is drawn apart from the published id";
    EXPECT_EQ(ta.token.find_first_not_of("0123456789abcdef"), std::string::npos);

    client_t *mapless = Begin(2, IPv4(4, 4002), MAX_CLIENTS, "NoSeat");  // a lobby-less game's player
    EXPECT_TRUE(Ticket(mapless).token.empty());
    // A zeroed address serves as loopback here.
    netadr_t loop{};
    client_t *local = Begin(3, loop, 3, "Local");
    EXPECT_TRUE(Ticket(local).token.empty()) << "loopback players never get tickets";
    // A zero token in the seat record means that no ticket was issued, so the server side agrees
    // with what the client was sent.
    EXPECT_EQ(svs.rejoin_players[3].token, 0u);
}

TEST_F(SvRejoin, ADroppedPlayerComesBackIntoItsSeat) {
    client_t *old = Begin(0, IPv4(2, 4000), 1, "Tester");
    const ticket_t t = Ticket(old);
    std::string err = Stderr([&] { SV_DropClient(old); });
    EXPECT_NE(err.find("SV_Rejoin: player 1 (Tester) lost connection; the slot is held for 10 minutes\n"),
              std::string::npos)
        << err;
    // In this line state 0 means lost but held, 1 back, and 2 given up. The minutes are the hold
    // time for state 0 and zero for the others.
    EXPECT_NE(err.find("stub: connection player=1 state=0 minutes=10\n"), std::string::npos) << err;
    EXPECT_EQ(svs.rejoin_players[1].away, 1);
    const netadr_t browser = IPv4(9, 5000);
    std::string info = "\xff\xff\xff\xffinfo";
    sizebuf_t query;
    SZ_Init(&query, info.data(), static_cast<uint32_t>(info.size()));
    query.cursize = static_cast<uint32_t>(info.size());
    SV_ProcessPacket(&browser, &query);
    ASSERT_EQ(OobTexts(browser).size(), 1u);
    EXPECT_NE(OobTexts(browser)[0].find("\\game\\" + t.game + "\\away\\1"), std::string::npos)
        << "the info reply names the game and its players away";

    // The same host with a new port: a returning player is known by the ticket and the name, not
    // by the old address.
    const netadr_t back = IPv4(2, 4100);
    err = Stderr([&] { Connect(back, 77, Userinfo("Tester", t.game, t.token)); });
    EXPECT_NE(err.find("SV_DirectConnect: Tester rejoins as player 1 from 127.0.0.2:4100\n"), std::string::npos) << err;
    const std::vector<std::string> replies = OobTexts(back);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], "client_connect 36 77");
    client_t *cl = SV_FindClientByAddr(&back);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->player, 1);
    EXPECT_EQ(cl->lobby_slot, 1);
    // The seat is tied to the new client slot already at the connect, before "begin".
    EXPECT_EQ(svs.rejoin_players[1].client, SV_ClientIndex(cl));

    // The capture covers this command alone, so it shows that the return is announced at "begin"
    // and not at the connect.
    err = Stderr([&] { Command(cl, "begin"); });
    EXPECT_NE(err.find("SV_Rejoin: player 1 (Tester) rejoined\n"), std::string::npos) << err;
    EXPECT_NE(err.find("stub: connection player=1 state=1 minutes=0\n"), std::string::npos) << err;
    EXPECT_EQ(Ticket(cl).token, t.token) << "the seat keeps its token";
    EXPECT_EQ(svs.rejoin_players[1].away, 0);
}

TEST_F(SvRejoin, ConnectsThatFindNoSeatAreRefusedWithTheReason) {
    client_t *cl = Begin(0, IPv4(2, 4000), 1, "Tester");
    const ticket_t t = Ticket(cl);
    SV_DropClient(cl);
    // The first three rows spoil the game id: another id, the right one with a 17th digit, and the
    // right one with a minus sign, which a lenient number parser could let through. The others
    // keep the game and spoil the name or the token; "0" matters because zero marks a seat without
    // a ticket.
    struct row_t {
        std::string userinfo, reason;
    } rows[] = {
        {Userinfo("Tester", "0000000000000001", t.token), "This game has ended."},
        {Userinfo("Tester", t.game + "0", t.token), "This game has ended."},
        {Userinfo("Tester", "-" + t.game, t.token), "This game has ended."},
        {Userinfo("Someone", t.game, t.token), "The host does not know this player in this game."},
        {Userinfo("Tester", t.game, "0"), "The host does not know this player in this game."},
        {Userinfo("Tester", t.game, "zz"), "The host does not know this player in this game."},
    };
    uint32_t challenge = 500;
    for (const row_t &row : rows) {
        const netadr_t from = IPv4(5, static_cast<uint16_t>(challenge));
        const std::string err = Stderr([&] { Connect(from, challenge, row.userinfo); });
        EXPECT_NE(err.find("SV_Rejoin: refused 127.0.0.5:" + std::to_string(challenge) + ": " + row.reason + "\n"),
                  std::string::npos)
            << row.userinfo << "\n" << err;
        const std::vector<std::string> replies = OobTexts(from);
        ASSERT_EQ(replies.size(), 1u) << row.userinfo;
        EXPECT_EQ(replies[0], "client_reject 36 " + std::to_string(challenge) + "\n" + row.reason);
        EXPECT_EQ(SV_FindClientByAddr(&from), nullptr);
        ++challenge;
    }

    // The same ticket was still good for the held seat. Once the seat is given up it is refused
    // with a reason of its own, which tells the player more than "does not know".
    SV_RejoinGiveUp(1);
    const netadr_t late = IPv4(6, 4000);
    Stderr([&] { Connect(late, 9, Userinfo("Tester", t.game, t.token)); });
    ASSERT_EQ(OobTexts(late).size(), 1u);
    EXPECT_EQ(OobTexts(late)[0], "client_reject 36 9\nThe host gave up your slot; the game went on without you.");

    SV_Shutdown();
    SV_StartLocalLobby(kTestMap);
    const char *reason = nullptr;
    // MAX_CLIENTS is the answer for "no seat", one past the last valid player index; the reason is
    // set along with it.
    EXPECT_EQ(SV_RejoinFind(Userinfo("Tester", t.game, t.token).c_str(), &reason), uint32_t(MAX_CLIENTS));
    EXPECT_STREQ(reason, "This game has ended.") << "a lobby has no game id";
}

TEST_F(SvRejoin, ARejoinDropsTheOldConnectionFirst) {
    const netadr_t home = IPv4(2, 4000), away = IPv4(2, 4200);
    client_t *cl = Begin(0, home, 1, "Tester");
    const ticket_t t = Ticket(cl);
    // Cleared so that only packets sent by the coming connect are searched for a disconnect.
    Sent().clear();
    // The old client was never dropped here: a valid ticket takes the seat over from a connection
    // that is still live.
    Connect(away, 11, Userinfo("Tester", t.game, t.token));
    EXPECT_TRUE(SentDisconnect(home)) << "another address: the old connection is told";
    client_t *moved = SV_FindClientByAddr(&away);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->player, 1);

    Command(moved, "begin");
    Sent().clear();
    // A new challenge from the address already in use. A disconnect sent there would reach the
    // very client that is connecting.
    Connect(away, 12, Userinfo("Tester", t.game, t.token));
    EXPECT_FALSE(SentDisconnect(away)) << "the same address: dropped without notice";
    // Counts every slot at the address that is not free, zombies included, as a lookup by address
    // would return just one and hide a leftover.
    unsigned at_address = 0;
    for (uint32_t i = 0; i < svs.num_clients; ++i)
        at_address += svs.clients[i].state != cs_free && NET_CompareAdr(&svs.clients[i].netchan.remote_address, &away);
    EXPECT_EQ(at_address, 1u) << "the old slot at the address is freed";
    EXPECT_EQ(OobTexts(away).back(), "client_connect 36 12");

    // The same request again before anything came over the channel: only the reply again.
    Sent().clear();
    // The challenge stays 12, unlike the step from 11 to 12 above, which was a new attempt. No
    // second takeover may be logged.
    const std::string err = Stderr([&] { Connect(away, 12, Userinfo("Tester", t.game, t.token)); });
    EXPECT_EQ(err.find("rejoins as player"), std::string::npos) << err;
    ASSERT_EQ(OobTexts(away).size(), 1u);
    EXPECT_EQ(OobTexts(away)[0], "client_connect 36 12");
}

TEST_F(SvRejoin, SeatsAreGivenUpByTheClockOrAtOnce) {
    client_t *cl = Begin(0, IPv4(2, 4000), 1, "Tester");
    svs.realtime = 0xfffff000u;  // the hold spans the wrap of the server clock
    SV_DropClient(cl);
    // The clock wraps from 4294963200 to 595904, yet the unsigned difference is still 600000. That
    // is exactly the limit and still held; one millisecond more ends it.
    svs.realtime += 600000;
    std::string err = Stderr([] { SV_RejoinFrame(); });
    EXPECT_EQ(err.find("did not come back"), std::string::npos) << "held for 600000 ms" << err;
    svs.realtime += 1;
    err = Stderr([] { SV_RejoinFrame(); });
    EXPECT_NE(err.find("SV_Rejoin: player 1 (Tester) did not come back; the slot is given up\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("stub: connection player=1 state=2 minutes=0\n"), std::string::npos) << err;
    EXPECT_EQ(svs.rejoin_players[1].given_up, 1);

    // A count of minutes past the 32-bit range of milliseconds holds the seat for good.
    Cvar_Set("sv_rejoin_minutes", "100000");
    client_t *long_hold = Begin(1, IPv4(3, 4000), 2, "Patient");
    SV_DropClient(long_hold);
    // 100000 minutes are 6000000000 ms, which cut to 32 bits would be 1705032704. The clock moves
    // 4294967280 ms, beyond that wrong limit, so a truncated product would show up as a seat given
    // up.
    svs.realtime += 0xfffffff0u;
    SV_RejoinFrame();
    EXPECT_EQ(svs.rejoin_players[2].given_up, 0);

    Cvar_Set("sv_rejoin_minutes", "0");
    client_t *quick = Begin(2, IPv4(4, 4000), 3, "Quick");
    // SV_RejoinFrame is not called: with zero minutes the drop itself must give the seat up.
    err = Stderr([&] { SV_DropClient(quick); });
    EXPECT_NE(err.find("SV_Rejoin: player 3 (Quick) did not come back; the slot is given up\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("lost connection"), std::string::npos) << err;

    // No ticket yet (dropped before "begin"): given up at the drop whatever the setting.
    Cvar_Set("sv_rejoin_minutes", "10");
    // Built without Begin, which would run "begin" and so give seat 4 a ticket.
    client_t *early = AddRemote(3, IPv4(5, 4000), cs_connected);
    early->player = 4;
    snprintf(early->name, sizeof(early->name), "Early");
    err = Stderr([&] { SV_DropClient(early); });
    EXPECT_NE(err.find("SV_Rejoin: player 4 (Early) did not come back; the slot is given up\n"), std::string::npos)
        << err;
}

TEST_F(SvRejoin, GivingUpASeatDropsAReturnerStillSigningOn) {
    client_t *cl = Begin(0, IPv4(2, 4000), 1, "Tester");
    const ticket_t t = Ticket(cl);
    SV_DropClient(cl);
    const netadr_t back = IPv4(2, 4300);
    Connect(back, 5, Userinfo("Tester", t.game, t.token));
    ASSERT_NE(SV_FindClientByAddr(&back), nullptr);
    Sent().clear();
    // Counted from the drop. The connect in between does not stop the clock, because the player
    // has not yet sent "begin".
    svs.realtime += 600001;
    SV_RejoinFrame();
    EXPECT_TRUE(SentDisconnect(back));
    const client_t *after = SV_FindClientByAddr(&back);
    // Depending on how far the drop has got, the slot is either gone from the lookup or still a
    // zombie; both count as dropped.
    EXPECT_TRUE(!after || after->state == cs_zombie);
}

TEST_F(SvRejoin, EveryMapStartDrawsItsOwnIdAndAFailingSourceGivesNoTickets) {
    const uint64_t first = svs.rejoin_game;
    SV_Map(kTestMap);
    ASSERT_EQ(sv.state, ss_game);
    EXPECT_NE(svs.rejoin_game, 0u);
    EXPECT_NE(svs.rejoin_game, first);
    // Ids that were counted up or lay close together would share their upper 32 bits, while two
    // random draws do so about once in 2^32.
    EXPECT_NE(svs.rejoin_game >> 32, first >> 32) << "unrelated draws, not a counter";

    // The map must still start without random numbers. The id stays zero, and the "begin" below
    // then yields no ticket.
    Sys_SetRandomFailure(true);
    std::string err = Stderr([] { SV_Map(kTestMap); });
    EXPECT_NE(err.find("SV_Rejoin: the random source failed; no rejoin id is drawn\n"), std::string::npos) << err;
    EXPECT_EQ(svs.rejoin_game, 0u);
    client_t *cl = Begin(0, IPv4(2, 4000), 1, "Tester");
    EXPECT_TRUE(Ticket(cl).token.empty());
}

}  // namespace
}  // namespace svtest
