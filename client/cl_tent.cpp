// Temp entities: the stored confirmations, missiles, indicators and text tags, and the view side
// that turns them into renderer entities and drawn text each frame.
#include "client/cl_tent.h"

#include <cmath>
#include <cstring>

#include "client/cl_screen.h"
#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/cl_view.h"
#include "common/cmodel.h"

tents_t tents;
cl_confirmation_t cl_confs[MAX_CONFIRMATIONS];
uint32_t cl_confcounter;

namespace {

constexpr uint32_t kConfirmationMsec = 1000;
constexpr uint32_t kIndicatorMsec = 1099;
constexpr uint32_t kBlinkPeriod = 600, kBlinkOn = 299;

uint32_t Rgba(const uint8_t c[4]) {
    return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16 |
           static_cast<uint32_t>(c[3]) << 24;
}

refentity_t *NextEntity() {
    if (view_state.num_entities >= VIEW_MAX_ENTITIES)
        return nullptr;
    refentity_t *e = &view_state.entities[view_state.num_entities++];
    memset(e, 0, sizeof(*e));
    e->label = -1;
    e->scale = 1;
    return e;
}

uint32_t Bucket(int32_t entity) { return (49u * static_cast<uint32_t>(entity)) % TENT_INDICATOR_BUCKETS; }

void RebuildIndicatorLookup() {
    const uint32_t now = cl.time;
    if (tents.lookup_valid && tents.lookup_time == now)
        return;
    memset(tents.indicator_lookup, 0, sizeof(tents.indicator_lookup));
    for (int i = 0; i < MAX_TENT_INDICATORS; ++i) {
        tent_indicator_t &ind = tents.indicators[i];
        if (ind.active && now - ind.time > kIndicatorMsec)
            ind.active = 0;
        if (!ind.active)
            continue;
        uint32_t b = Bucket(ind.entity);
        for (int probe = 0; probe < TENT_INDICATOR_BUCKETS; ++probe, b = (b + 1) % TENT_INDICATOR_BUCKETS) {
            const uint8_t slot = tents.indicator_lookup[b];
            if (slot == 0) {
                tents.indicator_lookup[b] = static_cast<uint8_t>(i + 1);
                break;
            }
            if (tents.indicators[slot - 1].entity == ind.entity)
                break;  // entered once
        }
    }
    tents.lookup_valid = 1;
    tents.lookup_time = now;
}

const tent_indicator_t *FindIndicator(uint32_t number) {
    uint32_t b = Bucket(static_cast<int32_t>(number));
    for (int probe = 0; probe < TENT_INDICATOR_BUCKETS; ++probe, b = (b + 1) % TENT_INDICATOR_BUCKETS) {
        const uint8_t slot = tents.indicator_lookup[b];
        if (slot == 0)
            return nullptr;
        const tent_indicator_t &ind = tents.indicators[slot - 1];
        if (static_cast<uint32_t>(ind.entity) == number)
            return &ind;
    }
    return nullptr;
}

// The first loaded font slot for text tags.
rhandle_t TagFont(int32_t slot) { return slot >= 1 && slot < MAX_FONTS ? cl.font_draw[slot] : 0; }

void DrawTag(tent_texttag_t &tag, uint32_t now) {
    const uint32_t elapsed = now - tag.start;
    if (!tag.persistent && elapsed >= tag.duration) {
        tag.active = 0;
        return;
    }
    float origin[3] = {tag.origin[0], tag.origin[1], tag.origin[2]};
    if (tag.keyed) {
        const uint32_t player = static_cast<uint32_t>(cl.frame.ps.number);
        if (player >= 32 || !(tag.visible_to & (1u << player)))
            return;
        if (tag.follow < static_cast<uint32_t>(MAX_EDICTS) && cl.entities[tag.follow].current.model) {
            const float *at = cl.entities[tag.follow].current.origin;
            origin[0] = at[0], origin[1] = at[1], origin[2] = at[2] + tag.height;
        }
    }
    const rhandle_t font = TagFont(tag.font);
    float point[2];
    if (!font || !re.R_DrawText || !SCR_ProjectWorldPoint(origin, point))
        return;
    float factor = 1;
    if (elapsed >= tag.fade_start && tag.duration > tag.fade_start) {
        factor = (static_cast<float>(tag.start) + tag.duration - static_cast<float>(now)) /
                 static_cast<float>(tag.duration - tag.fade_start);
        if (factor > 1)
            factor = 1;
        if (factor < 0)
            factor = 0;
    }
    const float window_w = static_cast<float>(canvas.pixel_width), window_h = static_cast<float>(canvas.pixel_height);
    const float to_x = window_w > 0 ? canvas.rect[2] / window_w : 0;
    const float to_y = window_h > 0 ? 0.6f / window_h : 0;
    float drift[2] = {tag.velocity[0] * elapsed / 1000.0f, tag.velocity[1] * elapsed / 1000.0f};
    if (!tag.ui_units) {
        drift[0] *= to_x;
        drift[1] *= to_y;
    }
    const float x = point[0] + drift[0], y = point[1] - drift[1];
    const uint32_t alpha = static_cast<uint32_t>(tag.color[3] * factor) & 0xFF;
    reftext_t text{};
    text.font = font;
    text.text = tag.text;
    text.images = cl.image_draw;
    text.rect[0] = x + 3 * to_x;
    text.rect[1] = y + 1 * to_y;
    text.colour = alpha << 24;
    re.R_DrawText(&text);
    text.rect[0] = x;
    text.rect[1] = y;
    text.colour = (Rgba(tag.color) & 0x00FFFFFF) | alpha << 24;
    re.R_DrawText(&text);
}

}  // namespace

void CL_AddConfirmations() {
    const uint32_t now = cl.time;
    if (!cl.order_marker)
        return;
    for (const cl_confirmation_t &conf : cl_confs) {
        const uint32_t age = now - conf.time;
        // A slot never written has no colour: both confirmation colours are non-zero.
        if (!conf.color || age > kConfirmationMsec)
            continue;
        refentity_t *e = NextEntity();
        if (!e)
            return;
        e->model = cl.order_marker;
        e->origin[0] = conf.origin[0];
        e->origin[1] = conf.origin[1];
        e->origin[2] = CM_GetHeightAtPoint(conf.origin[0], conf.origin[1]) + 8;
        e->frame = e->oldframe = age;
        e->flags = 0x400160;
        e->ground_offset = 8;
        e->value = conf.color;
    }
}

void CL_AddMissile(tent_missile_t *m) {
    if (!m || m->end <= m->start)
        return;
    const uint32_t now = cl.time;
    const float elapsed = static_cast<float>(now - m->start);
    float fraction = elapsed / static_cast<float>(m->end - m->start);
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    const float travel = m->speed * elapsed / 1000.0f;
    refentity_t *e = NextEntity();
    if (!e)
        return;
    e->origin[0] = m->origin[0] + std::cos(m->angle) * travel;
    e->origin[1] = m->origin[1] + std::sin(m->angle) * travel;
    e->origin[2] = m->origin[2] + 200 * std::sqrt(1 - 2 * std::fabs(fraction - 0.5f));
    e->angles[1] = m->angle;
    e->model = m->model >= 1 && m->model < MAX_MODELS ? cl.model_draw[m->model] : 0;
}

void CL_AddMissiles() {
    const uint32_t now = cl.time;
    for (tent_missile_t &m : tents.missiles) {
        if (!m.active)
            continue;
        if (m.end < now)
            m.active = 0;
        else
            CL_AddMissile(&m);
    }
}

void CL_AddTEnts() {
    CL_AddConfirmations();
    CL_AddMissiles();
}

tent_missile_t *CL_AllocMissile() {
    for (tent_missile_t &m : tents.missiles)
        if (!m.active)
            return &m;
    return &tents.missiles[0];
}

void CL_AllocateConfirmationObject(const float origin[3], uint32_t color) {
    cl_confirmation_t &conf = cl_confs[cl_confcounter++ % MAX_CONFIRMATIONS];
    memcpy(conf.origin, origin, sizeof(conf.origin));
    conf.time = cl.time;
    conf.color = color;
}

void CL_ApplyIndicator(refentity_t *entity) {
    if (!entity || entity->number == 0)
        return;
    RebuildIndicatorLookup();
    const tent_indicator_t *ind = FindIndicator(entity->number);
    if (!ind || !ind->active || (cl.time - ind->time) % kBlinkPeriod > kBlinkOn)
        return;
    entity->has_tint = 1;
    entity->tint = Rgba(ind->color);
}

void CL_DrawTEnts() {
    const uint32_t now = cl.time;
    for (tent_texttag_t &tag : tents.texttags)
        if (tag.active)
            DrawTag(tag, now);
}

void CL_ClearTEnts() {
    memset(&tents, 0, sizeof(tents));
    memset(cl_confs, 0, sizeof(cl_confs));
    cl_confcounter = 0;
}

void CL_ClearTempEntities() { CL_ClearTEnts(); }
