// Saving and loading in process: save names and paths, the module's notices around a save,
// the map a save needs, loads that fail back to the map's own start, and script saves.
#include "sv_fixture.h"

#include "common/fs_save.h"
#include "common/fs_storage.h"

#include <filesystem>

namespace svtest {
namespace {

// Drives saving and loading inside the test process against a temporary home directory. SetUp
// starts kTestMap, so a test begins with a running game that can be saved. Console commands,
// SV_SaveNamed and SV_LoadGame then act on files whose paths Save builds, while Write plants
// hand-made save texts. What happened is read back from captured stderr, where the stub prints its
// save notices with a phase number, and from the server state left behind.
class SvSave : public ServerTest {
protected:
    // Console variables outlive a test: the load test ends with stub_read_fail still set, so the
    // three failure switches are emptied here. The home directory must be in place before a save
    // resolves its path. If the map does not start, the fatal assertion keeps the test body from
    // running.
    void SetUp() override {
        ServerTest::SetUp();
        for (const char *name : {"stub_save_fail", "stub_read_fail", "stub_refuse_save"})
            Cvar_Set(name, "");
        home = dir.path / "home";
        std::filesystem::create_directories(home);
        FS_SetHomeDirectory(home.c_str());
        SV_Map(kTestMap);
        ASSERT_EQ(sv.state, ss_game);
    }
    // The base class shuts down first, then the global save paths and the script scope id are
    // emptied, so the next test does not inherit a directory or scope of this one.
    void TearDown() override {
        ServerTest::TearDown();
        FS_SetSaveHome("");
        fs_script_session[0] = 0;
        fs_save_dir[0] = 0;
    }
    // Binary mode keeps the newline bytes as given on each platform. The temporary stream closes
    // at the end of the statement, so the text is on disk before the caller loads it.
    static void Write(const std::filesystem::path &path, const std::string &text) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    std::filesystem::path Save(const char *name) const { return home / "saves" / (std::string(name) + ".sav"); }
    std::filesystem::path home;
};

TEST_F(SvSave, SaveWritesTheFileBetweenTheModulesNotices) {
    // Both notices are searched as one string, which also proves that nothing else was printed to
    // stderr between phase 0 and phase 1.
    std::string err = Stderr([] { Cmd_ExecuteString("save s1"); });
    EXPECT_NE(err.find("stub: save notice phase=0 name=s1\nstub: save notice phase=1 name=s1\n"), std::string::npos)
        << err;
    ASSERT_TRUE(std::filesystem::exists(Save("s1")));
    char map[256];
    ASSERT_TRUE(SV_GetSaveMap("s1", map, sizeof(map)));
    EXPECT_STREQ(map, kTestMap);

    EXPECT_EQ(Stderr([] { Cmd_ExecuteString("save"); }), "usage: save <name>\n");
    EXPECT_EQ(Stderr([] { Cmd_ExecuteString("save a b"); }), "usage: save <name>\n");
    // Either kind of slash or an empty name is refused with the same single line, whether the name
    // comes through SV_SaveNamed or through a kind 8 request.
    for (const char *bad : {"a/b", "a\\b", ""}) {
        EXPECT_EQ(Stderr([&] { EXPECT_FALSE(SV_SaveNamed(bad)); }), "save: invalid save name\n") << bad;
        EXPECT_EQ(Stderr([&] { SV_RequestSession(8, bad); }), "save: invalid save name\n") << "kind 8 saves at once";
    }
    EXPECT_FALSE(SV_SaveNamed(std::string(256, 's').c_str()));
}

TEST_F(SvSave, AFailedSaveSaysSoAndLeavesNoFile) {
    // The two switches make the save fail in different ways, yet the outcome must match: the
    // failure line with the full path, no phase 1 notice and no file left behind.
    for (const char *cvar : {"stub_refuse_save", "stub_save_fail"}) {
        Cvar_Set(cvar, "1");
        const std::string err = Stderr([] { EXPECT_FALSE(SV_SaveNamed("s2")); });
        EXPECT_NE(err.find("save: failed to write " + Save("s2").string() + "\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("phase=1"), std::string::npos) << cvar;
        EXPECT_FALSE(std::filesystem::exists(Save("s2"))) << cvar;
        // Reset before the next pass, or the second switch would be tested with the first still
        // on.
        Cvar_Set(cvar, "");
    }
    SV_Shutdown();
    SV_StartLocalLobby(kTestMap);
    ASSERT_EQ(sv.state, ss_lobby);
    EXPECT_EQ(Stderr([] { Cmd_ExecuteString("save s3"); }), "") << "a lobby has nothing to save";
    EXPECT_FALSE(std::filesystem::exists(Save("s3")));
}

TEST_F(SvSave, LoadRestoresTheGameOrFallsBackToTheMapsStart) {
    // Three frames give the save a count to recognise: the load must report frames=3, not the zero
    // of a new map.
    for (int i = 0; i < 3; ++i)
        SV_RunGameFrame();
    ASSERT_TRUE(SV_SaveNamed("s1"));
    std::string err = Stderr([] { EXPECT_TRUE(SV_LoadGame("s1", kTestMap)); });
    EXPECT_NE(err.find("stub: read game s1 frames=3\nstub: save notice phase=2 name=s1\n"), std::string::npos) << err;

    // The file itself is intact and only the read is made to fail, after the save's map has
    // already started. That is why the start line is counted below: once for the load, once for
    // the fallback.
    Cvar_Set("stub_read_fail", "1");
    err = Stderr([] { EXPECT_FALSE(SV_LoadGame("s1", kTestMap)); });
    EXPECT_NE(err.find("load: failed to read " + Save("s1").string() + "; restoring map baseline\n"),
              std::string::npos)
        << err;
    size_t starts = 0;
    for (size_t at = err.find("Server initialized."); at != std::string::npos; at = err.find("Server initialized.", at + 1))
        ++starts;
    EXPECT_EQ(starts, 2u) << "the map, then the map again from its own start";
    EXPECT_EQ(sv.state, ss_game);
    EXPECT_FALSE(SV_RestoreSaveFile(Save("s1").c_str(), "s1", "", 2)) << "no map, no load";
}

TEST_F(SvSave, TheMapOfASaveMustBeReadableAndPresent) {
    // An empty list of lines marks a row that must succeed. A null text means no file is written.
    // The "gone" row has a map line but names a map that cannot be found, so it expects two
    // messages.
    struct row_t {
        const char *name, *text;
        std::vector<std::string> lines;
    } rows[] = {
        {"missing", nullptr, {"load: save missing has no readable map identity\n"}},
        {"garbage", "not a save\n", {"load: save garbage has no readable map identity\n"}},
        {"nomap", "yslet save\nframes 1\n", {"load: save nomap has no readable map identity\n"}},
        {"gone", "yslet save\nmap Maps\\Test\\gone.vrx\nframes 1\n",
         {"Can't find map Maps\\Test\\gone.vrx\n", "load: save gone has no readable map identity\n"}},
        {"short", "yslet save\nmap u\nframes 1\n", {}},
    };
    for (const row_t &row : rows) {
        if (row.text)
            Write(Save(row.name), row.text);
        // Filled beforehand so the last check can tell a buffer that was cleared on failure from
        // one that was not touched.
        char map[256] = "unchanged";
        bool found = false;
        const std::string err = Stderr([&] { found = SV_GetSaveMap(row.name, map, sizeof(map)); });
        EXPECT_EQ(found, row.lines.empty()) << row.name;
        for (const std::string &line : row.lines)
            EXPECT_NE(err.find(line), std::string::npos) << row.name << "\n" << err;
        // The save records just "u", and the caller gets the full path it resolves to.
        EXPECT_STREQ(map, row.lines.empty() ? "Maps\\Test\\u.vrx" : "") << row.name;
    }
    char map[256];
    EXPECT_EQ(Stderr([&] { EXPECT_FALSE(SV_GetSaveMap("a/b", map, sizeof(map))); }), "save: invalid save name\n");
}

TEST_F(SvSave, AScriptSaveLoadsOnlyForItsOwnMap) {
    ASSERT_TRUE(FS_GenerateScriptScopeId(fs_script_session));
    char path[256];
    ASSERT_TRUE(FS_ScriptSavePath("zone1", path, sizeof(path)));
    // Written by hand so that the recorded map differs from the one SetUp started. Asking for
    // kTestMap must therefore fail, and asking for the u map must succeed.
    Write(path, "yslet save\nmap Maps\\Test\\u.vrx\nframes 7\n");
    char map[256];
    ASSERT_TRUE(SV_GetScriptSaveMap("zone1", map, sizeof(map)));
    EXPECT_STREQ(map, "Maps\\Test\\u.vrx");
    EXPECT_FALSE(SV_LoadScriptGame("zone1", kTestMap)) << "recorded for another map";
    EXPECT_STREQ(sv.configstrings[CS_MAPNAME], kTestMap) << "nothing was started";
    const std::string err = Stderr([] { EXPECT_TRUE(SV_LoadScriptGame("zone1", "Maps\\Test\\u.vrx")); });
    EXPECT_NE(err.find("stub: save notice phase=3 name=zone1\n"), std::string::npos) << err;

    // Opening the stream again truncates the file, which leaves a script save without a map line.
    // That case prints a message, while an absent save below fails silently.
    Write(path, "yslet save\nframes 7\n");
    EXPECT_EQ(Stderr([&] { EXPECT_FALSE(SV_GetScriptSaveMap("zone1", map, sizeof(map))); }),
              "script load: saved zone has no valid map identity\n");
    EXPECT_EQ(Stderr([&] { EXPECT_FALSE(SV_GetScriptSaveMap("nozone", map, sizeof(map))); }), "")
        << "a script save that does not exist";
}

}  // namespace
}  // namespace svtest
