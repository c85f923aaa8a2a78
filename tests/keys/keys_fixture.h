// Shared set-up of the key and console tests: the command and cvar tables once, SDL's dummy
// video for text input and the clipboard, and a recorder for the commands that bindings queue.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/client.h"
#include "client/con_console.h"
#include "client/key_bindings.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "tests/support/command_recorder.h"


class KeysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static bool initialised = false;
        if (initialised)
            return;
        initialised = true;
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        SDL_Init(SDL_INIT_VIDEO);
        Cmd_Init();
        Cvar_Init();
        Key_InitCommands();
        CON_Init();
        for (const char *name : {"+select", "-select", "say", "group", "echo"})
            Cmd_AddCommand(name, RecordLine_f);
    }
    void SetUp() override {
        Cbuf_Init();
        Key_ClearAll();
        RanLines().clear();
        cls.state = ca_disconnected;
        cls.key_dest = key_game;
        cl.frame.ps.client_ui_state = 0;
        CL_SetKeyHooks(nullptr);
        CL_MovieCancel();
    }
    static std::string run(const std::string &text) {
        testing::internal::CaptureStderr();
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
        return testing::internal::GetCapturedStderr();
    }
    static std::vector<std::string> ran() {
        Cbuf_Execute();
        std::vector<std::string> out = RanLines();
        RanLines().clear();
        return out;
    }
};
