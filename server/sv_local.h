// The server's records and the functions its files share: `svs` (what lives across maps),
// `sv` (the current map or lobby), the client slots, and the bound game module `ge`.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/lobby.h"
#include "common/msg.h"
#include "common/net.h"
#include "common/netchan.h"
#include "common/protocol.h"
#include "common/q_shared.h"
#include "server/game.h"
#include "server/sv_session.h"

inline constexpr int MAX_CLIENTS = 28;          // client slots; also "no player" and "no slot"
inline constexpr int MAX_CONFIGSTRINGS = 4212;
inline constexpr int MAX_CS_LENGTH = 256;       // a slot's bytes; texts hold at most 255 characters
inline constexpr int MAX_SOUNDS = 1024;
inline constexpr int UPDATE_BACKUP = 16;        // client frames kept per client
inline constexpr int ACK_WINDOW = 64;
inline constexpr uint32_t MULTICAST_SIZE = 262144;
inline constexpr uint32_t SV_FRAME_MSEC = 100;  // one game frame
inline constexpr uint32_t LOADING_SCREEN_MAX = 262144;
inline constexpr int MAX_STRING_TOKENS_SV = 64;  // tokens of one client command
inline constexpr int MAX_TOKEN_SV = 1024;        // 1023 characters and a NUL

// Fixed configstring slots.
enum : int {
    CS_BINARY = 5,
    CS_MAPNAME = 7,
    CS_LOADING_LAYOUT = 12,
    CS_LOADING_PROGRESS = 15,
    CS_MAXCLIENTS = 30,
    CS_MAPCHECKSUM = 31,
    CS_MODELS = 32,
    CS_SOUNDS = 544,
    CS_IMAGES = 1568,
    CS_FONTS = 3616,
    CS_GENERAL = 3872,
};

enum server_state_t : uint32_t { ss_dead = 0, ss_lobby = 1, ss_loading = 2, ss_game = 3 };
enum sv_client_state_t : uint32_t { cs_free = 0, cs_zombie = 1, cs_connected = 2, cs_spawned = 3 };

struct rejoin_player_t {
    uint64_t token;
    char name[80];
    int32_t lobby_slot;
    int32_t client;
    uint32_t left_at;
    uint8_t away;
    uint8_t given_up;
};

struct client_frame_t {
    player_state_t ps;
    uint32_t num_entities = 0;
    uint64_t first_entity = 0;  // running ring index: positions are taken modulo the ring length
    uint32_t framenum = 0;
    uint8_t valid = 0;
};

struct client_ack_t {
    uint32_t sequence;
    uint32_t framenum;
    uint32_t slot;
    uint32_t frame_count;
};

// The plain part of a client slot: zeroed as one block.
struct client_data_t {
    uint32_t state;
    edict_t *edict;
    int32_t delta_frame;
    uint32_t frame_count;
    uint32_t base_slot;
    uint32_t base_frame_count;
    client_ack_t acked[ACK_WINDOW];
    uint32_t rate_next;
    int32_t player;      // map player, MAX_CLIENTS none
    int32_t lobby_slot;  // MAX_CLIENTS none
    uint32_t dropped_at;
    uint32_t last_message;
    uint32_t challenge;
    char userinfo[256];
    char name[80];
    char map[256];
    int32_t map_percent;
    int32_t loading_percent;
    // The loading screen on its way to an IPv4 client, one reliable block per acknowledgement.
    uint8_t feed_active;
    uint32_t feed_item;   // next item: the fixed slots, the pool slots, then the chunks
    uint32_t feed_offset; // next chunk offset
    char feed_mirror[32]; // the signon step's mirror that follows the screen; empty for none
};
static_assert(std::is_trivially_copyable_v<client_data_t>);
static_assert(std::is_trivially_copyable_v<netchan_t>);

// A client slot. The frames own player-state texts, so they are reset field by field; the
// channel is kept apart because a map start may keep it while the rest is cleared.
struct client_t : client_data_t {
    netchan_t netchan;
    client_frame_t frames[UPDATE_BACKUP];
};

struct server_static_t {
    client_t clients[MAX_CLIENTS];
    lobby_t lobby;
    uint64_t rejoin_game;
    rejoin_player_t rejoin_players[MAX_CLIENTS];
    entity_state_t *client_entities;
    uint32_t num_client_entities;
    uint64_t next_client_entity;  // counts up without wrapping
    uint8_t initialized;
    uint32_t num_clients;
    uint32_t realtime;
};

struct server_t {
    uint32_t state;
    char configstrings[MAX_CONFIGSTRINGS][MAX_CS_LENGTH];
    char sound_aliases[MAX_SOUNDS][MAX_CS_LENGTH];
    uint8_t cs_sent[MAX_CONFIGSTRINGS];
    uint32_t framenum;
    uint32_t time;
    uint8_t paused;
    uint32_t next_frame_time;
    uint32_t pause_accum;
    uint8_t holding;
    uint8_t all_loaded;
    uint32_t load_wait_start;
    uint32_t next_keepalive;
    entity_state_t *baselines;
    uint8_t *loading_screen;
    uint32_t loading_screen_capacity;
    uint32_t loading_screen_size;
    uint16_t loading_pool_counts[3];
    sizebuf_t multicast;
    uint8_t multicast_buf[MULTICAST_SIZE];
};
static_assert(std::is_trivially_copyable_v<server_t>);

extern server_static_t svs;
extern server_t sv;
extern game_export_t *ge;

// Worker-thread marks and the pause a worker frame leaves for the main thread.
extern thread_local bool sv_frame_worker;
extern uint8_t sv_deferred_pause_cvar;
extern uint8_t sv_deferred_pause_value;

// Server times are u32 milliseconds that may wrap: they compare by signed difference.
inline int32_t SV_TimeDiff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Edicts by index (the module's stride) and the player number at the start of a player record.
edict_t *SV_EdictNum(int n);
int SV_EdictIndex(const edict_t *edict);
int32_t SV_EdictPlayer(const edict_t *edict);
inline int SV_ClientIndex(const client_t *cl) { return static_cast<int>(cl - svs.clients); }

// Slot records.
void SV_ClearClient(client_t *cl, bool keep_netchan);
void SV_InitClientMessage(client_t *cl);
void SV_TrimClientCount();
void SV_WaitForWorker();  // collects a frame in flight unless on the worker

// Module binding and game start (sv_game.cpp, sv_init.cpp).
void SV_InitGame();
void SV_BuildImports(game_import_t *import);
void SV_CreateBaseline();
void SV_RunGameFrame();

// Configstrings (sv_configstrings.cpp).
void SV_SetConfigString(int index, const char *bytes, uint32_t length);
void SV_SetConfigStringText(int index, const char *text);
void SV_QueuePendingConfigStrings();
void SV_AppendConfigString(sizebuf_t *msg, int index);
void SV_WriteConfigString(sizebuf_t *msg, int index);
uint32_t SV_ConfigStringWireSize(int index);
void SV_ResetConfigStringNotices();  // at map start: every oversize slot may be told again
int SV_ModelIndex(const char *name);
int SV_SoundIndex(const char *name);
int SV_SoundIndexAlias(const char *name, const char *alias);
int SV_ImageIndex(const char *name);
int SV_FontIndex(const char *name, int size);

// Functions handed to the module (sv_game.cpp).
int32_t PF_Write(int32_t kind, const void *value);
int32_t PF_RegisterMedia(const media_record_t *record);
void PF_Multicast();
void PF_Unicast(edict_t *edict);
void PF_Confignstring(int32_t index, const char *bytes, uint32_t length);
void PF_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void SV_WritePayload(sizebuf_t *message, int kind, const sizebuf_t *buffer);
void PF_Configstring(int32_t index, const char *text);
const char *PF_GetConfigstring(int32_t index);
uint32_t SV_GetTime();
void SV_SetGameTime(uint32_t ms);
void SV_SetPaused(int32_t paused);

// Loading screen (sv_loading.cpp).
bool SV_BuildLoadingScreen();
// The screen, then the mirror when given (the signon step that follows it).
void SV_SendLoadingScreen(client_t *cl, const char *mirror = nullptr);
void SV_FreeLoadingScreen();
void SV_PublishLoadingProgress();
// Sends the next block of a loading screen on its way to an IPv4 client, when the last was acknowledged.
void SV_FeedLoadingScreen(client_t *cl);

// Sounds and pings (sv_sound.cpp).
void SV_StartSoundPolicy(const float *position, edict_t *edict, uint32_t request, int32_t sound, float volume,
                         float attenuation, float offset, const sound_policy_t *policy);
void SV_StartSound(const float *position, edict_t *edict, uint32_t request, int32_t sound, float volume,
                   float attenuation, float offset);
void SV_MinimapPing(edict_t *edict, const float *position, float duration, uint32_t color, uint32_t flags);
client_t *SV_ClientForEntityRecipient(const edict_t *edict);
client_t *SV_ClientForEdictRecipient(const edict_t *edict);
// A client's per-message limit: its message capacity, cut to one datagram for network peers.
uint32_t SV_ClientMessageLimit(const client_t *cl);
uint32_t SV_SignonBudget(client_t *cl);

// Connections and packets (sv_client.cpp).
void SV_ProcessPacket(const netadr_t *from, sizebuf_t *msg);
void SV_DirectConnect(const netadr_t *from, const char *userinfo, uint32_t challenge);
void SV_ClientConnect();
void SV_ReplyConnect(client_t *cl);
client_t *SV_FindClientByAddr(const netadr_t *address);
client_t *SV_TakeClientSlot();  // a free slot below num_clients, else a new one; null when full
bool SV_SameAddress(const netadr_t &a, const netadr_t &b);
// Fills a slot as a new connect does: state connected, no player or lobby slot, name from userinfo.
void SV_FillNewClient(client_t *cl, const netadr_t *from, const char *userinfo, uint32_t challenge);
void SV_ParseClientMessage(sizebuf_t *msg, client_t *cl);
void SV_ExecuteUserCommand(sizebuf_t *msg, client_t *cl);
void SV_DropClientNotify(client_t *cl, bool notify);
void SV_DropClient(client_t *cl);
void SV_ReapZombieClients();
void SV_CheckTimeouts();
void SV_UserinfoValue(const char *userinfo, const char *key, char *out, int size);
void SV_UserinfoName(const char *userinfo, char *out, int size);
void SV_LobbySanitizeText(const char *text, char *out, int size);

// Signon (sv_signon.cpp).
bool SV_RunClientCommand(client_t *cl, int argc, char **argv);  // false: no built-in command
int SV_SignonStart(int argc, char **argv, int limit);

// Client messages (sv_send.cpp).
void SV_SendClientMessages();
void SV_AcknowledgeFrames(client_t *cl);
void SV_SendClientDatagram(client_t *cl);
bool SV_ClientLinkBusy(const client_t *cl);

// Client frames (sv_ents.cpp, sv_frame.cpp).
inline constexpr int MAX_FRAME_ENTITIES = 2048;     // entities one frame carries
inline constexpr uint32_t MAX_GAME_DATAGRAM = 8192;  // the game block of a frame
inline constexpr uint32_t MAX_DELTA_FRAMES = 13;     // frames a delta base stays usable
struct sv_candidate_t {
    edict_t *edict;
    float distance;  // squared, from the view point
    uint8_t forced;
    uint8_t priority;
    int32_t number;
};
void SV_BuildClientFrame(client_t *cl);
entity_state_t *SV_NextClientEntity();
inline bool SV_CompareCandidateByNumber(const sv_candidate_t &a, const sv_candidate_t &b) { return a.number < b.number; }
// A candidate's rank for a viewer at (x, y): priority, forced and squared distance.
void SV_RankCandidate(int32_t viewer, float x, float y, edict_t *edict, bool forced, sv_candidate_t *out);
void SV_QueueFrameForClient(client_t *cl);
uint32_t SV_WriteFrameToClient(client_t *cl);  // bytes transmitted
void SV_WritePlayerstateToClient(const client_frame_t *from, const client_frame_t *to, sizebuf_t *msg);
void SV_EmitPacketEntities(const client_frame_t *from, const client_frame_t *to, sizebuf_t *msg);

// The area grid (sv_world.cpp).
void SV_ClearWorld();
void SV_LinkEntity(edict_t *edict);
void SV_UnlinkEntity(edict_t *edict);
int32_t SV_AreaEdicts(const float *box, edict_t **out, int32_t max, edict_filter_t filter);
int32_t SV_AreaGridWidth();   // cells; 0 before the grid is built
int32_t SV_AreaGridHeight();
bool SV_HoldForLoadingPlayers();

// Lobby (sv_lobby.cpp).
void SV_LobbyRegisterCommands();
bool SV_BeginLobby(const char *map, bool local);
void SV_LobbyInit(const char *map);
void SV_LobbySetConfig(uint32_t speed, uint32_t slots, const char *title);
bool SV_LobbySetSlot(uint32_t index, const lobby_slot_t &slot);  // false: refused
bool SV_LobbyAssignClient(client_t *cl, bool as_host);
bool SV_LobbyAssignClientToSlot(client_t *cl, uint32_t slot);
void SV_LobbyRemoveClient(client_t *cl);
void SV_LobbyWriteSetup(client_t *cl);
void SV_LobbyBroadcastSetup();
void SV_LobbyUpdateWaiting();
bool SV_LobbyMapsReady();
void SV_LobbySendChat(client_t *cl, int slot, int sender, const char *line);
void SV_LobbyBroadcastChatFrom(int sender, const char *name, const char *text);
void SV_LobbyBroadcastChat(const char *name, const char *text);
int SV_LobbyHostSender();  // the local client's slot, or MAX_CLIENTS without one
void SV_LobbySayClient_f(client_t *cl, int argc, char **argv);
// A client command's arguments from `first` on, joined by single spaces and cut to size - 1 bytes.
void SV_JoinArguments(int argc, char **argv, int first, char *out, size_t size);
void SV_LobbyClientInit(client_t *cl, const char *userinfo);
void SV_ApplyLobbySettings(void *setup);

// Map transfer (sv_mapxfer.cpp).
bool SV_MapTransferLoad();
void SV_MapTransferReset();
void SV_MapTransferRequest(const netadr_t *from, uint32_t offset);
void SV_MapReady_f(client_t *cl, int argc, char **argv);
void SV_MapProgress_f(client_t *cl, int argc, char **argv);
void SV_MapTransferAnnounce(client_t *cl, const char *text);

// Rejoin (sv_rejoin.cpp).
inline constexpr int REJOIN_FIELD = 24;  // characters read of the "game" and "rejoin" values
void SV_RejoinReset(bool draw);
uint64_t SV_RejoinRandom();  // 0 when no random bytes could be had
bool SV_RejoinRequested(const char *userinfo);
uint32_t SV_RejoinFind(const char *userinfo, const char **reason);  // the seat, or MAX_CLIENTS
void SV_RejoinRefuse(const netadr_t *address, uint32_t challenge, const char *reason);
void SV_RejoinClaim(uint32_t player, client_t *cl);
void SV_RejoinConnect(const netadr_t *from, const char *userinfo, uint32_t challenge);
void SV_RejoinBegin(client_t *cl);
void SV_RejoinDrop(client_t *cl);
void SV_RejoinGiveUp(uint32_t player);
void SV_RejoinFrame();

// Saves (sv_save.cpp).
void SV_SaveRegisterCommands();  // "save"
// The save's path in out (FS_SAVE_PATH_SIZE bytes); a name with "/" or "\\" is refused with a line.
bool SV_SavePath(const char *name, char *out);
bool SV_SaveNamed(const char *name);  // only while a game runs
bool SV_GetScriptSaveMap(const char *name, char *map, int size);
bool SV_LoadScriptGame(const char *name, const char *map);
// Starts the map and has the module read the save; phase 2 a save, 3 a script save.
bool SV_RestoreSaveFile(const char *path, const char *name, const char *map, int32_t phase);
