// Server entry points that the engine core reaches (start-up, the map commands, the main loop,
// the server worker). The server owns its records; the core only asks these questions and makes these calls.
#pragma once

#include <cstdint>

void SV_Init();
void SV_Shutdown();
// Starts a map; the path is a resolved map path.
void SV_Map(const char *map);
// Binds the game module; false when no module could be bound.
bool SV_InitGameProgs();
// The game module's optional HasExternalControl; false when absent or no module is bound.
bool SV_GameHasExternalControl();
bool SV_GetSaveMap(const char *save_name, char *map, int size);
bool SV_LoadGame(const char *save_name, const char *map);
// Lobbies on a map path: over the network, or for the local client alone. An empty map does nothing.
bool SV_StartLobby(const char *map);
bool SV_StartLocalLobby(const char *map);
// One server frame: `main_thread` is false only for the frame the worker runs.
void SV_FrameInternal(int msec, bool main_thread);
void SV_Frame(int msec);        // the main thread's frame
void SV_FrameWorker(int msec);  // the worker's frame; marks the thread as inside a worker frame
bool SV_ProcessPendingRequests();
// The server's static record is initialised and its state is lobby (1) or game (3).
bool SV_InLobbyOrGame();
// A frame is wanted: in a lobby or a game, or while the module reports an external controller.
bool SV_NeedsFrame();
// In a game with a spawned client on the loopback.
bool SV_LocalClientReadyForWorker();
// Sets the "paused" cvar that a worker frame's SV_SetPaused left waiting; nothing when none waits.
void SV_ApplyDeferredPauseCvar();

// Milliseconds until the next game frame is due; a dedicated server sleeps that long at most.
int SV_MillisecondsToNextFrame();
