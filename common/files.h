// The engine's filesystem: share and user folders, game folders, the 64 archive slots and
// the priority archive, layered reads (priority archive, archives from the top slot down, map
// sources, loose files), streams, finds, map lists and user map files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/mpq_archive.h"
#include "common/rlock.h"

inline constexpr int MAX_OSPATH = 256;
inline constexpr int FS_MAX_GAME_DIRS = 16;
inline constexpr int FS_MAX_ARCHIVES = 64;
inline constexpr int FS_DISK_PATH = 512;
inline constexpr uint32_t FS_NORMALIZED_MAX = 255;
inline constexpr uint32_t FS_READ_CHUNK = 65536;
inline constexpr int FS_MAX_MAP_SOURCES = 32;
inline constexpr int FS_MAX_MAPS = 4096;
inline constexpr uint32_t FS_MAP_LIST_MAX_BYTES = 65536;
inline constexpr int FS_USER_MAP_PATH_LIMIT = 224;
inline constexpr int FS_DIR_PATTERN_LIMIT = 512;

extern char fs_share_dir[MAX_OSPATH];
extern char fs_home_dir[MAX_OSPATH];
extern char gameDirs[FS_MAX_GAME_DIRS][MAX_OSPATH];
extern mpq_archive_t *archives[FS_MAX_ARCHIVES];
extern char archiveNames[FS_MAX_ARCHIVES][MAX_OSPATH];
extern mpq_archive_t *priority_archive;
extern recursive_lock_t fs_lock;

// Folders and mounting.
void FS_SetShareDirectory(const char *path);
void FS_SetHomeDirectory(const char *path);
const char *FS_BasePath();  // the share folder, or "share" when none was found
const char *FS_HomePath();  // the user folder; empty when there is none
int FS_UserPath(const char *name, char *buffer, int size);
int FS_ConfigPath(const char *name, char *buffer, int size);
void FS_Init();
void FS_Shutdown();
void FS_AddGameDirectory(const char *path);
bool FS_AddDataDirectory(const char *folder);
mpq_archive_t *FS_AddArchive(const char *path);
mpq_archive_t *FS_AddArchiveLocked(const char *path);
void FS_RemoveArchive(mpq_archive_t *archive);
// FS_RemoveArchive for an archive opened over `bytes` (a buffer of FS_ReadFile): the buffer is
// freed with the archive, so at the last FS_CloseFile when a member of it is still open.
void FS_RemoveMemoryArchive(mpq_archive_t *archive, void *bytes);
void FS_SetPriorityArchive(mpq_archive_t *archive);
mpq_archive_t *FS_GetPriorityArchive();
bool FS_IsArchiveMounted(const char *name);
int FS_ComparePaths(const char *a, const char *b);
bool FS_ArchiveFileVisible(const char *archive_path, const char *name);
bool FS_IsFontPath(const char *name);
int FS_GameDirectories(char (*out)[MAX_OSPATH], int capacity);
void Com_Path_f();

// Reading.
mpq_file_t *FS_OpenFile(const char *name);
mpq_file_t *FS_OpenFileLayered(const char *name, bool use_priority);
void FS_CloseFile(mpq_file_t *file);
bool FS_FileExists(const char *name);
// Whole-file reads: a heap buffer with a NUL after the data; the size excludes it.
void *FS_ReadFile(const char *name, uint32_t *size);
// FS_ReadFile with a ceiling on an archive member's size, for reads of one kind of file: a
// member above it is refused with one line naming the kind ("a configuration file"), before
// anything is allocated. Loose files are read as they are.
void *FS_ReadFileCapped(const char *name, uint32_t *size, uint32_t cap, const char *kind);
// Ceilings by kind: a map file or an archive inside an archive, and one member of a map (the
// largest real ones, terrain and path map of the largest map, take a few MiB).
inline constexpr uint32_t FS_ARCHIVE_READ_MAX = MPQ_NESTED_ARCHIVE_MAX;
inline constexpr uint32_t FS_MAP_MEMBER_MAX = 32u << 20;
uint32_t FS_ReadFileQ3(const char *name, void **buffer);  // 0xFFFFFFFF when nothing was read
void FS_FreeFile(void *buffer);
void *FS_ReadPriorityFile(const char *name, uint32_t *size);
void FS_ReadFileAll(const char *name, void (*callback)(const void *data, uint32_t size, void *context),
                    void *context);
void *FS_MmapFile(const char *name, uint32_t *size);
void FS_MunmapFile(void *buffer);
void *FS_ReadLooseFile(const char *name, uint32_t *size, uint32_t extra);
bool FS_ResolveLoosePath(const char *name, char *buffer, int size);
bool FS_LooseFileTime(const char *name, int64_t *time);
bool FS_ExtractFile(const char *name, const char *disk_path);

struct fs_stream_t {
    FILE *file;
    mpq_file_t *member;
    uint32_t size;
};
bool FS_OpenStream(const char *name, fs_stream_t *stream);
bool FS_ReadStream(fs_stream_t *stream, uint32_t offset, void *buffer, uint32_t length);
bool FS_CrcStream(fs_stream_t *stream, uint32_t *crc);
void FS_CloseStream(fs_stream_t *stream);

struct asset_request_t {
    void *data;
    uint32_t size;
    void (*callback)(const void *data, uint32_t size, void *context);
    void *context;
};
bool PF_AccessAsset(const char *path, int kind, asset_request_t *record);

// Path utilities.
void FS_NormalizePath(const char *path, char *out, uint32_t size);
int FS_MakeDiskPath(const char *folder, const char *name, char out[FS_DISK_PATH]);
bool FS_PathHasExtension(const char *path, const char *extension);
bool FS_CreateDirectoryPath(const char *path);
bool FS_DirectoryExists(const char *path);
void FS_ForEachDiskEntry(const char *folder,
                         void (*visitor)(const char *name, const char *disk_path, bool is_folder, bool is_file,
                                         void *context),
                         void *context);
// A game path from outside may not climb out of its folder: no ".." part, not absolute.
bool FS_GamePathIsSafe(const char *name);
// The disk path of folder + game path, letter case resolved against what is on disk (exact
// first, then each component with ASCII folding). False when nothing matches.
bool FS_ResolveDiskPath(const char *folder, const char *name, char out[FS_DISK_PATH]);
// Opens an existing regular file only (no FIFO or device); nullptr otherwise.
FILE *FS_OpenRegularFile(const char *disk_path);

// Map sources, finds, map lists and user maps.
void FS_RegisterArchiveMapSource(const char *archive_path, const char *list_member, const char *virtual_prefix,
                                 const char *member_prefix);

struct mpq_find_t;
struct mpq_find_data_t;
struct fs_find_t;
fs_find_t *FS_FindFirstFile(const char *mask, mpq_find_data_t *result);
bool FS_FindNextFile(fs_find_t *find, mpq_find_data_t *result);
fs_find_t *FS_FindFirstFileLocked(const char *mask, mpq_find_data_t *result);
bool FS_FindAdvance(fs_find_t *find, mpq_find_data_t *result);
bool FS_FindClose(fs_find_t *find);
void Com_Dir_f();

bool FS_IsMapPath(const char *path);
bool FS_MapBaseEquals(const char *path, const char *name);
int FS_CompareMapPaths(const char *a, const char *b);
int FS_ListMaps(void (*callback)(const char *path, void *context), void *context);
int FS_ResolveMapPath(const char *name, char *buffer, int size);  // 0 found, 1 missing, 2 ambiguous

bool FS_UserMapPathValid(const char *path);
bool FS_UserMapFiles(const char *path, char disk_path[MAX_OSPATH], char temp_path[MAX_OSPATH]);
bool FS_UserMapDiskPath(const char *path, char *buffer, int size);
FILE *FS_CreateUserMap(const char *path);
bool FS_CloseUserMap(const char *path, FILE *file, bool keep);
void FS_AddUserMapsDirectory();
// Test seam: replaces rename(2) when a finished download is moved into place.
void FS_SetUserMapRenameHook(int (*rename_fn)(const char *from, const char *to));
