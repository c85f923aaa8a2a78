// Touch gestures. SDL's own touch-to-mouse imitation is off, so this recogniser is the only source
// of pointer events from fingers: one finger presses, drags and releases the left button; two
// fingers pan the camera (the ground under their midpoint follows) and pinch to zoom; a short
// two-finger tap is a right click. Imitated events carry SDL's touch mouse id and go back through
// the input pass's dispatch; pans and pinches are handed over through pan_motion and pinch_motion.
#include "client/cl_touch.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "client/cl_input.h"
#include "client/cl_minimap.h"
#include "client/cl_state.h"
#include "client/client.h"

// Finger events update one shared state, touch_pan, and yield at most two imitated mouse events
// each. CL_TouchEvent scales the position to pixels and picks the handler. The first finger
// presses the left button; a second one during gameplay takes that press back and sets active,
// after which motion feeds PinchStep and then PanStep instead of the pointer. active lasts until
// the last finger lifts, so a finger left over from a pan does not start dragging. Distances are
// judged as fractions of the smaller window side.
touch_gesture_t touch_pan;

namespace {

// In a 1920 by 1080 window this is 21.6 pixels.
constexpr float kTapRadius = 0.02f;      // of the smaller window side
constexpr float kPinchMin = 0.04f;       // finger spacing below which a pinch is not armed
// Starting a pinch takes more movement than continuing one. With a smaller side of 1080, each
// finger must first move 13 pixels and the spacing change by 43; once pinching, about 4 and 11 are
// enough.
constexpr float kPinchTolerance = 0.012f;
constexpr float kPinchingTolerance = 0.004f;
constexpr float kPinchStep = 0.04f;
constexpr float kPinchingStep = 0.01f;
constexpr uint32_t kTapMaxMs = 350;
constexpr uint8_t kLeft = SDL_BUTTON_LEFT, kRight = SDL_BUTTON_RIGHT;

bool (*direct_test)(int64_t) = nullptr;

struct vec2 {
    float x, y;
};
vec2 V(const float p[2]) { return {p[0], p[1]}; }
float Distance(const float a[2], const float b[2]) { return std::hypot(a[0] - b[0], a[1] - b[1]); }
void Set(float out[2], vec2 v) {
    out[0] = v.x;
    out[1] = v.y;
}
vec2 Mid(const float a[2], const float b[2]) { return {(a[0] + b[0]) * 0.5f, (a[1] + b[1]) * 0.5f}; }

// The imitated events of one finger event.
struct output_t {
    SDL_Event *events;
    int count;
};

// The caller's buffer holds two events and the count is not checked here, so no path through a
// single finger event may add more than two.
SDL_Event &Next(output_t &out, uint32_t type, uint32_t time) {
    SDL_Event &e = out.events[out.count++];
    e = SDL_Event{};
    e.type = type;
    e.common.timestamp = time;
    return e;
}

// Finger positions come from normalised coordinates: the nearest pixel, not the one below.
int Pixel(float v) { return static_cast<int>(std::lround(v)); }

void ImitateMotion(output_t &out, uint32_t time, const float at[2], const float from[2]) {
    SDL_Event &e = Next(out, SDL_MOUSEMOTION, time);
    e.motion.which = SDL_TOUCH_MOUSEID;
    e.motion.state = touch_pan.pointer_down ? SDL_BUTTON_LMASK : 0;
    e.motion.x = Pixel(at[0]);
    e.motion.y = Pixel(at[1]);
    // Taking the difference of rounded positions makes the relative steps add up to the absolute
    // ones. Moving from 10.4 to 10.6 goes from pixel 10 to 11 and reports 1, where rounding the
    // 0.2 would report 0.
    e.motion.xrel = Pixel(at[0]) - Pixel(from[0]);
    e.motion.yrel = Pixel(at[1]) - Pixel(from[1]);
}

void ImitateButton(output_t &out, uint32_t time, uint8_t button, bool down, const float at[2]) {
    SDL_Event &e = Next(out, down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP, time);
    e.button.which = SDL_TOUCH_MOUSEID;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = Pixel(at[0]);
    e.button.y = Pixel(at[1]);
}

// buttons_held is left alone because it follows buttons, not the finger gesture.
void ClearFlags() {
    touch_gesture_t &t = touch_pan;
    t.active = t.panning = t.pinching = t.tap_candidate = t.moved = t.pointer_down = t.over_ui = 0;
}

int FingerIndex(int64_t finger) {
    for (uint32_t i = 0; i < touch_pan.count; ++i)
        if (touch_pan.finger[i] == finger)
            return static_cast<int>(i);
    return -1;
}

bool OverInterface(const float at[2]) {
    // Outside an active game, unless client_ui_state is 1, the whole window counts as interface.
    if (cls.state != ca_active && cl.frame.ps.client_ui_state != 1)
        return true;
    return SCR_LayoutHitTest(at[0], at[1]) || CL_WindowMouseOver(at[0], at[1]);
}

void FirstFinger(const SDL_TouchFingerEvent &e, const float at[2], output_t &out) {
    touch_gesture_t &t = touch_pan;
    t.device = e.touchId;
    t.finger[0] = e.fingerId;
    Set(t.pos[0], V(at));
    Set(t.start[0], V(at));
    t.count = 1;
    t.first_down_ms = e.timestamp;
    ClearFlags();
    // Set after ClearFlags, which would otherwise wipe it.
    t.over_ui = OverInterface(at);
    // While a button is already held the finger is tracked but imitates no press of its own.
    if (t.buttons_held)
        return;
    // The pointer moves to the finger before the press. pointer_down is set last, so this motion
    // reports no button held.
    ImitateMotion(out, e.timestamp, at, at);
    ImitateButton(out, e.timestamp, kLeft, true, at);
    t.pointer_down = 1;
}

void SecondFinger(const SDL_TouchFingerEvent &e, const float at[2], float r, output_t &out) {
    touch_gesture_t &t = touch_pan;
    t.finger[1] = e.fingerId;
    Set(t.pos[1], V(at));
    Set(t.start[1], V(at));
    t.count = 2;
    // The finger stays tracked, but no two-finger gesture begins and the first finger keeps
    // driving the pointer.
    if (!CL_GameplayInputReady() || t.buttons_held || t.over_ui)
        return;
    // Must be worked out before active is set and before the start positions are replaced below. A
    // finger put back during a gesture that is still active cannot make a tap.
    t.tap_candidate = !t.active && !t.moved && Distance(t.pos[0], t.start[0]) <= r;
    t.active = 1;
    Set(t.midpoint, Mid(t.pos[0], t.pos[1]));
    Set(t.tap_point, V(t.midpoint));
    t.base_distance = t.pinch_distance = Distance(t.pos[0], t.pos[1]);
    memcpy(t.start, t.pos, sizeof(t.start));
    memcpy(t.pinch_ref, t.pos, sizeof(t.pinch_ref));
    // The armed input, selection box and minimap drag are cancelled here and now, whereas the left
    // release is only returned for the caller to dispatch afterwards.
    input.armed = 0;
    CL_ClearSelectionBox();
    CL_EndMinimapDrag();
    if (t.pointer_down) {
        t.pointer_down = 0;
        ImitateButton(out, e.timestamp, kLeft, false, t.pos[0]);
    }
}

// Ratios multiply until they are flushed, so two steps of 0.9 give 0.81. A zero, negative or
// non-finite ratio would spoil the whole product and is dropped.
void AddPinch(float ratio) {
    if (!std::isfinite(ratio) || ratio <= 0)
        return;
    if (!pinch_motion.pending) {
        pinch_motion.pending = 1;
        pinch_motion.factor = 1;
    }
    pinch_motion.factor *= ratio;
}

void PinchStep(float s) {
    touch_gesture_t &t = touch_pan;
    const float threshold = kPinchMin * s;
    // Fingers that landed too close together cannot zoom for the rest of this two-finger contact.
    if (t.base_distance < threshold)
        return;
    const float d = Distance(t.pos[0], t.pos[1]);
    if (d < threshold) {
        // Zero marks the pinch as suspended. When the fingers part again, the next step takes a
        // new reference instead of zooming by the whole gap at once.
        t.pinch_distance = 0;
        return;
    }
    if (t.pinch_distance == 0) {
        t.pinch_distance = d;
        memcpy(t.pinch_ref, t.pos, sizeof(t.pinch_ref));
        return;
    }
    const float axis_length = Distance(t.start[0], t.start[1]);
    if (!(axis_length > 0))
        return;
    // Unit vector from the first finger's start to the second's; movement is measured along it, so
    // sideways motion does not count as pinching.
    const vec2 u{(t.start[1][0] - t.start[0][0]) / axis_length, (t.start[1][1] - t.start[0][1]) / axis_length};
    float along[2];
    for (int i = 0; i < 2; ++i)
        along[i] = (t.pos[i][0] - t.pinch_ref[i][0]) * u.x + (t.pos[i][1] - t.pinch_ref[i][1]) * u.y;
    if ((along[0] > 0 && along[1] > 0) || (along[0] < 0 && along[1] < 0)) {
        // Moving together: the reference follows by the common part, so only spreading counts.
        const float common = std::fabs(along[0]) < std::fabs(along[1]) ? along[0] : along[1];
        for (auto &ref : t.pinch_ref) {
            ref[0] += common * u.x;
            ref[1] += common * u.y;
        }
        t.pinch_distance = d;
        return;
    }
    const float tolerance = (t.pinching ? kPinchingTolerance : kPinchTolerance) * s;
    // Both fingers must pass the tolerance in opposite directions, so one resting finger prevents
    // a pinch step.
    const bool opposite = (along[0] < -tolerance && along[1] > tolerance) || (along[0] > tolerance && along[1] < -tolerance);
    if (!opposite || std::fabs(d - t.pinch_distance) <= (t.pinching ? kPinchingStep : kPinchStep) * s)
        return;
    t.pinching = 1;
    // The ratio is old spacing over new: spreading from 200 to 250 pixels gives 0.8, and closing
    // gives more than 1.
    AddPinch(t.pinch_distance / d);
    t.pinch_distance = d;
    memcpy(t.pinch_ref, t.pos, sizeof(t.pinch_ref));
}

void PanStep(int moving, float r) {
    touch_gesture_t &t = touch_pan;
    if (Distance(t.pos[moving], t.start[moving]) > r) {
        t.tap_candidate = 0;
        float hit[3];
        // The anchor is the ground under the midpoint where the two fingers landed, not where they
        // are now. If the trace fails, later motion tries again.
        if (!t.panning && CL_GameplayInputReady() && CL_TraceDrag(t.midpoint[0], t.midpoint[1], hit)) {
            t.panning = 1;
            camera_drag.active = 1;
            memcpy(camera_drag.anchor, hit, sizeof(hit));
        }
    }
    if (t.panning) {
        const vec2 mid = Mid(t.pos[0], t.pos[1]);
        // Each step replaces the previous midpoint, since only the latest position matters,
        // whereas pinch ratios accumulate.
        pan_motion = {1, mid.x, mid.y};
    }
}

void FingerMotion(const SDL_TouchFingerEvent &e, const float at[2], float s, float r, output_t &out) {
    touch_gesture_t &t = touch_pan;
    const int i = FingerIndex(e.fingerId);
    if (i < 0)
        return;
    float from[2];
    Set(from, V(t.pos[i]));
    Set(t.pos[i], V(at));
    if (!t.active) {
        // Only the first finger drives the imitated pointer.
        if (i != 0 || !t.pointer_down)
            return;
        if (Distance(t.pos[0], t.start[0]) > r)
            t.moved = 1;
        ImitateMotion(out, e.timestamp, at, from);
        return;
    }
    // One finger remains of a two-finger gesture; its motion is ignored.
    if (t.count < 2)
        return;
    PinchStep(s);
    PanStep(i, r);
}

// Pending pan and pinch are flushed while the gesture still counts as under way; camera_drag is
// released only after the pan flush. active stays set for FingerUp's tap test.
void EndTwoFingers() {
    touch_gesture_t &t = touch_pan;
    if (t.panning) {
        CL_FlushPan();
        camera_drag.active = 0;
    }
    if (pinch_motion.pending)
        CL_FlushPinch(pinch_motion.factor);
    t.panning = t.pinching = 0;
}

void FingerUp(const SDL_TouchFingerEvent &e, const float at[2], float r, output_t &out) {
    touch_gesture_t &t = touch_pan;
    const int i = FingerIndex(e.fingerId);
    if (i < 0)
        return;
    Set(t.pos[i], V(at));
    // Compared before the compaction below, which may overwrite this finger's start.
    if (Distance(at, t.start[i]) > r)
        t.tap_candidate = 0;
    const uint32_t last = t.count - 1;
    if (static_cast<uint32_t>(i) != last) {
        // The last finger moves into the freed place so that tracked fingers stay contiguous. If
        // the first of two lifts, the second becomes index 0.
        t.finger[i] = t.finger[last];
        Set(t.pos[i], V(t.pos[last]));
        Set(t.start[i], V(t.start[last]));
        Set(t.pinch_ref[i], V(t.pinch_ref[last]));
    }
    t.count = last;
    if (t.active && t.count < 2)
        EndTwoFingers();
    if (t.count > 0)
        return;
    // The time runs from the first finger's landing to the last one's lifting. pointer_down is
    // already clear when active is set, so the two right-button events are never joined by a left
    // release.
    if (t.active && t.tap_candidate && !t.buttons_held && e.timestamp - t.first_down_ms <= kTapMaxMs &&
        CL_GameplayInputReady()) {
        ImitateButton(out, e.timestamp, kRight, true, t.tap_point);
        ImitateButton(out, e.timestamp, kRight, false, t.tap_point);
    }
    // Saved because ClearFlags resets pointer_down.
    const bool release = t.pointer_down;
    ClearFlags();
    if (release)
        ImitateButton(out, e.timestamp, kLeft, false, at);
}

}  // namespace

// Passing null goes back to asking SDL.
void CL_SetTouchDirectTest(bool (*is_direct)(int64_t)) { direct_test = is_direct; }

bool CL_TouchIsDirect(int64_t device) {
    if (direct_test)
        return direct_test(device);
    return SDL_GetTouchDeviceType(static_cast<SDL_TouchID>(device)) == SDL_TOUCH_DEVICE_DIRECT;
}

int CL_TouchEvent(const SDL_Event *event, SDL_Event out_events[2]) {
    const SDL_TouchFingerEvent &e = event->tfinger;
    if (!cl_renderer_ready || !re.R_GetWindowSize || !CL_TouchIsDirect(e.touchId))
        return 0;
    const uint64_t size = re.R_GetWindowSize();
    // The size is packed with the width in the low 32 bits and the height in the high 32.
    const float w = static_cast<float>(static_cast<uint32_t>(size));
    const float h = static_cast<float>(static_cast<uint32_t>(size >> 32));
    if (w <= 0 || h <= 0)
        return 0;
    const float s = std::fmin(w, h), r = kTapRadius * s;
    const float at[2] = {e.x * w, e.y * h};
    output_t out{out_events, 0};
    touch_gesture_t &t = touch_pan;
    // The first finger fixes the device; events from other devices are ignored until its fingers
    // have lifted.
    if (event->type == SDL_FINGERDOWN && t.count == 0) {
        FirstFinger(e, at, out);
        return out.count;
    }
    if (t.count == 0 || e.touchId != t.device)
        return 0;
    switch (event->type) {
    case SDL_FINGERDOWN:
        if (t.count >= 2)
            t.tap_candidate = 0;  // a third finger is not tracked
        else
            SecondFinger(e, at, r, out);
        break;
    case SDL_FINGERMOTION: FingerMotion(e, at, s, r, out); break;
    case SDL_FINGERUP: FingerUp(e, at, r, out); break;
    default: break;
    }
    return out.count;
}

bool CL_TouchHoldsLeft() { return touch_pan.pointer_down != 0; }
bool CL_TouchTwoFingerActive() { return touch_pan.active != 0; }
bool CL_TouchPointerDown() { return touch_pan.pointer_down != 0; }

// Button 1 uses bit 0. Pressing any button also cancels a pending two-finger tap.
void CL_TouchMarkButton(uint8_t button, bool down) {
    // Buttons past 32 would shift beyond the word.
    if (button < 1 || button > 32)
        return;
    const uint32_t bit = 1u << (button - 1);
    if (down) {
        touch_pan.buttons_held |= bit;
        touch_pan.tap_candidate = 0;
    } else {
        touch_pan.buttons_held &= ~bit;
    }
}

// Resets held buttons as well as the fingers, and produces no release event for a press still in
// progress.
void CL_TouchClear() { touch_pan = {}; }
