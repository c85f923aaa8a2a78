// Game records shared by the server, the client and the outside game module: entity and player
// states, interface frames and client input. Their wire forms live in common/msg_delta.h.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int MAX_PLAYER_STATS = 32;
inline constexpr int MAX_PLAYER_TEXTS = 2;

extern "C" {

// The networked state of one entity; the field order is the game module's record layout.
struct entity_state_t {
    int32_t number;
    int32_t class_id;
    float origin[3];
    float angle;
    float scale;
    float radius;
    float collision;
    float ground_offset;
    uint8_t stats[4];  // travels as one 32-bit value
    uint8_t player;
    int16_t model;
    int16_t model2;
    int16_t effect;
    int16_t effect_flags;
    int16_t image;
    int16_t name;
    int32_t hover_value;
    int16_t sound;
    uint8_t sound_damp;
    int32_t frame;
    uint8_t event;
    int32_t flags;
    uint8_t renderfx;
    uint8_t ability;
    int16_t pathing_width;
    int16_t pathing_height;
    int32_t pathing_preview;
    int32_t splat;
    int16_t shadow;
    int32_t shadow_rect;
};

// The networked view and interface state of one player. The layout is the game module's, but a
// record made by the engine owns its texts: copying it copies them and destroying it frees them,
// so frame histories never share (and never double-free) a text. A record that the game module
// holds is only ever read or copied from, never destroyed by the engine.
struct player_state_t {
    int32_t number = 0;
    float viewangles[3] = {};
    float vieworigin[3] = {};
    float distance[3] = {};
    float fov = 0;
    float viewoffset[3] = {};
    float eyeoffset[3] = {};
    int32_t rdflags = 0;
    int32_t uiflags = 0;
    int32_t client_ui_state = 0;
    int32_t cinematic_portrait = 0;
    char *name = nullptr;
    int32_t start_location = 0;
    int32_t cinefilter_image = 0;
    int32_t cinefilter_color = 0;
    int32_t cinefilter_blendmode = 0;
    float cinefilter_uv[4] = {};
    int32_t cinefilter_texmapflags = 0;
    float cinefade = 0;
    int32_t stats[MAX_PLAYER_STATS] = {};
    char *texts[MAX_PLAYER_TEXTS] = {};

    player_state_t() = default;
    player_state_t(const player_state_t &other);
    player_state_t(player_state_t &&other) noexcept;
    player_state_t &operator=(const player_state_t &other);
    player_state_t &operator=(player_state_t &&other) noexcept;
    ~player_state_t();

    // Replaces one owned text with a heap copy of text (null stands for none).
    static void SetText(char *&slot, const char *text);
    // Frees the owned texts and returns the record to all zeros.
    void Clear();
};

// Anchor slots of a frame's points.
enum { FPP_MIN = 0, FPP_MID = 1, FPP_MAX = 2 };

// One interface frame as the game module writes it. In window records the three text slots hold a
// u32 string-table offset instead of a pointer (see UI_WindowOffset).
struct uiFrame_t {
    uint32_t number;
    uint16_t parent;
    uint32_t color;
    struct {
        uint32_t x[3];
        uint32_t y[3];
    } points;
    float size[2];
    struct {
        uint32_t index;
        uint32_t coord;
    } tex;
    uint32_t flagsvalue;
    const uint8_t *payload;
    uint32_t payloadSize;
    uint16_t textLength;
    uint8_t stat;
    const char *text;
    const char *tooltip;
    const char *onclick;
    float value;
    uint8_t hotkey;
};

}  // extern "C"

// A window record's string slot read as its string-table offset, and the reverse.
inline uint32_t UI_WindowOffset(const char *slot) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot));
}
inline const char *UI_WindowSlot(uint32_t offset) {
    return reinterpret_cast<const char *>(static_cast<uintptr_t>(offset));
}

extern "C" {
enum client_input_kind_t : uint32_t {
    INPUT_CAMERA = 0,        // values[0..1]: x, y
    INPUT_VIEW = 1,          // values[0..3]: x, y, z, zoom distance
    INPUT_MOVE = 2,          // words[0]: move-button mask, words[1]: milliseconds since the last sample
    INPUT_CAMERA_PREFS = 3,  // values[0..1]: default distance, maximum distance
};

inline constexpr uint32_t INPUT_MAX_KIND = INPUT_CAMERA_PREFS;
inline constexpr uint32_t INPUT_MOVE_MAX_MASK = 15;
inline constexpr uint32_t INPUT_MOVE_MAX_MSEC = 250;

// An input record sent after a client input message: a kind and four 32-bit payload words.
struct client_input_t {
    uint32_t kind;
    union {
        float values[4];
        uint32_t words[4];
    };
};
}  // extern "C"
