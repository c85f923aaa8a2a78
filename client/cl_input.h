// Input events and buttons: the records the event pass keeps (buttons, pointer, drags), the pass
// itself, the button commands, and the seams to the interface, gamepad and touch work.
#pragma once

#include <cstdint>

#include "common/q_shared.h"
#include "modules/prask/prask.h"

union SDL_Event;
struct SDL_Cursor;

struct input_state_t {
    uint32_t move;       // held movement buttons: 1 forward, 2 back, 4 left, 8 right
    uint32_t sent_move;  // mask of the previous movement record
    uint32_t sample_ms;  // ticks of the previous movement sample, 0 = none yet
    uint8_t armed;       // an attack or select press started on the open world
    uint8_t look;        // mouse-look (relative mouse mode)
    uint8_t focused;     // the window has keyboard focus
    uint8_t from_touch;  // the pointer event being handled was imitated by the touch recogniser
    float press[2];      // pointer at the last attack or select press
    float look_delta[2];
    int32_t last_click_entity;
    uint32_t last_click_time;
    SDL_Cursor *cursor_arrow, *cursor_target, *cursor_hand;
};

struct mouse_state_t {
    int32_t click;    // 0 none, 1 left pressed, 2 left released, 4 right pressed, 5 right released
    uint32_t button;  // SDL button held, 0 none
    int32_t wheel;    // vertical wheel steps of this pass
    float x, y;       // window pixels
};

struct camera_drag_t {
    uint8_t active;
    float anchor[3];  // ground point grabbed when the drag began
};

struct pan_motion_t {
    uint8_t pending;
    float x, y;
};

struct pinch_motion_t {
    uint8_t pending;
    float factor;
};

inline constexpr int JOY_AXES = 6;
inline constexpr int JOY_CONTROLS = 5;  // forward, pitch, side, yaw, up
enum joy_control_t : uint32_t { JOY_NONE = 0, JOY_FORWARD = 1, JOY_PITCH = 2, JOY_SIDE = 3, JOY_YAW = 4, JOY_UP = 5 };

struct joy_axis_t {
    uint32_t control;  // joy_control_t
    uint8_t relative;  // its change since the last value counts
};

struct joy_map_t {
    joy_axis_t axes[JOY_AXES];
    float thresholds[JOY_CONTROLS];
    float sensitivities[JOY_CONTROLS];
};

inline constexpr int MOUSE_BUTTON_KEYS = 8;
inline constexpr int K_MOUSE1 = 200, K_MOUSE2 = 201, K_MOUSE3 = 202, K_MWHEELUP = 203, K_MWHEELDOWN = 204;
inline constexpr int K_LALT = 148, K_RALT = 149;
inline constexpr uint32_t GAMEPAD_MOUSE_ID = 0xFFFFFFFEu;  // SDL mouse id -2: the gamepad's virtual pointer

extern input_state_t input;
extern mouse_state_t mouse;
extern uint8_t cam_west, cam_east, cam_north, cam_south;
extern uint8_t overlay_a, overlay_b;
extern uint32_t overlay_all_keys;  // 1 left Alt, 2 right Alt, 4 other key
extern uint8_t mouse_button_keys[MOUSE_BUTTON_KEYS];
extern camera_drag_t camera_drag;
extern pan_motion_t pan_motion;
extern pinch_motion_t pinch_motion;
extern uint8_t minimap_drag_active;
extern joy_map_t joy_map;

// The event pass: CL_Input polls SDL; tests hand their own events to CL_InputPass.
void CL_Input();
using cl_event_source_t = bool (*)(SDL_Event *event, void *context);
void CL_InputPass(cl_event_source_t next, void *context);
// Key number of an SDL key code, or -1 when the code's low byte belongs to another key.
int CL_KeyNumber(int32_t sdl_key);
int CL_KeyMods(uint16_t sdl_mods, int key);

bool CL_GameplayInputReady();
void IN_ResetInput(bool keep_stick);  // CL_ResetInput; keep_stick spares the gamepad's stick vector
void CL_SetGameplayBindings();
void CL_SetTransientTextInput(bool on);
bool CL_MouseCaptured();
bool CL_MouseOverGameplayUI();
bool CL_EntityOverlayAllHeld();
uint32_t CL_EntityOverlayMask();
void CL_UpdateHover(float x, float y);
void CL_ClientCommand(const char *text);
void CL_ClientInput(const client_input_t *record);  // one clc_input record on the reliable message
void CL_FlushPan();
// The ground (or, with cl_camera_pan_plane, the pan plane) under a window pixel, as drags trace it.
bool CL_TraceDrag(float x, float y, float out[3]);
void CL_JoyAdvancedUpdate_f();
// Lets go of the held mouse-button keys as key releases; bypass_cinematic sends them past a playing
// cinematic to the bindings (a cinematic starting lets go of what was held).
void IN_ReleaseMouseButtonKeys(uint32_t time, bool bypass_cinematic);
// The view the picking and tracing slots are asked about.
const refdef_t *CL_InputView();

// Interface seams: until the window, layout and gamepad work lands, nothing is taken, nothing is
// under the pointer and no window holds text focus; tests put hooks here.
struct layout_mouse_event_t {
    int kind;  // 0 motion, 1 press, 2 release, 3 wheel
    float x, y;
    int detail;  // button number, or for the wheel (horizontal & 0xFFFF) | (vertical << 16)
    bool shift;
};
bool CL_WindowMouseEventWithMods(int kind, float x, float y, int buttons, int mods);
bool SCR_LayoutMouseEvent(const layout_mouse_event_t *event);
bool SCR_LayoutHitTest(float x, float y);
bool CL_WindowMouseOver(float x, float y);
bool CL_WindowModalActive();
bool CL_WindowFlagOpen(uint32_t flag);  // an open window has the flag
bool CL_WindowTextInputActive();
bool CL_WindowEditRepeat(int key, int mods);
bool CL_WindowTextInput(const char *text);
struct cl_input_hooks_t {
    bool (*window_mouse)(int kind, float x, float y, int buttons, int mods);
    bool (*layout_mouse)(const layout_mouse_event_t *event);
    bool (*layout_hit)(float x, float y);
    bool (*window_over)(float x, float y);
    bool (*window_text_focus)();
};
void CL_SetInputHooks(const cl_input_hooks_t *hooks);  // null: none

// Gamepad seams: no event consumed, never modal, the pointer never owned, the stick at rest.
bool CL_GamepadEvent(const SDL_Event *event);
bool CL_GamepadModal();
bool CL_GamepadOwnsPointer();  // the gamepad's virtual cursor drives the pointer
bool CL_GamepadRadialActive();
bool CL_GamepadAReleasePending();  // a virtual-pointer release is due; *cancel when it was cancelled
void CL_GamepadClearRelease(bool *cancel);
void CL_GamepadStick(float out[2], bool *fast_pan);
bool CL_GamepadControllerOpen();
int CL_GamepadOpenAll();  // controllers opened
void CL_GamepadFrame(float seconds);
void CL_GamepadReleaseHeld(uint32_t ticks);  // "-" forms of held gamepad commands
void CL_GamepadReset(bool keep_stick);
void CL_GamepadCommand_f();
bool CL_GamepadRole(int role, bool down, int key, uint32_t time);  // true when the role took it
void CL_GamepadClearZoom();  // the right stick's zoom not yet applied

// Touch gestures (cl_touch.cpp): finger events become up to two imitated mouse events.
int CL_TouchEvent(const SDL_Event *event, SDL_Event out[2]);
bool CL_TouchHoldsLeft();
bool CL_TouchTwoFingerActive();
bool CL_TouchPointerDown();
void CL_TouchMarkButton(uint8_t button, bool down);
void CL_TouchClear();
void CL_FlushPinch(float factor);

// Selection, orders and the minimap, filled in by their work.
bool CL_MinimapKeyEvent(int key, bool repeat);
bool CL_TryMinimapClick(float x, float y);  // a +select press taken by the minimap
struct cl_select_box_t;
void SCR_LayoutClampSelectionRect(cl_select_box_t *box);
void CL_SelectionBoxMotion(float x, float y);
void CL_ClearSelectionBox();
void CL_ClearSmartPress();
bool CL_HoverTargetMarked(uint32_t entity);  // the view marked the entity as a target
int CL_FirstSelectedEntity();                // 0 without a selection
// Command handlers of the selection work and of zoom (cl_zoom.cpp), registered by CL_InitInput in its order.
void IN_SelectDown_f();
void IN_SelectUp_f();
void IN_SmartDown_f();
void IN_SmartUp_f();
void IN_AttackDown_f();
void IN_AttackUp_f();
void CL_Group_f();
void CL_Zoom_f();
void CL_ZoomKey_f();
void CL_ZoomDefault_f();
void CL_Camera_f();
