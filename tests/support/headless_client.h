// Starts the command, cvar and network layers and the client once per test program, on SDL's
// dummy drivers with no display, and with no start menu, so in-process client tests begin idle.
#pragma once

#include <cstdlib>

#include "client/client.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/net.h"

inline void StartHeadlessClientOnce() {
    static bool started = false;
    if (started)
        return;
    started = true;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Cmd_Init();
    Cvar_Init();
    NET_Init();
    Cvar_Set("cl_start_menu", "");
    CL_Init();
}
