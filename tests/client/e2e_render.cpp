// The program drawing through the recording renderer stand-in: its dump over a whole run, the video
// modes, vid_apply with and without the optional mode slot, and fog updates a fake host gets wrong.
#include "e2e_fakehost.h"
#include "e2e_install.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Couples the process result with the recorded calls, so a test can check the exit code, stderr
// and the call order of one run together.
struct dumped_run_t {
    e2e_result_t result;
    std::vector<std::string> lines;  // "<frame> <slot> <call>"
};

// Runs the program once in a fresh install, with the dump path passed through the environment, and
// reads the dump only after the process has ended. The extra arguments follow "-data", and `omit`
// names a renderer slot to leave out.
dumped_run_t RunDumped(const std::vector<std::string> &args, const std::string &omit = "") {
    Install inst("render");
    const std::string dump = inst.work + "/calls.txt";
    e2e_run_t r;
    r.args = {"-data", E2E_Demo(QLM_MKDEMO)};
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.env = {{"APPDATA", inst.appdata}, {"PRASK_STANDIN_DUMP", dump}};
    // The variable is set only when a slot is named, so a default run does not pass an empty
    // value.
    if (!omit.empty())
        r.env["PRASK_STANDIN_OMIT"] = omit;
    r.cwd = inst.work;
    r.timeout_seconds = 60;
    dumped_run_t out{E2E_Run(r), {}};
    std::istringstream text(E2E_Slurp(dump));
    for (std::string line; std::getline(text, line);)
        out.lines.push_back(line);
    return out;
}

// The calls of one slot, without the frame number.
std::vector<std::string> SlotCalls(const dumped_run_t &run, int slot) {
    std::vector<std::string> out;
    // The spaces on both sides keep slot numbers apart: in "5 13 R_SetMode(1024, 768)" the text at
    // the first space matches " 13 " but not " 1 ".
    const std::string tag = " " + std::to_string(slot) + " ";
    for (const std::string &line : run.lines) {
        const size_t at = line.find(' ');
        if (at != std::string::npos && line.compare(at, tag.size(), tag) == 0)
            out.push_back(line.substr(at + tag.size()));
    }
    return out;
}

TEST(RendererProcess, DumpShowsOneInitAndAShutdownLastWithNoLiveHandle) {
    const auto run = RunDumped({"+set", "com_frame_limit", "20"});
    EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
    ASSERT_FALSE(run.lines.empty()) << run.result.err;
    // Comparing the whole list also fails on a second R_Init, not just on a wrong size.
    EXPECT_EQ(SlotCalls(run, 0), std::vector<std::string>{"R_Init(640, 480)"});
    EXPECT_NE(run.lines.back().find(" 1 R_Shutdown() live=0"), std::string::npos) << run.lines.back();
    for (const std::string &line : run.lines)
        EXPECT_EQ(line.find("place keeper"), std::string::npos) << line;
    EXPECT_EQ(run.result.err.find("place keeper"), std::string::npos);
    EXPECT_EQ(run.result.err.find("menu stand-in: error"), std::string::npos) << run.result.err;
    EXPECT_EQ(run.result.err.find("handles live at R_Shutdown"), std::string::npos);
}

TEST(RendererProcess, VideoModesAndVidApply) {
    // Mode 14 is expected to give 640 x 480, the size the first test gets without naming a mode.
    // The last two rows differ only in the omitted slot 13: with R_SetMode present vid_apply calls
    // it once, without it the run must make no such call and still exit with 0.
    const struct {
        std::vector<std::string> args;
        std::string omit, init;
        std::vector<std::string> set_mode;
    } cases[] = {
        {{"+set", "vid_mode", "10"}, "", "R_Init(1920, 1080)", {}},
        {{"+set", "vid_mode", "14"}, "", "R_Init(640, 480)", {}},
        {{"+set", "vid_mode", "2", "+vid_apply"}, "", "R_Init(1024, 768)", {"R_SetMode(1024, 768)"}},
        {{"+set", "vid_mode", "2", "+vid_apply"}, "13", "R_Init(1024, 768)", {}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        // Without a frame limit nothing in these arguments would end the run before the timeout.
        args.insert(args.end(), {"+set", "com_frame_limit", "5"});
        const auto run = RunDumped(args, c.omit);
        EXPECT_EQ(run.result.exit_code, 0) << run.result.err;
        EXPECT_EQ(SlotCalls(run, 0), std::vector<std::string>{c.init}) << c.args[2];
        EXPECT_EQ(SlotCalls(run, 13), c.set_mode) << c.args[2] << " omit " << c.omit;
        EXPECT_EQ(run.result.err.find("menu stand-in: error"), std::string::npos) << run.result.err;
    }
}

TEST(RendererProcess, BadFogUpdatesFromAHostAreSkipped) {
    Install inst("fog");
    // Negative width, negative rows and a negative length, each followed by a short selection whose
    // refusal line shows that parsing went on right after the fog update.
    const std::string script =
        "new svc_fog byte:10 short:-4 short:4 short:0 short:1 short:2 byte:2 byte:15 svc_set_selection byte:9\n"
        "new svc_fog byte:10 short:4 short:4 short:0 short:-1 short:2 byte:2 byte:15 svc_set_selection byte:9 "
        "long:1\n"
        "new svc_fog byte:10 short:4 short:4 short:0 short:1 short:-9 svc_set_selection byte:9 long:1 long:2\n";
    FakeHost host({"--answer", "client_connect 36 %n", "--script", WriteScript(script)}, 20);
    e2e_run_t r = inst.prepare({"-connect", host.Address(), "+set", "com_frame_limit", "100"});
    // Replaces the second argument that prepare() built with the demo data path, so this line
    // depends on the order of arguments there.
    r.args[1] = E2E_Demo(QLM_MKDEMO);
    r.timeout_seconds = 60;
    const auto res = E2E_Run(r);
    EXPECT_EQ(res.exit_code, 0) << res.err;
    // Each selection announces 9 entries but brings 0, 1 or 2 longs of 4 bytes. The sizes 0, 4 and
    // 8 therefore tell which of the three fog updates was passed.
    for (const char *line : {"CL: invalid set_selection payload (0 bytes)\n", "CL: invalid set_selection payload (4 bytes)\n",
                             "CL: invalid set_selection payload (8 bytes)\n"})
        EXPECT_NE(res.err.find(line), std::string::npos) << line << "\n" << res.err;
    EXPECT_EQ(res.err.find("menu stand-in: error"), std::string::npos);
}

}  // namespace
