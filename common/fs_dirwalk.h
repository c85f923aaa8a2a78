// Directory walking that never passes through a link: every level is opened relative to its
// parent with O_NOFOLLOW, so a check and the use that follows refer to the same directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

// Owns one file descriptor.
class FsFd {
public:
    FsFd() = default;
    explicit FsFd(int fd) : fd_(fd) {}
    FsFd(const FsFd &) = delete;
    FsFd &operator=(const FsFd &) = delete;
    FsFd(FsFd &&o) noexcept : fd_(o.release()) {}
    FsFd &operator=(FsFd &&o) noexcept;
    ~FsFd();
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release();
    bool close();  // true when the descriptor closed cleanly

private:
    int fd_ = -1;
};

inline constexpr size_t FS_ENTRY_NAME_MAX = 256;  // a name buffer with its NUL

// ASCII-only case-insensitive comparison, never the locale's.
int FS_FoldCompare(const char *a, const char *b);
bool FS_FoldEqual(const char *a, const char *b);
bool FS_FoldEndsWith(const char *s, const char *suffix);

// Finds name in the directory: the exact entry first, then one that differs only in ASCII
// letter case (the smallest such name when several do). actual gets the name on disk and st
// the entry's own status (links are not followed). 1 found, 0 missing, -1 failed.
int FS_DirLookup(int dirfd, const char *name, char actual[FS_ENTRY_NAME_MAX], struct stat *st);

// Opens a directory given by path (links in the path are followed: it is the user's folder).
FsFd FS_DirOpenPath(const char *path);

// Opens the child directory name of dirfd when it is a plain directory (never a link),
// creating it first when missing and create is set. actual gets the name on disk.
FsFd FS_DirOpenChild(int dirfd, const char *name, bool create, char actual[FS_ENTRY_NAME_MAX]);

// Calls fn for every entry but "." and "..", with the entry's own status (links not followed).
// fn returns false to stop; the result is false when fn stopped or the listing failed.
using fs_dir_visit_t = bool (*)(const char *name, const struct stat &st, void *user);
bool FS_DirForEach(int dirfd, fs_dir_visit_t fn, void *user);

// Creates a new file "<prefix>XXXXXX" in the directory, exclusively and without following links.
FsFd FS_DirCreateTemp(int dirfd, const char *prefix, char name[FS_ENTRY_NAME_MAX]);

// Writes all of len bytes; false on any short write.
bool FS_WriteAll(int fd, const void *data, size_t len);
