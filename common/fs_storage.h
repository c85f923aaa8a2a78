// Script storage: the game module's private workspace under the save folder, named by a random
// scope id, with strict name rules so that no script can reach outside it or through a link.
#pragma once

#include <cstdint>

#include "common/fs_dirwalk.h"
#include "common/fs_save.h"

inline constexpr int FS_SCOPE_ID_SIZE = 33;           // 32 hexadecimal digits and the NUL
inline constexpr int FS_SCOPE_RANDOM_BYTES = 16;
inline constexpr int FS_SCRIPT_PART_MAX = 64;         // characters of one name part
inline constexpr int FS_SCRIPT_NAME_MAX = 200;        // characters of a whole name
inline constexpr int FS_SCRIPT_PARTS_MAX = 3;
inline constexpr uint64_t FS_SCRIPT_COPY_MAX = 512ull << 20;  // largest script save copied
inline constexpr const char *FS_SCRIPT_CAMPAIGN = "Carrowen";
inline constexpr const char *FS_SCRIPT_ZONES = "Zones";

// The scope id, or empty when no scope exists.
extern char fs_script_session[FS_SCOPE_ID_SIZE];

bool FS_GenerateScriptScopeId(char out[FS_SCOPE_ID_SIZE]);
const char *FS_ScriptScopeIdentity();
void FS_ResetScriptSaveScope();
bool FS_RemoveCurrentLiveWorkspace();

bool FS_ScriptRoot(char out[FS_SAVE_PATH_SIZE], bool create);
bool FS_ScriptWindowsDirectory(const char *prefix, bool create, char out[FS_SAVE_PATH_SIZE]);
bool FS_ParseScriptName(const char *name, bool folder, char prefix[FS_SAVE_PATH_SIZE], char file[FS_SAVE_PATH_SIZE]);
bool FS_ScriptSavePath(const char *name, char *out, int size);
bool FS_ScriptSaveExists(const char *name);
bool FS_ScriptCachePath(const char *name, char *out, int size);
bool FS_ScriptCacheReadPath(const char *name, char *out, int size);
bool FS_ScriptCopySave(const char *from, const char *to);
bool FS_ScriptRenameDirectory(const char *from, const char *to);
bool FS_ScriptRemoveDirectory(const char *name);

// Game imports 26 and 27.
bool PF_StoragePath(int type, int kind, const char *name, char *out, int size);
bool PF_EditStorage(int type, int kind, const char *name, const char *other);

// One name part by the storage rules (letters, digits, " -._", no device names, ...).
bool FS_ScriptNamePartValid(const char *part, int len);

// The live workspace (or a folder below it, '/'-separated prefix) opened as a directory.
// missing, when given, tells a level that is not there from one that is no plain directory.
FsFd FS_ScriptOpenDirectory(const char *prefix, bool create, char out[FS_SAVE_PATH_SIZE], bool *missing = nullptr);
// The save folder's "campaigns" folder, created when asked.
FsFd FS_ScriptOpenCampaigns(bool create, char out[FS_SAVE_PATH_SIZE], bool *missing = nullptr);
