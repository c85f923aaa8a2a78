// Finds over the whole search path: loose names of every game folder first (collected at the
// start), then each archive's listfile slot by slot, only names visible in that archive.
// The archive of the find in progress stays pinned, so removing it meanwhile is safe.
#include <cstring>
#include <string>
#include <vector>

#include "common/cmd.h"
#include "common/common.h"
#include "common/fs_internal.h"
#include "common/mpq_find.h"

// State of one find, from FS_FindFirstFileLocked to FS_FindClose. The loose names are a snapshot
// taken at the start, while archives are read slot by slot as FS_FindAdvance is called. Between
// calls archive_find and pinned are either both null or both set.
struct fs_find_t {
    uint32_t slot;               // archive slot of the listfile find in progress
    mpq_find_t *archive_find;
    mpq_archive_t *pinned;
    char mask[MAX_OSPATH];       // backslashes
    std::vector<std::string> loose;
    uint32_t loose_count;
    uint32_t loose_next;
};

namespace {

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// A star counts only at the end: "Units\*" compares the first six characters, ignoring case, and
// so also matches names in deeper folders. Without a final star the mask must equal the whole
// name.
bool LooseMatches(const char *mask, const std::string &name) {
    if (!mask[0] || strcmp(mask, "*") == 0)
        return true;
    const size_t n = strlen(mask);
    if (mask[n - 1] == '*')
        return name.size() >= n - 1 && FS_FoldStartsWith(name.c_str(), std::string(mask, n - 1).c_str());
    return FS_FoldEqual(name.c_str(), mask);
}

struct walk_t {
    fs_find_t *find;
    std::string relative;  // of the folder being walked, with a trailing backslash or empty
};

void WalkFolder(fs_find_t *find, const std::string &disk, const std::string &relative);

void WalkVisitor(const char *name, const char *disk_path, bool is_folder, bool is_file, void *context) {
    auto *w = static_cast<walk_t *>(context);
    const std::string rel = w->relative + name;
    if (is_folder) {
        // An unpacked map is a folder; it is found like a map file.
        if (FS_IsMapPath(rel.c_str()) && LooseMatches(w->find->mask, rel))
            w->find->loose.push_back(rel);
        // Descends whether or not the folder's own name matched, because the mask is tested
        // against full relative names and a match may lie deeper.
        WalkFolder(w->find, disk_path, rel + "\\");
    } else if (is_file && LooseMatches(w->find->mask, rel)) {
        w->find->loose.push_back(rel);
    }
}

void WalkFolder(fs_find_t *find, const std::string &disk, const std::string &relative) {
    walk_t w{find, relative};
    FS_ForEachDiskEntry(disk.c_str(), WalkVisitor, &w);
}

void Deliver(mpq_find_data_t *out, const char *name, const mpq_find_data_t *from) {
    if (from && from != out)
        *out = *from;
    else if (!from)
        *out = {};
    snprintf(out->name, sizeof(out->name), "%s", name);
    // plain_name is a pointer, so it is set again after the copy to refer to out's own buffer
    // instead of whatever the source pointed at.
    out->plain_name = out->name;
}

// Closes the find before dropping the pin, since a retired archive may be closed with its last
// pin. Clearing both pointers makes a second call harmless.
void EndArchiveFind(fs_find_t *f) {
    if (f->archive_find)
        SFileFindClose(f->archive_find);
    f->archive_find = nullptr;
    if (f->pinned)
        FS_UnpinArchive(f->pinned);
    f->pinned = nullptr;
}

}  // namespace

bool FS_FindAdvance(fs_find_t *f, mpq_find_data_t *out) {
    if (!f || !out)
        return false;
    if (f->loose_next < f->loose_count) {
        Deliver(out, f->loose[f->loose_next++].c_str(), nullptr);
        return true;
    }
    rlock_guard guard(fs_lock);
    mpq_find_data_t data;
    for (;;) {
        if (f->archive_find) {
            while (SFileFindNextFile(f->archive_find, &data)) {
                if (FS_ArchiveFileVisible(f->pinned->name, data.name)) {
                    Deliver(out, data.name, &data);
                    return true;
                }
            }
            EndArchiveFind(f);
            // Without this step the loop below would open the same archive again and repeat its
            // names.
            f->slot++;
        }
        for (; f->slot < FS_MAX_ARCHIVES; f->slot++) {
            mpq_archive_t *a = archives[f->slot];
            if (!a)
                continue;
            mpq_find_t *af = SFileFindFirstFile(a, f->mask, &data);
            if (!af)
                continue;
            f->archive_find = af;
            // The pin keeps the archive open between calls, when fs_lock may be released. An
            // archive that cannot be pinned is passed over.
            f->pinned = FS_PinOnlyLocked(a) ? a : nullptr;
            if (!f->pinned) {
                SFileFindClose(af);
                f->archive_find = nullptr;
                continue;
            }
            // SFileFindFirstFile has already delivered one name, which needs the same visibility
            // test here or it would be lost. slot stays on this archive so that the next call
            // resumes it.
            if (FS_ArchiveFileVisible(a->name, data.name)) {
                Deliver(out, data.name, &data);
                return true;
            }
            break;  // the rest of this archive's names come from SFileFindNextFile
        }
        // slot has reached FS_MAX_ARCHIVES here and stays there, so further calls keep returning
        // false.
        if (!f->archive_find)
            return false;
    }
}

fs_find_t *FS_FindFirstFileLocked(const char *mask, mpq_find_data_t *result) {
    if (!mask || !result)
        return nullptr;
    auto *f = new fs_find_t{};
    size_t i = 0;
    for (; mask[i] && i < MAX_OSPATH - 1; i++)
        f->mask[i] = mask[i] == '/' ? '\\' : mask[i];
    f->mask[i] = 0;
    // Reading mask[4] is in bounds because the prefix test proved four characters before it.
    // "maps\*" limits the walk to the Maps folder; "maps*" does not, since it can also match names
    // outside that folder.
    const bool maps_scope = FS_FoldStartsWith(f->mask, "maps") && IsSlash(f->mask[4]);
    for (const auto &dir : gameDirs) {
        if (!dir[0])
            continue;
        if (!maps_scope) {
            WalkFolder(f, dir, "");
            continue;
        }
        char disk[FS_DISK_PATH];
        if (FS_ResolveDiskPath(dir, "Maps", disk) && FS_DirectoryExists(disk))
            WalkFolder(f, disk, "Maps\\");
    }
    f->loose_count = uint32_t(f->loose.size());
    // The first result is fetched here, so a non-null find means result is filled; a find without
    // a match is freed and reported as null.
    if (!FS_FindAdvance(f, result)) {
        FS_FindClose(f);
        return nullptr;
    }
    return f;
}

fs_find_t *FS_FindFirstFile(const char *mask, mpq_find_data_t *result) {
    rlock_guard guard(fs_lock);
    return FS_FindFirstFileLocked(mask, result);
}

// A false result does not free the find; FS_FindClose still has to be called.
bool FS_FindNextFile(fs_find_t *find, mpq_find_data_t *result) {
    rlock_guard guard(fs_lock);
    return FS_FindAdvance(find, result);
}

bool FS_FindClose(fs_find_t *find) {
    if (find) {
        EndArchiveFind(find);
        delete find;
    }
    return true;
}

void Com_Dir_f() {
    char pattern[FS_DIR_PATTERN_LIMIT + 8];
    const char *arg = Cmd_Argc() > 1 ? Cmd_Argv(1) : "*";
    const int n = strchr(arg, '*') ? snprintf(pattern, sizeof(pattern), "%s", arg)
                                   : snprintf(pattern, sizeof(pattern), "%s\\*", arg);
    if (n < 0 || n >= FS_DIR_PATTERN_LIMIT) {
        Com_Error(0, "dir: path is too long\n");
        return;
    }
    char suffix[64] = "";
    const char *ext = Cmd_Argc() > 2 ? Cmd_Argv(2) : "";
    bool suffix_fits = true;
    // "txt" becomes ".txt", while an extension with its own dot is used as given. One too long for
    // suffix matches nothing instead of being compared in cut form.
    if (ext[0] && ext[0] != '.')
        suffix_fits = snprintf(suffix, sizeof(suffix), ".%s", ext) < int(sizeof(suffix));
    mpq_find_data_t data;
    uint32_t count = 0;
    fs_find_t *find = FS_FindFirstFile(pattern, &data);
    for (bool more = find != nullptr; more; more = FS_FindNextFile(find, &data)) {
        char name[MAX_OSPATH];
        FS_NormalizePath(data.name, name, sizeof(name));
        if (ext[0] && (!suffix_fits || !FS_FoldEndsWith(name, ext[0] == '.' ? ext : suffix)))
            continue;
        Com_Error(0, "%s\n", name);
        count++;
    }
    FS_FindClose(find);
    Com_Error(0, "%u files\n", count);
}
