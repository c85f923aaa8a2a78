// Loose files: path utilities, the letter-case resolver and reads from the game folders.
// Game paths come in any letter case with either separator, while Linux names are exact: a
// path is tried as written first, then one component at a time with ASCII case folding.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/common.h"
#include "common/fs_internal.h"

namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The entry of `dir` whose name folds to `part`; the exact spelling wins, then the
// smallest name in byte order so that the choice does not depend on the listing order.
bool FindFolded(const std::string &dir, const std::string &part, std::string &found) {
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d)
        return false;
    bool any = false;
    while (dirent *e = readdir(d)) {
        if (!FS_FoldEqual(e->d_name, part.c_str()))
            continue;
        if (!any || strcmp(e->d_name, found.c_str()) < 0)
            found = e->d_name;
        any = true;
    }
    closedir(d);
    return any;
}

}  // namespace

bool FS_FoldStartsWith(const char *text, const char *prefix) {
    for (; *prefix; text++, prefix++)
        if (!*text || FS_FoldChar(*text) != FS_FoldChar(*prefix))
            return false;
    return true;
}

// The extension is compared as a plain suffix, so it needs its dot: "map" would also match
// "roadmap".
bool FS_PathHasExtension(const char *path, const char *extension) {
    return path && extension && FS_FoldEndsWith(path, extension);
}

void FS_NormalizePath(const char *path, char *out, uint32_t size) {
    if (!out || size == 0)
        return;
    const size_t len = strlen(path);
    const uint32_t limit = std::min<uint32_t>(FS_NORMALIZED_MAX, size - 1);
    if (len > limit)
        Com_Error(0, "FS_NormalizePath: path truncated to %u bytes: %s\n", limit, path);
    const size_t n = std::min<size_t>(len, limit);
    for (size_t i = 0; i < n; i++)
        out[i] = path[i] == '/' ? '\\' : path[i];
    out[n] = 0;
}

// Backslashes are changed only after the folder part, since one in the folder may belong to a real
// Linux name. Folder "/g" with "Units\a.txt" gives "/g/Units/a.txt" and returns 14. A path that
// does not fit leaves out empty and returns -1.
int FS_MakeDiskPath(const char *folder, const char *name, char out[FS_DISK_PATH]) {
    const int n = snprintf(out, FS_DISK_PATH, "%s/%s", folder, name);
    if (n < 0 || n >= FS_DISK_PATH) {
        out[0] = 0;
        return -1;
    }
    for (char *p = out + strlen(folder) + 1; *p; p++)
        if (*p == '\\')
            *p = '/';
    return n;
}

bool FS_GamePathIsSafe(const char *name) {
    if (!name || IsSlash(name[0]))
        return false;
    const char *part = name;
    for (const char *p = name;; p++) {
        if (*p == 0 || IsSlash(*p)) {
            // Only a component of exactly two dots is refused: in "Maps\..\x" part is at 5 and p
            // at 7. Names such as "a..b" or "..." pass.
            if (p - part == 2 && part[0] == '.' && part[1] == '.')
                return false;
            if (*p == 0)
                return true;
            part = p + 1;
        }
    }
}

// The walk settles on one entry per level and does not go back: with only "UNITS" and "Units" on
// disk, "units\a.txt" is looked for in "UNITS" alone. After false, out may still hold the path as
// written, so callers must go by the result.
bool FS_ResolveDiskPath(const char *folder, const char *name, char out[FS_DISK_PATH]) {
    if (FS_MakeDiskPath(folder, name, out) < 0)
        return false;
    if (Exists(out))
        return true;
    std::string resolved = folder;
    std::string part;
    for (const char *p = name;; p++) {
        if (*p && !IsSlash(*p)) {
            part += *p;
            continue;
        }
        // Empty components are skipped, so doubled separators collapse. The terminating NUL also
        // gets here, which is how the last component is handled.
        if (!part.empty()) {
            std::string next = resolved + "/" + part;
            if (!Exists(next)) {
                std::string found;
                if (!FindFolded(resolved, part, found))
                    return false;
                next = resolved + "/" + found;
            }
            resolved = next;
            part.clear();
        }
        if (!*p)
            break;
    }
    if (resolved.size() >= FS_DISK_PATH)
        return false;
    memcpy(out, resolved.c_str(), resolved.size() + 1);
    return true;
}

FILE *FS_OpenRegularFile(const char *disk_path) {
    // Non-blocking so a FIFO cannot hang the open; anything but a regular file is refused.
    const int fd = open(disk_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // Tests the open descriptor, not the path, so the file checked is the file that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    // The flag was needed only for the open; reads through the FILE use ordinary blocking mode.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *f = fdopen(fd, "rb");
    // On success the FILE owns fd and fclose closes it; when fdopen fails, fd is still ours to
    // close.
    if (!f)
        close(fd);
    return f;
}

bool FS_DirectoryExists(const char *path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes each level in turn: "/a/b" calls mkdir for "/a", then "/a/b". The mkdir results are
// ignored because a level that exists fails with EEXIST; the final check decides, and it also
// requires write access.
bool FS_CreateDirectoryPath(const char *path) {
    if (!path || !*path || strlen(path) >= MAX_OSPATH)
        return false;
    char buf[MAX_OSPATH];
    snprintf(buf, sizeof(buf), "%s", path);
    for (char *p = buf + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        mkdir(buf, 0777);
        *p = '/';
    }
    mkdir(buf, 0777);
    return FS_DirectoryExists(buf) && access(buf, W_OK) == 0;
}

void FS_ForEachDiskEntry(const char *folder,
                         void (*visitor)(const char *, const char *, bool, bool, void *), void *context) {
    DIR *d = opendir(folder);
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        char path[FS_DISK_PATH];
        if (snprintf(path, sizeof(path), "%s/%s", folder, e->d_name) >= int(sizeof(path)))
            continue;
        // A link is never a folder here, so no walk can loop through one.
        struct stat lst, st;
        if (lstat(path, &lst) != 0)
            continue;
        const bool is_folder = S_ISDIR(lst.st_mode);
        // A link to a regular file counts as a file, but a link to a folder sets neither flag. The
        // visitor is still called for such entries, so it must test both flags.
        const bool is_file = S_ISREG(lst.st_mode) || (S_ISLNK(lst.st_mode) && stat(path, &st) == 0 && S_ISREG(st.st_mode));
        visitor(e->d_name, path, is_folder, is_file, context);
    }
    closedir(d);
}

// Returns a zero-filled heap buffer of len + extra + 1 bytes, so a NUL follows the data: 10 bytes
// with extra 4 take 15, and *size is 10. An empty file gives a non-null buffer with size 0, which
// keeps it distinct from failure. The caller frees the buffer.
void *FS_ReadLooseFile(const char *name, uint32_t *size, uint32_t extra) {
    if (size)
        *size = 0;
    if (!name || !*name || !FS_GamePathIsSafe(name))
        return nullptr;
    for (const auto &dir : gameDirs) {
        if (!dir[0])
            continue;
        char path[FS_DISK_PATH];
        if (!FS_ResolveDiskPath(dir, name, path))
            continue;
        FILE *f = FS_OpenRegularFile(path);
        if (!f)
            continue;
        struct stat st;
        // Summed in 64 bits so that the length is known to fit the 32-bit size; a larger file is
        // passed over for the next folder.
        if (fstat(fileno(f), &st) != 0 || uint64_t(st.st_size) + extra >= 0xFFFFFFFFull) {
            fclose(f);
            continue;
        }
        const size_t len = size_t(st.st_size);
        auto *buf = static_cast<uint8_t *>(calloc(1, len + extra + 1));
        const bool ok = buf && fread(buf, 1, len, f) == len;
        fclose(f);
        // Once a folder has supplied the file, a failed allocation or read ends the search instead
        // of falling through to a later folder's copy.
        if (!ok) {
            free(buf);
            return nullptr;
        }
        if (size)
            *size = uint32_t(len);
        return buf;
    }
    return nullptr;
}

bool FS_ResolveLoosePath(const char *name, char *buffer, int size) {
    if (!name || !*name || !buffer || size <= 0 || !FS_GamePathIsSafe(name))
        return false;
    std::string upper = name;
    const size_t base = size_t(BaseNamePtr(name) - name);
    for (size_t i = base; i < upper.size(); i++)
        if (upper[i] >= 'a' && upper[i] <= 'z')
            upper[i] = char(upper[i] - 'a' + 'A');
    // The name as written is tried in all game folders before the form with an upper-case base
    // name ("a.txt" becomes "A.TXT"), so spelling takes precedence over folder order. A path too
    // long for buffer is passed over and the search goes on.
    for (const std::string &candidate : {std::string(name), upper}) {
        for (const auto &dir : gameDirs) {
            if (!dir[0])
                continue;
            char path[FS_DISK_PATH];
            struct stat st;
            if (FS_ResolveDiskPath(dir, candidate.c_str(), path) && stat(path, &st) == 0 && S_ISREG(st.st_mode) &&
                snprintf(buffer, size_t(size), "%s", path) < size)
                return true;
        }
    }
    return false;
}

bool FS_LooseFileTime(const char *name, int64_t *time) {
    if (!name || !time)
        return false;
    char path[FS_DISK_PATH];
    // Falls back to the name itself, so a path outside the game folders, absolute or relative to
    // the working directory, also works.
    const char *disk = FS_ResolveLoosePath(name, path, sizeof(path)) ? path : name;
    struct stat st;
    if (stat(disk, &st) != 0)
        return false;
    *time = int64_t(st.st_mtime);
    return true;
}

// Reads the whole file into the heap; nothing is mapped, so later changes on disk do not show.
// FS_MunmapFile is the matching release and accepts null.
void *FS_MmapFile(const char *name, uint32_t *size) { return FS_ReadLooseFile(name, size, 0); }

void FS_MunmapFile(void *buffer) { free(buffer); }
