// Map start: game initialisation, kept lobby clients, the fixed configstrings, the loading
// screen and what a failed start leaves.
#include "sv_fixture.h"

namespace svtest {
namespace {

using SvMap = ServerTest;

// Starts two maps in a row and then shuts down, so the second start also shows that values from
// the first are replaced.
TEST_F(SvMap, FixedConfigstringsAndBaselines) {
    SV_Map(kTestMap);
    ASSERT_EQ(sv.state, ss_game);
    EXPECT_STREQ(sv.configstrings[CS_MAPNAME], kTestMap);
    EXPECT_STREQ(sv.configstrings[CS_MAXCLIENTS], "28");
    // The configstring holds the checksum as decimal text, unlike the eight hex digits in the
    // server's log lines.
    EXPECT_EQ(std::string(sv.configstrings[CS_MAPCHECKSUM]), std::to_string(TestMapCrc()));
    // Slots filled during the start already count as sent: a client gets them with its signon, not
    // as pending changes.
    EXPECT_EQ(sv.cs_sent[CS_MAXCLIENTS], 1);
    EXPECT_EQ(sv.cs_sent[CS_MAPCHECKSUM], 1);
    EXPECT_EQ(svs.num_clients, 0u) << "a dedicated server connects no local client";
    ASSERT_NE(sv.baselines, nullptr);
    for (int i = 0; i < ge->num_edicts; ++i)
        ASSERT_EQ(SV_EdictNum(i)->s.number, i);
    // 16 * 28 * 1024 = 458752 entity states, where 28 is the client limit checked above.
    EXPECT_EQ(svs.num_client_entities, 16u * 28 * 1024);
    EXPECT_GT(sv.loading_screen_size, 0u);
    EXPECT_NE(svs.rejoin_game, 0u);

    // A second map takes its own checksum, not the last one's.
    SV_Map("Maps\\Test\\u.vrx");
    ASSERT_EQ(sv.state, ss_game);
    // The expected checksum is worked out from the content the second map must have, 4096 bytes of
    // 'u', with zlib's crc32 started at 0.
    const std::string u(4096, 'u');
    EXPECT_EQ(std::string(sv.configstrings[CS_MAPCHECKSUM]),
              std::to_string(crc32(0, reinterpret_cast<const Bytef *>(u.data()), static_cast<uInt>(u.size()))));
    SV_Shutdown();
    EXPECT_EQ(sv.state, ss_dead);
    EXPECT_EQ(svs.initialized, 0);
    EXPECT_EQ(ge->edicts, nullptr) << "the module's Shutdown freed its edicts";
}

// Each table entry names a cvar, the value that makes the start fail and the line it must log. The
// cvar is emptied again before the checks, so only one failure is switched on at a time and the
// next round starts from a server that is down.
TEST_F(SvMap, FailedStartsShutTheServerDown) {
    for (const failed_start_t &c : kFailedStarts) {
        Cvar_Set(c.cvar, c.value);
        testing::internal::CaptureStderr();
        SV_Map(kTestMap);
        const std::string err = testing::internal::GetCapturedStderr();
        Cvar_Set(c.cvar, "");
        EXPECT_NE(err.find(c.line), std::string::npos) << c.value << ": " << err;
        EXPECT_EQ(err.find("Server initialized."), std::string::npos) << c.value;
        EXPECT_EQ(sv.state, ss_dead) << c.value;
        EXPECT_EQ(svs.initialized, 0) << c.value;
    }
    // With the cvars emptied again, the missing file alone has to stop this start.
    testing::internal::CaptureStderr();
    SV_Map("Maps\\Test\\missing.vrx");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SV_Map: map load failed\n"), std::string::npos);
}

TEST_F(SvMap, LobbyClientsKeepTheirSlotsAndChannels) {
    SV_Map(kTestMap);
    // What a lobby leaves: connected clients in slots 0 and 3 with running channels.
    sv.state = ss_lobby;
    const netadr_t a = IPv4(2, 4000), b = IPv4(3, 4001);
    client_t *c0 = AddRemote(0, a);
    client_t *c3 = AddRemote(3, b);
    for (client_t *c : {c0, c3}) {
        // Challenge and delta_frame get recognisable values because the start must treat them
        // differently: 77 has to survive, while 5 has to be reset to -1.
        c->challenge = 77;
        c->player = c == c0 ? 0 : 1;
        snprintf(c->name, sizeof(c->name), "%s", c == c0 ? "Ann" : "Bo");
        // Sending one reliable byte that nobody acknowledges leaves a block in flight on each
        // channel, which the new start must neither drop nor overtake.
        MSG_WriteByte(Netchan_Reliable(&c->netchan), svc_nop);
        Netchan_Transmit(NS_SERVER, &c->netchan);
        c->delta_frame = 5;
    }
    const uint32_t seq0 = c0->netchan.outgoing_sequence;
    ASSERT_GT(seq0, 0u);
    ASSERT_GT(c3->netchan.reliable_length, 0u) << "a reliable block in flight";
    // Emptied so that the first packet found for each address below comes from the second start.
    Sent().clear();

    SV_Map(kTestMap);
    ASSERT_EQ(sv.state, ss_game);
    EXPECT_EQ(svs.num_clients, 4u);
    // num_clients is the highest used slot plus one, so 4 here, and the gap between the two
    // clients must stay free instead of being closed up.
    for (int i : {1, 2})
        EXPECT_EQ(svs.clients[i].state, cs_free) << i;
    for (client_t *c : {c0, c3}) {
        EXPECT_EQ(c->state, cs_connected);
        EXPECT_EQ(c->challenge, 77u);
        EXPECT_EQ(c->delta_frame, -1);
        EXPECT_GT(c->netchan.reliable_length, 0u) << "the reliable stream goes on";
        const std::vector<packet_t> got = SentTo(c->netchan.remote_address);
        ASSERT_FALSE(got.empty());
        // The literal is split because a hex escape takes every hex digit that follows: joined up,
        // the 'c' of client_connect would be read as part of the last \xff.
        EXPECT_EQ(got[0].bytes, "\xff\xff\xff\xff" "client_connect 36") << "no challenge in the reply";
    }
    EXPECT_STREQ(c0->name, "Ann");
    EXPECT_EQ(c3->player, 1);
    EXPECT_EQ(c0->netchan.outgoing_sequence, seq0) << "the loading screen waits behind the block in flight";
    Sent().clear();
    SV_Frame(100);
    const std::vector<packet_t> next = SentTo(c0->netchan.remote_address);
    ASSERT_FALSE(next.empty());
    uint32_t word;
    // The first four bytes of a channel packet hold the sequence in their low 30 bits; the mask
    // removes the two flag bits above it.
    memcpy(&word, next[0].bytes.data(), 4);
    EXPECT_EQ(word & 0x3fffffff, seq0 + 1) << "the sequence goes on";
}

TEST_F(SvMap, ListenServerConnectsTheLocalClient) {
    Cvar_Set("dedicated", "0");
    testing::internal::CaptureStderr();
    SV_Map(kTestMap);
    const std::string err = testing::internal::GetCapturedStderr();
    // Set back before the checks, since a failing ASSERT would leave the test at once.
    Cvar_Set("dedicated", "1");
    EXPECT_NE(err.find("SV_ClientConnect: connected local client over loopback\n"), std::string::npos) << err;
    ASSERT_EQ(svs.num_clients, 1u);
    EXPECT_EQ(svs.clients[0].state, cs_connected);
    EXPECT_EQ(svs.clients[0].netchan.remote_address.type, NA_LOOPBACK);
}

}  // namespace
}  // namespace svtest
