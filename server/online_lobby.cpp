// Online lobbies, least form until they land: nothing is hosted, searched or joined; leaving
// still closes the peer connections and clears what a lobby would have left behind.
#include "server/online_state.h"

#include <cstdio>

#include "common/cmd.h"

namespace {
void Online_Fixture_f() { fprintf(stderr, "online_fixture: the online service is not available yet\n"); }
}  // namespace

void Online_MemberChanged(void *, const sdk_member_status_t *) {}
void Online_LobbyChanged(void *, const sdk_lobby_updated_t *) {}
void Online_LobbySteps() {}

void Online_Host(const char *, const char *, int, int, int) {}
void Online_CloseAdmission() {
    if (online.hosting) {
        online.admission_closed = 1;
        online.update_needed = 1;
    }
}
bool Online_HostReady() { return false; }
void Online_Refresh(bool, bool) {}
uint32_t Online_NumGames() { return 0; }
bool Online_Game(uint32_t, online_game_t *) { return false; }
bool Online_Join(uint32_t) { return false; }
bool Online_TakeConnection(netadr_t *) { return false; }

void Online_Leave() {
    ++online.request_serial;
    if (online.platform && online.local_user.id[0]) {
        const int32_t r = OnlineSdk_P2PCloseConnections(online.platform, &online.local_user, &online.socket);
        if (r != SDK_SUCCESS)
            Online_StepFailed("close lobby connections", r);
    }
    online.lobby_id[0] = '\0';
    online.lobby_owner = {};
    online.begun = online.hosting = online.search_asked = online.update_needed = 0;
    online.connection_to_take = online.published = online.results_fresh = 0;
    for (uint32_t i = 0; i < online.num_peers; ++i) {
        for (online_assembly_t &slot : online.peers[i].slot)
            Online_ClearAssembly(&slot);
    }
    online.num_peers = 0;
    for (uint32_t i = 0; i < online.num_games; ++i) {
        if (online.games[i].details)
            OnlineSdk_DetailsRelease(online.games[i].details);
        online.games[i].details = nullptr;
    }
    online.num_games = 0;
    Online_SetStatus("Disconnected from Internet games.");
}

void Online_RegisterFixtureCommand() { Cmd_AddCommand("online_fixture", Online_Fixture_f); }
