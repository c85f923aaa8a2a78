// What the filesystem's own files share with each other and nothing else: archive pins,
// the map-source hook of the layered open, and the loose-file helpers.
#pragma once

#include <cstdint>

#include "common/files.h"
#include "common/fs_dirwalk.h"  // FS_FoldCompare, FS_FoldEqual, FS_FoldEndsWith

// A member taken from a mounted archive pins it: removing the archive meanwhile only retires
// it, and the last FS_CloseFile closes it. Callers hold fs_lock for the pin.
void FS_PinArchiveLocked(mpq_file_t *file, mpq_archive_t *archive);
bool FS_PinOnlyLocked(mpq_archive_t *archive);  // a read without a member handle
void FS_UnpinArchive(mpq_archive_t *archive);
// Drops every archive slot (retiring pinned ones); caller holds fs_lock.
void FS_CloseAllArchivesLocked();
// Clears the priority archive without closing it (it belongs to whoever set it); fs_lock held.
void FS_ClearPriorityArchiveLocked();

// Map sources (registered by the menu module); caller holds fs_lock.
mpq_file_t *FS_OpenFromMapSourcesLocked(const char *name);
void FS_ClearMapSourcesLocked();
mpq_archive_t *FS_FindMountedByFileNameLocked(const char *file_name);

// ASCII-only case folding, never the locale's.
inline char FS_FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool FS_FoldStartsWith(const char *text, const char *prefix);

struct fs_map_source_t {
    char archive[MAX_OSPATH];         // the archive's file name
    char list_member[MAX_OSPATH];
    char virtual_prefix[MAX_OSPATH];  // backslashes
    char member_prefix[MAX_OSPATH];   // backslashes
};
static_assert(sizeof(fs_map_source_t) == 1024);
extern fs_map_source_t map_archive_sources[FS_MAX_MAP_SOURCES];
extern int num_map_archive_sources;
mpq_file_t *FS_OpenFromMapSource(const fs_map_source_t &source, const char *name);
