// Map loading: the checksum, the map archive over the file's bytes (the priority archive
// while the map is loaded), the table of map readers in their fixed order, and clearing.
// The file is read once: the checksum and the archive are taken from the same bytes.
#include "common/cmodel.h"

#include "common/cm_readers.h"
#include "common/common.h"
#include "common/files.h"
#include "common/mpq_archive.h"

#include <zlib.h>

#include <cstdio>

namespace {

struct cm_reader_t {
    void (*read)(mpq_archive_t *archive);
    const char *name;
};

constexpr cm_reader_t cm_vr_readers[] = {
    {CM_ReadInfo, "info"},
    {CM_ReadPathMap, "pathing"},
    {CM_ReadHeightmap, "heightmap"},
    {CM_ReadDoodads, "doodads"},
    {CM_ReadUnitDoodads, "unit-doodads"},
    {CM_ReadWeather, "weather"},
    {CM_ReadUnits, "units"},
    {CM_ReadItems, "items"},
    {CM_ReadAbilities, "abilities"},
    {CM_ReadDestructables, "destructables"},
    {CM_ReadBuffs, "buffs"},
    {CM_ReadUpgrades, "upgrades"},
    {CM_ReadDoodadOverrides, "doodad-overrides"},
    {CM_ReadStrings, "strings"},
    {CM_ReadMapScript, "map-script"},
};

// The map file's bytes and the memory archive over them.
uint8_t *cm_vr_map_data = nullptr;
uint32_t cm_vr_map_size = 0;
mpq_archive_t *cm_vr_map_archive = nullptr;

// Bytes read by CM_LoadMap for the checksum, handed on to CM_LoadMapFormat.
uint8_t *cm_pending_data = nullptr;
uint32_t cm_pending_size = 0;

uint8_t *ReadMapBytes(const char *path, uint32_t *size) {
    *size = 0;
    if (!path || !path[0])
        return nullptr;
    uint32_t n = 0;
    void *data = FS_ReadFileCapped(path, &n, FS_ARCHIVE_READ_MAX, "a map file");
    if (data && n == 0) {
        FS_FreeFile(data);
        return nullptr;
    }
    *size = n;
    return static_cast<uint8_t *>(data);
}

void ReleasePending() {
    if (cm_pending_data)
        FS_FreeFile(cm_pending_data);
    cm_pending_data = nullptr;
    cm_pending_size = 0;
}

void Progress(cm_progress_t progress) {
    if (progress)
        progress();
}

}  // namespace

uint32_t CM_Crc32(const uint8_t *data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        const uInt n = size > 0x40000000 ? 0x40000000 : static_cast<uInt>(size);
        crc = crc32(crc, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(crc);
}

void CM_VRClearMapData() {
    FS_SetPriorityArchive(nullptr);
    // A member of the map read on another thread keeps the archive and its bytes until closed.
    FS_RemoveMemoryArchive(cm_vr_map_archive, cm_vr_map_data);
    cm_vr_map_archive = nullptr;
    cm_vr_map_data = nullptr;
    cm_vr_map_size = 0;
    cm_vr_water_height = 0.0f;
    CM_ClearMapRecords();
    CM_SetupPathMap(0, 0, nullptr);
    world = cm_world_t{};
}

bool CM_LoadMapFormat(const char *path, cm_progress_t progress) {
    CM_VRClearMapData();
    if (cm_pending_data) {
        cm_vr_map_data = cm_pending_data;
        cm_vr_map_size = cm_pending_size;
        cm_pending_data = nullptr;
        cm_pending_size = 0;
    } else {
        cm_vr_map_data = ReadMapBytes(path, &cm_vr_map_size);
    }
    if (!cm_vr_map_data) {
        Com_Error(1, "CM_LoadMap: failed to read map %s\n", path ? path : "");
        return false;
    }
    if (!SFileOpenArchiveFromMemory(cm_vr_map_data, cm_vr_map_size, 0, &cm_vr_map_archive)) {
        cm_vr_map_archive = nullptr;
        FS_FreeFile(cm_vr_map_data);
        cm_vr_map_data = nullptr;
        cm_vr_map_size = 0;
        Com_Error(1, "CM_LoadMap: failed to open map archive %s\n", path);
        return false;
    }
    FS_SetPriorityArchive(cm_vr_map_archive);
    for (const cm_reader_t &reader : cm_vr_readers) {
        reader.read(cm_vr_map_archive);
        if (reader.read == CM_ReadHeightmap && (!world.heightmap || world.heightmap->vertices.empty())) {
            CM_VRClearMapData();
            return false;
        }
        Progress(progress);
    }
    return true;
}

bool CM_LoadMap(const char *path, cm_progress_t progress) {
    cm_map_checksum = 0;
    snprintf(cm_loaded_map, sizeof(cm_loaded_map), "%s", path ? path : "");
    ReleasePending();
    cm_pending_data = ReadMapBytes(path, &cm_pending_size);
    if (cm_pending_data)
        cm_map_checksum = CM_Crc32(cm_pending_data, cm_pending_size);
    else
        Com_Error(0, "CM_LoadMap: unable to read map bytes for checksum %s\n", path ? path : "");
    Progress(progress);
    const bool ok = CM_LoadMapFormat(path, progress);
    ReleasePending();
    if (!ok) {
        cm_loaded_map[0] = '\0';
        cm_map_checksum = 0;
    }
    return ok;
}

mpq_archive_t *CM_MapArchive() { return cm_vr_map_archive; }
