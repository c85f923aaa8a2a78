// The lobby record that the server keeps and sends, and that the client hands to the menu module.
// Shared by both sides and the menu's lobby operation; the layout is theirs, not the wire's.
#pragma once

#include <cstdint>

inline constexpr int LOBBY_MAX_SLOTS = 28;

struct lobby_slot_t {
    uint8_t visible;
    uint8_t occupied;
    int32_t client;
    int32_t map_player;
    int32_t type;  // 0 open, 1 human, 2 computer, 3 closed
    int32_t race;
    int32_t team;
    int32_t color;
    int32_t difficulty;
    int32_t handicap;
    char name[80];
};

struct lobby_t {
    uint8_t active;
    char map[256];
    char title[80];
    uint32_t speed;
    uint32_t slot_count;
    uint32_t version;
    uint32_t local_slot;
    lobby_slot_t slots[LOBBY_MAX_SLOTS];
};
