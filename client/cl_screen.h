// Screen composition: the per-iteration frame between the renderer's begin and end, the world mask,
// world-to-interface projection, the local notification and the screenshot request.
#pragma once

#include <cstdint>

#include "modules/prask/prask.h"

extern uint8_t cl_screenshot_pending;
extern int32_t cl_screenshot_delay;
extern char local_notification[128];
extern uint32_t local_notification_end_ms;  // CL_Ticks time, 0 none
extern int previous_visibility;            // the system cursor's before the client hid it, -2 none

void SCR_UpdateScreen(int msec);
void CL_FrameRender(int msec);
void SCR_DrawScreenField(int msec);
void SCR_DrawWorldMask();
bool SCR_ProjectWorldPoint(const float point[3], float out[2]);
void SCR_ShowLocalNotification(const char *text);
void CL_Screenshot_f();
bool CL_ScreenshotReady();
// The hover highlight colour of the cursor for the entity under the pointer.
uint32_t SCR_HoverColour(uint32_t entity);
// Forgets the statistics counters and the plaque time-out (tests and a new session).
void SCR_ResetCounters();

// What the screen draws through other work: the gamepad's frame and radial menu, client windows,
// the interface layers, the chat line. Unset hooks draw nothing and report nothing open.
struct scr_hooks_t {
    void (*gamepad_begin)();
    bool (*window_blackout)();   // an open client window has flag 0x20
    void (*draw_windows)();
    void (*draw_layout)();       // the interface layers and windows
    const char *(*chat_text)();
    void (*draw_radial)();       // while the gamepad's radial menu is open
    bool (*selection_circle)(float centre[2], float *radius);
};
void SCR_SetHooks(const scr_hooks_t *hooks);  // null: none
