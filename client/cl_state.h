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


// A server frame as far as the client's frame, the worker test and the menu need it.
struct frame_t {
    bool valid;
    int32_t serverframe;
    int32_t servertime;
    player_state_t ps;
};

struct cl_loading_screen_t {
    uint8_t *buffer;
    uint32_t total;
    uint32_t received;
};

struct cl_groups_t {
    int32_t entities[10][MAX_SELECTION];
    uint32_t counts[10];
    uint32_t last_recalled;  // 10: none
};

// Everything of cl but the frame, whose player state owns heap texts: this part is zeroed whole.
struct client_state_data_t {
    uint8_t refresh_prepped;
    uint8_t loading_wait;
    uint8_t loading_repaint;
    uint32_t loading_wait_start;
    cl_loading_screen_t loading_screen;
    float loading_progress;
    uint8_t precache;
    rhandle_t model_draw[MAX_MODELS];
    rhandle_t portrait_draw[MAX_MODELS];
    rhandle_t minimap_model;
    rhandle_t image_draw[MAX_IMAGES + CL_EXTRA_IMAGES];
    rhandle_t font_draw[MAX_FONTS];
    char configstrings[MAX_CONFIGSTRINGS][MAX_QPATH_CS];
    uint8_t *layer_buffers[MAX_LAYERS];
    uint32_t layer_sizes[MAX_LAYERS];
    rhandle_t order_marker;
    uint32_t hover_entity;
    uint32_t active_entities[MAX_EDICTS];
    uint32_t num_active_entities;
    uint32_t sound_entities[MAX_EDICTS];
    uint32_t num_sound_entities;
    uint32_t time;
    int32_t selection[MAX_SELECTION];
    uint32_t selection_count;
    cl_groups_t groups;
};

struct client_state_t : client_state_data_t {
    frame_t frame;
};
extern client_state_t cl;

