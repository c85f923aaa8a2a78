// Temp entities: order confirmations, missiles, text tags and entity indicators that the game
// module sends, and the view side that turns them into renderer entities and text.
#pragma once

#include <cstdint>

#include "modules/prask/prask.h"

inline constexpr int MAX_TENT_MISSILES = 64;
inline constexpr int MAX_TENT_INDICATORS = 32;
inline constexpr int MAX_TENT_TEXTTAGS = 128;
inline constexpr int MAX_CONFIRMATIONS = 16;
inline constexpr int TENT_INDICATOR_BUCKETS = 64;

enum tent_type_t : uint8_t {
    TE_CONFIRM_GREEN = 2,
    TE_MISSILE = 3,
    TE_CONFIRM_RED = 4,
    TE_TEXTTAG = 5,
    TE_INDICATOR = 6,
    TE_RENDER_FX1 = 7,
    TE_RENDER_FX2 = 8,
    TE_RENDER_FX3 = 9,
    TE_TEXTTAG_KEYED = 10,
};

struct tent_missile_t {
    int32_t active;
    float origin[3];
    float angle;  // radians
    float speed;  // units per second
    int32_t model;  // model slot
    uint32_t start, end;  // client time, ms
};

struct tent_indicator_t {
    uint8_t active;
    int32_t entity;
    uint8_t color[4];  // r, g, b, a
    uint32_t time;
};

struct tent_texttag_t {
    uint8_t active;
    float origin[3];
    char text[128];
    uint8_t color[4];
    int32_t font;  // font slot 1..255, 0 none
    uint32_t start;
    uint32_t duration;    // ms
    uint32_t fade_start;  // ms, 0..duration
    float velocity[2];    // per second
    int32_t id;
    uint32_t key;
    uint32_t visible_to;  // bit n: player n sees it
    uint32_t follow;      // entity number, 32768 or more: none
    float height;         // above the followed entity
    uint8_t keyed;
    uint8_t persistent;
    uint8_t ui_units;
};

struct tents_t {
    tent_missile_t missiles[MAX_TENT_MISSILES];
    tent_indicator_t indicators[MAX_TENT_INDICATORS];
    uint8_t indicator_lookup[TENT_INDICATOR_BUCKETS];  // indicator index + 1, 0 empty
    uint64_t indicator_marks[32768 / 64];  // bit per entity in the lookup: most entities stop here
    uint8_t lookup_valid;
    uint32_t lookup_time;  // client time of the last rebuild
    tent_texttag_t texttags[MAX_TENT_TEXTTAGS];
};
extern tents_t tents;

struct cl_confirmation_t {
    float origin[3];
    uint32_t time;
    uint32_t color;  // RGBA as one word
};
extern cl_confirmation_t cl_confs[MAX_CONFIRMATIONS];
extern uint32_t cl_confcounter;

// The view side, called by V_RenderView.
void CL_AddConfirmations();
void CL_AddMissile(tent_missile_t *missile);
void CL_ApplyIndicator(refentity_t *entity);
void CL_DrawTEnts();
// Operations with no caller that keep the same logic.
void CL_AddMissiles();
void CL_AddTEnts();
tent_missile_t *CL_AllocMissile();
void CL_AllocateConfirmationObject(const float origin[3], uint32_t color);
void CL_ClearTEnts();
