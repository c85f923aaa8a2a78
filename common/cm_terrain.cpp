// The terrain "vornmap.vre", the path map "vornmap.wpm" and the accessors over them.
// Points from outside may be NaN or far off the map: grid coordinates are clamped before
// any truncation, so every query lands on an edge vertex rather than outside the arrays.
#include "common/cmodel.h"

#include "common/cm_bytes.h"
#include "common/common.h"

#include "modules/quade/lerp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// Turns the terrain and path members of a map archive into in-memory grids and answers point
// queries on them. The heightmap lands in the shared world state and the path cells in cl_path.
// CM_ReadHeightmap has to run before CM_ReadPathMap, which takes its size from the terrain when
// the path member is missing. Queries fetch the grid through Terrain(), so a failed load yields
// fallback values. Height, water and cliff queries clamp to the map, whereas pathing queries
// reject points outside it.
cm_path_t cl_path;
// Counted in layers of 128 world units and added at query time, so a change shows in the next
// water query without touching the vertices.
float cm_vr_water_height = 0.0f;

namespace {

constexpr uint32_t kVreVersionPacked = 11;  // 7-byte vertex records
constexpr uint32_t kVreVersionWide = 12;    // 8-byte vertex records
constexpr int kWpmHeaderWords = 4;

cm_vertex_t UnpackVertex(const uint8_t *r, uint32_t version) {
    cm_vertex_t v{};
    v.height = static_cast<uint16_t>(r[0] | r[1] << 8);
    // The low 14 bits are the water height and bit 14 is the edge flag; bit 15 is dropped.
    const uint16_t water = static_cast<uint16_t>(r[2] | r[3] << 8);
    v.water = water & 0x3FFF;
    v.edge = (water >> 14) & 1;
    if (version == kVreVersionPacked) {
        v.ground_texture = r[4] & 0x0F;
        v.flag1 = (r[4] >> 4) & 1;
        v.flag2 = (r[4] >> 5) & 1;
        v.flag3 = (r[4] >> 6) & 1;
        v.flag4 = (r[4] >> 7) & 1;
        v.ground_detail = r[5] & 0x1F;
        v.cliff_detail = r[5] >> 5;
        v.cliff_level = r[6] & 0x0F;
        v.cliff_texture = r[6] >> 4;
    } else {
        // The wide record has a 6-bit ground texture, which pushes the flags up to bits 6 to 9,
        // and its detail byte is split the other way round. A detail byte of 0xA3 gives ground 3
        // and cliff 5 when packed, but cliff 3 and ground 20 here.
        const uint16_t t = static_cast<uint16_t>(r[4] | r[5] << 8);
        v.ground_texture = t & 0x3F;
        v.flag1 = (t >> 6) & 1;
        v.flag2 = (t >> 7) & 1;
        v.flag3 = (t >> 8) & 1;
        v.flag4 = (t >> 9) & 1;
        v.cliff_detail = r[6] & 0x07;
        v.ground_detail = r[6] >> 3;
        v.cliff_level = r[7] & 0x0F;
        v.cliff_texture = r[7] >> 4;
    }
    return v;
}

bool ReadTileIds(CM_Bytes &in, uint32_t *count, std::vector<uint32_t> *ids) {
    // Checking the count against the bytes left comes before the resize, so a corrupt count cannot
    // force a huge allocation. It also means the reads in the loop below have their bytes, which
    // is why their results are not tested.
    if (!in.U32(count) || *count > CM_MAX_TILE_IDS || *count > in.Left() / 4)
        return false;
    ids->resize(*count);
    for (uint32_t &id : *ids)
        in.U32(&id);
    return true;
}

bool ReadVertices(CM_Bytes &in, cm_heightmap_t *t) {
    if (!t->vertices.empty() || t->width < CM_MIN_TERRAIN_SIDE || t->width > CM_MAX_TERRAIN_SIDE ||
        t->height < CM_MIN_TERRAIN_SIDE || t->height > CM_MAX_TERRAIN_SIDE ||
        (t->version != kVreVersionPacked && t->version != kVreVersionWide))
        return false;
    const uint64_t count = uint64_t{t->width} * t->height;
    const uint32_t recordSize = t->version == kVreVersionPacked ? 7 : 8;
    if (count > CM_MAX_TERRAIN_VERTICES || in.Left() < count * recordSize)
        return false;
    t->vertices.resize(count);
    // Sized for the wider record, so either version fits; the last chunk may be shorter.
    uint8_t chunk[CM_VERTEX_CHUNK * 8];
    for (uint64_t done = 0; done < count;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(CM_VERTEX_CHUNK, count - done));
        if (!in.Bytes(chunk, size_t{n} * recordSize)) {
            // Emptying the vector makes Terrain() treat a half-read map as no map.
            t->vertices.clear();
            return false;
        }
        for (uint32_t i = 0; i < n; ++i)
            t->vertices[done + i] = UnpackVertex(chunk + size_t{i} * recordSize, t->version);
        done += n;
    }
    return true;
}

const cm_heightmap_t *Terrain() {
    const cm_heightmap_t *t = world.heightmap.get();
    // A failed load leaves a heightmap object without vertices, so the pointer alone proves
    // nothing. Nonzero sides also keep side - 1 from wrapping in the callers.
    return t && !t->vertices.empty() && t->width > 0 && t->height > 0 ? t : nullptr;
}

// Grid coordinate of a world coordinate, clamped to 0..last; NaN clamps to 0.
float GridCoordinate(float world, float origin, uint32_t side) {
    const float g = (world - origin) / CM_TILE_SIZE;
    const float last = static_cast<float>(side - 1);
    // Written as a negation because every comparison with NaN is false. With 65 vertices a side,
    // 3.25 tiles from the origin stays 3.25 and 70 tiles becomes 64.
    if (!(g > 0.0f))
        return 0.0f;
    return g < last ? g : last;
}

const cm_vertex_t *Vertex(const cm_heightmap_t *t, uint32_t row, uint32_t column) {
    // Rows are stored one after another, starting at the origin. There is no range check, so
    // callers pass clamped indices.
    return &t->vertices[size_t{row} * t->width + column];
}

}  // namespace

void CM_ReadHeightmap(mpq_archive_t *archive) {
    std::vector<uint8_t> bytes;
    if (!CM_ReadMember(archive, "vornmap.vre", &bytes)) {
        Com_Error(1, "CM_ReadHeightmap: missing vornmap.vre\n");
        return;
    }
    world.heightmap = std::make_unique<cm_heightmap_t>();
    cm_heightmap_t *t = world.heightmap.get();
    CM_Bytes in(bytes);
    bool ok = in.Bytes(t->magic, 4) && in.U32(&t->version) && in.U8(&t->tileset) && in.U32(&t->custom_tileset) &&
              ReadTileIds(in, &t->ground_tile_count, &t->ground_tiles) &&
              ReadTileIds(in, &t->cliff_tile_count, &t->cliff_tiles) && in.U32(&t->width) && in.U32(&t->height) &&
              in.F32(&t->origin_x) && in.F32(&t->origin_y);
    if (!ok) {
        Com_Error(1, "CM_ReadHeightmap: invalid VRE header\n");
        return;
    }
    if (!ReadVertices(in, t))
        Com_Error(1, "CM_ReadHeightmap: invalid or truncated VRE vertex block\n");
}

void CM_SetupPathMap(uint32_t width, uint32_t height, const uint8_t *cells) {
    // The old grid is released first, so cells must not point into cl_path. A zero side leaves the
    // map empty.
    cl_path = cm_path_t{};
    if (width == 0 || height == 0)
        return;
    cl_path.width = width;
    cl_path.height = height;
    if (cells)
        cl_path.cells.assign(cells, cells + size_t{width} * height);
    else
        cl_path.cells.assign(size_t{width} * height, 0);
}

void CM_ReadPathMap(mpq_archive_t *archive) {
    std::vector<uint8_t> bytes;
    if (!CM_ReadMember(archive, "vornmap.wpm", &bytes)) {
        // Without a path member, the grid gets one cell per terrain vertex with all flags zero.
        const cm_heightmap_t *t = Terrain();
        if (t)
            CM_SetupPathMap(t->width, t->height, nullptr);
        else
            CM_SetupPathMap(0, 0, nullptr);
        return;
    }
    CM_Bytes in(bytes);
    uint32_t header[kWpmHeaderWords] = {};
    for (uint32_t &word : header)
        in.U32(&word);
    const uint32_t width = header[2], height = header[3];
    // Dropped before the size checks, so a rejected file leaves an empty path map instead of the
    // previous one.
    CM_SetupPathMap(0, 0, nullptr);
    if (width == 0 || height == 0)
        return;
    // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits and pass the check.
    // Cells are one byte each, so the count compares directly with the bytes left.
    const uint64_t cells = uint64_t{width} * height;
    if (cells > CM_MAX_PATH_CELLS || cells > in.Left()) {
        Com_Error(1, "CM_ReadPathMap: vornmap.wpm of %ux%u cells does not fit its %zu bytes\n", width, height,
                  in.Left());
        return;
    }
    CM_SetupPathMap(width, height, in.Rest().data());
}

float CM_GetVornMapVertexHeight(const cm_vertex_t *v) {
    const int word = v->height;  // unsigned: 0xC000 is 49152
    // Integer division drops quarter units: 8198 at cliff level 2 gives 6 / 4 = 1, plus 256 - 256,
    // so 1. Water heights keep their fractions.
    return static_cast<float>((word - 8192) / 4 + v->cliff_level * 128 - 256);
}

float CM_GetVornMapVertexWaterHeight(const cm_vertex_t *v) {
    return (static_cast<float>(v->water) - 8192.0f) * 0.25f + 128.0f * cm_vr_water_height;
}

void CM_VRSetWaterHeight(float layers) { cm_vr_water_height = layers; }
float CM_VRWaterHeight() { return cm_vr_water_height; }

float CM_VRSampleHeight(float x, float y, cm_vertex_fn_t f, float fallback) {
    const cm_heightmap_t *t = Terrain();
    if (!t)
        return fallback;
    const float gx = GridCoordinate(x, t->origin_x, t->width);
    const float gy = GridCoordinate(y, t->origin_y, t->height);
    const uint32_t ix = static_cast<uint32_t>(gx), iy = static_cast<uint32_t>(gy);
    // On the last row or column the neighbour is the vertex itself; otherwise the index would run
    // into the next row or past the array.
    const uint32_t ix1 = std::min(ix + 1, t->width - 1), iy1 = std::min(iy + 1, t->height - 1);
    const float tx = gx - static_cast<float>(ix), ty = gy - static_cast<float>(iy);
    // Blends along x on both rows, then along y. At gx = 2.25, columns 2 and 3 weigh 0.75 and
    // 0.25.
    const float top = LerpNumber(f(Vertex(t, iy1, ix)), f(Vertex(t, iy1, ix1)), tx);
    const float bottom = LerpNumber(f(Vertex(t, iy, ix)), f(Vertex(t, iy, ix1)), tx);
    return LerpNumber(bottom, top, ty);
}

float CM_GetHeightAtPoint(float x, float y) { return CM_VRSampleHeight(x, y, CM_GetVornMapVertexHeight, 0.0f); }

float CM_GetWaterHeightAtPoint(float x, float y) {
    // Without terrain, the water lies below any ordinary height, so comparisons read as dry.
    return CM_VRSampleHeight(x, y, CM_GetVornMapVertexWaterHeight, -FLT_MAX);
}

int CM_GetCliffLevelAtPoint(float x, float y) {
    const cm_heightmap_t *t = Terrain();
    if (!t)
        return 0;
    // Truncation picks the cell's lower corner: 2.9 reads column 2, with no blending.
    const uint32_t ix = static_cast<uint32_t>(GridCoordinate(x, t->origin_x, t->width));
    const uint32_t iy = static_cast<uint32_t>(GridCoordinate(y, t->origin_y, t->height));
    return Vertex(t, iy, ix)->cliff_level;
}

// Deliberately unclamped: points off the map give values below 0 or above 1, which
// CM_GetPathingFlagsAt relies on to reject them.
void CM_GetNormalizedMapPosition(float x, float y, float *u, float *v) {
    const cm_heightmap_t *t = Terrain();
    if (!t) {
        *u = *v = 0.0f;
        return;
    }
    *u = (x - t->origin_x) / (static_cast<float>(t->width - 1) * CM_TILE_SIZE);
    *v = (y - t->origin_y) / (static_cast<float>(t->height - 1) * CM_TILE_SIZE);
}

void CM_GetDenormalizedMapPosition(float u, float v, float *x, float *y) {
    const cm_heightmap_t *t = Terrain();
    if (!t) {
        *x = *y = 0.0f;
        return;
    }
    *x = u * static_cast<float>(t->width - 1) * CM_TILE_SIZE + t->origin_x;
    *y = v * static_cast<float>(t->height - 1) * CM_TILE_SIZE + t->origin_y;
}

bool CM_GetPathingFlagsAt(const float point[2], uint8_t *flags) {
    *flags = 0;
    if (cl_path.cells.empty())
        return false;
    float u, v;
    CM_GetNormalizedMapPosition(point[0], point[1], &u, &v);
    // Floor sends -0.1 to -1, which is rejected, where a plain cast would give cell 0. The upper
    // edge is exclusive: with 256 cells, u = 0.5 gives cell 128 and u = 1 fails.
    const double cx = std::floor(static_cast<double>(cl_path.width) * u);
    const double cy = std::floor(static_cast<double>(cl_path.height) * v);
    if (!(cx >= 0.0 && cx < cl_path.width && cy >= 0.0 && cy < cl_path.height))  // NaN fails too
        return false;
    *flags = cl_path.cells[static_cast<size_t>(cy) * cl_path.width + static_cast<size_t>(cx)];
    return true;
}

void CM_GetWorldBounds(float mins[2], float maxs[2]) {
    const cm_heightmap_t *t = Terrain();
    if (!t) {
        mins[0] = mins[1] = maxs[0] = maxs[1] = 0.0f;
        return;
    }
    mins[0] = t->origin_x;
    mins[1] = t->origin_y;
    // A row of 65 vertices spans 64 tiles, hence the minus one.
    maxs[0] = t->origin_x + static_cast<float>(t->width - 1) * CM_TILE_SIZE;
    maxs[1] = t->origin_y + static_cast<float>(t->height - 1) * CM_TILE_SIZE;
}

float CM_GetCameraHeightOffset() { return -48.0f; }
