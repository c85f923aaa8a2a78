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
