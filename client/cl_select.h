// Selection, orders and control groups: mouse buttons become "select", "point", "smart" and
// "attack" commands for the game module, the client keeps its copy of the selection, and ten
// control groups are kept per save in a "%s.groups" file.
#pragma once

#include <cstdint>

inline constexpr int CL_SELECTION_SEND_MAX = 63;  // ids one "select" text carries
inline constexpr int CL_SAME_TYPE_CANDIDATES = 32768;
inline constexpr uint32_t CL_GROUPS_FILE_SIZE = 2612;
inline constexpr uint32_t CL_GROUPS_MAGIC = 0x31475243;  // "CRG1"
inline constexpr int CL_GROUPS = 10;
inline constexpr uint32_t CL_GROUPS_COUNTS_AT = 12;    // ten counts
inline constexpr uint32_t CL_GROUPS_ENTITIES_AT = 52;  // ten blocks of 64 entity numbers

extern uint8_t smart_click_active;

int CL_SelectionLimit();
void CL_ApplySelectionCandidates(const int32_t *entities, int count);
void CL_ApplySelection(const int32_t *entities, int count);  // count clipped to the selection limit first

struct same_type_request_t {
    uint32_t picked;
    const uint32_t *candidates;
    int count;
    char *text;
    int size;
    int limit;
};
bool CL_GameBuildSameTypeSelection(const same_type_request_t *request);
const char *CL_GameOrderQueueReleaseCommand();

void CL_ControlGroupsReset();
uint32_t CL_ControlGroupAppendUnique(int32_t *group, uint32_t count, uint32_t limit, const int32_t *entities, uint32_t n);
bool CL_ControlGroupsSave(const char *save_name);
// The ".groups" path of a save (out holds 256); false for a bad name or a path without room.
bool CL_ControlGroupsPath(const char *save_name, char *out);
bool CL_ControlGroupsLoad(const char *save_name);

// Build placement checks behind the view's per-cell hooks.
bool CL_BuildCursorBlocked(const float point[3]);
void CL_BuildModifyPathing(const float point[3], uint32_t *cell_flags);
bool CL_BuildPathingBlocked(const float point[3], uint32_t cell_flags, uint32_t unbuildable_mask, uint32_t required_mask);
void CL_InitSelection();  // hands the view its build-placement hooks
bool CL_SelectBoxHeld(float press[2]);  // the select box is active; its press point
