// Saving and loading games: the server names the save file, asks the game module which map a
// save needs, restarts that map and hands the file to the module, telling it before and after.
#include "server/server.h"
#include "server/sv_local.h"

#include "common/cmd.h"
#include "common/com_maps.h"
#include "common/com_worker.h"
#include "common/fs_checkpoint.h"
#include "common/fs_save.h"
#include "common/fs_storage.h"

#include <cstdio>
#include <cstring>

namespace {

// Saves and restores games by turning a save name into a path and letting the game module behind
// ge write or read the file. A save runs from the console command into SV_SaveNamed, which puts a
// SaveNotice call on either side of the write. A load takes two steps: the caller asks which map
// the save needs, then passes that map to a load function, which starts it before the module reads
// the file. Both kinds of load meet in SV_RestoreSaveFile with their own notice phase, 2 for a
// plain save and 3 for a script save.
bool game_running() { return svs.initialized && sv.state == ss_game; }

void SV_SaveGame_f() {
    if (Cmd_Argc() != 2) {
        fprintf(stderr, "usage: save <name>\n");
        return;
    }
    SV_SaveNamed(Cmd_Argv(1));
}

// The map a save file needs, as the module reads it, resolved to a map that exists here;
// otherwise the failure line and an empty map.
bool module_save_map(const char *path, char *map, int size, const char *failure, const char *name) {
    char recorded[MAX_MAP_PATH] = "";
    if (SV_InitGameProgs() && ge->GetSaveMap && ge->GetSaveMap(path, recorded, sizeof(recorded))) {
        // The module fills this buffer, so the last byte is forced to zero before the text is read
        // as a string.
        recorded[sizeof(recorded) - 1] = '\0';
        if (recorded[0] && Com_ResolveMapArgument(recorded, map, size))
            return true;
    }
    map[0] = '\0';
    // The failure text is itself the format, so whatever a caller passes must consume exactly one
    // string argument, the name.
    fprintf(stderr, failure, name);
    return false;
}

bool script_save_path(const char *name, char path[FS_SAVE_PATH_SIZE]) {
    return name && FS_ScriptSaveExists(name) && FS_ScriptSavePath(name, path, FS_SAVE_PATH_SIZE) && path[0];
}

}  // namespace

void SV_SaveRegisterCommands() {
    if (!Cmd_Exists("save"))
        Cmd_AddCommand("save", SV_SaveGame_f);
}

bool SV_SavePath(const char *name, char *out) {
    // Emptied first, so a refused name leaves an empty string behind; out must have room for
    // FS_SAVE_PATH_SIZE bytes.
    out[0] = '\0';
    if (!name || !name[0] || strchr(name, '/') || strchr(name, '\\')) {
        fprintf(stderr, "save: invalid save name\n");
        return false;
    }
    FS_SavePath(name, out, FS_SAVE_PATH_SIZE);
    return out[0] != '\0';
}

bool SV_SaveNamed(const char *name) {
    if (!game_running() || !name || strlen(name) >= FS_SAVE_PATH_SIZE)
        return false;
    char path[FS_SAVE_PATH_SIZE];
    if (!SV_SavePath(name, path))
        return false;
    // Notice 0 comes before the write, and a false answer from the module stops the chain before
    // WriteGame is called. A module without SaveNotice goes straight to the write.
    if (!ge->WriteGame || (ge->SaveNotice && !ge->SaveNotice(0, name)) || !ge->WriteGame(path)) {
        fprintf(stderr, "save: failed to write %s\n", path);
        return false;
    }
    // Reached only after a successful write, so a failed save commits no checkpoint. If the
    // binding below fails, that is only reported, because the save file already exists and the
    // result stays true.
    Com_CommitLocalCheckpoint(name);
    if (!FS_BindScriptSaveScope(name))
        fprintf(stderr, "save: saved game but could not bind campaign zone storage\n");
    if (ge->SaveNotice)
        ge->SaveNotice(1, name);
    return true;
}

bool SV_GetSaveMap(const char *save_name, char *map, int size) {
    if (!map || size <= 0)
        return false;
    map[0] = '\0';
    char path[FS_SAVE_PATH_SIZE];
    return SV_SavePath(save_name, path) &&
           module_save_map(path, map, size, "load: save %s has no readable map identity\n", save_name);
}

bool SV_GetScriptSaveMap(const char *name, char *map, int size) {
    if (!map || size <= 0)
        return false;
    map[0] = '\0';
    char path[FS_SAVE_PATH_SIZE];
    // The zone's line names no save: "%.0s" takes the name and prints nothing.
    return script_save_path(name, path) &&
           module_save_map(path, map, size, "script load: saved zone has no valid map identity\n%.0s", name);
}

bool SV_RestoreSaveFile(const char *path, const char *name, const char *map, int32_t phase) {
    if (!map || !map[0])
        return false;
    SV_Map(map);
    if (!game_running())
        return false;
    if (ge->ReadGame && ge->ReadGame(path, name)) {
        if (ge->SaveNotice)
            ge->SaveNotice(phase, name);
        return true;
    }
    fprintf(stderr, "load: failed to read %s; restoring map baseline\n", path);
    // Starting the map again discards whatever the failed read had changed. The false result
    // therefore leaves the server on a plain start of this map.
    SV_Map(map);
    return false;
}

bool SV_LoadGame(const char *save_name, const char *map) {
    SV_WaitForWorker();
    char path[FS_SAVE_PATH_SIZE];
    return SV_SavePath(save_name, path) && SV_RestoreSaveFile(path, save_name, map, 2);
}

bool SV_LoadScriptGame(const char *name, const char *map) {
    char path[FS_SAVE_PATH_SIZE], recorded[MAX_MAP_PATH];
    // The map is read from the save again and compared exactly, so the caller must pass the
    // resolved path that SV_GetScriptSaveMap returned, not a shorter name for the same map.
    if (!map || !script_save_path(name, path) || !SV_GetScriptSaveMap(name, recorded, sizeof(recorded)) ||
        strcmp(recorded, map) != 0)
        return false;
    return SV_RestoreSaveFile(path, name, map, 3);
}
