// Console: submit and its cvar report, completion, history, text input cuts and the drawing.
#include "keys_fixture.h"

#include <array>
#include <cstring>

namespace {

// Drives the console as a player would, with typed text and key presses, then checks the input
// line, the stored messages and the draw calls. SetUp opens the console from the game and clears
// the messages, so a test starts with an empty line and a message count of zero. The helpers work
// on the console's globals: type and key change con_input and con_cursor, while line and newest
// read con_messages. Submitted test commands land in the recorder, which ran() empties. TearDown
// closes a console left open and drops held modifiers, so neither leaks into the next test.
class ConsoleTest : public KeysTest {
protected:
    void SetUp() override {
        KeysTest::SetUp();
        cls.key_dest = key_game;
        CON_ToggleConsole();  // open, input cleared
        ASSERT_EQ(cls.key_dest, key_console);
        CON_Clear_f();
    }
    void TearDown() override {
        if (cls.key_dest == key_console)
            CON_ToggleConsole();
        SDL_SetModState(KMOD_NONE);
    }
    // con_messages is a ring: message n sits in slot n % CON_LINES until a newer message wraps
    // onto it.
    static std::string line(uint32_t n) { return con_messages[n % CON_LINES]; }
    // con_current_message is the number the next message will get, so newest(0) reads one below
    // it. Print at least back + 1 messages first, or the unsigned subtraction wraps round.
    static std::string newest(uint32_t back) { return line(con_current_message - 1 - back); }
    static void type(const char *text) { CON_TextInput(text); }
    static void key(int k) { CON_KeyEvent(k, true); }
};

void Noop_f() {}

TEST_F(ConsoleTest, SubmitEchoesRunsAndReportsTheCvar) {
    Cvar_Get("s_volume", "1", 0);
    type("set s_volume 0.5");
    key(SDLK_RETURN);
    EXPECT_EQ(newest(1), "]set s_volume 0.5");
    // The test hasn't run the command buffer itself, so submitting must execute the line before it
    // prints this report.
    EXPECT_EQ(newest(0), "\"s_volume\" is \"0.5\"");
    EXPECT_STREQ(con_input, "");

    type("s_volume");
    key(SDLK_KP_ENTER);
    EXPECT_EQ(newest(0), "\"s_volume\" is \"0.5\"");
    type("echo hi");
    key(SDLK_RETURN);  // no cvar named echo: no report
    EXPECT_EQ(newest(0), "]echo hi");
    EXPECT_EQ(ran(), (std::vector<std::string>{"echo hi"}));
    const uint32_t count = con_current_message;
    key(SDLK_RETURN);  // an empty line does nothing
    EXPECT_EQ(con_current_message, count);
}

TEST_F(ConsoleTest, TabCompletesCommandsAndListsSeveralMatches) {
    Cmd_AddCommand("map", Noop_f);
    Cmd_AddCommand("maps", Noop_f);
    type("map");
    key(SDLK_TAB);
    // The two names share just "map", so the text can't grow and no space is added; the matches
    // are printed instead.
    EXPECT_STREQ(con_input, "map");
    EXPECT_EQ(con_cursor, 3u);
    const std::string a = newest(0), b = newest(1);
    EXPECT_TRUE((a == "map" && b == "maps") || (a == "maps" && b == "map")) << a << " / " << b;

    // One match: completed with a space, the text after the cursor kept.
    CON_KeyEvent('u', true);
    SDL_SetModState(KMOD_LCTRL);
    key(SDLK_u);
    SDL_SetModState(KMOD_NONE);
    type("  unbinda tail");
    // The line has 14 characters, so five steps left put the cursor at 9, right after "unbinda".
    // Completion makes that 2 spaces + 9 letters + 1 space = 12, and the old space before "tail"
    // stays.
    for (int i = 0; i < 5; ++i)
        key(SDLK_LEFT);
    key(SDLK_TAB);
    EXPECT_STREQ(con_input, "  unbindall  tail");
    EXPECT_EQ(con_cursor, 12u);

    // Cvars when no command matches; white space between the start and the cursor: nothing.
    Cvar_Get("zz_console_probe", "1", 0);
    SDL_SetModState(KMOD_LCTRL);
    key(SDLK_u);
    SDL_SetModState(KMOD_NONE);
    type("zz_cons");
    key(SDLK_TAB);
    EXPECT_STREQ(con_input, "zz_console_probe ");
    key(SDLK_TAB);
    EXPECT_STREQ(con_input, "zz_console_probe ");
    Cmd_RemoveCommand("map");
    Cmd_RemoveCommand("maps");
}

TEST_F(ConsoleTest, HistoryKeepsTheLast32) {
    // 33 lines go in and 32 stay: "echo 0" drops out, and 40 presses of Up stop at "echo 1".
    for (int i = 0; i < 33; ++i) {
        type(("echo " + std::to_string(i)).c_str());
        key(SDLK_RETURN);
    }
    for (int i = 0; i < 40; ++i)
        key(SDLK_UP);
    EXPECT_STREQ(con_input, "echo 1");
    EXPECT_EQ(con_cursor, 6u);
    key(SDLK_DOWN);
    EXPECT_STREQ(con_input, "echo 2");
    // From "echo 2", 30 presses reach "echo 32" and the last one steps past it to an empty line.
    for (int i = 0; i < 31; ++i)
        key(SDLK_DOWN);
    EXPECT_STREQ(con_input, "");
    key(SDLK_UP);
    EXPECT_STREQ(con_input, "echo 32");
}

TEST_F(ConsoleTest, EditingKeys) {
    // Delete at the start gives "bcd", Right moves to 1, Backspace removes the b, and X goes in at
    // 0.
    type("abcd");
    key(SDLK_HOME);
    key(SDLK_DELETE);
    key(SDLK_RIGHT);
    key(SDLK_BACKSPACE);
    type("X");
    EXPECT_STREQ(con_input, "Xcd");
    key(SDLK_END);
    EXPECT_EQ(con_cursor, 3u);
    key(SDLK_RIGHT);
    EXPECT_EQ(con_cursor, 3u);
    CON_KeyEvent(SDLK_BACKSPACE, false);  // releases do nothing
    EXPECT_STREQ(con_input, "Xcd");
    key(SDLK_BACKQUOTE);
    EXPECT_EQ(cls.key_dest, key_game);
    EXPECT_STREQ(con_input, "");
}

TEST_F(ConsoleTest, InputIsCutAt255WithoutSplittingCharacters) {
    const std::string clip(300, 'c');
    ASSERT_EQ(SDL_SetClipboardText(clip.c_str()), 0);
    SDL_SetModState(KMOD_LCTRL);
    key(SDLK_v);
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(strlen(con_input), 255u);
    EXPECT_EQ(con_cursor, 255u);

    key(SDLK_END);
    SDL_SetModState(KMOD_LCTRL);
    key(SDLK_u);
    SDL_SetModState(KMOD_NONE);
    type("`");
    type("~");
    EXPECT_STREQ(con_input, "");
    // One byte is still free. The two-byte character would make 256, so it is dropped whole, while
    // the one-byte y fits.
    type(std::string(254, 'x').c_str());
    type("\xc3\xa9");
    EXPECT_EQ(strlen(con_input), 254u);
    type("y");
    EXPECT_EQ(strlen(con_input), 255u);
}

TEST_F(ConsoleTest, ReturnDestinationAndCommands) {
    EXPECT_TRUE(CON_SetReturnKeyDest(key_menu));
    run("toggleconsole\n");
    EXPECT_EQ(cls.key_dest, key_menu);
    EXPECT_FALSE(CON_SetReturnKeyDest(key_game));
    CON_printf("%s", std::string(2000, 'l').c_str());
    EXPECT_EQ(newest(0).size(), 1023u);
    CON_printf("two\nlines");
    EXPECT_EQ(newest(0), "two\nlines");
    run("clear\n");
    EXPECT_EQ(con_current_message, 0u);
    EXPECT_EQ(line(0), "");
}

// The renderer hooks are plain function pointers, so their lambdas can't capture and record into
// this global.
struct draw_log_t {
    std::vector<std::array<int, 3>> chars;  // x, y, code
    std::vector<std::pair<std::array<float, 4>, uint32_t>> fills;
} drawn;

TEST_F(ConsoleTest, DrawsTheNewestLinesTheFillsAndTheBlinkingCursor) {
    const refexport_t saved = re;
    re.R_GetWindowSize = [] { return uint64_t{800} | (uint64_t{600} << 32); };
    re.R_GetViewport = [](int out[4]) { out[0] = 0, out[1] = 0, out[2] = 800, out[3] = 600; };
    re.R_DrawChar = [](int x, int y, int c, int scale) {
        EXPECT_EQ(scale, 1);
        drawn.chars.push_back({x, y, c});
    };
    re.R_DrawFill = [](const float r[4], uint32_t rgba) { drawn.fills.push_back({{r[0], r[1], r[2], r[3]}, rgba}); };
    for (int i = 0; i < 300; ++i)
        CON_printf("%d", i);
    type("ab");
    key(SDLK_LEFT);

    auto frame = [](uint32_t time) {
        drawn = {};
        cl_realtime = time;
        CON_DrawConsole();
    };
    auto row_text = [](int y) {
        std::string s;
        for (const auto &c : drawn.chars)
            if (c[1] == y)
                s += static_cast<char>(c[2] & 0xFF);
        return s;
    };
    frame(350);
    ASSERT_EQ(drawn.fills.size(), 2u);
    EXPECT_EQ(drawn.fills[0].second, 0xDC000000u);
    EXPECT_EQ(drawn.fills[0].first, (std::array<float, 4>{0, 0, 800, 300}));
    EXPECT_EQ(drawn.fills[1].second, 0xDC50A0B4u);
    EXPECT_EQ(drawn.fills[1].first, (std::array<float, 4>{0, 298, 800, 2}));
    std::string title;
    // Title characters are drawn with 128 added to their codes, which is taken off again here.
    for (const auto &c : drawn.chars)
        if (c[1] == 0)
            title += static_cast<char>(c[2] - 128);
    EXPECT_EQ(title, "Quillmoor Console");
    // Messages 0 to 299 were printed and 33 rows fit, so row 1 shows 267 and row 33 shows 299.
    for (int row = 1; row <= 33; ++row)
        EXPECT_EQ(row_text(row * 8), std::to_string(266 + row)) << "row " << row;
    EXPECT_EQ(row_text(34 * 8), "");
    EXPECT_EQ(row_text(284), "]a_b");
    // The cursor follows cl_realtime: drawn at 350, gone at 700.
    frame(700);
    EXPECT_EQ(row_text(284), "]ab");

    // Closed: nothing drawn; no area: nothing drawn.
    CON_ToggleConsole();
    frame(350);
    EXPECT_TRUE(drawn.chars.empty() && drawn.fills.empty());
    re.R_GetWindowSize = [] { return uint64_t{0}; };
    CON_DrawFull();
    EXPECT_TRUE(drawn.chars.empty() && drawn.fills.empty());
    re = saved;
}

}  // namespace
