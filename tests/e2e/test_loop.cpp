// The main loop as a user sees it: the dedicated server's start and console, the command
// file, the parent watch, the timing log and the frame limiter.
#include "e2e_install.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>

namespace {

TEST(Loop, DedicatedWithoutMapRefusesToStart) {
    Install inst;
    auto res = inst.run({"+set", "dedicated", "1"});
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_TRUE(contains(res.err, "Dedicated server requires +map <map> unless an external controller is active\n"))
        << res.err;
    EXPECT_FALSE(contains(res.err, "Quillmoor initialized."));

    res = inst.run({"+set", "game_port", "70000"});
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_TRUE(contains(res.err, "Invalid game_port 70000, using default 27910\n")) << res.err;
}

TEST(Loop, FrameLimitRunsExactlyThatManyIterations) {
    Install inst;
    // Each client frame runs the command buffer once; "wait 1" moves the rest one frame on.
    // Start-up's run takes "wait 2", frame 2 reports qa_a, frame 3 qa_b, frame 4 would qa_c.
    auto res = inst.run({"+set", "com_frame_limit", "3", "+wait", "2", "+exec", "qa_a", "+wait", "1", "+exec", "qa_b",
                         "+wait", "1", "+exec", "qa_c"});
    EXPECT_EQ(res.exit_code, 0) << res.err;
    EXPECT_TRUE(contains(res.err, "exec: qa_a is no game file and no disk file\n"
                                  "exec: qa_b is no game file and no disk file\n"))
        << res.err;
    EXPECT_FALSE(contains(res.err, "qa_c")) << res.err;
    EXPECT_FALSE(E2E_Exists(inst.config())) << "a run limited by com_frame_limit writes no configuration";
}

TEST(Loop, MissingMapFailsTheStart) {
    Install inst;
    auto res = inst.run({"+map", "nowhere"});
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_TRUE(contains(res.err, "Can't find map nowhere\nRun \"maps\" to list available maps.\n")) << res.err;

    // Two maps of one base name: the list, and no start, even with a host to connect to.
    ASSERT_EQ(system(("mkdir -p '" + inst.data + "/Maps/A' '" + inst.data + "/Maps/B'").c_str()), 0);
    E2E_Write(inst.data + "/Maps/A/Duel.vrm", "x");
    E2E_Write(inst.data + "/Maps/B/duel.vrx", "y");
    res = inst.run({"+map", "duel", "-connect", "127.0.0.1"});
    EXPECT_EQ(res.exit_code, 1);
    EXPECT_TRUE(contains(res.err, "Map name \"duel\" is ambiguous:\n")) << res.err;
    EXPECT_TRUE(contains(res.err, "  Maps\\A\\Duel.vrm\n"));
    EXPECT_TRUE(contains(res.err, "  Maps\\B\\duel.vrx\n"));
}

TEST(Loop, DedicatedConsoleRunsStandardInputLines) {
    Install inst;
    // The dedicated server needs a reason to run without a map: "+load" with a save.
    e2e_run_t r = inst.prepare({"+set", "dedicated", "1", "+load", "nosave", "+set", "com_frame_limit", "15"});
    const std::string long_value(290, 'v');
    r.input = "set qa_x 5\n\nset qa_x\nset qa_long " + long_value + "\nset qa_long\n";
    auto res = E2E_Run(r);
    EXPECT_EQ(res.exit_code, 0) << res.err;
    EXPECT_TRUE(contains(res.err, "\"qa_x\" is \"5\"\n")) << res.err;
    // "set qa_long " is 12 characters, so 243 of the value survive the 255-character cut.
    EXPECT_TRUE(contains(res.err, "\"qa_long\" is \"" + std::string(243, 'v') + "\"\n")) << res.err;
}

TEST(Loop, IdleDedicatedServerSleeps) {
    Install inst;
    // One iteration, then about three seconds of 100 ms game-frame waits, standard input open
    // and silent: what the longer run costs beyond the shorter is the idle cost.
    auto idle_run = [&](const char *iterations) {
        e2e_run_t r = inst.prepare({"+set", "dedicated", "1", "+load", "nosave", "+set", "com_frame_limit", iterations});
        r.keep_input_open = true;
        return E2E_Run(r);
    };
    const auto brief = idle_run("1");
    const auto idle = idle_run("30");
    ASSERT_EQ(brief.exit_code, 0) << brief.err;
    ASSERT_EQ(idle.exit_code, 0) << idle.err;
    ASSERT_GT(idle.wall_seconds, brief.wall_seconds + 2.0);
    EXPECT_LT(idle.cpu_seconds - brief.cpu_seconds, 0.02 * (idle.wall_seconds - brief.wall_seconds))
        << "an idle server must stay under 2% of a core";
}

TEST(Loop, CommandFileRunsOnceAndIsDeleted) {
    Install inst;
    const std::string path = inst.work + "/commands.txt";
    E2E_Write(path, "set qa_c 7;set qa_c\n");
    auto res = inst.run({"+set", "com_cmdfile", path});
    EXPECT_EQ(res.exit_code, 0);
    EXPECT_TRUE(contains(res.err, "com_cmdfile: running 20 bytes from " + path + "\n")) << res.err;
    EXPECT_TRUE(contains(res.err, "\"qa_c\" is \"7\"\n"));
    EXPECT_FALSE(E2E_Exists(path));
}

TEST(Loop, EndsWithItsParentAndWritesTheConfiguration) {
    Install inst;
    const std::string log = inst.work + "/run.log";
    // A shell starts the program in the background and exits at once.
    const std::string script = std::string("'") + QLM_PROGRAM + "' -data '" + inst.data +
                               "' +set com_exit_with_parent 1 +seta qa_p kept >'" + log + "' 2>&1 </dev/null &";
    // The shell, not the program, is the child here, so it runs through system().
    const std::string cmd = "cd '" + inst.work + "' && env -i PATH=/usr/bin:/bin APPDATA='" + inst.appdata +
                            "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy sh -c \"" + script + "\"";
    ASSERT_EQ(system(cmd.c_str()), 0);
    const auto parent_ended = std::chrono::steady_clock::now();
    std::string out;
    for (int i = 0; i < 50 && !contains(out, "Wrote "); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        out = E2E_Slurp(log);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - parent_ended;
    EXPECT_TRUE(contains(out, "com_exit_with_parent: the process that started this one has ended; quitting\n")) << out;
    EXPECT_LE(took.count(), 3.0) << "the watch looks once a second";
    EXPECT_TRUE(contains(E2E_Slurp(inst.config()), "seta qa_p \"kept\"\n")) << "the quit path writes the configuration";
}

TEST(Loop, ProfileLinesShowTheFrameLimiter) {
    Install inst;
    auto res = inst.run({"+set", "com_frame_limit", "150", "+set", "com_profile", "1"});
    EXPECT_EQ(res.exit_code, 0);
    const std::regex line(R"(\[COM_FRAME\] loops=(\d+) elapsed_ms=([\d.]+) wait_ms=[\d.]+ online_ms=[\d.]+ )"
                          R"(prepare_ms=[\d.]+ server_main_ms=[\d.]+ server_main_max_ms=[\d.]+ client_ms=[\d.]+ )"
                          R"(server_worker_ms=[\d.]+ async=0\n)");
    int lines = 0;
    for (std::sregex_iterator it(res.err.begin(), res.err.end(), line), end; it != end; ++it) {
        ++lines;
        const double fps = std::stod((*it)[1]) * 1000.0 / std::stod((*it)[2]);
        // Never faster than the limit; how closely it holds 64 under load is bench_frame_limiter's.
        EXPECT_LE(fps, 64.0 * 1.02) << res.err;
        EXPECT_GE(fps, 32.0) << "the limiter sleeps far too long";
    }
    EXPECT_EQ(lines, 2) << res.err;
}

}  // namespace
