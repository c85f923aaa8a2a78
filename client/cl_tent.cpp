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
#include "common/common.h"
#include "common/msg.h"

// Decodes messages into fixed arrays of confirmations, missiles, indicators and text tags, then
// reads those arrays while a frame is built to add entities to view_state, tint entities and draw
// text. CL_ParseTEnt reads a type byte and hands the payload to the matching parser, which stamps
// the stored entry with cl.time; the view side gets an entry's age by subtracting that stamp from
// the current cl.time. The arrays never grow, so a full one gives up an existing entry. Render
// effects are not stored but go straight to the renderer. CL_ApplyIndicator works through a hash
// lookup that is rebuilt when cl.time changes or ParseIndicator invalidates it.
tents_t tents;
cl_confirmation_t cl_confs[MAX_CONFIRMATIONS];
uint32_t cl_confcounter;

namespace {

constexpr uint32_t kConfirmationMsec = 1000;
constexpr uint32_t kIndicatorMsec = 1099;
// With these values an indicator is lit at ages 0 to 299, dark from 300 to 599, lit from 600 to
// 899 and dark again until it expires after 1099, so it flashes twice.
constexpr uint32_t kBlinkPeriod = 600, kBlinkOn = 299;

// Red goes in the low byte and alpha in the high one: {255, 0, 0, 255} gives 0xFF0000FF, the same
// layout as the confirmation colours.
uint32_t Rgba(const uint8_t c[4]) {
    return static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 | static_cast<uint32_t>(c[2]) << 16 |
           static_cast<uint32_t>(c[3]) << 24;
}

// Claims the next view entity and clears it, so fields the caller leaves alone do not keep older
// values. The count goes up at once, so a caller must do its own rejecting first or it leaves a
// blank entity in the view. Returns null when the view is full.
refentity_t *NextEntity() {
    if (view_state.num_entities >= VIEW_MAX_ENTITIES)
        return nullptr;
    refentity_t *e = &view_state.entities[view_state.num_entities++];
    memset(e, 0, sizeof(*e));
    e->label = -1;
    e->scale = 1;
    return e;
}

// 49 is odd, so any 64 consecutive entity numbers land in 64 different buckets: 1 goes to 49 and 2
// to 34, while 65 meets 1 again at 49. The unsigned cast keeps the multiplication and remainder
// well defined.
uint32_t Bucket(int32_t entity) { return (49u * static_cast<uint32_t>(entity)) % TENT_INDICATOR_BUCKETS; }

// Expires old indicators and enters the rest in an open-addressed table. FindIndicator depends on
// this having run for the current cl.time; repeated calls at the same time return at once.
void RebuildIndicatorLookup() {
    const uint32_t now = cl.time;
    if (tents.lookup_valid && tents.lookup_time == now)
        return;
    memset(tents.indicator_lookup, 0, sizeof(tents.indicator_lookup));
    memset(tents.indicator_marks, 0, sizeof(tents.indicator_marks));
    for (int i = 0; i < MAX_TENT_INDICATORS; ++i) {
        tent_indicator_t &ind = tents.indicators[i];
        // Unsigned subtraction gives the right age even when the millisecond clock has wrapped
        // between the two times.
        if (ind.active && now - ind.time > kIndicatorMsec)
            ind.active = 0;
        if (!ind.active)
            continue;
        uint32_t b = Bucket(ind.entity);
        // At most 32 indicators enter 64 buckets, so linear probing always reaches an empty
        // bucket. Buckets hold index + 1 because 0 has to mean empty.
        for (int probe = 0; probe < TENT_INDICATOR_BUCKETS; ++probe, b = (b + 1) % TENT_INDICATOR_BUCKETS) {
            const uint8_t slot = tents.indicator_lookup[b];
            if (slot == 0) {
                tents.indicator_lookup[b] = static_cast<uint8_t>(i + 1);
                const uint32_t number = static_cast<uint32_t>(ind.entity) & (MAX_EDICTS - 1);
                tents.indicator_marks[number / 64] |= uint64_t{1} << (number % 64);
                break;
            }
            if (tents.indicators[slot - 1].entity == ind.entity)
                break;  // entered once
        }
    }
    tents.lookup_valid = 1;
    tents.lookup_time = now;
}

// The mark bit turns away entities without an indicator before any probing. Probing follows the
// same order as insertion and entries are not removed singly, so the first empty bucket proves the
// entity is absent.
const tent_indicator_t *FindIndicator(uint32_t number) {
    if (number >= static_cast<uint32_t>(MAX_EDICTS) || !(tents.indicator_marks[number / 64] >> (number % 64) & 1))
        return nullptr;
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
    // A persistent tag outlives its duration, but the fade below still applies to it when
    // fade_start is less than duration.
    if (!tag.persistent && elapsed >= tag.duration) {
        tag.active = 0;
        return;
    }
    float origin[3] = {tag.origin[0], tag.origin[1], tag.origin[2]};
    if (tag.keyed) {
        const uint32_t player = static_cast<uint32_t>(cl.frame.ps.number);
        // The range test must come before the shift, and the unsigned cast makes a negative number
        // fail it too. A visible_to of 5 shows the tag to players 0 and 2; for others it is
        // skipped but stays active.
        if (player >= 32 || !(tag.visible_to & (1u << player)))
            return;
        // kNoFollow fails this range test. Then, or when the entity has no model, the tag stays at
        // its own stored origin.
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
    // Alpha falls linearly from fade_start to duration: with duration 3000 and fade_start 2000, an
    // elapsed time of 2500 leaves 500 / 1000, or half. Requiring duration to exceed fade_start
    // prevents a division by zero when they are equal.
    if (elapsed >= tag.fade_start && tag.duration > tag.fade_start) {
        factor = (static_cast<float>(tag.start) + tag.duration - static_cast<float>(now)) /
                 static_cast<float>(tag.duration - tag.fade_start);
        if (factor > 1)
            factor = 1;
        if (factor < 0)
            factor = 0;
    }
    const float window_w = static_cast<float>(canvas.pixel_width), window_h = static_cast<float>(canvas.pixel_height);
    // These factors turn window pixels into canvas units, where the full height is 0.6: at 600
    // pixels high, one pixel is 0.001. A zero window size gives 0 instead of a division by zero.
    const float to_x = window_w > 0 ? canvas.rect[2] / window_w : 0;
    const float to_y = window_h > 0 ? 0.6f / window_h : 0;
    float drift[2] = {tag.velocity[0] * elapsed / 1000.0f, tag.velocity[1] * elapsed / 1000.0f};
    // Velocity is in pixels per second unless ui_units is set, when it is already in canvas units.
    // At 600 pixels high, a vertical velocity of 50 gives a drift of 0.1 after two seconds, which
    // is subtracted from y.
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
    // A black copy, three pixels across and one down, is drawn first so that the coloured text
    // lies over its own shadow. Both share the faded alpha.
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
        // When the view is full no later slot could be added either, so the loop ends.
        refentity_t *e = NextEntity();
        if (!e)
            return;
        e->model = cl.order_marker;
        e->origin[0] = conf.origin[0];
        e->origin[1] = conf.origin[1];
        // The height comes from the terrain at the confirmation's x and y; the stored z is not
        // used.
        e->origin[2] = CM_GetHeightAtPoint(conf.origin[0], conf.origin[1]) + 8;
        // The age in milliseconds, 0 to 1000, serves directly as the animation frame. Setting
        // oldframe to the same value leaves no gap between the two.
        e->frame = e->oldframe = age;
        e->flags = 0x400160;
        e->ground_offset = 8;
        e->value = conf.color;
    }
}

void CL_AddMissile(tent_missile_t *m) {
    // Rejecting an empty flight here protects the division below, and doing it before NextEntity
    // avoids leaving a blank entity.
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
    // The arc starts and ends at the launch height and peaks 200 above it halfway: a fraction of
    // 0.25 gives about 141. Clamping the fraction to 0..1 keeps the square root's argument from
    // going negative.
    e->origin[2] = m->origin[2] + 200 * std::sqrt(1 - 2 * std::fabs(fraction - 0.5f));
    e->angles[1] = m->angle;
    e->model = m->model >= 1 && m->model < MAX_MODELS ? cl.model_draw[m->model] : 0;
}

void CL_AddMissiles() {
    const uint32_t now = cl.time;
    for (tent_missile_t &m : tents.missiles) {
        if (!m.active)
            continue;
        // A missile whose end equals the current time is still drawn once, at the end of its arc.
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

// Only picks a slot; the caller must fill it and set active, or the next call may return the same
// one. When all are in flight, the first is given up.
tent_missile_t *CL_AllocMissile() {
    for (tent_missile_t &m : tents.missiles)
        if (!m.active)
            return &m;
    return &tents.missiles[0];
}

void CL_AllocateConfirmationObject(const float origin[3], uint32_t color) {
    // The counter runs on and the remainder picks the slot, so the seventeenth confirmation
    // overwrites the first. No slot needs freeing, because age alone hides old ones.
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
    // The colour shows only in the lit part of the blink: an age of 700 is 100 into the second
    // period, so the tint is applied.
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
    // Zeroing also clears lookup_valid, so the next indicator query rebuilds the table instead of
    // finding entries from before the clear.
    memset(&tents, 0, sizeof(tents));
    memset(cl_confs, 0, sizeof(cl_confs));
    cl_confcounter = 0;
}

void CL_ClearTempEntities() { CL_ClearTEnts(); }

// The reader of svc_temp_entity: a type byte and its payload, little-endian; missing bytes read
// as 0.
namespace {

constexpr uint32_t kConfirmGreen = 0xFF00FF00, kConfirmRed = 0xFF0000FF;
constexpr uint32_t kNoFollow = 0xFFFFFFFF;

// A NaN or infinity from the message becomes 0, so it cannot spread into screen positions through
// the tag arithmetic.
float Finite(float v) { return std::isfinite(v) ? v : 0; }

void ReadColour(sizebuf_t *msg, uint8_t out[4]) {
    const uint32_t word = static_cast<uint32_t>(MSG_ReadLong(msg));
    // Shifting takes the low byte first whatever the host's byte order, the exact reverse of Rgba.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(word >> (8 * i));
}

// A string of at most 127 characters; the rest up to its NUL is read past.
void ReadText(sizebuf_t *msg, char out[128]) {
    const char *text = MSG_ReadStringRef(msg);
    const size_t length = strnlen(text, 127);
    memcpy(out, text, length);
    out[length] = 0;
}

// The text, colour, font, duration, fade start and velocity shared by both tag types.
void ReadTagBody(sizebuf_t *msg, tent_texttag_t *tag) {
    ReadText(msg, tag->text);
    ReadColour(msg, tag->color);
    const int font = MSG_ReadShort(msg);
    // A font outside 1..255 becomes 0, for which TagFont gives no handle and DrawTag draws
    // nothing.
    tag->font = font >= 1 && font <= 255 ? font : 0;
    const int32_t duration = MSG_ReadLong(msg);
    tag->duration = duration > 0 ? static_cast<uint32_t>(duration) : 0;
    const int32_t fade = MSG_ReadLong(msg);
    tag->fade_start = fade > 0 ? static_cast<uint32_t>(fade) : 0;
    // After the clamp, a tag whose fade would begin too late has fade_start equal to duration,
    // which DrawTag treats as no fade at all.
    if (tag->fade_start > tag->duration)
        tag->fade_start = tag->duration;
    tag->velocity[0] = Finite(MSG_ReadFloat(msg));
    tag->velocity[1] = Finite(MSG_ReadFloat(msg));
}

// Storing an empty text or a zero duration leaves the slot inactive, and this holds for persistent
// tags too.
bool TagShown(const tent_texttag_t &tag) { return tag.text[0] && tag.duration != 0; }

// The first inactive tag, else the one started longest ago.
tent_texttag_t *AllocTag() {
    const uint32_t now = cl.time;
    tent_texttag_t *oldest = &tents.texttags[0];
    for (tent_texttag_t &tag : tents.texttags) {
        if (!tag.active)
            return &tag;
        // Comparing ages instead of start times keeps the order right after the clock wraps.
        if (now - tag.start > now - oldest->start)
            oldest = &tag;
    }
    return oldest;
}

void ParseTextTag(sizebuf_t *msg) {
    float origin[3];
    MSG_ReadPos(msg, origin);
    tent_texttag_t body{};
    ReadTagBody(msg, &body);
    // The whole body is read before a slot is chosen, and it replaces the slot entirely. No keyed
    // or persistent flag survives from the previous tag, so ParseKeyedTag cannot match this one by
    // id.
    tent_texttag_t *tag = AllocTag();
    *tag = body;
    memcpy(tag->origin, origin, sizeof(origin));
    tag->follow = kNoFollow;
    tag->start = cl.time;
    tag->active = TagShown(*tag);
}

// Operation 1 sets the tag with the given id and operation 0 removes it. The id names the slot
// while the key tells apart successive uses of it.
void ParseKeyedTag(sizebuf_t *msg) {
    const int id = MSG_ReadShort(msg);
    const uint32_t key = static_cast<uint32_t>(MSG_ReadLong(msg));
    const int op = MSG_ReadByte(msg);
    tent_texttag_t body{};
    if (op == 1) {
        // Read whole even when it is ignored, so the next message kind is found.
        body.visible_to = static_cast<uint32_t>(MSG_ReadLong(msg));
        MSG_ReadPos(msg, body.origin);
        const int32_t follow = MSG_ReadLong(msg);
        body.follow = follow >= 0 && follow < MAX_EDICTS ? static_cast<uint32_t>(follow) : kNoFollow;
        body.height = Finite(MSG_ReadFloat(msg));
        ReadTagBody(msg, &body);
        body.persistent = MSG_ReadByte(msg) != 0;
    }
    if (id < 0)
        return;
    tent_texttag_t *tag = nullptr;
    for (tent_texttag_t &t : tents.texttags)
        if (t.active && t.keyed && t.id == id) {
            tag = &t;
            break;
        }
    if (op == 0) {
        // A removal carrying an older key is ignored, so it cannot take down a newer tag that has
        // since claimed the id.
        if (tag && tag->key == key)
            tag->active = 0;
        return;
    }
    if (op != 1)
        return;
    uint32_t start = cl.time;
    // An update with the same key keeps the original start, so fade and drift continue; a new key
    // restarts them. The start is saved now because the copy below overwrites it.
    if (tag && tag->key == key)
        start = tag->start;
    // An active tag with this id is reused in place, so two active tags never share an id.
    if (!tag)
        tag = AllocTag();
    *tag = body;
    tag->id = id;
    tag->key = key;
    tag->start = start;
    tag->keyed = 1;
    tag->ui_units = 1;
    tag->active = TagShown(*tag);
}

void ParseMissile(sizebuf_t *msg) {
    float origin[3];
    MSG_ReadPos(msg, origin);
    const int model = MSG_ReadShort(msg);
    const int speed = MSG_ReadShort(msg);
    const int flight = MSG_ReadShort(msg);
    const int angle = MSG_ReadByte(msg);
    if (flight <= 0)
        return;  // already over: it would only divide by zero
    tent_missile_t *m = CL_AllocMissile();
    memcpy(m->origin, origin, sizeof(origin));
    m->model = model;
    m->speed = static_cast<float>(speed);
    // The byte divides a full turn into 256 steps: 64 is a quarter turn, about 1.571 radians.
    m->angle = static_cast<float>(angle) * 2 * 3.14159265358979323846f / 256;
    m->start = cl.time;
    m->end = cl.time + static_cast<uint32_t>(flight);
    m->active = 1;
}

void ParseIndicator(sizebuf_t *msg) {
    // With fewer than four bytes left there is no whole entity number, so the remainder is
    // consumed and nothing is stored.
    if (CL_Remaining(msg) < 4) {
        msg->readcount = msg->cursize;
        return;
    }
    const int32_t entity = MSG_ReadLong(msg);
    uint8_t color[4];
    ReadColour(msg, color);
    if (entity < 1 || entity >= MAX_EDICTS)
        return;
    tent_indicator_t *slot = nullptr;
    // The entity's own active indicator first, so that a change (alpha 0 included) reaches it.
    for (tent_indicator_t &ind : tents.indicators)
        if (ind.active && ind.entity == entity) {
            slot = &ind;
            break;
        }
    for (tent_indicator_t &ind : tents.indicators) {
        if (slot)
            break;
        if (!ind.active || ind.entity == entity)
            slot = &ind;
    }
    // With no free slot, the indicator set longest ago is replaced.
    if (!slot) {
        slot = &tents.indicators[0];
        for (tent_indicator_t &ind : tents.indicators)
            if (cl.time - ind.time > cl.time - slot->time)
                slot = &ind;
    }
    slot->entity = entity;
    memcpy(slot->color, color, sizeof(color));
    slot->time = cl.time;
    // Alpha 0 switches the entity's indicator off.
    slot->active = color[3] != 0;
    // The lookup may already have been built at this same cl.time, and the time test alone would
    // then keep using the old table.
    tents.lookup_valid = 0;
}

// The payload is read completely even when the renderer cannot take it, which keeps the message
// position right for what follows.
void ParseRenderEffect(sizebuf_t *msg) {
    reftempeffect_t effect{};
    effect.value = static_cast<uint32_t>(MSG_ReadLong(msg));
    effect.kind = static_cast<uint32_t>(MSG_ReadByte(msg));
    for (float &v : effect.values)
        v = MSG_ReadFloat(msg);
    for (int32_t &count : effect.counts) {
        const int32_t value = MSG_ReadLong(msg);
        // Negative counts become 0 before they reach the renderer.
        count = value < 0 ? 0 : value;
    }
    effect.extra = static_cast<uint32_t>(MSG_ReadByte(msg));
    if (cl_renderer_ready && re.R_TempEffect)
        re.R_TempEffect(&effect);
}

// A short payload is consumed and both values stay 0, but the renderer call is still made.
void ParseRenderPair(sizebuf_t *msg) {
    uint32_t a = 0, b = 0;
    if (CL_Remaining(msg) >= 4) {
        a = static_cast<uint32_t>(MSG_ReadLong(msg));
        b = static_cast<uint32_t>(MSG_ReadLong(msg));
    } else {
        msg->readcount = msg->cursize;
    }
    if (cl_renderer_ready && re.R_TempEffectPair)
        re.R_TempEffectPair(a, b);
}

}  // namespace

// No payload length is read here, so each parser must consume exactly its own fields, even for an
// entry it then drops. Otherwise the next read would start in the wrong place.
bool CL_ParseTEnt(sizebuf_t *msg) {
    const int type = MSG_ReadByte(msg);
    float origin[3];
    switch (type) {
    case TE_CONFIRM_GREEN:
    case TE_CONFIRM_RED:
        MSG_ReadPos(msg, origin);
        CL_AllocateConfirmationObject(origin, type == TE_CONFIRM_GREEN ? kConfirmGreen : kConfirmRed);
        break;
    case TE_MISSILE:
        ParseMissile(msg);
        break;
    case TE_TEXTTAG:
        ParseTextTag(msg);
        break;
    case TE_INDICATOR:
        ParseIndicator(msg);
        break;
    case TE_RENDER_FX1:
        ParseRenderEffect(msg);
        break;
    case TE_RENDER_FX2:
        ParseRenderPair(msg);
        break;
    case TE_RENDER_FX3:
        if (cl_renderer_ready && re.R_TempEffectByte)
            re.R_TempEffectByte(TE_RENDER_FX3);
        break;
    case TE_TEXTTAG_KEYED:
        ParseKeyedTag(msg);
        break;
    default:
        Com_Error(1, "CL_ParseTEnt: bad type %d", type);
        break;
    }
    return true;
}
