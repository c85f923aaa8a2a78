// Binding lines read back from disk: any bytes parse or are refused, and what parses
// formats back to the same three fields.
#include "common/fs_checkpoint.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char id[FS_SCOPE_ID_SIZE];
    uint64_t fsize = 0, hash = 0;
    if (!FS_ParseScopeBinding(reinterpret_cast<const char *>(data), size, id, &fsize, &hash))
        return 0;
    if (strlen(id) != 32)
        abort();
    char line[FS_SCOPE_LINE_MAX + 1];
    snprintf(line, sizeof(line), "QLRSCOPE2 %s %016llx %016llx\n", id, static_cast<unsigned long long>(fsize),
             static_cast<unsigned long long>(hash));
    char id2[FS_SCOPE_ID_SIZE];
    uint64_t s2 = 0, h2 = 0;
    if (!FS_ParseScopeBinding(line, strlen(line), id2, &s2, &h2) || strcmp(id, id2) != 0 || s2 != fsize || h2 != hash)
        abort();
    return 0;
}
