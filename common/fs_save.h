// The save folder, the save list and save deletion: where ".sav" files live, newest first.
// The filesystem hands its user and share folders here; everything else is built on first use.
#pragma once

#include <cstdint>

#include "common/fs_dirwalk.h"

inline constexpr int FS_SAVE_PATH_SIZE = 256;  // every save-area path fits in 255 characters
inline constexpr const char *FS_SAVE_EXTENSION = ".sav";
inline constexpr int FS_SAVE_EXTENSION_LEN = 4;

// The save folder; built on first need, emptied when the user folder changes.
extern char fs_save_dir[FS_SAVE_PATH_SIZE];

// Called by FS_SetShareDirectory with the share folder it took.
void FS_SetSaveShare(const char *share_dir);
// Called by FS_SetHomeDirectory once it made path the user folder (empty: none): drops the
// current script workspace and its scope, then empties the cached save folder.
void FS_SetSaveHome(const char *home_dir);
// The user folder as last handed over (may be empty) and the share folder ("share" when unset).
const char *FS_SaveHome();
const char *FS_SaveShare();

bool FS_EnsureSaveDirectory();
// "<save folder>/<name>.sav" (".sav" not doubled); a file on disk that differs only in letter
// case is named as it is on disk. out is empty for a bad name or no folder; the path's length.
int FS_SavePath(const char *name, char *out, uint32_t size);
int FS_VisitSaveNames(void (*fn)(const char *name, void *user), void *user);
int FS_ListSaves(char *out, int size);
bool FS_DeleteSave(const char *name);
// Game import 28: kind 0 the maps, kind 1 the saves; the number visited.
int PF_VisitCatalog(int kind, void (*fn)(const char *name, void *user), void *user);

// The save folder opened as a directory (built when needed); path gets its text.
FsFd FS_OpenSaveDirectory(char path[FS_SAVE_PATH_SIZE]);
