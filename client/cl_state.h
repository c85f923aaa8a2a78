// The client's per-connection record (cl): configstrings, asset handles, the current frame,
// selection and control groups. CL_ClearState zeroes it whole.
#pragma once

#include <cstdint>

#include "client/client.h"
#include "common/q_shared.h"

inline constexpr int MAX_CONFIGSTRINGS = 4212;
inline constexpr int MAX_QPATH_CS = 256;  // bytes of one configstring
inline constexpr int MAX_EDICTS = 32768;
inline constexpr int MAX_LAYERS = 18;
inline constexpr int MAX_SELECTION = 64;
inline constexpr int MAX_MODELS = 512;
inline constexpr int MAX_IMAGES = 2048;
inline constexpr int MAX_FONTS = 256;
inline constexpr int CL_EXTRA_IMAGES = 32;  // handles kept after the image table
inline constexpr int CL_CONNECT_TIMEOUT = 10000;  // ms a connect attempt waits for its reply
inline constexpr int CL_CONNECT_RESEND = 1000;    // ms between connect requests
inline constexpr int CL_PACKET_TIMEOUT = 10000;   // ms a connection lives without a packet
inline constexpr uint32_t CL_SOUND_EVENT_RESERVE = 64;  // message bytes kept free by sound notifications
inline constexpr int CS_MODELS = 32;
inline constexpr int CS_SOUNDS = 544;
inline constexpr int CS_IMAGES = 1568;
inline constexpr int CS_FONTS = 3616;
inline constexpr int CS_NAMES = 4156;  // entity name lists, through 4187
inline constexpr int CS_NAMES_END = 4187;
inline constexpr int MAX_SOUNDS = 1024;
inline constexpr int UPDATE_BACKUP = 16;  // frames held as delta bases over UDP
inline constexpr int MAX_WEATHER = 256;
inline constexpr int WEATHER_RECORD = 28;
inline constexpr int MAX_WEATHER2 = 128;
inline constexpr int WEATHER2_RECORD = 44;

// The client's record of one entity number.
struct centity_t {
    entity_state_t baseline;
    entity_state_t current;
    entity_state_t previous;  // the interpolation start
    int32_t serverframe;      // of the latest update; -1 after a clear
    int32_t update_count;
    uint8_t value[4];         // the game datagram's per-entity value, as received
    uint8_t value_present;
};

// The current server frame. Its player state owns its texts: copy and clear it, never memset.
struct frame_t {
    bool valid;
    int32_t serverframe;
    uint32_t servertime;
    int32_t deltaframe;  // -1: a full frame
    player_state_t ps;
};

struct cl_camera_override_t {
    uint8_t pending;
    uint8_t scrolled;
    float x, y;
    uint32_t time;
};

struct cl_view_override_t {
    uint8_t pending;
    float angles[3];
    float distance;
    uint32_t time;
};

struct cl_vitals_t {
    uint8_t life, mana, flag, present;
};

struct cl_loading_screen_t {
    uint8_t *buffer;
    uint32_t total;
    uint32_t received;
};

// Fog of war: three planes of width x height cells, row-major. generation rises on every change.
struct cl_fog_t {
    uint32_t width, height;
    uint8_t *visible;   // 0/1
    uint8_t *explored;  // 0/1
    uint8_t *mask;      // 0xFF visible, 0x80 explored only, 0 unexplored
    uint32_t generation;
};

// Where building is masked off, in cells of cell_size from the origin (0/1 per cell).
struct cl_terrain_mask_t {
    uint32_t width, height;
    float origin_x, origin_y, cell_size;
    uint8_t *cells;
    uint32_t generation;
};

struct cl_groups_t {
    int32_t entities[10][MAX_SELECTION];
    uint32_t counts[10];
    uint32_t last_recalled;  // 10: none
    uint32_t recall_time;    // cl.time of that recall
};

// The rubber band of the current +select press, in window pixels.
struct cl_select_box_t {
    uint8_t active;
    float origin[2];
    float size[2];
};

// Everything of cl but the frame, whose player state owns heap texts: this part is zeroed whole.
struct client_state_data_t {
    uint8_t refresh_prepped;
    uint8_t loading_wait;
    uint8_t loading_repaint;
    uint32_t loading_wait_start;
    cl_loading_screen_t loading_screen;
    cl_fog_t fog;
    cl_terrain_mask_t terrain_mask;
    float loading_progress;
    uint8_t precache;
    rhandle_t model_draw[MAX_MODELS];
    rhandle_t portrait_draw[MAX_MODELS];
    rhandle_t minimap_model;
    rhandle_t image_draw[MAX_IMAGES + CL_EXTRA_IMAGES];
    rhandle_t font_draw[MAX_FONTS];
    char configstrings[MAX_CONFIGSTRINGS][MAX_QPATH_CS];
    uint8_t *layer_buffers[MAX_LAYERS];  // {u32 length, records and terminator} each
    rhandle_t order_marker;
    uint32_t hover_entity;
    uint32_t active_entities[MAX_EDICTS];
    uint32_t num_active_entities;
    uint32_t sound_entities[MAX_EDICTS];
    uint32_t num_sound_entities;
    uint32_t time;
    int32_t selection[MAX_SELECTION];
    uint32_t selection_count;
    cl_select_box_t select_box;
    cl_groups_t groups;

    centity_t entities[MAX_EDICTS];
    uint32_t num_entities;
    refdef_t refdef;  // the view handed to the renderer: view and previous_view from the player states
    cl_camera_override_t camera_override;
    cl_view_override_t view_override;
    uint32_t num_weather;
    uint8_t weather[MAX_WEATHER * WEATHER_RECORD];
    uint32_t num_weather2;
    uint8_t weather2[MAX_WEATHER2 * WEATHER2_RECORD];
    entity_state_t *cursor_entity;  // heap, or none
    int16_t cursor_splat_image;
    float cursor_splat_size;
    cl_vitals_t entity_vitals[MAX_EDICTS];
    uint32_t active_index[MAX_EDICTS];  // position in active_entities + 1, 0 when not listed
    uint32_t sound_index[MAX_EDICTS];   // position in sound_entities + 1, 0 when not listed
};

struct client_state_t : client_state_data_t {
    frame_t frame;
};
extern client_state_t cl;


// Unread bytes of a message.
inline uint32_t CL_Remaining(const sizebuf_t *msg) {
    return msg->readcount < msg->cursize ? msg->cursize - msg->readcount : 0;
}

// Frames and entities (cl_frame.cpp).
extern uint32_t cl_frame_history_next;
extern uint8_t cl_frame_discard;
extern uint8_t cl_nodelta_requested;
bool CL_ParseFrame(sizebuf_t *msg);        // false: the rest of the message is dropped
void CL_ParsePlayerInfo(sizebuf_t *msg);
bool CL_ParsePacketEntities(sizebuf_t *msg);
bool CL_ParseBaseline(sizebuf_t *msg);
void CL_ClearEntity(int number);
void CL_AddActiveEntity(int number);
void CL_RemoveActiveEntity(int number);
void CL_ListModelless(int number);
void CL_EntityEvent(const entity_state_t *state);
// A held delta base, for tests: its entity count, or -1 when no valid entry holds that frame.
int CL_HistoryEntityCount(int serverframe);

// Message kinds the game module writes, and the small readers (cl_payloads.cpp, cl_layout.cpp).
bool CL_ParseConfigString(sizebuf_t *msg);
bool CL_ParseSound(sizebuf_t *msg);
bool CL_ParseTEnt(sizebuf_t *msg);
bool CL_ParseMusic(sizebuf_t *msg);
bool CL_ParseMinimapPing(sizebuf_t *msg);
bool CL_ParseFog(sizebuf_t *msg);
void CL_ParseCursor(sizebuf_t *msg);
void CL_ParseCursorSplat(sizebuf_t *msg);
bool CL_ParseSelection(sizebuf_t *msg);
void CL_ParseConsolePrint(sizebuf_t *msg);
bool CL_ParseUIEntityStats(sizebuf_t *msg);
void CL_ParseUnitUI(sizebuf_t *msg);
void CL_ParseMenuWindow(sizebuf_t *msg);
void CL_MirrorMessage(sizebuf_t *msg);
void CL_ParseLobbySetup(sizebuf_t *msg);
void CL_ParseLobbyChat(sizebuf_t *msg);
bool CL_ParseLoadingScreen(sizebuf_t *msg);
void CL_ParseRejoin(sizebuf_t *msg);
bool CL_ParseTerrainMaskChunk(sizebuf_t *msg);
// Fog and terrain-mask cells (cl_fog.cpp): one decoded run of count cells at cell start.
void CL_FogUnpackRun(uint32_t start, uint8_t value, uint32_t count, void *context);
void CL_MaskUnpackRun(uint32_t start, uint8_t value, uint32_t count, void *context);
void CL_FreeFog();  // the fog planes and the terrain-mask grid
bool CL_ParseLayout(sizebuf_t *msg);
bool CL_ParseWindow(sizebuf_t *msg);
