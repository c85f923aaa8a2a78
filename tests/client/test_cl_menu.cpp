// The menu host's services and the renderer binding: menu commands, server commands and saves
// asked by the menu, video modes, and what losing the window's focus sends.
#include "cl_fixture.h"

#include <SDL.h>

namespace {

// The callbacks are plain functions without a context argument, so their counts have to live
// outside the test.
int first_calls, second_calls;
void First() { ++first_calls; }
void Second() { ++second_calls; }

TEST_F(ClientTest, MenuCommandNamedTwiceKeepsOneCommandAndTheSecondCallback) {
    // The return value tells a new name (1) from one that is already registered (0). In the second
    // case the callback is still replaced, which the two counters show.
    EXPECT_EQ(CL_AddMenuCommand("menu_qa_twice", First), 1);
    EXPECT_EQ(CL_AddMenuCommand("menu_qa_twice", Second), 0);
    Cmd_ExecuteString("menu_qa_twice");
    EXPECT_EQ(first_calls, 0);
    EXPECT_EQ(second_calls, 1);
    int found = 0;
    // The lambda captures nothing so that it converts to a function pointer; the counter travels
    // through the void pointer instead. A second registration under the same name would make it 2.
    Cmd_ForEachCommand([](const char *name, void *n) { *static_cast<int *>(n) += strcmp(name, "menu_qa_twice") == 0; },
                       &found);
    EXPECT_EQ(found, 1);

    cls.state = ca_active;
    testing::internal::CaptureStderr();
    Cmd_ExecuteString("menu_qa_twice");
    const std::string err = testing::internal::GetCapturedStderr();
    cls.state = ca_disconnected;
    EXPECT_EQ(second_calls, 1) << "refused while a world owns the presentation";
    EXPECT_NE(err.find("Menu command menu_qa_twice rejected while a world owns presentation\n"), std::string::npos);
}

TEST_F(ClientTest, MenuRequestsAreChecked) {
    sizebuf_t *reliable = Netchan_Reliable(&cls.netchan);
    SZ_Clear(reliable);
    for (const char *dropped : {"", "+attack", "-attack"})
        CL_UIServerCommand(dropped);
    EXPECT_EQ(reliable->cursize, 0u);
    CL_UIServerCommand("lobby_ready");
    // The 13 bytes are the kind byte 2, the 11 letters and the closing NUL. The length is passed
    // explicitly because a string built from the literal alone would lose that NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(reliable->data), reliable->cursize),
              std::string("\x02lobby_ready\0", 13)) << "whatever the connection state";
    SZ_Clear(reliable);

    // The limit is tested from both sides: 256 characters leave no request pending, while 255 are
    // accepted and become a request of kind 4.
    CL_UI_LoadSavedGame(std::string(256, 's').c_str());
    EXPECT_EQ(cl_pending_session.kind, 0u);
    CL_UI_LoadSavedGame(std::string(255, 's').c_str());
    EXPECT_EQ(cl_pending_session.kind, 4u);
    cl_pending_session = {};

    cls.state = ca_active;
    CL_MenuRestart_f();
    cls.state = ca_disconnected;
    EXPECT_EQ(Cbuf_PendingSize(), 0u) << "menu_restart during a game does nothing";
    EXPECT_EQ(CL_UIGetRenderer(), &re);
}

TEST_F(ClientTest, VideoModesOutsideTheTableMean640x480) {
    const struct {
        const char *mode;
        uint64_t width, height;
    } cases[] = {{"13", 1280, 800}, {"14", 640, 480}, {"-1", 640, 480}, {"10", 1920, 1080}};
    for (const auto &c : cases) {
        Cvar_Set("vid_mode", c.mode);
        Cmd_ExecuteString("vid_apply");
        // The window size comes back as one 64-bit value with the width in the low half and the
        // height in the high half. The table's fields are uint64_t so that shifting the height by
        // 32 keeps its bits.
        EXPECT_EQ(re.R_GetWindowSize(), c.width | c.height << 32) << c.mode;
    }
    Cvar_Set("vid_mode", "0");
}

TEST_F(ClientTest, LosingFocusInAGameReleasesQueuedOrders) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    sizebuf_t *reliable = Netchan_Reliable(&cls.netchan);
    SZ_Clear(reliable);
    // The same event is sent twice, and only the connection state differs. Disconnected it writes
    // nothing; active it puts 19 bytes in the reliable buffer: kind 2, 17 letters and a NUL.
    CL_WindowEvent(&event);
    EXPECT_EQ(reliable->cursize, 0u) << "not in a game";
    cls.state = ca_active;
    CL_WindowEvent(&event);
    cls.state = ca_disconnected;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(reliable->data), reliable->cursize),
              std::string("\x02orderqueuerelease\0", 19));
    SZ_Clear(reliable);
}

}  // namespace
