// Least forms of the client services that later work fills in. Each does the least that keeps the
// client honest: nothing claims to have loaded, drawn, played or sent anything it did not.
#include "client/cl_services.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "client/client.h"
#include "common/cmd.h"
#include "common/com_loop.h"
#include "common/com_worker.h"
#include "common/common.h"
#include "server/server.h"

namespace {

uint32_t (*tick_source)() = nullptr;

}  // namespace

uint32_t CL_Ticks() { return tick_source ? tick_source() : SDL_GetTicks(); }
void CL_SetTickSource(uint32_t (*ticks)()) { tick_source = ticks; }

bool CL_LoadingLayerStored() { return cl.layer_buffers[12] != nullptr; }

void CL_FreeAssets() {
    if (!cl_renderer_ready)
        return;
    for (int i = 0; i < MAX_MODELS; ++i) {
        if (cl.model_draw[i] && re.R_FreeModel)
            re.R_FreeModel(cl.model_draw[i]);
        if (cl.portrait_draw[i] && re.R_FreeModel)
            re.R_FreeModel(cl.portrait_draw[i]);
        cl.model_draw[i] = cl.portrait_draw[i] = 0;
    }
    for (rhandle_t *model : {&cl.minimap_model, &cl.order_marker}) {
        if (*model && re.R_FreeModel)
            re.R_FreeModel(*model);
        *model = 0;
    }
    for (rhandle_t &font : cl.font_draw)
        font = 0;
    for (rhandle_t &image : cl.image_draw) {
        if (image && re.R_FreeImage)
            re.R_FreeImage(image);
        image = 0;
    }
}

bool CL_LoadControlGroups(const char *save_name) { return CL_ControlGroupsLoad(save_name); }


namespace {
cl_key_hooks_t key_hooks;
}  // namespace

void CL_SetKeyHooks(const cl_key_hooks_t *hooks) { key_hooks = hooks ? *hooks : cl_key_hooks_t{}; }
bool CL_WindowKeyEvent(int key, int mods) { return key_hooks.window && key_hooks.window(key, mods); }
bool SCR_LayoutKeyEvent(int key, bool shift) { return key_hooks.layout && key_hooks.layout(key, shift); }

canvas_t canvas;

// The canvas of the "expand-center" policy for the window; the canvas work replaces this.
void CL_CanvasRecompute() {
    if (!cl_renderer_ready || !re.R_GetWindowSize)
        return;
    const uint64_t size = re.R_GetWindowSize();
    canvas.pixel_width = static_cast<uint32_t>(size);
    canvas.pixel_height = static_cast<uint32_t>(size >> 32);
    canvas.policy = 2;
    const float aspect = canvas.pixel_height ? static_cast<float>(canvas.pixel_width) / canvas.pixel_height : 0;
    const float width = aspect > 1.3333334f ? aspect * 0.6f : 0.8f;
    const float rect[4] = {0, 0, width, 0.6f}, root[4] = {(width - 0.8f) * 0.5f, 0, 0.8f, 0.6f};
    memcpy(canvas.rect, rect, sizeof(rect));
    memcpy(canvas.root, root, sizeof(root));
}
void CL_CanvasInit() { CL_CanvasRecompute(); }
void CL_CanvasCheckSize() {}
void CL_CanvasResolvePolicy() {}
void CL_CloseAllWindows() {}
void CL_ClearLayers() {}
void CL_ClearLayer(int) {}
void CL_StoreLayer(int, const uint8_t *) {}
// No window is drawn yet: an opened window is let go at once.
void CL_WindowOpen(uint32_t, uint32_t, uint32_t, uint8_t *buffer) { MemFree(buffer); }
void CL_WindowClose(uint32_t) {}
int CL_UIFileList(const char *, const char *, char *, int) { return 0; }

void CL_UpdaterInit() {}
void CL_UpdaterCancel() {}
bool CL_UpdaterRunning() { return false; }
void CL_MapSiteInit() {}
void CL_MapSiteStop() {}
bool CL_MapSiteStatus(void *) { return false; }
bool CL_MapSiteRow(int, void *) { return false; }

bool CL_LocalServerInLobbyOrGame() { Com_ServerWorkerJoin(); return SV_InLobbyOrGame(); }
void CL_ShutdownLocalServer() { SV_Shutdown(); }
bool CL_TakeServerPresentation(pending_session_t *out) { return SV_TakeSessionPresentation(out); }
bool CL_TakeServerTransition(pending_session_t *out) { return SV_TakeSessionTransition(out); }
bool CL_ServerFrameInFlight() { return Com_ServerWorkerBusy(); }

// Loading, the screen and the updater's restart: least forms until their work lands.
void CL_SetRemoteLoopback() { CL_UseLoopback(); }
void CL_UpdateRelaunch() {}
void CL_DrawLoadingLayer(const uint8_t *) {}
