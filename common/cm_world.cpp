// The loaded map's state: `world`, the loaded path and checksum, and the simple queries.
// Clearing the records is a reset of `world`, whose members own everything they hold.
#include "common/cmodel.h"
#include "common/cm_readers.h"

#include <cstring>

cm_world_t world;
char cm_loaded_map[CM_MAX_PATH];
uint32_t cm_map_checksum = 0;

void CM_ClearMapRecords() {
    CM_ClearPlacements();
    world = cm_world_t{};
}

uint32_t CM_GetMapChecksum() { return cm_map_checksum; }

bool CM_IsMapLoaded(const char *path) {
    return world.heightmap && !world.heightmap->vertices.empty() && path && strcmp(cm_loaded_map, path) == 0;
}
