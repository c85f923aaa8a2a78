// The lobby as processes: a dedicated server prepared from its console, a probe that joins,
// downloads the map, reports it and signs on when the host starts the game.
#include "sv_process.h"

#include <unistd.h>

#include <thread>

namespace svtest {
namespace {

// The numbers of a lobby_slot line run slot, visible, map player, type, race, team, color,
// difficulty, handicap, and then the name; the slot dumps checked below print them back under
// these labels. Slot 0 starts with type 0 and becomes type=1 once a joiner holds it.
const char *kLobbySetup[] = {"lobby_prepare Maps\\Test\\t.vrx", "lobby_config 2 2 Test",
                             "lobby_slot 0 1 0 0 0 0 0 0 100 Open", "lobby_slot 1 1 1 0 0 1 1 0 100 Open"};

class SvProcessLobby : public testing::Test {
protected:
    Installation inst;

    // Stays void because ASSERT_TRUE leaves a function with a bare return. Console lines are sent
    // only after the server reports that it is up, and the test's own steps begin only after the
    // lobby has been reported.
    void StartLobby(ServerProcess &server) {
        ASSERT_TRUE(server.WaitFor("Server initialized.")) << server.Err();
        for (const char *line : kLobbySetup)
            server.Send(line);
        ASSERT_TRUE(server.WaitFor("Lobby initialized for Maps\\Test\\t.vrx\n")) << server.Err();
    }
    // The search restarts one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    static int Count(const std::string &hay, const std::string &needle) {
        int n = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
            ++n;
        return n;
    }
    // Zero-padded to eight lower-case hex digits, because the text is compared with the server's
    // and the probe's output and also passed to --mapready.
    static std::string CrcText() {
        char crc[16];
        snprintf(crc, sizeof(crc), "%08x", TestMapCrc());
        return crc;
    }
};

TEST_F(SvProcessLobby, ConsolePreparesTheLobbyAndAJoinerDownloadsTheMap) {
    ServerProcess server(inst, {});
    StartLobby(server);
    // Handicap 0 is outside 1..100, so the whole line is refused. Slot 0 keeps its earlier
    // settings, which is why the joiner below still shows handicap=100.
    server.Send("lobby_slot 0 1 0 1 0 0 0 0 0 Host");
    // Too few arguments, so the server answers with its usage line. Waiting for that last answer
    // means the output of the commands before it is already in the text that Err() returns.
    server.Send("lobby_config 2");
    ASSERT_TRUE(server.WaitFor("usage: lobby_config <speed> <slots> <map_name>\n")) << server.Err();
    std::string err = server.Err();
    EXPECT_NE(err.find("SV_StartLobby: preparing lobby for Maps\\Test\\t.vrx\n"), std::string::npos);
    EXPECT_NE(err.find("SV_LobbySetSlot: slot 0 refused: handicap 0% (1..100) or difficulty 0 (0..255)\n"),
              std::string::npos);
    EXPECT_EQ(err.find("connected local client"), std::string::npos);

    // A bare request from an address that has not joined must get no map data. The short timeout
    // is how long the probe listens before silence counts as the answer.
    const qlm_test::ProcessResult stranger = Probe(server, {"--oob", "getmap 36 0", "--timeout", "1500"});
    EXPECT_EQ(stranger.out.find("mapdata"), std::string::npos) << stranger.out;

    const qlm_test::ProcessResult got = Probe(server, {"--name", "Tester", "--getmap", "--timeout", "30000"});
    EXPECT_EQ(got.exit_code, 0) << got.out;
    EXPECT_NE(got.out.find("svc_lobby_setup map=Maps\\Test\\t.vrx local_slot=0"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("  slot 0 visible=1 occupied=1 client=0 map_player=0 type=1 race=0 team=0 color=0 "
                           "difficulty=0 handicap=100 name=Tester\n"),
              std::string::npos)
        << got.out;
    const std::string crc = CrcText();
    // 100000 bytes in windows of 1200 make 83 full ones (99600 bytes) and a last one of 400, so 84
    // in all. The exact count also fails if a window is printed twice.
    EXPECT_EQ(Count(got.out, "mapdata total=100000 crc=" + crc + " offset="), 84) << got.out;
    EXPECT_EQ(Count(got.out, " len=1200\n"), 83);
    // Samples windows 0, 32, 64 and 83 by their offsets: 32 * 1200 = 38400, 64 * 1200 = 76800 and
    // 83 * 1200 = 99600.
    for (const char *window : {"offset=0 len=1200\n", "offset=38400 len=1200\n", "offset=76800 len=1200\n",
                               "offset=99600 len=400\n"})
        EXPECT_NE(got.out.find(window), std::string::npos) << window;
    EXPECT_NE(got.out.find("getmap done bytes=100000 crc=" + crc + " ok\n"), std::string::npos) << got.out;
    EXPECT_TRUE(server.WaitFor("SV_MapTransfer: serving Maps\\Test\\t.vrx (100000 bytes, crc " + crc + ")\n"))
        << server.Err();
}

TEST_F(SvProcessLobby, AStaleMapHoldsTheGameAndChatReachesTheJoiner) {
    ServerProcess server(inst, {});
    StartLobby(server);
    qlm_test::ProcessResult probe;
    // Probe() returns only when the probe process is done, so it runs on a thread while this one
    // drives the console. The thread writes the result, so nothing may read it before join().
    std::thread run([&] {
        probe = Probe(server, {"--name", "Tester", "--timeout", "12000", "--mapprogress", "10", "--mapprogress", "20",
                               "--mapprogress", "30", "--mapprogress", "100", "--mapready", "00000000",
                               "Maps\\Test\\t.vrx"});
    });
    // The results of both waits are kept instead of asserted on the spot: an early return would
    // destroy a thread that is still joinable, and that ends the whole test program.
    const bool reported = server.WaitFor("Tester has a different version of this map and cannot join the game.\n");
    server.Send("lobby_say hello");
    server.Send("map Maps\\Test\\t.vrx");
    const bool waited = server.WaitFor("SV_Map: waiting for players to get Maps\\Test\\t.vrx\n");
    run.join();
    ASSERT_TRUE(reported && waited) << server.Err();
    EXPECT_NE(server.Err().find("SV_MapTransfer: Tester does not have the map yet; the game starts when everyone "
                                "has it.\n"),
              std::string::npos);
    for (const char *line :
         {"svc_lobby_chat own=0 Player: hello\n",
          "svc_lobby_chat own=0 Host: Tester does not have the map yet; the game starts when everyone has it.\n",
          "svc_lobby_chat own=0 Host: Tester has a different version of this map and cannot join the game.\n"})
        EXPECT_NE(probe.out.find(line), std::string::npos) << line << probe.out;
    // Four progress reports give three chat lines: the one for 20 is dropped, while 30 gets
    // through.
    EXPECT_EQ(Count(probe.out, "Host: Tester is downloading the map: "), 3) << probe.out;
    EXPECT_EQ(probe.out.find("downloading the map: 20%"), std::string::npos);
    EXPECT_NE(probe.out.find("downloading the map: 30%"), std::string::npos);
}

TEST_F(SvProcessLobby, TheHostStartsTheGameOnceTheJoinerHasTheMap) {
    ServerProcess server(inst, {});
    StartLobby(server);
    // Read by field this is type 2, race 0, team -3, color -7, difficulty 0 and handicap 100.
    server.Send("lobby_slot 1 1 1 2 0 -3 -7 0 100 X");  // a computer with no team: nothing negative is applied
    qlm_test::ProcessResult probe;
    std::thread run([&] {
        probe = Probe(server, {"--name", "Tester", "--timeout", "30000", "--mapready", CrcText(), "Maps\\Test\\t.vrx"});
    });
    // The start command waits until the server has accepted the joiner's checksum; sent earlier,
    // it would meet the hold that the test above checks.
    const bool ready = server.WaitFor("SV_MapTransfer: Tester has the map.\n");
    server.Send("map Maps\\Test\\t.vrx");
    run.join();
    ASSERT_TRUE(ready) << server.Err();
    // Taken after join(), when the probe has finished and the server has logged the start and the
    // signon.
    const std::string err = server.Err();
    EXPECT_NE(err.find("  lobby slot 0: visible=1 occupied=1 client=0 map_player=0 slot_type=human "
                       "applied_type=human"),
              std::string::npos)
        << err;
    // The slot shows team=28 and color=25 where -3 and -7 were sent, and client=28 because no
    // client sits in it. The map player line below carries team=1 instead of 28.
    EXPECT_NE(err.find("  lobby slot 1: visible=1 occupied=0 client=28 map_player=1 slot_type=computer "
                       "applied_type=computer race=0 team=28 color=25 "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("  map player 1: used=1 type=computer race=0 team=1 color=25 "), std::string::npos) << err;
    EXPECT_NE(err.find("stub: begin player=0"), std::string::npos) << err;
    // the kept channel goes on: a reply without a challenge, then the signon over it to frames
    const size_t again = probe.out.find("oob client_connect 36\n");
    ASSERT_NE(again, std::string::npos) << probe.out;
    // This search and the two after it start at the second client_connect, so output from the
    // lobby phase cannot satisfy them. They do not check the order among the three.
    EXPECT_NE(probe.out.find("svc_mirror configstrings", again), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("sent begin", again), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("frame bytes=", again), std::string::npos) << probe.out;
}

}  // namespace
}  // namespace svtest
