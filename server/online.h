// Online service: Internet games through the online platform's lobbies and peer-to-peer packets.
// The server, the client, the menu imports and the main loop reach online play only through here.
#pragma once

#include <cstdint>

#include "common/msg.h"
#include "common/net.h"

inline constexpr int ONLINE_MAX_GAMES = 64;      // rows of one search
inline constexpr int ONLINE_MAX_PEERS = 32;      // lobby members other than the local user
inline constexpr int ONLINE_STATUS_SIZE = 256;

// One listed Internet game; also the record a host publishes as lobby attributes.
struct online_game_t {
    char id[64];  // "eos:" and the lobby owner's user id
    char name[80];
    char map[80];
    char host[32];
    int32_t players;
    int32_t max_players;
    int32_t speed;
    int32_t slots;
    uint32_t crc;        // CRC-32 of the map file
    uint32_t created;    // seconds since 1970, low 32 bits
    uint32_t map_state;  // 0 same map, 1 missing but downloadable, 2 different version, 3 not available
};

// Sign-in and the pump.
bool Online_Begin();                // menu: start online play; false when setup failed
const char *Online_Status();        // menu: the status line, never empty
bool Online_Ready();                // menu: online play begun and signed in
void Online_Frame(int msec);        // main loop, once per iteration, also with no server
void Online_Shutdown();             // at quit: leaves the lobby, releases the platform, zeroes the state
bool Online_PlatformExists();

// Lobbies.
bool Online_IsHost();
bool Online_InLobby();              // a lobby id, or a create, join or search in flight
void Online_Host(const char *map, const char *title, int players, int slots, int speed);
void Online_CloseAdmission();       // map start while hosting: no new members
bool Online_HostReady();            // menu: the hosted lobby is published and open
void Online_Refresh(bool include_full_games, bool reset_map_checks);  // menu
uint32_t Online_NumGames();         // menu
bool Online_Game(uint32_t index, online_game_t *out);  // false past the count
bool Online_Join(uint32_t index);   // menu: false when the join could not be asked
bool Online_TakeConnection(netadr_t *out);  // once after a join: the host's peer address
void Online_Leave();                // server shutdown, client leave, sign-out

// Peer transport (the packet layer's online half).
bool Online_ConnectionLost(int role, const netadr_t *address);
uint32_t Online_Receive(int role, netadr_t *from, sizebuf_t *msg);
void Online_Send(int role, uint32_t length, const void *data, const netadr_t *to);

// "online_fixture": sample rooms for interface tests; Com_Init registers it under QLM_UI_TEST=1.
void Online_RegisterFixtureCommand();
