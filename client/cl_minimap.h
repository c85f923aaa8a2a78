// The minimap: timed pings from the server, the recent positions that Space cycles through,
// clicks and drags on it, and its interface frame drawer.
#pragma once

#include <cstdint>

struct uiFrame_t;

inline constexpr int MINIMAP_PINGS = 16;
inline constexpr int MINIMAP_RECENT = 8;
inline constexpr uint8_t PING_REMEMBER = 1;  // kept for Space cycling
inline constexpr uint8_t PING_BAR = 2;       // an extra bar above the cross
inline constexpr uint32_t FRAME_MINIMAP_IMAGE = 0x00008000;  // the frame's text names the minimap image

struct minimap_ping_t {
    uint8_t active;
    float x, y;      // world
    uint32_t color;  // bytes red, green, blue, alpha in order
    uint32_t start, end;  // client milliseconds
    uint8_t flags;
};

extern minimap_ping_t minimap_pings[MINIMAP_PINGS];
extern float minimap_recent[MINIMAP_RECENT][2];  // newest first
extern uint32_t minimap_recent_count;
extern uint32_t minimap_recent_cursor;

bool CL_TryMinimapClick(float x, float y);  // a +select press; true when the minimap took it
void CL_UpdateMinimapDrag(float x, float y);
void CL_EndMinimapDrag();
bool CL_MinimapKeyEvent(int key, bool repeat);
void CL_ClearMinimap();
// CL_ParseMinimapPing, the reader of svc_minimap_ping, is declared with the other readers (cl_state.h).
void CL_LayoutDrawMinimap(const uiFrame_t *frame, const float rect[4]);
