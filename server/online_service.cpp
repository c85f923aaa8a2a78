// Online service, least form until sign-in lands: no platform is ever created, so nobody is
// signed in, no lobby exists and every lobby or peer call refuses.
#include "server/online.h"

#include "common/cmd.h"

#include <cstdio>

namespace {
void Online_Fixture_f() { fprintf(stderr, "online_fixture: the online service is not available yet\n"); }
}  // namespace

bool Online_Begin() { return false; }
const char *Online_Status() { return "Connect to Internet games."; }
bool Online_Ready() { return false; }
void Online_Frame(int) {}
void Online_Shutdown() {}
bool Online_PlatformExists() { return false; }

bool Online_IsHost() { return false; }
bool Online_InLobby() { return false; }
void Online_Host(const char *, const char *, int, int, int) {}
void Online_CloseAdmission() {}
bool Online_HostReady() { return false; }
void Online_Refresh(bool, bool) {}
uint32_t Online_NumGames() { return 0; }
bool Online_Game(uint32_t, online_game_t *) { return false; }
bool Online_Join(uint32_t) { return false; }
bool Online_TakeConnection(netadr_t *) { return false; }
void Online_Leave() {}

// No peer is ever active: an online address counts as lost.
bool Online_ConnectionLost(int, const netadr_t *address) { return address && address->type == NA_ONLINE; }
uint32_t Online_Receive(int, netadr_t *, sizebuf_t *) { return 0; }
void Online_Send(int, uint32_t, const void *, const netadr_t *) {
    fprintf(stderr, "EOS rejected packet for inactive peer or invalid size\n");
}

void Online_RegisterFixtureCommand() { Cmd_AddCommand("online_fixture", Online_Fixture_f); }
