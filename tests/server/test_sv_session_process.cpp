// Saves and session requests as processes: a dedicated fast-forward server saves and loads
// from its command line, and the stand-in module's script asks for maps, external maps and quits.
#include "sv_process.h"

#include <filesystem>

namespace svtest {
namespace {

// Runs the real program in child processes and judges it by exit code, stderr and the files it
// leaves. Commands and stub settings go in on the command line, and the stub script makes requests
// at given frame numbers, written as "frame:request". Runs within one test share the same
// installation, so a save made by one run can be loaded by a later one. Count turns repeated start
// lines into a number of map starts, and SavePath says where a save must appear.
class SvProcessSession : public testing::Test {
protected:
    Installation inst;

    // The search moves on by one character after a match, so overlapping matches count too: "aa"
    // occurs twice in "aaa". A text without the needle gives 0.
    static int Count(const std::string &hay, const std::string &needle) {
        int n = 0;
        for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
            ++n;
        return n;
    }
    std::string SavePath(const char *name) const { return inst.appdata + "/vorthane/saves/" + name + ".sav"; }
};

TEST_F(SvProcessSession, SaveAndLoadFromTheConsole) {
    // The bad name comes first to show that a refused save neither stops the commands after it nor
    // changes the exit code.
    qlm_test::ProcessResult run = inst.Dedicated(5, {"+save", "a/b", "+save", "s1"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("save: invalid save name\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("stub: save notice phase=1 name=s1\n"), std::string::npos) << run.err;
    // Fatal, because the third run below loads this file.
    ASSERT_TRUE(std::filesystem::exists(SavePath("s1"))) << run.err;

    run = inst.Dedicated(5, {"+set", "stub_refuse_save", "1", "+save", "s2"});
    EXPECT_NE(run.err.find("save: failed to write " + SavePath("s2") + "\n"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(SavePath("s2")));

    // The dedicated start counts as one map start, the map of the save as the second, and the
    // fallback as the third. Cutting the output at the failure line proves that exactly one of
    // them came after it.
    run = inst.Dedicated(5, {"+set", "stub_read_fail", "1", "+load", "s1"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const size_t failed = run.err.find("load: failed to read " + SavePath("s1") + "; restoring map baseline\n");
    ASSERT_NE(failed, std::string::npos) << run.err;
    EXPECT_EQ(Count(run.err, "Server initialized."), 3) << "the start, the save's map, its baseline again";
    EXPECT_EQ(Count(run.err.substr(failed), "Server initialized."), 1) << run.err;

    run = inst.Dedicated(5, {"+set", "game_port", std::to_string(FreeUdpPort()), "+lobby_prepare", kTestMap, "+save",
                             "s3"});
    // Checked first, since the absence of save messages would prove nothing if the lobby had not
    // started.
    EXPECT_NE(run.err.find("Lobby initialized for"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("save: "), std::string::npos) << "a lobby has nothing to save: " << run.err;
    EXPECT_EQ(run.err.find("stub: save notice"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(SavePath("s3")));
}

TEST_F(SvProcessSession, TheModulesRequestsAreCarriedOutAfterItsFrame) {
    // Here map_starts includes the map the server starts with. In the first row both requests fall
    // in frame 2 and the total is 2, not 3, so the replaced request was never carried out.
    struct row_t {
        const char *script;
        int frames;
        std::vector<std::string> lines;
        int map_starts;
    } rows[] = {
        {"2:request 1 Maps\\Test\\t.vrx;2:request 2 Maps\\Test\\u.vrx", 10,
         {"SV_RequestSession: replacing pending transition 1 with 2\n"}, 2},
        {"5:external quit", 100, {"stub: shutdown frames=5\n"}, 1},
        {"3:external map Maps\\Test\\u.vrx", 10, {"stub: map started Maps\\Test\\u.vrx ingame=1\n"}, 2},
    };
    for (const row_t &row : rows) {
        const qlm_test::ProcessResult run = inst.Dedicated(row.frames, {"+set", "stub_script", row.script});
        EXPECT_EQ(run.exit_code, 0) << row.script << "\n" << run.err;
        for (const std::string &line : row.lines)
            EXPECT_NE(run.err.find(line), std::string::npos) << row.script << "\n" << run.err;
        EXPECT_EQ(Count(run.err, "Server initialization (loopback/local map).\n"), row.map_starts)
            << row.script << "\n" << run.err;
    }
}

TEST_F(SvProcessSession, AListenServersClientTakesTheModulesRequests) {
    // Three kinds are asked for in frames 2, 3 and 5: a movie, a map change and a save. The save
    // comes last, so it is made after the earlier requests had their turn.
    const qlm_test::ProcessResult run = qlm_test::RunProcess(inst.Prepare(
        {"+set", "com_fast_forward", "1", "+set", "com_frame_limit", "200", "+set", "stub_script",
         "2:request 6 intro;3:request 2 Maps\\Test\\u.vrx;5:request 8 s9", "+map", kTestMap}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Each search starts where the last one matched, so the lines must appear in this order and
    // not merely somewhere in the output.
    size_t at = 0;
    // The movie request is queued and fails on the console ("Movie not found: intro"); the map
    // change behind it then runs.
    for (const char *line : {"Server initialization (loopback/local map).\n", "stub: save notice phase=0 name=s9\n",
                             "stub: save notice phase=1 name=s9\n"}) {
        at = run.err.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << run.err;
    }
    EXPECT_EQ(Count(run.err, "Server initialization (loopback/local map).\n"), 2) << run.err;
    EXPECT_TRUE(std::filesystem::exists(SavePath("s9")));
    EXPECT_EQ(run.err.find("could not persist local control groups"), std::string::npos) << run.err;
    // An exact size catches a groups file that was cut short. A missing file makes file_size
    // throw, which the test framework also reports as a failure.
    EXPECT_EQ(std::filesystem::file_size(SavePath("s9") + ".groups"), 2612u);
}

// In real time a listen game's frames run on the worker: the module's requests there are only
// recorded, and the save's control groups wait for the frame's collection.
TEST_F(SvProcessSession, RequestsFromTheWorkersFrameWaitForTheMainThread) {
    // No fast forward is set here, which is what puts the frames on the worker. The quit at frame
    // 15 ends the run, and the limit of 2000 only stops a run whose quit got lost.
    const qlm_test::ProcessResult run = qlm_test::RunProcess(inst.Prepare(
        {"+set", "com_frame_limit", "2000", "+set", "stub_script",
         "10:request 2 Maps\\Test\\u.vrx;14:request 8 s8;15:external quit", "+map", kTestMap}));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    size_t at = 0;
    for (const char *line : {"Server initialization (loopback/local map).\n", "stub: save notice phase=1 name=s8\n",
                             "stub: shutdown frames=15\n"}) {
        at = run.err.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << run.err;
    }
    EXPECT_EQ(run.err.find("could not persist local control groups"), std::string::npos) << run.err;
    EXPECT_TRUE(std::filesystem::exists(SavePath("s8") + ".groups")) << "written when the main thread collected the frame";
    EXPECT_EQ(run.err.find("Server thread unavailable"), std::string::npos) << run.err;
    // The starting map and the one asked for at frame 10, so the map request made on the worker
    // was carried out exactly once.
    EXPECT_EQ(Count(run.err, "Server initialization (loopback/local map).\n"), 2) << run.err;
}

}  // namespace
}  // namespace svtest
