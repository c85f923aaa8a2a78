// Renderer module (libprask): the one export R_GetAPI and the two records it trades with the engine.
// Every slot keeps its place, also those the engine never calls, since the menu and editor share it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using rhandle_t = uintptr_t;  // opaque image, model or font handle; 0 is none

struct cvar_t;

// One drawn entity of a view. Image, model and font handles are 0 for none.
struct refentity_t {
    float origin[3];
    float angles[3];  // the entity's one angle is the yaw, angles[1], in radians
    float scale;
    rhandle_t model;
    rhandle_t model2;  // the second model of the entity's effect slot
    rhandle_t skin;
    uint32_t frame, oldframe;
    uint32_t number;  // entity number, 0 for effects and second models
    uint32_t flags;   // renderer flags
    int32_t colour_index;
    uint32_t player;
    uint8_t stat;      // the second byte of the entity's stats
    uint8_t has_tint;  // an indicator tints the entity with tint
    uint8_t pad[2];
    uint32_t tint;     // RGBA
    uint32_t effect_flags;
    int32_t label;     // label index, -1 none; its text is name
    int32_t hover_value;
    float radius, ground_offset, height;
    uint32_t value;    // the game datagram's value, 0xFFFFFFFF when absent; colour of confirmations
    uint32_t update_count;
    rhandle_t splat;
    uint32_t splat_size;
    rhandle_t shadow;
    float shadow_rect[4];
    char name[32];     // empty: none
};

// A ground image of the view, hidden while image is 0.
struct refdecal_t {
    float origin[2];
    float size;
    uint32_t colour;  // RGBA
    rhandle_t image;
};
static_assert(sizeof(refdecal_t) == 24, "decals are 24-byte records");

// One 32-unit cell of the build cursor's buildability grid.
struct refbuildcell_t {
    float rect[4];  // x0, y0, x1, y1
    uint8_t blocked;
    uint8_t allowed;
    uint16_t marker;  // 0xA600
};
static_assert(sizeof(refbuildcell_t) == 20, "build cells are 20-byte records");

// The full-screen blend of a player state.
struct refblend_t {
    rhandle_t image;
    uint32_t colour;  // RGBA
    int32_t mode;
    float uv[4];      // left, top, width, height
    uint32_t texmapflags;
    float alpha;      // 0..255
};

// One camera as a player state gives it.
struct refview_t {
    float origin[3];
    float angles[3];  // degrees
    float distance;
    float fov;
    float znear, zfar;
    float viewoffset[3];
    float eyeoffset[3];
};

// The 3-D view handed to R_RenderFrame and the picking slots.
struct refdef_t {
    refview_t view;
    refview_t previous_view;
    float camera_origin[3];  // the interpolated target the camera looks at
    float eye[3];
    uint32_t time;       // render time, ms
    uint32_t frametime;  // ms
    float lerp;
    uint32_t flags;
    int32_t player;
    uint32_t hover_entity;
    float camera_matrix[16];  // projection x view, column-major
    float projection_matrix[16];
    float light_matrix[16];
    float world_rect[4];    // x, y, width, height in window fractions, y from the bottom
    float visible_rect[4];  // likewise
    const refentity_t *entities;
    uint32_t num_entities;
    const refdecal_t *decals;
    uint32_t num_decals;
    const refbuildcell_t *build_grid;
    uint32_t num_build_grid;
    const uint8_t *weather;
    uint32_t num_weather;
    const uint8_t *weather2;
    uint32_t num_weather2;
    int32_t fog_on;
    float fog[5];
    float colour[4];  // multiplier, 1 by default
    rhandle_t light_models[2];
    rhandle_t scene_model;
    float fraction;
    refblend_t blend;
    // A model cinematic's view: seen through camera `camera_index` of `camera_model` (0: the view
    // above), its camera state kept under `camera_id` until R_ReleaseCamera, `pose` from R_PoseModel.
    rhandle_t camera_model;
    uint32_t camera_index;
    uint64_t camera_id;
    const struct refpose_t *pose;
};

// A movie picture for R_DrawStretchRaw: width x height RGBA pixels drawn into x, y, w, h.
struct refrawframe_t {
    int32_t width, height;
    const uint8_t *pixels;
    float x, y, w, h;
};

// What R_ModelInfo reports of a model.
struct refmodelinfo_t {
    uint32_t sequences;
    uint32_t cameras;
};

// A model posed by R_PoseModel; `state` is the renderer's own.
struct refpose_t {
    rhandle_t model;
    uint32_t sequence;
    float fraction;
    uintptr_t state;
};

// Text for R_DrawText and R_MeasureText.
struct reftext_t {
    rhandle_t font;
    const char *text;
    float rect[4];  // x, y, width, height in interface units
    uint32_t colour;  // RGBA
    float wrap_width;
    float layout_value;
    uint8_t flags;  // 0x01 clip to clip_rect, 0x02 wrapped lines
    uint8_t pad[3];
    int32_t align_x, align_y;
    const rhandle_t *images;
    float clip_rect[4];
    float renderer_value[3];
    uint32_t renderer_value4;
};
static_assert(sizeof(reftext_t) == 96, "text records are 96 bytes");

// The pointer cursor for R_DrawCursor.
struct refcursor_t {
    float position[2];  // interface units
    int32_t scroll[2];  // camera scroll direction
    uint8_t active;     // the client is in a match
    uint8_t pad[3];
    uint32_t highlight;  // RGBA of the hovered entity, white for none
    rhandle_t order_model;
    rhandle_t order_image;
    uint32_t order_value;
};

// A temp effect record for R_TempEffect.
struct reftempeffect_t {
    uint32_t value;
    uint32_t kind;
    float values[8];
    int32_t counts[3];
    uint32_t extra;
};
static_assert(sizeof(reftempeffect_t) == 56, "temp effects are 56-byte records");

// Engine functions handed to the renderer, in this order.
struct refimport_t {
    uint32_t (*FS_ReadFileQ3)(const char *name, void **buffer);  // 0xFFFFFFFF when nothing was read
    void (*FS_FreeFile)(void *buffer);
    void *(*FS_MmapFile)(const char *name, uint32_t *size);
    void (*FS_MunmapFile)(void *buffer);
    bool (*FS_ExtractFile)(const char *name, const char *disk_path);
    void *(*MemAlloc)(int size);
    void (*MemFree)(void *ptr);
    void *Stb_SlkLoad;  // the sheet module's loader, passed through unchanged
    const char *(*Cvar_String)(const char *name, const char *default_value);
    void (*CL_RendererPlaySoundAt)(const char *name, const float origin[3], float volume);  // null origin: not placed
    void (*CON_printf)(const char *fmt, ...);
};

// The renderer's operations, 64 slots. Slots 13, 29, 30, 31 and 47 may be empty.
struct refexport_t {
    void (*R_Init)(int width, int height);                                           // 0
    void (*R_Shutdown)();                                                            // 1
    void (*R_LoadWorld)(const char *map);                                            // 2 null unloads
    void (*R_SetLoadingScene)(const char *text);                                     // 3
    void (*R_RenderFrame)(const refdef_t *view);                                     // 4
    rhandle_t (*R_RegisterImage)(const char *path);                                  // 5
    void (*R_DrawStretchRaw)(const void *frame);  // 6 refrawframe_t; null releases the picture
    rhandle_t (*R_RegisterModel)(const char *path);                                  // 7
    rhandle_t (*R_RegisterFont)(const char *name, int pixel_size);                   // 8
    uint64_t (*R_GetWindowSize)();                                                   // 9 width low, height high
    void (*R_GetViewport)(int out[4]);                                               // 10
    void (*R_SetCanvas)(const float rect[4]);                                        // 11
    int (*R_DrawCallCount)();                                                        // 12
    void (*R_SetMode)(int width, int height);                                        // 13
    void (*R_SetWindowState)(int state);                                             // 14
    int (*R_GetWindowState)();                                                       // 15
    void (*R_SetWindowCaption)(const void *caption);                                 // 16
    void (*R_WindowChanged)();                                                       // 17
    uint64_t (*R_GetImageSize)(rhandle_t image);                                     // 18
    void (*R_FreeImage)(rhandle_t image);                                            // 19
    void (*R_FreeModel)(rhandle_t model);                                            // 20
    void (*R_BeginFrame)();                                                          // 21
    void (*R_EndFrame)();                                                            // 22
    void (*R_TakeScreenshot)();                                                      // 23
    void (*place_keeper_24)();                                                       // 24
    void (*R_DrawString)(int x, int y, const char *text);                            // 25
    void (*R_DrawChar)(int x, int y, int character, int scale);                      // 26
    void (*R_DrawFill)(const float rect[4], uint32_t rgba);                          // 27
    void (*R_DrawSelectionBox)(const float box[4], uint32_t rgba);                   // 28
    void (*R_DrawCircle)(const float centre[2], float radius, uint32_t rgba);        // 29
    void (*R_DrawCircleFill)(const float centre[2], float radius, uint32_t rgba);    // 30
    void (*R_DrawRadialSector)(const float centre[2], const float radii[2], int sector, uint32_t rgba);  // 31
    void (*place_keeper_32)();                                                       // 32
    void (*R_DrawImage)(rhandle_t image, const float rect[4], const float uv[4], uint32_t rgba);  // 33
    void (*R_DrawImageRecord)(const void *record);                                   // 34
    void (*R_DrawBackdrop)(const void *backdrop, uint32_t flags);                    // 35
    void (*R_DrawMinimap)(const float rect[4], const char *image_path);              // 36
    void (*place_keeper_37)();                                                       // 37
    void (*R_DrawSprite)(rhandle_t model, const char *sequence, const void *place);  // 38
    bool (*R_DrawCursor)(const void *cursor);                                        // 39
    bool (*R_PoseModel)(rhandle_t model, const char *sequence, void *pose);  // 40 refpose_t
    bool (*R_SequenceDuration)(rhandle_t model, const char *sequence, uint32_t *msec);  // 41
    void (*R_DrawText)(const void *text);                                            // 42
    void (*R_MeasureText)(const void *text, float *width, float *height);            // 43
    bool (*R_ModelInfo)(rhandle_t model, void *info);  // 44 refmodelinfo_t
    bool (*R_EntityAnchor)(const void *entity, float out[3]);                        // 45
    void (*place_keeper_46)();                                                       // 46
    void (*R_ReleaseCamera)(uint64_t camera_id);                                     // 47
    void (*place_keeper_48)();                                                       // 48
    float (*R_TerrainHeight)(float x, float y);                                      // 49
    void (*R_TempEffect)(const void *effect);                                        // 50
    void (*R_TempEffectPair)(uint32_t a, uint32_t b);                                // 51
    void (*R_TempEffectByte)(uint8_t value);                                         // 52
    float (*R_CameraGroundOffset)(float x, float y, float height);                   // 53
    bool (*R_PointOnTerrain)(float x, float y);                                      // 54
    bool (*R_PickEntity)(const refdef_t *view, int x, int y, uint32_t *entity);      // 55
    bool (*R_TraceGround)(const refdef_t *view, int x, int y, float out[3]);         // 56
    bool (*R_TracePanPlane)(const refdef_t *view, int x, int y, float out[3]);       // 57
    bool (*R_MinimapToWorld)(int x, int y, float out[3]);                            // 58
    bool (*R_WorldToMinimap)(const float world[3], float out[2]);                    // 59
    int (*R_BoxSelect)(const refdef_t *view, const float rect[4], int maximum, uint32_t *numbers);  // 60
    void (*place_keeper_61)();                                                       // 61
    void (*place_keeper_62)();                                                       // 62
    void (*place_keeper_63)();                                                       // 63
};
static_assert(sizeof(refexport_t) == 64 * sizeof(void *), "the renderer record has 64 slots");
static_assert(sizeof(refimport_t) == 11 * sizeof(void *), "the engine record has 11 slots");
static_assert(sizeof(rhandle_t) == sizeof(void *), "handles are pointer-sized");

// Callers of the menu and editor modules reach slots by position: every named slot keeps its offset.
#define PRASK_SLOT_AT(field, slot) \
    static_assert(offsetof(refexport_t, field) == (slot) * sizeof(void *), #field " keeps its slot")
PRASK_SLOT_AT(R_Init, 0);
PRASK_SLOT_AT(R_Shutdown, 1);
PRASK_SLOT_AT(R_RenderFrame, 4);
PRASK_SLOT_AT(R_RegisterImage, 5);
PRASK_SLOT_AT(R_GetWindowSize, 9);
PRASK_SLOT_AT(R_DrawCallCount, 12);
PRASK_SLOT_AT(R_SetMode, 13);
PRASK_SLOT_AT(R_GetImageSize, 18);
PRASK_SLOT_AT(R_TakeScreenshot, 23);
PRASK_SLOT_AT(place_keeper_24, 24);
PRASK_SLOT_AT(R_DrawString, 25);
PRASK_SLOT_AT(R_DrawFill, 27);
PRASK_SLOT_AT(R_DrawCircle, 29);
PRASK_SLOT_AT(R_DrawCircleFill, 30);
PRASK_SLOT_AT(R_DrawRadialSector, 31);
PRASK_SLOT_AT(place_keeper_32, 32);
PRASK_SLOT_AT(R_DrawImage, 33);
PRASK_SLOT_AT(R_DrawMinimap, 36);
PRASK_SLOT_AT(R_DrawSprite, 38);
PRASK_SLOT_AT(R_DrawCursor, 39);
PRASK_SLOT_AT(R_DrawText, 42);
PRASK_SLOT_AT(R_MeasureText, 43);
PRASK_SLOT_AT(R_EntityAnchor, 45);
PRASK_SLOT_AT(R_ReleaseCamera, 47);
PRASK_SLOT_AT(R_TerrainHeight, 49);
PRASK_SLOT_AT(R_TempEffectByte, 52);
PRASK_SLOT_AT(R_PickEntity, 55);
PRASK_SLOT_AT(R_TraceGround, 56);
PRASK_SLOT_AT(R_BoxSelect, 60);
PRASK_SLOT_AT(place_keeper_63, 63);
#undef PRASK_SLOT_AT

refexport_t R_GetAPI(refimport_t import);
}
