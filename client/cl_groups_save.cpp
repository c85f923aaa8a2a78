// Writing a save's control groups to its "%s.groups" file: the image goes whole to a temporary
// name that is renamed over the old file, so a crash leaves either the old groups or the new ones.
// Alone in its file so that a test program can stand in for the writer.
#include "client/cl_select.h"

#include <cstdio>
#include <unistd.h>

#include "client/cl_state.h"
#include "common/fs_save.h"

namespace {

void PutU32(uint8_t *at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
    at[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

bool CL_ControlGroupsSave(const char *save_name) {
    char path[FS_SAVE_PATH_SIZE], temp[FS_SAVE_PATH_SIZE];
    if (!CL_ControlGroupsPath(save_name, path) || snprintf(temp, sizeof(temp), "%s.tmp", path) >= FS_SAVE_PATH_SIZE)
        return false;
    uint8_t image[CL_GROUPS_FILE_SIZE] = {};
    PutU32(image, CL_GROUPS_MAGIC);
    PutU32(image + 4, CL_GROUPS);
    PutU32(image + 8, MAX_SELECTION);
    for (int g = 0; g < CL_GROUPS; ++g) {
        const uint32_t count = cl.groups.counts[g] > MAX_SELECTION ? MAX_SELECTION : cl.groups.counts[g];
        PutU32(image + CL_GROUPS_COUNTS_AT + 4 * g, count);
        for (uint32_t i = 0; i < count; ++i)
            PutU32(image + CL_GROUPS_ENTITIES_AT + 256 * g + 4 * i, static_cast<uint32_t>(cl.groups.entities[g][i]));
    }
    FILE *f = fopen(temp, "wb");
    if (!f)
        return false;
    const bool written = fwrite(image, 1, sizeof(image), f) == sizeof(image);
    // The old file is replaced by the rename alone: removing it first could lose both on a crash.
    if (fclose(f) != 0 || !written || rename(temp, path) != 0) {
        unlink(temp);
        return false;
    }
    return true;
}

