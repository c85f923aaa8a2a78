// The program's screen through the recording renderer's dump on the demo installation: menu and
// match frames, screenshots by frame delay, r_norefresh statistics, scene fog and colour that the
// stand-in game sets as configstrings.
#include "e2e_dump.h"
#include "e2e_install.h"
#include "e2e_process.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using call_t = e2e_call_t;

// One finished run: the process result and the renderer calls read back from its dump, which the
// tests then query by frame or by slot.
struct dumped_run_t {
    e2e_result_t result;
    std::vector<call_t> calls;
    // The calls of one frame, without entity lines.
    std::vector<std::string> Frame(int frame) const {
        // Slots 12 and 54 are dropped along with the entity lines, so the indexes the tests use
        // count what is left, in dump order.
        std::vector<std::string> out;
        for (const call_t &c : calls)
            if (c.frame == frame && c.text.rfind("  entity", 0) != 0 && c.slot != 12 && c.slot != 54)
                out.push_back(c.text);
        return out;
    }
    // Dump order is kept, so front() is the earliest call of the slot and back() the latest.
    std::vector<call_t> Slot(int slot) const {
        std::vector<call_t> out;
        for (const call_t &c : calls)
            if (c.slot == slot)
                out.push_back(c);
        return out;
    }
};

// Starts the program on an installation of its own and passes the dump path through the
// environment. The dump is read after E2E_Run returns, when the run's calls have been written.
dumped_run_t RunDumped(const std::vector<std::string> &args) {
    Install inst("view");
    const std::string dump = inst.work + "/calls.txt";
    e2e_run_t r;
    r.args = {"-data", E2E_Demo(QLM_MKDEMO)};
    r.args.insert(r.args.end(), args.begin(), args.end());
    r.env = {{"APPDATA", inst.appdata}, {"PRASK_STANDIN_DUMP", dump}};
    r.cwd = inst.work;
    r.timeout_seconds = 60;
    dumped_run_t out{E2E_Run(r), {}};
    out.calls = E2E_ReadDump(dump);
    return out;
}

std::vector<std::string> Match(const std::vector<std::string> &extra) {
    // The extra arguments go in front of +map, so settings and commands given here stand before
    // the map on the command line. The limit of 30 frames ends the run.
    std::vector<std::string> args = {"+set", "com_frame_limit", "30"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+map", "(2)Two Rivers"});
    return args;
}

// Slot 4 is R_RenderFrame, the world view. A run that never drew one gives -1, which callers must
// rule out before they do arithmetic with the result.
int FirstRenderedFrame(const dumped_run_t &run) {
    const auto frames = run.Slot(4);
    return frames.empty() ? -1 : frames.front().frame;
}

size_t Count(const std::string &text, const std::string &needle) {
    // The search resumes one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

TEST(ScreenProcess, MenuAndMatchFrames) {
    const auto menu = RunDumped({"+set", "com_frame_limit", "5"});
    ASSERT_EQ(menu.result.exit_code, 0) << menu.result.err;
    EXPECT_TRUE(menu.Slot(4).empty()) << "no world view in the menu";
    const auto frame = menu.Frame(3);
    ASSERT_EQ(frame.size(), 4u) << menu.result.err;
    EXPECT_EQ(frame[0], "R_BeginFrame()");
    EXPECT_EQ(frame[1], "R_DrawFill(0 0 1 1, 000000ff)") << "the menu stand-in's fill";
    // rfind with position 0 is a prefix test. The rate printed after "FPS " depends on the
    // machine, so it is left open.
    EXPECT_EQ(frame[2].rfind("R_DrawString(10, 468, FPS ", 0), 0u) << frame[2];
    EXPECT_EQ(frame[3].rfind("R_EndFrame()", 0), 0u);

    const auto match = RunDumped(Match({"+set", "stub_entities", "4"}));
    ASSERT_EQ(match.result.exit_code, 0) << match.result.err;
    const int first = FirstRenderedFrame(match);
    ASSERT_GT(first, 0) << match.result.err;
    const auto drawn = match.Frame(first + 1);
    // A lower bound, because the calls between the two black bars and R_EndFrame are not pinned;
    // the checks below look at the first four calls and the last.
    ASSERT_GE(drawn.size(), 5u);
    EXPECT_EQ(drawn[0], "R_BeginFrame()");
    EXPECT_EQ(drawn[1], "R_RenderFrame(entities=4 flags=256 fog=0 0 0 0 0 0 colour=1 1 1 1)");
    EXPECT_EQ(drawn[2], "R_DrawFill(0 0 0.8 0.012, ff000000)");
    EXPECT_EQ(drawn[3], "R_DrawFill(0 0.468 0.8 0.132, ff000000)");
    EXPECT_EQ(drawn.back().rfind("R_EndFrame()", 0), 0u);
}

TEST(ScreenProcess, ScreenshotAfterItsFrameDelay) {
    const struct {
        std::string delay;
        // The first match frame itself counts as 1, so a delay of 3 captures two frames later, and
        // no delay captures the first frame.
        int frames_after;  // the screenshot's frame, counted from the first match frame
    } cases[] = {{"3", 2}, {"", 0}};
    for (const auto &c : cases) {
        std::vector<std::string> extra = {"+screenshot"};
        if (!c.delay.empty())
            extra.push_back(c.delay);
        const auto run = RunDumped(Match(extra));
        ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
        const auto shots = run.Slot(23);
        ASSERT_EQ(shots.size(), 1u) << c.delay;
        EXPECT_EQ(shots[0].frame, FirstRenderedFrame(run) + c.frames_after) << c.delay;
    }
    // (A "-1" on the command line would start an option; the in-process cases cover it.)
    const auto bad = RunDumped({"+set", "com_frame_limit", "3", "+screenshot", "2x", "+screenshot", "1", "2"});
    EXPECT_NE(bad.result.err.find("screenshot: invalid frame delay '2x'\n"), std::string::npos) << bad.result.err;
    EXPECT_NE(bad.result.err.find("Usage: screenshot [frame-delay]\n"), std::string::npos);
    EXPECT_TRUE(bad.Slot(23).empty());
}

TEST(ScreenProcess, NoRefreshPrintsTheLoopRateAndDrawsNothing) {
    const auto run = RunDumped({"+set", "r_norefresh", "1", "+set", "r_stats", "1", "+set", "com_frame_limit", "200"});
    ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
    EXPECT_TRUE(run.Slot(21).empty());
    std::vector<int> loops;
    std::istringstream err(run.result.err);
    // The prefix "[R_NOREFRESH] loops=" is 20 characters long, so substr(20) starts at the number
    // and stoi stops at whatever follows it.
    for (std::string line; std::getline(err, line);)
        if (line.rfind("[R_NOREFRESH] loops=", 0) == 0)
            loops.push_back(std::stoi(line.substr(20)));
    // At about 62 loops a second, 200 loops last some 3.2 seconds, enough for three reports. The
    // process runs on the real clock, so one report fewer and rates from 50 to 70 are accepted.
    EXPECT_GE(loops.size(), 2u) << run.result.err;
    EXPECT_LE(loops.size(), 3u) << run.result.err;
    for (int n : loops) {
        EXPECT_GE(n, 50);
        EXPECT_LE(n, 70);
    }
}

TEST(ScreenProcess, SceneFogAndColourFromTheGame) {
    // The first fog string has six numbers and is refused with a message, leaving fog at zero; its
    // colour is clamped to 0..1, so 2 0.5 1.5 -1 becomes 1 0.5 1 0. The second has seven and is
    // accepted, and the rendered line shows them without the 30.
    const struct {
        std::string script, render;
        size_t messages;
    } cases[] = {
        {"0:cs 13 1 2 3 4 5 6;0:cs 14 2 0.5 1.5 -1",
         "R_RenderFrame(entities=0 flags=256 fog=0 0 0 0 0 0 colour=1 0.5 1 0)", 1},
        {"0:cs 13 1 10 20 30 40 50 60", "R_RenderFrame(entities=0 flags=256 fog=1 10 20 40 50 60 colour=1 1 1 1)", 0},
    };
    for (const auto &c : cases) {
        const auto run = RunDumped(Match({"+set", "stub_script", c.script}));
        ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
        const auto frames = run.Slot(4);
        ASSERT_GE(frames.size(), 10u) << run.result.err;
        // The last frame is compared, when the configstrings set by the script have had time to
        // arrive.
        EXPECT_EQ(frames.back().text, c.render) << c.script;
        // At least ten frames were drawn by now, so a count of 1 also shows that the complaint is
        // not repeated per frame.
        EXPECT_EQ(Count(run.result.err, "CL: invalid scene fog configstring\n"), c.messages) << run.result.err;
    }
}

}  // namespace
