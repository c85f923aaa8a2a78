// The server as a user runs it: a dedicated or listen server on the test map, the module's
// knobs that change its frames, failed map starts, and the real-time pace of an idle server.
#include "sv_process.h"

#include <chrono>
#include <regex>

namespace svtest {
namespace {

int ShutdownFrames(const std::string &err) {
    std::smatch m;
    static const std::regex re("stub: shutdown frames=([0-9]+)");
    return std::regex_search(err, m, re) ? std::stoi(m[1]) : -1;
}

TEST(SvProcess, DedicatedMapRunsItsFramesAndShutsDown) {
    Installation inst;
    const qlm_test::ProcessResult r = inst.Dedicated(30);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    size_t at = 0;
    for (const char *line : {"Server initialization (loopback/local map).\n", "Server initialized.\n",
                             "Quillmoor initialized.\n", "stub: shutdown frames=30\n"}) {
        at = Find(r.err, line, at);
        ASSERT_NE(at, std::string::npos) << line << r.err;
    }
    EXPECT_EQ(Find(r.err, "SV_ClientConnect: connected local client over loopback"), std::string::npos)
        << "no phantom local client";

    // A listen server connects its local client.
    qlm_test::ProcessRun listen =
        inst.Prepare({"+set", "com_fast_forward", "1", "+set", "com_frame_limit", "5", "+map", kTestMap});
    const qlm_test::ProcessResult l = qlm_test::RunProcess(listen);
    EXPECT_EQ(l.exit_code, 0) << l.err;
    EXPECT_NE(Find(l.err, "SV_ClientConnect: connected local client over loopback\n"), std::string::npos) << l.err;
}

TEST(SvProcess, ModuleKnobsChangeTheFrames) {
    Installation inst;
    const struct {
        std::vector<std::string> settings;
        int frames;
    } cases[] = {
        {{"+set", "stub_frames_to_run", "5"}, 150},
        {{"+set", "stub_hold_clock", "1"}, 0},
        {{"+set", "stub_script", "10:pause 1"}, 10},
    };
    for (const auto &c : cases) {
        const qlm_test::ProcessResult r = inst.Dedicated(30, c.settings);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(ShutdownFrames(r.err), c.frames) << c.settings[1] << "\n" << r.err;
    }
}

TEST(SvProcess, FailedMapStartsSayWhy) {
    Installation inst;
    for (const failed_start_t &c : kFailedStarts) {
        const qlm_test::ProcessResult r = inst.Dedicated(3, {"+set", c.cvar, c.value});
        EXPECT_NE(Find(r.err, c.line), std::string::npos) << c.value << "\n" << r.err;
        EXPECT_EQ(Find(r.err, "Server initialized."), std::string::npos) << c.value;
    }
}

int Count(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1))
        ++n;
    return n;
}

TEST(SvProcess, ModuleRequestsThatFailSayWhy) {
    Installation inst;
    const qlm_test::ProcessResult models = inst.Dedicated(3, {"+set", "stub_script", "1:register model m 600"});
    EXPECT_EQ(Count(models.err, "SV_FindIndex: pool full start=32 max=512 name=m"), 89) << models.err;
    EXPECT_NE(Find(models.err, "SV_FindIndex: pool full start=32 max=512 name=m512.mdx\n"), std::string::npos);
    EXPECT_NE(Find(models.err, "name=m600.mdx\n"), std::string::npos);
    EXPECT_EQ(Find(models.err, "name=m511.mdx"), std::string::npos);

    const qlm_test::ProcessResult images = inst.Dedicated(3, {"+set", "stub_script", "1:register image i 2100"});
    EXPECT_EQ(Count(images.err, "SV_FindIndex: pool full start=1568 max=2048 name=i"), 53) << images.err;
    const size_t first = Find(images.err, "SV_FindIndex: pool full");
    const std::string want = "SV_FindIndex: pool full start=1568 max=2048 name=i2048\n";
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(images.err.substr(first, want.size()), want) << "the first is i2048";

    const struct {
        const char *script, *line;
    } cases[] = {
        {"1:cs 4212 x", "configstring: bad index 4212\n"},
        {"1:error boom", "Game Error: boom\n"},
        {"1:unicast_nobody", "PF_Unicast: recipient unavailable payload=8\n"},  // svc_print and "nobody"
        {"1:sound 1 1.5 1 0", "SV_StartSound: invalid sound=1 volume=1.500 attenuation=1.000 offset=0.000\n"},
        {"1:sound 1 nan 1 0", "SV_StartSound: invalid sound=1 volume=nan attenuation=1.000 offset=0.000\n"},
        {"1:ping 0 0 0 0", "SV_MinimapPing: invalid duration=0.000 flags=0x0\n"},
    };
    for (const auto &c : cases) {
        const qlm_test::ProcessResult r = inst.Dedicated(3, {"+set", "stub_script", c.script});
        EXPECT_EQ(r.exit_code, 0) << c.script;
        EXPECT_NE(Find(r.err, c.line), std::string::npos) << c.script << "\n" << r.err;
    }
}

TEST(SvProcess, IdleDedicatedServerKeepsTenHertzInRealTime) {
    Installation inst;
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    // The idle time runs from "Quillmoor initialized." to the end. A loaded machine delays both
    // the server and this watcher, so each edge is bracketed between the last look that missed
    // it and the first that saw it: the true idle time lies within, and the brackets widen only
    // by the delays actually suffered. A spinning server fails the processor budget, one that runs
    // ahead of real time the upper bound, one that drops time the lower.
    ServerProcess server(inst, {"+set", "com_frame_limit", "100"});
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    Clock::time_point missed_start = Clock::now(), saw_start{}, last_alive{}, saw_end{};
    double cpu_at_start = -1, cpu = -1;
    while (Clock::now() < deadline) {
        const Clock::time_point look = Clock::now();
        if (saw_start == Clock::time_point{}) {
            if (Find(server.Err(), "Quillmoor initialized.") == std::string::npos)
                missed_start = look;
            else
                saw_start = look, cpu_at_start = server.CpuSoFar();
        }
        if (server.Ended(&cpu)) {
            saw_end = Clock::now();
            break;
        }
        last_alive = look;
        usleep(2000);
    }
    ASSERT_NE(saw_start, Clock::time_point{}) << server.Err();
    ASSERT_NE(saw_end, Clock::time_point{}) << "the server ended by itself\n" << server.Err();
    ASSERT_GE(cpu_at_start, 0);
    const double shortest = seconds(last_alive - saw_start), longest = seconds(saw_end - missed_start);
    const int frames = ShutdownFrames(server.Err());
    EXPECT_GE(frames, shortest * 10 - 2.5) << "idle between " << shortest << " and " << longest << " s";
    EXPECT_LE(frames, longest * 10 + 2.5) << "idle between " << shortest << " and " << longest << " s";
    EXPECT_LT(cpu - cpu_at_start, shortest * 0.01 + 0.02) << "an idle server sleeps";
}

}  // namespace
}  // namespace svtest
