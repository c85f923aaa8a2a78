// Services the client frame calls that later work fills in: message parsing, assets, rejoin and
// download, music, movies, input, canvas, windows, updater, map site, online and server sessions.
#pragma once

#include <cstdint>

#include "client/client.h"
#include "client/cl_download.h"
#include "client/cl_movie.h"
#include "client/cl_music.h"
#include "client/cl_rejoin.h"
#include "client/cl_state.h"

// Time in milliseconds for the client's own waits (plaque, event pump); SDL ticks unless a test
// sets another source.
uint32_t CL_Ticks();
void CL_SetTickSource(uint32_t (*ticks)());

// Server messages and frames (cl_parse.cpp, cl_frame.cpp).
void CL_ParseServerMessage(sizebuf_t *msg);
void CL_ResetFrameHistory();
void CL_UpdateConfigString(int index, const char *old_text);  // a slot changed while prepped
void CL_ConfigStringChanged(int index, const char *old_text);  // every stored configstring

// Camera and gameplay input.
void CL_ClampCameraTarget(float *x, float *y);
void CL_PredictCameraPosition(float x, float y);
void CL_GameplayInputOn();

// Assets and the loading screen (cl_assets.cpp, cl_loading.cpp).
void CL_PrepareAssets();          // the asset pass for the map in configstring 7
void CL_PrepRefresh();
void CL_PrepLoading();
bool CL_LoadingLayerStored();     // layer 12 holds a loading screen
void CL_PrepareSessionMap(const char *map);
void CL_FreeAssets();             // every renderer handle of cl and the dynamic layout images
void CL_RegisterModelConfigString(int index, bool reload, const char *old_text);
void CL_RegisterImageConfigString(int index, bool reload, const char *old_text);
void CL_RegisterFontConfigString(int index, bool reload, const char *old_text);
void CL_RegisterConfigString(int index);
void CL_RegisterOrderMarker();
void CL_UpdateMinimapModel();
void CL_SendBegin();
void CL_SendCameraPreference();
bool CL_ContinueLoading(uint32_t now);
void CL_ContinueLoading_f();
bool CL_LoadingShowsAlternateText(uint32_t now);
void CL_RestartRefresh();
void SCR_BeginLoadingPlaque();
void SCR_EndLoadingPlaque();
void SCR_UpdateLoadingPlaque();
void SCR_DrawLoadingLayout();
void CL_DrawLoadingLayer(const uint8_t *layer);  // the layout drawer: layer 12, no window, fit pending
extern bool cl_world_loaded;
extern bool cl_begin_sent;
extern uint32_t cl_begin_sent_time;
extern char cl_last_world[256];
extern uint32_t cl_load_generation;  // raised by every map load and state clear
extern void (*cl_loading_pump)();    // what CM_LoadMap pumps; CL_LoadingFrame unless a test sets one

bool CL_LoadControlGroups(const char *save_name);

// Temp entities and order confirmations.
void CL_ClearTempEntities();

// Music (cl_music.h).

// Movies and model cinematics (cl_movie.h).

// Input events, buttons and the window.
void CL_InitInput();
void CL_ResetInput();
void IN_Frame();  // pumps the operating system's events
void IN_PumpOnly();  // pumps without handling
void IN_SetFocused(bool focused);
bool IN_Focused();
void IN_ReleaseMouseButtonKeys(uint32_t time);  // key releases of held mouse-button keys
void IN_StartTextInput();

// Interface canvas, client windows and layouts. The canvas: interface units with the origin at the
// window's top left, 0.6 units high.
struct canvas_t {
    float rect[4];  // x, y, width, height
    float root[4];  // the authored 0.8 x 0.6 area within it
    uint32_t pixel_width, pixel_height;
    uint32_t policy;  // 0 until first set, 2 "expand-center"
};
extern canvas_t canvas;
void CL_CanvasInit();
void CL_CanvasCheckSize();
void CL_CanvasRecompute();
void CL_CanvasResolvePolicy();
void CL_CloseAllWindows();
void CL_ClearLayers();
void CL_ClearLayer(int layer);                         // the interface's slot for the layer
void CL_StoreLayer(int layer, const uint8_t *buffer);  // points the interface's slot at the buffer
// Opens a validated window; the window owns the buffer ({u32 length, records, table}, MemAlloc).
void CL_WindowOpen(uint32_t id, uint32_t window_class, uint32_t flags, uint8_t *buffer);
void CL_WindowClose(uint32_t id);
// Key presses for the top client window and the layout's hotkeys; true when taken. Until the
// window input and layout input work lands neither takes anything; tests put hooks here.
bool CL_WindowKeyEvent(int key, int mods);
bool SCR_LayoutKeyEvent(int key, bool shift);
struct cl_key_hooks_t {
    bool (*window)(int key, int mods);
    bool (*layout)(int key, bool shift);
};
void CL_SetKeyHooks(const cl_key_hooks_t *hooks);  // null: none
int CL_UIFileList(const char *folder, const char *extension, char *out, int size);  // out starts empty
int CL_ImageIndex(const char *name);
int CL_ModelIndex(const char *name);
int CL_FontIndex(const char *name, int size);

// Updater and map site.
void CL_UpdaterInit();
void CL_UpdaterCancel();
bool CL_UpdaterRunning();
void CL_MapSiteInit();
void CL_MapSiteStop();
bool CL_MapSiteStatus(void *status);
bool CL_MapSiteRow(int index, void *row);

// The local server's sessions, as the client asks the server.
bool CL_LocalServerInLobbyOrGame();
void CL_ShutdownLocalServer();
bool CL_TakeServerPresentation(pending_session_t *out);
bool CL_TakeServerTransition(pending_session_t *out);
bool CL_ServerFrameInFlight();
