// The screen: the order of a frame in the menu and in a match, r_norefresh statistics, the loading
// plaque's repaint and time-out, screenshots, the world mask, hover colours, the notification and
// the cursor record.
#include "view_fixture.h"

#include "common/cmd.h"

namespace {

// The calls logged, by name, without entity lines and the queries made while drawing.
std::vector<std::string> FrameCalls() {
    std::vector<std::string> out;
    for (const prask_call_t &call : prask::Calls()) {
        const std::string text = call.text;
        if (text.rfind("  entity", 0) == 0 || call.slot == 12 || call.slot == 54)
            continue;
        // Cuts at the first parenthesis: "R_DrawFill(0 0 1 1, 000000ff)" becomes "R_DrawFill".
        // Text without one is kept whole, since npos as a length means the rest of the string.
        out.push_back(text.substr(0, text.find('(')));
    }
    return out;
}

size_t Count(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

struct ScreenTest : ViewTest {
    void SetUp() override {
        ViewTest::SetUp();
        // The tests set this flag by hand and then call SCR_UpdateScreen directly.
        scr_initialized = true;
        Cvar_Set("scr_showfps", "1");
        Cvar_Set("r_cursor", "0");
        Cvar_Set("r_hud", "1");
        // The pending screenshot and the notification are globals that outlive a test, so both are
        // cleared here; a leftover would add calls to the next test's frame.
        cl_screenshot_pending = 0;
        SCR_ShowLocalNotification(nullptr);
    }
};

TEST_F(ScreenTest, MatchFrameOrder) {
    Spawn(3);
    SCR_UpdateScreen(16);
    // The order is also the layering: the world first, then the two black bars over it, and the
    // FPS line on top.
    const std::vector<std::string> expected = {"R_BeginFrame", "R_RenderFrame", "R_DrawFill", "R_DrawFill",
                                               "R_DrawString", "R_EndFrame"};
    EXPECT_EQ(FrameCalls(), expected);
    const auto fills = prask::Texts(27);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0], "R_DrawFill(0 0 0.8 0.012, ff000000)");
    EXPECT_EQ(fills[1], "R_DrawFill(0 0.468 0.8 0.132, ff000000)");
    // A frame of 16 ms gives 1000 / 16 = 62.5, printed as 62. The text after "Drawcalls" is not
    // pinned.
    EXPECT_EQ(prask::Texts(25)[0].rfind("R_DrawString(10, 468, FPS 62  Drawcalls", 0), 0u) << prask::Texts(25)[0];
}

TEST_F(ScreenTest, MenuIsDrawnOnlyWhileTheMenuRuns) {
    cls.state = ca_disconnected;
    // cl_menu_life is a global the test overwrites, so its value is kept and put back at the end.
    const int life = cl_menu_life;
    cl_menu_life = 1;
    // A frame time of 0 gives no rate to divide out, so the line shows "--" in place of a number.
    SCR_UpdateScreen(0);
    const std::vector<std::string> menu = {"R_BeginFrame", "R_DrawFill", "R_DrawString", "R_EndFrame"};
    EXPECT_EQ(FrameCalls(), menu);
    EXPECT_EQ(prask::Texts(25)[0].rfind("R_DrawString(10, 468, FPS --  Drawcalls ", 0), 0u) << "no rate yet";
    // Without this reset the next comparison would see the calls of both frames.
    PraskStandin_Reset();
    cl_menu_life = 2;  // shut down for a load: neither drawn nor called
    SCR_UpdateScreen(0);
    EXPECT_EQ(FrameCalls(), (std::vector<std::string>{"R_BeginFrame", "R_DrawString", "R_EndFrame"}));
    cl_menu_life = life;
}

TEST_F(ScreenTest, LoadingStatesDrawTheLoadingLayerNotTheMenu) {
    cls.state = ca_connected;
    cl.frame.ps.client_ui_state = 1;
    SCR_UpdateScreen(0);
    // The FPS line is the one draw between begin and end: R_RenderFrame would show a world view
    // and R_DrawFill the menu.
    EXPECT_EQ(FrameCalls(), (std::vector<std::string>{"R_BeginFrame", "R_DrawString", "R_EndFrame"}));
}

TEST_F(ScreenTest, BlackoutWindowHidesTheViewAndLayouts) {
    // The hooks are plain function pointers, so their lambdas cannot capture; the counters are
    // static for that reason and zeroed by hand for each run of the test.
    static int windows, layouts;
    windows = layouts = 0;
    scr_hooks_t hooks{};
    hooks.window_blackout = [] { return true; };
    hooks.draw_windows = [] { ++windows; };
    hooks.draw_layout = [] { ++layouts; };
    SCR_SetHooks(&hooks);
    SCR_UpdateScreen(16);
    EXPECT_TRUE(prask::Texts(4).empty());
    // One black fill of 0.8 by 0.6 takes the place of the two bars. It covers the same extent, as
    // the lower bar ends at 0.468 + 0.132 = 0.6.
    EXPECT_EQ(prask::Texts(27), std::vector<std::string>{"R_DrawFill(0 0 0.8 0.6, ff000000)"});
    // Windows are still drawn over the blackout, while the layout hook is skipped.
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(layouts, 0);
    hooks.window_blackout = nullptr;
    SCR_SetHooks(&hooks);
    // With the blackout gone, r_hud 0 holds back the layouts on its own, so the count stays at 0
    // until the cvar is set again.
    Cvar_Set("r_hud", "0");
    SCR_UpdateScreen(16);
    EXPECT_EQ(layouts, 0);
    Cvar_Set("r_hud", "1");
    SCR_UpdateScreen(16);
    EXPECT_EQ(layouts, 1);
}

TEST_F(ScreenTest, ChatPromptUnlessLayer17IsStored) {
    scr_hooks_t hooks{};
    hooks.chat_text = [] { return "hello"; };
    SCR_SetHooks(&hooks);
    cls.key_dest = key_message;
    SCR_UpdateScreen(16);
    // The prompt is "> ", the typed text and a trailing "_", and it is drawn before the FPS line.
    EXPECT_EQ(prask::Texts(25)[0], "R_DrawString(10, 326, > hello_)");
    PraskStandin_Reset();
    uint8_t layer[8] = {};
    // A non-null pointer in slot 17 is enough to hide the prompt. The buffer lives on this test's
    // stack, so the slot is set back to null right after the frame.
    cl.layer_buffers[17] = layer;
    SCR_UpdateScreen(16);
    cl.layer_buffers[17] = nullptr;
    EXPECT_EQ(prask::Texts(25).size(), 1u) << "only the FPS line";
}

TEST_F(ScreenTest, BadStateIsReportedAndTheFrameGoesOn) {
    // No draw branch takes this value. The frame must still reach R_EndFrame, so one bad state
    // cannot leave the renderer inside an open frame.
    cls.state = 7;
    testing::internal::CaptureStderr();
    SCR_UpdateScreen(16);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("SCR_DrawScreenField: bad cls.state"), std::string::npos);
    EXPECT_EQ(FrameCalls(), (std::vector<std::string>{"R_BeginFrame", "R_DrawString", "R_EndFrame"}));
    cls.state = ca_active;
}

TEST_F(ScreenTest, NoRefreshCountsLoopsAndDrawsNothing) {
    Cvar_Set("r_norefresh", "1");
    Cvar_Set("r_stats", "1");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 200; ++i)
        SCR_UpdateScreen(16);  // 3.2 seconds at 62.5 a second
    std::string err = testing::internal::GetCapturedStderr();
    // 200 calls of 16 ms make 3200 ms: three whole seconds with a line each, and 200 ms left over
    // without one. The rate of 62.5 is reported as 62.
    EXPECT_EQ(Count(err, "[R_NOREFRESH] loops=62\n"), 3u) << err;
    EXPECT_TRUE(prask::Texts(21).empty());
    // r_norefresh stays on here, so this part shows that the report depends on r_stats as well.
    Cvar_Set("r_stats", "0");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i)
        SCR_UpdateScreen(16);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Cvar_Set("r_norefresh", "0");
}

TEST_F(ScreenTest, PlaqueDrawsNothingUntilItTimesOut) {
    cls.state = ca_connected;
    cl.frame.ps.client_ui_state = 1;
    cls.plaque_time = TestTicks();
    testing::internal::CaptureStderr();
    // At exactly 120000 ms the plaque still holds; the limit is passed one millisecond later.
    TestTicks() += 120000;
    SCR_UpdateScreen(16);
    EXPECT_TRUE(prask::Texts(21).empty());
    EXPECT_EQ(cl.loading_repaint, 0);
    TestTicks() += 1;
    SCR_UpdateScreen(16);
    // The call that finds the time-out reports it once, clears plaque_time and goes on to draw, so
    // one frame is logged in the same call.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Loading plaque timed out.\n");
    EXPECT_EQ(cls.plaque_time, 0u);
    EXPECT_EQ(prask::Texts(21).size(), 1u);
}

TEST_F(ScreenTest, LoadingProgressDrawsAFrameUnderThePlaque) {
    cls.state = ca_connected;
    cl.frame.ps.client_ui_state = 1;
    cls.plaque_time = TestTicks();
    SCR_UpdateScreen(16);
    EXPECT_TRUE(prask::Texts(21).empty());
    // Progress updates draw through the plaque that has just held back SCR_UpdateScreen.
    // r_norefresh stops them too, so the count stays at 1 after the second update.
    SCR_UpdateLoadingPlaque();
    EXPECT_EQ(prask::Texts(21).size(), 1u);
    Cvar_Set("r_norefresh", "1");
    SCR_UpdateLoadingPlaque();
    Cvar_Set("r_norefresh", "0");
    EXPECT_EQ(prask::Texts(21).size(), 1u);
}

TEST_F(ScreenTest, WaitingPlaqueRepaintsEvery500Milliseconds) {
    cls.state = ca_connected;
    cl.frame.ps.client_ui_state = 1;
    cls.plaque_time = TestTicks();
    cl.loading_wait = 1;
    // The clock moves after each call, so the first call sees an age of 0 and the twelfth an age
    // of 1100 ms.
    for (int step = 0; step < 12; ++step) {  // 1100 ms in 100 ms steps
        SCR_UpdateScreen(100);
        TestTicks() += 100;
    }
    EXPECT_EQ(prask::Texts(21).size(), 3u) << "at 0, 500 and 1000 ms";
    EXPECT_EQ(cl.loading_repaint, 1);
    // This is well past the 120000 ms limit, yet loading_wait keeps the plaque up.
    TestTicks() += 200000;
    SCR_UpdateScreen(100);
    EXPECT_NE(cls.plaque_time, 0u) << "a plaque waiting for the player does not time out";
}

TEST_F(ScreenTest, ScreenshotDelayAndArguments) {
    const struct {
        const char *command;
        int frame;  // the frame drawn after the command that is captured, 0 none
        const char *message;
    } cases[] = {
        {"screenshot 3", 3, ""},
        {"screenshot", 1, ""},
        {"screenshot 0", 1, ""},
        {"screenshot 1", 1, ""},
        {"screenshot 2x", 0, "screenshot: invalid frame delay '2x'\n"},
        {"screenshot -1", 0, "screenshot: invalid frame delay '-1'\n"},
        {"screenshot \"\"", 0, "screenshot: invalid frame delay ''\n"},
        {"screenshot 99999999999", 0, "screenshot: invalid frame delay '99999999999'\n"},
        {"screenshot 1 2", 0, "Usage: screenshot [frame-delay]\n"},
    };
    for (const auto &c : cases) {
        // Each case starts with no request and an empty log, so a screenshot left over from the
        // case before cannot be counted.
        cl_screenshot_pending = 0;
        PraskStandin_Reset();
        testing::internal::CaptureStderr();
        Cmd_ExecuteString(c.command);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.command;
        // The number of the next frame to be drawn. With "screenshot 3" the capture lands on first
        // + 3 - 1, the third frame; no argument, 0 and 1 all mean the first.
        const uint32_t first = PraskStandin_Frame() + 1;
        // Five frames run past the longest delay of 3, so a request that failed to clear itself
        // would show up as a second screenshot.
        for (int i = 0; i < 5; ++i)
            SCR_UpdateScreen(16);
        const auto shots = prask::Texts(23);
        if (c.frame == 0) {
            EXPECT_TRUE(shots.empty()) << c.command;
            continue;
        }
        ASSERT_EQ(shots.size(), 1u) << c.command;
        EXPECT_EQ(shots[0], "R_TakeScreenshot() frame=" + std::to_string(first + c.frame - 1)) << c.command;
    }
}

TEST_F(ScreenTest, ScreenshotReadyCountsDownPerCall) {
    Cmd_ExecuteString("screenshot 2");
    // The question itself counts down, so it may be asked once per frame: with a delay of 2 the
    // answers are no, yes, and then no again.
    EXPECT_FALSE(CL_ScreenshotReady());
    EXPECT_TRUE(CL_ScreenshotReady());
    EXPECT_FALSE(CL_ScreenshotReady()) << "the request is cleared";
}

TEST_F(ScreenTest, HoverColours) {
    // The local player is 2, so rows with player 2 are the player's own units. Colours hold alpha
    // in the top byte and red in the lowest, which makes 0xFF0000FF red.
    cl.frame.ps.number = 2;
    const struct {
        int16_t model;
        uint8_t stat;
        int32_t flags;
        int16_t name;
        uint8_t player;
        uint32_t expected;
    } cases[] = {
        {1, 1, 0, 1, 2, 0xFF00FF00},       // own: green
        {1, 1, 0, 1, 3, 0xFF00FFFF},       // another player's: yellow
        {1, 1, 0x200, 1, 2, 0xFF00FFFF},   // flag 0x200: not green
        {1, 1, 0x40, 1, 2, 0xFF0000FF},    // flag 0x40: red
        {1, 1, 0x100, 0, 2, 0xFF00FF00},   // no name but flag 0x100
        {1, 1, 0x8000, 0, 3, 0xFF00FFFF},  // no name but flag 0x8000
        {1, 1, 0, 0, 2, 0xFFFFFFFF},       // neither name nor flags
        {1, 0, 0, 1, 2, 0xFFFFFFFF},       // no stats byte
        {1, 1, 0x80, 1, 2, 0xFFFFFFFF},    // flag 0x80
        {0, 1, 0, 1, 2, 0xFFFFFFFF},       // no model
    };
    for (const auto &c : cases) {
        entity_state_t &s = cl.entities[40].current;
        // The state is zeroed before each case, so a flag from the row before cannot decide the
        // colour.
        s = {};
        s.model = c.model;
        s.stats[1] = c.stat;
        s.flags = c.flags;
        s.name = c.name;
        s.player = c.player;
        EXPECT_EQ(SCR_HoverColour(40), c.expected) << std::hex << c.flags;
    }
    // Number 0 and a number past the entity range both give white, the same answer as an entity
    // with nothing to show.
    EXPECT_EQ(SCR_HoverColour(0), 0xFFFFFFFFu);
    EXPECT_EQ(SCR_HoverColour(40000), 0xFFFFFFFFu);
}

TEST_F(ScreenTest, CursorRecordOnlyWithTheGameCursor) {
    SCR_UpdateScreen(16);
    EXPECT_TRUE(prask::Texts(39).empty());
    Cvar_Set("r_cursor", "1");
    PraskStandin_SetCursorAnswer(true);
    SCR_UpdateScreen(16);
    EXPECT_EQ(prask::Texts(39), std::vector<std::string>{"R_DrawCursor() = 1"});
    Cvar_Set("r_cursor", "0");
}

TEST_F(ScreenTest, LocalNotificationDrawsTwiceForTwoSeconds) {
    // The notification's font is set up in two places, the draw handle in slot 3 and the matching
    // configstring.
    cl.font_draw[3] = 33;
    SetConfigString(CS_FONTS + 3, "fonts\\main.ttf,10");
    SCR_ShowLocalNotification(std::string(200, 'g').c_str());
    // 200 characters are cut to 127, so overlong text is shortened and not refused.
    EXPECT_EQ(strlen(local_notification), 127u);
    SCR_UpdateScreen(16);
    // Each visible frame adds two draws to a log that is not reset here, so a count that stays at
    // 4 means nothing more was drawn.
    EXPECT_EQ(prask::Texts(42).size(), 2u);
    TestTicks() += 1999;
    SCR_UpdateScreen(16);
    EXPECT_EQ(prask::Texts(42).size(), 4u);
    // The end is exclusive: at 1999 ms the text is drawn, at 2000 ms it is not, and the end time
    // goes back to 0.
    TestTicks() += 1;
    SCR_UpdateScreen(16);
    EXPECT_EQ(prask::Texts(42).size(), 4u);
    EXPECT_EQ(local_notification_end_ms, 0u);
    SCR_ShowLocalNotification("x");
    // An empty text cancels the notification set just before it, so "x" never reaches the screen.
    SCR_ShowLocalNotification("");
    SCR_UpdateScreen(16);
    EXPECT_EQ(prask::Texts(42).size(), 4u);
}

}  // namespace
