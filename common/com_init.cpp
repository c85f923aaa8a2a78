// Com_Init: the command buffer, the cvars, the sheet module's host, the engine commands, then
// the configuration sources in order, each executed before the next is read, so that the
// command line both seeds the files' paths and wins over what they set.
#include "common/com_init.h"

#include "client/client.h"
#include "common/cmd.h"
#include "common/com_args.h"
#include "common/com_maps.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files.h"
#include "modules/zomer/zomer.h"
#include "server/online.h"
#include "server/server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
int com_dedicated_mode = -1;  // -1 until start-up fixes it

void *Com_SheetReadFile(const char *name, uint32_t *size) { return FS_ReadFile(name, size); }
}  // namespace

bool Com_IsDedicated() {
    if (com_dedicated_mode >= 0)
        return com_dedicated_mode != 0;
    return Cvar_Integer("dedicated", 0) != 0;
}

void Com_FixDedicatedMode(bool dedicated) { com_dedicated_mode = dedicated ? 1 : 0; }

void Com_Init(int argc, char **argv) {
    COM_InitArgv(argc, argv);
    Cmd_Init();
    Cvar_Init();

    static const sheet_host_t sheet_host = {Com_SheetReadFile, FS_FreeFile, MemAlloc, MemFree};
    FS_SetSheetHost(&sheet_host);

    Key_InitCommands();
    Com_RegisterMapCommands();
    const char *ui_test = getenv("QLM_UI_TEST");
    if (ui_test && strcmp(ui_test, "1") == 0)
        Online_RegisterFixtureCommand();

    Cvar_ApplyConfigCommandLine();
    Cbuf_AddEarlyCommands(false);
    Cbuf_Execute();

    FS_Init();

    char path[MAX_OSPATH];
    const int n = snprintf(path, sizeof(path), "%s/%s/config.cfg", FS_BasePath(), "vorthane");
    if (n > 0 && n < static_cast<int>(sizeof(path)))
        Cvar_LoadConfig(path);
    Cbuf_Execute();

    snprintf(path, sizeof(path), "%s", Cvar_String("config", ""));
    if (path[0])
        Cvar_LoadConfig(path);
    Cbuf_Execute();

    if (FS_UserPath("autoexec.cfg", path, sizeof(path)) > 0 && path[0])
        Cvar_LoadConfig(path);
    Cbuf_Execute();

    Cvar_Set("map", "");
    Cvar_Set("connect", "");
    Cvar_ApplyCommandLine();
    Cbuf_AddEarlyCommands(true);
    Cbuf_Execute();

    Cvar_EndConfig();
}
