// Key names, the bind commands, the configuration round trip and the key dispatch order.
#include "keys_fixture.h"

#include <unistd.h>

#include <cstring>

#include "modules/prask/prask_standin.h"

namespace {

// Checks key names against key numbers and modifier masks, then the bind commands and the file
// they are saved to, then the route of a key event. A mask adds 1 for SHIFT, 2 for CTRL and 4 for
// ALT, and a binding belongs to one pair of key and mask. KeyEventTest installs two recording
// hooks whose answers a test scripts through the shared hooks log. An event may be stopped by a
// running cinematic, the menu or a hook; the commands that get through are read back with ran().
TEST_F(KeysTest, NamesParseAndFormat) {
    // Modifiers must come in the order CTRL, ALT, SHIFT without repeats, while the key may stand
    // among them: "ALT+a+SHIFT" gives 97 with mask 4 + 1 = 5, but "SHIFT+CTRL+a" fails. CONTROL
    // counts as CTRL, and letters become lower case, so "A" is 97.
    const struct {
        const char *name;
        bool valid;
        int key, mask;
    } cases[] = {
        {"CTRL+1", true, 49, 2},      {"a+CTRL", true, 97, 2},      {"~", true, 126, 0},
        {"A", true, 97, 0},           {"ctrl+alt+shift+mouse2", true, 201, 7},
        {"CONTROL+ESC", true, 27, 2}, {"ALT+a+SHIFT", true, 97, 5}, {";", true, 59, 0},
        {"SHIFT+CTRL+a", false, 0, 0}, {"F13", false, 0, 0},       {"CTRL+CTRL+a", false, 0, 0},
        {"CTRL+CONTROL+a", false, 0, 0}, {"", false, 0, 0},         {"+", false, 0, 0},
        {"CTRL+", false, 0, 0},       {"CTRL", false, 0, 0},        {"a+b", false, 0, 0},
    };
    for (const auto &c : cases) {
        int key = -1, mask = -1;
        EXPECT_EQ(Key_ParseName(c.name, &key, &mask), c.valid) << c.name;
        if (c.valid) {
            EXPECT_TRUE(key == c.key && mask == c.mask) << c.name << " gave " << key << "/" << mask;
        }
    }
    // Both outputs are null here, so refusing an overlong name mustn't write through them.
    EXPECT_FALSE(Key_ParseName(std::string(64, 'x').c_str(), nullptr, nullptr));

    const struct {
        int key, mask;
        const char *name;
    } names[] = {{27, 0, "ESCAPE"}, {221, 0, "JOY1"}, {252, 7, "CTRL+ALT+SHIFT+AUX32"}, {140, 1, "SHIFT+UPARROW"},
                 {97, 6, "CTRL+ALT+a"}, {146, 0, "<UNKNOWN>"}, {32, 0, "SPACE"}, {127, 0, "<UNKNOWN>"}};
    char out[64];
    for (const auto &n : names) {
        Key_FormatName(n.key, n.mask, out, sizeof(out));
        EXPECT_STREQ(out, n.name);
    }
}

TEST_F(KeysTest, BindCommandsPrintThePartsTexts) {
    // The list doesn't follow the order of binding: the plain key prints before CTRL+1 though it
    // was bound second.
    EXPECT_EQ(run("bind CTRL+1 \"say hi\"\nbind 1 \"group 1\"\nbindlist\n"), "1 \"group 1\"\nCTRL+1 \"say hi\"\n");
    EXPECT_EQ(run("bind 1\n"), "\"1\" = \"group 1\"\n");
    for (const char *bad : {"SHIFT+CTRL+a", "F13", "CTRL+CTRL+a"})
        EXPECT_EQ(run(std::string("bind ") + bad + " x\n"), std::string("\"") + bad + "\" isn't a valid key\n");
    EXPECT_EQ(run("bind\n"), "bind <key> [command] : attach a command to a key\n");
    EXPECT_EQ(run("unbind\n"), "unbind <key> : remove commands from a key\n");
    // A surplus argument is a usage error and removes nothing; key 1 still has "group 1" further
    // down.
    EXPECT_EQ(run("unbind 1 2\n"), "unbind <key> : remove commands from a key\n");

    run("bind a+CTRL x\nbind ~ y\nbind q say  \"two  words\" end\n");
    EXPECT_STREQ(Key_GetBinding(97, 2), "x");
    EXPECT_STREQ(Key_GetBinding(126, 8), "y");  // mods taken modulo 8
    // The arguments are joined with single spaces and lose their quotes, but the double space
    // inside the quotes stays.
    EXPECT_STREQ(Key_GetBinding('q', 0), "say two  words end");
    run("unbind CTRL+1\n");
    EXPECT_STREQ(Key_GetBinding(49, 2), "");
    EXPECT_STREQ(Key_GetBinding(49, 0), "group 1");

    Key_SetBinding(50, 0, std::string(100, 'z').c_str());
    // A longer text is cut to 79 characters, not refused.
    EXPECT_EQ(strlen(Key_GetBinding(50, 0)), 79u);
    run("unbindall\n");
    EXPECT_STREQ(Key_GetBinding(49, 0), "");
}

TEST_F(KeysTest, BindingsSurviveWriteconfigAndExec) {
    // These keys and texts hold quotes, backslashes, semicolons and //, which the written file
    // must carry through the command parser unchanged.
    const struct {
        int key, mask;
        const char *text;
    } bindings[] = {
        {'a', 0, "say \"hi\""}, {'b', 3, "echo a\\"}, {'c', 4, "echo \\\\x"}, {';', 0, "echo semi"},
        {'"', 2, "echo \"quote\" ;"}, {201, 7, "+select"}, {'\\', 0, "echo backslash"}, {'/', 1, "echo //"},
    };
    for (const auto &b : bindings)
        Key_SetBinding(b.key, b.mask, b.text);
    // The texts are copied, not kept as pointers, because unbindall and exec run before the
    // comparison. Covering the whole table also shows a binding that came back under a wrong key
    // or mask.
    char before[KEY_MASKS][KEY_COUNT][KEY_BINDING_SIZE];
    for (int m = 0; m < KEY_MASKS; ++m)
        for (int k = 0; k < KEY_COUNT; ++k)
            snprintf(before[m][k], KEY_BINDING_SIZE, "%s", Key_GetBinding(k, m));

    // The process id keeps test processes running side by side from sharing the file.
    const std::string path = std::string(testing::TempDir()) + "qlm_keys_" + std::to_string(getpid()) + ".cfg";
    EXPECT_NE(run("writeconfig " + path + "\n").find("Wrote "), std::string::npos);
    run("unbindall\n");
    EXPECT_STREQ(Key_GetBinding('a', 0), "");
    EXPECT_EQ(run("exec " + path + "\n").find("valid key"), std::string::npos);
    for (int m = 0; m < KEY_MASKS; ++m)
        for (int k = 0; k < KEY_COUNT; ++k)
            EXPECT_STREQ(Key_GetBinding(k, m), before[m][k]) << "key " << k << " mask " << m;
    unlink(path.c_str());
}

TEST_F(KeysTest, FailedBindingWriteIsReported) {
    Key_SetBinding('a', 0, "echo x");
    FILE *f = fopen("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    // Writes to /dev/full fail for lack of space. With a buffer, such a short text could appear to
    // succeed until fclose, so buffering is turned off.
    setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_FALSE(Key_WriteBindings(f));
    fclose(f);
}

// The hooks are plain functions without a context argument, so they log here and take their
// answers from the two flags.
struct hook_log_t {
    std::vector<std::pair<int, int>> window, layout;
    bool window_takes = false, layout_takes = false;
} hooks;

bool WindowHook(int key, int mods) {
    hooks.window.push_back({key, mods});
    return hooks.window_takes;
}
bool LayoutHook(int key, bool shift) {
    hooks.layout.push_back({key, shift});
    return hooks.layout_takes;
}

class KeyEventTest : public KeysTest {
protected:
    void SetUp() override {
        KeysTest::SetUp();
        hooks = {};
        // Static, so the address passed on stays valid after SetUp returns.
        static const cl_key_hooks_t record{WindowHook, LayoutHook};
        CL_SetKeyHooks(&record);
    }
};

TEST_F(KeyEventTest, ModifiedKeysFallBackOnlyForMouseButtons) {
    Key_SetBinding(200, 0, "say mouse");
    Key_SetBinding('q', 0, "say q");
    // CTRL+200 has no binding of its own, so the plain one runs. It is no + command, so the
    // release queues nothing.
    Key_Event(200, 2, true, 10);
    Key_Event(200, 2, false, 11);
    EXPECT_EQ(ran(), (std::vector<std::string>{"say mouse"}));
    EXPECT_TRUE(hooks.layout.empty());

    Key_Event('q', 2, true, 12);
    Key_Event('q', 2, false, 13);
    EXPECT_TRUE(ran().empty());
    // q with CTRL doesn't fall back and reaches the layout hook instead; the second value is 0
    // because mask 2 lacks the SHIFT bit.
    EXPECT_EQ(hooks.layout, (std::vector<std::pair<int, int>>{{113, 0}}));
    Key_Event(201, 1, true, 14);  // an unbound mouse button goes to the hotkeys too
    EXPECT_EQ(hooks.layout.back(), (std::pair<int, int>{201, 1}));
    // Every press reached the window first, releases never did.
    EXPECT_EQ(hooks.window.size(), 3u);
}

TEST_F(KeyEventTest, ButtonReleaseUsesTheMaskOfThePress) {
    Key_SetBinding(200, 0, "+select");
    Key_SetBinding(200, 1, "+other");
    // The press used mask 0, so the release gives -select although SHIFT is down by then and has
    // "+other". The times exceed 2147483647, so printing them as signed 32-bit numbers would show.
    Key_Event(200, 0, true, 4000000000u);
    Key_Event(200, 1, false, 4000000100u);
    EXPECT_EQ(ran(), (std::vector<std::string>{"+select 200 4000000000", "-select 200 4000000100"}));
    // A release without its press takes the current mask.
    Key_Event(200, 0, false, 5);
    EXPECT_EQ(ran(), (std::vector<std::string>{"-select 200 5"}));
}

TEST_F(KeyEventTest, DispatchOrder) {
    Key_SetBinding(27, 0, "say escape");
    Key_SetBinding('w', 0, "say w");
    // A bound Escape is offered to the layout first; when it takes it nothing is queued.
    hooks.layout_takes = true;
    Key_Event(27, 1, true, 1);
    EXPECT_EQ(hooks.layout, (std::vector<std::pair<int, int>>{{27, 1}}));
    EXPECT_TRUE(ran().empty());
    hooks.layout_takes = false;
    Key_Event(27, 0, true, 2);
    EXPECT_EQ(ran(), (std::vector<std::string>{"say escape"}));

    // The top window takes game presses before the bindings.
    hooks.window_takes = true;
    Key_Event('w', 0, true, 3);
    EXPECT_TRUE(ran().empty());
    cls.key_dest = key_console;  // not the game: the window is not asked
    Key_Event('w', 0, true, 4);
    EXPECT_EQ(ran(), (std::vector<std::string>{"say w"}));
    hooks.window_takes = false;

    // The menu takes every key while it has the keys outside a game.
    static std::vector<int> menu_keys;
    // Static for the same reason as the hook log: the menu callback is a lambda without captures.
    menu_keys.clear();
    menu.M_KeyEvent = [](int key, int mods, bool down, uint32_t time) {
        menu_keys.insert(menu_keys.end(), {key, mods, down, static_cast<int>(time)});
    };
    cls.key_dest = key_menu;
    Key_Event('w', 4, false, 9);
    EXPECT_EQ(menu_keys, (std::vector<int>{'w', 4, 0, 9}));
    cl.frame.ps.client_ui_state = 1;  // the game's own interface: bindings again
    Key_Event('w', 0, true, 10);
    EXPECT_EQ(ran(), (std::vector<std::string>{"say w"}));
    // The menu table is global, so the callback is taken out before another test can reach it.
    menu.M_KeyEvent = nullptr;
}

TEST_F(KeyEventTest, RunningCinematicStopsEveryKey) {
    const refexport_t saved = re;
    const bool saved_ready = cl_renderer_ready;
    re = R_GetAPI(refimport_t{});  // the stand-in renderer, scripted with a long cinematic
    cl_renderer_ready = true;
    PraskStandin_AddModel("long.mdx", 1, 1, 1000000);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(CL_PlayModelCinematic("long.mdx"));
    Key_SetBinding('w', 0, "say w");
    Key_Event('w', 0, true, 1);
    Key_Event(27, 0, false, 2);
    EXPECT_TRUE(CL_MovieActive()) << "only Escape pressed ends it";
    // The press that ends the cinematic is used up by it: no command is queued and neither hook
    // hears of it.
    Key_Event(27, 0, true, 3);
    EXPECT_FALSE(CL_MovieActive());
    EXPECT_TRUE(ran().empty());
    EXPECT_TRUE(hooks.window.empty() && hooks.layout.empty());
    Key_Event('w', 0, true, 4);
    EXPECT_EQ(ran(), (std::vector<std::string>{"say w"})) << "keys reach the bindings again";
    testing::internal::GetCapturedStderr();
    re = saved;
    cl_renderer_ready = saved_ready;
}

}  // namespace
