// The server as a user runs it: a dedicated or listen server on the test map, the module's
// knobs that change its frames, failed map starts, and the real-time pace of an idle server.
#include "sv_process.h"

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

TEST(SvProcess, IdleDedicatedServerKeepsTenHertzInRealTime) {
    Installation inst;
    const qlm_test::ProcessResult r = qlm_test::RunProcess(
        inst.Prepare({"+set", "dedicated", "1", "+set", "com_frame_limit", "100", "+map", kTestMap}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const int frames = ShutdownFrames(r.err);
    const double expected = r.wall_seconds * 10;
    EXPECT_NEAR(frames, expected, 2.5) << "wall " << r.wall_seconds << " s";
    EXPECT_LT(r.cpu_seconds, r.wall_seconds * 0.01) << "an idle server sleeps";
}

}  // namespace
}  // namespace svtest
