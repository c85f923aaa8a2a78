// Renderer stand-in: binds like the real module, opens SDL video in R_Init and draws nothing.
// Every named slot answers "nothing": handle 0, false, zero sizes, or the window size R_Init was given.
#include "prask.h"

#include <SDL.h>

#include <cstdio>

namespace {

refimport_t ri;
int window_width, window_height;
bool video_started;

void PlaceKeeper(int slot) { fprintf(stderr, "renderer stand-in: place keeper %d called\n", slot); }
template <int Slot>
void PlaceKeeperAt() {
    PlaceKeeper(Slot);
}

void R_Init(int width, int height) {
    window_width = width;
    window_height = height;
    if (!video_started) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0)
            video_started = true;
        else
            fprintf(stderr, "renderer stand-in: SDL video failed: %s\n", SDL_GetError());
    }
}
void R_Shutdown() {
    if (video_started)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started = false;
}
void R_LoadWorld(const char *) {}
void R_SetLoadingScene(const char *) {}
void R_RenderFrame(const refdef_t *) {}
rhandle_t R_RegisterImage(const char *) { return 0; }
void R_DrawStretchRaw(const void *) {}
rhandle_t R_RegisterModel(const char *) { return 0; }
rhandle_t R_RegisterFont(const char *, int) { return 0; }
uint64_t R_GetWindowSize() {
    return static_cast<uint32_t>(window_width) | static_cast<uint64_t>(static_cast<uint32_t>(window_height)) << 32;
}
void R_GetViewport(int out[4]) {
    if (out) {
        out[0] = out[1] = 0;
        out[2] = window_width;
        out[3] = window_height;
    }
}
void R_SetCanvas(const float *) {}
int R_DrawCallCount() { return 0; }
void R_SetMode(int width, int height) {
    window_width = width;
    window_height = height;
}
void R_SetWindowState(int) {}
int R_GetWindowState() { return 0; }
void R_SetWindowCaption(const void *) {}
void R_WindowChanged() {}
uint64_t R_GetImageSize(rhandle_t) { return 0; }
void R_FreeImage(rhandle_t) {}
void R_FreeModel(rhandle_t) {}
void R_BeginFrame() {}
void R_EndFrame() {}
void R_TakeScreenshot() {}
void R_DrawString(int, int, const char *) {}
void R_DrawChar(int, int, int, int) {}
void R_DrawFill(const float *, uint32_t) {}
void R_DrawSelectionBox(const float *, uint32_t) {}
void R_DrawCircle(const float *, float, uint32_t) {}
void R_DrawCircleFill(const float *, float, uint32_t) {}
void R_DrawRadialSector(const float *, const float *, int, uint32_t) {}
void R_DrawImage(rhandle_t, const float *, const float *, uint32_t) {}
void R_DrawImageRecord(const void *) {}
void R_DrawBackdrop(const void *, uint32_t) {}
void R_DrawMinimap(const float *, const char *) {}
void R_DrawSprite(rhandle_t, const char *, const void *) {}
bool R_DrawCursor(const void *) { return false; }
bool R_PoseModel(rhandle_t, const char *, void *) { return false; }
bool R_SequenceDuration(rhandle_t, const char *, uint32_t *) { return false; }
void R_DrawText(const void *) {}
void R_MeasureText(const void *, float *width, float *height) {
    if (width)
        *width = 0;
    if (height)
        *height = 0;
}
bool R_ModelInfo(rhandle_t, void *) { return false; }
bool R_EntityAnchor(const void *, float *) { return false; }
void R_ReleaseCamera(uint64_t) {}
float R_TerrainHeight(float, float) { return 0; }
void R_TempEffect(const void *) {}
void R_TempEffectPair(uint32_t, uint32_t) {}
void R_TempEffectByte(uint8_t) {}
float R_CameraGroundOffset(float, float, float) { return 0; }
bool R_PointOnTerrain(float, float) { return false; }
bool R_PickEntity(const refdef_t *, int, int, uint32_t *) { return false; }
bool R_TraceGround(const refdef_t *, int, int, float *) { return false; }
bool R_TracePanPlane(const refdef_t *, int, int, float *) { return false; }
bool R_MinimapToWorld(int, int, float *) { return false; }
bool R_WorldToMinimap(const float *, float *) { return false; }
int R_BoxSelect(const refdef_t *, const float *, int, uint32_t *) { return 0; }

}  // namespace

extern "C" refexport_t R_GetAPI(refimport_t import) {
    ri = import;
    return refexport_t{
        R_Init, R_Shutdown, R_LoadWorld, R_SetLoadingScene, R_RenderFrame, R_RegisterImage, R_DrawStretchRaw,
        R_RegisterModel, R_RegisterFont, R_GetWindowSize, R_GetViewport, R_SetCanvas, R_DrawCallCount, R_SetMode,
        R_SetWindowState, R_GetWindowState, R_SetWindowCaption, R_WindowChanged, R_GetImageSize, R_FreeImage,
        R_FreeModel, R_BeginFrame, R_EndFrame, R_TakeScreenshot, PlaceKeeperAt<24>, R_DrawString, R_DrawChar,
        R_DrawFill, R_DrawSelectionBox, R_DrawCircle, R_DrawCircleFill, R_DrawRadialSector, PlaceKeeperAt<32>,
        R_DrawImage, R_DrawImageRecord, R_DrawBackdrop, R_DrawMinimap, PlaceKeeperAt<37>, R_DrawSprite,
        R_DrawCursor, R_PoseModel, R_SequenceDuration, R_DrawText, R_MeasureText, R_ModelInfo, R_EntityAnchor,
        PlaceKeeperAt<46>, R_ReleaseCamera, PlaceKeeperAt<48>, R_TerrainHeight, R_TempEffect, R_TempEffectPair,
        R_TempEffectByte, R_CameraGroundOffset, R_PointOnTerrain, R_PickEntity, R_TraceGround, R_TracePanPlane,
        R_MinimapToWorld, R_WorldToMinimap, R_BoxSelect, PlaceKeeperAt<61>, PlaceKeeperAt<62>, PlaceKeeperAt<63>,
    };
}
