// Archive slots: mounting a data folder, adding and removing archives, the priority archive,
// edition visibility, and the pins that keep an archive open while one of its members is read.
// A higher slot is searched first; a new archive takes the lowest free slot.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/common.h"
#include "common/cvar.h"
#include "common/fs_internal.h"

mpq_archive_t *archives[FS_MAX_ARCHIVES];
char archiveNames[FS_MAX_ARCHIVES][MAX_OSPATH];
mpq_archive_t *priority_archive;
recursive_lock_t fs_lock;

namespace {

struct archive_ref_t {
    int members = 0;        // open members and reads in flight
    bool retired = false;   // removed; closed by the last unpin
    void *bytes = nullptr;  // the buffer a retired memory archive reads; freed with it
};
// Mounted, priority, retired, or the priority archive of before while a member still pins it.
std::unordered_map<mpq_archive_t *, archive_ref_t> archive_refs;  // fs_lock

bool IsSlash(char c) { return c == '/' || c == '\\'; }

void CloseArchiveNow(mpq_archive_t *a, void *bytes) {
    SFileCloseArchive(a);
    FS_FreeFile(bytes);
}

bool ReachableLocked(mpq_archive_t *a) {
    if (a == priority_archive)
        return true;
    for (mpq_archive_t *slot : archives)
        if (slot == a)
            return true;
    return false;
}

// An archive that no read can reach any more and that nothing pins goes back to its owner,
// who closes it; keeping its entry would outlive the archive.
void ForgetIfIdleLocked(mpq_archive_t *a) {
    auto it = archive_refs.find(a);
    if (it != archive_refs.end() && it->second.members == 0 && !it->second.retired && !ReachableLocked(a))
        archive_refs.erase(it);
}

void ReleaseArchiveLocked(mpq_archive_t *a, void *bytes) {
    auto it = archive_refs.find(a);
    if (it == archive_refs.end()) {
        CloseArchiveNow(a, bytes);
        return;
    }
    if (it->second.members > 0) {
        it->second.retired = true;
        it->second.bytes = bytes;
        return;
    }
    archive_refs.erase(it);
    CloseArchiveNow(a, bytes);
}

struct mpq_collect_t {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

void CollectVisitor(const char *name, const char *disk_path, bool is_folder, bool is_file, void *context) {
    auto *c = static_cast<mpq_collect_t *>(context);
    if (is_folder)
        c->folders.push_back(disk_path);
    else if (is_file && FS_FoldEndsWith(name, ".mpq"))
        c->files.push_back(disk_path);
}

// A folder's own archives come before those of its subfolders; at most 64 in all.
void CollectArchives(const std::string &folder, std::vector<std::string> &out) {
    mpq_collect_t c;
    FS_ForEachDiskEntry(folder.c_str(), CollectVisitor, &c);
    for (const auto &f : c.files)
        if (out.size() < FS_MAX_ARCHIVES)
            out.push_back(f);
    for (const auto &sub : c.folders)
        if (out.size() < FS_MAX_ARCHIVES)
            CollectArchives(sub, out);
}

}  // namespace

void FS_PinArchiveLocked(mpq_file_t *file, mpq_archive_t *archive) {
    if (file && !file->owned_archive && FS_PinOnlyLocked(archive))
        file->pinned_archive = archive;
}

bool FS_PinOnlyLocked(mpq_archive_t *archive) {
    auto it = archive_refs.find(archive);
    if (it == archive_refs.end() || it->second.retired)
        return false;
    it->second.members++;
    return true;
}

void FS_UnpinArchive(mpq_archive_t *archive) {
    rlock_guard guard(fs_lock);
    auto it = archive_refs.find(archive);
    if (it == archive_refs.end())
        return;
    if (--it->second.members > 0)
        return;
    if (it->second.retired) {
        void *bytes = it->second.bytes;
        archive_refs.erase(it);
        CloseArchiveNow(archive, bytes);
        return;
    }
    ForgetIfIdleLocked(archive);
}

void FS_ClearPriorityArchiveLocked() {
    mpq_archive_t *old = priority_archive;
    priority_archive = nullptr;
    if (old)
        ForgetIfIdleLocked(old);
}

void FS_CloseAllArchivesLocked() {
    for (int i = 0; i < FS_MAX_ARCHIVES; i++) {
        if (!archives[i])
            continue;
        mpq_archive_t *a = archives[i];
        archives[i] = nullptr;
        archiveNames[i][0] = 0;
        ReleaseArchiveLocked(a, nullptr);
    }
}

mpq_archive_t *FS_FindMountedByFileNameLocked(const char *file_name) {
    for (int i = FS_MAX_ARCHIVES - 1; i >= 0; i--)
        if (archives[i] && FS_FoldEqual(BaseNamePtr(archiveNames[i]), file_name))
            return archives[i];
    return nullptr;
}

int FS_ComparePaths(const char *a, const char *b) {
    const int byname = FS_FoldCompare(BaseNamePtr(a), BaseNamePtr(b));
    return byname ? byname : FS_FoldCompare(a, b);
}

bool FS_IsFontPath(const char *name) {
    while (IsSlash(*name))
        name++;
    return FS_FoldStartsWith(name, "fonts") && IsSlash(name[5]);
}

bool FS_ArchiveFileVisible(const char *archive_path, const char *name) {
    if (Cvar_VariableInteger("fs_expansion") != 0)
        return true;
    const char *file = BaseNamePtr(archive_path);
    const char *prefix = Cvar_VariableString("fs_expansion_archive_prefix");
    if (!prefix[0] || !FS_FoldStartsWith(file, prefix)) {
        if (FS_FoldEqual(file, "VornLocal.mpq") && FS_FoldStartsWith(name, "scripts") && IsSlash(name[7]) &&
            FS_FoldEndsWith(name, ".ai"))
            return false;
        return true;
    }
    return FS_FoldEqual(file, "VornxLocal.mpq") && FS_IsFontPath(name);
}

mpq_archive_t *FS_AddArchiveLocked(const char *path) {
    if (!path || !*path)
        return nullptr;
    for (int i = 0; i < FS_MAX_ARCHIVES; i++)
        if (archives[i] && strcasecmp(archiveNames[i], path) == 0)
            return archives[i];
    int slot = -1;
    for (int i = 0; i < FS_MAX_ARCHIVES && slot < 0; i++)
        if (!archives[i])
            slot = i;
    if (slot < 0 || strlen(path) >= MAX_OSPATH)
        return nullptr;
    mpq_archive_t *a = nullptr;
    if (!SFileOpenArchive(path, 0, 0, &a)) {
        Com_Error(0, "Can't add archive %s\n", path);
        return nullptr;
    }
    archives[slot] = a;
    snprintf(archiveNames[slot], MAX_OSPATH, "%s", path);
    archive_refs[a] = {};
    Com_Error(0, "Added archive '%s'.\n", path);
    return a;
}

mpq_archive_t *FS_AddArchive(const char *path) {
    rlock_guard guard(fs_lock);
    return FS_AddArchiveLocked(path);
}

void FS_RemoveMemoryArchive(mpq_archive_t *archive, void *bytes) {
    if (!archive) {
        FS_FreeFile(bytes);
        return;
    }
    rlock_guard guard(fs_lock);
    if (priority_archive == archive)
        priority_archive = nullptr;
    for (int i = 0; i < FS_MAX_ARCHIVES; i++) {
        if (archives[i] == archive) {
            archives[i] = nullptr;
            archiveNames[i][0] = 0;
        }
    }
    ReleaseArchiveLocked(archive, bytes);
}

void FS_RemoveArchive(mpq_archive_t *archive) { FS_RemoveMemoryArchive(archive, nullptr); }

// The priority archive is pinned by its members like a mounted one; the one it replaces stays
// registered only while a member still pins it.
void FS_SetPriorityArchive(mpq_archive_t *archive) {
    rlock_guard guard(fs_lock);
    if (archive == priority_archive)
        return;
    if (archive)
        archive_refs.try_emplace(archive);
    mpq_archive_t *old = priority_archive;
    priority_archive = archive;
    if (old)
        ForgetIfIdleLocked(old);
}

mpq_archive_t *FS_GetPriorityArchive() {
    rlock_guard guard(fs_lock);
    return priority_archive;
}

bool FS_IsArchiveMounted(const char *name) {
    if (!name)
        return false;
    rlock_guard guard(fs_lock);
    return FS_FindMountedByFileNameLocked(BaseNamePtr(name)) != nullptr;
}

bool FS_AddDataDirectory(const char *folder) {
    if (!FS_DirectoryExists(folder))
        return false;
    FS_AddGameDirectory(folder);
    std::vector<std::string> found;
    CollectArchives(folder, found);
    std::sort(found.begin(), found.end(),
              [](const std::string &a, const std::string &b) { return FS_ComparePaths(a.c_str(), b.c_str()) < 0; });
    for (const auto &path : found)
        FS_AddArchive(path.c_str());
    return true;
}
