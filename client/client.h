// Client records and entry points that the engine core reaches.
// The fields here are the ones other subsystems read or set; the client owns them.
#pragma once

#include <cstdint>

enum connstate_t : uint32_t { ca_disconnected = 0, ca_connecting = 1, ca_connected = 2, ca_active = 3 };
enum keydest_t : uint32_t { key_game = 0, key_console = 1, key_message = 2, key_menu = 3 };

struct client_static_t {
    uint32_t key_dest;
    uint32_t state;
    uint32_t plaque_time;
};
extern client_static_t cls;
extern bool scr_initialized;

// Queues a string command (clc_stringcmd) on the channel's once-only message buffer;
// false when there is no channel to queue it on.
bool CL_WriteStringCommand(const char *line);

void CL_Init();
void CL_Shutdown();
void CL_FramePrepare(int msec);
void CL_SetGameplayInput();
void CL_SetRemoteLoopback();
void CL_BeginLoadingMap(const char *map);
void CL_SetLoadingProgress(float progress);
void CL_ConnectRejoin(const char *address, uint16_t port, const void *ticket);
bool CL_ControlGroupsLoad(const char *save_name);
void CL_LoadingFrame();
void CL_UpdateRelaunch();
void SCR_UpdateScreen(int msec);

// Console output line (player-facing).
void CON_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Key bindings: the "bind" family of commands and the lines writeconfig stores.
void Key_InitCommands();
void Key_WriteBindings(void *file);  // a FILE*

// Front end: the launcher's decision (0 go on, 1 run the editor here, 2 quit), the updater's
// start-up step, and the world editor run in this process.
int CL_Launcher(int argc, char **argv);
void CL_UpdateStartup(int argc, char **argv);
const char *CL_EditorArgs(int argc, char **argv);
int CL_Editor(const char *map);
