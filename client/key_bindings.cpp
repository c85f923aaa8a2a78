// Key binding commands, least form until input lands: the commands exist so that stored
// configurations read cleanly, and each says plainly that it bound nothing.
#include "client/client.h"
#include "common/cmd.h"

#include <cstdio>

namespace {
void Key_Unavailable_f() { fprintf(stderr, "%s: key bindings are not available yet\n", Cmd_Argv(0)); }
}  // namespace

void Key_InitCommands() {
    Cmd_AddCommand("bind", Key_Unavailable_f);
    Cmd_AddCommand("unbind", Key_Unavailable_f);
    Cmd_AddCommand("unbindall", Key_Unavailable_f);
    Cmd_AddCommand("bindlist", Key_Unavailable_f);
}

void Key_WriteBindings(void *) {}  // no binding exists to write
