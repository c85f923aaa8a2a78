// The lobby and map transfer in process: slot edits and their refusals, seating and leaving,
// the setup on the wire, chat cleaning, the module's map setup, and serving the map by windows.
#include "sv_fixture.h"

#include "common/common.h"

#include <functional>

namespace svtest {
namespace {

// Starts each test in a lobby on a dedicated server with two open slots, for map players 0 and 1,
// and drives it through the same entry points as real traffic: console commands, connectionless
// packets, connection requests and client commands. Checks then read the lobby state, the packets
// sent or the text on standard error.
class SvLobby : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        ASSERT_TRUE(SV_StartLocalLobby(kTestMap));
        ASSERT_EQ(sv.state, ss_lobby);
        Run("lobby_config 2 2 Test");
        // The numbers after the slot are visible, map player, type, race, team, color, difficulty
        // and handicap. Types are 0 open, 1 human, 2 computer and 3 closed.
        Run("lobby_slot 0 1 0 0 0 0 0 0 100 Open");
        Run("lobby_slot 1 1 1 0 0 1 1 0 100 Open");
        // Drops whatever the setup sent, so tests see just their own packets.
        Sent().clear();
    }
    static void Run(const std::string &line) { Cmd_ExecuteString(line.c_str()); }
    // The test library allows one capture of standard error at a time, so calls must not be
    // nested.
    static std::string Stderr(const std::function<void()> &fn) {
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }
    static void Oob(const netadr_t &from, const std::string &text) {
        // Four 0xff bytes mark a packet outside any channel.
        std::string bytes = "\xff\xff\xff\xff" + text;
        sizebuf_t msg;
        SZ_Init(&msg, bytes.data(), static_cast<uint32_t>(bytes.size()));
        msg.cursize = static_cast<uint32_t>(bytes.size());
        SV_ProcessPacket(&from, &msg);
    }
    // Connects a remote client as a "connect" request does; its slot, or nullptr when refused.
    static client_t *Join(const netadr_t &from, const char *name) {
        SV_DirectConnect(&from, (std::string("\\name\\") + name).c_str(), 77);
        // A refused request leaves no client with this address, so the lookup gives nullptr.
        return SV_FindClientByAddr(&from);
    }
    // Searches inside the packets, so channel headers and other messages around the bytes do not
    // matter. Zero bytes in the pattern count as well.
    static bool SentContains(const netadr_t &to, const std::string &bytes) {
        for (const packet_t &p : SentTo(to))
            if (p.bytes.find(bytes) != std::string::npos)
                return true;
        return false;
    }
    static std::string Chat(bool own, const std::string &line) {
        // The braces build a string of two single bytes: the message kind and whether the line is
        // the receiver's own.
        return std::string{char(svc_lobby_chat), char(own ? 1 : 0)} + line + '\0';
    }
    static void Command(client_t *cl, const std::string &text) {
        // The command is read as a string from the message, so its terminator has to be part of
        // the bytes.
        std::string bytes = text + '\0';
        sizebuf_t msg;
        SZ_Init(&msg, bytes.data(), static_cast<uint32_t>(bytes.size()));
        msg.cursize = static_cast<uint32_t>(bytes.size());
        SV_ExecuteUserCommand(&msg, cl);
    }
};

TEST_F(SvLobby, StartsWithTheMapAndItsLastComponentAsTitle) {
    EXPECT_EQ(svs.lobby.active, 1);
    EXPECT_STREQ(svs.lobby.map, kTestMap);
    EXPECT_STREQ(sv.configstrings[CS_MAPNAME], kTestMap);
    // LOBBY_MAX_SLOTS is one past the last slot and stands for no slot.
    EXPECT_EQ(svs.lobby.local_slot, static_cast<uint32_t>(LOBBY_MAX_SLOTS));
    EXPECT_EQ(svs.num_clients, 0u);  // a dedicated server has no local client
    Run("lobby_config 3 2");
    // A count of 40 is cut to 28, and a title with nothing printable in it falls back to the last
    // part of the map path.
    SV_LobbySetConfig(1, 40, "\x01");
    EXPECT_EQ(svs.lobby.slot_count, 28u);
    EXPECT_STREQ(svs.lobby.title, "t.vrx");
    EXPECT_EQ(Stderr([] { Run("lobby_start"); }), "usage: lobby_start <map>\n");
}

TEST_F(SvLobby, SlotEditsAreCheckedAndNormalised) {
    // The expected values are those after the command; a refused or incomplete line leaves what
    // the reset line set. Map players and teams outside 0 to 27 become 28, meaning none. Colors
    // wrap instead: 30 gives 2, 28 gives 0, and -7 taken as unsigned gives 25. Handicaps 1 and 100
    // are both accepted.
    struct {
        const char *line;
        const char *printed;
        int32_t map_player, team, color, handicap;
    } cases[] = {
        {"lobby_slot 0 1 0 1 0 0 0 0 0 Host",
         "SV_LobbySetSlot: slot 0 refused: handicap 0% (1..100) or difficulty 0 (0..255)\n", 0, 0, 0, 100},
        {"lobby_slot 0 1 0 2 0 0 0 256 50 Cpu",
         "SV_LobbySetSlot: slot 0 refused: handicap 50% (1..100) or difficulty 256 (0..255)\n", 0, 0, 0, 100},
        {"lobby_slot 0 1 3 2 0 5 30 255 100 Cpu", "", 3, 5, 2, 100},
        {"lobby_slot 0 1 -5 2 0 -3 -7 0 100 X", "", 28, 28, static_cast<int32_t>(uint32_t(-7) % 28), 100},
        {"lobby_slot 0 1 99 2 0 28 28 0 1 X", "", 28, 28, 0, 1},
        {"lobby_slot 0 1", "usage: lobby_slot <slot> <visible> <map_player> <type> <race> <team> <color> "
                           "<difficulty> <handicap> <name>\n", 0, 0, 0, 100},
    };
    for (const auto &c : cases) {
        // Resets the slot so that no case builds on the one before.
        Run("lobby_slot 0 1 0 0 0 0 0 0 100 Open");
        EXPECT_EQ(Stderr([&] { Run(c.line); }), c.printed) << c.line;
        const lobby_slot_t &s = svs.lobby.slots[0];
        EXPECT_EQ(s.map_player, c.map_player) << c.line;
        EXPECT_EQ(s.team, c.team) << c.line;
        EXPECT_EQ(s.color, c.color) << c.line;
        EXPECT_EQ(s.handicap, c.handicap) << c.line;
    }
    lobby_slot_t closed{};
    closed.visible = 1;
    closed.type = 3;
    closed.handicap = 100;
    // Setting slot 5 in a list of two extends the count to 6, and the empty name is filled in from
    // the type.
    EXPECT_TRUE(SV_LobbySetSlot(5, closed));
    EXPECT_EQ(svs.lobby.slot_count, 6u);
    EXPECT_STREQ(svs.lobby.slots[5].name, "Closed");
}

TEST_F(SvLobby, JoinersTakeOpenSlotsAndLeaveThemOpen) {
    Run("lobby_slot 0 1 0 1 0 0 0 0 100 Host");
    Run("lobby_slot 1 1 1 1 0 1 1 0 100 Host");
    EXPECT_EQ(Join(IPv4(2, 5000), "Tester"), nullptr);  // only human slots are free: they are the host's

    Run("lobby_slot 1 1 1 0 0 1 1 0 100 Open");
    client_t *cl = Join(IPv4(2, 5000), "Tester");
    ASSERT_NE(cl, nullptr);
    // A reference, so the later checks see the slot as it changes.
    const lobby_slot_t &s = svs.lobby.slots[1];
    EXPECT_EQ(s.occupied, 1);
    EXPECT_EQ(s.type, 1);
    EXPECT_STREQ(s.name, "Tester");
    EXPECT_EQ(cl->player, 1);
    EXPECT_EQ(cl->lobby_slot, 1);

    // "closed" unseats the client, who stays connected
    Run("lobby_slot 1 1 1 3 0 1 1 0 100 Shut");
    EXPECT_EQ(s.occupied, 0);
    // MAX_CLIENTS marks a slot without a client, and likewise a client without a player.
    EXPECT_EQ(s.client, MAX_CLIENTS);
    EXPECT_EQ(cl->state, cs_connected);
    EXPECT_EQ(cl->player, MAX_CLIENTS);

    // seated again, then leaving frees the slot as "Open"
    Run("lobby_slot 1 1 1 0 0 1 1 0 100 Open");
    ASSERT_TRUE(SV_LobbyAssignClient(cl, false));
    // Taken after seating, so the difference of 1 comes from the drop alone, which must count as a
    // single change.
    const uint32_t version = svs.lobby.version;
    SV_DropClient(cl);
    EXPECT_EQ(s.occupied, 0);
    EXPECT_EQ(s.type, 0);
    EXPECT_STREQ(s.name, "Open");
    EXPECT_EQ(svs.lobby.version, version + 1);
}

TEST_F(SvLobby, SetupCarriesSlotsWithNoneAs255) {
    const netadr_t at = IPv4(2, 5000);
    client_t *cl = Join(at, "Tester");
    ASSERT_NE(cl, nullptr);
    // Joining may send a setup as well; clearing makes sure the one checked comes from the call
    // below.
    Sent().clear();
    SV_LobbyBroadcastSetup();
    std::string expected = std::string(1, char(svc_lobby_setup)) + kTestMap + '\0' + "Test" + '\0';
    expected += std::string{2, 2, 0};                       // speed, slot count, receiver's slot
    // The version as four little-endian bytes, which holds here while it is below 256.
    expected += std::string{char(svs.lobby.version), 0, 0, 0};
    // The ten bytes are visible, occupied, client, map player, type, race, team, color, difficulty
    // and handicap.
    expected += std::string{1, 1, 0, 0, 1, 0, 0, 0, 0, 100} + "Tester" + '\0';
    // No client is 28 in memory but 255 on the wire.
    expected += std::string{1, 0, char(255), 1, 0, 0, 1, 1, 0, 100} + "Open" + '\0';
    EXPECT_TRUE(SentContains(at, expected));
    // Tester has not reported having the map yet.
    EXPECT_STREQ(Cvar_String("sv_lobby_waiting", ""), "1");
}

TEST_F(SvLobby, ChatIsCleanedAndMarksTheSendersOwnLine) {
    const netadr_t a = IPv4(2, 5000), b = IPv4(3, 5000);
    client_t *ca = Join(a, "Ann");
    ASSERT_NE(Join(b, "Bob"), nullptr);
    Sent().clear();
    Command(ca, "lobby_say hello   there");
    EXPECT_TRUE(SentContains(a, Chat(true, "Ann: hello there")));
    EXPECT_TRUE(SentContains(b, Chat(false, "Ann: hello there")));

    Run("lobby_say hi");  // the host of a dedicated server is nobody's own line
    EXPECT_TRUE(SentContains(a, Chat(false, "Player: hi")));

    Sent().clear();
    // Nothing is left of the text after cleaning, so no packet goes out at all.
    SV_LobbyBroadcastChatFrom(0, "Ann", "\x01\x02\x1f");
    EXPECT_TRUE(Sent().empty());
    // The sender is client 1, Bob, so his copy is marked as his own. The unprintable name becomes
    // "Player" and the backslash a space.
    SV_LobbyBroadcastChatFrom(1, "\x01\x02", "x\\y");
    EXPECT_TRUE(SentContains(b, Chat(true, "Player: x y")));
}

TEST_F(SvLobby, MapSetupTakesTheSlots) {
    const netadr_t at = IPv4(2, 5000);
    ASSERT_NE(Join(at, "Tester"), nullptr);  // slot 0, map player 0
    Run("lobby_slot 1 1 2 2 1 0 9 7 80 Cpu");  // a computer as map player 2 on team 0
    Run("lobby_slot 2 0 3 0 0 3 0 0 100 Open");  // hidden: map player 3 stays as the map has it

    map_setup_t setup{};
    // The map starts with four players in use, the last one neutral, so the results below show
    // what the lobby changed.
    for (int i = 0; i < 4; ++i) {
        setup.players[i].used = 1;
        setup.players[i].type = i == 3 ? MAP_PLAYER_NEUTRAL : MAP_PLAYER_HUMAN;
    }
    setup.team_count = 1;
    // Comes from MemAlloc because the array that setup ends with is released with MemFree below.
    setup.teams = static_cast<map_team_row_t *>(MemAlloc(sizeof(map_team_row_t)));
    *setup.teams = {0, 0xf, {0, 0}};
    const std::string out = Stderr([&] { SV_ApplyLobbySettings(&setup); });

    EXPECT_EQ(setup.players[0].type, MAP_PLAYER_HUMAN);
    EXPECT_EQ(setup.players[2].type, MAP_PLAYER_COMPUTER);
    // No slot names map player 1, so it takes no part; it also gets color and team 1 in place of
    // the zeros.
    EXPECT_EQ(setup.players[1].type, MAP_PLAYER_NONE);
    EXPECT_EQ(setup.players[3].type, MAP_PLAYER_NEUTRAL);
    EXPECT_EQ(setup.players[2].color, 9);
    EXPECT_EQ(setup.players[2].handicap, 80);
    EXPECT_EQ(setup.players[2].difficulty, 7);
    EXPECT_EQ(setup.players[2].race, 1);
    ASSERT_NE(setup.players[0].name, nullptr);
    EXPECT_STREQ(setup.players[0].name, "Tester");
    EXPECT_EQ(setup.players[1].color, 1);
    ASSERT_EQ(setup.team_count, 1u);
    // One bit per player: 1 + 4 + 8 = 13. Player 1 drops out of the map's 0xf, and neutral player
    // 3 stays.
    EXPECT_EQ(setup.teams[0].players, (1u << 0) | (1u << 2) | (1u << 3));
    EXPECT_NE(out.find("  lobby slot 1: visible=1 occupied=0 client=28 map_player=2 slot_type=computer "
                       "applied_type=computer race=1 team=0 color=9 difficulty=7 handicap=80 name=\"Cpu\"\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  map player 1: used=1 type=none race=0 team=1 color=1 start=(0.0 0.0) name=\"\"\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("lobby slot 2:"), std::string::npos);
    // The names, like the team array, are the caller's to free after the call.
    for (map_player_setup_t &p : setup.players)
        MemFree(p.name);
    MemFree(setup.teams);
}

// Map transfer ---------------------------------------------------------------------------------

struct mapdata_t {
    uint32_t total, crc, offset, length;
};

// Collects the map packets for an address and checks each payload against the file's bytes at its
// offset, so callers need to check only order and counts.
std::vector<mapdata_t> MapData(const netadr_t &to) {
    std::vector<mapdata_t> out;
    for (const packet_t &p : Sent()) {
        // The prefix is four 0xff bytes and the eight of "mapdata\n", 12 in all.
        if (!NET_CompareAdr(&p.to, &to) || p.bytes.compare(0, 12, "\xff\xff\xff\xffmapdata\n") != 0)
            continue;
        const auto *b = reinterpret_cast<const uint8_t *>(p.bytes.data()) + 12;
        // Little-endian. The top byte is made unsigned before the shift, since a set high bit
        // would overflow an int.
        auto u32 = [&](int at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; };
        const mapdata_t d{u32(0), u32(4), u32(8), uint32_t(b[12] | b[13] << 8)};
        // 12 bytes of prefix and 14 of header come before the data.
        EXPECT_EQ(p.bytes.size(), 26 + d.length);
        EXPECT_EQ(p.bytes.substr(26), TestMapBytes().substr(d.offset, d.length));
        out.push_back(d);
    }
    return out;
}

TEST_F(SvLobby, ServesTheMapInWindowsToConnectedClientsOnly) {
    const netadr_t at = IPv4(2, 5000), stranger = IPv4(9, 5000);
    ASSERT_NE(Join(at, "Tester"), nullptr);
    Sent().clear();
    const std::string out = Stderr([&] {
        Oob(stranger, "getmap 36 0");
        Oob(at, "getmap 35 0");
        // Each request is answered with up to 32 packets of 1200 bytes, 38400 in all. The third
        // window has 23200 bytes left, which makes 20 packets, and an offset at the very end gives
        // none.
        for (uint32_t offset : {0u, 38400u, 76800u, 100000u})
            Oob(at, "getmap 36 " + std::to_string(offset));
    });
    EXPECT_TRUE(SentTo(stranger).empty());
    const std::vector<mapdata_t> data = MapData(at);
    // 32 + 32 + 20 packets. The stranger's request and the one with 35 add nothing.
    ASSERT_EQ(data.size(), 84u);
    uint32_t next = 0;
    for (const mapdata_t &d : data) {
        EXPECT_EQ(d.total, 100000u);
        EXPECT_EQ(d.crc, TestMapCrc());
        EXPECT_EQ(d.offset, next);
        next += d.length;
    }
    EXPECT_EQ(next, 100000u);
    EXPECT_EQ(data[31].length, 1200u);
    EXPECT_EQ(data[32].offset, 38400u);
    // The last packet holds the remaining 400 bytes.
    EXPECT_EQ(data[83].length, 23200u - 19 * 1200u);
    char line[128];
    snprintf(line, sizeof(line), "SV_MapTransfer: serving Maps\\Test\\t.vrx (100000 bytes, crc %08x)\n", TestMapCrc());
    EXPECT_EQ(out, line);  // opened and checksummed once

    // 64 requests a second at most
    Sent().clear();
    // Offset 99999 leaves one byte, so each answered request is one packet.
    for (int i = 0; i < 70; ++i)
        Oob(at, "getmap 36 99999");
    // The four accepted requests above fell in the same second and count towards the 64, so 60 of
    // these 70 are answered.
    EXPECT_EQ(MapData(at).size(), 64u - 4u);
    // Moves the clock directly to open a new second.
    svs.realtime += 1000;
    Sent().clear();
    Oob(at, "getmap 36 99999");
    EXPECT_EQ(MapData(at).size(), 1u);
}

TEST_F(SvLobby, AMissingMapIsAnsweredWithTheEmptyHeader) {
    const netadr_t at = IPv4(2, 5000);
    ASSERT_NE(Join(at, "Tester"), nullptr);
    // Changed after joining, so it is the request that meets the missing file.
    snprintf(svs.lobby.map, sizeof(svs.lobby.map), "Maps\\Test\\none.vrx");
    Sent().clear();
    const std::string out = Stderr([&] { Oob(at, "getmap 36 0"); });
    EXPECT_EQ(out, "SV_MapTransfer: cannot serve Maps\\Test\\none.vrx (0 bytes, at most 2147483647)\n");
    const std::vector<mapdata_t> data = MapData(at);
    ASSERT_EQ(data.size(), 1u);
    // Total, checksum, offset and length are all zero, and MapData has checked that nothing
    // follows the header.
    EXPECT_EQ(data[0].total + data[0].crc + data[0].offset + data[0].length, 0u);
}

TEST_F(SvLobby, MapReportsDecideWhenTheGameMayStart) {
    const netadr_t at = IPv4(2, 5000);
    client_t *cl = Join(at, "Tester");
    ASSERT_NE(cl, nullptr);
    Sent().clear();
    std::string out = Stderr([&] {
        // 10 points of progress are too few for a new line, so 20 is silent; 30 is 20 past the
        // last one reported. The second 100 adds nothing.
        for (const char *p : {"10", "20", "30", "100", "100"})
            Command(cl, std::string("mapprogress ") + p);
    });
    EXPECT_EQ(out,
              "SV_MapTransfer: Tester is downloading the map: 10%\n"
              "SV_MapTransfer: Tester is downloading the map: 30%\n"
              "SV_MapTransfer: Tester is downloading the map: 100%\n");
    EXPECT_TRUE(SentContains(at, Chat(false, "Host: Tester is downloading the map: 30%")));

    out = Stderr([&] { EXPECT_FALSE(SV_LobbyMapsReady()); });
    EXPECT_EQ(out, "SV_MapTransfer: Tester does not have the map yet; the game starts when everyone has it.\n");

    // A report for another map does not count. The control character in the name is printed as a
    // question mark.
    out = Stderr([&] { Command(cl, "mapready 1 \"Maps\\Test\\x\x01.vrx\""); });
    EXPECT_EQ(out, "SV_MapTransfer: a player has Maps\\Test\\x?.vrx, not the lobby map Maps\\Test\\t.vrx\n");

    // The name matches regardless of case, so it is the checksum that turns this report down, and
    // the player's map stays empty.
    out = Stderr([&] { Command(cl, "mapready 00000000 \"maps\\test\\T.vrx\""); });
    EXPECT_NE(out.find("Tester has a different version of this map and cannot join the game."), std::string::npos);
    EXPECT_STREQ(cl->map, "");
    EXPECT_STREQ(Cvar_String("sv_lobby_waiting", ""), "1");

    char crc[16];
    // Reports carry the checksum as eight hexadecimal digits.
    snprintf(crc, sizeof(crc), "%08x", TestMapCrc());
    out = Stderr([&] { Command(cl, std::string("mapready ") + crc + " \"Maps\\Test\\t.vrx\""); });
    EXPECT_NE(out.find("SV_MapTransfer: Tester has the map.\n"), std::string::npos);
    EXPECT_EQ(cl->map_percent, 100);
    EXPECT_STREQ(Cvar_String("sv_lobby_waiting", ""), "0");
    EXPECT_TRUE(SV_LobbyMapsReady());
}

TEST_F(SvLobby, AGameStartKeepsTheSeatsAndHandsThemToTheModule) {
    const netadr_t at = IPv4(2, 5000);
    client_t *cl = Join(at, "Tester");
    ASSERT_NE(cl, nullptr);
    // Stands in for a "mapready" report, so the player counts as having the map.
    snprintf(cl->map, sizeof(cl->map), "%s", kTestMap);
    const std::string out = Stderr([] { SV_Map(kTestMap); });
    ASSERT_EQ(sv.state, ss_game);
    EXPECT_NE(out.find("  lobby slot 0: visible=1 occupied=1 client=0 map_player=0 slot_type=human applied_type=human"),
              std::string::npos)
        << out;
    // The client keeps its slot and player number through the start, but is only connected and has
    // yet to spawn.
    EXPECT_EQ(svs.clients[0].state, cs_connected);
    EXPECT_EQ(svs.clients[0].player, 0);
}

}  // namespace
}  // namespace svtest
