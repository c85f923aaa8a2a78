// Client start-up, frame and shutdown, least form until the client lands: there is no
// renderer, no channel and no screen, so nothing here claims to have drawn or sent anything.
#include "client/client.h"

#include "common/cmd.h"

client_static_t cls;
bool scr_initialized;

bool CL_WriteStringCommand(const char *) { return false; }

void CL_Init() {}
void CL_Shutdown() {}
void CL_FramePrepare(int) { Cbuf_Execute(); }  // of the client frame's steps, only the command buffer exists yet
void CL_SetGameplayInput() { cls.key_dest = key_game; }
void CL_SetRemoteLoopback() {}
void CL_BeginLoadingMap(const char *) {}
void CL_SetLoadingProgress(float) {}
void CL_ConnectRejoin(const char *, uint16_t, const void *) {}
bool CL_ControlGroupsLoad(const char *) { return false; }
void CL_LoadingFrame() {}
void CL_UpdateRelaunch() {}
void SCR_UpdateScreen(int) {}
