// Key and pointer dispatch of the event pass: key numbers and modifiers, dropped colliding codes,
// the wheel as key presses after the window and layout offers, mouse buttons as keys and clicks,
// the Shift release command, the console key, and click_at through SDL's own queue.
#include "input_fixture.h"

namespace {

struct offer_t {
    bool window;
    int kind;
    float x, y;
    int detail;
};
// Both recorders append to this one list, so its order shows who was asked first.
std::vector<offer_t> offers;
bool layout_takes_presses;

// Returning false declines the event, which lets it go on to the layout.
bool RecordWindow(int kind, float x, float y, int buttons, int) {
    offers.push_back({true, kind, x, y, buttons});
    return false;
}
// Takes an event only when the test asks for it, and then only a press (kind 1). Motions (0),
// releases (2) and wheel turns (3) are declined.
bool RecordLayout(const layout_mouse_event_t *e) {
    offers.push_back({false, e->kind, e->x, e->y, e->detail});
    return layout_takes_presses && e->kind == 1;
}
constexpr cl_input_hooks_t kRecorders{RecordWindow, RecordLayout, nullptr, nullptr, nullptr};

class InputKeys : public InputTest {
protected:
    // The base SetUp removes hooks and runs a settling pass, so the recorders go in after it and
    // the list starts empty.
    void SetUp() override {
        InputTest::SetUp();
        offers.clear();
        layout_takes_presses = false;
        CL_SetInputHooks(&kRecorders);
    }
    // A bound + or - command is recorded with its key number and event time. The time is read from
    // the clock here, so this matches only events crafted at the same tick.
    static std::string At(const std::string &command) { return command + " " + std::to_string(TestTicks()); }
};

TEST_F(InputKeys, KeyNumbersAndModifiers) {
    struct row_t {
        SDL_Keycode sym;
        uint16_t mod;
        int key, mods;
    };
    // Modifiers are Shift 1, Ctrl 2 and Alt 4. An Alt key doesn't count itself: Left Alt gives 0,
    // and Right Alt with Shift gives 1. F-keys run from 128, so F5 is 128 + 4 = 132. Insert keeps
    // the low byte of its SDL code, 0x49 = 73.
    const row_t rows[] = {
        {SDLK_F5, 0, 132, 0},         {SDLK_F5, KMOD_LALT, 132, 4},  {SDLK_INSERT, 0, 73, 0},
        {SDLK_LALT, KMOD_LALT, 148, 0}, {SDLK_RALT, KMOD_RALT | KMOD_LSHIFT, 149, 1},
        {SDLK_F1, 0, 128, 0},         {SDLK_F12, 0, 139, 0},         {SDLK_UP, 0, 140, 0},
        {SDLK_RIGHT, KMOD_CTRL, 143, 2}, {SDLK_PAGEUP, 0, 144, 0},    {SDLK_PAGEDOWN, 0, 145, 0},
        {SDLK_HOME, 0, 146, 0},       {SDLK_END, 0, 147, 0},         {SDLK_KP_ENTER, 0, 13, 0},
        {SDLK_a, KMOD_RSHIFT, 'a', 1}, {SDLK_ESCAPE, 0, 27, 0},      {SDLK_PRINTSCREEN, 0, 0x46, 0},
        // Low bytes that another key owns never reach the bindings.
        {SDLK_CAPSLOCK, 0, -1, 0},    {SDLK_KP_9, 0, -1, 0},         {SDLK_LCTRL, KMOD_LCTRL, -1, 2},
    };
    for (const row_t &r : rows) {
        // The key number is passed on to CL_KeyMods because the Alt keys' own modifier is left out
        // by key.
        const int key = CL_KeyNumber(r.sym);
        EXPECT_EQ(key, r.key) << r.sym;
        EXPECT_EQ(CL_KeyMods(r.mod, key), r.mods) << r.sym;
    }
}

TEST_F(InputKeys, PressesReachTheirBindings) {
    Key_SetBinding(132, 0, "+probe");
    Key_SetBinding(73, 0, "+probe");
    Key_SetBinding(148, 0, "+probe");
    Key_SetBinding('9', 0, "probe");  // Caps Lock's low byte
    Key_SetBinding('a', 0, "probe");  // keypad 9's low byte
    // Caps Lock (low byte 0x39, '9') and keypad 9 (0x61, 'a') would run "probe" if their codes
    // were merely cut to a byte. The last F5 is a repeat and adds no line, even though the key was
    // released before.
    Pass({KeyEvent(true, SDLK_F5), KeyEvent(false, SDLK_F5), KeyEvent(true, SDLK_INSERT),
          KeyEvent(true, SDLK_LALT, KMOD_LALT), KeyEvent(true, SDLK_CAPSLOCK), KeyEvent(true, SDLK_KP_9),
          KeyEvent(true, SDLK_F5, 0, true)});
    EXPECT_EQ(RanLines(), (std::vector<std::string>{At("+probe 132"), At("-probe 132"), At("+probe 73"), At("+probe 148")}));
}

// The window and the layout each see one offer for the whole turn, while the binding gets a press
// and a release for each of the three notches.
TEST_F(InputKeys, WheelIsOfferedOnceThenPressedPerNotch) {
    Key_SetBinding(K_MWHEELDOWN, 0, "+probe");
    Pass({WheelEvent(-3)});
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_TRUE(offers[0].window);
    EXPECT_FALSE(offers[1].window);
    for (const offer_t &o : offers) {
        EXPECT_EQ(o.kind, 3);
        // The detail packs the signed notch count above the low 16 bits, which hold the buttons
        // and are 0 here. The shift must keep the sign: -3 * 65536 shifted right by 16 gives -3
        // again.
        EXPECT_EQ(o.detail >> 16, -3);
        EXPECT_EQ(o.detail & 0xFFFF, 0);
    }
    const std::string down = At("+probe 204"), up = At("-probe 204");
    EXPECT_EQ(RanLines(), (std::vector<std::string>{down, up, down, up, down, up}));
    EXPECT_EQ(mouse.wheel, -3);
}

TEST_F(InputKeys, WheelWithoutConnectionGoesNowhereButTheMenu) {
    cls.state = ca_disconnected;
    Key_SetBinding(K_MWHEELUP, 0, "+probe");
    Pass({WheelEvent(2)});
    EXPECT_TRUE(offers.empty());
    EXPECT_TRUE(RanLines().empty());
}

TEST_F(InputKeys, MouseButtonsAreKeysAndUntakenPressesAreClicks) {
    Key_SetBinding(K_MOUSE1, 0, "+probe");
    Key_SetBinding(K_MOUSE2, 0, "+probe");
    Pass({ButtonEvent(true, SDL_BUTTON_LEFT, 5, 6)});
    EXPECT_EQ(mouse.click, 1);
    EXPECT_EQ(mouse.button, 1u);
    EXPECT_EQ(mouse.x, 5);
    Pass({ButtonEvent(false, SDL_BUTTON_LEFT, 5, 6), ButtonEvent(true, SDL_BUTTON_RIGHT)});
    EXPECT_EQ(mouse.click, 4);
    layout_takes_presses = true;
    Pass({ButtonEvent(false, SDL_BUTTON_RIGHT), ButtonEvent(true, SDL_BUTTON_LEFT)});
    // The 5 comes from the right button's release, which precedes the taken press in the same
    // pass.
    EXPECT_EQ(mouse.click, 5) << "a press the layout took is no world click";
    // Buttons 8 and above have no key and no slot.
    Pass({ButtonEvent(true, 9), ButtonEvent(false, 9), ButtonEvent(false, SDL_BUTTON_LEFT)});
    // Being taken by the layout stops only the click: the second "+probe 200" is that very press.
    // Button 9 adds no line.
    EXPECT_EQ(RanLines(), (std::vector<std::string>{At("+probe 200"), At("-probe 200"), At("+probe 201"),
                                                    At("-probe 201"), At("+probe 200"), At("-probe 200")}));
}

TEST_F(InputKeys, ReleasingTheLastShiftSendsOrderQueueRelease) {
    // The first release still carries KMOD_RSHIFT, so one Shift remains down and nothing is sent.
    // Only the release with no Shift left in its modifiers sends the command.
    Pass({KeyEvent(true, SDLK_LSHIFT, KMOD_LSHIFT), KeyEvent(true, SDLK_RSHIFT, KMOD_SHIFT),
          KeyEvent(false, SDLK_LSHIFT, KMOD_RSHIFT)});
    EXPECT_TRUE(SentCommands().empty());
    Pass({KeyEvent(false, SDLK_RSHIFT, 0)});
    EXPECT_EQ(SentCommands(), std::vector<std::string>{"orderqueuerelease"});
}

TEST_F(InputKeys, BackquoteTogglesTheConsoleWhichKeepsKeysFromTheBindings) {
    Key_SetBinding('x', 0, "+probe");
    Key_SetBinding(K_MOUSE1, 0, "+probe");
    // The press toggles and the release does nothing; otherwise the console would already be
    // closed again here.
    Pass({KeyEvent(true, SDLK_BACKQUOTE), KeyEvent(false, SDLK_BACKQUOTE)});
    EXPECT_EQ(cls.key_dest, key_console);
    Pass({KeyEvent(true, SDLK_x), KeyEvent(false, SDLK_x), ButtonEvent(true, SDL_BUTTON_LEFT)});
    EXPECT_TRUE(RanLines().empty());
    Pass({KeyEvent(true, SDLK_BACKQUOTE)});
    EXPECT_EQ(cls.key_dest, key_game);
}

TEST_F(InputKeys, ClickAtPushesAMotionAndOneLeftClick) {
    // This test uses SDL's real queue instead of a list, so leftover events must go first or they
    // would be counted among the offers.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    testing::internal::CaptureStderr();
    Cmd_ExecuteString("click_at 1");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "usage: click_at <x> <y>\n");
    Cmd_ExecuteString("click_at 10 20");
    CL_Input();
    std::vector<offer_t> layout;
    for (const offer_t &o : offers)
        if (!o.window)
            layout.push_back(o);
    // Three offers in all also prove that the failed call with one argument pushed nothing. Their
    // kinds are motion, press and release, in that order, which is why the index serves as the
    // expected kind.
    ASSERT_EQ(layout.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(layout[i].kind, i);
        EXPECT_EQ(layout[i].x, 10);
        EXPECT_EQ(layout[i].y, 20);
    }
    EXPECT_EQ(layout[1].detail, SDL_BUTTON_LEFT);
    EXPECT_EQ(layout[2].detail, SDL_BUTTON_LEFT);
}

}  // namespace
