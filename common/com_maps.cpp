// Map and save commands: resolution of a map name, starting a map or a save on the server
// with the local client prepared, the map list, and the self-test runner.
#include "common/com_maps.h"

#include "client/client.h"
#include "common/cmd.h"
#include "common/com_init.h"
#include "common/files.h"
#include "modules/quade/quade.h"
#include "server/server.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A map name passes through Com_ResolveMapArgument to become a path, while a save supplies its own
// map through SV_GetSaveMap. Either way the local client is prepared before the server call, and a
// failed lookup returns before client or server is touched. On a dedicated server the client steps
// are skipped, so the same commands work there.
struct map_match_t {
    const char *name;
};

void Com_PrintMapMatchCallback(const char *path, void *user) {
    // the same test that made the name ambiguous
    if (FS_MapBaseEquals(path, static_cast<const map_match_t *>(user)->name))
        fprintf(stderr, "  %s\n", path);
}

void Com_PrintMapCallback(const char *path, void *) { fprintf(stderr, "%s\n", path); }

void prepare_local_client(const char *map) {
    if (Com_IsDedicated())
        return;
    CL_SetGameplayInput();
    CL_SetRemoteLoopback();
    CL_BeginLoadingMap(map);
}

void Com_Map_f() {
    if (Cmd_Argc() < 2) {
        fprintf(stderr, "Usage: map <map>\n");
        return;
    }
    char path[MAX_MAP_PATH];
    if (!Com_ResolveMapArgument(Cmd_ArgsFrom(1), path, sizeof(path)))
        return;
    prepare_local_client(path);
    SV_Map(path);
}

void Com_Load_f() {
    if (Cmd_Argc() != 2) {
        fprintf(stderr, "usage: load <name>\n");
        return;
    }
    const char *save = Cmd_Argv(1);
    char map[MAX_MAP_PATH];
    if (!SV_GetSaveMap(save, map, sizeof(map)))
        return;
    prepare_local_client(map);
    // Control groups are read only after the server has loaded the save, and from the same save
    // name.
    if (SV_LoadGame(save, map) && !Com_IsDedicated())
        CL_ControlGroupsLoad(save);
}

void Com_Maps_f() {
    const int count = FS_ListMaps(Com_PrintMapCallback, nullptr);
    fprintf(stderr, "%u maps\n", static_cast<unsigned>(count));
}

// Exits directly with status 0 for a zero verdict and 1 otherwise, bypassing Com_Quit and its
// config write. With no argument the pattern is "*".
void Com_Test_f() {
    const int verdict = Test_Run(Cmd_Argc() >= 2 ? Cmd_Argv(1) : "*");
    fflush(stdout);
    exit(verdict != 0 ? 1 : 0);
}

}  // namespace

// Prints the reason itself on failure, so callers just return; out is for use only after true.
bool Com_ResolveMapArgument(const char *name, char *out, int size) {
    switch (FS_ResolveMapPath(name, out, size)) {
    case 0:
        return true;
    case 2: {
        fprintf(stderr, "Map name \"%s\" is ambiguous:\n", name);
        // The match lives on the stack, so the callback may use it only while FS_ListMaps runs.
        map_match_t match{name};
        FS_ListMaps(Com_PrintMapMatchCallback, &match);
        return false;
    }
    default:
        fprintf(stderr, "Can't find map %s\n", name ? name : "");
        fprintf(stderr, "Run \"maps\" to list available maps.\n");
        return false;
    }
}

void Com_PumpMapPresentation() {
    if (!Com_IsDedicated())
        CL_LoadingFrame();
}

// Com_Init calls this after Cmd_Init and before the first Cbuf_Execute, so configuration files can
// already use these commands.
void Com_RegisterMapCommands() {
    Cmd_AddCommand("map", Com_Map_f);
    Cmd_AddCommand("load", Com_Load_f);
    Cmd_AddCommand("maps", Com_Maps_f);
    Cmd_AddCommand("path", Com_Path_f);
    Cmd_AddCommand("dir", Com_Dir_f);
    Cmd_AddCommand("test", Com_Test_f);
}
