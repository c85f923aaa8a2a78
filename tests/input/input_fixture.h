// Input tests' set-up: the headless client in an active connection with the window focused, a
// test clock, crafted SDL events handed to one event pass, and the client's reliable message
// decoded into string commands and input records.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/cl_camera.h"
#include "client/cl_chat.h"
#include "client/cl_input.h"
#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/client.h"
#include "client/key_bindings.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/msg.h"
#include "common/msg_delta.h"
#include "common/protocol.h"
#include "tests/support/command_recorder.h"
#include "tests/support/headless_client.h"

// One item of the client's reliable message: a string command or an input record.
struct sent_t {
    bool is_input = false;
    std::string text;
    client_input_t input{};
};

// Works on a copy of the buffer's struct with the read position at zero, so the live message keeps
// its own position and a test can decode it repeatedly. Each call returns everything still queued,
// so a test that wants only the newest items calls Clear() first.
inline std::vector<sent_t> DecodeReliable() {
    std::vector<sent_t> out;
    sizebuf_t copy = *Netchan_Reliable(&cls.netchan);
    copy.readcount = 0;
    while (copy.readcount < copy.cursize) {
        const int kind = MSG_ReadByte(&copy);
        sent_t item;
        if (kind == clc_stringcmd) {
            char text[MAX_MSGLEN];
            MSG_ReadString(&copy, text, sizeof(text));
            item.text = text;
        } else if (kind == clc_input) {
            item.is_input = true;
            // After a bad record or an unknown kind, the start of the next item can't be found, so
            // decoding stops there. The failure is non-fatal: the items before it are still
            // returned.
            if (!MSG_ReadInput(&copy, &item.input)) {
                ADD_FAILURE() << "bad input record";
                break;
            }
        } else {
            ADD_FAILURE() << "unexpected client message kind " << kind;
            break;
        }
        out.push_back(item);
    }
    return out;
}

inline std::vector<std::string> SentCommands() {
    std::vector<std::string> out;
    for (const sent_t &s : DecodeReliable())
        if (!s.is_input)
            out.push_back(s.text);
    return out;
}

// is_input is tested before the kind because a string item carries a zeroed record, which would
// match a kind of 0.
inline std::vector<client_input_t> SentInputs(uint32_t kind) {
    std::vector<client_input_t> out;
    for (const sent_t &s : DecodeReliable())
        if (s.is_input && s.input.kind == kind)
            out.push_back(s.input);
    return out;
}

// The static sits inside an inline function, so every source file that includes this header shares
// one clock. It moves only when a test writes through the reference.
inline uint32_t &TestTicks() {
    static uint32_t ticks = 1000;
    return ticks;
}
inline uint32_t ReadTestTicks() { return TestTicks(); }

// Crafted events.
inline SDL_Event KeyEvent(bool down, SDL_Keycode sym, uint16_t mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    // The stamp is taken when the event is built, so a test must advance TestTicks() before
    // crafting the event, not between crafting and passing it.
    e.key.timestamp = TestTicks();
    return e;
}
// The position and the relative motion are independent: mouse-look tests vary dx and dy while x
// and y stand still. The timestamp stays 0.
inline SDL_Event Motion(int x, int y, int dx = 0, int dy = 0) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
}
inline SDL_Event ButtonEvent(bool down, uint8_t button, int x = 0, int y = 0) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    e.button.timestamp = TestTicks();
    return e;
}
inline SDL_Event WheelEvent(int vertical) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = vertical;
    e.wheel.timestamp = TestTicks();
    return e;
}
inline SDL_Event TextEvent(const char *text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // SDL's text array has room for 31 bytes and the terminator. Longer text is cut there,
    // possibly inside a character, so long lines must be split over several events.
    snprintf(e.text.text, sizeof(e.text.text), "%s", text);
    return e;
}
inline SDL_Event WindowEvent(uint8_t what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    e.window.timestamp = TestTicks();
    return e;
}

struct event_list_t {
    std::vector<SDL_Event> events;
    size_t next = 0;
};
// Hands out the events in order. At the end it returns false and leaves *out untouched, and
// continues to do so if asked again.
inline bool NextListed(SDL_Event *out, void *context) {
    auto *list = static_cast<event_list_t *>(context);
    if (list->next >= list->events.size())
        return false;
    *out = list->events[list->next++];
    return true;
}

// The client lives in process-wide globals, so each test starts by putting them into a known
// state. A derived fixture calls this SetUp before its own changes and this TearDown after its own
// clean-up; otherwise its renderer functions would be saved as the originals, or its hooks would
// be cleared.
class InputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Must precede the client's start, since click_at exists only when this variable is 1.
        setenv("QLM_UI_TEST", "1", 1);
        StartHeadlessClientOnce();
        // This function runs once for each derived suite in the process, but the probe commands
        // are to be added just once.
        static bool recorders = false;
        if (!recorders) {
            recorders = true;
            for (const char *name : {"+probe", "-probe", "probe"})
                Cmd_AddCommand(name, RecordLine_f);
        }
        CL_SetTickSource(ReadTestTicks);
    }
    void SetUp() override {
        saved_re_ = re;
        TestTicks() = 100000;
        // Runs commands left in the buffer by an earlier test now, before the state below is set
        // and the log is cleared.
        Cbuf_Execute();
        Key_ClearAll();
        CL_SetInputHooks(nullptr);
        CL_MovieCancel();
        cls.state = ca_active;
        cls.key_dest = key_game;
        input.focused = 1;
        cl.frame.ps.client_ui_state = 0;
        cl.frame.ps.uiflags = 0;
        CL_ResetInput();
        input.sample_ms = 0;
        memset(mouse_button_keys, 0, sizeof(mouse_button_keys));
        mouse = {};
        memset(&cl.refdef.view, 0, sizeof(cl.refdef.view));
        memset(&cl.refdef.previous_view, 0, sizeof(cl.refdef.previous_view));
        CL_CameraScrollRestart();
        // The message and the command log are cleared after this pass, not before, so whatever it
        // sends or runs is not counted as the test's own output.
        Pass({});  // settles the per-pass state (readiness, cinematic) for this test
        SZ_Clear(Netchan_Reliable(&cls.netchan));
        RanLines().clear();
    }
    void TearDown() override {
        re = saved_re_;
        CL_SetInputHooks(nullptr);
        CL_MovieCancel();
        // Scrolling is switched off again, or a later test's passes could add camera records it
        // doesn't expect.
        Cvar_Set("cl_camera_edge_scroll", "0");
        Cvar_Set("cl_camera_scroll_speed", "0");
        Cvar_Set("cl_look_command", "");
        CL_ResetInput();
        cls.state = ca_disconnected;
        cls.key_dest = key_game;
        SZ_Clear(Netchan_Reliable(&cls.netchan));
    }
    // One event pass over the events, at the test clock's time.
    static void Pass(std::vector<SDL_Event> events) {
        // The list lives on the stack and is valid only during this call. An empty list is still
        // useful: held movement and scrolling are sampled in such a pass.
        event_list_t list{std::move(events), 0};
        CL_InputPass(NextListed, &list);
    }
    // Drops the queued client message only; the lines in RanLines() remain.
    static void Clear() { SZ_Clear(Netchan_Reliable(&cls.netchan)); }

    refexport_t saved_re_{};
};
