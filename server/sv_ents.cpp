// Entity selection for a client frame: candidates by visibility, ranked by priority boxes,
// forced flag and distance, the best kept in a bounded heap and copied into the shared ring.
#include "server/sv_local.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kViewRange = 1500;
constexpr float kNearBox = 256;
constexpr float kScreenBoxX = 2048;
constexpr float kScreenBoxY = 1536;

// The kept candidates; [0] is the worst one while they form the heap.
sv_candidate_t candidates[MAX_FRAME_ENTITIES];

// Better: higher priority, then forced, then nearer; at equal rank the lower number, so a
// newcomer (always the highest number so far) never displaces an equal.
bool Better(const sv_candidate_t &a, const sv_candidate_t &b) {
    if (a.priority != b.priority)
        return a.priority > b.priority;
    if (a.forced != b.forced)
        return a.forced > b.forced;
    if (a.distance < b.distance)
        return true;
    if (b.distance < a.distance)
        return false;
    return a.number < b.number;
}

// Keeps [0] the worst: each parent is no better than its children.
void SiftDown(int count, int at) {
    for (;;) {
        int worst = at;
        const int left = 2 * at + 1, right = left + 1;
        if (left < count && Better(candidates[worst], candidates[left]))
            worst = left;
        if (right < count && Better(candidates[worst], candidates[right]))
            worst = right;
        if (worst == at)
            return;
        std::swap(candidates[at], candidates[worst]);
        at = worst;
    }
}

void SiftUp(int at) {
    while (at > 0) {
        const int parent = (at - 1) / 2;
        if (!Better(candidates[parent], candidates[at]))
            return;
        std::swap(candidates[at], candidates[parent]);
        at = parent;
    }
}

}  // namespace

namespace {

inline void Rank(int32_t viewer, float x, float y, edict_t *e, bool forced, int number, sv_candidate_t *out) {
    const float dx = std::fabs(e->s.origin[0] - x), dy = std::fabs(e->s.origin[1] - y);
    const bool owned = e->s.player == viewer;
    uint8_t priority = 0;
    if (!forced && dx <= kNearBox && dy <= kNearBox)
        priority = 3;
    else if (dx <= kScreenBoxX && dy <= kScreenBoxY)
        priority = 2;
    else if (owned)
        priority = 1;
    out->edict = e;
    out->distance = dx * dx + dy * dy;
    out->forced = forced;
    out->priority = priority;
    out->number = number;
}

}  // namespace

void SV_RankCandidate(int32_t viewer, float x, float y, edict_t *e, bool forced, sv_candidate_t *out) {
    Rank(viewer, x, y, e, forced, SV_EdictIndex(e), out);
}

entity_state_t *SV_NextClientEntity() {
    entity_state_t *s = &svs.client_entities[svs.next_client_entity % svs.num_client_entities];
    ++svs.next_client_entity;
    return s;
}

void SV_BuildClientFrame(client_t *cl) {
    const uint32_t slot = cl->frame_count % UPDATE_BACKUP;
    ++cl->frame_count;
    client_frame_t *frame = &cl->frames[slot];
    edict_t *player = cl->edict;
    if (player && player->client)
        frame->ps = *static_cast<const player_state_t *>(player->client);
    else
        frame->ps = player_state_t();
    frame->num_entities = 0;
    frame->valid = 1;
    frame->framenum = sv.framenum;
    frame->first_entity = 0;
    if (!svs.client_entities || !svs.num_client_entities || !ge || !ge->edicts)
        return;
    frame->first_entity = svs.next_client_entity;

    const int32_t viewer = player && player->client ? frame->ps.number : -1;
    const float vx = frame->ps.vieworigin[0], vy = frame->ps.vieworigin[1];
    const int max_clients = ge->max_clients;
    int kept = 0;
    uint8_t *const edicts = reinterpret_cast<uint8_t *>(ge->edicts);
    const int count = std::min(ge->num_edicts, ge->max_edicts);
    for (int i = 1; i < count; ++i) {
        edict_t *e = reinterpret_cast<edict_t *>(edicts + static_cast<ptrdiff_t>(i) * ge->edict_size);
        if (!e->inuse || (e->svflags & SVF_HIDDEN))
            continue;
        if ((e->svflags & SVF_OWNER_ONLY) && e->s.player != viewer)
            continue;
        if (!e->s.model && !e->s.sound && !e->s.event)
            continue;
        bool visible;
        if (ge->EntityVisible) {
            visible = ge->EntityVisible(viewer, e);
        } else {
            const float dx = std::fabs(e->s.origin[0] - vx), dy = std::fabs(e->s.origin[1] - vy);
            visible = e->s.player == viewer || (dx <= kViewRange && dy <= kViewRange);
        }
        if (!visible && i > max_clients)
            continue;
        sv_candidate_t c;
        Rank(viewer, vx, vy, e, ge->EntityForced && ge->EntityForced(viewer, e), i, &c);
        // Until the table is full the candidates stay in arrival order, which is by number;
        // only a full table becomes the heap.
        if (kept < MAX_FRAME_ENTITIES) {
            candidates[kept++] = c;
            if (kept == MAX_FRAME_ENTITIES)
                for (int at = 1; at < kept; ++at)
                    SiftUp(at);
        } else if (Better(c, candidates[0])) {
            candidates[0] = c;
            SiftDown(kept, 0);
        }
    }

    if (kept == MAX_FRAME_ENTITIES)  // the table became the heap: back to numbers
        std::sort(candidates, candidates + kept,
                  [](const sv_candidate_t &a, const sv_candidate_t &b) { return SV_CompareCandidateByNumber(a, b); });
    const uint32_t fx_bit = 1u << (static_cast<uint32_t>(viewer) & 31u);
    for (int k = 0; k < kept; ++k) {
        edict_t *e = candidates[k].edict;
        entity_state_t *copy = SV_NextClientEntity();
        *copy = e->s;
        copy->number = candidates[k].number;
        if (ge->CustomizeEntity)
            ge->CustomizeEntity(viewer, e, copy);
        copy->number = candidates[k].number;  // the merge on both sides goes by this number
        if (e->fx_players & fx_bit)
            copy->renderfx |= 1;
        ++frame->num_entities;
    }
}
