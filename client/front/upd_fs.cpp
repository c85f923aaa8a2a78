// Updater path operations. Walks go through directory descriptors opened without following
// links, so a link swapped in during a walk is treated as the link it is.
#include "client/front/upd_fs.h"

#include "common/files.h"
#include "common/fs_dirwalk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

// Builds bounded paths, creates parent folders, and lists or deletes folder trees. Both tree
// operations open the top folder and hand its descriptor to FS_DirForEach, whose visitor recurses
// into each subfolder through a new descriptor. They treat trouble differently: listing stops at
// the first failure and passes it up, while removal carries on and lets the final rmdir tell
// whether anything was left. A join that does not fit leaves an empty string, not a cut path.
bool upd_join(char out[UPD_PATH_MAX], const char *a, const char *b) {
    const int n = b[0] ? snprintf(out, UPD_PATH_MAX, "%s/%s", a, b) : snprintf(out, UPD_PATH_MAX, "%s", a);
    if (n < 0 || n >= UPD_PATH_MAX) {
        out[0] = 0;
        return false;
    }
    return true;
}

bool upd_mkdirs(const char *path) {
    const char *slash = strrchr(path, '/');
    // "a/b/c.txt" has the parent "a/b"; "c.txt" and "/c.txt" need no folder made.
    if (!slash || slash == path)
        return true;  // in the working folder or at the file system's root
    char parent[UPD_PATH_MAX];
    const size_t n = size_t(slash - path);
    if (n >= sizeof(parent))
        return false;
    memcpy(parent, path, n);
    parent[n] = 0;
    return FS_CreateDirectoryPath(parent);
}

namespace {

// State of one folder level. All levels share list, while relative points into the calling
// visitor's path buffer, which stays valid because that visitor waits for the recursion to return.
struct list_walk_t {
    std::vector<std::string> *list;
    const char *relative;
    int dirfd;
    bool failed;
    bool out_of_memory;
};

bool upd_list_dir(list_walk_t &walk);

bool upd_list_visit(const char *name, const struct stat &st, void *user) {
    auto &walk = *static_cast<list_walk_t *>(user);
    char path[UPD_PATH_MAX];
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return true;  // links, devices and pipes are not part of a release
    // At the top relative may be empty, and joining it would give "/name" instead of "name".
    const bool fits = walk.relative[0] ? upd_join(path, walk.relative, name) : upd_join(path, name, "");
    if (!fits) {
        walk.failed = true;
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        // The 4096th file is still accepted and the next one fails the walk. Entries already in
        // the list on entry count too.
        if (walk.list->size() >= UPD_LIST_MAX) {
            walk.failed = true;
            return false;
        }
        try {
            walk.list->emplace_back(path);
        } catch (const std::bad_alloc &) {
            walk.failed = walk.out_of_memory = true;
            return false;
        }
        return true;
    }
    char actual[FS_ENTRY_NAME_MAX];
    FsFd child = FS_DirOpenChild(walk.dirfd, name, false, actual);
    list_walk_t sub{walk.list, path, child.get(), false, false};
    if (!child.ok() || !upd_list_dir(sub)) {
        // The sub-walk has flags of its own, so they are copied up by hand at each level.
        walk.failed = true;
        walk.out_of_memory = sub.out_of_memory;
        return false;
    }
    return true;
}

bool upd_list_dir(list_walk_t &walk) { return FS_DirForEach(walk.dirfd, upd_list_visit, &walk) && !walk.failed; }

bool upd_empty_dir(int dirfd);

// Returns true even when an entry could not be removed, so that the rest of the folder is still
// emptied.
bool upd_remove_visit(const char *name, const struct stat &st, void *user) {
    const int dirfd = *static_cast<int *>(user);
    if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW: a folder replaced by a link since the listing is not entered.
        FsFd child(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (child.ok()) {
            upd_empty_dir(child.get());
            child.close();
            if (unlinkat(dirfd, name, AT_REMOVEDIR) == 0)
                return true;
        }
    }
    // Reached by files and links, including a link that took a folder's place and made openat
    // fail.
    unlinkat(dirfd, name, 0);
    return true;
}

bool upd_empty_dir(int dirfd) {
    int fd = dirfd;
    return FS_DirForEach(dirfd, upd_remove_visit, &fd);
}

}  // namespace

bool upd_list(const char *root, const char *relative, std::vector<std::string> &list, bool *out_of_memory) {
    if (out_of_memory)
        *out_of_memory = false;
    std::string folder = root;
    if (relative[0])
        folder.append("/").append(relative);
    FsFd dir = FS_DirOpenPath(folder.c_str());
    list_walk_t walk{&list, relative, dir.get(), false, false};
    const bool ok = dir.ok() && upd_list_dir(walk);
    if (out_of_memory)
        *out_of_memory = walk.out_of_memory;
    return ok;
}

bool UPD_RemoveTree(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
        FsFd dir(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.ok()) {
            upd_empty_dir(dir.get());
            dir.close();
            // rmdir refuses a folder that still holds something, so failures ignored during the
            // walk show up here.
            return rmdir(path) == 0 || errno == ENOENT;
        }
    }
    return unlink(path) == 0 || errno == ENOENT;
}
