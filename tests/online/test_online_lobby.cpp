// Lobbies against an in-process hub: hosting and publishing, refusals and their retry delay,
// search rows and map verdicts, joining, members and leaving, stale completions, the sample
// rooms, and the attribute rules rows are built with.
#include <zlib.h>

#include <cstring>
#include <ctime>

#include "common/cmd.h"
#include "tests/online/online_fixture.h"

namespace online_test {
namespace {

constexpr const char *kMap = "Maps\\Test\\t.vrx";

// Fills the test map with a fixed sequence (5, 18, 31, ...) that repeats after 256 bytes, so the
// file written in SetUp() and the checksum taken there come from identical contents.
std::string MapBytes() {
    std::string bytes(20000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 13 + 5) & 0xff);
    return bytes;
}
// zlib's crc32 over the whole string, begun from 0. The result is narrowed to 32 bits, the width
// of the crc field in a row, so expectations can be compared directly.
uint32_t Crc(const std::string &bytes) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Fixture that starts each test signed in to the hub, in no lobby, with one installed map. Tests
// drive our side through the Online_ calls and play the rest of the world through hub_.Control(),
// then compare status text, stderr lines and hub state.
class OnlineLobby : public OnlineTest {
  protected:
    // Order matters here: the environment and cvars are set before Online_Begin(), and the map is
    // on disk before its directory is added. A failed ASSERT ends SetUp() and googletest then
    // skips the test body.
    void SetUp() override {
        OnlineTest::SetUp();
        SetAllKeysInEnvironment();
        // The final 1 makes setenv replace a value already in the environment, so a developer's
        // own setting does not leak into the run.
        setenv("QLM_EOS_CONFIG", (root_ / "absent.cfg").c_str(), 1);
        Cvar_Set("fs_expansion", "0");
        Cvar_Set("name", "Hoster");
        FS_Shutdown();
        game_ = root_ / "game";
        std::filesystem::create_directories(game_ / "Maps" / "Test");
        WriteFile(game_ / "Maps" / "Test" / "t.vrx", MapBytes());
        FS_AddGameDirectory(game_.c_str());
        crc_ = Crc(MapBytes());
        ASSERT_TRUE(Online_Begin());
        Pump();
        ASSERT_TRUE(Online_Ready()) << Online_Status();
        // Drops what the sign-in logged. The sample room test depends on this, because it ends by
        // requiring log_ to be empty.
        log_.clear();
    }
    void TearDown() override {
        OnlineTest::TearDown();
        FS_Shutdown();
    }
    // One main-loop iteration of a host: the pump, then the server's lobby frame.
    void HostFrames(int frames, const char *map = kMap, int slots = 2, int msec = 100) {
        // The pump comes first, so an answer that arrives in an iteration is already known when
        // Online_Host() runs in it. Three iterations take us from no lobby to a published one: ask
        // for the lobby, learn of it and publish, learn that the publish succeeded. Time advances
        // by msec per iteration, so 49 frames at the default are 4900 ms. The player count is
        // fixed at 1.
        for (int i = 0; i < frames; ++i) {
            Online_Frame(msec);
            Online_Host(map, "Test", 1, slots, 2);
        }
    }
    // Returns null for no lobby and also for several, so a non-null result doubles as a check that
    // exactly one exists. The pointer leads into the hub's own record: it shows later changes, and
    // must not be used once the lobby is destroyed.
    const OnlineHub::lobby_t *OnlyLobby() const {
        const std::vector<std::string> ids = hub_.LobbyIds();
        return ids.size() == 1 ? hub_.Lobby(ids[0]) : nullptr;
    }
    // Linear search by key; null when the key is absent. Callers that dereference the result
    // directly do so after checking the number and order of the attributes.
    static const hub_attribute_t *Attribute(const OnlineHub::lobby_t &l, const std::string &key) {
        for (const hub_attribute_t &a : l.attributes)
            if (a.key == key)
                return &a;
        return nullptr;
    }
    // Takes the last listed id as that of the lobby just made, so it relies on the hub listing the
    // newest lobby last. Tests rely on the same order when they address search rows by index.
    std::string InjectLobby(const std::string &options) {
        EXPECT_TRUE(hub_.Control("lobby " + options)) << options;
        const std::vector<std::string> ids = hub_.LobbyIds();
        return ids.empty() ? "" : ids.back();
    }
    // Builds the option text for InjectLobby(): "s:" marks a string attribute and "i:" an integer
    // one. Options are separated by spaces, so names and map paths passed here must contain none.
    // The fixed values (slots 4, host Ann, created 7) are what the search test expects to read
    // back.
    std::string Game(const std::string &name, const std::string &map, uint32_t crc, const std::string &extra = "") {
        return "s:name=" + name + " s:map=" + map + " i:crc=" + std::to_string(crc) +
               " i:speed=2 i:slots=4 i:players=1 s:host=Ann i:created=7 " + extra;
    }
    // Sends the search and pumps twice so that its answer has been handled; on return the rows and
    // the status text can be checked.
    void Search(bool include_full = false) {
        Online_Refresh(include_full, false);
        Pump(2);
    }
    // Returns what fn writes to stderr. googletest allows one stderr capture at a time, so fn must
    // not call Captured() itself. An ASSERT inside fn leaves just the lambda, and the test goes on
    // after it. Some callers drop the result merely to keep expected messages out of the test
    // output.
    static std::string Captured(const std::function<void()> &fn) {
        ::testing::internal::CaptureStderr();
        fn();
        return ::testing::internal::GetCapturedStderr();
    }

    // Directory given to FS_AddGameDirectory(); tests write further files below it to make them
    // readable to the engine.
    std::filesystem::path game_;
    // Checksum of the installed t.vrx. Lobbies injected with this value match our copy, and
    // flipping a bit of it gives one that surely differs.
    uint32_t crc_ = 0;
};

TEST_F(OnlineLobby, HostCreatesInviteOnlyThenPublishesOpenAndClosesAdmission) {
    // No pump has run yet, so the hub already holds the lobby while our side still waits for the
    // answer. That is the state the next checks look at: invite-only, without attributes, and not
    // ready.
    Online_Host(kMap, "Test", 1, 2, 2);
    EXPECT_STREQ(Online_Status(), "Creating Internet game...");
    const OnlineHub::lobby_t *l = OnlyLobby();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->permission, SDK_PERMISSION_INVITE_ONLY);
    EXPECT_EQ(l->max_members, 2u);
    EXPECT_EQ(l->bucket, "vorthane-36-0");
    EXPECT_TRUE(l->attributes.empty());
    EXPECT_FALSE(Online_HostReady());

    HostFrames(3);
    EXPECT_STREQ(Online_Status(), "Hosting an Internet game.");
    EXPECT_EQ(l->permission, SDK_PERMISSION_PUBLIC_ADVERTISED);
    // ASSERT rather than EXPECT, because the loop below indexes the attributes. Their order is
    // that of the online_attributes table, which the OnlineRows test indexes by position.
    ASSERT_EQ(l->attributes.size(), 8u);
    const std::vector<std::string> keys = {"name", "map", "crc", "speed", "slots", "players", "host", "created"};
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(l->attributes[i].key, keys[i]);
    EXPECT_EQ(Attribute(*l, "name")->text, "Test");
    EXPECT_EQ(Attribute(*l, "map")->text, kMap);
    EXPECT_EQ(Attribute(*l, "host")->text, "Hoster");
    // The checksum travels as a signed 64-bit number. Widening from uint32_t keeps values of
    // 0x80000000 and above positive.
    EXPECT_EQ(Attribute(*l, "crc")->number, static_cast<int64_t>(crc_));
    EXPECT_EQ(Attribute(*l, "slots")->number, 2);
    EXPECT_EQ(Attribute(*l, "players")->number, 1);
    EXPECT_LE(std::abs(Attribute(*l, "created")->number - static_cast<int64_t>(time(nullptr))), 5);
    EXPECT_EQ(Attribute(*l, "players")->type, SDK_ATTRIBUTE_INT64);
    EXPECT_EQ(Attribute(*l, "name")->type, SDK_ATTRIBUTE_STRING);
    EXPECT_TRUE(Online_HostReady());
    EXPECT_TRUE(Online_IsHost());

    // Nothing changes: nothing is published again; a new player count is.
    const int publishes = LogCount("hub: " + User(1) + " update_lobby -> 0");
    // A single update carried both the public permission and all eight attributes, so no searcher
    // can meet a public lobby whose attributes are still missing.
    EXPECT_EQ(publishes, 1);
    HostFrames(20);
    EXPECT_EQ(LogCount("hub: " + User(1) + " update_lobby -> 0"), publishes);
    // One host iteration written out by hand, since HostFrames() passes a player count of 1 and
    // would not show a change to 2.
    Online_Frame(100);
    Online_Host(kMap, "Test", 2, 2, 2);
    Pump(2);
    EXPECT_EQ(LogCount("hub: " + User(1) + " update_lobby -> 0"), publishes + 1);
    EXPECT_EQ(Attribute(*l, "players")->number, 2);

    Online_CloseAdmission();
    // Readiness drops as soon as admission is closed, before the hub has confirmed anything; the
    // permission and the status text follow with the pumps.
    EXPECT_FALSE(Online_HostReady());
    Pump(2);
    EXPECT_EQ(l->permission, SDK_PERMISSION_INVITE_ONLY);
    EXPECT_STREQ(Online_Status(), "Internet game in progress.");
    EXPECT_FALSE(Online_HostReady());

    // Leaving as host destroys the lobby.
    Online_Leave();
    Pump(2);
    EXPECT_TRUE(hub_.LobbyIds().empty());
    EXPECT_STREQ(Online_Status(), "Disconnected from Internet games.");
    EXPECT_FALSE(Online_IsHost());
}

// A host calls Online_Host() on each iteration, so a refusal must not be logged each time. Every
// case checks the status and the exact stderr text, first within the delay and then at its end.
TEST_F(OnlineLobby, RefusedSettingsRepeatOnlyAfterTheRetryDelay) {
    const std::string map80 = "Maps\\" + std::string(71, 'a') + ".vrx";  // 80 characters
    ASSERT_EQ(map80.size(), 80u);
    struct case_t {
        std::string map;
        int slots;
        const char *status, *line;
    };
    const std::string missing = "Maps\\Test\\gone.vrx";
    // The 80-character map is not installed either, yet it is reported as bad metadata: the
    // settings are checked before the file is looked for. Slot counts 0 and 33 are refused in the
    // same way, while the missing map passes the metadata check and fails on reading.
    const case_t cases[] = {
        {map80, 2, "This map's room settings cannot be published.", "EOS invalid game metadata\n"},
        {kMap, 0, "This map's room settings cannot be published.", "EOS invalid game metadata\n"},
        {kMap, 33, "This map's room settings cannot be published.", "EOS invalid game metadata\n"},
        {missing, 2, "The game map is not installed.", "EOS cannot read map 'Maps\\Test\\gone.vrx'\n"},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.map + " " + std::to_string(c.slots));
        Pump(60, 100);  // the previous case's delay runs out
        // The first call logs at 0 ms and the 49 frames after it reach 4900 ms. Comparing the
        // whole capture with a single line shows that the 49 repeated calls stayed silent. The
        // frame after this capture pumps to 5000 ms before it calls Online_Host(), and so logs
        // again.
        std::string err = Captured([&] {
            Online_Host(c.map.c_str(), "Test", 1, c.slots, 2);
            HostFrames(49, c.map.c_str(), c.slots);
        });
        EXPECT_EQ(err, c.line);
        EXPECT_STREQ(Online_Status(), c.status);
        err = Captured([&] { HostFrames(1, c.map.c_str(), c.slots); });
        EXPECT_EQ(err, c.line);  // 5000 ms later
        EXPECT_TRUE(hub_.LobbyIds().empty());
    }

    // A 79-character map path hosts.
    const std::string map79 = "Maps\\Test\\" + std::string(65, 'b') + ".vrx";
    ASSERT_EQ(map79.size(), 79u);
    WriteFile(game_ / "Maps" / "Test" / (std::string(65, 'b') + ".vrx"), "some map");
    Pump(60, 100);
    HostFrames(3, map79.c_str());
    EXPECT_STREQ(Online_Status(), "Hosting an Internet game.");
}

TEST_F(OnlineLobby, WhileHostingAChangeIsRefusedOncePerChange) {
    HostFrames(3);
    ASSERT_STREQ(Online_Status(), "Hosting an Internet game.");
    // The second map is installed, so the refusal below is about changing maps and not about a
    // missing file.
    WriteFile(game_ / "Maps" / "Test" / "u.vrx", "other");
    // 100 frames are 10000 ms, twice the retry delay of a refused room. One line in all that time
    // shows that a refused change is remembered by its settings and not repeated on a timer.
    std::string err = Captured([&] { HostFrames(100, "Maps\\Test\\u.vrx"); });
    EXPECT_EQ(err, "Leave the Internet lobby before changing maps.\n");
    EXPECT_STREQ(Online_Status(), "Leave the Internet lobby before changing maps.");
    // The map is the hosted one again but the slot count is bad. This is a different change, so it
    // gets its own single message.
    err = Captured([&] { HostFrames(100, kMap, 40); });
    EXPECT_EQ(err, "EOS invalid game metadata\n");
    // Back to the hosted settings, then the same change again: said again.
    err = Captured([&] {
        HostFrames(2);
        HostFrames(5, "Maps\\Test\\u.vrx");
    });
    EXPECT_EQ(err, "Leave the Internet lobby before changing maps.\n");
}

TEST_F(OnlineLobby, AFailedPublishWaitsFiveSecondsBeforeTheNextUpdate) {
    // The injected failure hits one update; the next one goes through, as the counts below show.
    ASSERT_TRUE(hub_.Control("fail update_lobby 7"));
    const std::string err = Captured([&] { HostFrames(3); });
    EXPECT_EQ(err, "EOS publish game: result 7\n");
    EXPECT_STREQ(Online_Status(), "publish game: result 7");
    EXPECT_FALSE(Online_HostReady());
    const std::string update = "hub: " + User(1) + " update_lobby -> ";
    EXPECT_EQ(LogCount(update + "7"), 1);
    // The failure came with the third frame's pump, whose 100 ms count: 48 more frames are 4900 ms.
    HostFrames(48);
    EXPECT_EQ(LogCount(update + "0"), 0);
    // This frame's pump completes the 5000 ms and its Online_Host() sends the update at once. The
    // hub logs it in the same iteration, but our side learns of the success in the next frame's
    // pump, hence one more frame before the status is checked.
    HostFrames(1);
    EXPECT_EQ(LogCount(update + "0"), 1);
    HostFrames(1);
    EXPECT_EQ(LogCount(update + "0"), 1);
    EXPECT_STREQ(Online_Status(), "Hosting an Internet game.");
    EXPECT_TRUE(Online_HostReady());
}

TEST_F(OnlineLobby, SearchListsOurBucketsOpenPublicLobbiesWithMapVerdicts) {
    // Makes the "Secret" row as convincing as possible: the file is readable and its checksum is
    // correct. State 3 can then come from the path alone.
    WriteFile(game_ / "eos.cfg", "QLM_EOS_CLIENT_SECRET=x\n");
    const uint32_t cfg_crc = Crc("QLM_EOS_CLIENT_SECRET=x\n");
    const std::string same = InjectLobby(Game("Same", kMap, crc_));
    InjectLobby(Game("Other", kMap, crc_ ^ 0x10));
    InjectLobby(Game("Download", "Maps\\Download\\x.vrx", 5));
    InjectLobby(Game("Elsewhere", "Maps\\Other\\x.vrx", 5));
    InjectLobby(Game("Nowhere", "Other\\x.vrx", 5));
    InjectLobby(Game("Secret", "eos.cfg", cfg_crc));
    // The next lobbies go wrong one at a time: players given as text, no host or creation time,
    // and no map. The missing host and time are tolerated, while the other two faults drop the
    // lobby with a message.
    InjectLobby("s:name=Text s:map=" + std::string(kMap) + " i:crc=1 i:speed=2 i:slots=4 s:players=two");
    InjectLobby("s:name=Hostless s:map=" + std::string(kMap) + " i:crc=1 i:speed=2 i:slots=4 i:players=0");
    InjectLobby("s:name=Mapless i:crc=1 i:speed=2 i:slots=4 i:players=0");
    InjectLobby("bucket=vorthane-36-1 " + Game("Expansion", kMap, crc_));
    InjectLobby("permission=2 " + Game("Invited", kMap, crc_));
    InjectLobby("max=2 members=2 " + Game("Full", kMap, crc_));

    // Of the 12 lobbies 7 become rows. Three are dropped with a message (Text, Mapless, Invited),
    // and two leave no trace in the log: the one in the other bucket and the full one.
    const std::string err = Captured([&] { Search(); });
    EXPECT_STREQ(Online_Status(), "7 Internet games found.");
    EXPECT_EQ(err, "EOS invalid lobby attribute 'players'\n"
                   "EOS ignored incompatible or malformed lobby\n"
                   "EOS lobby missing attribute 'map': not found\n"
                   "EOS ignored incompatible or malformed lobby\n"
                   "EOS ignored incompatible or malformed lobby\n");  // the invite-only one
    struct row_t {
        const char *name;
        uint32_t state;
    };
    // Map states: 0 is installed with the same checksum, 1 is absent but can be downloaded, 2 is
    // installed with a different checksum, 3 is a map that cannot be obtained. The join test shows
    // what each of the last three leads to.
    const row_t rows[] = {{"Same", 0},  {"Other", 2},  {"Download", 1}, {"Elsewhere", 1},
                          {"Nowhere", 3}, {"Secret", 3}, {"Hostless", 2}};
    ASSERT_EQ(Online_NumGames(), 7u);
    for (uint32_t i = 0; i < 7; ++i) {
        online_game_t g;
        ASSERT_TRUE(Online_Game(i, &g));
        EXPECT_STREQ(g.name, rows[i].name);
        EXPECT_EQ(g.map_state, rows[i].state) << g.name;
    }
    online_game_t g;
    ASSERT_TRUE(Online_Game(0, &g));
    // A row is identified by its owner's user id, not by the lobby id, in the same "eos:" form in
    // which a host's address is printed.
    EXPECT_EQ(std::string(g.id), "eos:" + OnlineHub::UserText(hub_.Lobby(same)->owner));
    EXPECT_STREQ(g.host, "Ann");
    EXPECT_EQ(g.max_players, 8);
    EXPECT_EQ(g.slots, 4);
    EXPECT_EQ(g.created, 7u);
    ASSERT_TRUE(Online_Game(6, &g));
    EXPECT_STREQ(g.host, "");
    EXPECT_EQ(g.created, 0u);
    EXPECT_FALSE(Online_Game(7, &g));

    // With full games included the full one is listed too; the other bucket never is.
    Captured([&] { Search(true); });
    ASSERT_EQ(Online_NumGames(), 8u);
    ASSERT_TRUE(Online_Game(7, &g));
    EXPECT_STREQ(g.name, "Full");
}

TEST_F(OnlineLobby, SearchKeepsSixtyFourRowsAndSaysWhenThereAreNone) {
    Search();
    EXPECT_STREQ(Online_Status(), "No Internet games are open right now. Create one, or refresh later.");
    EXPECT_EQ(Online_NumGames(), 0u);
    InjectLobby(Game("One", kMap, crc_));
    Search();
    EXPECT_STREQ(Online_Status(), "1 Internet games found.");
    // With "One" this makes 65 matching lobbies, one more than the list keeps.
    for (int i = 0; i < 64; ++i)
        InjectLobby(Game("Many" + std::to_string(i), kMap, crc_));
    Search();
    EXPECT_EQ(Online_NumGames(), 64u);
    EXPECT_STREQ(Online_Status(), "64 Internet games found.");
    // No search while in a lobby: it waits until the lobby is left.
    HostFrames(3);
    Online_Refresh(false, false);
    Pump(2);
    // Three is the number of Search() calls above, so the refresh asked for while hosting has not
    // reached the hub.
    EXPECT_EQ(LogCount("hub: " + User(1) + " search -> 0"), 3);
}

// Joining goes by the row's map state: 3 and 2 are refused before the hub is asked, 1 goes ahead
// with a notice. Rows 0, 1 and 2 are the lobbies in the order they are injected.
TEST_F(OnlineLobby, JoinChecksTheMapThenHandsOverTheHostOnce) {
    const std::string owner = "00000000000000000000000000000abc";
    InjectLobby(Game("Nowhere", "Other\\x.vrx", 5));
    InjectLobby(Game("Other", kMap, crc_ ^ 1));
    const std::string lobby = InjectLobby("owner=abc " + Game("Download", "Maps\\Download\\x.vrx", 5));
    Captured([&] { Search(); });
    ASSERT_EQ(Online_NumGames(), 3u);

    std::string err = Captured([&] { EXPECT_FALSE(Online_Join(0)); });
    EXPECT_EQ(err, "EOS The host's map cannot be downloaded. (Other\\x.vrx)\n");
    EXPECT_STREQ(Online_Status(), "The host's map cannot be downloaded.");
    err = Captured([&] { EXPECT_FALSE(Online_Join(1)); });
    EXPECT_EQ(err, "EOS The installed map differs from the host's map. (Maps\\Test\\t.vrx)\n");
    EXPECT_EQ(LogCount("hub: " + User(1) + " join_lobby -> 0"), 0);
    EXPECT_FALSE(Online_Join(3));

    netadr_t host{};
    err = Captured([&] { EXPECT_TRUE(Online_Join(2)); });
    EXPECT_EQ(err, "EOS joining without Maps\\Download\\x.vrx; it downloads from the host\n");
    // We count as being in the lobby from the moment the join is asked for. The host's address is
    // not handed out until the answer has been pumped.
    EXPECT_TRUE(Online_InLobby());
    EXPECT_FALSE(Online_Join(2));  // one request at a time
    EXPECT_FALSE(Online_TakeConnection(&host));
    Pump(2);
    EXPECT_STREQ(Online_Status(), "Connecting to game host...");
    ASSERT_TRUE(Online_TakeConnection(&host));
    EXPECT_EQ(host.type, static_cast<uint32_t>(NA_ONLINE));
    EXPECT_STREQ(NET_AdrToString(&host), ("eos:" + owner).c_str());
    EXPECT_FALSE(Online_TakeConnection(&host));
    const OnlineHub::lobby_t *l = hub_.Lobby(lobby);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->members.size(), 2u);
    // The lobby has two members but one peer: we are not a peer of ourselves.
    ASSERT_EQ(online.num_peers, 1u);
    EXPECT_STREQ(online.peers[0].user.id, owner.c_str());

    // The host closes the lobby.
    ASSERT_TRUE(hub_.Control("member " + lobby + " abc 5"));
    Pump(2);
    EXPECT_STREQ(Online_Status(), "The Internet game has closed.");
    EXPECT_FALSE(Online_InLobby());
    EXPECT_EQ(online.num_peers, 0u);
}

TEST_F(OnlineLobby, MembersBecomePeersAndTooManyMakeUsLeave) {
    const std::string lobby = InjectLobby("max=64 members=3 " + Game("Crowd", kMap, crc_));
    Captured([&] { Search(); });
    ASSERT_TRUE(Online_Join(0));
    Pump(2);
    // Three members were there before us, so the lobby now has four and we have three peers.
    EXPECT_EQ(online.num_peers, 3u);
    ASSERT_TRUE(hub_.Control("member " + lobby + " 77 0"));
    Pump(2);
    EXPECT_EQ(online.num_peers, 4u);
    ASSERT_TRUE(hub_.Control("member " + lobby + " 77 1"));
    Pump(2);
    EXPECT_EQ(online.num_peers, 3u);
    EXPECT_EQ(Online_FindPeer(User(0x77).c_str()), nullptr);
    EXPECT_STREQ(Online_Status(), "Connecting to game host...");  // a member leaving is no close
    Online_Leave();
    Pump(2);
    EXPECT_EQ(hub_.Lobby(lobby)->members.size(), 3u);

    const std::string crowd = InjectLobby("max=64 members=32 " + Game("Crowd", kMap, crc_));
    // Online_Leave() disconnected us, so a new sign-in is needed before searching again.
    Online_Begin();
    Captured([&] { Search(); });
    // The 32 injected members and ourselves make the 33 in the message. The join itself succeeds
    // on the hub; the excess is noticed on our side, which then leaves, so the hub is back at 32
    // after two more pumps.
    const std::string err = Captured([&] {
        ASSERT_TRUE(Online_Join(Online_NumGames() - 1));
        Pump(2);
    });
    EXPECT_EQ(err, "EOS lobby exceeds peer capacity: 33\n");
    EXPECT_FALSE(Online_InLobby());
    EXPECT_EQ(online.num_peers, 0u);
    Pump(2);
    EXPECT_EQ(hub_.Lobby(crowd)->members.size(), 32u);
}

TEST_F(OnlineLobby, LeavesCountUntilDoneAndStaleCompletionsUndoThemselves) {
    HostFrames(3);
    // An answer of 18 to a destroy means the lobby is gone already. It counts as a finished leave
    // and not as a failed one, so pending_leaves returns to 0.
    ASSERT_TRUE(hub_.Control("fail destroy_lobby 18"));
    std::string err = Captured([&] {
        Online_Leave();
        EXPECT_EQ(online.pending_leaves, 1u);
        Pump(2);
    });
    EXPECT_EQ(err, "EOS destroy lobby: lobby already absent\n");
    EXPECT_EQ(online.pending_leaves, 0u);
    EXPECT_FALSE(online.leave_failed);
    hub_.Control("member " + hub_.LobbyIds()[0] + " 1 5");  // the lobby the failed destroy left behind

    // A create that completes after a leave destroys its lobby at once.
    Online_Begin();
    ASSERT_TRUE(hub_.Control("delay create_lobby 100"));
    Online_Host(kMap, "Test", 1, 2, 2);
    Online_Leave();
    Online_Begin();
    Pump(2);
    // The hub made the lobby straight away and is holding back just the answer. Moving its clock
    // by 100 releases that answer into a session that never asked for it.
    EXPECT_EQ(hub_.LobbyIds().size(), 1u);
    hub_.SetClock(hub_.Clock() + 100);
    Pump(2);
    EXPECT_EQ(LogCount("hub: " + User(1) + " destroy_lobby -> 0"), 1);
    EXPECT_TRUE(hub_.LobbyIds().empty());
    EXPECT_FALSE(Online_InLobby());
    EXPECT_EQ(online.pending_leaves, 0u);

    // While the leave is pending, nothing is hosted.
    ASSERT_TRUE(hub_.Control("delay create_lobby 0"));
    ASSERT_TRUE(hub_.Control("delay destroy_lobby 50"));
    HostFrames(3);
    Online_Leave();
    Online_Begin();
    // The hub's clock is moved by hand below, so the destroy is still unanswered during these
    // frames. The count stays at 3: the first hosting, the delayed create and the hosting just
    // above.
    HostFrames(3, kMap, 2, 0);
    EXPECT_EQ(LogCount("hub: " + User(1) + " create_lobby -> 0"), 3);
    hub_.SetClock(hub_.Clock() + 50);
    HostFrames(3);
    EXPECT_EQ(LogCount("hub: " + User(1) + " create_lobby -> 0"), 4);
}

TEST_F(OnlineLobby, LoggedOutLeavesTheLobby) {
    HostFrames(3);
    ASSERT_TRUE(hub_.Control("login_status 1 0"));
    Pump(2);
    EXPECT_STREQ(Online_Status(), "EOS guest login expired. Reconnect to Internet games.");
    EXPECT_FALSE(Online_InLobby());
    EXPECT_TRUE(hub_.LobbyIds().empty());
}

TEST_F(OnlineLobby, SampleRoomsShowEveryMapStateAndNeedNoPlatform) {
    Online_Shutdown();
    WriteFile(game_ / "Maps" / "Test" / "u.vrx", std::string(4096, 'u'));
    Online_RegisterFixtureCommand();
    Cmd_ExecuteString("online_fixture");
    EXPECT_STREQ(Online_Status(), "8 Internet games found.");
    ASSERT_EQ(Online_NumGames(), 8u);
    // One entry per sample room. Rooms 0 and 1 name the installed map's checksum and the same
    // value with its lowest bit flipped, which gives states 0 and 2.
    const uint32_t states[] = {0, 2, 0, 2, 1, 1, 3, 3};
    for (uint32_t i = 0; i < 8; ++i) {
        online_game_t g;
        ASSERT_TRUE(Online_Game(i, &g));
        EXPECT_EQ(std::string(g.id), "eos:fixture" + std::to_string(i));
        EXPECT_EQ(g.map_state, states[i]) << g.map;
        EXPECT_EQ(g.slots, g.max_players);
        // Created less than now - 19 means that each room is at least 20 seconds old.
        EXPECT_LT(g.created, static_cast<uint32_t>(time(nullptr)) - 19);
    }
    online_game_t g;
    ASSERT_TRUE(Online_Game(0, &g));
    EXPECT_EQ(g.crc, crc_);
    ASSERT_TRUE(Online_Game(1, &g));
    EXPECT_EQ(g.crc, crc_ ^ 1);
    EXPECT_TRUE(Online_Ready());

    // Signed in by the fixture, but with no platform nothing is asked of one.
    Online_Host(kMap, "Test", 1, 2, 2);
    Online_Refresh(false, false);
    EXPECT_FALSE(Online_Join(0));
    Online_Frame(100);
    EXPECT_FALSE(Online_InLobby());
    EXPECT_FALSE(Online_IsHost());
    EXPECT_TRUE(log_.empty());
    EXPECT_EQ(Online_NumGames(), 8u);
}

TEST(OnlineRows, AttributesKeepTheirKindSizeAndRange) {
    const online_attribute_t &name = online_attributes[0], &crc = online_attributes[2], &speed = online_attributes[3],
                             &host = online_attributes[6];
    struct case_t {
        const online_attribute_t *a;
        const char *text;
        int64_t number;
        bool ok;
    };
    const std::string name79(79, 'n'), name80(80, 'n'), host31(31, 'h'), host32(32, 'h');
    // Each limit is tried on both sides: 79 and 80 characters for a name, 31 and 32 for a host,
    // 0xFFFFFFFF and one more for crc, 0x7FFFFFFF and one more for speed. A value of the wrong
    // kind is refused too, even when text such as "5" would read as a number.
    const case_t cases[] = {
        {&name, name79.c_str(), 0, true},   {&name, name80.c_str(), 0, false}, {&host, host31.c_str(), 0, true},
        {&host, host32.c_str(), 0, false},  {&name, nullptr, 5, false},        {&crc, "5", 5, false},
        {&crc, nullptr, 0xFFFFFFFFll, true}, {&crc, nullptr, 0x100000000ll, false}, {&crc, nullptr, -1, false},
        {&speed, nullptr, 0x7FFFFFFF, true}, {&speed, nullptr, 0x80000000ll, false}, {&speed, nullptr, 0, true},
    };
    for (const case_t &c : cases) {
        online_game_t row;
        // A recognisable fill, so that the memcmp below catches any byte a refused value might
        // have written.
        memset(&row, 0x5a, sizeof(row));
        const online_game_t before = row;
        SCOPED_TRACE(std::string(c.a->key) + " " + (c.text ? std::to_string(strlen(c.text)) : std::to_string(c.number)));
        EXPECT_EQ(Online_SetAttribute(&row, c.a, c.text, c.number), c.ok);
        if (!c.ok) {
            EXPECT_EQ(memcmp(&row, &before, sizeof(row)), 0);
        }
    }
    online_game_t row{};
    // Control characters become spaces, one for one. The literal is split before the c because
    // "\x01c" would be read as the single character 0x1c.
    ASSERT_TRUE(Online_SetAttribute(&row, &name, "a\tb\x01" "c\n", 0));
    EXPECT_STREQ(row.name, "a b c ");
    ASSERT_TRUE(Online_SetAttribute(&row, &crc, nullptr, 0xFFFFFFFFll));
    EXPECT_EQ(row.crc, 0xFFFFFFFFu);
}

TEST(OnlineRows, MapPathsOutsideThePlainFormAreNeverOpened) {
    // Each path breaks a rule: a wrong extension, a parent directory, a drive, a leading slash or
    // backslash, a control character, or no name before the extension. The accepted ones below
    // show that letter case and forward slashes do not matter.
    for (const char *map : {"eos.cfg", "Maps\\..\\x.vrx", "C:\\x.vrx", "/etc/x.vrx", "\\x.vrx", "Maps\\a\tb.vrx",
                            "Maps\\x.mpq", "", ".vrx"})
        EXPECT_FALSE(Online_MapPathSafe(map)) << map;
    for (const char *map : {"Maps\\Test\\t.vrx", "x.VRM", "Custom/y.vrx"})
        EXPECT_TRUE(Online_MapPathSafe(map)) << map;
    struct case_t {
        const char *map;
        bool readable;
        uint32_t crc, local;
        uint32_t state;
    };
    // The path is judged before the checksums: eos.cfg is readable and matches, yet gets 3. An
    // unreadable map gets 1 below Maps and 3 below Custom.
    for (const case_t c : {case_t{"Maps\\a.vrx", true, 1, 1, 0}, case_t{"Maps\\a.vrx", true, 1, 2, 2},
                           case_t{"Maps\\Download\\a.vrx", false, 1, 0, 1}, case_t{"Custom\\a.vrx", false, 1, 0, 3},
                           case_t{"eos.cfg", true, 1, 1, 3}})
        EXPECT_EQ(Online_MapVerdict(c.map, c.readable, c.crc, c.local), c.state) << c.map;
}

}  // namespace
}  // namespace online_test
