// Server, least form until the server lands: no game module can be bound, so no map starts
// and the server never enters a lobby or a game; every failure says so on standard error.
#include "server/server.h"

#include <cstdio>

void SV_Init() {}
void SV_Shutdown() {}

void SV_Map(const char *map) { fprintf(stderr, "SV_Map: the server cannot start %s: no game module is available\n", map); }

bool SV_InitGameProgs() { return false; }
bool SV_GameHasExternalControl() { return false; }

bool SV_GetSaveMap(const char *save_name, char *map, int size) {
    if (map && size > 0)
        map[0] = '\0';
    fprintf(stderr, "load: save %s has no readable map identity\n", save_name ? save_name : "");
    return false;
}

bool SV_LoadGame(const char *, const char *) { return false; }
void SV_FrameInternal(int, bool) {}
bool SV_ProcessPendingRequests() { return false; }
bool SV_InLobbyOrGame() { return false; }

int SV_MillisecondsToNextFrame() { return 100; }  // one game frame: no game runs here
