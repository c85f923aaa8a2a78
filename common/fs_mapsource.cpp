// Map sources: maps that live inside a mounted archive under a member prefix and are shown
// under a virtual prefix (registered by the menu module). fs_lock guards the table.
#include <cstring>

#include "common/fs_internal.h"

// Keeps a fixed table of sources and serves a virtual name by swapping its prefix for the member
// prefix and opening the result in the source's archive. The archive is looked up by file name on
// each open, so a source may be registered before its archive is mounted and serves nothing until
// then. Registration takes fs_lock itself; the open functions and the clear rely on the caller
// holding it.
fs_map_source_t map_archive_sources[FS_MAX_MAP_SOURCES];
int num_map_archive_sources;

namespace {
void CopyBackslashed(char *dst, const char *src) {
    size_t i = 0;
    for (; src[i] && i < MAX_OSPATH - 1; i++)
        dst[i] = src[i] == '/' ? '\\' : src[i];
    dst[i] = 0;
}
}  // namespace

void FS_RegisterArchiveMapSource(const char *archive_path, const char *list_member, const char *virtual_prefix,
                                 const char *member_prefix) {
    if (!archive_path || !list_member || !virtual_prefix || !member_prefix || !*archive_path || !*list_member)
        return;
    const char *file = BaseNamePtr(archive_path);
    if (strlen(file) >= MAX_OSPATH || strlen(list_member) >= MAX_OSPATH || strlen(virtual_prefix) >= MAX_OSPATH ||
        strlen(member_prefix) >= MAX_OSPATH)
        return;
    rlock_guard guard(fs_lock);
    fs_map_source_t *slot = nullptr;
    // Archive file name and list member together are the key: registering the same pair again only
    // replaces the two prefixes.
    for (int i = 0; i < num_map_archive_sources && !slot; i++)
        if (FS_FoldEqual(map_archive_sources[i].archive, file) &&
            FS_FoldEqual(map_archive_sources[i].list_member, list_member))
            slot = &map_archive_sources[i];
    if (!slot) {
        if (num_map_archive_sources >= FS_MAX_MAP_SOURCES)
            return;
        slot = &map_archive_sources[num_map_archive_sources++];
        snprintf(slot->archive, MAX_OSPATH, "%s", file);
        snprintf(slot->list_member, MAX_OSPATH, "%s", list_member);
    }
    CopyBackslashed(slot->virtual_prefix, virtual_prefix);
    CopyBackslashed(slot->member_prefix, member_prefix);
}

mpq_file_t *FS_OpenFromMapSource(const fs_map_source_t &s, const char *name) {
    char normal[MAX_OSPATH];
    FS_NormalizePath(name, normal, sizeof(normal));
    const size_t vlen = strlen(s.virtual_prefix);
    // An empty virtual prefix serves nothing, and a name equal to the prefix is refused because no
    // member name would be left.
    if (!vlen || strlen(normal) <= vlen || !FS_FoldStartsWith(normal, s.virtual_prefix))
        return nullptr;
    mpq_archive_t *a = FS_FindMountedByFileNameLocked(s.archive);
    if (!a)
        return nullptr;
    char member[MAX_OSPATH];
    // With virtual prefix "Maps\X\" and member prefix "m\", "Maps\X\a.vrm" becomes "m\a.vrm". A
    // name that does not fit is refused, since a cut one could open another member.
    if (snprintf(member, sizeof(member), "%s%s", s.member_prefix, normal + vlen) >= int(sizeof(member)))
        return nullptr;
    mpq_file_t *f = nullptr;
    if (!SFileOpenFileEx(a, member, 0, &f))
        return nullptr;
    FS_PinArchiveLocked(f, a);
    return f;
}

mpq_file_t *FS_OpenFromMapSourcesLocked(const char *name) {
    // Sources are tried in the order of registration, and the first that has the member wins.
    for (int i = 0; i < num_map_archive_sources; i++)
        if (mpq_file_t *f = FS_OpenFromMapSource(map_archive_sources[i], name))
            return f;
    return nullptr;
}

void FS_ClearMapSourcesLocked() {
    memset(map_archive_sources, 0, sizeof(map_archive_sources));
    num_map_archive_sources = 0;
}
