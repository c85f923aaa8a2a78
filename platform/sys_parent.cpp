// Parent watch on POSIX: remember getppid() at start; a different answer later means the
// parent ended and this process was handed to a reaper.
#include "platform/sys_parent.h"

#include <unistd.h>

namespace {
pid_t sys_parent_id;
bool sys_parent_gone;
}  // namespace

void Sys_ParentRemember() {
    sys_parent_id = getppid();
    sys_parent_gone = false;
    if (sys_parent_id > 1)
        return;
    // Adopted by init before we could look: the starting process has already ended. Only a
    // process that init itself runs shares init's process group; that parent is alive, but
    // its end could never be seen, so it is not watched.
    if (sys_parent_id == 1 && getpgrp() != 1)
        sys_parent_gone = true;
    sys_parent_id = 0;
}

bool Sys_ParentWatchable() { return sys_parent_id != 0; }
bool Sys_ParentKnownGone() { return sys_parent_gone; }

bool Sys_ParentEnded() {
    if (sys_parent_gone)
        return true;
    if (sys_parent_id != 0 && getppid() != sys_parent_id)
        sys_parent_gone = true;
    return sys_parent_gone;
}
