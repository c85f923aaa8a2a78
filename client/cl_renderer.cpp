// Binding the renderer module: the engine's import record, the 64-slot export copied into re,
// the video mode table and the vid_apply command.
#include "client/client.h"
#include "client/cl_state.h"

#include <cstdio>

#include "client/cl_services.h"
#include "client/snd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files.h"
#include "modules/zomer/zomer.h"

// Fills the renderer's import record with engine functions, stores the returned function table in
// re and starts the renderer at the size vid_mode selects. Initialisation happens once, guarded by
// cl_renderer_ready. Callers test entries of re for null before use, since a renderer may leave
// some out.
refexport_t re;
bool cl_renderer_ready;

namespace {

struct video_mode_t {
    int width, height;
};
// vid_mode is an index into this table, so reordering changes what a stored setting means: 4 is
// 1280x720. Values out of range give 640x480.
constexpr video_mode_t kVideoModes[] = {
    {640, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 720},  {1280, 960},   {1280, 1024},
    {1366, 768},  {1600, 900},  {1600, 1200}, {1920, 1080}, {1920, 1200}, {2560, 1440}, {1280, 800},
};
constexpr int kNumVideoModes = static_cast<int>(sizeof(kVideoModes) / sizeof(kVideoModes[0]));

}  // namespace

void CL_VideoModeSize(int mode, int *width, int *height) {
    const video_mode_t m = (mode >= 0 && mode < kNumVideoModes) ? kVideoModes[mode] : kVideoModes[0];
    *width = m.width;
    *height = m.height;
}

void CL_InitRenderer() {
    if (cl_renderer_ready)
        return;
    // Initialised by position, so the order must match the fields of refimport_t.
    const refimport_t ri = {
        FS_ReadFileQ3,
        FS_FreeFile,
        FS_MmapFile,
        FS_MunmapFile,
        FS_ExtractFile,
        MemAlloc,
        MemFree,
        reinterpret_cast<void *>(Stb_SlkLoad),
        Cvar_String,
        CL_RendererPlaySoundAt,
        CON_printf,
    };
    re = R_GetAPI(ri);
    int width, height;
    CL_VideoModeSize(Cvar_Integer("vid_mode", 0), &width, &height);
    if (re.R_Init)
        re.R_Init(width, height);
    cl_renderer_ready = true;
}

void CL_InitRendererWindowed() {
    char fullscreen[64], native[64];
    // Copied before the overwrite below, so both settings can be put back once the renderer has
    // started windowed.
    snprintf(fullscreen, sizeof(fullscreen), "%s", Cvar_String("vid_fullscreen", "0"));
    snprintf(native, sizeof(native), "%s", Cvar_String("vid_native", "0"));
    Cvar_Set("vid_fullscreen", "0");
    Cvar_Set("vid_native", "0");
    CL_InitRenderer();
    Cvar_Set("vid_fullscreen", fullscreen);
    Cvar_Set("vid_native", native);
}

void CL_VideoApply_f() {
    if (cl_renderer_ready && re.R_SetMode) {
        int width, height;
        CL_VideoModeSize(Cvar_Integer("vid_mode", 0), &width, &height);
        re.R_SetMode(width, height);
    }
    CL_CanvasRecompute();
}
