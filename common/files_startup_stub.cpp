// Least filesystem that start-up needs before the archive search path exists: the share and
// user folders, up to 16 loose game folders, whole-file reads from them. No archive is mounted.
#include "common/files_startup_stub.h"

#include "common/cmd.h"
#include "common/fs_save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps two root paths and a fixed table of game folders, and answers whole-file reads by trying
// those folders in the order they were added. The roots have to be set first, because FS_Init
// builds its two table entries from whatever FS_BasePath returns at that moment. An empty first
// character marks an unset root or a free table slot, so the zero-initialised globals start out
// empty. Map listing and map lookup give fixed answers here.
char fs_share_dir[MAX_OSPATH];
char fs_home_dir[MAX_OSPATH];

namespace {
constexpr int kMaxGameDirs = 16;
char gameDirs[kMaxGameDirs][MAX_OSPATH];

// Case is ignored, so "/Games/Base" and "/games/base" count as one folder and the spelling added
// first stays.
bool same_path(const char *a, const char *b) { return strcasecmp(a, b) == 0; }
}  // namespace

bool FS_DirectoryExists(const char *path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool FS_CreateDirectoryPath(const char *path) {
    if (!path || !*path || strlen(path) >= MAX_OSPATH)
        return false;
    char buf[MAX_OSPATH];
    snprintf(buf, sizeof(buf), "%s", path);
    // Starting one character in keeps a leading slash from being cut to an empty path. For "/a/b"
    // the loop makes "/a" and the mkdir after it makes "/a/b".
    for (char *p = buf + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        mkdir(buf, 0777);
        *p = '/';
    }
    mkdir(buf, 0777);
    // The mkdir results are not used, since a level that already exists also makes mkdir fail;
    // write access to the full path decides instead.
    return access(buf, W_OK) == 0;
}

void FS_SetShareDirectory(const char *path) {
    // The first existing folder wins: once the share root is set, later calls change nothing.
    if (fs_share_dir[0] || !FS_DirectoryExists(path))
        return;
    snprintf(fs_share_dir, sizeof(fs_share_dir), "%s", path);
    FS_SetSaveShare(fs_share_dir);
}

void FS_SetHomeDirectory(const char *path) {
    if (!path || !*path || !FS_CreateDirectoryPath(path))
        return;
    snprintf(fs_home_dir, sizeof(fs_home_dir), "%s", path);
    FS_SetSaveHome(fs_home_dir);  // drops the script workspace and the cached save folder
}

const char *FS_BasePath() { return fs_share_dir[0] ? fs_share_dir : "share"; }
const char *FS_HomePath() { return fs_home_dir; }

int FS_UserPath(const char *name, char *buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    int n = fs_home_dir[0] ? snprintf(buffer, size, "%s/%s", fs_home_dir, name)
                           : snprintf(buffer, size, "%s/%s/%s", FS_BasePath(), "vorthane", name);
    if (n < 0 || n >= size) {
        buffer[0] = '\0';  // a cut path would name some other file
        return 0;
    }
    return n;
}

void FS_AddGameDirectory(const char *path) {
    if (!path || !*path)
        return;
    for (auto &dir : gameDirs) {
        if (dir[0] && same_path(dir, path))
            return;
    }
    // The duplicate check above has to cover the whole table before a slot is taken here. With all
    // 16 slots in use nothing is added.
    for (auto &dir : gameDirs) {
        if (!dir[0]) {
            snprintf(dir, sizeof(dir), "%s", path);
            fprintf(stderr, "Added game directory '%s'.\n", path);
            return;
        }
    }
}

void FS_Init() {
    char path[MAX_OSPATH];
    if (snprintf(path, sizeof(path), "%s/%s", FS_BasePath(), "vorthane") >= static_cast<int>(sizeof(path)))
        fprintf(stderr, "FS_Init: game directory path is too long: %s\n", FS_BasePath());
    else
        FS_AddGameDirectory(path);
    // The share folder goes in after its "vorthane" subfolder, so a file found in the subfolder
    // hides one of the same name here.
    FS_AddGameDirectory(FS_BasePath());
}

void FS_Shutdown() {
    for (auto &dir : gameDirs)
        dir[0] = '\0';
}

bool FS_AddDataDirectory(const char *folder) {
    if (!FS_DirectoryExists(folder))
        return false;
    FS_AddGameDirectory(folder);
    return true;
}

void *FS_ReadFile(const char *name, uint32_t *size) {
    if (size)
        *size = 0;
    if (!name || !*name)
        return nullptr;
    for (const auto &dir : gameDirs) {
        if (!dir[0])
            continue;
        char path[512];
        if (snprintf(path, sizeof(path), "%s/%s", dir, name) >= static_cast<int>(sizeof(path)))
            continue;
        for (char *p = path; *p; ++p) {
            if (*p == '\\')
                *p = '/';
        }
        FILE *f = fopen(path, "rb");
        if (!f)
            continue;
        struct stat st;
        // On Linux fopen can open a folder for reading, so the type is checked on the open file. A
        // refused entry only moves the search on to the next folder.
        if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= 0x7fffffff) {
            fclose(f);
            continue;
        }
        const size_t len = static_cast<size_t>(st.st_size);
        // The extra zero byte ends text for callers that treat it as a string. An empty file gives
        // a one-byte buffer, so it differs from the null of a missing file.
        auto *buf = static_cast<char *>(calloc(1, len + 1));
        const bool ok = buf && fread(buf, 1, len, f) == len;
        fclose(f);
        // A failed allocation or short read ends the search, so a later folder's copy is not
        // handed out in place of this one.
        if (!ok) {
            free(buf);
            return nullptr;
        }
        if (size)
            *size = static_cast<uint32_t>(len);
        return buf;
    }
    return nullptr;
}

void FS_FreeFile(void *buffer) { free(buffer); }

int FS_ListMaps(void (*)(const char *, void *), void *) { return 0; }

int FS_ResolveMapPath(const char *name, char *buffer, int size) {
    if (buffer && size > 0)
        buffer[0] = '\0';
    (void)name;
    return 1;  // without the archive search path no map can be found
}

void Com_Path_f() {
    fprintf(stderr, "Current search path:\n");
    for (const auto &dir : gameDirs) {
        if (dir[0])
            fprintf(stderr, "%s\n", dir);
    }
}

void Com_Dir_f() {
    fprintf(stderr, "dir: listing files needs the archive search path, which is not built yet\n");
}
