// The server frame: game frames at 100 ms with no catching up, the standing clock while
// paused, module bursts, the hold for loading players and clock wrap-around.
#include "sv_fixture.h"

namespace svtest {
namespace {

// Shows whether a server frame sent to a client without looking at packets: Mark leaves a byte
// pending in the client's message, and Transmitted sees the message emptied again. A frame that
// does not send leaves the byte there, so marks add up until one does.
class SvFrame : public ServerTest {
protected:
    // Leaves one byte in a client's message; true after a frame that transmitted it.
    static void Mark(client_t *cl) { MSG_WriteByte(&cl->netchan.message, svc_nop); }
    static bool Transmitted(const client_t *cl) { return cl->netchan.message.cursize == 0; }
};

TEST_F(SvFrame, LateFrameRunsOnceThenTheClockRestarts) {
    SV_Map(kTestMap);
    ASSERT_EQ(sv.state, ss_game);
    // Three intervals fit in 350 ms, yet one game frame runs and game time moves by 100. The next
    // is due at 350 + 100 = 450.
    SV_Frame(350);
    EXPECT_EQ(sv.framenum, 1u);
    EXPECT_EQ(sv.time, 100u);
    EXPECT_EQ(sv.next_frame_time, 450u) << "the clock restarts from the present";
    // Brings realtime to 449, one millisecond short of the due time.
    SV_Frame(99);
    EXPECT_EQ(sv.framenum, 1u) << "not due yet";
    EXPECT_EQ(SV_MillisecondsToNextFrame(), 1);
    // Realtime reaches 549, 649 and 749, and each call finds one game frame due.
    for (int i = 0; i < 3; ++i)
        SV_Frame(100);
    EXPECT_EQ(sv.framenum, 4u) << "one game frame per server frame";
    EXPECT_EQ(sv.time, 400u);
}

TEST_F(SvFrame, PausedClockSendsEveryHundredMilliseconds) {
    SV_Map(kTestMap);
    client_t *cl = AddRemote(0, IPv4(2, 4000), cs_spawned);
    SV_Frame(100);
    const uint32_t frames = sv.framenum;
    SV_SetPaused(1);
    EXPECT_STREQ(Cvar_String("paused", ""), "1");
    std::vector<bool> sent;
    for (int i = 0; i < 4; ++i) {
        Mark(cl);
        SV_Frame(30);
        sent.push_back(Transmitted(cl));
    }
    // The fourth step brings the sum to 120, which passes 100 and sends; the remaining 20 count
    // towards the next send.
    EXPECT_EQ(sent, (std::vector<bool>{false, false, false, true})) << "30, 60, 90, 120";
    EXPECT_EQ(sv.pause_accum, 20u);
    EXPECT_EQ(sv.framenum, frames) << "no game frame while paused";

    SV_SetPaused(0);
    EXPECT_EQ(sv.pause_accum, 0u);
    // Resuming makes a frame due at once instead of up to 100 ms later, which is why a single
    // millisecond is enough below.
    EXPECT_EQ(sv.next_frame_time, svs.realtime) << "the next server frame runs a game frame";
    SV_Frame(1);
    EXPECT_EQ(sv.framenum, frames + 1);
}

TEST_F(SvFrame, ModuleBurstRunsBackToBackAndSendsOnce) {
    Cvar_Set("stub_frames_to_run", "5");
    SV_Map(kTestMap);
    client_t *cl = AddRemote(0, IPv4(2, 4000), cs_spawned);
    Mark(cl);
    // Counted from here because loading the map and adding the client may already have sent
    // packets.
    const size_t before = Sent().size();
    SV_Frame(1);
    EXPECT_EQ(sv.framenum, 5u);
    // Game time moves 500 ms while the server clock moved by 1.
    EXPECT_EQ(sv.time, 500u);
    EXPECT_TRUE(Transmitted(cl));
    EXPECT_EQ(Sent().size() - before, 1u) << "one set of client messages after the burst";

    // A pause inside the burst ends it.
    Cvar_Set("stub_script", "7:pause 1");
    SV_Shutdown();  // the module counts frames from its next Init
    SV_Map(kTestMap);
    // The first call runs game frames 1 to 5. The second runs 6 and 7, where the script pauses,
    // and drops the other three.
    SV_Frame(1);
    SV_Frame(1);
    EXPECT_EQ(sv.framenum, 7u);
    EXPECT_EQ(sv.paused, 1);
}

TEST_F(SvFrame, HeldClockRunsNothing) {
    Cvar_Set("stub_hold_clock", "1");
    SV_Map(kTestMap);
    // Five intervals pass, each long enough for a game frame, and the module's hold stops them
    // all.
    for (int i = 0; i < 5; ++i)
        SV_Frame(100);
    EXPECT_EQ(sv.framenum, 0u);
}

TEST_F(SvFrame, RemoteLoadingPlayerHoldsTheGameUntilTheWaitEnds) {
    Cvar_Set("sv_load_wait_ms", "500");
    SV_Map(kTestMap);
    AddRemote(0, IPv4(2, 4000), cs_connected);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i)
        SV_Frame(100);
    EXPECT_EQ(sv.framenum, 0u) << "held while the player loads";
    EXPECT_EQ(sv.holding, 1);
    // The game frame is long overdue, but reporting 0 would make an idle server loop without
    // sleeping.
    EXPECT_EQ(SV_MillisecondsToNextFrame(), 100) << "an idle server sleeps through a hold";
    // Two more steps carry the clock safely past the 500 ms limit, so the check below asks for at
    // least one game frame and not an exact count.
    SV_Frame(100);
    SV_Frame(100);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SV_HoldForLoadingPlayers: starting after 500 ms without every player loaded\n"),
              std::string::npos)
        << err;
    EXPECT_GE(sv.framenum, 1u);
    EXPECT_EQ(sv.holding, 0);
}

TEST_F(SvFrame, LoopbackOnlyGameStartsAtOnceAndALoadedPlayerEndsTheWait) {
    SV_Map(kTestMap);
    client_t *local = AddRemote(0, netadr_t{}, cs_connected);  // loopback
    SV_Frame(100);
    EXPECT_EQ(sv.framenum, 1u) << "no remote player: no hold";

    client_t *remote = AddRemote(1, IPv4(2, 4000), cs_connected);
    // With the local player spawned, the remote one is the sole reason left to hold.
    local->state = cs_spawned;
    SV_Frame(100);
    SV_Frame(100);
    EXPECT_EQ(sv.framenum, 1u) << "a remote player is loading";
    remote->state = cs_spawned;
    testing::internal::CaptureStderr();
    // The hold began at realtime 200 and ends at 400, hence the 200 ms in the message.
    SV_Frame(100);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SV_HoldForLoadingPlayers: every player has loaded after 200 ms; the game starts\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(sv.framenum, 2u);
}

TEST_F(SvFrame, RealtimeWrapKeepsTenHertz) {
    // Set before the map loads so that the map's due times start from it. The third step wraps to
    // 49 and the tenth ends at 749, so due times have to be compared by difference.
    svs.realtime = 0xFFFFFFFFu - 250;
    SV_Map(kTestMap);
    for (int i = 0; i < 10; ++i)
        SV_Frame(100);
    EXPECT_EQ(sv.framenum, 10u);
    EXPECT_LT(svs.realtime, 1000u) << "realtime crossed 2^32";
}

TEST_F(SvFrame, KeepaliveOnceASecond) {
    SV_Map(kTestMap);
    const netadr_t to = IPv4(2, 4000);
    AddRemote(0, to, cs_connected);
    // Pending ones would travel in the same packets and hide the lone svc_nop checked below.
    for (int i = 0; i < MAX_CONFIGSTRINGS; ++i)
        sv.cs_sent[i] = 1;  // no pending configstrings
    Sent().clear();
    for (int i = 0; i < 25; ++i)
        SV_Frame(100);
    // Sequenced packets to the loading client: each carries svc_nop after the 8-byte header.
    const std::vector<packet_t> got = SentTo(to);
    ASSERT_EQ(got.size(), 3u) << "at 0, 1000 and 2000 ms";
    for (const packet_t &p : got)
        EXPECT_EQ(p.bytes.substr(8), std::string(1, char(svc_nop)));
}

}  // namespace
}  // namespace svtest
