// The records exchanged with the game module: the engine functions it imports, the operations
// and data it exports, and the prefix of its edicts that the server reads and writes.
#pragma once

#include <cstdint>

#include "common/files.h"
#include "common/q_shared.h"
#include "common/sound_policy.h"

extern "C" {

inline constexpr uint32_t SVF_HIDDEN = 0x01;      // never sent, no baseline
inline constexpr uint32_t SVF_OWNER_ONLY = 0x10;  // sent only to the owning player

// The part of an edict the server knows; the module's edict starts with it and may be longer
// (the server steps through the array by `edict_size`).
struct edict_t {
    entity_state_t s;
    void *client;  // the player's record; it begins with a player_state_t
    float radius;
    float absmin[2];
    float absmax[2];
    uint32_t svflags;
    uint32_t fx_players;
    int32_t area_cell;
    edict_t *area_link[2];
    uint8_t inuse;
    float cell_box[4];
};

enum media_kind_t : int32_t { MEDIA_MODEL = 0, MEDIA_IMAGE = 1, MEDIA_SOUND = 2, MEDIA_FONT = 3 };

// Passed to PF_RegisterMedia; `alias` is read for sounds, `size` for fonts.
struct media_record_t {
    int32_t kind;
    const char *name;
    union {
        const char *alias;
        int32_t size;
    };
};

// Raw block for PF_Write kind 11.
struct write_block_t {
    const void *data;
    uint32_t length;
};

// The game module's map setup as the lobby fills it in (`ApplyLobbySettings`). Names and the
// team rows belong to the module's allocator (imports 0 and 1); the server replaces them through it.
inline constexpr int MAP_SETUP_PLAYERS = 28;

enum map_player_type_t : int32_t {
    MAP_PLAYER_NONE = 0,
    MAP_PLAYER_HUMAN = 1,
    MAP_PLAYER_COMPUTER = 2,
    MAP_PLAYER_NEUTRAL = 3,
    MAP_PLAYER_RESCUABLE = 4,
};

struct map_player_setup_t {
    uint8_t used;
    int32_t type;
    int32_t race;
    char *name;
    float start[2];
    int32_t color;
    uint8_t lobby_set;
    int32_t handicap;
    int32_t difficulty;
};

struct map_team_row_t {
    uint32_t id;
    uint32_t players;  // bit n: map player n
    uint32_t reserved[2];
};
static_assert(sizeof(map_team_row_t) == 16);

struct map_setup_t {
    uint32_t team_count;
    map_player_setup_t players[MAP_SETUP_PLAYERS];
    map_team_row_t *teams;
};

using edict_filter_t = bool (*)(edict_t *edict);

struct game_import_t {
    void *(*MemAlloc)(int size);                                                  // 0
    void (*MemFree)(void *ptr);                                                   // 1
    int32_t (*RegisterMedia)(const media_record_t *record);                       // 2
    void (*StartSoundPolicy)(const float *position, edict_t *edict, uint32_t request, int32_t sound,
                             float volume, float attenuation, float offset,
                             const sound_policy_t *policy);                       // 3
    void (*MinimapPing)(edict_t *edict, const float *position, float duration, uint32_t color,
                        uint32_t flags);                                          // 4
    void (*LinkEntity)(edict_t *edict);                                           // 5
    void (*UnlinkEntity)(edict_t *edict);                                         // 6
    int32_t (*AreaEdicts)(const float *box, edict_t **out, int32_t max, edict_filter_t filter);  // 7
    void (*RequestSession)(int32_t kind, const char *name);                       // 8
    bool (*ResolveMapArgument)(const char *name, char *out, int size);            // 9
    void (*ClearWorld)();                                                         // 10
    bool (*AccessAsset)(const char *path, int kind, asset_request_t *record);     // 11
    void (*SetPriorityArchive)(mpq_archive_t *archive);                           // 12
    uint32_t (*GetTime)();                                                        // 13
    double (*MonotonicMilliseconds)();                                            // 14
    void (*SetGameTime)(uint32_t ms);                                             // 15
    void (*SetPaused)(int32_t paused);                                            // 16
    bool (*RequestExternalTransition)(int32_t kind, const char *name);            // 17
    void (*Multicast)();                                                          // 18
    void (*Unicast)(edict_t *edict);                                              // 19
    int32_t (*Write)(int32_t kind, const void *value);                            // 20
    void (*Configstring)(int32_t index, const char *text);                        // 21
    const char *(*GetConfigstring)(int32_t index);                                // 22
    void (*error)(const char *fmt, ...) __attribute__((format(printf, 1, 2)));    // 23
    void (*ApplyLobbySettings)(void *setup);                                      // 24
    const char *(*CvarString)(const char *name, const char *default_value);       // 25
    bool (*StoragePath)(int type, int kind, const char *name, char *out, int size);  // 26
    bool (*EditStorage)(int type, int kind, const char *name, const char *other);    // 27
    int (*VisitCatalog)(int kind, void (*fn)(const char *name, void *user), void *user);  // 28
    const char *(*ScriptScopeIdentity)();                                         // 29
};

struct game_export_t {
    void (*Init)();                                                               // 0
    void (*Shutdown)();                                                           // 1, optional
    void (*RunFrame)();                                                           // 2
    bool (*HasExternalControl)();                                                 // 3, optional
    bool (*HoldsClock)();                                                         // 4, optional
    int32_t (*FramesToRun)();                                                     // 5, optional
    bool (*ContinueFrames)();                                                     // 6, optional
    void (*FramesDone)(int32_t count);                                            // 7, optional
    void (*MapStarted)(const char *map, bool in_game);                            // 8, optional
    const char *(*ConfigstringText)(const char *stored);                          // 9
    edict_t *(*ClientConnect)(int32_t player);                                    // 10
    void (*ClientCommand)(edict_t *edict, int argc, char **argv);                 // 11
    void (*ClientInput)(edict_t *edict, const client_input_t *input);             // 12
    bool (*LoadPresentation)(const char *map);                                    // 13
    void (*ClientBegin)(edict_t *edict);                                          // 14
    void (*ClientDisconnect)(edict_t *edict, int32_t client, int32_t notified, void *record);  // 15
    void (*PlayerConnection)(int32_t player, int32_t state, int32_t minutes);     // 16
    bool (*EntityVisible)(int32_t player, edict_t *edict);                        // 17, optional
    bool (*EntityForced)(int32_t player, edict_t *edict);                         // 18, optional
    void (*CustomizeEntity)(int32_t player, edict_t *edict, entity_state_t *copy);  // 19
    int32_t (*WriteDatagram)(edict_t *edict, uint8_t *buffer, int32_t size);     // 20
    void *unused21;                                                               // 21, never called
    bool (*LoadMap)(const char *map, void (*pump)());                             // 22
    bool (*WriteGame)(const char *path);                                          // 23, optional
    bool (*ReadGame)(const char *path, const char *name);                         // 24, optional
    bool (*GetSaveMap)(const char *path, char *out, int size);                    // 25, optional
    bool (*SaveNotice)(int32_t phase, const char *name);                          // 26, optional
    void (*GetWorldBounds)(float *out);                                           // 27
    void *reserved;  // never read by the server
    edict_t *edicts;  // array base, null until Init
    int32_t num_edicts;
    int32_t max_edicts;
    int32_t max_clients;  // the server uses at most 28
    int32_t edict_size;   // stride in bytes
};

game_export_t *GetGameAPI(game_import_t *import);

}  // extern "C"
