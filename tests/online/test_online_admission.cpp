// The server's online peers in process: who is admitted by sender, online_mode and server
// state, a repeated connect, and the reaping of a client whose peer went away.
#include "tests/server/sv_fixture.h"

#include "server/online_state.h"

namespace online_test {
namespace {

// Feeds connect packets to the server in process and checks the client slot, the reply and the log
// text that result. The fixture fills the global online state by hand with kMember as its one
// peer, and Member() builds a sender address carrying that same id, so the two must stay equal.
// Connect() passes one packet through SV_ProcessPacket and returns what was logged, while
// Replies() counts the answers. Lobby() runs before each round, because it restarts the lobby and
// empties the record of sent packets.
const char *const kMember = "000000000000000000000000000000aa";

class OnlineAdmission : public svtest::ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        Lobby();
        // Hosting a lobby with one member, as sign-in and the lobby would leave it.
        online = online_state_t{};
        online.signed_in = online.begun = online.hosting = 1;
        snprintf(online.lobby_id, sizeof(online.lobby_id), "lobby-000001");
        snprintf(online.local_user.id, sizeof(online.local_user.id), "%032x", 1);
        online.lobby_owner = online.local_user;
        snprintf(online.peers[0].user.id, sizeof(online.peers[0].user.id), "%s", kMember);
        online.num_peers = 1;
    }
    void TearDown() override {
        Cvar_Set("online_mode", "0");
        // The online state is global, so it is zeroed before the base teardown, which then sees no
        // hosted lobby.
        online = online_state_t{};
        ServerTest::TearDown();
    }
    static void Lobby() {
        ASSERT_TRUE(SV_StartLocalLobby(svtest::kTestMap));
        Cmd_ExecuteString("lobby_config 2 2 Test");
        Cmd_ExecuteString("lobby_slot 0 1 0 0 0 0 0 0 100 Open");
        Cmd_ExecuteString("lobby_slot 1 1 1 0 0 1 1 0 100 Open");
        svtest::Sent().clear();
    }
    static netadr_t Member() {
        netadr_t a{};
        a.type = NA_ONLINE;
        snprintf(a.id, sizeof(a.id), "%s", kMember);
        return a;
    }
    static std::string Connect(const netadr_t &from) {
        // The literal is split because a hex escape takes every hex digit that follows: joined up,
        // the c of connect would become part of the last \xff.
        std::string bytes = "\xff\xff\xff\xff" "connect 36 77\n\\name\\Mira";
        sizebuf_t msg;
        SZ_Init(&msg, bytes.data(), static_cast<uint32_t>(bytes.size()));
        msg.cursize = static_cast<uint32_t>(bytes.size());
        testing::internal::CaptureStderr();
        SV_ProcessPacket(&from, &msg);
        return testing::internal::GetCapturedStderr();
    }
    static int Replies(const netadr_t &to, const std::string &text) {
        int n = 0;
        for (const svtest::packet_t &p : SentTo(to))
            n += p.bytes == "\xff\xff\xff\xff" + text;
        return n;
    }
};

TEST_F(OnlineAdmission, OnlyLobbyMembersBeforeTheMatchAndNoUdpInOnlineMode) {
    const char *refusal = "SV_DirectConnect: Internet games admit lobby members before match start\n";
    struct case_t {
        const char *online_mode;
        bool in_game, online_sender;
        bool admitted;
    };
    // The fifth row shows that a peer is refused once the match runs even with online_mode 0; the
    // mode itself decides only about UDP senders.
    const case_t cases[] = {
        {"1", false, false, false},  // UDP while hosting online
        {"1", false, true, true},
        {"1", true, true, false},
        {"0", false, true, true},
        {"0", true, true, false},
        {"0", false, false, true},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(std::string(c.online_mode) + (c.in_game ? " game " : " lobby ") + (c.online_sender ? "peer" : "udp"));
        Lobby();
        Cvar_Set("online_mode", c.online_mode);
        if (c.in_game)
            sv.state = ss_game;
        const netadr_t from = c.online_sender ? Member() : svtest::IPv4(9, 27001);
        const std::string err = Connect(from);
        client_t *cl = SV_FindClientByAddr(&from);
        EXPECT_EQ(cl != nullptr, c.admitted);
        EXPECT_EQ(err.find(refusal) != std::string::npos, !c.admitted) << err;
        if (c.admitted) {
            // The challenge counts only over IPv4.
            EXPECT_EQ(Replies(from, c.online_sender ? "client_connect 36" : "client_connect 36 77"), 1);
            EXPECT_EQ(cl->challenge, c.online_sender ? 0u : 77u);
        } else {
            // A refused sender gets no packet at all; the reason appears only in the server's log.
            EXPECT_TRUE(SentTo(from).empty());
        }
        // Undoes an in-game case, so that the next round's Lobby() does not start from ss_game.
        sv.state = ss_lobby;
    }
}

TEST_F(OnlineAdmission, ARepeatedConnectResetsTheChannelAndADepartedPeerIsReaped) {
    Cvar_Set("online_mode", "1");
    const netadr_t from = Member();
    Connect(from);
    client_t *cl = SV_FindClientByAddr(&from);
    ASSERT_NE(cl, nullptr);
    // Values a fresh channel would not hold, so the second connect must visibly reset them: 5 to 0
    // and 3 to -1, in the same client slot.
    cl->netchan.incoming_sequence = 5;
    cl->delta_frame = 3;
    Connect(from);
    EXPECT_EQ(SV_FindClientByAddr(&from), cl);
    EXPECT_EQ(cl->netchan.incoming_sequence, 0u);
    EXPECT_EQ(cl->delta_frame, -1);
    EXPECT_EQ(Replies(from, "client_connect 36"), 2);

    // Online clients are never timed out; a closed peer ends them.
    svs.realtime += 600000;
    testing::internal::CaptureStderr();
    SV_CheckTimeouts();
    SV_ReapZombieClients();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cl->state, static_cast<uint32_t>(cs_connected));
    online.peers[0].closed = 1;
    testing::internal::CaptureStderr();
    // Only the reaper runs here, so the closed flag alone ends the client. It becomes a zombie in
    // this pass and its slot is not yet free.
    SV_ReapZombieClients();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SV_ReapZombieClients: Internet peer " + std::to_string(SV_ClientIndex(cl)) + " departed\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(cl->state, static_cast<uint32_t>(cs_zombie));
}

}  // namespace
}  // namespace online_test
