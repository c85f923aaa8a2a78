// The filesystem's folders: share and user folders, the 16 loose game folders, start and
// shutdown, and the "path" command. The game-folder table is written only at start-up and
// shutdown, so reads of it take no lock.
#include "common/files.h"

#include <cstdio>
#include <cstring>

#include "common/common.h"
#include "common/fs_internal.h"
#include "common/fs_save.h"

// Keeps the share and user folders and builds the list of loose game folders from them. The share
// folder has to be set before FS_Init, which copies paths derived from it into gameDirs; a later
// change would not reach those copies. User files go to the user folder, or below the share folder
// when there is none. Shutdown empties the game folders but leaves both base folders set.
char fs_share_dir[MAX_OSPATH];
char fs_home_dir[MAX_OSPATH];
char gameDirs[FS_MAX_GAME_DIRS][MAX_OSPATH];

// The first existing folder wins: once one is set, further calls do nothing, so candidates can be
// tried in order of preference.
void FS_SetShareDirectory(const char *path) {
    if (fs_share_dir[0] || !path || !*path || !FS_DirectoryExists(path))
        return;
    snprintf(fs_share_dir, sizeof(fs_share_dir), "%s", path);
    FS_SetSaveShare(fs_share_dir);
}

void FS_SetHomeDirectory(const char *path) {
    if (!path || !*path || strlen(path) >= MAX_OSPATH || !FS_CreateDirectoryPath(path))
        return;
    snprintf(fs_home_dir, sizeof(fs_home_dir), "%s", path);
    FS_SetSaveHome(fs_home_dir);  // drops the script workspace and the cached save folder
}

const char *FS_BasePath() { return fs_share_dir[0] ? fs_share_dir : "share"; }
const char *FS_HomePath() { return fs_home_dir; }

int FS_UserPath(const char *name, char *buffer, int size) {
    if (!buffer || size <= 0 || !name)
        return 0;
    // With home "/h", "a.cfg" becomes "/h/a.cfg"; with no home and no share folder it becomes
    // "share/vorthane/a.cfg".
    const int n = fs_home_dir[0] ? snprintf(buffer, size_t(size), "%s/%s", fs_home_dir, name)
                                 : snprintf(buffer, size_t(size), "%s/%s/%s", FS_BasePath(), "vorthane", name);
    if (n < 0 || n >= size) {
        buffer[0] = '\0';  // a cut path would name some other file
        return 0;
    }
    return n;
}

int FS_ConfigPath(const char *name, char *buffer, int size) { return FS_UserPath(name, buffer, size); }

void FS_AddGameDirectory(const char *path) {
    if (!path || !*path)
        return;
    for (const auto &dir : gameDirs)
        if (dir[0] && strcasecmp(dir, path) == 0)
            return;
    // Takes the lowest free slot, so folders keep the order they were added in. With all 16 taken
    // the path is ignored.
    for (auto &dir : gameDirs) {
        if (!dir[0]) {
            snprintf(dir, sizeof(dir), "%.*s", MAX_OSPATH - 1, path);
            Com_Error(0, "Added game directory '%s'.\n", dir);
            return;
        }
    }
}

int FS_GameDirectories(char (*out)[MAX_OSPATH], int capacity) {
    int n = 0;
    for (const auto &dir : gameDirs) {
        if (!dir[0] || n >= capacity)
            continue;
        snprintf(out[n++], MAX_OSPATH, "%s", dir);
    }
    return n;
}

void FS_Init() {
    char path[MAX_OSPATH];
    // The suffix adds 9 characters, so a base of 246 still fits with its NUL and 247 is refused.
    if (snprintf(path, sizeof(path), "%s/%s", FS_BasePath(), "vorthane") >= int(sizeof(path)))
        Com_Error(0, "FS_Init: game directory path is too long: %s\n", FS_BasePath());
    else
        FS_AddGameDirectory(path);
    FS_AddGameDirectory(FS_BasePath());
}

void FS_Shutdown() {
    {
        rlock_guard guard(fs_lock);
        FS_ClearPriorityArchiveLocked();
        FS_ClearMapSourcesLocked();
        FS_CloseAllArchivesLocked();
    }
    for (auto &dir : gameDirs)
        dir[0] = '\0';
}

void Com_Path_f() {
    Com_Error(0, "Current search path:\n");
    for (const auto &dir : gameDirs)
        if (dir[0])
            Com_Error(0, "%s\n", dir);
    // Mounts can change while the game runs, so the slots and their names are read under the lock.
    rlock_guard guard(fs_lock);
    // Printed from slot 0 up, while reads search from the top slot down: the last archive listed
    // is searched first.
    for (int i = 0; i < FS_MAX_ARCHIVES; i++)
        if (archives[i])
            Com_Error(0, "%s\n", archiveNames[i]);
}
