// Playlists and the report commands: parsing, map music under explicit and thematic music, the
// saved position, map changes while other music plays, and the menu's playlists.
#include <cstdio>

#include "tests/music/music_fixture.h"

using namespace music_test;

namespace {

TEST(MusicPlaylist, ParsesEntries) {
    static char out[MUSIC_MAX_TRACKS][MUSIC_MAX_PATH];
    ASSERT_EQ(CL_MusicParsePlaylist(" a.wav ;; b.wav , c.wav ", out), 3);
    EXPECT_STREQ(out[0], "a.wav");
    EXPECT_STREQ(out[1], "b.wav");
    EXPECT_STREQ(out[2], "c.wav");
    EXPECT_EQ(CL_MusicParsePlaylist("\t\r\n x \n;", out), 1);
    EXPECT_STREQ(out[0], "x");
    EXPECT_EQ(CL_MusicParsePlaylist(" ;,; ", out), 0);

    std::string forty;
    for (int i = 0; i < 40; i++) forty += "t" + std::to_string(i) + ".wav;";
    ASSERT_EQ(CL_MusicParsePlaylist(forty.c_str(), out), 32);
    EXPECT_STREQ(out[31], "t31.wav");

    const std::string long_entry(300, 'a');
    ASSERT_EQ(CL_MusicParsePlaylist((long_entry + ",b").c_str(), out), 2);
    EXPECT_EQ(std::string(out[0]), std::string(255, 'a'));
    EXPECT_STREQ(out[1], "b");
}

class MusicPlaylists : public MusicTest {};

TEST_F(MusicPlaylists, ExplicitMusicPlaysEachTrackOnceThenMapMusicReturns) {
    SetMap("m.wav", 5);
    EXPECT_EQ(cl_music.mode, MUSIC_MAP);
    ASSERT_EQ(commands, std::vector<std::string>{"music_selected 5 0 0 1"});
    Frame();
    Play("t1.wav;t2.wav", 12);
    EXPECT_EQ(cl_music.mode, MUSIC_EXPLICIT);
    RunUntilCommand(4);
    // The explicit music's end and the map music's choice come in the same frame.
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[1], "music_selected 12 0 0 1");
    EXPECT_EQ(commands[2], "music_selected 12 1 0 3");
    EXPECT_EQ(commands[3], "music_finished 12");
    EXPECT_EQ(commands[4], "music_selected 5 0 0 1");
    EXPECT_EQ(cl_music.mode, MUSIC_MAP);
    EXPECT_EQ(cl_music.request_id, 5u);
    // The map playlist repeats: its track is chosen again when it ends.
    RunUntilCommand(6);
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[5], "music_selected 5 0 0 1");
}

TEST_F(MusicPlaylists, ThematicMusicSavesAndResumesExplicitMusic) {
    Play("long.wav", 12);
    uint64_t mixed = 0;
    while (mixed < 44100) mixed += Frame();
    const int32_t at = CL_MusicCurrentPositionMS();
    commands.clear();
    Thematic("t1.wav", 40);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], "music_selected 40 0 0 1");
    char snapshot[96];
    snprintf(snapshot, sizeof(snapshot), "music_snapshot 40 12 0 %d 1", at);
    EXPECT_EQ(commands[1], snapshot);
    RunUntilCommand(3);
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[2], "music_finished 40");
    EXPECT_EQ(cl_music.mode, MUSIC_EXPLICIT);
    EXPECT_EQ(cl_music.request_id, 12u);
    EXPECT_NEAR(CL_MusicCurrentPositionMS(), at, 100);
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[3].rfind("music_selected 12 0 ", 0), 0u) << commands[3];
    // The rest of the track, not the whole of it, plays after the resume.
    const uint64_t rest = RunUntilCommand(5);
    EXPECT_NEAR(double(rest) / 44100, 3.0 - at / 1000.0, 0.15);
    EXPECT_EQ(commands.back(), "music_finished 12");
}

TEST_F(MusicPlaylists, EndThematicWithoutNotificationAndNoSavedMusic) {
    SetMap("m.wav", 5);
    commands.clear();
    Thematic("t1.wav", 40);
    // Map music with a request is saved, so the snapshot names it.
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].rfind("music_snapshot 40 5 0 ", 0), 0u);
    Message().Byte(7).Parse();
    EXPECT_EQ(commands.size(), 2u);  // no "music_finished"
    EXPECT_EQ(cl_music.mode, MUSIC_MAP);
    EXPECT_EQ(cl_music.request_id, 5u);

    CL_MusicReset();
    commands.clear();
    Thematic("t1.wav", 41);
    EXPECT_EQ(commands, std::vector<std::string>{"music_selected 41 0 0 1"});
    RunUntilCommand(2);
    EXPECT_EQ(commands.back(), "music_finished 41");
    EXPECT_EQ(cl_music.mode, MUSIC_NONE);
}

TEST_F(MusicPlaylists, MapChangesWhileOtherMusicPlays) {
    SetMap("m.wav", 5);
    SetMap("t1.wav", 6);  // pending until the current track ends
    EXPECT_TRUE(cl_music.map_pending);
    commands.clear();
    RunUntilCommand(2);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], "music_finished 5");
    EXPECT_EQ(commands[1], "music_selected 6 0 0 1");
    EXPECT_STREQ(cl_music.list.entries[0], "t1.wav");

    Message().Byte(2).Parse();  // clear: the playing map music ends with its track
    commands.clear();
    RunUntilCommand(1);
    EXPECT_EQ(commands, std::vector<std::string>{"music_finished 6"});
    EXPECT_EQ(cl_music.mode, MUSIC_NONE);

    // A map playlist that cannot play leaves no music; a new request reports the old one's end.
    commands.clear();
    SetMap("none.wav", 7);
    EXPECT_EQ(cl_music.mode, MUSIC_NONE);
    SetMap("m.wav", 8);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], "music_finished 7");
    EXPECT_EQ(commands[1], "music_selected 8 0 0 1");
}

TEST_F(MusicPlaylists, CommandsOnlyWhileActive) {
    cls.state = ca_connected;
    SetMap("m.wav", 5);
    Play("t1.wav", 12);
    RunUntilCommand(1, 40);
    EXPECT_TRUE(commands.empty());
    EXPECT_EQ(cl_music.mode, MUSIC_MAP);
}

TEST_F(MusicPlaylists, MenuMusic) {
    CL_MusicPlayMenu("t1.wav;t2.wav");
    EXPECT_EQ(cl_music.mode, MUSIC_MENU);
    Frame();
    const uint64_t played = S_StreamPlayedFrames(MUSIC_STREAM);
    CL_MusicPlayMenu(" t1.wav , t2.wav ");  // the same playlist goes on
    EXPECT_EQ(S_StreamPlayedFrames(MUSIC_STREAM), played);
    CL_MusicPlayMenu("t2.wav");
    EXPECT_STREQ(cl_music.list.entries[0], "t2.wav");
    SetMap("m.wav", 5);  // map music takes over from menu music
    EXPECT_EQ(cl_music.mode, MUSIC_MAP);
    CL_MusicStopMenu();
    EXPECT_EQ(cl_music.mode, MUSIC_MAP);
    CL_MusicReset();
    CL_MusicPlayMenu("t1.wav");
    CL_MusicPlayMenu("");
    EXPECT_EQ(cl_music.mode, MUSIC_NONE);
    EXPECT_FALSE(cl_music.decoding);
    EXPECT_TRUE(commands.size() == 1u);  // only the map music reported
}

TEST_F(MusicPlaylists, ShortAndUnknownMessages) {
    // A cut message reads its missing fields as 0: explicit music of an empty playlist fails at once.
    Message m;
    m.Byte(3).Byte(0).Long(0);
    EXPECT_TRUE(m.Parse());
    EXPECT_EQ(cl_music.mode, MUSIC_NONE);
    EXPECT_EQ(commands, std::vector<std::string>{"music_finished 0"});
    Message unknown;
    unknown.Byte(12).Long(1).Long(2);
    EXPECT_FALSE(unknown.Parse());
    EXPECT_EQ(unknown.sb.readcount, unknown.sb.cursize);
}

}  // namespace
