// Script storage: scope id, name rules, paths and the copy, rename and remove operations.
// Every level below the save folder is opened relative to its parent without following links.
#include "common/fs_storage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/files.h"
#include "common/fs_checkpoint.h"
#include "platform/sys_random.h"

// Turns names from the game module into paths and file operations inside a private workspace,
// "<save folder>/campaigns/<scope id>/live"; user files and ordinary saves are passed on to their
// own path functions. Two entry points at the end choose the operation by type and kind. A script
// save name is first checked and split into a folder prefix and a file name, then the folders are
// opened one by one from the save folder down, and the file is looked up in the last one. The
// scope id below is shared state: it is made on first need and must still be set when its
// workspace is removed.
char fs_script_session[FS_SCOPE_ID_SIZE];

namespace {
constexpr size_t kCopyBlock = 65536;

// "%s/%s" into a 256-character path; false when it would not fit in 255 characters.
bool FS_JoinPath(char out[FS_SAVE_PATH_SIZE], const char *dir, const char *name) {
    int n = snprintf(out, FS_SAVE_PATH_SIZE, "%s/%s", dir, name);
    return n > 0 && n < FS_SAVE_PATH_SIZE;
}

// Compares only the text before the first dot, in upper case and without trailing spaces, so "con
// .txt" counts as CON and "lpt1.sav" as LPT1, while "COM0" and "COM10" pass. len must not exceed
// FS_SCRIPT_PART_MAX, or base overflows; the caller checks that first.
bool FS_IsDeviceName(const char *part, int len) {
    char base[FS_SCRIPT_PART_MAX + 1];
    int n = 0;
    while (n < len && part[n] != '.') {
        char c = part[n];
        base[n++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    while (n > 0 && base[n - 1] == ' ')
        --n;
    base[n] = 0;
    static constexpr const char *kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    for (const char *d : kDevices)
        if (!strcmp(base, d))
            return true;
    return n == 4 && (!strncmp(base, "COM", 3) || !strncmp(base, "LPT", 3)) && base[3] >= '1' && base[3] <= '9';
}

// ASCII only: separators, colons, control characters and bytes above 127 fail, so a part that
// passes is always a single path level.
bool FS_ScriptNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
           c == '.' || c == '_';
}

// A script save's file name: ".sav" appended unless already there.
void FS_ScriptSaveFileName(char file[FS_SAVE_PATH_SIZE], const char *part) {
    bool has = FS_FoldEndsWith(part, FS_SAVE_EXTENSION);
    snprintf(file, FS_SAVE_PATH_SIZE, "%s%s", part, has ? "" : FS_SAVE_EXTENSION);
}

// Looks the file up in its folder; missing is fine, anything but a plain file is not.
bool FS_ScriptFileSlot(int dirfd, const char *file, char actual[FS_ENTRY_NAME_MAX], struct stat *st, bool *exists) {
    int found = FS_DirLookup(dirfd, file, actual, st);
    if (found < 0)
        return false;
    *exists = found == 1;
    // A file that is not there yet keeps the requested spelling; one that is there keeps the name
    // found on disk, so a later write replaces it under that name.
    if (!*exists) {
        snprintf(actual, FS_ENTRY_NAME_MAX, "%s", file);
        return true;
    }
    return S_ISREG(st->st_mode);
}

// True does not mean that the file exists: a free name also gives a path, so the caller can create
// it. create applies to the folders alone. On failure after the first check out is an empty
// string.
bool FS_ScriptFilePath(const char *prefix, const char *file, bool create, char *out, int size) {
    if (!out || size <= 0)
        return false;
    out[0] = 0;
    char dir[FS_SAVE_PATH_SIZE];
    FsFd d = FS_ScriptOpenDirectory(prefix, create, dir);
    if (!d.ok())
        return false;
    char actual[FS_ENTRY_NAME_MAX];
    struct stat st;
    bool exists;
    if (!FS_ScriptFileSlot(d.get(), file, actual, &st, &exists))
        return false;
    int n = snprintf(out, size, "%s/%s", dir, actual);
    // A path cut short would name a different file, so it is dropped instead of returned.
    if (n <= 0 || n >= size) {
        out[0] = 0;
        return false;
    }
    return true;
}

// A cache name is one part, kept as given: no folders and no added extension.
bool FS_ScriptCacheName(const char *name) {
    return name && FS_ScriptNamePartValid(name, static_cast<int>(strlen(name)));
}

// A user file stays in the user folder: no separators, no "." or "..".
bool FS_StorageUserPath(const char *name, char *out, int size) {
    if (!strcmp(name, ".") || !strcmp(name, "..") || strchr(name, '/') || strchr(name, '\\'))
        return false;
    return FS_UserPath(name, out, size) > 0 && out[0];
}

struct zone_files_t {
    std::vector<std::string> files;
};

// Returning false makes the walk fail, and the caller then gives up before its first unlink.
bool FS_CollectZoneFile(const char *name, const struct stat &st, void *user) {
    if (!S_ISREG(st.st_mode))
        return false;  // a subfolder or link: nothing is removed
    static_cast<zone_files_t *>(user)->files.emplace_back(name);
    return true;
}
}  // namespace

bool FS_ScriptNamePartValid(const char *part, int len) {
    if (len < 1 || len > FS_SCRIPT_PART_MAX)
        return false;
    for (int i = 0; i < len; ++i)
        if (!FS_ScriptNameChar(part[i]))
            return false;
    // The leading dot rule covers "." and "..", which would otherwise step out of the folder.
    // Windows drops trailing dots and spaces, so there "a." and "a" would be one file.
    if (part[0] == '.' || part[len - 1] == '.' || part[len - 1] == ' ')
        return false;
    return !FS_IsDeviceName(part, len);
}

// Two digits for each random byte, high half first: 0xA7 becomes "a7". out is left untouched when
// no random bytes can be had.
bool FS_GenerateScriptScopeId(char out[FS_SCOPE_ID_SIZE]) {
    unsigned char bytes[FS_SCOPE_RANDOM_BYTES];
    if (!Sys_RandomBytes(bytes, sizeof(bytes)))
        return false;
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < FS_SCOPE_RANDOM_BYTES; ++i) {
        out[i * 2] = hex[bytes[i] >> 4];
        out[i * 2 + 1] = hex[bytes[i] & 15];
    }
    out[FS_SCOPE_RANDOM_BYTES * 2] = 0;
    return true;
}

// An empty result means that no id could be made; nothing is remembered about the failure, so the
// next call tries again.
const char *FS_ScriptScopeIdentity() {
    if (!fs_script_session[0] && !FS_GenerateScriptScopeId(fs_script_session))
        fs_script_session[0] = 0;
    return fs_script_session;
}

// The workspace is found through the id, so removal has to come before the id is cleared. Its
// result is not used: the scope ends even if its folder stays behind, and the next request gets a
// new id.
void FS_ResetScriptSaveScope() {
    if (fs_script_session[0])
        FS_RemoveCurrentLiveWorkspace();
    fs_script_session[0] = 0;
}

// Works on what exists and creates nothing: with no id or no cached save folder it returns false
// at once. Folders are removed from the inside out, because a folder can be removed only when it
// is empty. If the scope folder holds anything besides live, the last step returns false although
// live is already gone.
bool FS_RemoveCurrentLiveWorkspace() {
    if (!fs_script_session[0] || !fs_save_dir[0])
        return false;
    FsFd save = FS_DirOpenPath(fs_save_dir);
    if (!save.ok())
        return false;
    char campaigns_name[FS_ENTRY_NAME_MAX], scope_name[FS_ENTRY_NAME_MAX], live_name[FS_ENTRY_NAME_MAX];
    FsFd campaigns = FS_DirOpenChild(save.get(), "campaigns", false, campaigns_name);
    if (!campaigns.ok())
        return false;
    FsFd scope = FS_DirOpenChild(campaigns.get(), fs_script_session, false, scope_name);
    if (!scope.ok())
        return false;
    FsFd live = FS_DirOpenChild(scope.get(), "live", false, live_name);
    if (!live.ok() || !FS_CheckpointWinRemove(live.get()))
        return false;
    live.close();
    if (unlinkat(scope.get(), live_name, AT_REMOVEDIR) != 0)
        return false;
    scope.close();
    return unlinkat(campaigns.get(), scope_name, AT_REMOVEDIR) == 0;
}

namespace {
// One level down; a level that is not there sets missing.
FsFd FS_ScriptOpenLevel(int dirfd, const char *name, bool create, char actual[FS_ENTRY_NAME_MAX], bool *missing) {
    struct stat st;
    if (!create && FS_DirLookup(dirfd, name, actual, &st) == 0) {
        if (missing)
            *missing = true;
        return FsFd();
    }
    return FS_DirOpenChild(dirfd, name, create, actual);
}
}  // namespace

FsFd FS_ScriptOpenCampaigns(bool create, char out[FS_SAVE_PATH_SIZE], bool *missing) {
    char dir[FS_SAVE_PATH_SIZE], actual[FS_ENTRY_NAME_MAX];
    // Cleared before the first exit, so a save folder that cannot be opened is not reported as
    // missing.
    if (missing)
        *missing = false;
    FsFd save = FS_OpenSaveDirectory(dir);
    if (!save.ok())
        return FsFd();
    FsFd campaigns = FS_ScriptOpenLevel(save.get(), "campaigns", create, actual, missing);
    if (!campaigns.ok() || !FS_JoinPath(out, dir, actual))
        return FsFd();
    return campaigns;
}

// Walks down from campaigns through the scope id and live to the parts of prefix: "Carrowen/Zones"
// ends at "<save folder>/campaigns/<id>/live/Carrowen/Zones". Empty parts are skipped, so an empty
// or null prefix gives live itself. out is written only on success and uses the spellings found on
// disk.
FsFd FS_ScriptOpenDirectory(const char *prefix, bool create, char out[FS_SAVE_PATH_SIZE], bool *missing) {
    char path[FS_SAVE_PATH_SIZE], next[FS_SAVE_PATH_SIZE], actual[FS_ENTRY_NAME_MAX];
    if (missing)
        *missing = false;
    // The save folder comes first, so that no id is made while there is nowhere to put its
    // workspace.
    if (!FS_EnsureSaveDirectory() || !FS_ScriptScopeIdentity()[0])
        return FsFd();
    FsFd dir = FS_ScriptOpenCampaigns(create, path, missing);
    if (!dir.ok())
        return FsFd();
    std::vector<std::string> parts = {fs_script_session, "live"};
    for (const char *p = prefix ? prefix : ""; *p;) {
        const char *slash = strchr(p, '/');
        size_t len = slash ? static_cast<size_t>(slash - p) : strlen(p);
        if (len > 0)
            parts.emplace_back(p, len);
        p += len + (slash ? 1 : 0);
    }
    for (const std::string &part : parts) {
        FsFd child = FS_ScriptOpenLevel(dir.get(), part.c_str(), create, actual, missing);
        // The longer path is built in next because snprintf must not read from the buffer it
        // writes to.
        if (!child.ok() || !FS_JoinPath(next, path, actual))
            return FsFd();
        // The parent stays open until its child has been opened relative to it.
        dir = std::move(child);
        memcpy(path, next, sizeof(path));
    }
    memcpy(out, path, FS_SAVE_PATH_SIZE);
    return dir;
}

bool FS_ScriptRoot(char out[FS_SAVE_PATH_SIZE], bool create) { return FS_ScriptOpenDirectory("", create, out).ok(); }

bool FS_ScriptWindowsDirectory(const char *prefix, bool create, char out[FS_SAVE_PATH_SIZE]) {
    return FS_ScriptOpenDirectory(prefix, create, out).ok();
}

// Accepts three shapes, with either slash. A save is one part, or three parts starting with the
// campaign name; a folder is exactly two. So "carrowen\zones\Night" gives prefix "Carrowen/Zones"
// and file "Night.sav", "Night" gives an empty prefix, and "Carrowen/Night" is refused as a save
// but valid as a folder.
bool FS_ParseScriptName(const char *name, bool folder, char prefix[FS_SAVE_PATH_SIZE], char file[FS_SAVE_PATH_SIZE]) {
    if (!name)
        return false;
    int len = static_cast<int>(strlen(name));
    if (len < 1 || len > FS_SCRIPT_NAME_MAX)
        return false;
    if (folder && (name[len - 1] == '/' || name[len - 1] == '\\'))
        --len;  // "Carrowen/zone/" names the same folder
    const char *start[FS_SCRIPT_PARTS_MAX];
    int plen[FS_SCRIPT_PARTS_MAX];
    int count = 0;
    // The end of the name counts as a separator, which closes the last part. Doubled, leading or
    // trailing slashes make an empty part, and that fails the length check.
    for (int i = 0, from = 0; i <= len; ++i) {
        if (i < len && name[i] != '/' && name[i] != '\\')
            continue;
        if (count == FS_SCRIPT_PARTS_MAX)
            return false;
        start[count] = name + from;
        plen[count] = i - from;
        if (!FS_ScriptNamePartValid(start[count], plen[count]))
            return false;
        ++count;
        from = i + 1;
    }
    auto part = [&](int i) { return std::string(start[i], plen[i]); };
    if (count > 1 && !FS_FoldEqual(part(0).c_str(), FS_SCRIPT_CAMPAIGN))
        return false;
    if (folder) {
        if (count != 2)
            return false;
        snprintf(prefix, FS_SAVE_PATH_SIZE, "%s", FS_SCRIPT_CAMPAIGN);
        snprintf(file, FS_SAVE_PATH_SIZE, "%s", part(1).c_str());
        return true;
    }
    if (count == 2)
        return false;
    if (count == 1) {
        prefix[0] = 0;
        FS_ScriptSaveFileName(file, part(0).c_str());
        return true;
    }
    // Only this zone name has a fixed spelling; others keep the letters they came with.
    std::string zone = part(1);
    if (FS_FoldEqual(zone.c_str(), FS_SCRIPT_ZONES))
        zone = FS_SCRIPT_ZONES;
    snprintf(prefix, FS_SAVE_PATH_SIZE, "%s/%s", FS_SCRIPT_CAMPAIGN, zone.c_str());
    FS_ScriptSaveFileName(file, part(2).c_str());
    return true;
}

bool FS_ScriptSavePath(const char *name, char *out, int size) {
    char prefix[FS_SAVE_PATH_SIZE], file[FS_SAVE_PATH_SIZE];
    return FS_ParseScriptName(name, false, prefix, file) && FS_ScriptFilePath(prefix, file, true, out, size);
}

// A pure query: no folder is created, and a folder or link with that name counts as no save.
bool FS_ScriptSaveExists(const char *name) {
    char prefix[FS_SAVE_PATH_SIZE], file[FS_SAVE_PATH_SIZE], dir[FS_SAVE_PATH_SIZE], actual[FS_ENTRY_NAME_MAX];
    if (!FS_ParseScriptName(name, false, prefix, file))
        return false;
    FsFd d = FS_ScriptOpenDirectory(prefix, false, dir);
    struct stat st;
    return d.ok() && FS_DirLookup(d.get(), file, actual, &st) == 1 && S_ISREG(st.st_mode);
}

bool FS_ScriptCachePath(const char *name, char *out, int size) {
    return FS_ScriptCacheName(name) && FS_ScriptFilePath("cache", name, true, out, size);
}

bool FS_ScriptCacheReadPath(const char *name, char *out, int size) {
    return FS_ScriptCacheName(name) && FS_ScriptFilePath("cache", name, false, out, size);
}

// Writes a temporary file in the target's folder and renames it into place, so an older target
// stays whole until the copy is complete. A source above FS_SCRIPT_COPY_MAX is refused.
bool FS_ScriptCopySave(const char *from, const char *to) {
    char pf[FS_SAVE_PATH_SIZE], ff[FS_SAVE_PATH_SIZE], pt[FS_SAVE_PATH_SIZE], ft[FS_SAVE_PATH_SIZE];
    if (!FS_ParseScriptName(from, false, pf, ff) || !FS_ParseScriptName(to, false, pt, ft))
        return false;
    // Names that differ only in letter case mean the same save, so there is nothing to copy and
    // success depends on whether it exists.
    if (FS_FoldEqual(pf, pt) && FS_FoldEqual(ff, ft))
        return FS_ScriptSaveExists(from);
    char sdir[FS_SAVE_PATH_SIZE], tdir[FS_SAVE_PATH_SIZE], sname[FS_ENTRY_NAME_MAX], tname[FS_ENTRY_NAME_MAX];
    FsFd sd = FS_ScriptOpenDirectory(pf, true, sdir);
    FsFd td = FS_ScriptOpenDirectory(pt, true, tdir);
    struct stat st;
    bool exists;
    if (!sd.ok() || !td.ok() || !FS_ScriptFileSlot(sd.get(), ff, sname, &st, &exists) || !exists)
        return false;
    // The entry may change between lookup and open, so the open refuses links and the type and
    // size are checked again on the open file.
    FsFd src(openat(sd.get(), sname, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!src.ok() || fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > FS_SCRIPT_COPY_MAX)
        return false;
    char tmpname[FS_ENTRY_NAME_MAX];
    FsFd tmp = FS_DirCreateTemp(td.get(), "vrs", tmpname);
    if (!tmp.ok())
        return false;
    bool ok = true;
    uint64_t total = 0;
    std::vector<unsigned char> block(kCopyBlock);
    for (;;) {
        ssize_t n = read(src.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR)
            continue;
        // The size is counted again while reading, since the file may grow after fstat. n is
        // tested for an error before it is added as an unsigned number.
        if (n < 0 || (total += static_cast<uint64_t>(n)) > FS_SCRIPT_COPY_MAX) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!FS_WriteAll(tmp.get(), block.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    ok = ok && fsync(tmp.get()) == 0;
    // close stands first so that it also runs after an earlier failure.
    ok = tmp.close() && ok;
    ok = ok && FS_ScriptFileSlot(td.get(), ft, tname, &st, &exists);
    if (!ok || renameat(td.get(), tmpname, td.get(), tname) != 0) {
        unlinkat(td.get(), tmpname, 0);
        return false;
    }
    // Makes the rename itself durable; the copy counts as done whatever this returns.
    fsync(td.get());
    return true;
}

// Renames a zone folder within the campaign folder and never merges: the target must not exist,
// and a change of letter case alone is refused.
bool FS_ScriptRenameDirectory(const char *from, const char *to) {
    char prefix[FS_SAVE_PATH_SIZE], fname[FS_SAVE_PATH_SIZE], tname[FS_SAVE_PATH_SIZE];
    if (!FS_ParseScriptName(from, true, prefix, fname) || !FS_ParseScriptName(to, true, prefix, tname) ||
        FS_FoldEqual(fname, tname))
        return false;
    char dir[FS_SAVE_PATH_SIZE], sactual[FS_ENTRY_NAME_MAX], tactual[FS_ENTRY_NAME_MAX];
    FsFd c = FS_ScriptOpenDirectory(FS_SCRIPT_CAMPAIGN, false, dir);
    struct stat st;
    // The second lookup overwrites st, so the folder test on the source has to come before it.
    if (!c.ok() || FS_DirLookup(c.get(), fname, sactual, &st) != 1 || !S_ISDIR(st.st_mode) ||
        FS_DirLookup(c.get(), tname, tactual, &st) != 0)
        return false;
    if (renameat2(c.get(), sactual, c.get(), tname, RENAME_NOREPLACE) == 0)
        return true;
    return errno == EINVAL && renameat(c.get(), sactual, c.get(), tname) == 0;  // no NOREPLACE here
}

// Names are collected first and unlinked afterwards, so the walk does not run over a changing
// folder and a zone with a subfolder is refused while still complete. An unlink that fails midway
// leaves the remaining files and returns false.
bool FS_ScriptRemoveDirectory(const char *name) {
    char prefix[FS_SAVE_PATH_SIZE], fname[FS_SAVE_PATH_SIZE], dir[FS_SAVE_PATH_SIZE], actual[FS_ENTRY_NAME_MAX];
    if (!FS_ParseScriptName(name, true, prefix, fname))
        return false;
    FsFd c = FS_ScriptOpenDirectory(FS_SCRIPT_CAMPAIGN, false, dir);
    if (!c.ok())
        return false;
    FsFd zone = FS_DirOpenChild(c.get(), fname, false, actual);
    zone_files_t list;
    if (!zone.ok() || !FS_DirForEach(zone.get(), FS_CollectZoneFile, &list))
        return false;
    for (const std::string &f : list.files)
        if (unlinkat(zone.get(), f.c_str(), 0) != 0)
            return false;
    zone.close();
    return unlinkat(c.get(), actual, AT_REMOVEDIR) == 0;
}

bool PF_StoragePath(int type, int kind, const char *name, char *out, int size) {
    if (!name || !name[0])
        return false;
    // The existence test needs no buffer, so it comes before the check of out and leaves out
    // alone.
    if (type == 2 && kind == 2)
        return FS_ScriptSaveExists(name);
    if (!out || size <= 0)
        return false;
    out[0] = 0;
    if (kind > 1 || kind < 0)
        return false;
    switch (type) {
    case 0:
        return FS_StorageUserPath(name, out, size);
    case 1:
        return FS_SavePath(name, out, static_cast<uint32_t>(size)) > 0 && out[0];
    case 2:
        return kind == 1 && FS_ScriptSavePath(name, out, size);
    case 3:
        // Kind 1 creates the cache folder for writing; kind 0 only looks, and fails when the
        // folder is not there.
        return kind == 1 ? FS_ScriptCachePath(name, out, size) : FS_ScriptCacheReadPath(name, out, size);
    default:
        return false;
    }
}

// Whether other is null is part of the choice: copy and rename require it, both deletions refuse
// it, and any other combination returns false.
bool PF_EditStorage(int type, int kind, const char *name, const char *other) {
    if (!name || !name[0])
        return false;
    if (type == 1 && kind == 2 && !other)
        return FS_DeleteSave(name);
    if (type == 2 && kind == 0 && other)
        return FS_ScriptCopySave(name, other);
    if (type == 2 && kind == 1 && other)
        return FS_ScriptRenameDirectory(name, other);
    if (type == 2 && kind == 2 && !other)
        return FS_ScriptRemoveDirectory(name);
    return false;
}
