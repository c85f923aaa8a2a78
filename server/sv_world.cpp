// The area grid: 128-unit cells over the map's ground plane, each listing the edicts whose
// origin lies in it, plus one list for edicts too large for a cell; the module's box queries.
#include "server/sv_local.h"

#include "common/common.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr float kCellSize = 128.0f;
constexpr int kMaxCells = 1024;  // per axis

// An edict's `area_link` seen as a list node; list heads are bare nodes.
struct link_t {
    link_t *next, *prev;
};

struct grid_t {
    float mins[2], maxs[2];
    int32_t width, height;
    link_t *cells;
    uint32_t capacity;  // heads the cell array holds
    link_t oversize;
    bool built;
};

grid_t sv_grid;

link_t *EdictLink(edict_t *e) { return reinterpret_cast<link_t *>(e->area_link); }
edict_t *LinkEdict(link_t *l) {
    return reinterpret_cast<edict_t *>(reinterpret_cast<uint8_t *>(l) - offsetof(edict_t, area_link));
}

// Linked when its neighbours point back at it (a module that copied an edict leaves stale links).
bool Linked(link_t *l) { return l->next && l->next != l && l->next->prev == l && l->prev && l->prev->next == l; }

// Cells across a span of the world, clamped in floating point so NaN and huge bounds stay defined.
int32_t CellsAcross(float span) {
    const double cells = std::ceil(std::fmax(static_cast<double>(kCellSize), static_cast<double>(span)) / kCellSize) + 1;
    return static_cast<int32_t>(std::fmin(cells, static_cast<double>(kMaxCells)));
}

// The cell holding coordinate v on an axis, clamped to the grid (NaN gives the first cell).
int32_t CellIndex(double v, double min, int32_t size) {
    const double c = std::floor((v - min) / kCellSize);
    if (!(c >= 0))
        return 0;
    if (c >= size)
        return size - 1;
    return static_cast<int32_t>(c);
}

void ClearLink(link_t *l) { l->next = l->prev = l; }

void RemoveLink(link_t *l) {
    l->next->prev = l->prev;
    l->prev->next = l->next;
}

void InsertLinkBefore(link_t *l, link_t *before) {
    l->next = before;
    l->prev = before->prev;
    l->prev->next = l;
    l->next->prev = l;
}

}  // namespace

void SV_ClearWorld() {
    float bounds[4] = {0, 0, 0, 0};
    if (ge && ge->GetWorldBounds)
        ge->GetWorldBounds(bounds);
    const int32_t width = CellsAcross(bounds[2] - bounds[0]);
    const int32_t height = CellsAcross(bounds[3] - bounds[1]);
    if (ge && ge->edicts)
        for (int i = 0; i < ge->max_edicts; ++i)
            ClearLink(EdictLink(SV_EdictNum(i)));
    const uint32_t count = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    if (sv_grid.capacity < count) {
        free(sv_grid.cells);
        sv_grid.cells = static_cast<link_t *>(malloc(count * sizeof(link_t)));
        sv_grid.capacity = sv_grid.cells ? count : 0;
        if (!sv_grid.cells) {
            sv_grid.built = false;
            Com_Error(0, "SV_ClearWorld: out of memory for a %dx%d area grid", width, height);
            return;
        }
    }
    for (int i = 0; i < 2; ++i) {
        sv_grid.mins[i] = bounds[i];
        sv_grid.maxs[i] = bounds[2 + i];
    }
    sv_grid.width = width;
    sv_grid.height = height;
    for (uint32_t i = 0; i < count; ++i)
        ClearLink(&sv_grid.cells[i]);
    ClearLink(&sv_grid.oversize);
    sv_grid.built = true;
}

void SV_UnlinkEntity(edict_t *e) {
    if (!e)
        return;
    link_t *l = EdictLink(e);
    if (Linked(l))
        RemoveLink(l);
    ClearLink(l);
}

void SV_LinkEntity(edict_t *e) {
    if (!e)
        return;
    if (SV_EdictIndex(e) == 0 || !e->inuse) {
        SV_UnlinkEntity(e);
        return;
    }
    const float reach = e->radius + 1;
    const float box[4] = {e->s.origin[0] - reach, e->s.origin[1] - reach, e->s.origin[0] + reach,
                          e->s.origin[1] + reach};
    link_t *l = EdictLink(e);
    if (Linked(l) && box[0] == e->absmin[0] && box[1] == e->absmin[1] && box[2] == e->absmax[0] &&
        box[3] == e->absmax[1])
        return;
    SV_UnlinkEntity(e);
    e->absmin[0] = box[0];
    e->absmin[1] = box[1];
    e->absmax[0] = box[2];
    e->absmax[1] = box[3];
    if (!sv_grid.built)
        return;
    if (reach > kCellSize) {
        e->area_cell = -1;
        InsertLinkBefore(l, &sv_grid.oversize);
        e->cell_box[0] = sv_grid.mins[0];
        e->cell_box[1] = sv_grid.mins[1];
        e->cell_box[2] = sv_grid.maxs[0];
        e->cell_box[3] = sv_grid.maxs[1];
        return;
    }
    const int32_t cx = CellIndex(e->s.origin[0], sv_grid.mins[0], sv_grid.width);
    const int32_t cy = CellIndex(e->s.origin[1], sv_grid.mins[1], sv_grid.height);
    e->area_cell = cx + cy * sv_grid.width;
    InsertLinkBefore(l, &sv_grid.cells[e->area_cell]);
    e->cell_box[0] = sv_grid.mins[0] + kCellSize * static_cast<float>(cx);
    e->cell_box[1] = sv_grid.mins[1] + kCellSize * static_cast<float>(cy);
    e->cell_box[2] = e->cell_box[0] + kCellSize;
    e->cell_box[3] = e->cell_box[1] + kCellSize;
}

namespace {

struct query_t {
    const float *box;
    edict_t **out;
    int32_t max;
    edict_filter_t filter;
    int32_t count;
};

// Takes the matching members of one list; false once the query is full and must end.
bool CollectList(query_t &q, link_t *head) {
    for (link_t *l = head->next; l != head; l = l->next) {
        edict_t *e = LinkEdict(l);
        if (!(e->absmin[0] <= q.box[2] && e->absmin[1] <= q.box[3] && e->absmax[0] >= q.box[0] &&
              e->absmax[1] >= q.box[1]))
            continue;  // a NaN box overlaps nothing
        if (q.filter && !q.filter(e))
            continue;
        if (q.count >= q.max) {
            fputs("SV_AreaEdicts: MAXCOUNT\n", stdout);
            fflush(stdout);
            return false;
        }
        q.out[q.count++] = e;
    }
    return true;
}

}  // namespace

int32_t SV_AreaEdicts(const float *box, edict_t **out, int32_t max, edict_filter_t filter) {
    if (!sv_grid.built || !box)
        return 0;
    query_t q{box, out, max, filter, 0};
    if (!CollectList(q, &sv_grid.oversize))
        return q.count;
    const int32_t x0 = CellIndex(static_cast<double>(box[0]) - kCellSize, sv_grid.mins[0], sv_grid.width);
    const int32_t x1 = CellIndex(static_cast<double>(box[2]) + kCellSize, sv_grid.mins[0], sv_grid.width);
    const int32_t y0 = CellIndex(static_cast<double>(box[1]) - kCellSize, sv_grid.mins[1], sv_grid.height);
    const int32_t y1 = CellIndex(static_cast<double>(box[3]) + kCellSize, sv_grid.mins[1], sv_grid.height);
    for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x)
            if (!CollectList(q, &sv_grid.cells[x + y * sv_grid.width]))
                return q.count;
    return q.count;
}

int32_t SV_AreaGridWidth() { return sv_grid.built ? sv_grid.width : 0; }
int32_t SV_AreaGridHeight() { return sv_grid.built ? sv_grid.height : 0; }
