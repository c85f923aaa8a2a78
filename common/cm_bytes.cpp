// Whole-member reads for the map readers, in pieces: a member claiming more bytes than it
// holds costs only what is really delivered.
// The map archive lives in memory, so a member is read at once and parsed from its bytes.
#include "common/cm_bytes.h"

#include "common/common.h"
#include "common/files.h"
#include "common/mpq_archive.h"
#include "common/mpq_read.h"

#include <algorithm>

bool CM_ReadMember(mpq_archive_t *archive, const char *name, std::vector<uint8_t> *out) {
    out->clear();
    mpq_file_t *file = nullptr;
    if (!archive || !SFileOpenFileEx(archive, name, 0, &file))
        return false;
    const uint32_t size = SFileGetFileSize(file, nullptr);
    if (size > FS_MAP_MEMBER_MAX) {
        // A member inflates to at most its claimed size, so the claim is the bound to check.
        Com_Error(0, "CM_ReadMember: %s holds %u bytes, more than the %u bytes a map member may take; not read\n",
                  name, size, FS_MAP_MEMBER_MAX);
        SFileCloseFile(file);
        return false;
    }
    out->reserve(size);  // at most the ceiling; grown by the bytes that arrive it could double
    Mpq_ReadInPieces(file, out);
    SFileCloseFile(file);
    return true;
}
