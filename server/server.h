// Server entry points that the engine core reaches (start-up, the map commands, the main loop).
// The server owns its records; the core only asks these questions and makes these calls.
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
void SV_FrameInternal(int msec, bool main_thread);
bool SV_ProcessPendingRequests();
// The server's static record is initialised and its state is lobby (1) or game (3).
bool SV_InLobbyOrGame();

// Milliseconds until the next game frame is due; a dedicated server sleeps that long at most.
int SV_MillisecondsToNextFrame();
