// Save folder, save list and save deletion.
// Saves are listed newest first (equal times by name, letter case ignored); nothing is cached.
#include "common/fs_save.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/common.h"
#include "common/files.h"
#include "common/fs_checkpoint.h"
#include "common/fs_storage.h"

// Settles the folder where saves live, and builds save paths, lists saves and deletes them there.
// FS_EnsureSaveDirectory picks the folder on first use, from the home directory or else below the
// share directory, and keeps it in fs_save_dir until FS_SetSaveHome clears it. Home and share
// should therefore be set before the first path, listing or deletion, all of which go through that
// choice.
char fs_save_dir[FS_SAVE_PATH_SIZE];

namespace {
char fs_save_home[FS_SAVE_PATH_SIZE];
char fs_save_share[FS_SAVE_PATH_SIZE];

struct save_entry_t {
    std::string name;  // file name without its last four characters
    int64_t mtime;     // nanoseconds; 0 when the status cannot be read
};

bool FS_CompareSaveEntries(const save_entry_t &a, const save_entry_t &b) {
    if (a.mtime != b.mtime)
        return a.mtime > b.mtime;
    int c = FS_FoldCompare(a.name.c_str(), b.name.c_str());
    if (c != 0)
        return c < 0;
    return a.name < b.name;  // names equal but for case: still a fixed order
}

// A save name may not leave the save folder.
bool FS_SaveNameIsBasename(const char *name) {
    // Both kinds of slash are refused wherever they stand, as are "", "." and ".."; a name such as
    // "a..b" passes.
    return name[0] && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '/') &&
           !strchr(name, '\\');
}

struct save_collect_t {
    std::vector<save_entry_t> *list;
};

bool FS_CollectSaveEntry(const char *name, const struct stat &lst, void *user) {
    auto *c = static_cast<save_collect_t *>(user);
    size_t len = strlen(name);
    // The name must be longer than the extension, or the entry would be listed with an empty name.
    if (len <= static_cast<size_t>(FS_SAVE_EXTENSION_LEN) || !FS_FoldEndsWith(name, FS_SAVE_EXTENSION))
        return true;
    struct stat st = lst;
    int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (S_ISLNK(lst.st_mode)) {  // a link to a save counts as that save
        char path[FS_SAVE_PATH_SIZE * 2];
        snprintf(path, sizeof(path), "%s/%s", fs_save_dir, name);
        // A link whose target is missing is left out of the list.
        if (stat(path, &st) != 0)
            return true;
        mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    if (!S_ISREG(st.st_mode))
        return true;
    try {
        // When memory runs out only this entry is lost; those already collected stay valid and are
        // still listed.
        c->list->push_back({std::string(name, len - FS_SAVE_EXTENSION_LEN), mtime});
    } catch (const std::bad_alloc &) {
        Com_Error(0, "FS_ListSaves: cannot grow save-entry list for %s\n", name);
    }
    return true;
}
}  // namespace

void FS_SetSaveShare(const char *share_dir) { snprintf(fs_save_share, sizeof(fs_save_share), "%s", share_dir ? share_dir : ""); }

void FS_SetSaveHome(const char *home_dir) {
    FS_ResetScriptSaveScope();  // the workspace lies under the old save folder
    snprintf(fs_save_home, sizeof(fs_save_home), "%s", home_dir ? home_dir : "");
    // An empty path makes the next FS_EnsureSaveDirectory choose again from the new home.
    fs_save_dir[0] = 0;
}

const char *FS_SaveHome() { return fs_save_home; }
const char *FS_SaveShare() { return fs_save_share[0] ? fs_save_share : "share"; }

bool FS_EnsureSaveDirectory() {
    if (fs_save_dir[0])
        return true;
    if (fs_save_home[0]) {
        if (snprintf(fs_save_dir, sizeof(fs_save_dir), "%s/saves", fs_save_home) >= static_cast<int>(sizeof(fs_save_dir)))
            fs_save_dir[sizeof(fs_save_dir) - 1] = 0;  // cut at 255 characters
        // The result is ignored because the call also fails when the folder already exists; the
        // checks below decide. It creates only the last level, so the home directory itself must
        // exist.
        mkdir(fs_save_dir, 0777);
        struct stat st;
        if (stat(fs_save_dir, &st) != 0 || !S_ISDIR(st.st_mode) || access(fs_save_dir, W_OK) != 0)
            fs_save_dir[0] = 0;
    }
    if (!fs_save_dir[0]) {
        Com_Error(0, "FS_EnsureSaveDirectory: no writable home path, using the portable game directory\n");
        // With no share set this gives "share/vorthane/saves", relative to the working directory.
        int n = snprintf(fs_save_dir, sizeof(fs_save_dir), "%s/%s/saves", FS_SaveShare(), "vorthane");
        if (n >= static_cast<int>(sizeof(fs_save_dir)))
            Com_Error(0, "FS_EnsureSaveDirectory: portable save path is too long\n");
        mkdir(fs_save_dir, 0777);
    }
    return fs_save_dir[0] != 0;
}

// The path is filled in only when a folder could be settled, so test the returned handle before
// using it.
FsFd FS_OpenSaveDirectory(char path[FS_SAVE_PATH_SIZE]) {
    if (!FS_EnsureSaveDirectory())
        return FsFd();
    snprintf(path, FS_SAVE_PATH_SIZE, "%s", fs_save_dir);
    return FS_DirOpenPath(fs_save_dir);
}

// Returns the length of the path, or 0 with an empty out on failure. The name may come with or
// without the save extension; both forms lead to the same file.
int FS_SavePath(const char *name, char *out, uint32_t size) {
    if (!out || size == 0)
        return 0;
    out[0] = 0;
    if (!name || !FS_SaveNameIsBasename(name) || !FS_EnsureSaveDirectory())
        return 0;
    char file[FS_ENTRY_NAME_MAX];
    int flen = snprintf(file, sizeof(file), "%s%s", name, FS_FoldEndsWith(name, FS_SAVE_EXTENSION) ? "" : FS_SAVE_EXTENSION);
    if (flen >= static_cast<int>(sizeof(file)))
        return 0;
    char dir[FS_SAVE_PATH_SIZE];
    FsFd dirfd = FS_OpenSaveDirectory(dir);
    char actual[FS_ENTRY_NAME_MAX];
    struct stat st;
    // When the lookup answers 1, the entry name it reports replaces the one built above, so the
    // path uses the spelling on disk. Otherwise the built name stands, as for a save that does not
    // exist yet.
    if (dirfd.ok() && FS_DirLookup(dirfd.get(), file, actual, &st) == 1)
        memcpy(file, actual, sizeof(file));
    int n = snprintf(out, size, "%s/%s", fs_save_dir, file);
    if (n < 0 || static_cast<uint32_t>(n) >= size) {
        out[0] = 0;  // a cut path would name some other file
        return 0;
    }
    return n;
}

// Returns the number of saves even when fn is null. The names passed to fn belong to the local
// list and are valid only during the call.
int FS_VisitSaveNames(void (*fn)(const char *name, void *user), void *user) {
    char dir[FS_SAVE_PATH_SIZE];
    FsFd dirfd = FS_OpenSaveDirectory(dir);
    if (!dirfd.ok())
        return 0;
    std::vector<save_entry_t> list;
    save_collect_t collect{&list};
    FS_DirForEach(dirfd.get(), FS_CollectSaveEntry, &collect);
    std::sort(list.begin(), list.end(), FS_CompareSaveEntries);
    if (fn)
        for (const save_entry_t &e : list)
            fn(e.name.c_str(), user);
    return static_cast<int>(list.size());
}

namespace {
struct save_text_list_t {
    char *out;
    int size;
    int used;
    int count;
    bool full;
};

void FS_AppendSaveName(const char *name, void *user) {
    auto *l = static_cast<save_text_list_t *>(user);
    // Once one name did not fit, later ones are skipped even if shorter, so the text holds the
    // newest saves without a gap.
    if (l->full)
        return;
    int need = static_cast<int>(strlen(name)) + 1;
    // Names are stored one after another, each with its NUL, and an extra NUL ends the list. With
    // size 8, "ab" and "cd" take 3 bytes each; "e" then needs 2 of the 2 left and is refused, as
    // no byte would remain for the end.
    if (need >= l->size - l->used) {  // the closing NUL must still fit
        l->full = true;
        return;
    }
    memcpy(l->out + l->used, name, need);
    l->used += need;
    l->out[l->used] = 0;
    ++l->count;
}
}  // namespace

int FS_ListSaves(char *out, int size) {
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    save_text_list_t list{out, size, 0, 0, false};
    FS_VisitSaveNames(FS_AppendSaveName, &list);
    return list.count;
}

bool FS_DeleteSave(const char *name) {
    if (!name || !FS_SaveNameIsBasename(name)) {
        Com_Error(0, "FS_DeleteSave: invalid save basename\n");
        return false;
    }
    char path[FS_SAVE_PATH_SIZE];
    if (FS_SavePath(name, path, sizeof(path)) <= 0)
        return false;
    // If the save is a symbolic link, this removes the link and not the file it points to.
    if (unlink(path) != 0) {
        Com_Error(0, "FS_DeleteSave: cannot remove %s: %s\n", path, strerror(errno));
        return false;
    }
    char groups[FS_SAVE_PATH_SIZE];
    // The companion file goes only after the save itself is gone. It may not exist, so the result
    // is ignored, and a path that was cut is not used, since it could name another file.
    if (snprintf(groups, sizeof(groups), "%s.groups", path) < static_cast<int>(sizeof(groups)))
        unlink(groups);
    FS_UnbindScriptSaveScope(name);
    return true;
}

int PF_VisitCatalog(int kind, void (*fn)(const char *name, void *user), void *user) {
    // Both kinds return the number of entries and accept a null fn for counting alone; maps come
    // sorted by path, saves newest first. An unknown kind gives 0 without calling fn.
    switch (kind) {
    case 0:
        return FS_ListMaps(fn, user);
    case 1:
        return FS_VisitSaveNames(fn, user);
    default:
        return 0;
    }
}
