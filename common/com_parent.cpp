// Parent watch: quit when the process that started this one has ended, checked at most once
// a second; the self-test runner asks the same question as its stop test.
#include "common/com_loop.h"

#include "common/cvar.h"
#include "platform/sys_parent.h"

#include <SDL.h>

#include <cstdio>

namespace {
uint32_t last;
}

void Com_ParentWatchInit() {
    const char *dflt = Cvar_Integer("vid_hidden", 0) != 0 ? "1" : "0";
    Cvar_GetD("com_exit_with_parent", dflt, 0,
              "quit when the process that started this one ends; default 1 for hidden runs (vid_hidden 1) and tests");
    if (Cvar_Integer("com_exit_with_parent", 0) != 0 && !Sys_ParentWatchable() && !Sys_ParentKnownGone())
        fprintf(stderr, "com_exit_with_parent: the parent process cannot be watched; this run does not end with it\n");
}

bool Com_ParentGone(uint32_t now_ms) {
    if (now_ms - last <= 999)
        return false;
    if (Cvar_Integer("com_exit_with_parent", 0) == 0)
        return false;
    last = now_ms;
    if (!Sys_ParentEnded())
        return false;
    fprintf(stderr, "com_exit_with_parent: the process that started this one has ended; quitting\n");
    return true;
}

bool Com_TestParentGone() { return Com_ParentGone(SDL_GetTicks()); }
