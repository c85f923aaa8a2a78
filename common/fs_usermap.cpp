// User map files: the validated paths of downloaded maps in the user folder, written through
// a ".part" file that one rename puts in place, so an older map survives any failed download.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fs_internal.h"

namespace {

int (*user_map_rename)(const char *, const char *) = rename;

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// The folders of a user-map path exist in some letter case already ("Maps/Download"): reuse
// those spellings, and create the rest as written.
std::string ResolveUnderHome(const std::string &relative) {
    std::string resolved = fs_home_dir;
    size_t start = 0;
    bool matching = true;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        char disk[FS_DISK_PATH];
        if (matching && FS_ResolveDiskPath(resolved.c_str(), part.c_str(), disk))
            resolved = disk;
        else {
            matching = false;
            resolved += "/" + part;
        }
    }
    return resolved;
}

bool MakeParentFolders(const char *disk_path) {
    std::string parent = disk_path;
    const size_t slash = parent.rfind('/');
    if (slash == std::string::npos)
        return false;
    parent.resize(slash);
    return FS_CreateDirectoryPath(parent.c_str());
}

}  // namespace

void FS_SetUserMapRenameHook(int (*rename_fn)(const char *, const char *)) {
    user_map_rename = rename_fn ? rename_fn : rename;
}

bool FS_UserMapPathValid(const char *path) {
    if (!path || !FS_FoldStartsWith(path, "maps") || !IsSlash(path[4]))
        return false;
    if (strlen(path) >= FS_USER_MAP_PATH_LIMIT || strstr(path, "..") || !FS_IsMapPath(path))
        return false;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; p++)
        if (*p < 0x20 || strchr(":*?\"<>|", *p))
            return false;
    return true;
}

bool FS_UserMapFiles(const char *path, char disk_path[MAX_OSPATH], char temp_path[MAX_OSPATH]) {
    if (!fs_home_dir[0] || !FS_UserMapPathValid(path))
        return false;
    std::string relative = path;
    for (char &c : relative)
        if (c == '\\')
            c = '/';
    const std::string disk = ResolveUnderHome(relative);
    if (disk.size() > FS_NORMALIZED_MAX || disk.size() + 5 > FS_NORMALIZED_MAX)
        return false;
    snprintf(disk_path, MAX_OSPATH, "%s", disk.c_str());
    snprintf(temp_path, MAX_OSPATH, "%s.part", disk.c_str());
    return true;
}

bool FS_UserMapDiskPath(const char *path, char *buffer, int size) {
    char disk[MAX_OSPATH], temp[MAX_OSPATH];
    if (!buffer || size <= 0 || !FS_UserMapFiles(path, disk, temp) || !MakeParentFolders(disk))
        return false;
    return snprintf(buffer, size_t(size), "%s", disk) < size;
}

FILE *FS_CreateUserMap(const char *path) {
    char disk[MAX_OSPATH], temp[MAX_OSPATH];
    if (!FS_UserMapFiles(path, disk, temp) || !MakeParentFolders(disk))
        return nullptr;
    return fopen(temp, "wb");
}

bool FS_CloseUserMap(const char *path, FILE *file, bool keep) {
    const bool closed = file && fclose(file) == 0;
    char disk[MAX_OSPATH], temp[MAX_OSPATH];
    if (!FS_UserMapFiles(path, disk, temp))
        return false;
    // rename(2) replaces an older map in one step: no moment without a map, and a failed
    // rename leaves the older one in place.
    if (closed && keep && user_map_rename(temp, disk) == 0)
        return true;
    unlink(temp);
    return false;
}

void FS_AddUserMapsDirectory() {
    if (!fs_home_dir[0])
        return;
    char path[MAX_OSPATH];
    if (snprintf(path, sizeof(path), "%s/Maps/Download", fs_home_dir) < int(sizeof(path)))
        FS_CreateDirectoryPath(path);
    FS_AddGameDirectory(fs_home_dir);
}
