// Client records and entry points: the static record (cls), the connection, the LAN list and the
// menu host; the per-connection record (cl) is in client/cl_state.h.
#pragma once

#include <cstdint>

#include "common/net.h"
#include "common/netchan.h"
#include "common/protocol.h"
#include "modules/prask/prask.h"
#include "modules/tovin/tovin.h"
#include "server/sv_session.h"  // pending_session_t

enum connstate_t : uint32_t { ca_disconnected = 0, ca_connecting = 1, ca_connected = 2, ca_active = 3 };
enum keydest_t : uint32_t { key_game = 0, key_console = 1, key_message = 2, key_menu = 3 };

inline constexpr int MAX_LAN_SERVERS = 64;

struct client_static_t {
    uint32_t key_dest;
    uint32_t state;
    uint32_t plaque_time;
    netchan_t netchan;
};
extern client_static_t cls;


// A rejoin ticket presented with a connection attempt.
struct rejoin_t {
    char game[17];
    char token[17];
    char address[64];
    char name[80];
    char map[256];
};

extern bool scr_initialized;
extern uint32_t cl_realtime;
extern uint32_t cl_connect_started;
extern uint32_t cl_connect_retry;
extern uint32_t cl_last_packet_time;
extern uint32_t cl_connect_attempt;
extern pending_session_t cl_pending_session;
extern pending_session_t cl_movie_deferred_action;
extern uint8_t cl_cinematic_paused;
extern uint8_t cl_cinematic_previous_pause;
extern int cl_menu_life;  // 0 no menu module, 1 running, 2 bound but shut down
extern rejoin_t cl_rejoin;
extern uint8_t cl_rejoin_waiting;
extern lanserver_t cl_lan_servers[MAX_LAN_SERVERS];
extern int cl_num_lan_servers;
extern menu_export_t menu;
extern refexport_t re;
extern bool cl_renderer_ready;

// Queues a string command (clc_stringcmd) on the channel's reliable buffer, whatever the state;
// false when the text is empty or the buffer had no room (the channel then ends the connection).
bool CL_WriteStringCommand(const char *line);

// Start-up, the frame and the ways out (cl_main.cpp).
void CL_Init();
void CL_Shutdown();
void CL_FramePrepare(int msec);
void CL_Frame(int msec);
void CL_ClearState();
void CL_DisconnectInternal(const char *reason, bool to_disconnected_menu, bool return_to_menu);
void CL_Disconnect(const char *reason, bool to_disconnected_menu);
void CL_UseLoopback();
void CL_SendDisconnect();
void CL_SendCmd();
void CL_SendCommand();
uint32_t CL_RealTime();
bool CL_LocalServerWorkerReady();
void CL_OnlineLeave();
void CL_WindowEvent(const void *sdl_event);  // an SDL_Event of type SDL_WINDOWEVENT
void CL_ReapProcesses();
void CL_MapLoadDebugBegin();
void CL_SetGameplayInput();
void CL_SetRemoteLoopback();
void CL_BeginLoadingMap(const char *map);
void CL_SetLoadingProgress(float progress);
bool CL_ControlGroupsLoad(const char *save_name);
bool CL_ControlGroupsSave(const char *save_name);  // false when the groups were not written
void CL_UpdateRelaunch();
void SCR_UpdateScreen(int msec);

// Connection, packets and the LAN list (cl_connect.cpp, cl_lan.cpp).
void CL_ConnectRejoin(const char *address, uint16_t port, const rejoin_t *ticket);
void CL_Connect(const char *address, uint16_t port);
void CL_SendConnectRequest(const netadr_t *address);
void CL_RejoinUserinfo(const char *name, char *buffer, int size);
void CL_ReadPackets();
void CL_PacketEvent(const netadr_t *from, sizebuf_t *msg);
void CL_LoadingFrame();
void CL_ConnectionlessPacket(const netadr_t *from, sizebuf_t *msg);
void CL_LANRefreshServers();
int CL_LANNumServers();
bool CL_LANServer(int index, lanserver_t *out);
void CL_LANConnectServer(int index);
bool CL_OnlineGame(int index, lanserver_t *out);
void CL_AddLANServer(const netadr_t *from, const char *info);
// Remote text for standard error: bytes below 0x20 and 0x7F become '?'.
void CL_PrintableText(const char *text, char *out, int size);

// Renderer binding and video modes (cl_renderer.cpp).
void CL_InitRenderer();
void CL_InitRendererWindowed();
void CL_VideoApply_f();
void CL_VideoModeSize(int mode, int *width, int *height);

// Menu module host (cl_menu.cpp).
void CL_BindMenu();
int CL_AddMenuCommand(const char *name, menu_command_t callback);
void CL_RunMenuCommand();
void CL_UIServerCommand(const char *text);
void CL_UI_LoadSavedGame(const char *name);
cvar_t *CL_UICvarSet(const char *name, const char *value);
cvar_t *CL_UICvarRegister(const char *name, const char *value, uint32_t flags);
const refexport_t *CL_UIGetRenderer();
void CL_UIMenuCommand(const char *text);
void CL_RebuildMenu(const char *name);
void CL_MenuRestart_f();
void CL_RequestMenuReturn();
void CL_SetMenuBindings();
const char *CL_GetConfigString(int index);

// Console output line (player-facing) and the console's commands.
void CON_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void CON_Init();
void CON_ToggleConsole_f();
void CON_Clear_f();
// Where keys go when the console closes again.
extern uint32_t con_prev_key_dest;

// Key bindings: the "bind" family of commands and the lines writeconfig stores.
void Key_InitCommands();
bool Key_WriteBindings(void *file);  // a FILE*; false when a write failed

// Front end: the launcher's decision (0 go on, 1 run the editor here, 2 quit), the updater's
// start-up step, and the world editor run in this process.
int CL_Launcher(int argc, char **argv);
void CL_UpdateStartup(int argc, char **argv);
const char *CL_EditorArgs(int argc, char **argv);
int CL_Editor(const char *map);
