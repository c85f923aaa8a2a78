// Link-proof directory walking for the save folder, script storage and checkpoints.
// Lookups fold ASCII letter case so names written on case-insensitive systems still resolve.
#include "common/fs_dirwalk.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

// Closes the descriptor already held before taking o's; without the self check, a move onto itself
// would close the descriptor and lose it. The close result is dropped here and in the destructor,
// so a caller that must see a close error calls close() itself.
FsFd &FsFd::operator=(FsFd &&o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

FsFd::~FsFd() { close(); }

int FsFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// fd_ becomes -1 even when ::close fails, because Linux frees the number anyway and a second close
// could hit a descriptor opened since. Closing an empty object counts as success.
bool FsFd::close() {
    if (fd_ < 0)
        return true;
    int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0;
}

namespace {
unsigned char FS_FoldChar(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

struct fold_search_t {
    const char *want;
    char best[FS_ENTRY_NAME_MAX];
    bool found;
};

bool FS_FoldSearchVisit(const char *name, const struct stat &, void *user) {
    auto *s = static_cast<fold_search_t *>(user);
    // Keeps the smallest match in byte order, so with "Save" and "SAVE" on disk "SAVE" wins
    // whatever the listing order. That is why the visit goes on after a match.
    if (FS_FoldEqual(name, s->want) && strlen(name) < FS_ENTRY_NAME_MAX &&
        (!s->found || strcmp(name, s->best) < 0)) {
        snprintf(s->best, sizeof(s->best), "%s", name);
        s->found = true;
    }
    return true;
}

// Turns away names that could leave the directory or cross several levels in one call, where
// O_NOFOLLOW guards only the last component.
bool FS_PlainComponent(const char *name) {
    return name[0] && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 && !strchr(name, '/');
}
}  // namespace

// Bytes compare as unsigned after folding, so the order differs from strcmp: 'Z' folds to 122 and
// sorts after '_' (95), while unfolded it is 90 and sorts before.
int FS_FoldCompare(const char *a, const char *b) {
    for (;; ++a, ++b) {
        unsigned char ca = FS_FoldChar(static_cast<unsigned char>(*a));
        unsigned char cb = FS_FoldChar(static_cast<unsigned char>(*b));
        if (ca != cb || !ca)
            return ca - cb;
    }
}

bool FS_FoldEqual(const char *a, const char *b) { return FS_FoldCompare(a, b) == 0; }

bool FS_FoldEndsWith(const char *s, const char *suffix) {
    size_t n = strlen(s), m = strlen(suffix);
    return n >= m && FS_FoldEqual(s + n - m, suffix);
}

int FS_DirLookup(int dirfd, const char *name, char actual[FS_ENTRY_NAME_MAX], struct stat *st) {
    if (!FS_PlainComponent(name) || strlen(name) >= FS_ENTRY_NAME_MAX)
        return -1;
    if (fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW) == 0) {
        snprintf(actual, FS_ENTRY_NAME_MAX, "%s", name);
        return 1;
    }
    // Only a missing exact entry starts the folded search; other errors return -1, so they are not
    // mistaken for absence.
    if (errno != ENOENT)
        return -1;
    fold_search_t search{name, {}, false};
    if (!FS_DirForEach(dirfd, FS_FoldSearchVisit, &search))
        return -1;
    if (!search.found)
        return 0;
    // The entry may have gone or changed since the listing, so its status is read afresh; a
    // vanished one counts as missing.
    if (fstatat(dirfd, search.best, st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    snprintf(actual, FS_ENTRY_NAME_MAX, "%s", search.best);
    return 1;
}

FsFd FS_DirOpenPath(const char *path) {
    if (!path || !path[0])
        return FsFd();
    return FsFd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FsFd FS_DirOpenChild(int dirfd, const char *name, bool create, char actual[FS_ENTRY_NAME_MAX]) {
    struct stat st;
    int found = FS_DirLookup(dirfd, name, actual, &st);
    if (found < 0)
        return FsFd();
    if (found == 0) {
        if (!create)
            return FsFd();
        // EEXIST is accepted because another process may have made the entry after the lookup; the
        // open below still decides whether it is a real directory.
        if (mkdirat(dirfd, name, 0777) != 0 && errno != EEXIST)
            return FsFd();
        snprintf(actual, FS_ENTRY_NAME_MAX, "%s", name);
    }
    // The open itself refuses a link (O_NOFOLLOW) or anything but a directory, so a swap
    // between the lookup and this call cannot lead elsewhere.
    return FsFd(openat(dirfd, actual, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool FS_DirForEach(int dirfd, fs_dir_visit_t fn, void *user) {
    // Opens the directory again because closedir closes the descriptor it was given, and a
    // duplicate would share the caller's read position.
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        struct dirent *ent = readdir(dir);
        if (!ent) {
            ok = errno == 0;
            break;
        }
        if (!strcmp(ent->d_name, ".") || !strcmp(ent->d_name, ".."))
            continue;
        struct stat st;
        if (fstatat(dirfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;  // gone since the listing read it
            ok = false;
            break;
        }
        if (!fn(ent->d_name, st, user)) {
            ok = false;
            break;
        }
    }
    closedir(dir);
    return ok;
}

FsFd FS_DirCreateTemp(int dirfd, const char *prefix, char name[FS_ENTRY_NAME_MAX]) {
    static std::atomic<uint64_t> counter{0};
    static constexpr char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static constexpr int kTempAttempts = 100;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        // The clock is read once, so the counter is what makes a retry differ. Six base-36 digits
        // are taken, lowest first: v = 37 gives "bbaaaa".
        uint64_t v = static_cast<uint64_t>(ts.tv_nsec) * 6364136223846793005ull + (counter++ * 1442695040888963407ull) +
                     static_cast<uint64_t>(getpid());
        char tail[7];
        for (int i = 0; i < 6; ++i) {
            tail[i] = digits[v % 36];
            v /= 36;
        }
        tail[6] = 0;
        // A prefix may have at most 249 characters: with the six added and the NUL it fills the
        // 256 bytes.
        if (snprintf(name, FS_ENTRY_NAME_MAX, "%s%s", prefix, tail) >= static_cast<int>(FS_ENTRY_NAME_MAX))
            return FsFd();
        int fd = openat(dirfd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return FsFd(fd);
        if (errno != EEXIST)
            return FsFd();
    }
    return FsFd();
}

bool FS_WriteAll(int fd, const void *data, size_t len) {
    auto *p = static_cast<const unsigned char *>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A partial write just continues with the rest, but a result of zero counts as failure so
        // the loop cannot spin.
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}
