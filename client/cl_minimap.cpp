// The minimap: pings the server sends with their timed crosses or sprites, the recent pinged
// positions that Space visits newest first, and presses and drags that move the camera or, in
// targeting mode, send a point. Where a point lies on the minimap is the renderer's to say.
#include "client/cl_minimap.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "client/cl_camera.h"
#include "client/cl_input.h"
#include "client/cl_state.h"
#include "client/client.h"
#include "common/msg.h"

// Pings are read from server messages into a fixed set of slots, timed with cl.time, and drawn and
// retired by the layout's minimap draw. A ping flagged to be remembered also goes into a short
// list, which Space walks through to move the camera. Presses and drags are turned into world
// points by the renderer, and either move the camera or send a point command. CL_ClearMinimap
// resets the pings, the list and the drag between sessions.
minimap_ping_t minimap_pings[MINIMAP_PINGS];
// Newest at index 0. Only the first minimap_recent_count entries are real.
float minimap_recent[MINIMAP_RECENT][2];
uint32_t minimap_recent_count;
// How many entries Space has visited in this round; 0 means that the next press goes to the
// newest.
uint32_t minimap_recent_cursor;

namespace {

// Three 4-byte floats and five single bytes: 12 + 5 = 17.
constexpr uint32_t kPingPayload = 17;  // x, y, duration, red, green, blue, alpha, flags
// The longest duration whose milliseconds still fit in 32 bits: 4294967 * 1000 = 4294967000, just
// below 4294967295.
constexpr float kMaxPingSeconds = 4294967.0f;
constexpr uint32_t kPulseMs = 500;
constexpr float kPulseStepMs = 250.0f;
constexpr float kCrossBase = 3.0f;
constexpr int kSpaceKey = 32;
constexpr uint32_t kTargetingMinimapBit = 1;  // stats[28] bit 0: a minimap press sends a point
constexpr int kTargetingStat = 28;
constexpr uint32_t kModalWindow = 2;

// The sprite record of the renderer's sprite slot.
struct sprite_place_t {
    rhandle_t model;
    const char *sequence;
    float x, y;
    uint8_t zero[16];
    const void *frame;
    uint64_t scope;
};
// The renderer gets this record as a bare pointer, so a moved field would not be caught by the
// compiler without this check.
static_assert(offsetof(sprite_place_t, x) == 16 && offsetof(sprite_place_t, frame) == 40 &&
                  offsetof(sprite_place_t, scope) == 48,
              "the sprite record keeps its offsets");

// Whether the pixel lies on the minimap; *usable when its world point is a real one. A press on
// the minimap with an unusable point is still the minimap's, so it never reaches the world below.
bool OnMinimap(float x, float y, float out[3], bool *usable) {
    *usable = false;
    // Finite values are required before the casts below, since converting NaN or infinity to int
    // is undefined.
    if (!cl_renderer_ready || !re.R_MinimapToWorld || !std::isfinite(x) || !std::isfinite(y))
        return false;
    if (!re.R_MinimapToWorld(static_cast<int>(x), static_cast<int>(y), out))
        return false;
    *usable = std::isfinite(out[0]) && std::isfinite(out[1]);
    return true;
}

// Takes the first free slot, or gives up the ping that started earliest when the slots are full,
// so a new ping is never refused.
minimap_ping_t &FreeSlot() {
    minimap_ping_t *oldest = &minimap_pings[0];
    for (minimap_ping_t &ping : minimap_pings) {
        if (!ping.active)
            return ping;
        if (ping.start <= oldest->start)  // the later slot wins a tie
            oldest = &ping;
    }
    return *oldest;
}

void Remember(float x, float y) {
    // The entries move down one place and the last drops out. The ranges overlap, which memmove
    // allows and memcpy does not.
    memmove(minimap_recent[1], minimap_recent[0], sizeof(minimap_recent[0]) * (MINIMAP_RECENT - 1));
    minimap_recent[0][0] = x;
    minimap_recent[0][1] = y;
    if (minimap_recent_count < MINIMAP_RECENT)
        ++minimap_recent_count;
    // A new ping restarts the round, so the next Space goes to it.
    minimap_recent_cursor = 0;
}

// Does not test R_DrawFill itself; the caller must have done so.
void Fill(float x, float y, float w, float h, uint32_t color) {
    const float rect[4] = {x, y, w, h};
    re.R_DrawFill(rect, color);
}

void DrawPing(const uiFrame_t *frame, const minimap_ping_t &ping, const float at[2], uint32_t now) {
    // A model replaces the cross entirely; if sprites cannot be drawn, nothing is shown in its
    // place.
    if (cl.minimap_model) {
        if (!re.R_DrawSprite)
            return;
        static const char kStand[] = "Stand";
        sprite_place_t place{};
        place.model = cl.minimap_model;
        place.sequence = kStand;
        place.x = at[0];
        place.y = at[1];
        place.frame = frame;
        re.R_DrawSprite(cl.minimap_model, kStand, &place);
        return;
    }
    if (!re.R_DrawFill)
        return;
    // The half-length grows from 3 to just under 5 over 500 ms, then jumps back. At 250 ms it is
    // 250 / 250 + 3 = 4, giving arms 8 long and 2 thick.
    const float s = static_cast<float>((now - ping.start) % kPulseMs) / kPulseStepMs + kCrossBase;
    Fill(at[0] - s, at[1] - 1, 2 * s, 2, ping.color);
    Fill(at[0] - 1, at[1] - s, 2, 2 * s, ping.color);
    // A one-pixel line above the cross: with s at 4 it starts 6 left of and 6 above the centre and
    // is 12 wide.
    if (ping.flags & PING_BAR)
        Fill(at[0] - s - 2, at[1] - s - 2, 2 * s + 4, 1, ping.color);
}

}  // namespace

// True means that the press is used up, even if it moved nothing.
bool CL_TryMinimapClick(float x, float y) {
    float point[3];
    bool usable = false;
    if (!CL_GameplayInputReady() || !OnMinimap(x, y, point, &usable))
        return false;
    if (!usable)
        return true;
    if (static_cast<uint32_t>(cl.frame.ps.stats[kTargetingStat]) & kTargetingMinimapBit) {
        char line[64];
        // The casts drop the fraction, so 12.9 is sent as 12.
        snprintf(line, sizeof(line), "point %d %d", static_cast<int>(point[0]), static_cast<int>(point[1]));
        CL_ClientCommand(line);
        return true;
    }
    // Set only for camera presses, so moving the mouse after a targeting press does not drag the
    // view.
    minimap_drag_active = 1;
    CL_SetCameraPosition(point[0], point[1]);
    return true;
}

void CL_UpdateMinimapDrag(float x, float y) {
    float point[3];
    bool usable = false;
    // Outside the minimap the camera stays where it is, but the drag goes on and resumes when the
    // pointer returns.
    if (minimap_drag_active && OnMinimap(x, y, point, &usable) && usable)
        CL_SetCameraPosition(point[0], point[1]);
}

void CL_EndMinimapDrag() { minimap_drag_active = 0; }

bool CL_MinimapKeyEvent(int key, bool repeat) {
    if (key != kSpaceKey || repeat || minimap_recent_count == 0 || !CL_GameplayInputReady() ||
        CL_WindowFlagOpen(kModalWindow))
        return false;
    // With three positions, presses visit index 0, 1 and 2. After the third the cursor returns to
    // 0, so the fourth press starts again at the newest.
    minimap_recent_cursor = minimap_recent_cursor < minimap_recent_count ? minimap_recent_cursor + 1 : 1;
    const float *to = minimap_recent[minimap_recent_cursor - 1];
    if (minimap_recent_cursor == minimap_recent_count)
        minimap_recent_cursor = 0;
    CL_SetCameraPosition(to[0], to[1]);
    return true;
}

void CL_ClearMinimap() {
    CL_EndMinimapDrag();
    memset(minimap_pings, 0, sizeof(minimap_pings));
    memset(minimap_recent, 0, sizeof(minimap_recent));
    minimap_recent_count = 0;
    minimap_recent_cursor = 0;
}

bool CL_ParseMinimapPing(sizebuf_t *msg) {
    if (CL_Remaining(msg) < kPingPayload) {
        fprintf(stderr, "CL_ParseMinimapPing: truncated payload\n");
        // Skips to the end of the message, because a partly read ping would leave later reads out
        // of step.
        msg->readcount = msg->cursize;
        return false;
    }
    const float x = MSG_ReadFloat(msg);
    const float y = MSG_ReadFloat(msg);
    const float duration = MSG_ReadFloat(msg);
    uint8_t rgba[4];
    for (uint8_t &byte : rgba)
        byte = static_cast<uint8_t>(MSG_ReadByte(msg));
    const uint8_t flags = static_cast<uint8_t>(MSG_ReadByte(msg));
    // All 17 bytes are read by now, so a bad ping is dropped and true returned: the reader stands
    // at the next item and parsing can go on.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(duration) || !(duration > 0) ||
        duration > kMaxPingSeconds) {
        fprintf(stderr, "CL_ParseMinimapPing: invalid duration=%.3f\n", static_cast<double>(duration));
        return true;
    }
    minimap_ping_t &ping = FreeSlot();
    ping.active = 1;
    ping.x = x;
    ping.y = y;
    // The colour keeps the byte order of the message in memory, red first.
    memcpy(&ping.color, rgba, sizeof(rgba));
    ping.start = cl.time;
    const double ms = static_cast<double>(duration) * 1000.0;
    // At least 1 ms, so 0.0005 seconds becomes 1 and not 0, which would end the ping before it was
    // drawn. The sum may wrap; the drawing code uses only differences.
    ping.end = ping.start + (ms < 1.0 ? 1u : static_cast<uint32_t>(ms));
    ping.flags = flags;
    if (flags & PING_REMEMBER)
        Remember(x, y);
    return true;
}

void CL_LayoutDrawMinimap(const uiFrame_t *frame, const float rect[4]) {
    if (!cl_renderer_ready || !frame)
        return;
    // An image frame shows its own picture and no pings.
    if (frame->flagsvalue & FRAME_MINIMAP_IMAGE) {
        if (re.R_DrawMinimap)
            re.R_DrawMinimap(rect, frame->text);
        return;
    }
    if (re.R_DrawMinimap)
        re.R_DrawMinimap(rect, nullptr);
    const uint32_t now = cl.time;
    for (minimap_ping_t &ping : minimap_pings) {
        if (!ping.active)
            continue;
        // Elapsed against length, so a ping that runs past the clock's wrap still ends.
        if (now - ping.start >= ping.end - ping.start) {
            // Pings expire only here, so one that is not being drawn keeps its slot until FreeSlot
            // reuses it.
            ping.active = 0;
            continue;
        }
        const float world[3] = {ping.x, ping.y, 0};
        float at[2];
        // A point that cannot be placed is skipped for this frame, but the ping stays active until
        // its time is up.
        if (!re.R_WorldToMinimap || !re.R_WorldToMinimap(world, at))
            continue;
        DrawPing(frame, ping, at, now);
    }
}
