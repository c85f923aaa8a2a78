// Layered reads: the priority archive, the archive slots from the top down (with edition
// visibility and the font rule), map sources, archives inside loose files, then loose files.
// fs_lock is held only to find and pin a member; its bytes are read under the archive's lock.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "common/common.h"
#include "common/cvar.h"
#include "common/fs_internal.h"
#include "common/mpq_read.h"

namespace {

// Finds game files by name and reads them whole, in pieces or copy by copy. FS_OpenFileLayered
// tries the layers in turn, and opening a member of a mounted archive also pins that archive, so
// the bytes can be read after fs_lock is released. Each such open must end in FS_CloseFile, which
// gives the pin back. Whole reads and streams start with OpenForWholeRead and turn to loose files
// only when no layer has the name.
bool IsSlash(char c) { return c == '/' || c == '\\'; }

// The caller holds fs_lock, so the archive cannot be removed between the open and the pin.
mpq_file_t *OpenIn(mpq_archive_t *a, const char *name) {
    mpq_file_t *f = nullptr;
    if (!SFileOpenFileEx(a, name, 0, &f))
        return nullptr;
    FS_PinArchiveLocked(f, a);
    return f;
}

// "Maps\x.vrx\vornmap.vri" where Maps\x.vrx is a loose file: the map is read into memory and
// the rest of the name opened in it. Only the first archive extension decides.
mpq_file_t *FS_OpenNestedLooseFile(const char *name) {
    const char *dot = Mpq_NextNestedSplit(name);
    if (!dot)
        return nullptr;
    // For "Maps\x.vrx\vornmap.vri" the dot is at 6: the outer name is the first 10 characters, and
    // the rest starts at 11, after the separator.
    const size_t outer_len = size_t(dot - name) + 4;
    const char *rest = dot + 5;
    while (IsSlash(*rest))
        rest++;
    if (outer_len >= FS_DISK_PATH || !*rest)
        return nullptr;
    char outer[FS_DISK_PATH];
    memcpy(outer, name, outer_len);
    outer[outer_len] = 0;
    uint32_t size = 0;
    auto *buffer = static_cast<uint8_t *>(FS_ReadLooseFile(outer, &size, 0));
    mpq_file_t *f = nullptr;
    // Only a failed open frees the buffer here; after a successful one the returned member still
    // reads from it.
    if (!buffer || !SFileOpenFileFromArchiveMemory(buffer, size, rest, 0, &f)) {
        free(buffer);
        return nullptr;
    }
    return f;
}

// Reads a member whole into a NUL-terminated buffer. The buffer grows with the bytes that
// really arrive, so a member that claims far more than its archive holds costs nothing.
bool ReadWhole(mpq_file_t *f, const char *name, void **out, uint32_t *size, uint32_t cap = UINT32_MAX,
               const char *kind = nullptr) {
    *out = nullptr;
    *size = 0;
    // An empty member counts as a failure here and leaves *out null, so callers that accept empty
    // copies must test for them first.
    const uint32_t n = f->file_size;
    if (n == 0)
        return false;
    // A member inflates to at most its claimed size, so the claim is the bound to check.
    if (n > cap) {
        Com_Error(0, "FS_ReadFile: %s holds %u bytes, more than the %u bytes %s may take; not read\n", name, n, cap,
                  kind);
        return false;
    }
    uint8_t *buf = nullptr;
    const uint32_t got = Mpq_ReadWhole(f, &buf);
    if (!buf) {
        Com_Error(0, "FS_ReadFile: incomplete MPQ read for %s (%u/%u bytes)\n", name, got, n);
        return false;
    }
    *out = buf;
    *size = n;
    return true;
}

// The layered open with the retry without the priority archive when that copy is empty.
mpq_file_t *OpenForWholeRead(const char *name) {
    // Held across both opens, so the priority archive cannot change between the first try and the
    // retry.
    rlock_guard guard(fs_lock);
    mpq_file_t *f = FS_OpenFileLayered(name, true);
    if (f && f->file_size == 0 && priority_archive) {
        FS_CloseFile(f);
        f = FS_OpenFileLayered(name, false);
    }
    return f;
}

}  // namespace

mpq_file_t *FS_OpenFileLayered(const char *name, bool use_priority) {
    if (!name || !*name)
        return nullptr;
    rlock_guard guard(fs_lock);
    if (use_priority && priority_archive)
        if (mpq_file_t *f = OpenIn(priority_archive, name))
            return f;
    for (int i = FS_MAX_ARCHIVES - 1; i >= 0; i--) {
        if (!archives[i] || !FS_ArchiveFileVisible(archiveNames[i], name))
            continue;
        mpq_file_t *f = OpenIn(archives[i], name);
        if (!f)
            continue;
        // With fs_expansion at 0, a font found in VornxLocal.mpq gives way to the copy in
        // VornPatch.mpq. If that archive is not mounted or lacks the font, the copy already open
        // is returned.
        if (Cvar_VariableInteger("fs_expansion") == 0 && FS_IsFontPath(name) &&
            FS_FoldEqual(BaseNamePtr(archiveNames[i]), "VornxLocal.mpq")) {
            if (mpq_archive_t *patch = FS_FindMountedByFileNameLocked("VornPatch.mpq")) {
                if (mpq_file_t *p = OpenIn(patch, name)) {
                    FS_CloseFile(f);
                    return p;
                }
            }
        }
        return f;
    }
    // A second pass for .blp names leaves out the visibility test, so a copy hidden by the edition
    // is still found when no visible archive has one.
    if (FS_PathHasExtension(name, ".blp"))
        for (int i = FS_MAX_ARCHIVES - 1; i >= 0; i--)
            if (archives[i])
                if (mpq_file_t *f = OpenIn(archives[i], name))
                    return f;
    if (mpq_file_t *f = FS_OpenFromMapSourcesLocked(name))
        return f;
    return FS_OpenNestedLooseFile(name);
}

mpq_file_t *FS_OpenFile(const char *name) { return FS_OpenFileLayered(name, true); }

void FS_CloseFile(mpq_file_t *file) {
    if (!file)
        return;
    // The pin must be read before the member is closed and released after it: the last unpin may
    // close a removed archive, which the member still needs until then.
    mpq_archive_t *pinned = file->pinned_archive;
    SFileCloseFile(file);
    if (pinned)
        FS_UnpinArchive(pinned);
}

bool FS_FileExists(const char *name) {
    if (!name || !*name)
        return false;
    if (mpq_file_t *f = FS_OpenFile(name)) {
        FS_CloseFile(f);
        return true;
    }
    // The test applies only to the search on disk; names found in the layers above have already
    // returned.
    if (!FS_GamePathIsSafe(name))
        return false;
    for (const auto &dir : gameDirs) {
        char path[FS_DISK_PATH];
        struct stat st;
        if (dir[0] && FS_ResolveDiskPath(dir, name, path) && stat(path, &st) == 0 && S_ISREG(st.st_mode))
            return true;
    }
    return false;
}

void *FS_ReadFile(const char *name, uint32_t *size) { return FS_ReadFileCapped(name, size, UINT32_MAX, nullptr); }

void *FS_ReadFileCapped(const char *name, uint32_t *size, uint32_t cap, const char *kind) {
    uint32_t scratch = 0;
    uint32_t *out_size = size ? size : &scratch;
    *out_size = 0;
    if (!name || !*name)
        return nullptr;
    // A member that opens but is empty, over the cap or incomplete gives null; no loose file is
    // tried in its place.
    mpq_file_t *f = OpenForWholeRead(name);
    if (!f)
        return FS_ReadLooseFile(name, out_size, 1);
    void *buf = nullptr;
    ReadWhole(f, name, &buf, out_size, cap, kind);
    FS_CloseFile(f);
    return buf;
}

// Returns the size, or 0xFFFFFFFF when nothing was read. Without a buffer pointer the file is
// still read whole to learn its size and then freed; otherwise the caller frees the data.
uint32_t FS_ReadFileQ3(const char *name, void **buffer) {
    uint32_t size = 0;
    void *data = FS_ReadFile(name, &size);
    if (buffer)
        *buffer = data;
    else
        free(data);
    return data ? size : 0xFFFFFFFF;
}

void FS_FreeFile(void *buffer) { free(buffer); }

void *FS_ReadPriorityFile(const char *name, uint32_t *size) {
    uint32_t scratch = 0;
    uint32_t *out_size = size ? size : &scratch;
    *out_size = 0;
    if (!name || !*name)
        return nullptr;
    mpq_file_t *f = nullptr;
    {
        // The lock covers only the open and the pin; the block ends before the bytes are read.
        rlock_guard guard(fs_lock);
        if (!priority_archive)
            return nullptr;
        f = OpenIn(priority_archive, name);
    }
    if (!f)
        return nullptr;
    void *buf = nullptr;
    ReadWhole(f, name, &buf, out_size);
    FS_CloseFile(f);
    return buf;
}

void FS_ReadFileAll(const char *name, void (*callback)(const void *, uint32_t, void *), void *context) {
    if (!name || !*name || !callback)
        return;
    // The flag records whether a pin was really taken. Unpinning without one would lower a count
    // that belongs to another reader and could close the archive under it.
    std::vector<std::pair<mpq_archive_t *, bool>> found;  // archive, pinned
    {
        rlock_guard guard(fs_lock);
        // Slots go from low to high with the priority archive last, the reverse of the search
        // order, so a callback that lets later data override earlier data ends with the strongest
        // copy.
        for (int i = 0; i < FS_MAX_ARCHIVES; i++)
            if (archives[i] && FS_ArchiveFileVisible(archiveNames[i], name))
                found.push_back({archives[i], FS_PinOnlyLocked(archives[i])});
        if (priority_archive)
            found.push_back({priority_archive, FS_PinOnlyLocked(priority_archive)});
    }
    for (const auto &[a, pinned] : found) {
        mpq_file_t *f = nullptr;
        // The archive is already pinned as a whole, so the member is opened without a pin of its
        // own and closed with SFileCloseFile, before the unpin below.
        if (SFileOpenFileEx(a, name, 0, &f)) {
            void *buf = nullptr;
            uint32_t size = 0;
            // An empty copy is still a copy: it reaches the callback as 0 bytes and a NUL.
            const bool whole = f->file_size == 0 ? (buf = calloc(1, 1)) != nullptr : ReadWhole(f, name, &buf, &size);
            if (whole)
                callback(buf, size, context);
            // The data lives only for the length of the callback, which must copy what it wants to
            // keep.
            free(buf);
            SFileCloseFile(f);
        }
        if (pinned)
            FS_UnpinArchive(a);
    }
}

bool FS_ExtractFile(const char *name, const char *disk_path) {
    if (!name || !*name || !disk_path)
        return false;
    // Held for the whole extraction, because no archive is pinned here.
    rlock_guard guard(fs_lock);
    for (int i = 0; i < FS_MAX_ARCHIVES; i++)
        if (archives[i] && SFileExtractFile(archives[i], name, disk_path))
            return true;
    return false;
}

bool FS_OpenStream(const char *name, fs_stream_t *stream) {
    if (!stream)
        return false;
    *stream = {};
    if (!name || !*name)
        return false;
    if (mpq_file_t *f = OpenForWholeRead(name)) {
        stream->member = f;
        stream->size = f->file_size;
        return true;
    }
    if (!FS_GamePathIsSafe(name))
        return false;
    for (const auto &dir : gameDirs) {
        char path[FS_DISK_PATH];
        if (!dir[0] || !FS_ResolveDiskPath(dir, name, path))
            continue;
        FILE *file = FS_OpenRegularFile(path);
        if (!file)
            continue;
        struct stat st;
        // The stream's size has 32 bits, so a file of 4 GiB or more is passed over and the next
        // directory is tried.
        if (fstat(fileno(file), &st) != 0 || uint64_t(st.st_size) > 0xFFFFFFFFull) {
            Com_Error(0, "FS_OpenStream: cannot take the size of %s (%ld)\n", path, -1L);
            fclose(file);
            continue;
        }
        stream->file = file;
        stream->size = uint32_t(st.st_size);
        return true;
    }
    return false;
}

bool FS_ReadStream(fs_stream_t *stream, uint32_t offset, void *buffer, uint32_t length) {
    // The sum is taken in 64 bits: offset 4294967295 with length 2 would wrap to 1 in 32 bits and
    // pass the test.
    if (!stream || (!stream->file && !stream->member) || uint64_t(offset) + length > stream->size)
        return false;
    if (length == 0)
        return true;
    if (!buffer)
        return false;
    if (stream->member) {
        uint32_t got = 0;
        // The position is set on every read, so reads may come in any order and do not depend on
        // earlier ones.
        return SFileSetFilePointer(stream->member, int32_t(offset), nullptr, 0) == offset &&
               SFileReadFile(stream->member, buffer, length, &got) && got == length;
    }
    return fseeko(stream->file, off_t(offset), SEEK_SET) == 0 && fread(buffer, 1, length, stream->file) == length;
}

bool FS_CrcStream(fs_stream_t *stream, uint32_t *crc) {
    if (!stream || !crc)
        return false;
    std::vector<uint8_t> piece(FS_READ_CHUNK);
    // This zlib call gives the starting value, which is also the result for an empty stream. Each
    // piece carries the sum on, and *crc is written only once all pieces were read.
    uLong c = crc32(0, nullptr, 0);
    for (uint32_t at = 0; at < stream->size;) {
        const uint32_t n = std::min<uint32_t>(FS_READ_CHUNK, stream->size - at);
        if (!FS_ReadStream(stream, at, piece.data(), n))
            return false;
        c = crc32(c, piece.data(), n);
        at += n;
    }
    *crc = uint32_t(c);
    return true;
}

void FS_CloseStream(fs_stream_t *stream) {
    if (!stream)
        return;
    if (stream->file)
        fclose(stream->file);
    // A stream holds either a file or a member, and FS_CloseFile ignores null. The reset that
    // follows leaves nothing for a second call to close.
    FS_CloseFile(stream->member);
    *stream = {};
}

bool PF_AccessAsset(const char *path, int kind, asset_request_t *record) {
    if (!path || !*path)
        return false;
    // Kinds 0 and 1 leave the data in the record for the caller to free. Kind 3 returns true once
    // the visit has run, even if no archive held the name.
    switch (kind) {
    case 0:
        if (!record)
            return false;
        record->data = FS_ReadFile(path, &record->size);
        return record->data != nullptr;
    case 1:
        if (!record)
            return false;
        record->data = FS_ReadPriorityFile(path, &record->size);
        return record->data != nullptr;
    case 2:
        return FS_FileExists(path);
    case 3:
        if (!record || !record->callback)
            return false;
        FS_ReadFileAll(path, record->callback, record->context);
        return true;
    default:
        return false;
    }
}
