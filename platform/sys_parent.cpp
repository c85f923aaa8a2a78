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
    if (sys_parent_id <= 1)
        sys_parent_id = 0;  // already orphaned (or started by init): nothing to watch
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
