// Checkpoints and save bindings.
//
// A bind copies the live workspace into "script/checkpoints/<id>" under a filter of what the
// workspace may hold and a budget (512 MiB, 2048 files), storing each file as "QLRPGZ1!" plus a
// gzip stream when that is smaller, and then writes "script/bindings/<save>.scope", one line
// naming the checkpoint with the save's size and FNV-1a 64 hash. A restore checks that line
// against the save and expands the checkpoint into a brand-new scope. Every file is written
// beside its destination and renamed into place, and the binding line is the commit point, so
// an interrupted bind or restore leaves either the old or the new state and never a partial file.
#include "common/fs_checkpoint.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "common/fs_storage.h"

namespace {
// Works relative to open directory descriptors: FS_OpenScriptArea walks down from the save folder,
// and bind, unbind, restore and sweep act on the descriptor it returns. Bind and restore share
// FS_CopyTree, where the compress flag picks the direction and the depth with the top-level name
// picks what may be copied. A bind holds a shared lock on the checkpoints folder and the sweep
// tries for an exclusive one, which keeps the two apart. They also share fs_script_session: a bind
// stores a workspace only when it is set, and a restore replaces it.
constexpr int kScopeHexDigits = 32;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
// The leading dot matters: FS_CheckpointEntryName refuses such names, so a leftover temporary
// cannot pass as checkpoint content. The sweep recognises leftovers in the checkpoints folder by
// this prefix.
constexpr const char *kTempPrefix = ".qlmtmp";

struct dir_entry_t {
    std::string name;
    struct stat st;
};

bool FS_CollectEntry(const char *name, const struct stat &st, void *user) {
    static_cast<std::vector<dir_entry_t> *>(user)->push_back({name, st});
    return true;
}

bool FS_ListEntries(int dirfd, std::vector<dir_entry_t> *out) { return FS_DirForEach(dirfd, FS_CollectEntry, out); }

bool FS_IsHex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Takes an optional 0x and up to 16 significant digits, so the value cannot overflow 64 bits.
// "0x00ff" is cut to "ff" and gives 15 * 16 + 15 = 255, while "0x" alone leaves nothing and is
// refused.
bool FS_ParseHex64(std::string_view s, uint64_t *out) {
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    // The last zero is kept, so "0000" becomes "0" and parses as zero rather than as an empty
    // field.
    while (s.size() > 1 && s[0] == '0')
        s.remove_prefix(1);
    if (s.empty() || s.size() > 16 || !FS_IsHex(s))
        return false;
    uint64_t v = 0;
    // Digits sort below letters in ASCII, so one comparison splits them. Setting bit 0x20 folds
    // upper case to lower: 'F' becomes 'f', which gives 5 + 10 = 15.
    for (char c : s)
        v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    *out = v;
    return true;
}

// White space as the C locale has it, whatever the process locale.
bool FS_IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

// Splits the text on white space, so extra blanks or a missing final newline do not matter, but a
// fifth field does. *size may already be written when the hash field then fails, so the outputs
// count only when the result is true.
bool FS_ParseScopeBinding(const char *data, size_t len, char id[FS_SCOPE_ID_SIZE], uint64_t *size, uint64_t *hash) {
    std::string_view text(data, len);
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && FS_IsSpace(text[i]))
            ++i;
        size_t start = i;
        while (i < text.size() && !FS_IsSpace(text[i]))
            ++i;
        if (i > start)
            fields.push_back(text.substr(start, i - start));
    }
    // An id of exactly 32 hex digits can hold no slash or dot, which is what lets callers use it
    // directly as a folder name.
    if (fields.size() != 4 || fields[0] != FS_SCOPE_LINE_TAG || fields[1].size() != kScopeHexDigits ||
        !FS_IsHex(fields[1]) || !FS_ParseHex64(fields[2], size) || !FS_ParseHex64(fields[3], hash))
        return false;
    memcpy(id, fields[1].data(), kScopeHexDigits);
    id[kScopeHexDigits] = 0;
    return true;
}

namespace {
struct scope_line_t {
    char id[FS_SCOPE_ID_SIZE];
    uint64_t size;
    uint64_t hash;
};

bool FS_ParseScopeLine(std::string_view text, scope_line_t *line) {
    return FS_ParseScopeBinding(text.data(), text.size(), line->id, &line->size, &line->hash);
}

// Reads a binding file of at most 158 bytes (never through a link).
bool FS_ReadScopeLine(int dirfd, const char *name, scope_line_t *line) {
    FsFd fd(openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char buf[FS_SCOPE_LINE_MAX];
    size_t got = 0;
    // read may return less than was asked for, so the loop goes on until end of file or a full
    // buffer.
    while (got < sizeof(buf)) {
        ssize_t n = read(fd.get(), buf + got, sizeof(buf) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    // A completely filled buffer means the file is too long; it is refused here, because parsing a
    // cut line could accept a shortened hash.
    if (got == 0 || got >= sizeof(buf))
        return false;
    return FS_ParseScopeLine(std::string_view(buf, got), line);
}

// A level of "script/<leaf>" under the save folder. missing tells a level that is not there
// from one that is there but no plain directory.
FsFd FS_OpenScriptArea(const char *leaf, bool create, char out[FS_SAVE_PATH_SIZE], bool *missing) {
    char path[FS_SAVE_PATH_SIZE], actual[FS_ENTRY_NAME_MAX];
    bool dummy;
    bool &gone = missing ? *missing : dummy;
    gone = false;
    FsFd dir = FS_OpenSaveDirectory(path);
    if (!dir.ok())
        return FsFd();
    // Each level is opened from its parent's descriptor, while path gathers the names as they
    // stand on disk. The path is handed to the caller only once both levels are open.
    for (const char *level : {"script", leaf}) {
        struct stat st;
        int found = FS_DirLookup(dir.get(), level, actual, &st);
        // Absence is reported through gone only when nothing may be created. The other failures
        // leave it false, so callers can treat "not there" as harmless and the rest as errors.
        if (found == 0 && !create) {
            gone = true;
            return FsFd();
        }
        FsFd child = FS_DirOpenChild(dir.get(), level, create, actual);
        size_t len = strlen(path);
        if (!child.ok() || len + 1 + strlen(actual) >= static_cast<size_t>(FS_SAVE_PATH_SIZE))
            return FsFd();
        snprintf(path + len, FS_SAVE_PATH_SIZE - len, "/%s", actual);
        dir = std::move(child);
    }
    memcpy(out, path, FS_SAVE_PATH_SIZE);
    return dir;
}

// Moves a finished temporary file to its name; the name must still be free.
bool FS_CommitTemp(int dirfd, const char *tmp, const char *to) {
    if (renameat2(dirfd, tmp, dirfd, to, RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL) {  // a file system without RENAME_NOREPLACE
        struct stat st;
        if (fstatat(dirfd, to, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT && renameat(dirfd, tmp, dirfd, to) == 0)
            return true;
    }
    // Reached on every failure, including a destination that already exists. The temporary is
    // removed here, so callers have only the false result to handle.
    unlinkat(dirfd, tmp, 0);
    return false;
}

// Writes the file `to` through a temporary beside it: `fill` writes the open temporary, which
// takes the name only when fill succeeds and it closes cleanly, and is removed otherwise.
template <class Fill>
bool FS_WriteThroughTemp(int to_dir, const char *to, Fill &&fill) {
    char tmp[FS_ENTRY_NAME_MAX];
    FsFd out = FS_DirCreateTemp(to_dir, kTempPrefix, tmp);
    if (!out.ok())
        return false;
    bool ok = fill(out.get());
    // close stands first in the expression so that it runs even after a failed fill. Its result
    // counts because some file systems report a write error only at close.
    ok = out.close() && ok;
    if (!ok) {
        unlinkat(to_dir, tmp, 0);
        return false;
    }
    return FS_CommitTemp(to_dir, tmp, to);
}

// Copies a file unchanged (the kernel's copy where it can); false unless exactly length bytes.
bool FS_CopyPlain(int from_fd, int to_dir, const char *to, uint64_t length) {
    return FS_WriteThroughTemp(to_dir, to, [&](int out_fd) {
        bool ok = true;
        uint64_t done = 0;
        // Both copy methods read at in_off and append at the output's own position. If the kernel
        // copy stops working after 5 MiB, the fallback carries on from there, with done still
        // correct.
        off_t in_off = 0;
        bool kernel = true;
        while (ok && done < length) {
            size_t want = static_cast<size_t>(std::min<uint64_t>(length - done, 1u << 30));
            ssize_t n = -1;
            if (kernel) {
                n = copy_file_range(from_fd, &in_off, out_fd, nullptr, want, 0);
                if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                    kernel = false;
                    continue;
                }
            } else {
                // One block per thread is kept between calls, so copying many small files does not
                // allocate each time.
                static thread_local std::vector<unsigned char> block(FS_CHECKPOINT_BLOCK);
                n = pread(from_fd, block.data(), std::min<size_t>(want, block.size()), in_off);
                if (n > 0 && !FS_WriteAll(out_fd, block.data(), static_cast<size_t>(n)))
                    n = -1;
                if (n > 0)
                    in_off += n;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes before length is reached means the source has become shorter, which fails
            // the copy. Bytes past length are not copied.
            if (n <= 0)
                ok = false;
            else
                done += static_cast<uint64_t>(n);
        }
        return ok;
    });
}

// Recurses with FS_CheckpointWinRemove: that function empties a folder by calling this one for
// each entry, and this one then removes the emptied folder. A symbolic link is refused, which
// stops the removal of the whole tree above it.
bool FS_RemoveEntry(int dirfd, const dir_entry_t &e) {
    if (S_ISLNK(e.st.st_mode))
        return false;
    if (S_ISDIR(e.st.st_mode)) {
        char actual[FS_ENTRY_NAME_MAX];
        FsFd child = FS_DirOpenChild(dirfd, e.name.c_str(), false, actual);
        if (!child.ok() || !FS_CheckpointWinRemove(child.get()))
            return false;
        child.close();
        return unlinkat(dirfd, e.name.c_str(), AT_REMOVEDIR) == 0;
    }
    return unlinkat(dirfd, e.name.c_str(), 0) == 0;
}

// Removes a checkpoint folder that no binding names any more.
void FS_DropUnboundCheckpoint(int bindings, const char *id) {
    // An empty id means there was no earlier binding, or that its line could not be read, so there
    // is no folder to look for.
    if (!id[0])
        return;
    std::vector<dir_entry_t> entries;
    // Without a full list another binding might still name the checkpoint, so it is kept.
    if (!FS_ListEntries(bindings, &entries))
        return;
    for (const dir_entry_t &e : entries) {
        scope_line_t line;
        // Bindings of several saves can name one checkpoint, and a single one is enough to keep
        // it. Ids are compared without regard to case because the parser accepts hex digits in
        // both.
        if (S_ISREG(e.st.st_mode) && FS_FoldEndsWith(e.name.c_str(), ".scope") &&
            FS_ReadScopeLine(bindings, e.name.c_str(), &line) && FS_FoldEqual(line.id, id))
            return;
    }
    char path[FS_SAVE_PATH_SIZE], actual[FS_ENTRY_NAME_MAX];
    FsFd root = FS_OpenScriptArea("checkpoints", false, path, nullptr);
    if (!root.ok())
        return;
    struct stat st;
    if (FS_DirLookup(root.get(), id, actual, &st) == 1 && S_ISDIR(st.st_mode))
        FS_RemoveEntry(root.get(), {actual, st});
}

bool FS_BindingFileName(const char *save, char out[FS_SAVE_PATH_SIZE]) {
    char name[FS_SAVE_PATH_SIZE];
    return FS_ScopeManualName(save, name) && snprintf(out, FS_SAVE_PATH_SIZE, "%s.scope", name) < FS_SAVE_PATH_SIZE;
}

// Puts every file and folder below dirfd on disk. Run once the whole tree is written, the
// first flush commits the metadata of all of it, so the others cost little.
bool FS_SyncTree(int dirfd) {
    std::vector<dir_entry_t> entries;
    if (!FS_ListEntries(dirfd, &entries))
        return false;
    for (const dir_entry_t &e : entries) {
        char actual[FS_ENTRY_NAME_MAX];
        FsFd fd = S_ISDIR(e.st.st_mode) ? FS_DirOpenChild(dirfd, e.name.c_str(), false, actual)
                                        : FsFd(openat(dirfd, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.ok() || (S_ISDIR(e.st.st_mode) ? !FS_SyncTree(fd.get()) : fsync(fd.get()) != 0))
            return false;
    }
    // Flushing a file does not cover its name in the folder, so the folder is flushed as well,
    // after everything below it.
    return fsync(dirfd) == 0;
}

void FS_BindStage(int stage) {
    if (fs_bind_stage_hook)
        fs_bind_stage_hook(stage);
}

// The new checkpoint is complete on disk before the new binding is renamed over the old one,
// and the old checkpoint goes only after that, so a bind cut short anywhere leaves the old or
// the new binding, each naming a whole checkpoint. The shared lock on the checkpoints folder
// keeps the start-up sweep away from a checkpoint that is still being built.
bool FS_BindProper(const char *save, int live, const char *live_path) {
    char binding[FS_SAVE_PATH_SIZE];
    uint64_t size = 0, hash = 0;
    // The save is measured before anything changes. Failures from here up to the definition of
    // fail leave an existing binding in place, while the later ones go through fail and remove it.
    if (!FS_BindingFileName(save, binding) || !FS_ScriptScopeIdentity()[0] ||
        !FS_ScopeManualFingerprint(save, &size, &hash))
        return false;
    char bpath[FS_SAVE_PATH_SIZE], actual[FS_ENTRY_NAME_MAX];
    FsFd bindings = FS_OpenScriptArea("bindings", true, bpath, nullptr);
    if (!bindings.ok())
        return false;
    struct stat st;
    int found = FS_DirLookup(bindings.get(), binding, actual, &st);
    if (found < 0 || (found == 1 && !S_ISREG(st.st_mode)))
        return false;
    scope_line_t old{};
    // A binding that cannot be parsed is still replaced, but it yields no id, so no old checkpoint
    // is dropped for it.
    if (found == 1) {
        if (!FS_ReadScopeLine(bindings.get(), actual, &old))
            old.id[0] = 0;
        snprintf(binding, sizeof(binding), "%s", actual);  // the name as it stands on disk
    }
    // Whatever happens below, the old checkpoint goes once no binding names it any more.
    struct drop_old_t {
        // Declared after bindings and old, so it is destroyed before them, while the descriptor is
        // still open and the id still valid. It runs on success too: by then the binding names the
        // new id, which frees the old one.
        int dir;
        const char *id;
        ~drop_old_t() { FS_DropUnboundCheckpoint(dir, id); }
    } drop_old{bindings.get(), old.id};
    // A failed bind leaves the save unbound, as a bind that deleted first would.
    auto fail = [&]() {
        if (found == 1)
            unlinkat(bindings.get(), binding, 0);
        return false;
    };

    char rpath[FS_SAVE_PATH_SIZE], id[FS_SCOPE_ID_SIZE], cpath[FS_SAVE_PATH_SIZE];
    FsFd root = FS_OpenScriptArea("checkpoints", true, rpath, nullptr);
    // flock waits here while a sweep holds the exclusive lock, and the shared lock then lasts
    // until root closes on return. The path length is checked before mkdirat so that a path that
    // is too long leaves no folder behind, and mkdirat itself fails if the id is already taken.
    if (!root.ok() || flock(root.get(), LOCK_SH) != 0 || !FS_GenerateScriptScopeId(id) ||
        snprintf(cpath, sizeof(cpath), "%s/%s", rpath, id) >= static_cast<int>(sizeof(cpath)) ||
        mkdirat(root.get(), id, 0777) != 0)
        return fail();
    FS_BindStage(FS_BIND_CHECKPOINT_MADE);
    char cactual[FS_ENTRY_NAME_MAX];
    FsFd checkpoint = FS_DirOpenChild(root.get(), id, false, cactual);
    checkpoint_budget_t budget{0, 0};
    // FS_SyncTree covers the checkpoint's contents and the folder itself, but not the folder's
    // name in its parent. The fsync on root adds that before any binding can name it.
    if (!checkpoint.ok() || !FS_CheckpointWinCopy(live, live_path, checkpoint.get(), cpath, 0, "", &budget, true) ||
        !FS_SyncTree(checkpoint.get()) || fsync(root.get()) != 0) {
        // If this clean-up fails as well, no binding names the folder, so a later
        // FS_SweepCheckpoints can remove it.
        if (checkpoint.ok() && FS_CheckpointWinRemove(checkpoint.get()))  // no half checkpoint stays
            unlinkat(root.get(), id, AT_REMOVEDIR);
        return fail();
    }
    FS_BindStage(FS_BIND_CHECKPOINT_DONE);

    char text[FS_SCOPE_LINE_MAX + 1], tmp[FS_SAVE_PATH_SIZE];
    // Numbers are padded to 16 digits, so a size of 4096 is written as 0000000000001000. With a
    // 32-digit id the line is 77 bytes long, well inside what FS_ReadScopeLine accepts.
    int len = snprintf(text, sizeof(text), "QLRSCOPE2 %s %016llx %016llx\n", id, static_cast<unsigned long long>(size),
                       static_cast<unsigned long long>(hash));
    // The temporary is named "<binding>.<session>.tmp", the form FS_IsBindingTemp looks for, so
    // the sweep can find one left by an interrupted bind.
    if (snprintf(tmp, sizeof(tmp), "%s.%s.tmp", binding, fs_script_session) >= static_cast<int>(sizeof(tmp)))
        return fail();
    FsFd out(openat(bindings.get(), tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    // The line is flushed before the rename; otherwise the new name could reach the disk ahead of
    // its contents and a crash would leave an empty binding.
    bool ok = out.ok() && FS_WriteAll(out.get(), text, static_cast<size_t>(len)) && fsync(out.get()) == 0;
    ok = out.close() && ok;
    if (ok)
        FS_BindStage(FS_BIND_LINE_WRITTEN);
    // A plain rename replaces the old line in one step. FS_CommitTemp would not do here, since it
    // needs the destination name to be free.
    if (!ok || renameat(bindings.get(), tmp, bindings.get(), binding) != 0) {
        unlinkat(bindings.get(), tmp, 0);
        return fail();
    }
    fsync(bindings.get());
    FS_BindStage(FS_BIND_LINE_RENAMED);
    return true;
}

// "a.scope.x.tmp" matches, while "a.scope" does not because nothing follows the second dot.
bool FS_IsBindingTemp(const char *name) {
    return strstr(name, ".scope.") && FS_FoldEndsWith(name, ".tmp");
}

// The descriptors are borrowed: the FsFd objects of the caller own them and must outlive the
// frame.
struct copy_frame_t {
    int from, to;
    const char *from_path, *to_path;
};

bool FS_CopyFile(const copy_frame_t &f, const dir_entry_t &e, checkpoint_budget_t *budget, bool compress) {
    if (budget->files >= FS_CHECKPOINT_FILES_MAX)
        return false;
    FsFd src(openat(f.from, e.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!src.ok() || fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // bytes grows only by amounts already checked against room, so it never passes the maximum and
    // this unsigned subtraction cannot wrap. With 500 MiB of the 512 used, room is 12 MiB and a 20
    // MiB file is refused.
    const uint64_t room = FS_CHECKPOINT_BYTES_MAX - budget->bytes;
    if (compress) {
        if (size > room)
            return false;
        // Compression returns false both on an error and when the result would not be smaller. Its
        // temporary is gone by then and the name is still free, so the plain copy can take it.
        if (!FS_CheckpointWinCompress(src.get(), f.to, e.name.c_str(), size) &&
            !FS_CopyPlain(src.get(), f.to, e.name.c_str(), size))
            return false;
        // Counts the original size even when the stored file is smaller, so that bind and restore
        // measure the same thing against the budget.
        budget->bytes += size;
        if (fs_bind_stage_hook && budget->files == 0)
            fs_bind_stage_hook(FS_BIND_FIRST_FILE);
    } else {
        unsigned char head[FS_CHECKPOINT_MAGIC_LEN];
        // A file shorter than the mark cannot match it and is copied as it is.
        bool packed = pread(src.get(), head, sizeof(head), 0) == static_cast<ssize_t>(sizeof(head)) &&
                      !memcmp(head, fs_checkpoint_gzip_magic, FS_CHECKPOINT_MAGIC_LEN);
        uint64_t written = size;
        if (packed) {
            if (!FS_CheckpointWinExpand(src.get(), f.to, e.name.c_str(), room, &written))
                return false;
        } else if (size > room || size >= FS_CHECKPOINT_FILE_LIMIT ||
                   !FS_CopyPlain(src.get(), f.to, e.name.c_str(), size)) {
            return false;
        }
        // The size of a packed file is known only after expansion, when it already has its final
        // name, so one that reaches the limit is removed here.
        if (written >= FS_CHECKPOINT_FILE_LIMIT || written > room) {
            unlinkat(f.to, e.name.c_str(), 0);
            return false;
        }
        budget->bytes += written;
    }
    ++budget->files;
    return true;
}

bool FS_CopyTree(const copy_frame_t &f, int depth, const char *top, checkpoint_budget_t *budget, bool compress) {
    std::vector<dir_entry_t> entries;
    if (!FS_ListEntries(f.from, &entries))
        return false;
    for (const dir_entry_t &e : entries) {
        const bool folder = S_ISDIR(e.st.st_mode);
        // One entry outside the filter fails the whole copy instead of being skipped, so a tree
        // that is accepted is complete.
        if (S_ISLNK(e.st.st_mode) || (!folder && !S_ISREG(e.st.st_mode)) || !FS_CheckpointEntryName(e.name.c_str()) ||
            !FS_CheckpointAllowed(e.name.c_str(), depth, folder, top))
            return false;
        char from_path[FS_SAVE_PATH_SIZE], to_path[FS_SAVE_PATH_SIZE];
        if (snprintf(from_path, sizeof(from_path), "%s/%s", f.from_path, e.name.c_str()) >= FS_SAVE_PATH_SIZE ||
            snprintf(to_path, sizeof(to_path), "%s/%s", f.to_path, e.name.c_str()) >= FS_SAVE_PATH_SIZE)
            return false;
        if (!folder) {
            if (!FS_CopyFile(f, e, budget, compress))
                return false;
            continue;
        }
        char actual[FS_ENTRY_NAME_MAX];
        // An existing folder makes this fail, so the destination has to start out empty.
        if (mkdirat(f.to, e.name.c_str(), 0777) != 0)
            return false;
        FsFd from = FS_DirOpenChild(f.from, e.name.c_str(), false, actual);
        FsFd to = FS_DirOpenChild(f.to, e.name.c_str(), false, actual);
        if (!from.ok() || !to.ok())
            return false;
        // Files are opened through the descriptors; the two path strings serve to refuse trees
        // whose full paths would grow too long.
        copy_frame_t child{from.get(), to.get(), from_path, to_path};
        // The name of a top-level folder becomes top for everything below it. For "cache/x",
        // "cache" is checked at depth 0 and "x" at depth 1 with top set to "cache".
        if (!FS_CopyTree(child, depth + 1, depth == 0 ? e.name.c_str() : top, budget, compress))
            return false;
    }
    return true;
}

// Streams a gzip member from fd (offset 8 on) into out; total bytes within limit.
bool FS_InflateStream(int from_fd, int out_fd, uint64_t limit, uint64_t *written) {
    z_stream zs{};
    // 15 asks for the largest window, and adding 16 makes zlib expect a gzip header and trailer.
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        return false;
    std::vector<unsigned char> in(FS_CHECKPOINT_BLOCK), out(FS_CHECKPOINT_BLOCK);
    off_t off = FS_CHECKPOINT_MAGIC_LEN;
    uint64_t total = 0;
    bool ended = false, ok = true;
    while (ok && !ended) {
        ssize_t n = pread(from_fd, in.data(), in.size(), off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;  // the stream stops before its end
            break;
        }
        off += n;
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(n);
        // One input block can expand to many output blocks, so inflate is called with a fresh
        // output block until the input is used up or the stream ends.
        while (ok && zs.avail_in > 0 && !ended) {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                ok = false;
                break;
            }
            size_t have = out.size() - zs.avail_out;
            total += have;
            // The limit is tested before the write, so a small file that expands enormously is
            // stopped without putting more than limit bytes on disk.
            if (total > limit || !FS_WriteAll(out_fd, out.data(), have))
                ok = false;
            ended = rc == Z_STREAM_END;
        }
    }
    inflateEnd(&zs);
    *written = total;
    // zlib reports the end of a gzip stream only after checking the CRC and length in its trailer,
    // so requiring ended rejects both cut and damaged data.
    return ok && ended;
}
}  // namespace

// The running hash goes in and comes out, so hashing "a" and then "b" from that result equals
// hashing "ab" at once. The first call has to start from FS_FNV1A64_BASIS.
uint64_t FS_Fnv1a64(uint64_t hash, const void *data, size_t len) {
    auto *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < len; ++i)
        hash = (hash ^ p[i]) * kFnvPrime;
    return hash;
}

bool FS_CheckpointWinRoot(bool create, char out[FS_SAVE_PATH_SIZE]) {
    return FS_OpenScriptArea("checkpoints", create, out, nullptr).ok();
}

bool FS_ScopeBindingDir(bool create, char out[FS_SAVE_PATH_SIZE]) {
    return FS_OpenScriptArea("bindings", create, out, nullptr).ok();
}

// The leading-dot rule shuts out ".", ".." and temporaries, and the character list shuts out
// slashes. "a.txt" passes; ".a", "a." and "a/b" do not. The length test comes first because
// name[len - 1] needs at least one character.
bool FS_CheckpointEntryName(const char *name) {
    int len = static_cast<int>(strlen(name));
    if (len < 1 || len > FS_CHECKPOINT_ENTRY_MAX || name[0] == '.' || name[len - 1] == '.' || name[len - 1] == ' ')
        return false;
    for (int i = 0; i < len; ++i) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
              c == '.' || c == '_'))
            return false;
    }
    return true;
}

// The root may hold files and two known folders. "cache" holds files only, and the campaign folder
// holds folders that in turn hold files only. So "cache/x" is allowed and "cache/x/y" is not. No
// folder is accepted at depth 2, which also bounds the recursion of the tree walks.
bool FS_CheckpointAllowed(const char *name, int depth, bool is_folder, const char *top) {
    switch (depth) {
    case 0:
        return !is_folder || !strcmp(name, FS_SCRIPT_CAMPAIGN) || !strcmp(name, "cache");
    case 1:
        if (!strcmp(top, "cache"))
            return !is_folder;
        return !strcmp(top, FS_SCRIPT_CAMPAIGN) && is_folder;
    case 2:
        return !strcmp(top, FS_SCRIPT_CAMPAIGN) && !is_folder;
    default:
        return false;
    }
}

bool FS_CheckpointWinCopy(int from, const char *from_path, int to, const char *to_path, int depth, const char *top,
                          checkpoint_budget_t *budget, bool compress) {
    return FS_CopyTree({from, to, from_path, to_path}, depth, top, budget, compress);
}

// Gives 1 when a file exists at some level, 0 when there are only empty folders or no folder at
// all, and -1 when something cannot be read or breaks the filter. The tests match those of
// FS_CopyTree, so a workspace that could not be copied is found before a bind touches anything.
int FS_CheckpointWinTreeHasData(int folder, int depth, const char *top) {
    if (folder < 0)
        return 0;
    std::vector<dir_entry_t> entries;
    if (!FS_ListEntries(folder, &entries))
        return -1;
    int data = 0;
    for (const dir_entry_t &e : entries) {
        const bool is_folder = S_ISDIR(e.st.st_mode);
        if (S_ISLNK(e.st.st_mode) || (!is_folder && !S_ISREG(e.st.st_mode)) || !FS_CheckpointEntryName(e.name.c_str()) ||
            !FS_CheckpointAllowed(e.name.c_str(), depth, is_folder, top))
            return -1;
        if (!is_folder) {
            data = 1;
            // The walk goes on after the first file, because a forbidden entry further on must
            // still turn the result into -1.
            continue;
        }
        char actual[FS_ENTRY_NAME_MAX];
        FsFd child = FS_DirOpenChild(folder, e.name.c_str(), false, actual);
        int sub = child.ok() ? FS_CheckpointWinTreeHasData(child.get(), depth + 1, depth == 0 ? e.name.c_str() : top) : -1;
        if (sub < 0)
            return -1;
        data |= sub;
    }
    return data;
}

// Empties the folder but leaves the folder itself to the caller. It stops at the first entry that
// cannot be removed, and what went before that stays removed.
bool FS_CheckpointWinRemove(int folder) {
    if (folder < 0)
        return true;
    std::vector<dir_entry_t> entries;
    if (!FS_ListEntries(folder, &entries))
        return false;
    for (const dir_entry_t &e : entries)
        if (!FS_RemoveEntry(folder, e))
            return false;
    return true;
}

bool FS_CheckpointWinCompress(int from_fd, int to_dir, const char *to, uint64_t length) {
    return FS_WriteThroughTemp(to_dir, to, [&](int out_fd) {
        z_stream zs{};
        bool ok = deflateInit2(&zs, FS_CHECKPOINT_GZIP_LEVEL, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        // Only a stream that was set up may be ended, and ok can turn false later for other
        // reasons, so this is remembered separately.
        bool started = ok;
        std::vector<unsigned char> in(FS_CHECKPOINT_BLOCK), buf(FS_CHECKPOINT_BLOCK * 2);
        memcpy(buf.data(), fs_checkpoint_gzip_magic, FS_CHECKPOINT_MAGIC_LEN);
        // The mark already sits at the front of the buffer, so the first deflate output goes after
        // it and both leave in one write. Later rounds start at the front again.
        size_t pending = FS_CHECKPOINT_MAGIC_LEN;
        uint64_t read_total = 0;
        off_t off = 0;
        int flush = Z_NO_FLUSH;
        while (ok && flush != Z_FINISH) {
            ssize_t n = pread(from_fd, in.data(), in.size(), off);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            off += n;
            read_total += static_cast<uint64_t>(n);
            // Reading zero bytes is what tells deflate to finish, so the last pass has no input
            // and only drains what zlib still holds.
            flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            zs.next_in = in.data();
            zs.avail_in = static_cast<uInt>(n);
            // A full output buffer means deflate may have more to give, so it is called again
            // before new input is read.
            do {
                zs.next_out = buf.data() + pending;
                zs.avail_out = static_cast<uInt>(buf.size() - pending);
                deflate(&zs, flush);
                if (!FS_WriteAll(out_fd, buf.data(), buf.size() - zs.avail_out))
                    ok = false;
                pending = 0;
            } while (ok && zs.avail_out == 0);
            // For a 100-byte file the attempt stops once 92 bytes of stream join the 8-byte mark.
            // An empty file can never gain, so it also ends here.
            if (zs.total_out + FS_CHECKPOINT_MAGIC_LEN >= length)
                ok = false;  // it can no longer come out smaller
        }
        const uint64_t out_total = zs.total_out + FS_CHECKPOINT_MAGIC_LEN;
        if (started)
            deflateEnd(&zs);
        // read_total differs from length when the source changed size after it was measured, and
        // the result is then dropped.
        return ok && read_total == length && out_total < length;
    });
}

bool FS_CheckpointWinExpand(int from_fd, int to_dir, const char *to, uint64_t limit, uint64_t *written) {
    unsigned char head[FS_CHECKPOINT_MAGIC_LEN + 2];
    // Ten bytes are needed: the 8-byte mark and the two that open every gzip stream. Testing them
    // first refuses other files before a temporary is made.
    if (pread(from_fd, head, sizeof(head), 0) != static_cast<ssize_t>(sizeof(head)) ||
        memcmp(head, fs_checkpoint_gzip_magic, FS_CHECKPOINT_MAGIC_LEN) != 0 || head[8] != 0x1f || head[9] != 0x8b)
        return false;
    return FS_WriteThroughTemp(
        to_dir, to, [&](int out_fd) { return FS_InflateStream(from_fd, out_fd, limit, written); });
}

bool FS_ScopeManualName(const char *save, char out[FS_SAVE_PATH_SIZE]) {
    if (!save || !FS_ScriptNamePartValid(save, static_cast<int>(strlen(save))))
        return false;
    // The extension is added only when it is missing, compared without regard to case, so a save
    // given with or without it leads to the same binding.
    return snprintf(out, FS_SAVE_PATH_SIZE, "%s%s", save, FS_FoldEndsWith(save, FS_SAVE_EXTENSION) ? "" : FS_SAVE_EXTENSION) <
           FS_SAVE_PATH_SIZE;
}

bool FS_ScopeManualFingerprint(const char *save, uint64_t *size, uint64_t *hash) {
    char name[FS_SAVE_PATH_SIZE], dir[FS_SAVE_PATH_SIZE], actual[FS_ENTRY_NAME_MAX];
    if (!FS_ScopeManualName(save, name))
        return false;
    FsFd d = FS_OpenSaveDirectory(dir);
    struct stat st;
    if (!d.ok() || FS_DirLookup(d.get(), name, actual, &st) != 1 || !S_ISREG(st.st_mode))
        return false;
    FsFd fd(openat(d.get(), actual, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // The type is checked again on the open file because the entry may have changed since the
    // lookup.
    if (!fd.ok() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > FS_CHECKPOINT_BYTES_MAX)
        return false;
    std::vector<unsigned char> block(FS_CHECKPOINT_BLOCK);
    uint64_t total = 0, h = FS_FNV1A64_BASIS;
    for (;;) {
        ssize_t n = read(fd.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        // The size is counted from the bytes actually read, so size and hash describe the same
        // data even if the file grows, and the limit is tested again for that case.
        total += static_cast<uint64_t>(n);
        if (total > FS_CHECKPOINT_BYTES_MAX)
            return false;
        h = FS_Fnv1a64(h, block.data(), static_cast<size_t>(n));
    }
    *size = total;
    *hash = h;
    return true;
}

// Saves with nothing to store are unbound, so an overwritten save cannot keep pointing at an older
// workspace. That covers no session, no workspace folder and one holding only empty folders. A
// workspace that breaks the filter returns false and leaves the old binding alone.
bool FS_BindScriptSaveScope(const char *save) {
    if (fs_script_session[0] && FS_EnsureSaveDirectory()) {
        char path[FS_SAVE_PATH_SIZE];
        bool missing = false;
        FsFd live = FS_ScriptOpenDirectory("", false, path, &missing);
        if (!live.ok() && !missing)
            return false;  // a level that is a link or no folder
        if (live.ok()) {
            int data = FS_CheckpointWinTreeHasData(live.get(), 0, "");
            if (data < 0)
                return false;
            if (data == 1)
                return FS_BindProper(save, live.get(), path);
        }
    }
    return FS_UnbindScriptSaveScope(save);
}

// True means that no binding is left, so a missing folder or a missing file counts as success. The
// checkpoint is not touched here; the sweep removes it once nothing names it.
bool FS_UnbindScriptSaveScope(const char *save) {
    char binding[FS_SAVE_PATH_SIZE], path[FS_SAVE_PATH_SIZE], actual[FS_ENTRY_NAME_MAX];
    if (!FS_BindingFileName(save, binding))
        return false;
    bool missing = false;
    FsFd bindings = FS_OpenScriptArea("bindings", false, path, &missing);
    if (!bindings.ok())
        return missing;
    struct stat st;
    int found = FS_DirLookup(bindings.get(), binding, actual, &st);
    if (found <= 0)
        return found == 0;
    return S_ISREG(st.st_mode) && unlinkat(bindings.get(), actual, 0) == 0;
}

bool FS_RestoreScriptSaveScope(const char *save) {
    char bpath[FS_SAVE_PATH_SIZE];
    FsFd bindings = FS_OpenScriptArea("bindings", false, bpath, nullptr);
    FS_ResetScriptSaveScope();  // the loaded game never continues in the old workspace
    if (!bindings.ok())
        return false;
    char binding[FS_SAVE_PATH_SIZE], actual[FS_ENTRY_NAME_MAX];
    uint64_t size = 0, hash = 0;
    struct stat st;
    scope_line_t line;
    // Comparing size and hash catches a save that was overwritten under the same name after it was
    // bound; its old checkpoint would not belong to it.
    if (!FS_BindingFileName(save, binding) || !FS_ScopeManualFingerprint(save, &size, &hash) ||
        FS_DirLookup(bindings.get(), binding, actual, &st) != 1 || !S_ISREG(st.st_mode) ||
        !FS_ReadScopeLine(bindings.get(), actual, &line) || line.size != size || line.hash != hash)
        return false;
    char rpath[FS_SAVE_PATH_SIZE], cactual[FS_ENTRY_NAME_MAX];
    FsFd root = FS_OpenScriptArea("checkpoints", false, rpath, nullptr);
    if (!root.ok())
        return false;
    FsFd checkpoint = FS_DirOpenChild(root.get(), line.id, false, cactual);
    char cpath[FS_SAVE_PATH_SIZE], id[FS_SCOPE_ID_SIZE], campaigns_path[FS_SAVE_PATH_SIZE];
    if (!checkpoint.ok() || snprintf(cpath, sizeof(cpath), "%s/%s", rpath, cactual) >= FS_SAVE_PATH_SIZE ||
        !FS_GenerateScriptScopeId(id))
        return false;
    FsFd campaigns = FS_ScriptOpenCampaigns(true, campaigns_path);
    if (!campaigns.ok() || mkdirat(campaigns.get(), id, 0777) != 0)
        return false;
    // From here the new scope is the current one, so a failure below has to reset it again, or
    // scripts would go on in a half-filled workspace.
    memcpy(fs_script_session, id, sizeof(id));
    char lpath[FS_SAVE_PATH_SIZE];
    FsFd live = FS_ScriptOpenDirectory("", true, lpath);
    checkpoint_budget_t budget{0, 0};
    // The expanded files are counted against a fresh budget, so a checkpoint that grows past the
    // limits is refused although its stored size is small.
    if (live.ok() && FS_CheckpointWinCopy(checkpoint.get(), cpath, live.get(), lpath, 0, "", &budget, false))
        return true;
    live.close();
    FS_ResetScriptSaveScope();
    return false;
}

bool FS_RestoreScriptSaveScopeUnlocked(const char *save) { return FS_RestoreScriptSaveScope(save); }

// Null until something sets it, and tested before it is called, so a bind runs the same without a
// hook.
void (*fs_bind_stage_hook)(int stage);

void FS_SweepCheckpoints() {
    if (!fs_save_dir[0]) {
        char saves[FS_SAVE_PATH_SIZE];
        struct stat st;
        if (!FS_SaveHome()[0] || snprintf(saves, sizeof(saves), "%s/saves", FS_SaveHome()) >= FS_SAVE_PATH_SIZE ||
            stat(saves, &st) != 0 || !S_ISDIR(st.st_mode))
            return;  // nothing saved yet: nothing to sweep, and no folder is made for it
    }
    char rpath[FS_SAVE_PATH_SIZE], bpath[FS_SAVE_PATH_SIZE];
    FsFd root = FS_OpenScriptArea("checkpoints", false, rpath, nullptr);
    // A bind in another process holds the lock shared; its checkpoint is swept next time.
    if (!root.ok() || flock(root.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    std::vector<std::string> bound;
    bool no_bindings = false;
    FsFd bindings = FS_OpenScriptArea("bindings", false, bpath, &no_bindings);
    if (!bindings.ok() && !no_bindings)
        return;  // a bindings level that cannot be read could name any checkpoint
    std::vector<dir_entry_t> entries;
    if (bindings.ok()) {
        if (!FS_ListEntries(bindings.get(), &entries))
            return;  // an unreadable list could hide a binding: sweep nothing
        for (const dir_entry_t &e : entries) {
            scope_line_t line;
            if (!S_ISREG(e.st.st_mode))
                continue;
            // A running bind would hold the shared lock, so with the exclusive lock taken this
            // temporary can only be left over from one that was interrupted.
            if (FS_IsBindingTemp(e.name.c_str()))
                unlinkat(bindings.get(), e.name.c_str(), 0);
            else if (FS_ReadScopeLine(bindings.get(), e.name.c_str(), &line))
                bound.emplace_back(line.id);
        }
    }
    entries.clear();
    if (!FS_ListEntries(root.get(), &entries))
        return;
    for (const dir_entry_t &e : entries) {
        const bool named = std::any_of(bound.begin(), bound.end(),
                                       [&](const std::string &id) { return FS_FoldEqual(id.c_str(), e.name.c_str()); });
        // Only folders named like an id, with 32 hex digits, are removed; a folder with another
        // name stays even though no binding names it.
        if (S_ISDIR(e.st.st_mode) && !named && e.name.size() == kScopeHexDigits && FS_IsHex(e.name))
            FS_RemoveEntry(root.get(), e);
        else if (S_ISREG(e.st.st_mode) && e.name.rfind(kTempPrefix, 0) == 0)
            unlinkat(root.get(), e.name.c_str(), 0);
    }
}
