// Filesystem entry points that start-up, configuration and the map commands call.
// Least form until the search-path code lands in files.cpp: game folders and loose files only.
#pragma once

#include <cstdint>

inline constexpr int MAX_OSPATH = 256;

extern char fs_share_dir[MAX_OSPATH];
extern char fs_home_dir[MAX_OSPATH];

void FS_SetShareDirectory(const char *path);
void FS_SetHomeDirectory(const char *path);
const char *FS_BasePath();  // the share folder, or "share" when none was found
const char *FS_HomePath();  // the user folder; empty when there is none
int FS_UserPath(const char *name, char *buffer, int size);
bool FS_CreateDirectoryPath(const char *path);
bool FS_DirectoryExists(const char *path);

void FS_Init();
void FS_Shutdown();
void FS_AddGameDirectory(const char *path);
bool FS_AddDataDirectory(const char *folder);

// Whole-file read through the search path; NUL-terminated heap buffer, size excludes the NUL.
void *FS_ReadFile(const char *name, uint32_t *size);
void FS_FreeFile(void *buffer);

int FS_ListMaps(void (*fn)(const char *path, void *user), void *user);
int FS_ResolveMapPath(const char *name, char *buffer, int size);  // 0 found, 1 missing, 2 ambiguous

void Com_Path_f();
void Com_Dir_f();
