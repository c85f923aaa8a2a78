// The loaded map: the load sequence, the map state `world`, and the terrain and pathing
// accessors the client asks about heights, water, cliffs and map coordinates.
#pragma once

#include "common/cm_info.h"
#include "common/cm_placements.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct mpq_archive_t;

inline constexpr int CM_MAX_PATH = 256;
inline constexpr uint32_t CM_MAX_TILE_IDS = 256;
inline constexpr uint32_t CM_MIN_TERRAIN_SIDE = 2;
inline constexpr uint32_t CM_MAX_TERRAIN_SIDE = 2049;
inline constexpr uint32_t CM_MAX_TERRAIN_VERTICES = 0x100000;
inline constexpr uint32_t CM_VERTEX_CHUNK = 4096;
inline constexpr float CM_TILE_SIZE = 128.0f;
// Path cells kept at most: four per terrain tile along each side of the largest terrain.
inline constexpr uint64_t CM_MAX_PATH_CELLS = uint64_t{(CM_MAX_TERRAIN_SIDE - 1) * 4} * ((CM_MAX_TERRAIN_SIDE - 1) * 4);

struct cm_vertex_t {
    uint16_t height;
    uint16_t water;  // 14 bits
    uint8_t edge;
    uint8_t ground_texture;
    uint8_t flag1, flag2, flag3, flag4;
    uint8_t ground_detail;
    uint8_t cliff_detail;
    uint8_t cliff_level;
    uint8_t cliff_texture;
};

struct cm_heightmap_t {
    char magic[4];
    uint32_t version;
    uint8_t tileset;
    uint32_t custom_tileset;
    std::vector<uint32_t> ground_tiles;
    std::vector<uint32_t> cliff_tiles;
    float origin_x, origin_y;  // world position of vertex 0,0
    uint32_t width, height;    // in vertices
    std::vector<cm_vertex_t> vertices;  // row-major, rows along world y
    uint32_t ground_tile_count, cliff_tile_count;
};

struct cm_world_t {
    std::unique_ptr<cm_heightmap_t> heightmap;
    cm_mapinfo_t info;
    std::string script;
    bool has_script = false;
    cm_object_tables_t objects[CM_OBJECT_KINDS];  // in the order of the object readers
    std::vector<cm_weather_region_t> weather;
};

struct cm_path_t {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> cells;  // row-major; empty when there is no path map
};

extern cm_world_t world;
extern cm_path_t cl_path;
extern char cm_loaded_map[CM_MAX_PATH];
extern uint32_t cm_map_checksum;
extern float cm_vr_water_height;

using cm_progress_t = void (*)();
bool CM_LoadMap(const char *path, cm_progress_t progress);
bool CM_LoadMapFormat(const char *path, cm_progress_t progress);
void CM_VRClearMapData();
uint32_t CM_GetMapChecksum();
bool CM_IsMapLoaded(const char *path);
// Standard reflected CRC-32 (zlib's), as the map checksum uses it.
uint32_t CM_Crc32(const uint8_t *data, size_t size);

void CM_ReadHeightmap(mpq_archive_t *archive);
void CM_ReadPathMap(mpq_archive_t *archive);
void CM_SetupPathMap(uint32_t width, uint32_t height, const uint8_t *cells);

float CM_GetVornMapVertexHeight(const cm_vertex_t *v);
float CM_GetVornMapVertexWaterHeight(const cm_vertex_t *v);
void CM_VRSetWaterHeight(float layers);
float CM_VRWaterHeight();
using cm_vertex_fn_t = float (*)(const cm_vertex_t *);
float CM_VRSampleHeight(float x, float y, cm_vertex_fn_t f, float fallback);
float CM_GetHeightAtPoint(float x, float y);
float CM_GetWaterHeightAtPoint(float x, float y);
int CM_GetCliffLevelAtPoint(float x, float y);
void CM_GetNormalizedMapPosition(float x, float y, float *u, float *v);
void CM_GetDenormalizedMapPosition(float u, float v, float *x, float *y);
bool CM_GetPathingFlagsAt(const float point[2], uint8_t *flags);
void CM_GetWorldBounds(float mins[2], float maxs[2]);
float CM_GetCameraHeightOffset();
