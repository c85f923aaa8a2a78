// The minimap: pings through the server message parser (lengths, slots, bad payloads), Space
// cycling through the remembered pings, presses and drags on the scripted minimap, and what the
// frame drawer hands the recording renderer.
#include "minimap_fixture.h"

#include "modules/prask/prask_standin.h"

namespace {

// The minimap covers pixels (600, 400)..(800, 600) and shows the world from (0, 2000) at its
// top-left to (2000, 0) at its bottom-right: pixel (700, 500) is world (1000, 1000).
constexpr float kPixels[4] = {600, 400, 200, 200};
// Left, top, right and bottom in world units. 200 pixels show 2000 units, so a pixel is 10 units
// and y runs the other way: pixel (750, 550) is x = 150 * 10 = 1500, y = 2000 - 150 * 10 = 500.
constexpr float kWorld[4] = {0, 2000, 2000, 0};

// Builds a server message in its own buffer and runs it through the real parser. The writers
// return the object itself, so several commands can be chained into one message.
struct message_t {
    uint8_t bytes[1024];
    sizebuf_t sb;
    message_t() { SZ_Init(&sb, bytes, sizeof(bytes)); }
    // After the command byte come three floats, a 4-byte colour and a flag byte, 17 bytes of
    // payload. The order must match what the parser reads.
    message_t &Ping(float x, float y, float duration, uint32_t rgba = 0x44332211, uint8_t flags = 0) {
        MSG_WriteByte(&sb, svc_minimap_ping);
        MSG_WriteFloat(&sb, x);
        MSG_WriteFloat(&sb, y);
        MSG_WriteFloat(&sb, duration);
        MSG_WriteLong(&sb, static_cast<int32_t>(rgba));
        MSG_WriteByte(&sb, flags);
        return *this;
    }
    message_t &Configstring(int index, const char *text) {
        MSG_WriteByte(&sb, svc_configstring);
        MSG_WriteShort(&sb, index);
        MSG_WriteString(&sb, text);
        return *this;
    }
    std::string Parse() {
        // Reading starts from the first byte, whatever was read before.
        sb.readcount = 0;
        testing::internal::CaptureStderr();
        CL_ParseServerMessage(&sb);
        return testing::internal::GetCapturedStderr();
    }
};

// Adds up the flags themselves, so it is a count only as long as active is 0 or 1.
int ActivePings() {
    int n = 0;
    for (const minimap_ping_t &p : minimap_pings)
        n += p.active;
    return n;
}

class Minimap : public MinimapTest {
protected:
    void SetUp() override {
        MinimapTest::SetUp();
        // Done after the base set-up, which puts the input hooks and an empty minimap in place.
        PraskStandin_SetMinimap(kPixels, kWorld);
        cls.state = ca_active;
        frame_ = uiFrame_t{};
    }
    void TearDown() override {
        PraskStandin_SetMinimap(nullptr, nullptr);
        cl.minimap_model = 0;
        cl.configstrings[20][0] = '\0';
        MinimapTest::TearDown();
    }
    // The texts of the calls to the slot since the log held `from` entries.
    static std::vector<std::string> Since(size_t from, int slot) {
        // Filters the log by renderer slot; these tests read 27 for fills, 36 for the minimap
        // image, 38 for sprites and 59 for placing a ping.
        std::vector<std::string> out;
        for (size_t i = from; i < PraskStandin_LogSize(); ++i)
            if (PraskStandin_LogEntry(i)->slot == slot)
                out.emplace_back(PraskStandin_LogEntry(i)->text);
        return out;
    }
    // Draws the minimap frame at the client time; answers the fills drawn.
    std::vector<std::string> Draw(uint32_t time) {
        cl.time = time;
        // Remembered so that a test can ask, after the fills, what the same draw sent to other
        // slots.
        mark_ = PraskStandin_LogSize();
        CL_LayoutDrawMinimap(&frame_, kRect);
        return Since(mark_, 27);
    }
    // The pixel rectangle above divided by 1000.
    static constexpr float kRect[4] = {0.6f, 0.4f, 0.2f, 0.2f};
    uiFrame_t frame_{};
    size_t mark_ = 0;
};

// A ping's length comes in seconds and is kept as a start and an end in milliseconds: 2.5 gives
// 50000 + 2500 = 52500, while 0.0004 would round to no time at all and is raised to 1 ms.
TEST_F(Minimap, PingsTakeTheirLengthAndAFreeOrTheOldestSlot) {
    EXPECT_EQ(message_t().Ping(1500, 500, 0.0004f).Ping(10, 20, 2.5f).Parse(), "");
    ASSERT_EQ(ActivePings(), 2);
    EXPECT_EQ(minimap_pings[0].start, 50000u);
    EXPECT_EQ(minimap_pings[0].end, 50001u) << "at least 1 ms";
    EXPECT_EQ(minimap_pings[1].end, 52500u);
    EXPECT_EQ(minimap_pings[1].color, 0x44332211u);

    CL_ClearMinimap();
    for (uint32_t i = 0; i < MINIMAP_PINGS; ++i) {
        // Slot 5 starts at 1000 and the others at 1100 + i, so the oldest ping is neither the
        // first nor the last slot. All of them last 60 seconds and are still running at 9000.
        cl.time = 1000 + (i == 5 ? 0 : 100 + i);  // slot 5 is the oldest
        message_t().Ping(static_cast<float>(i), 0, 60).Parse();
    }
    cl.time = 9000;
    message_t().Ping(99, 0, 60).Parse();
    EXPECT_EQ(ActivePings(), MINIMAP_PINGS);
    EXPECT_EQ(minimap_pings[5].x, 99) << "the 17th replaced the oldest";
    EXPECT_EQ(minimap_pings[5].start, 9000u);

    CL_ClearMinimap();
    cl.time = 1000;
    // One ping more than there are slots, all with the same start time.
    for (uint32_t i = 0; i <= MINIMAP_PINGS; ++i)
        message_t().Ping(static_cast<float>(i), 0, 60).Parse();
    EXPECT_EQ(minimap_pings[MINIMAP_PINGS - 1].x, 16) << "on a tie the later slot goes";
    EXPECT_EQ(minimap_pings[0].x, 0);
}

TEST_F(Minimap, BadPingsAreReportedAndDropped) {
    // Sixteen bytes that would read as a configstring if the reader went on.
    message_t cut;
    // A ping command followed by 16 bytes, one short of its 17-byte payload. Those bytes form a
    // valid configstring command, which would set string 20 if parsing resumed inside them.
    MSG_WriteByte(&cut.sb, svc_minimap_ping);
    message_t inner;
    inner.Configstring(20, "abcdefghijkl");
    ASSERT_EQ(inner.sb.cursize, 16u);
    SZ_Write(&cut.sb, inner.bytes, inner.sb.cursize);
    EXPECT_EQ(cut.Parse(), "CL_ParseMinimapPing: truncated payload\n");
    EXPECT_STREQ(cl.configstrings[20], "") << "the rest of the message is skipped";
    EXPECT_EQ(ActivePings(), 0);

    // Here the payload is complete and only its values are bad, so the parser can drop the ping
    // and go on with the next command. The upper limit is a length in milliseconds that fits 32
    // bits: 4294967 seconds does, 4294968 does not. The message names the duration even when the
    // position is at fault.
    const struct {
        float x, duration;
        const char *line;
    } cases[] = {
        {1, 0, "CL_ParseMinimapPing: invalid duration=0.000\n"},
        {1, -2, "CL_ParseMinimapPing: invalid duration=-2.000\n"},
        {1, NAN, "CL_ParseMinimapPing: invalid duration=nan\n"},
        {1, 4294968, "CL_ParseMinimapPing: invalid duration=4294968.000\n"},
        {INFINITY, 1, "CL_ParseMinimapPing: invalid duration=1.000\n"},
    };
    for (const auto &c : cases) {
        // Emptied so that "next" must come from this case's message.
        cl.configstrings[20][0] = '\0';
        // Marked as remembered, so the count checked after the loop shows that a dropped ping does
        // not reach the Space list either.
        EXPECT_EQ(message_t().Ping(c.x, 0, c.duration, 0, PING_REMEMBER).Configstring(20, "next").Parse(), c.line);
        EXPECT_STREQ(cl.configstrings[20], "next") << "only the ping is dropped: " << c.line;
    }
    EXPECT_EQ(ActivePings(), 0);
    EXPECT_EQ(minimap_recent_count, 0u);
    EXPECT_EQ(message_t().Ping(1, 0, 4294967).Parse(), "") << "the longest ping";
    EXPECT_EQ(ActivePings(), 1);
}

// Nine remembered pings go into a list of eight, so the first, at (100, 10), falls out. The walk
// runs from 900 down to 200, and the ninth press wraps round to the newest.
TEST_F(Minimap, SpaceVisitsRememberedPingsNewestFirst) {
    for (int i = 1; i <= 9; ++i)
        message_t().Ping(100.0f * i, 10.0f * i, 30, 0, PING_REMEMBER).Parse();
    message_t().Ping(5, 5, 30).Parse();  // not remembered
    EXPECT_EQ(minimap_recent_count, 8u);
    Clear();
    std::vector<SDL_Event> presses;
    for (int i = 0; i < 9; ++i)
        presses.push_back(KeyEvent(true, SDLK_SPACE));
    Pass(presses);
    EXPECT_EQ(Cameras(), (points_t{{900, 90}, {800, 80}, {700, 70}, {600, 60}, {500, 50}, {400, 40}, {300, 30},
                                   {200, 20}, {900, 90}}));

    Clear();
    // The last argument marks the key event as an auto-repeat.
    Pass({KeyEvent(true, SDLK_SPACE, 0, true)});
    EXPECT_TRUE(Cameras().empty()) << "a repeated Space";
    // With the console open, Space belongs to the console and must be left unhandled.
    cls.key_dest = key_console;
    EXPECT_FALSE(CL_MinimapKeyEvent(' ', false));
    cls.key_dest = key_game;
    EXPECT_FALSE(CL_MinimapKeyEvent('a', false));
    CL_ClearMinimap();
    EXPECT_FALSE(CL_MinimapKeyEvent(' ', false)) << "nothing remembered";
}

// The same press has two meanings, chosen by stats[28]: at 1 it sends the world point as a
// command, at 0 or 2 it starts dragging the camera.
TEST_F(Minimap, PressSendsAPointInTargetingModeElseDragsTheCamera) {
    cl.frame.ps.stats[28] = 1;
    // The press has no position of its own and uses the last pointer position, so the motion comes
    // first.
    Pass({Motion(700, 500)});
    Cmd_ExecuteString("+select");
    Cmd_ExecuteString("-select");
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"point 1000 1000"});
    EXPECT_FALSE(minimap_drag_active);
    EXPECT_FALSE(CL_TryMinimapClick(100, 100)) << "off the minimap";

    Clear();
    cl.frame.ps.stats[28] = 2;  // world targeting only
    Cmd_ExecuteString("+select");
    EXPECT_TRUE(minimap_drag_active);
    // The press itself has already moved the camera to (1000, 1000). Pixel (750, 550) gives (1500,
    // 500); (100, 100) is off the minimap and sends nothing, but the drag goes on.
    Pass({Motion(750, 550), Motion(100, 100)});  // the second leaves the minimap
    CL_UpdateMinimapDrag(650, 450);
    Cmd_ExecuteString("-select");
    // Comes after the release, so it must not add a fourth camera move.
    Pass({Motion(700, 500)});
    EXPECT_EQ(Cameras(), (points_t{{1000, 1000}, {1500, 500}, {500, 1500}}));
    EXPECT_TRUE(SentCommands().empty()) << "no selection either";

    EXPECT_TRUE(CL_TryMinimapClick(700, 500));
    CL_EndMinimapDrag();
    EXPECT_FALSE(minimap_drag_active);
    cls.key_dest = key_console;
    EXPECT_FALSE(CL_TryMinimapClick(700, 500)) << "gameplay input not ready";
    cls.key_dest = key_game;
}

// Reports success with an unusable x, so the caller has to check the values and not only the
// result.
bool NotANumber(int, int, float out[3]) {
    out[0] = NAN;
    out[1] = 5;
    return true;
}

TEST_F(Minimap, PointThatIsNotFiniteOrdersAndMovesNothing) {
    re.R_MinimapToWorld = NotANumber;
    // Both meanings of a press are tried: 0 would move the camera, 1 would send a point.
    for (int stat : {0, 1}) {
        cl.frame.ps.stats[28] = stat;
        EXPECT_TRUE(CL_TryMinimapClick(700, 500)) << "the press is still the minimap's";
    }
    // Set by hand so that the drag update runs past its own check, whatever the presses above left
    // behind.
    minimap_drag_active = 1;
    CL_UpdateMinimapDrag(700, 500);
    EXPECT_TRUE(DecodeReliable().empty());
}

// Each ping is a cross of two fills, 2 pixels thick and centred on its pixel: with length 6 at
// (750, 550) the horizontal one starts at 750 - 3 = 747. The length grows from 6 to 8 over the
// first 250 ms and is back at 6 after 500. PING_BAR adds a 1-pixel line, 2 pixels above the cross
// and 4 wider.
TEST_F(Minimap, CrossPulsesAndPingsEnd) {
    message_t().Ping(1500, 500, 1).Parse();                                   // pixel (750, 550)
    message_t().Ping(500, 1500, 1, 0xff0000ffu, PING_BAR).Parse();             // pixel (650, 450)
    message_t().Ping(5000, 500, 1).Parse();                                   // off the minimap
    EXPECT_EQ(Draw(50000), (std::vector<std::string>{
                               "R_DrawFill(747 549 6 2, 44332211)", "R_DrawFill(749 547 2 6, 44332211)",
                               "R_DrawFill(647 449 6 2, ff0000ff)", "R_DrawFill(649 447 2 6, ff0000ff)",
                               "R_DrawFill(645 445 10 1, ff0000ff)"}));
    EXPECT_EQ(Since(mark_, 36), std::vector<std::string>{"R_DrawMinimap(0.6 0.4 0.2 0.2, (none))"});
    EXPECT_EQ(Draw(50250),
              (std::vector<std::string>{"R_DrawFill(746 549 8 2, 44332211)", "R_DrawFill(749 546 2 8, 44332211)",
                                        "R_DrawFill(646 449 8 2, ff0000ff)", "R_DrawFill(649 446 2 8, ff0000ff)",
                                        "R_DrawFill(644 444 12 1, ff0000ff)"}));
    EXPECT_EQ(Draw(50500).front(), "R_DrawFill(747 549 6 2, 44332211)") << "the pulse starts again";
    // The ping off the minimap draws nothing but keeps its slot until it ends.
    EXPECT_EQ(ActivePings(), 3);
    // Each ping runs from 50000 for 1000 ms, so 51000 is its end, and the end itself no longer
    // counts as running. Drawing is what frees the slots.
    EXPECT_TRUE(Draw(51000).empty());
    EXPECT_EQ(ActivePings(), 0) << "pings past their end are dropped";
}

// Three sources for the picture: a model set by the server is drawn as a sprite, an image named by
// the frame wins over it, and otherwise the map's own minimap is used. Pings are drawn only in the
// last case.
TEST_F(Minimap, ModelSpriteOrTheFramesOwnImage) {
    message_t().Ping(1500, 500, 1).Parse();
    cl.minimap_model = 77;
    EXPECT_TRUE(Draw(50000).empty());
    EXPECT_EQ(Since(mark_, 38), std::vector<std::string>{"R_DrawSprite(77, Stand)"});

    // The model is still 77 here, which is what shows that the frame's image takes precedence.
    frame_.flagsvalue = FRAME_MINIMAP_IMAGE;
    frame_.text = "UI\\Minimap\\Custom.blp";
    EXPECT_TRUE(Draw(50000).empty());
    EXPECT_TRUE(Since(mark_, 38).empty());
    EXPECT_TRUE(Since(mark_, 59).empty()) << "no ping is placed";
    EXPECT_EQ(Since(mark_, 36), std::vector<std::string>{"R_DrawMinimap(0.6 0.4 0.2 0.2, UI\\Minimap\\Custom.blp)"});
}

TEST_F(Minimap, ClientStateResetClearsTheMinimap) {
    // A running, remembered ping and an open drag give the reset something to clear in each of the
    // three checks below.
    message_t().Ping(1, 2, 30, 0, PING_REMEMBER).Parse();
    EXPECT_TRUE(CL_TryMinimapClick(700, 500));
    CL_ClearState();
    EXPECT_EQ(ActivePings(), 0);
    EXPECT_EQ(minimap_recent_count, 0u);
    EXPECT_FALSE(minimap_drag_active);
}

}  // namespace
