// The 3-D view of the match: the per-frame lists handed to the renderer, the camera and light
// matrices, and the hooks through which the view reads pointer, buttons and build placement.
#pragma once

#include <cstdint>

#include "client/cl_state.h"
#include "modules/prask/prask.h"

inline constexpr uint32_t VIEW_MAX_ENTITIES = 32768;
inline constexpr uint32_t VIEW_MAX_DECALS = 32;
inline constexpr uint32_t VIEW_MAX_BUILD_CELLS = 1024;
inline constexpr uint32_t RDF_WORLD = 0x100;  // refdef flag: a match is shown (world mask, world rectangle)

// The lists of one view, rebuilt by every call that is not paused.
struct view_state_t {
    refentity_t entities[VIEW_MAX_ENTITIES];
    refdecal_t decals[VIEW_MAX_DECALS];
    refbuildcell_t build_grid[VIEW_MAX_BUILD_CELLS];
    uint32_t num_entities;
    uint32_t num_decals;
    uint32_t num_build_grid;
};
extern view_state_t view_state;
extern int32_t cursor_decal_slot;  // -1: none
extern uint32_t lastTime;          // cl.time of the previous V_RenderView, 0 before the first
extern const float lightAngles[3];  // degrees

// What the view and the screen read from the input work: pointer, buttons and whether world input
// is allowed. Unset hooks answer: pointer at (0, 0), nothing held, not over the interface, world
// input not ready.
struct cl_view_input_t {
    void (*pointer)(float out[2]);          // window pixels
    bool (*select_box)(float press[2]);     // true while the select button is held; its press point
    bool (*over_interface)();               // over a layout frame or a client window
    bool (*gameplay_ready)();               // CL_GameplayInputReady
    bool (*cursor_taken)();                 // a camera drag or the gamepad cursor is active
    void (*scroll)(int32_t out[2]);         // the camera scroll direction
};
void V_SetInputHooks(const cl_view_input_t *hooks);  // null: none
void CL_ViewPointer(float out[2]);
bool CL_ViewSelectBox(float press[2]);
bool CL_ViewOverInterface();
bool CL_ViewGameplayReady();
bool CL_ViewCursorTaken();
void CL_ViewScroll(int32_t out[2]);

// Build placement, asked by the view for the build cursor. Unset hooks answer "not blocked, flags
// unchanged".
struct cl_build_hooks_t {
    bool (*cursor_blocked)(const float point[3]);
    void (*modify_pathing)(const float point[3], uint32_t *cell_flags);
    bool (*pathing_blocked)(const float point[3], uint32_t cell_flags, uint32_t unbuildable_mask,
                            uint32_t required_mask);
};
void V_SetBuildHooks(const cl_build_hooks_t *hooks);  // null: none
bool CL_GameBuildCursorBlocked(const float point[3]);
void CL_GameModifyBuildPathing(const float point[3], uint32_t *cell_flags);
bool CL_GameBuildPathingBlocked(const float point[3], uint32_t cell_flags, uint32_t unbuildable_mask,
                                uint32_t required_mask);

void V_RenderView();
void V_AddEntity(const refentity_t *entity);
bool V_FindEntity(uint32_t number, refentity_t *out);
void V_AddDecal(const refdecal_t *decal);
void V_Shutdown();
rhandle_t V_ConfigLightModel(int index);
// Forgets lastTime, the render time and the fog message flag (a new connection's view).
void V_ResetView();

float LerpRotation(float a, float b, float t);      // radians
float CL_GameLerpDegrees(float a, float b, float t);  // degrees
void Matrix4_getCameraMatrix(float out[16]);
void SCR_SetupViewBlend(refblend_t *blend, const player_state_t *ps, const rhandle_t *images);
// Renderer flags of an entity state's flags and renderfx.
uint32_t V_RendererFlags(int32_t flags, uint8_t renderfx);
// The snapped build point: a 64-unit grid (plus 32 per odd side) for two non-zero sides, else 32.
void V_SnapBuildPoint(const float ground[3], int pathing_width, int pathing_height, float out[2]);
// The buildability grid of a cursor state at its snapped point, into view_state.build_grid.
void V_BuildGrid(const entity_state_t &cursor, const float point[3]);
// The name text of an entity's name index (1..448), or null.
const char *V_EntityName(int name, char out[32]);
