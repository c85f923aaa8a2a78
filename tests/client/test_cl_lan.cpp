// The LAN list as "info" replies fill it, the broadcast query, and session requests that wait
// behind queued cinematics.
#include "cl_fixture.h"

#include "modules/prask/prask_standin.h"

#include "common/files.h"
#include "server/server.h"

namespace {

// The body is the command word, a newline, then backslash-separated key and value pairs. The query
// the client itself sends is the bare word "info" with no newline, so this helper builds replies
// only.
std::string Info(const std::string &keys) { return OutOfBand("info\n" + keys); }

TEST_F(ClientTest, InfoRepliesFillRowsInPlace) {
    CL_LANRefreshServers();
    // After C++ unescaping, hostname is followed by two backslashes in a row, so its value is
    // empty and the row falls back to "Quillmoor". The second reply leaves out the numeric keys,
    // which a row must tolerate.
    Deliver(LocalAddress(5001), Info("\\hostname\\\\mapname\\(2)Two Rivers\\players\\1\\maxplayers\\2\\speed\\3\\slots\\4"));
    Deliver(LocalAddress(5002), Info("\\hostname\\Den\\mapname\\x"));
    ASSERT_EQ(CL_LANNumServers(), 2);
    lanserver_t row;
    ASSERT_TRUE(CL_LANServer(0, &row));
    EXPECT_STREQ(row.address, "127.0.0.1:5001");
    EXPECT_STREQ(row.hostname, "Quillmoor") << "an empty host name";
    EXPECT_STREQ(row.mapname, "(2)Two Rivers");
    EXPECT_EQ(row.players, 1);
    EXPECT_EQ(row.maxplayers, 2);
    EXPECT_EQ(row.speed, 3);
    EXPECT_EQ(row.slots, 4);
    EXPECT_FALSE(CL_LANServer(2, &row));
    EXPECT_FALSE(CL_LANServer(0, nullptr));

    Deliver(LocalAddress(5001), Info("\\hostname\\Renamed"));
    ASSERT_EQ(CL_LANNumServers(), 2) << "the same address updates its row";
    CL_LANServer(0, &row);
    EXPECT_STREQ(row.hostname, "Renamed");

    // The row for port 5001 goes away even though it was listed before, and the rows behind it
    // move down: 5002 was row 1 and is row 0 afterwards. A caller must not keep a row index across
    // incoming replies.
    Deliver(LocalAddress(5001), Info("\\hostname\\Busy\\game\\0123456789abcdef"));
    ASSERT_EQ(CL_LANNumServers(), 1) << "a game without a stored ticket drops its row";
    CL_LANServer(0, &row);
    EXPECT_STREQ(row.address, "127.0.0.1:5002");

    netadr_t loop{};
    Deliver(loop, Info("\\hostname\\loop"));
    EXPECT_EQ(CL_LANNumServers(), 1) << "only IPv4 senders are listed";
}

TEST_F(ClientTest, LANListHoldsSixtyFourRows) {
    CL_LANRefreshServers();
    testing::internal::CaptureStderr();
    // Ports 6000 to 6064 make 65 senders for 64 rows, so 6064 is the one turned away. It then
    // tries again and is still refused, while port 6000 shows that a full list goes on updating
    // the addresses it already holds.
    for (uint16_t i = 0; i < 65; ++i)
        Deliver(LocalAddress(6000 + i), Info("\\hostname\\h"));
    Deliver(LocalAddress(6000 + 64), Info("\\hostname\\h"));
    Deliver(LocalAddress(6000), Info("\\hostname\\still updated"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CL_LANNumServers(), 64);
    const std::string line = "CL_AddLANServer: ignoring 127.0.0.1:6064, LAN server list is full\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    lanserver_t row;
    CL_LANServer(0, &row);
    EXPECT_STREQ(row.hostname, "still updated");
}

TEST_F(ClientTest, RefreshBroadcastsInfoToTheGamePort) {
    Deliver(LocalAddress(5001), Info("\\hostname\\old"));
    CL_LANRefreshServers();
    EXPECT_EQ(CL_LANNumServers(), 0);
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].to.type, NA_BROADCAST);
    EXPECT_STREQ(NET_AdrToString(&SentPackets()[0].to), "255.255.255.255:27910");
    EXPECT_EQ(SentPackets()[0].bytes, OutOfBand("info"));

    // The reply gives the emptied list a new row 0 on port 5003. The sent packets are cleared
    // first so that the later count sees the connection attempt and not the broadcast.
    Deliver(LocalAddress(5003), Info("\\hostname\\h"));
    SentPackets().clear();
    CL_LANConnectServer(0);
    EXPECT_STREQ(Cvar_String("connect", ""), "127.0.0.1:5003");
    EXPECT_EQ(cls.state, ca_connecting);
    ASSERT_EQ(SentTo(5003).size(), 1u) << "the row's own port wins over game_port";
}

// Model cinematics of one 150 ms sequence on the stand-in renderer, timed by the client's clock.
uint32_t RealTime() { return CL_RealTime(); }
struct ScriptedCinematics {
    ScriptedCinematics() {
        for (const char *name : {"intro.mdx", "second.mdx"})
            PraskStandin_AddModel(name, 1, 1, 150);
        CL_SetTickSource(RealTime);
    }
    // The tick source is set through a global hook, so it has to be taken out when the scope ends.
    // A destructor does this even when a failed ASSERT returns from the test early.
    ~ScriptedCinematics() { CL_SetTickSource(nullptr); }
};

TEST_F(ClientTest, SessionRequestWaitsForQueuedCinematics) {
    ScriptedCinematics scripted;
    CL_QueueCinematic("intro.mdx", true);
    CL_QueueCinematic("second.mdx", true);
    cl_pending_session = {3, "menu_main"};
    testing::internal::CaptureStderr();
    // One frame is enough to move the request from cl_pending_session into
    // cl_movie_deferred_action, where kind 3 stays until the queue has run dry.
    Frames(1);
    EXPECT_TRUE(cl_cinematic_paused);
    EXPECT_EQ(cl_movie_deferred_action.kind, 3u);
    Frames(3);
    EXPECT_TRUE(cl_cinematic_paused) << "the second cinematic plays";
    EXPECT_TRUE(CL_ModelCinematicPlaying());
    EXPECT_EQ(cl_movie_deferred_action.kind, 3u);
    // The log is cut in two here. Frames 1 to 4 must not show the menu and frames 5 to 8 must,
    // which proves that the request waited for the second cinematic and did not run between the
    // two.
    const std::string during = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    Frames(4);
    const std::string after = testing::internal::GetCapturedStderr();
    EXPECT_EQ(during.find("menu stand-in: menu_main shown"), std::string::npos) << during;
    EXPECT_NE(after.find("menu stand-in: menu_main shown"), std::string::npos) << after;
    EXPECT_FALSE(cl_cinematic_paused);
    EXPECT_EQ(cl_movie_deferred_action.kind, 0u);
    EXPECT_STREQ(Cvar_String("paused", "0"), "0") << "no local server: nothing was paused";
}

}  // namespace

namespace {

// With a local server running, the cinematics pause it and the end of the queue restores the pause.
TEST_F(ClientTest, QueuedCinematicsPauseTheLocalServerAndRestoreIt) {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/qlm_cl_pauseXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string maps = std::string(folder) + "/Maps/Test";
    ASSERT_EQ(system(("mkdir -p '" + maps + "'").c_str()), 0);
    FILE *f = fopen((maps + "/t.vrx").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(std::string(4096, 't').c_str(), f);
    fclose(f);
    // The directory has to be registered before SV_Map, which names the map by its path relative
    // to this folder, with backslashes where the disk path has slashes.
    FS_AddGameDirectory(folder);
    Cvar_Set("dedicated", "1");  // no local client joins the map
    SV_Init();
    testing::internal::CaptureStderr();
    SV_Map("Maps\\Test\\t.vrx");
    const std::string started = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(SV_InLobbyOrGame()) << started;
    // A known value is set before the cinematic is queued, so the "1" seen while it plays can come
    // only from the cinematic, and the "0" afterwards is the restored value.
    Cvar_Set("paused", "0");

    ScriptedCinematics scripted;
    CL_QueueCinematic("intro.mdx", true);
    Frames(1);
    EXPECT_STREQ(Cvar_String("paused", ""), "1") << "the server waits while the cinematic plays";
    Frames(4);
    EXPECT_FALSE(cl_cinematic_paused);
    EXPECT_STREQ(Cvar_String("paused", ""), "0") << "the pause from before the cinematics";
    testing::internal::CaptureStderr();
    // The server goes down while its game directory is still mounted, then the file system, and
    // the folder is deleted last. The capture around the shutdown just keeps its output out of the
    // test log.
    SV_Shutdown();
    testing::internal::GetCapturedStderr();
    Cvar_Set("dedicated", "0");
    FS_Shutdown();
    ASSERT_EQ(system(("rm -rf '" + std::string(folder) + "'").c_str()), 0);
}

}  // namespace
