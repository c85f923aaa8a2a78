// Control groups: the group command (assign, add, recall with the double-tap camera focus) and the
// loading of the "%s.groups" file beside a save: a file that fails any check loads as ten empty
// groups.
#include "client/cl_select.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "client/cl_camera.h"
#include "client/cl_input.h"
#include "client/cl_screen.h"
#include "client/cl_state.h"
#include "client/client.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/fs_save.h"

namespace {

// Control groups are rows of entity numbers with a count each, held in cl.groups together with the
// last recalled group and its time. CL_Group_f edits a row from the current selection or hands
// over to Recall, which selects the row's entities and, on a quick second recall, centres the
// camera on them. Assigning, adding or loading resets the recall state, so a double tap needs two
// recalls of the same unchanged group. The index one past the last group stands for "none
// recalled".
constexpr uint32_t kNoGroup = CL_GROUPS;
constexpr uint32_t kDoubleTapMs = 500;
constexpr int kSavePathRoom = 8;  // ".groups" and its NUL after the save's path
constexpr int32_t kMaxGroupEntity = 32767;

// The bytes are joined low byte first, whatever the host's own order: 0A 01 00 00 gives 266. Each
// is widened before the shift, so a high top byte cannot overflow a signed int.
uint32_t GetU32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

bool CL_ControlGroupsPath(const char *save_name, char out[FS_SAVE_PATH_SIZE]) {
    // Separators, wildcards and the dot names are refused, so the name stays a single path
    // component.
    if (!save_name || !save_name[0] || !strcmp(save_name, ".") || !strcmp(save_name, "..") ||
        strpbrk(save_name, "/\\:*?\"<>|"))
        return false;
    char save[FS_SAVE_PATH_SIZE];
    const int len = FS_SavePath(save_name, save, sizeof(save));
    // The suffix needs seven characters and a NUL, so a path that leaves exactly eight bytes still
    // fits.
    if (len <= 0 || !save[0] || len + kSavePathRoom > FS_SAVE_PATH_SIZE)
        return false;
    return snprintf(out, FS_SAVE_PATH_SIZE, "%s.groups", save) < FS_SAVE_PATH_SIZE;
}

namespace {

bool Qualifies(int32_t number) {
    // The range is checked first because the number indexes cl.entities.
    if (number < 1 || number > kMaxGroupEntity)
        return false;
    const entity_state_t &s = cl.entities[number].current;
    return s.model != 0 && s.stats[1] != 0 && !(s.flags & 0x80);
}

void ResetRecall() {
    cl.groups.last_recalled = kNoGroup;
    cl.groups.recall_time = 0;
}

void Recall(uint32_t g) {
    const uint32_t count = cl.groups.counts[g];
    // Recalling an empty group leaves the selection alone and also breaks a double tap in
    // progress.
    if (count == 0) {
        ResetRecall();
        return;
    }
    const uint32_t limit = static_cast<uint32_t>(CL_SelectionLimit());
    CL_ApplySelectionCandidates(cl.groups.entities[g], static_cast<int>(count < limit ? count : limit));
    // A recall at 2000 followed by one at 2500 is a double tap; at 2501 it is not. The time is
    // renewed on each recall, so a quick third tap focuses again.
    const bool double_tap = cl.groups.last_recalled == g && cl.time - cl.groups.recall_time <= kDoubleTapMs;
    if (double_tap && Cvar_Integer("cl_group_focus", 1)) {
        double x = 0, y = 0;
        int n = 0;
        // The focus averages the whole group, even members beyond the selection limit. Members at
        // (100, 40) and (300, 80) put the camera at (200, 60); if none qualifies, it stays where
        // it is and nothing is divided by zero.
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t e = cl.groups.entities[g][i];
            if (!Qualifies(e))
                continue;
            x += cl.entities[e].current.origin[0];
            y += cl.entities[e].current.origin[1];
            ++n;
        }
        if (n > 0)
            CL_SetCameraPosition(static_cast<float>(x / n), static_cast<float>(y / n));
    }
    cl.groups.last_recalled = g;
    cl.groups.recall_time = cl.time;
}

}  // namespace

void CL_ControlGroupsReset() {
    memset(cl.groups.entities, 0, sizeof(cl.groups.entities));
    memset(cl.groups.counts, 0, sizeof(cl.groups.counts));
    ResetRecall();
}

uint32_t CL_ControlGroupAppendUnique(int32_t *group, uint32_t count, uint32_t limit, const int32_t *entities, uint32_t n) {
    if (!group || limit == 0)
        return 0;
    if (count > limit)
        count = limit;
    if (!entities)
        return count;
    // New entries are compared with those just added as well. Adding {7, 9, 9, 12, 15} to {4, 7}
    // with a limit of 4 gives {4, 7, 9, 12}.
    for (uint32_t i = 0; i < n && count < limit; ++i) {
        bool present = false;
        for (uint32_t j = 0; j < count && !present; ++j)
            present = group[j] == entities[i];
        if (!present)
            group[count++] = entities[i];
    }
    return count;
}

void CL_Group_f() {
    if (!CL_GameplayInputReady() || CL_WindowModalActive())
        return;
    if (Cmd_Argc() < 2) {
        fprintf(stderr, "group [assign|add] <0-9>\n");
        return;
    }
    const char *verb = Cmd_Argv(1);
    const bool assign = strcasecmp(verb, "assign") == 0, add = strcasecmp(verb, "add") == 0;
    const char *number = assign || add ? Cmd_Argv(2) : verb;
    // Exactly one digit is accepted, so "10" is refused and the index stays within 0 to 9.
    if (!(number[0] >= '0' && number[0] <= '9' && number[1] == '\0')) {
        fprintf(stderr, "group: %s is not a group number (0-9)\n", number);
        return;
    }
    const uint32_t g = static_cast<uint32_t>(number[0] - '0');
    const uint32_t limit = static_cast<uint32_t>(CL_SelectionLimit());
    char note[64];
    if (assign) {
        const uint32_t n = cl.selection_count < limit ? cl.selection_count : limit;
        // The whole row is cleared first, so a shorter selection leaves no old numbers behind it.
        // Assigning an empty selection empties the group without a notice.
        memset(cl.groups.entities[g], 0, sizeof(cl.groups.entities[g]));
        memcpy(cl.groups.entities[g], cl.selection, n * sizeof(int32_t));
        cl.groups.counts[g] = n;
        if (n > 0) {
            snprintf(note, sizeof(note), "Control Group %u Created", g);
            SCR_ShowLocalNotification(note);
        }
        ResetRecall();
    } else if (add) {
        cl.groups.counts[g] =
            CL_ControlGroupAppendUnique(cl.groups.entities[g], cl.groups.counts[g], limit, cl.selection, cl.selection_count);
        if (cl.selection_count > 0) {
            snprintf(note, sizeof(note), "Control Group %u Updated", g);
            SCR_ShowLocalNotification(note);
        }
        ResetRecall();
    } else {
        Recall(g);
    }
}

bool CL_ControlGroupsLoad(const char *save_name) {
    // Resetting before any check means every failure below leaves empty groups, not those of the
    // game before.
    CL_ControlGroupsReset();
    char path[FS_SAVE_PATH_SIZE];
    if (!CL_ControlGroupsPath(save_name, path))
        return false;
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    // The extra byte exposes a file that is too long: fread then returns one more than the
    // expected size.
    uint8_t image[CL_GROUPS_FILE_SIZE + 1];
    const size_t got = fread(image, 1, sizeof(image), f);
    fclose(f);
    if (got != CL_GROUPS_FILE_SIZE || GetU32(image) != CL_GROUPS_MAGIC || GetU32(image + 4) != CL_GROUPS ||
        GetU32(image + 8) != MAX_SELECTION)
        return false;
    // The groups are built aside and copied only when every entry has passed, so a bad entry in
    // the last group cannot leave the first ones loaded.
    cl_groups_t loaded{};
    for (int g = 0; g < CL_GROUPS; ++g) {
        const uint32_t count = GetU32(image + CL_GROUPS_COUNTS_AT + 4 * g);
        if (count > MAX_SELECTION)
            return false;
        for (uint32_t i = 0; i < count; ++i) {
            // Each group takes 256 bytes, four per entity, so entity 3 of group 2 lies 512 + 12 =
            // 524 bytes into the table.
            const uint32_t e = GetU32(image + CL_GROUPS_ENTITIES_AT + 256 * g + 4 * i);
            if (e < 1 || e > static_cast<uint32_t>(kMaxGroupEntity))
                return false;
            loaded.entities[g][i] = static_cast<int32_t>(e);
        }
        loaded.counts[g] = count;
    }
    memcpy(cl.groups.entities, loaded.entities, sizeof(loaded.entities));
    memcpy(cl.groups.counts, loaded.counts, sizeof(loaded.counts));
    return true;
}
