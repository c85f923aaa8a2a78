// Moving the camera from the client: the target clamped to the terrain, its height predicted,
// the camera and view records, and scrolling. The server owns the camera; these moves show at
// once and the overrides keep the server's next updates from snapping it back.
#include "client/cl_camera.h"

#include <cmath>

#include "client/cl_input.h"
#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/client.h"
#include "common/cmodel.h"
#include "common/cvar.h"
#include "modules/quade/vector3.h"

namespace {

// Every move ends in CL_SetCameraPosition, which clamps the target, shifts both views, notes an
// override stamped with cl.time and hands an INPUT_CAMERA record to CL_ClientInput.
// CL_CameraScroll feeds it: keys, stick and edge directions are summed, scaled by their speeds,
// turned by the view's yaw and multiplied by the seconds since the last step. That clock is kept
// in scroll_started and scroll_last between calls. CL_SendView does the same job for angles and
// distance, without a clamp.
constexpr float kTerrainStep = 128.0f;  // world units between terrain corners
// After a 400 ms hitch a step still counts as 100 ms, so at speed 1400 the camera moves 140 units,
// not 560.
constexpr float kMaxScrollStep = 0.1f;  // seconds one scroll step may cover

bool scroll_started;
uint32_t scroll_last;

}  // namespace

void CL_ClampCameraPosition(float *x, float *y) {
    const cm_heightmap_t *map = world.heightmap.get();
    if (!map || map->width == 0 || map->height == 0)
        return;
    // A row of width corners spans width - 1 steps: 65 corners reach 64 * 128 = 8192 units past
    // the origin. An axis with a single corner has no span and is left unclamped below.
    const float x1 = map->origin_x + static_cast<float>(map->width - 1) * kTerrainStep;
    const float y1 = map->origin_y + static_cast<float>(map->height - 1) * kTerrainStep;
    if (map->origin_x < x1)
        *x = std::fmin(std::fmax(*x, map->origin_x), x1);
    if (map->origin_y < y1)
        *y = std::fmin(std::fmax(*y, map->origin_y), y1);
}

void CL_ClampCameraTarget(float *x, float *y) { CL_ClampCameraPosition(x, y); }

// Both views move together, so blending between them does not slide the camera from the old place
// to the new one.
void CL_PredictCameraPosition(float x, float y) {
    refview_t *views[2] = {&cl.refdef.view, &cl.refdef.previous_view};
    const bool on_terrain = cl_renderer_ready && re.R_PointOnTerrain && re.R_TerrainHeight && re.R_PointOnTerrain(x, y);
    const float ground = on_terrain ? re.R_TerrainHeight(x, y) : 0.0f;
    for (refview_t *view : views) {
        // Keeps the view's height above the ground: at z 300 over ground 100, a target with ground
        // 160 gives z 360. It reads the old x and y, so it must run before they are overwritten.
        // Off the terrain, z stays as it was.
        if (on_terrain)
            view->origin[2] += ground - re.R_TerrainHeight(view->origin[0], view->origin[1]);
        view->origin[0] = x;
        view->origin[1] = y;
    }
}

// The coordinates are clamped in the local copies first, so the prediction, the override and the
// record all carry the same point.
void CL_SetCameraPosition(float x, float y) {
    CL_ClampCameraPosition(&x, &y);
    CL_PredictCameraPosition(x, y);
    cl.camera_override = {1, 0, x, y, cl.time};
    client_input_t record{};
    record.kind = INPUT_CAMERA;
    record.values[0] = x;
    record.values[1] = y;
    CL_ClientInput(&record);
}

void CL_SendView(const float angles[3], float distance) {
    cl_view_override_t &over = cl.view_override;
    over.pending = 1;
    for (int i = 0; i < 3; ++i)
        over.angles[i] = angles[i];
    over.distance = distance;
    over.time = cl.time;
    for (refview_t *view : {&cl.refdef.view, &cl.refdef.previous_view}) {
        for (int i = 0; i < 3; ++i)
            view->angles[i] = angles[i];
        view->distance = distance;
    }
    client_input_t record{};
    record.kind = INPUT_VIEW;
    for (int i = 0; i < 3; ++i)
        record.values[i] = angles[i];
    record.values[3] = distance;
    CL_ClientInput(&record);
}

// Both outputs are zeroed before the checks, so every early return means no scrolling. Otherwise
// each axis is -1, 0 or 1, with the top edge giving +1 on the second.
void CL_MouseScroll(float out[2]) {
    out[0] = out[1] = 0;
    if (!CL_GameplayInputReady() || input.from_touch || input.look || camera_drag.active ||
        Cvar_Value("cl_camera_edge_scroll", 0) == 0 || !cl_renderer_ready || !re.R_GetWindowSize)
        return;
    // The width is in the low 32 bits and the height in the high ones: 0x0000043800000780 is 1920
    // by 1080.
    const uint64_t size = re.R_GetWindowSize();
    const float w = static_cast<float>(static_cast<uint32_t>(size));
    const float h = static_cast<float>(static_cast<uint32_t>(size >> 32));
    const float x = mouse.x, y = mouse.y;
    if (!(x >= 0 && x < w && y >= 0 && y < h))
        return;
    const float m = Cvar_Value("cl_camera_edge_margin", 6);
    // The right and bottom bands are at least as wide as the near ones and never negative. With
    // the defaults in a 1920 wide window, x <= 6 scrolls left and x >= 1913 scrolls right.
    const float far = std::fmax(std::fmax(m, 0.0f), Cvar_Value("cl_camera_far_edge_margin", 2));
    out[0] = (x >= w - 1 - far ? 1.0f : 0.0f) + (x <= m ? -1.0f : 0.0f);
    out[1] = (y <= m ? 1.0f : 0.0f) + (y >= h - 1 - far ? -1.0f : 0.0f);
}

void CL_CameraScrollRestart() { scroll_started = false; }

void CL_CameraScroll(uint32_t ticks) {
    float dt = 0;
    if (scroll_started && ticks >= scroll_last)
        dt = std::fmin(static_cast<float>(ticks - scroll_last) / 1000.0f, kMaxScrollStep);
    // The clock advances before any return, so time spent with input blocked does not pile up into
    // one jump later.
    scroll_started = true;
    scroll_last = ticks;

    // Losing gameplay input also ends hover, the selection box and both drags, so none of them is
    // still held when input returns.
    if (!CL_GameplayInputReady()) {
        cl.camera_override.scrolled = 0;
        cl.hover_entity = 0;
        CL_ClearSelectionBox();
        minimap_drag_active = 0;
        camera_drag.active = 0;
        return;
    }
    if (input.look || camera_drag.active || dt <= 0)
        return;
    float keys[2] = {static_cast<float>(cam_east) - static_cast<float>(cam_west),
                     static_cast<float>(cam_north) - static_cast<float>(cam_south)};
    if (Cvar_Integer("cl_gamepad", 0) && CL_GamepadControllerOpen() && !CL_GamepadModal()) {
        float stick[2];
        bool fast = false;
        CL_GamepadStick(stick, &fast);
        const float scale = fast ? Cvar_Value("cl_gamepad_fast_pan_multiplier", 5) : 1.0f;
        keys[0] += stick[0] * scale;
        keys[1] += -stick[1] * scale;
    }
    float edge[2];
    CL_MouseScroll(edge);
    const float edge_speed = Cvar_Value("cl_camera_mouse_scroll_speed", 1400);
    const float key_speed = Cvar_Value("cl_camera_scroll_speed", 0);
    const float v[3] = {edge[0] * edge_speed + keys[0] * key_speed, edge[1] * edge_speed + keys[1] * key_speed, 0};
    if (v[0] == 0 && v[1] == 0) {
        cl.camera_override.scrolled = 0;
        return;
    }
    static constexpr float kUp[3] = {0, 0, 1};
    float turned[3];
    // Yaw is in degrees and the rotation takes radians; turning about the vertical axis makes the
    // edges and keys follow the view's heading.
    Vector3_rotateAroundAxis(turned, v, kUp, cl.refdef.view.angles[2] * static_cast<float>(M_PI / 180.0));
    CL_SetCameraPosition(cl.refdef.view.origin[0] + turned[0] * dt, cl.refdef.view.origin[1] + turned[1] * dt);
    // Set after the move, because CL_SetCameraPosition rewrites the whole override.
    cl.camera_override.scrolled = 1;
}
