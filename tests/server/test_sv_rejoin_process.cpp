// Rejoin as processes: a probe seated by the lobby gets its ticket, falls silent and times out;
// probes that present the ticket come back, or are refused with the reason.
#include "sv_process.h"

#include <regex>
#include <thread>

namespace svtest {
namespace {

// Slot 0 closed, so the joiner is seated as map player 1.
const char *kLobbySetup[] = {"lobby_prepare Maps\\Test\\t.vrx", "lobby_config 2 2 Test",
                             "lobby_slot 0 0 0 3 0 0 0 0 100 Closed", "lobby_slot 1 1 1 0 0 1 1 0 100 Open"};

// Takes a server that was started without a map through lobby, map check and game start by console
// commands, with a real probe as the joining player.
class SvProcessRejoin : public testing::Test {
protected:
    Installation inst;

    // A lobby game with the probe (extra options given) seated as player 1; the probe's output.
    std::string JoinGame(ServerProcess &server, const std::vector<std::string> &options) {
        // EXPECT is used because a failed ASSERT returns no value, which a function returning a
        // string does not allow.
        EXPECT_TRUE(server.WaitFor("Server initialized.")) << server.Err();
        for (const char *line : kLobbySetup)
            server.Send(line);
        EXPECT_TRUE(server.WaitFor("Lobby initialized for Maps\\Test\\t.vrx\n")) << server.Err();
        char crc[16];
        // The probe reports this checksum for the map, as eight hex digits, and the server must
        // accept it before the game is started.
        snprintf(crc, sizeof(crc), "%08x", TestMapCrc());
        std::vector<std::string> args = {"--name", "Tester", "--mapready", crc, "Maps\\Test\\t.vrx"};
        args.insert(args.end(), options.begin(), options.end());
        qlm_test::ProcessResult probe;
        // Probe blocks until its process ends, but the map command has to be sent while it runs,
        // hence the thread. The result is read only after join, so the two threads never touch it
        // at once.
        std::thread run([&] { probe = Probe(server, args); });
        if (server.WaitFor("SV_MapTransfer: Tester has the map.\n"))
            server.Send("map Maps\\Test\\t.vrx");
        // Joined even when the map report never came, since destroying a running std::thread ends
        // the whole test program.
        run.join();
        return probe.out;
    }
    struct ticket_t {
        std::string game, token;
    };
    static ticket_t Ticket(const std::string &out) {
        std::smatch m;
        // Matches only a ticket for Tester whose id and token are 16 lower-case hex digits;
        // anything else counts as no ticket.
        static const std::regex line("svc_rejoin game=([0-9a-f]{16}) token=([0-9a-f]{16}) name=Tester\n");
        if (!std::regex_search(out, m, line))
            return {};
        return {m[1], m[2]};
    }
};

TEST_F(SvProcessRejoin, ASilentPlayerIsHeldAndComesBackWithItsTicket) {
    ServerProcess server(inst, {});
    const std::string first = JoinGame(server, {"--silent-after", "5000", "--timeout", "6000"});
    const ticket_t t = Ticket(first);
    ASSERT_FALSE(t.token.empty()) << first;
    EXPECT_NE(t.token, t.game);
    // The limit is far longer than the others because the server's own timeout for a silent client
    // has to run out first.
    ASSERT_TRUE(server.WaitFor("SV_Rejoin: player 1 (Tester) lost connection; the slot is held for 10 minutes\n", 45))
        << server.Err();
    EXPECT_TRUE(server.WaitFor("stub: connection player=1 state=0 minutes=10\n", 5)) << server.Err();

    // Both refusals come before the real return, so they also show that a failed attempt leaves
    // the held seat and its token usable.
    const qlm_test::ProcessResult ended = Probe(server, {"--rejoin", "0000000000000001", t.token, "--name", "Tester"});
    EXPECT_NE(ended.out.find("oob client_reject 36 1234\nThis game has ended.\n"), std::string::npos) << ended.out;
    // The probe's port differs from run to run, so the line is matched by pattern.
    const std::regex refused("SV_Rejoin: refused 127\\.0\\.0\\.1:[0-9]+: This game has ended\\.\n");
    EXPECT_TRUE(std::regex_search(server.Err(), refused)) << server.Err();
    const qlm_test::ProcessResult stranger = Probe(server, {"--rejoin", t.game, t.token, "--name", "Stranger"});
    EXPECT_NE(stranger.out.find("oob client_reject 36 1234\nThe host does not know this player in this game.\n"),
              std::string::npos)
        << stranger.out;

    const qlm_test::ProcessResult back = Probe(server, {"--rejoin", t.game, t.token, "--name", "Tester"});
    EXPECT_NE(back.out.find("sent begin"), std::string::npos) << back.out;
    EXPECT_EQ(Ticket(back.out).token, t.token) << back.out;
    ASSERT_TRUE(server.WaitFor("SV_Rejoin: player 1 (Tester) rejoined\n", 5)) << server.Err();
    const std::string err = server.Err();
    EXPECT_TRUE(std::regex_search(err, std::regex("SV_DirectConnect: Tester rejoins as player 1 from "
                                                  "127\\.0\\.0\\.1:[0-9]+\n")))
        << err;
    EXPECT_NE(err.find("stub: connection player=1 state=1 minutes=0\n"), std::string::npos) << err;
}

TEST_F(SvProcessRejoin, WithoutTimeHeldTheSeatIsGivenUpAtTheDrop) {
    ServerProcess server(inst, {"+set", "sv_rejoin_minutes", "0"});
    // The player leaves by command here instead of falling silent, so no client timeout has to
    // pass.
    const std::string out = JoinGame(server, {"--cmd", "disconnect"});
    EXPECT_FALSE(Ticket(out).token.empty()) << out;
    ASSERT_TRUE(server.WaitFor("SV_Rejoin: player 1 (Tester) did not come back; the slot is given up\n", 10))
        << server.Err();
    EXPECT_TRUE(server.WaitFor("stub: connection player=1 state=2 minutes=0\n", 5)) << server.Err();
    // Checked after the lines above have arrived, when a message about a held seat would already
    // be in the log.
    EXPECT_EQ(server.Err().find("lost connection"), std::string::npos);
}

}  // namespace
}  // namespace svtest
