// Renderer module (libprask): the one export R_GetAPI and the two records it trades with the engine.
// Every slot keeps its place, also those the engine never calls, since the menu and editor share it.
#pragma once

#include <cstdint>

extern "C" {

using rhandle_t = uintptr_t;  // opaque image, model or font handle; 0 is none

struct refdef_t;  // the view; its layout is the client's and the renderer's
struct cvar_t;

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
    void (*CL_RendererPlaySoundAt)(const char *name, const float origin[3]);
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
    void (*R_DrawStretchRaw)(const void *frame);                                     // 6 null releases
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
    bool (*R_PoseModel)(rhandle_t model, const char *sequence, void *pose);          // 40
    bool (*R_SequenceDuration)(rhandle_t model, const char *sequence, uint32_t *msec);  // 41
    void (*R_DrawText)(const void *text);                                            // 42
    void (*R_MeasureText)(const void *text, float *width, float *height);            // 43
    bool (*R_ModelInfo)(rhandle_t model, void *info);                                // 44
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

refexport_t R_GetAPI(refimport_t import);
}
