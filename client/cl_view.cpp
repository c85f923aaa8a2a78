// The view of the match handed to the renderer once per drawn frame: camera, light, entities,
// build cursor, scene fog and colour, view blend.
#include "client/cl_view.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "client/cl_services.h"
#include "client/cl_tent.h"
#include "client/snd.h"
#include "common/cmodel.h"
#include "common/cvar.h"
#include "modules/quade/matrix4.h"

// Fills cl.refdef from the client's state and submits it to the renderer through re.R_RenderFrame.
// V_RenderView drives the work: it advances the clock, sets up the camera, refills the lists in
// view_state, then reads scene settings and the blend. The camera has to come before the build
// cursor and cursor decal, because both trace the pointer through the refdef. While paused, the
// camera and lists of the last running frame are kept and only the cursor decal, scene settings
// and blend are refreshed. Pointer, button and placement questions go out through two hook tables,
// so the view works with neither installed.
view_state_t view_state;
int32_t cursor_decal_slot = -1;
uint32_t lastTime;
const float lightAngles[3] = {-40, 0, 60};

namespace {

cl_view_input_t input_hooks;
cl_build_hooks_t build_hooks;

}  // namespace

// The table is copied, so the caller's struct may go away afterwards, but the functions it points
// to must stay callable until the hooks are replaced. Null stores an empty table, which brings
// back the default answers.
void V_SetInputHooks(const cl_view_input_t *hooks) { input_hooks = hooks ? *hooks : cl_view_input_t{}; }
void V_SetBuildHooks(const cl_build_hooks_t *hooks) { build_hooks = hooks ? *hooks : cl_build_hooks_t{}; }

void CL_ViewPointer(float out[2]) {
    // Zeroed before the hook runs, so callers get a defined position even with no hook installed.
    out[0] = out[1] = 0;
    if (input_hooks.pointer)
        input_hooks.pointer(out);
}
bool CL_ViewSelectBox(float press[2]) { return input_hooks.select_box && input_hooks.select_box(press); }
bool CL_ViewOverInterface() { return input_hooks.over_interface && input_hooks.over_interface(); }
bool CL_ViewGameplayReady() { return input_hooks.gameplay_ready && input_hooks.gameplay_ready(); }
bool CL_ViewCursorTaken() { return input_hooks.cursor_taken && input_hooks.cursor_taken(); }
void CL_ViewScroll(int32_t out[2]) {
    out[0] = out[1] = 0;
    if (input_hooks.scroll)
        input_hooks.scroll(out);
}

// With no hook the && yields false, meaning not blocked. V_BuildGrid asks this once for the whole
// footprint, unlike the two calls below, which it makes per cell.
bool CL_GameBuildCursorBlocked(const float point[3]) {
    return build_hooks.cursor_blocked && build_hooks.cursor_blocked(point);
}
void CL_GameModifyBuildPathing(const float point[3], uint32_t *cell_flags) {
    if (build_hooks.modify_pathing)
        build_hooks.modify_pathing(point, cell_flags);
}
bool CL_GameBuildPathingBlocked(const float point[3], uint32_t cell_flags, uint32_t unbuildable_mask,
                                uint32_t required_mask) {
    return build_hooks.pathing_blocked &&
           build_hooks.pathing_blocked(point, cell_flags, unbuildable_mask, required_mask);
}

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kTwoPi = 2 * kPi;
constexpr float kDegrees = kPi / 180.0f;
constexpr uint32_t kNoValue = 0xFFFFFFFF;
constexpr int kMaxModelSlot = 511;
constexpr int kMaxImageSlot = 2047;
// Names are stored eight to a configstring, so 448 names span 56 strings; V_EntityName does the
// split.
constexpr int kMaxNameIndex = 448;
constexpr int kMaxLabelName = 256;
constexpr int kCsSceneModel = 2;
constexpr int kCsLightModel0 = 9, kCsLightModel1 = 10;
constexpr int kCsSceneFog = 13, kCsSceneColour = 14;
constexpr uint32_t kCursorDecalColour = 0xB4FFFFFF;
// Left, offset, width and height as fractions of the window. WindowAspect reads the last two as
// the size, so the world view covers the full width and 76% of the height.
constexpr float kWorldRect[4] = {0, 0.22f, 1, 0.76f};
constexpr float kWholeRect[4] = {0, 0, 1, 1};

// The clock passed to the renderer as refdef.time. It stands still during a pause, unlike cl.time,
// which may run on; zero means not started.
uint32_t render_time;
bool fog_message_printed;
// Time of the last debug line per entity number; zero means none printed yet.
uint32_t debug_print_time[MAX_EDICTS];

// Eye-space axes (looking down -z, y up) to the camera's own frame (looking along +y, z up).
constexpr float kEyeToCamera[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

// Slot 0 and anything out of range give handle 0, so callers can pass raw network values without
// checking them first.
rhandle_t ModelHandle(int slot) { return InRange(slot, 1, kMaxModelSlot) ? cl.model_draw[slot] : 0; }
rhandle_t ImageHandle(int slot) { return InRange(slot, 1, kMaxImageSlot) ? cl.image_draw[slot] : 0; }

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

// The camera's world transform: at the target, turned by q, moved back by distance along its
// line of sight. Its inverse is the view; its translation the eye.
void BuildCamera(const float target[3], const float q[4], float distance, float view[16], float eye[3]) {
    float rotation[16], placed[16], back[16], world[16];
    Matrix4_fromQuaternion(rotation, q);
    Matrix4_translation(placed, target[0], target[1], target[2]);
    Matrix4_multiply(world, placed, rotation);
    Matrix4_translation(back, 0, -distance, 0);
    // Moving back along the local y axis after the rotation makes the camera orbit the target:
    // with the matrix order placed * rotation * back, the offset is turned along with the view.
    Matrix4_multiply(world, world, back);
    // Applied last, so that view space ends up looking down -z as the projection expects, while
    // the angles keep describing a camera that looks along +y.
    Matrix4_multiply(world, world, kEyeToCamera);
    eye[0] = world[12], eye[1] = world[13], eye[2] = world[14];
    Matrix4_inverse(view, world);
}

void LightMatrix(const float target[3], float out[16]) {
    // The light is aimed 500 units towards -y from the camera target, so the area it covers
    // follows the camera across the map.
    const float moved[3] = {target[0], target[1] - 500, target[2]};
    float q[4], view[16], eye[3], ortho[16], turn[16];
    Quaternion_fromEulerOrder5(q, lightAngles);
    BuildCamera(moved, q, 1000, view, eye);
    // The light sees a box 3000 units wide and high around its aim point. The projection is
    // parallel, so the 1000 unit distance only shifts the depth range and does not change the
    // scale.
    Matrix4_orthographic(ortho, -1500, 1500, -1500, 1500, -1000, 3000);
    Matrix4_rotationZ(turn, 45 * kDegrees);
    Matrix4_multiply(out, ortho, turn);
    Matrix4_multiply(out, out, view);
}

float WindowAspect(const float rect[4]) {
    const float width = static_cast<float>(canvas.pixel_width), height = static_cast<float>(canvas.pixel_height);
    const float divisor = height * rect[3];
    // A 1600x900 window with the world rectangle gives 1600 / (900 * 0.76), about 2.34. A
    // rectangle without height falls back to the window's own aspect, and a window without height
    // to 1, which avoids a division by zero.
    if (divisor > 0)
        return width * rect[2] / divisor;
    return height > 0 ? width / height : 1;
}

// Step 1: the frame time, with the render time following it.
void AdvanceTime(uint32_t t, bool paused) {
    uint32_t frametime = 0;
    // The first frame and a clock that ran backwards both count as zero elapsed time; otherwise
    // the unsigned subtraction would give a huge step. With lastTime 1000 and t 1016 the frame
    // time is 16.
    if (lastTime && lastTime <= t)
        frametime = t - lastTime;
    // When the clock jumps back, the render time restarts from it, even during a pause.
    if (t < lastTime)
        render_time = t;
    // A pause freezes the render time. The callers still store t in lastTime, so the length of the
    // pause is not added in one step on resuming.
    if (paused)
        frametime = 0;
    else
        render_time = render_time ? render_time + frametime : t;
    cl.refdef.frametime = frametime;
    cl.refdef.time = render_time;
}

int ColourIndex(const entity_state_t &s) {
    // Bits 3 to 7 hold a colour override stored plus one, so that zero can mean none and the
    // owning player's number is used. An effect_flags value of 0x18 gives 3 and therefore colour
    // 2.
    const int bits = (static_cast<uint16_t>(s.effect_flags) >> 3) & 0x1F;
    return bits ? bits - 1 : s.player;
}

void FillEntity(refentity_t &e, const centity_t &ce, int number, float lerp) {
    const entity_state_t &cur = ce.current, &prev = ce.previous;
    // List slots are reused from frame to frame, so old contents must be wiped before the fields
    // are set.
    memset(&e, 0, sizeof(e));
    for (int i = 0; i < 3; ++i)
        e.origin[i] = Lerp(prev.origin[i], cur.origin[i], lerp);
    e.angles[1] = LerpRotation(prev.angle, cur.angle, lerp);
    e.scale = Lerp(prev.scale, cur.scale, lerp);
    // Written as a negated comparison so that NaN is replaced as well as zero and negative scales.
    if (!(e.scale > 0))
        e.scale = 1;
    e.frame = static_cast<uint32_t>(cur.frame);
    e.oldframe = static_cast<uint32_t>(prev.frame);
    e.model = ModelHandle(cur.model);
    e.model2 = ModelHandle(cur.effect);
    e.skin = ImageHandle(cur.image);
    V_EntityName(cur.name, e.name);
    e.colour_index = ColourIndex(cur);
    e.player = cur.player;
    e.stat = cur.stats[1];
    e.effect_flags = static_cast<uint16_t>(cur.effect_flags);
    e.number = static_cast<uint32_t>(number);
    e.label = -1;
    // These are bits of the entity state, not the renderer flags built below, where 0x200000 has a
    // different source. The label is stored plus one in hover_value, so zero leaves the label at
    // -1.
    if ((cur.flags & 0x200000) && cur.hover_value != 0 && InRange(cur.name, 1, kMaxLabelName))
        e.label = cur.hover_value - 1;
    e.hover_value = cur.hover_value;
    e.radius = cur.radius;
    e.ground_offset = cur.ground_offset;
    e.height = cur.origin[2];
    e.value = kNoValue;
    // The raw bytes are copied without numeric conversion; without a value the field keeps the
    // kNoValue marker.
    if (ce.value_present)
        memcpy(&e.value, ce.value, sizeof(e.value));
    e.update_count = static_cast<uint32_t>(ce.update_count);
    // Packed field: image slot in the low 16 bits, size in the high 16. For example 0x00800005 is
    // image 5 at size 128.
    const uint32_t splat = static_cast<uint32_t>(cur.splat);
    e.splat = ImageHandle(static_cast<int>(splat & 0xFFFF));
    e.splat_size = splat >> 16;
    e.shadow = ImageHandle(cur.shadow);
    // Four bytes, lowest first, each in units of 4. A byte of 0x20 becomes 128, and the largest
    // possible value is 1020.
    const uint32_t rect = static_cast<uint32_t>(cur.shadow_rect);
    for (int i = 0; i < 4; ++i)
        e.shadow_rect[i] = static_cast<float>((rect >> (8 * i)) & 0xFF) * 4;
    e.flags = V_RendererFlags(cur.flags, cur.renderfx);
}

void DebugPausedEntity(const refentity_t &e, const centity_t &ce, float lerp) {
    const uint32_t now = CL_RealTime();
    uint32_t &last = debug_print_time[e.number];
    // Limits the output to one line per entity per second. The unsigned difference stays right
    // when the millisecond clock wraps.
    if (last && now - last < 1000)
        return;
    // A clock reading of 0 is stored as 1, since 0 stands for never printed.
    last = now ? now : 1;
    fprintf(stderr, "CL_BUILD paused-render ent=%u model=%u time=%d frame=%u oldframe=%u lerp=%.3f flags=0x%08x\n",
            e.number, static_cast<unsigned>(static_cast<uint16_t>(ce.current.model)), static_cast<int>(cl.time),
            e.frame, e.oldframe, static_cast<double>(lerp), e.flags);
}

void RefreshLoopingSound(const entity_state_t &s, int number) {
    // A state that carries an event is skipped, as is entity 0. The range check protects the
    // configstring index below.
    if (!s.sound || s.event || !InRange(s.sound, 1, MAX_SOUNDS - 1) || number == 0)
        return;
    const char *path = cl.configstrings[CS_SOUNDS + s.sound];
    if (!path[0])
        return;
    const bool positioned = !(s.flags & 0x10000000);
    // Flag 0x10000000 makes the sound unpositioned by passing no origin. The damp value is
    // inverted into a volume: 0 gives 1.0 and 255 gives 0.
    S_UpdateLoopingSound(static_cast<uint32_t>(number), path, positioned ? s.origin : nullptr,
                         (255 - s.sound_damp) / 255.0f, 1, (s.flags & 0x08000000) ? 2 : 0);
}

// Step 7: the active entities with their second models.
void AddEntities(float lerp) {
    const bool debug = Cvar_Integer("cl_debug_entities", 0) != 0;
    for (uint32_t i = 0; i < cl.num_active_entities; ++i) {
        const int number = static_cast<int>(cl.active_entities[i]);
        if (!InRange(number, 0, MAX_EDICTS - 1))
            continue;
        const centity_t &ce = cl.entities[number];
        const entity_state_t &cur = ce.current;
        // Done before the capacity check, so an entity that no longer fits in the draw list keeps
        // its looping sound.
        RefreshLoopingSound(cur, number);
        if (view_state.num_entities >= VIEW_MAX_ENTITIES)
            continue;
        refentity_t &e = view_state.entities[view_state.num_entities++];
        FillEntity(e, ce, number, lerp);
        if (debug && (cur.flags & 0x80000))
            DebugPausedEntity(e, ce, lerp);
        // Runs before the second model is copied from e, so whatever it changes is inherited
        // unless the lines below reset it.
        CL_ApplyIndicator(&e);
        if (!InRange(cur.model2, 1, kMaxModelSlot) || view_state.num_entities >= VIEW_MAX_ENTITIES)
            continue;
        refentity_t &second = view_state.entities[view_state.num_entities++];
        // The second model starts as a copy to share position, angle and colour, then drops what
        // belongs to the main model: skin, name, frames, stat, tint and scale.
        second = e;
        second.model = ModelHandle(cur.model2);
        second.skin = 0;
        second.name[0] = 0;
        // Number 0 keeps V_FindEntity from taking the attached model for the entity itself.
        second.number = 0;
        second.frame = second.oldframe = 0;
        second.stat = 0;
        second.has_tint = 0;
        second.tint = 0;
        second.scale = 1;
        // Clears the renderer bit that V_RendererFlags derives from state flag 0x400 and sets 0x40
        // on the copy only.
        second.flags = (second.flags & ~0x200000u) | 0x40;
        if (cur.renderfx & 0x80)
            second.origin[2] += 2.5f * cur.radius;
    }
}

}  // namespace

// Works in two passes: first the map's pathing decides for each cell, then the collision circles
// of nearby entities block further cells. A cell has exactly one of blocked and allowed at 0xFF.
void V_BuildGrid(const entity_state_t &cursor, const float point[3]) {
    // Cleared first, so that an early return leaves an empty grid and not the previous one.
    view_state.num_build_grid = 0;
    const int width = cursor.pathing_width, height = cursor.pathing_height;
    // Packed field: the low 16 bits are an entity number to ignore, bits 16 to 23 the unbuildable
    // mask and bits 24 to 31 the required mask. With both masks zero there is nothing to test and
    // no grid is made.
    const uint32_t preview = static_cast<uint32_t>(cursor.pathing_preview);
    const uint32_t unbuildable = (preview >> 16) & 0xFF, required = (preview >> 24) & 0xFF;
    if (width <= 0 || height <= 0 || (unbuildable == 0 && required == 0) ||
        static_cast<uint32_t>(width) * static_cast<uint32_t>(height) > VIEW_MAX_BUILD_CELLS)
        return;
    const bool whole_blocked = CL_GameBuildCursorBlocked(point);
    // Cells are 32 units wide, so half a footprint is 16 units per cell. A width of 4 centred on x
    // 128 starts at 64 and ends at 192.
    const float left = point[0] - width * 16.0f, bottom = point[1] - height * 16.0f;
    refbuildcell_t *cells = view_state.build_grid;
    uint32_t n = 0;
    for (int i = 0; i < width; ++i) {
        for (int j = 0; j < height; ++j) {
            refbuildcell_t &cell = cells[n++];
            cell.rect[0] = left + 32.0f * i;
            cell.rect[1] = bottom + 32.0f * j;
            cell.rect[2] = cell.rect[0] + 32;
            cell.rect[3] = cell.rect[1] + 32;
            cell.marker = 0xA600;
            const float centre[3] = {cell.rect[0] + 16, cell.rect[1] + 16, point[2]};
            uint8_t raw = 0;
            // A cell whose pathing cannot be read, because the lookup fails, counts as blocked and
            // the placement hooks are not asked about it.
            bool blocked = !CM_GetPathingFlagsAt(centre, &raw);
            if (!blocked) {
                uint32_t flags = raw;
                CL_GameModifyBuildPathing(centre, &flags);
                blocked = CL_GameBuildPathingBlocked(centre, flags, unbuildable, required) || whole_blocked;
            }
            cell.blocked = blocked ? 0xFF : 0;
            cell.allowed = blocked ? 0 : 0xFF;
        }
    }
    view_state.num_build_grid = n;
    // With the whole footprint refused, the cells are already blocked and the entity pass could
    // not change anything.
    if (whole_blocked)
        return;
    const float box[4] = {left, bottom, left + width * 32.0f, bottom + height * 32.0f};
    const uint32_t own = preview & 0xFFFF;
    for (uint32_t k = 0; k < cl.num_active_entities; ++k) {
        const uint32_t number = cl.active_entities[k];
        // Entity 0 and the cursor's own entity number are left out, so the latter does not block
        // its own placement.
        if (number < 1 || number >= static_cast<uint32_t>(MAX_EDICTS) || number == own)
            continue;
        const entity_state_t &s = cl.entities[number].current;
        const float r = s.collision;
        if (!(r > 0) || (s.flags & 0x80))
            continue;
        const float x = s.origin[0], y = s.origin[1];
        // Cheap rejection of circles that cannot reach the footprint, which saves the loop over up
        // to 1024 cells.
        if (x <= box[0] - r || x >= box[2] + r || y <= box[1] - r || y >= box[3] + r)
            continue;
        const float r2 = r * r;
        for (uint32_t c = 0; c < n; ++c) {
            refbuildcell_t &cell = cells[c];
            // Clamping the centre to the cell gives the cell's nearest point, and the cell is
            // blocked if that lies strictly inside the circle. With radius 16, a centre 10 units
            // off the edge blocks and one exactly 16 units off does not.
            const float nx = x < cell.rect[0] ? cell.rect[0] : x > cell.rect[2] ? cell.rect[2] : x;
            const float ny = y < cell.rect[1] ? cell.rect[1] : y > cell.rect[3] ? cell.rect[3] : y;
            const float dx = x - nx, dy = y - ny;
            if (dx * dx + dy * dy < r2) {
                cell.blocked = 0xFF;
                cell.allowed = 0;
            }
        }
    }
}

namespace {

// Step 9: the build cursor on the ground under the pointer.
void AddBuildCursor() {
    const entity_state_t *cursor = cl.cursor_entity;
    // Tested before anything is written, so a missing cursor, a full list or a renderer without
    // ground tracing simply adds no cursor.
    if (!cursor || !cursor->model || view_state.num_entities >= VIEW_MAX_ENTITIES || !re.R_TraceGround)
        return;
    float pointer[2], ground[3];
    CL_ViewPointer(pointer);
    if (!re.R_TraceGround(&cl.refdef, static_cast<int>(pointer[0]), static_cast<int>(pointer[1]), ground))
        return;
    float snapped[2];
    V_SnapBuildPoint(ground, cursor->pathing_width, cursor->pathing_height, snapped);
    // Snapping moves the point sideways, so the height is sampled again and not taken from the
    // trace.
    const float point[3] = {snapped[0], snapped[1], CM_GetHeightAtPoint(snapped[0], snapped[1])};
    V_BuildGrid(*cursor, point);
    refentity_t &e = view_state.entities[view_state.num_entities++];
    memset(&e, 0, sizeof(e));
    memcpy(e.origin, point, sizeof(point));
    e.angles[1] = cursor->angle;
    e.scale = cursor->scale;
    e.frame = e.oldframe = static_cast<uint32_t>(cursor->frame);
    e.model = ModelHandle(cursor->model);
    e.colour_index = ColourIndex(*cursor);
    e.label = -1;
    e.value = kNoValue;
}

// Step 10: the cursor's ground image, in its own decal slot.
void UpdateCursorDecal() {
    // The slot is claimed once and then overwritten in place. ClearLists releases it in a running
    // frame; during a pause it survives, so repeated frames do not use up the decal list.
    if (cursor_decal_slot < 0) {
        if (view_state.num_decals >= VIEW_MAX_DECALS)
            return;
        cursor_decal_slot = static_cast<int32_t>(view_state.num_decals++);
    }
    refdecal_t &decal = view_state.decals[cursor_decal_slot];
    // Emptied first: if a check below fails, the slot stays reserved but carries no image, and the
    // previous position is not shown again.
    decal = {};
    const rhandle_t image = ImageHandle(cl.cursor_splat_image);
    const float size = cl.cursor_splat_size;
    if (!image || !std::isfinite(size) || !(size > 0) || CL_ViewOverInterface() || !re.R_TraceGround)
        return;
    float pointer[2], ground[3];
    CL_ViewPointer(pointer);
    if (!re.R_TraceGround(&cl.refdef, static_cast<int>(pointer[0]), static_cast<int>(pointer[1]), ground))
        return;
    decal.origin[0] = ground[0];
    decal.origin[1] = ground[1];
    decal.size = size;
    decal.colour = kCursorDecalColour;
    decal.image = image;
}

// Step 11: fog and colour of configstrings 13 and 14, light and scene models, the fraction.
void SceneFromConfigStrings() {
    refdef_t &rd = cl.refdef;
    rd.fog_on = 0;
    memset(rd.fog, 0, sizeof(rd.fog));
    const char *fog = cl.configstrings[kCsSceneFog];
    if (!fog[0]) {
        fog_message_printed = false;
    } else {
        int on = 0;
        float v[6];
        // All seven values must parse, otherwise fog stays off. The third float is read but not
        // passed on, so the renderer gets five.
        if (sscanf(fog, "%d %f %f %f %f %f %f", &on, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 7) {
            fog_message_printed = false;
            if (on > 0) {
                rd.fog_on = 1;
                const float picked[5] = {v[0], v[1], v[3], v[4], v[5]};
                memcpy(rd.fog, picked, sizeof(picked));
            }
        } else if (!fog_message_printed) {
            // Reported once, not per frame. The flag is cleared again by an empty or valid string,
            // so a later bad one is reported anew.
            fprintf(stderr, "CL: invalid scene fog configstring\n");
            fog_message_printed = true;
        }
    }
    // White is the default and stays unless the string holds four numbers.
    for (float &c : rd.colour)
        c = 1;
    const char *colour = cl.configstrings[kCsSceneColour];
    float c[4];
    if (colour[0] && sscanf(colour, "%f %f %f %f", &c[0], &c[1], &c[2], &c[3]) == 4)
        for (int i = 0; i < 4; ++i)
            rd.colour[i] = c[i] > 1 ? 1 : c[i] >= 0 ? c[i] : 0;
    rd.light_models[0] = V_ConfigLightModel(kCsLightModel0);
    rd.light_models[1] = V_ConfigLightModel(kCsLightModel1);
    rd.scene_model = V_ConfigLightModel(kCsSceneModel);
    rd.fraction = cl.frame.ps.stats[16] / 65535.0f;
}

// Step 4: the camera between the two views.
void SetupCamera(float lerp) {
    refdef_t &rd = cl.refdef;
    const refview_t &a = rd.previous_view, &b = rd.view;
    float target[3];
    for (int i = 0; i < 3; ++i)
        target[i] = Lerp(a.origin[i], b.origin[i], lerp);
    // Over terrain the height above ground is interpolated, not the absolute height, so the camera
    // follows the ground between the two views. The renderer's entry points are optional, and
    // without them the plain interpolated z remains.
    if (re.R_PointOnTerrain && re.R_TerrainHeight && re.R_PointOnTerrain(target[0], target[1])) {
        const float above_a = a.origin[2] - re.R_TerrainHeight(a.origin[0], a.origin[1]);
        const float above_b = b.origin[2] - re.R_TerrainHeight(b.origin[0], b.origin[1]);
        const float offset = re.R_CameraGroundOffset ? re.R_CameraGroundOffset(target[0], target[1], above_b) : 0;
        target[2] = Lerp(above_a, above_b, lerp) + offset;
    }
    float qa[4], qb[4], q[4];
    // Orientations are blended as quaternions, so a turn across the 360 degree boundary does not
    // swing the long way round as separately blended angles would.
    Quaternion_fromEulerOrder5(qa, a.angles);
    Quaternion_fromEulerOrder5(qb, b.angles);
    Quaternion_slerp(q, qa, qb, lerp);
    const float distance = Lerp(a.distance, b.distance, lerp);
    const float fov = Lerp(a.fov, b.fov, lerp);
    const float znear = Lerp(a.znear, b.znear, lerp), zfar = Lerp(a.zfar, b.zfar, lerp);
    // Uses rd.world_rect, which must therefore be set before this function runs.
    Matrix4_perspective(rd.projection_matrix, fov, WindowAspect(rd.world_rect), znear, zfar);
    float view[16], eye[3];
    BuildCamera(target, q, distance, view, eye);
    float viewoffset[3], eyeoffset[3];
    bool offset = false;
    for (int i = 0; i < 3; ++i) {
        viewoffset[i] = Lerp(a.viewoffset[i], b.viewoffset[i], lerp);
        eyeoffset[i] = Lerp(a.eyeoffset[i], b.eyeoffset[i], lerp);
        offset = offset || viewoffset[i] != 0 || eyeoffset[i] != 0;
    }
    const float up[3] = {0, 0, 1};
    // Either offset moves the eye or the aim point, so the view is rebuilt from the two points.
    // Without offsets lookAt needs a distance above zero: at zero, eye and target coincide and
    // give no direction, so the matrix from BuildCamera is kept.
    if (offset) {
        const float from[3] = {eye[0] + eyeoffset[0], eye[1] + eyeoffset[1], eye[2] + eyeoffset[2]};
        const float at[3] = {target[0] + viewoffset[0], target[1] + viewoffset[1], target[2] + viewoffset[2]};
        Matrix4_lookAt(view, from, at, up);
    } else if (distance > 0) {
        Matrix4_lookAt(view, eye, target, up);
    }
    memcpy(rd.camera_origin, target, sizeof(target));
    memcpy(rd.eye, eye, sizeof(eye));
    Matrix4_multiply(rd.camera_matrix, rd.projection_matrix, view);
    LightMatrix(target, rd.light_matrix);
}

// The refdef gets pointers into view_state but copies of the counts, so this must run after the
// last entry has been added.
void PointLists() {
    refdef_t &rd = cl.refdef;
    rd.entities = view_state.entities;
    rd.num_entities = view_state.num_entities;
    rd.decals = view_state.decals;
    rd.num_decals = view_state.num_decals;
    rd.build_grid = view_state.build_grid;
    rd.num_build_grid = view_state.num_build_grid;
}

void ClearLists() {
    view_state.num_entities = view_state.num_decals = view_state.num_build_grid = 0;
    cursor_decal_slot = -1;
}

void DrawSelectionBox() {
    float press[2];
    if (!re.R_DrawSelectionBox || !CL_ViewSelectBox(press))
        return;
    float pointer[2];
    CL_ViewPointer(pointer);
    // The corners are passed in press and pointer order, unsorted, so the second may lie left of
    // or above the first.
    const float box[4] = {press[0], press[1], pointer[0], pointer[1]};
    re.R_DrawSelectionBox(box, 0xFF00FF00);
}

// Without a world, or before the client is active: a fixed scene around the origin.
void RenderFixedScene() {
    refdef_t &rd = cl.refdef;
    const uint32_t t = cl.time;
    AdvanceTime(t, false);
    // RDF_WORLD (0x100) is not among these bits, so the renderer is not told that a match is
    // shown.
    rd.flags = 13;
    rd.lerp = 0;
    memcpy(rd.world_rect, kWholeRect, sizeof(kWholeRect));
    memcpy(rd.visible_rect, kWholeRect, sizeof(kWholeRect));
    const float eye[3] = {520, -420, 220}, origin[3] = {0, 0, 0}, up[3] = {0, 0, 1};
    float view[16];
    Matrix4_lookAt(view, eye, origin, up);
    Matrix4_perspective(rd.projection_matrix, 90, WindowAspect(kWholeRect), 1, 4000);
    Matrix4_multiply(rd.camera_matrix, rd.projection_matrix, view);
    memcpy(rd.eye, eye, sizeof(eye));
    memset(rd.camera_origin, 0, sizeof(rd.camera_origin));
    LightMatrix(origin, rd.light_matrix);
    // Drops what an earlier match frame left behind, so none of its entities or decals appear in
    // the fixed scene.
    ClearLists();
    PointLists();
    rd.weather = rd.weather2 = nullptr;
    rd.num_weather = rd.num_weather2 = 0;
    rd.fog_on = 0;
    memset(rd.fog, 0, sizeof(rd.fog));
    for (float &c : rd.colour)
        c = 1;
    rd.blend = {};
    lastTime = t;
    // This path also runs before the client is active, hence the extra test that the renderer is
    // ready.
    if (cl_renderer_ready && re.R_RenderFrame)
        re.R_RenderFrame(&rd);
}

}  // namespace

// Takes the short way round by moving a one full turn up or down if that brings it closer to b.
// From 0.1 to 6.2 it starts at about 6.38 and turns back by 0.18. The result is not wrapped and
// may lie outside 0 to 2 pi.
float LerpRotation(float a, float b, float t) {
    if (b < 0)
        b += kTwoPi;
    float from = a;
    for (const float candidate : {a + kTwoPi, a - kTwoPi})
        if (std::fabs(candidate - b) < std::fabs(from - b))
            from = candidate;
    return from + (b - from) * t;
}

float CL_GameLerpDegrees(float a, float b, float t) {
    // The remainder reduces any difference to less than one turn, and the tests below pick the
    // shorter direction. From 350 to 10 the difference is -340, then 20, so halfway is 360; the
    // result is not wrapped.
    float difference = std::fmod(b - a, 360.0f);
    if (difference > 180)
        difference -= 360;
    else if (difference < -180)
        difference += 360;
    return a + difference * t;
}

uint32_t V_RendererFlags(int32_t flags, uint8_t renderfx) {
    static constexpr uint32_t kMap[][2] = {
        {0x1, 0x200},         {0x2, 0x400},         {0x4, 0x1000},        {0x10, 0x20000},
        {0x20, 0x40000},      {0x40, 0x2000},       {0x80, 0x80000},      {0x200, 0x100000},
        {0x400, 0x200000},    {0x800, 0x400000},    {0x1000, 0x800000},   {0x10000, 0x1000000},
        {0x20000, 0x2000000}, {0x40000, 0x4000000},
    };
    const uint32_t f = static_cast<uint32_t>(flags);
    // The renderfx byte passes through unchanged as the low 8 bits; the table's outputs all lie
    // above them. State flags 0x3 with renderfx 0x80 give 0x680.
    uint32_t out = renderfx;
    for (const auto &row : kMap)
        if (f & row[0])
            out |= row[1];
    if (f & 0x80000)
        out |= (f & 0x100000) ? 0x30000000 : 0x10000000;
    else if (f & 0x100000)
        out |= 0x20000000;
    return out;
}

void V_SnapBuildPoint(const float ground[3], int pathing_width, int pathing_height, float out[2]) {
    if (pathing_width != 0 && pathing_height != 0) {
        // Sides count 32-unit cells, so bit 2 marks an odd number of 64-unit blocks, whose centre
        // lies half a block further. At x 150 a side of 4 snaps to 128 and a side of 6 to 160.
        // Using floor keeps the grid even below zero, where -10 goes to -64.
        out[0] = std::floor(ground[0] / 64) * 64 + ((pathing_width & 2) ? 32 : 0);
        out[1] = std::floor(ground[1] / 64) * 64 + ((pathing_height & 2) ? 32 : 0);
    } else {
        out[0] = std::floor(ground[0] / 32) * 32;
        out[1] = std::floor(ground[1] / 32) * 32;
    }
}

// Writes to out in all cases, leaving it empty when null is returned, so the caller may use the
// buffer without checking the result.
const char *V_EntityName(int name, char out[32]) {
    out[0] = 0;
    if (!InRange(name, 1, kMaxNameIndex))
        return nullptr;
    // Each string holds eight cells of 32 characters. Name 10 is in the second string at offset
    // 32.
    const char *cell = cl.configstrings[CS_NAMES + (name - 1) / 8] + ((name - 1) % 8) * 32;
    int n = 0;
    // At most 31 characters are taken, which leaves room for the terminator even if the cell has
    // none.
    while (n < 31 && cell[n])
        ++n;
    memcpy(out, cell, n);
    out[n] = 0;
    return n ? out : nullptr;
}

rhandle_t V_ConfigLightModel(int index) {
    if (!InRange(index, 0, MAX_CONFIGSTRINGS - 1))
        return 0;
    const char *text = cl.configstrings[index];
    // Three digits at most, so the number cannot overflow. Text with any other character gives 0,
    // and so does a slot above 511 such as "600", which ModelHandle rejects.
    if (!text[0] || strlen(text) > 3)
        return 0;
    int slot = 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        slot = slot * 10 + (*p - '0');
    }
    return ModelHandle(slot);
}

// A null pointer or a full list is ignored silently. In a running frame ClearLists empties the
// list, so entries have to be added after that point to be drawn.
void V_AddEntity(const refentity_t *entity) {
    if (entity && view_state.num_entities < VIEW_MAX_ENTITIES)
        view_state.entities[view_state.num_entities++] = *entity;
}

// Returns the first match in the list as last built; out may be null if only presence matters.
// Number 0 is no use as a key, since second models and the build cursor share it.
bool V_FindEntity(uint32_t number, refentity_t *out) {
    for (uint32_t i = 0; i < view_state.num_entities; ++i) {
        if (view_state.entities[i].number == number) {
            if (out)
                *out = view_state.entities[i];
            return true;
        }
    }
    return false;
}

void V_AddDecal(const refdecal_t *decal) {
    if (decal && view_state.num_decals < VIEW_MAX_DECALS)
        view_state.decals[view_state.num_decals++] = *decal;
}

void V_Shutdown() {}

void V_ResetView() {
    lastTime = 0;
    // Zero makes the next AdvanceTime start the render time from the current clock.
    render_time = 0;
    fog_message_printed = false;
    cursor_decal_slot = -1;
    memset(debug_print_time, 0, sizeof(debug_print_time));
}

void Matrix4_getCameraMatrix(float out[16]) {
    if (!cl_world_loaded) {
        Matrix4_identity(out);
        return;
    }
    // Recomputes the camera with the stored lerp and overwrites the matrices, eye and camera
    // origin in cl.refdef, so this is more than a read.
    SetupCamera(cl.refdef.lerp);
    memcpy(out, cl.refdef.camera_matrix, 16 * sizeof(float));
}

void SCR_SetupViewBlend(refblend_t *blend, const player_state_t *ps, const rhandle_t *images) {
    *blend = {};
    blend->mode = 2;
    blend->uv[2] = blend->uv[3] = 1;
    const uint32_t colour = static_cast<uint32_t>(ps->cinefilter_color);
    // The filter colour's top byte is its alpha. At zero there is no filter and only the fade can
    // act, with its colour left at 0; a fade of 0.5 gives alpha 127.5 and larger values stop at
    // 255. A visible filter takes precedence over the fade.
    if ((colour >> 24) == 0) {
        if (ps->cinefade > 0)
            blend->alpha = 255 * (ps->cinefade < 1 ? ps->cinefade : 1);
        return;
    }
    const int image = ps->cinefilter_image;
    blend->image = images && InRange(image, 1, kMaxImageSlot) ? images[image] : 0;
    blend->colour = colour;
    blend->alpha = static_cast<float>(colour >> 24);
    blend->mode = ps->cinefilter_blendmode;
    const float *uv = ps->cinefilter_uv;
    blend->uv[0] = uv[0];
    blend->uv[1] = uv[1];
    // The state stores two corners, the blend an origin and a size: corners 0.25 and 0.75 become
    // 0.25 and 0.5.
    blend->uv[2] = uv[2] - uv[0];
    blend->uv[3] = uv[3] - uv[1];
    blend->texmapflags = static_cast<uint32_t>(ps->cinefilter_texmapflags) & 3;
}

void V_RenderView() {
    if (!cl_world_loaded || cls.state != ca_active) {
        RenderFixedScene();
        return;
    }
    refdef_t &rd = cl.refdef;
    const uint32_t t = cl.time;
    const bool paused = Cvar_Integer("paused", 0) != 0;
    AdvanceTime(t, paused);
    if (!paused) {
        // Views are blended over 100 ms from the server time of the frame. With servertime 5000
        // and t 5040 the fraction is 0.4; it is capped at 1, so the camera and entities stop at
        // the newest state instead of running past it.
        const float lerp = (static_cast<float>(t) - static_cast<float>(cl.frame.servertime)) / 100.0f;
        rd.lerp = lerp < 1 ? lerp : 1;
        rd.flags = static_cast<uint32_t>(cl.frame.ps.rdflags) | RDF_WORLD;
        rd.player = cl.frame.ps.number;
        rd.hover_entity = cl.hover_entity;
        // Has to precede SetupCamera, which takes the aspect from this rectangle.
        memcpy(rd.world_rect, kWorldRect, sizeof(kWorldRect));
        memcpy(rd.visible_rect, kWholeRect, sizeof(kWholeRect));
        const float yaw = cl.frame.ps.viewangles[2] * kDegrees;
        const float position[2] = {cl.frame.ps.vieworigin[0], cl.frame.ps.vieworigin[1]};
        const float right[2] = {std::sin(yaw), std::cos(yaw)};
        S_SetListener(position, right);
        SetupCamera(rd.lerp);
        ClearLists();
        // Brackets AddEntities, which refreshes the looping sounds of the active entities.
        S_BeginLoopingSounds();
        AddEntities(rd.lerp);
        S_EndLoopingSounds();
        CL_AddConfirmations();
        CL_AddMissiles();
        // Needs the camera set up above, since the pointer is traced through this frame's refdef.
        AddBuildCursor();
        rd.weather = cl.weather;
        rd.num_weather = cl.num_weather;
        rd.weather2 = cl.weather2;
        rd.num_weather2 = cl.num_weather2;
    }
    // Comes before PointLists because it may claim a decal slot and raise the count copied there.
    UpdateCursorDecal();
    PointLists();
    SceneFromConfigStrings();
    SCR_SetupViewBlend(&rd.blend, &cl.frame.ps, cl.image_draw);
    // Stored during a pause too, so the first running frame afterwards measures only its own
    // duration.
    lastTime = t;
    if (re.R_RenderFrame)
        re.R_RenderFrame(&rd);
    // Both draw after the scene has been submitted, so the selection box comes last.
    CL_DrawTEnts();
    DrawSelectionBox();
}
