// Least forms of rejoin and session requests: no player can rejoin and the module's requests
// are not taken.
#include "server/server.h"
#include "server/sv_local.h"

#include "platform/sys_random.h"

#include <cstdio>
#include <cstring>

void SV_RejoinReset() {
    svs.rejoin_game = 0;
    memset(svs.rejoin_players, 0, sizeof(svs.rejoin_players));
}

uint64_t SV_RejoinRandom() {
    uint64_t id = 0;
    while (id == 0 && Sys_RandomBytes(&id, sizeof(id))) {
    }
    return id;
}

void SV_RejoinFrame() {}
void SV_RejoinBegin(client_t *) {}
void SV_RejoinDrop(client_t *) {}
void SV_ClearSessionRequests() {}
bool SV_ExternalRequestPending() { return false; }
bool SV_ProcessPendingRequests() { return false; }

bool SV_GetSaveMap(const char *save_name, char *map, int size) {
    if (map && size > 0)
        map[0] = '\0';
    fprintf(stderr, "load: save %s has no readable map identity\n", save_name ? save_name : "");
    return false;
}

bool SV_LoadGame(const char *, const char *) { return false; }
