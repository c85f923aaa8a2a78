// Touch gestures: fingers on a direct touch screen become imitated mouse events (one finger is
// the left button, a two-finger tap a right click) and camera pans and pinch zooms.
#pragma once

#include <cstdint>

struct touch_gesture_t {
    int64_t device;     // SDL touch device of the gesture in progress
    int64_t finger[2];  // in arrival order
    float pos[2][2];    // window pixels
    float start[2][2];  // where they landed, or where two-finger mode began
    float pinch_ref[2][2];
    float midpoint[2], tap_point[2];
    float base_distance, pinch_distance;  // pinch_distance 0: pinch not armed
    uint32_t count;
    uint32_t first_down_ms;
    uint8_t active, panning, pinching, tap_candidate, moved, pointer_down, over_ui;
    uint32_t buttons_held;  // bit per real mouse button held
};

extern touch_gesture_t touch_pan;

bool CL_TouchIsDirect(int64_t device);
// Tests answer the device question themselves (SDL knows no touch device under the dummy driver);
// null asks SDL again.
void CL_SetTouchDirectTest(bool (*is_direct)(int64_t device));
