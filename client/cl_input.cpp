// Input state and buttons: the records, start-up of input with its commands and cvars, the "+"/"-"
// buttons, gameplay readiness, the reset of held input, mouse-look, camera drags and the hover.
#include "client/cl_input.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_camera.h"
#include "client/cl_chat.h"
#include "client/cl_select.h"
#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/cl_view.h"
#include "client/client.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/msg.h"
#include "common/msg_delta.h"
#include "common/protocol.h"

// Holds the input records shared with the event pass, and the code that starts, changes and clears
// them. CL_InitInput registers cvars and commands and hands the view its hooks; after that, bound
// keys run the "+" and "-" handlers, which set bits, flags and drags here. CL_GameplayInputReady
// gates the actions aimed at the world, CL_FlushPan and CL_UpdateHover trace after the events have
// been handled, and IN_ResetInput lets go of held state when play is interrupted. The window
// counts as focused from the start, so input works before a first focus event.
input_state_t input = {0, 0, 0, 0, 0, 1, 0, {}, {}, 0, 0, nullptr, nullptr, nullptr};
mouse_state_t mouse;
uint8_t cam_west, cam_east, cam_north, cam_south;
uint8_t overlay_a, overlay_b;
uint32_t overlay_all_keys;
// Indexed by SDL button number: the key number sent on the press, or 0 when no release is owed.
// The release sends this stored key.
uint8_t mouse_button_keys[MOUSE_BUTTON_KEYS];
camera_drag_t camera_drag;
// Keeps the latest drag position alone: motions within one pass overwrite each other, and
// CL_FlushPan traces once.
pan_motion_t pan_motion;
pinch_motion_t pinch_motion;
uint8_t minimap_drag_active;
joy_map_t joy_map;

namespace {

constexpr float kLegacyPitchWrap = 180.0f;

// One row of a registration table. RegisterCvars hands the three fields to Cvar_Get as they are,
// so the default is text even for numbers.
struct cvar_default_t {
    const char *name;
    const char *value;
    uint32_t flags;
};

// Registered before the controllers are opened.
constexpr cvar_default_t kGamepadCvars[] = {
    {"cl_gamepad", "0", CVAR_ARCHIVE},
    {"cl_gamepad_nintendo", "0", CVAR_ARCHIVE},
    {"cl_gamepad_radial_hold_confirm", "1", CVAR_ARCHIVE},
    {"cl_gamepad_deadzone", "0.2", CVAR_ARCHIVE},
    {"cl_gamepad_hold_ms", "180", CVAR_ARCHIVE},
    {"cl_gamepad_double_ms", "350", CVAR_ARCHIVE},
    {"cl_gamepad_group_hold_ms", "550", CVAR_ARCHIVE},
    {"cl_gamepad_paint_radius", "72", CVAR_ARCHIVE},
    {"cl_gamepad_zoom_rate", "3.0", CVAR_ARCHIVE},
    {"cl_gamepad_menu_cursor_speed", "600", CVAR_ARCHIVE},
    {"cl_gamepad_fast_pan_multiplier", "5.0", CVAR_ARCHIVE},
    {"cl_gamepad_dpad_up_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_dpad_right_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_dpad_down_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_dpad_left_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_start_dpad_up_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_start_dpad_right_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_start_dpad_down_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_start_dpad_left_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_start_left_shoulder_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_start_right_shoulder_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_start_left_trigger_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_start_right_trigger_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_start_tap_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_left_trigger_tap_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_right_trigger_tap_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_repeat_cast_action", "", CVAR_ARCHIVE},
    {"cl_gamepad_dpad_up_cursor_point", "0", CVAR_ARCHIVE},
    {"cl_gamepad_dpad_right_cursor_point", "0", CVAR_ARCHIVE},
    {"cl_gamepad_dpad_down_cursor_point", "0", CVAR_ARCHIVE},
    {"cl_gamepad_dpad_left_cursor_point", "0", CVAR_ARCHIVE},
};

// Registered near the end of CL_InitInput, but ahead of the axis map and the pitch conversion,
// which read some of these.
constexpr cvar_default_t kInputCvars[] = {
    {"in_joystick", "1", CVAR_ARCHIVE},
    {"joy_name", "joystick", 0},
    {"joy_advanced", "0", 0},
    {"joy_advaxis0", "0", 0},
    {"joy_advaxis1", "0", 0},
    {"joy_advaxis2", "0", 0},
    {"joy_advaxis3", "0", 0},
    {"joy_advaxis4", "0", 0},
    {"joy_advaxis5", "0", 0},
    {"joy_forwardthreshold", "0.15", 0},
    {"joy_pitchthreshold", "0.15", 0},
    {"joy_sidethreshold", "0.15", 0},
    {"joy_yawthreshold", "0.15", 0},
    {"joy_upthreshold", "0.15", 0},
    {"joy_forwardsensitivity", "1", 0},
    {"joy_pitchsensitivity", "1", 0},
    {"joy_sidesensitivity", "1", 0},
    {"joy_yawsensitivity", "1", 0},
    {"joy_upsensitivity", "1", 0},
    {"zoom_speed", "1.0", CVAR_ARCHIVE},
    {"cl_touch_pinch_sensitivity", "0.3", CVAR_ARCHIVE},
    {"cl_camera_edge_scroll", "0", CVAR_ARCHIVE},
    {"cl_camera_scroll_speed", "0", CVAR_ARCHIVE},
    {"cl_camera_mouse_scroll_speed", "1400", CVAR_ARCHIVE},
    {"cl_camera_edge_margin", "6", CVAR_ARCHIVE},
    {"cl_camera_far_edge_margin", "2", CVAR_ARCHIVE},
    {"cl_camera_pan_plane", "0", 0},
    {"cl_selection_limit", "64", 0},
    {"cl_same_type_select", "0", 0},
    {"cl_group_focus", "1", 0},
    {"cl_hover_health_only", "1", 0},
    {"cl_entity_overlay_default", "0", CVAR_ARCHIVE},
    {"cl_context_cursor", "0", 0},
    {"cl_look_command", "", 0},
    {"cl_move_mouse", "0", 0},
    {"cl_mouse_speed", "0.18", CVAR_ARCHIVE},
    {"cl_camera_min_pitch", "-85", 0},
    {"cl_camera_max_pitch", "85", 0},
    {"cl_click_threshold", "10", 0},
};

// The command table keeps names by pointer: these stay for the whole process.
constexpr const char *kGamepadRoleCommands[] = {
    "+cancel",       "-cancel",       "+radial",       "-radial",       "+statuspanel", "-statuspanel",
    "+selectvisible", "-selectvisible", "+selectremove", "-selectremove", "+selectadd",   "-selectadd",
    "+system",       "-system",       "+escape",       "-escape",       "+dpadup",      "-dpadup",
    "+dpadright",    "-dpadright",    "+dpaddown",     "-dpaddown",     "+dpadleft",    "-dpadleft",
};

// In the order of joy_control_t less one, so index 0 is JOY_FORWARD; the same index picks the
// threshold and the sensitivity in joy_map. Each name completes a cvar name: "yaw" gives
// "joy_yawthreshold".
constexpr const char *kControlNames[JOY_CONTROLS] = {"forward", "pitch", "side", "yaw", "up"};

// The move bits and the flags of the simple buttons.
template <uint32_t bit> void MoveDown_f() { input.move |= bit; }
// Clears its own bit and leaves the rest: with forward and left held, move is 5, and "-moveleft"
// leaves 1.
template <uint32_t bit> void MoveUp_f() { input.move &= ~bit; }
// The flag's address is a template argument, so each command gets a plain function without
// parameters, as the command table takes them.
template <uint8_t *flag> void FlagDown_f() { *flag = 1; }
template <uint8_t *flag> void FlagUp_f() { *flag = 0; }

// The command's first argument is read as a key number, and each Alt key has its own bit. With
// both held the mask is 1 | 2 = 3; releasing the left one leaves 2, so the overlay stays on until
// the right one is up too. Other keys share bit 4.
uint32_t OverlayAllBit() {
    const int key = atoi(Cmd_Argv(1));
    return key == K_LALT ? 1u : key == K_RALT ? 2u : 4u;
}
void OverlayAllDown_f() { overlay_all_keys |= OverlayAllBit(); }
void OverlayAllUp_f() { overlay_all_keys &= ~OverlayAllBit(); }

// Sends the raw line rather than one rebuilt from the arguments, which keeps its quotes and inner
// spacing. "cmd  say hi" skips the three letters and both spaces and sends "say hi"; a bare "cmd"
// sends nothing.
void Cmd_f() {
    // The rest of the line after the word "cmd", as typed.
    const char *line = current_command ? current_command : "";
    while (*line && Cmd_IsSpace(*line))
        ++line;
    line += strlen(Cmd_Argv(0));
    while (*line && Cmd_IsSpace(*line))
        ++line;
    if (*line)
        CL_ClientCommand(line);
}

}  // namespace

// Returns false when the renderer is not ready, lacks the chosen trace, or the trace misses;
// callers must then leave out unread. Pixel fractions are cut off, so 10.9 traces pixel 10.
bool CL_TraceDrag(float x, float y, float out[3]) {
    if (!cl_renderer_ready)
        return false;
    const int px = static_cast<int>(x), py = static_cast<int>(y);
    // The two traces do not back each other up: with the pan plane chosen, a missing or failed
    // plane trace is a miss even where ground lies below.
    if (Cvar_Integer("cl_camera_pan_plane", 0))
        return re.R_TracePanPlane && re.R_TracePanPlane(CL_InputView(), px, py, out);
    return re.R_TraceGround && re.R_TraceGround(CL_InputView(), px, py, out);
}

namespace {

void PanDown_f() {
    // A second press during a drag keeps the first anchor; a new one would shift the point the
    // camera is holding on to.
    if (camera_drag.active || !CL_GameplayInputReady())
        return;
    float hit[3];
    // Without a hit there is nothing to hold on to, so the drag does not begin.
    if (!CL_TraceDrag(mouse.x, mouse.y, hit))
        return;
    camera_drag.active = 1;
    memcpy(camera_drag.anchor, hit, sizeof(hit));
}

void PanUp_f() {
    camera_drag.active = 0;
    // A motion still waiting for CL_FlushPan is dropped, so the camera does not move once the
    // button is up.
    pan_motion.pending = 0;
}

void LookDown_f() {
    if (!CL_GameplayInputReady() || CL_MouseOverGameplayUI())
        return;
    input.look = 1;
    // Motion adds up its deltas here while look is held, and LookUp_f uses the sum to tell a click
    // from a drag.
    input.look_delta[0] = input.look_delta[1] = 0;
    // Under a driver without relative mode (the dummy one) the motion's own deltas still count.
    SDL_SetRelativeMouseMode(SDL_TRUE);
}

void LookUp_f() {
    // Look mode and the captured pointer are let go before any early return, so a release always
    // ends them.
    input.look = 0;
    SDL_SetRelativeMouseMode(SDL_FALSE);
    const float threshold = Cvar_Value("cl_click_threshold", 10);
    const float dx = input.look_delta[0], dy = input.look_delta[1];
    const char *command = Cvar_String("cl_look_command", "");
    // Compares squared distances, and the threshold itself still counts as a click: with 10, a net
    // move of (6, 8) gives 100 and passes, while (7, 8) gives 113 and is a drag. The sum is net
    // movement, so going out and coming back is also a click.
    if (dx * dx + dy * dy > threshold * threshold || !command[0] || !CL_GameplayInputReady() || CL_MouseOverGameplayUI())
        return;
    uint32_t entity = 0;
    // The entity under the pointer comes first; the first selected one stands in when the pick
    // fails or yields 0. With neither, no command is sent.
    if (!(cl_renderer_ready && re.R_PickEntity &&
          re.R_PickEntity(CL_InputView(), static_cast<int>(mouse.x), static_cast<int>(mouse.y), &entity) && entity))
        entity = static_cast<uint32_t>(CL_FirstSelectedEntity());
    if (!entity)
        return;
    char line[MAX_TOKEN_CHARS];
    snprintf(line, sizeof(line), "%s %u", command, entity);
    CL_ClientCommand(line);
}

// Queues a motion, a left press and a left release at the given pixel, so the click takes the same
// path through the event pass as one from a mouse. Registered only when QLM_UI_TEST is "1".
void ClickAt_f() {
    if (Cmd_Argc() != 3) {
        fprintf(stderr, "usage: click_at <x> <y>\n");
        return;
    }
    const int x = atoi(Cmd_Argv(1)), y = atoi(Cmd_Argv(2));
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    SDL_PushEvent(&event);
    for (const uint32_t type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        // Cleared for each type: SDL_Event is a union, and the motion's fields would otherwise
        // show through in the button event.
        event = SDL_Event{};
        event.type = type;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = x;
        event.button.y = y;
        SDL_PushEvent(&event);
    }
}

void RegisterCvars(const cvar_default_t *table, size_t count) {
    for (size_t i = 0; i < count; ++i)
        Cvar_Get(table[i].name, table[i].value, table[i].flags);
}

// Older configurations wrote the pitch limits wrapped into 0..360; v above 180 meant v - 360.
void ConvertLegacyPitchLimits() {
    float lo = Cvar_Value("cl_camera_min_pitch", -85), hi = Cvar_Value("cl_camera_max_pitch", 85);
    // Limits already in range are left unwritten. Both results end at 180 or below when the stored
    // values are within 0..360, so the conversion does not repeat on the next start.
    if (!(lo > kLegacyPitchWrap) && !(hi > kLegacyPitchWrap))
        return;
    if (lo > kLegacyPitchWrap)
        lo -= 360.0f;
    if (hi > kLegacyPitchWrap)
        hi -= 360.0f;
    char text[32];
    // Unwrapping can swap the two, so they are sorted again: 10 and 350 become 10 and -10, stored
    // as -10 and 10. The plain case, 275 and 85, becomes -85 and 85.
    snprintf(text, sizeof(text), "%g", static_cast<double>(std::fmin(lo, hi)));
    Cvar_Set("cl_camera_min_pitch", text);
    snprintf(text, sizeof(text), "%g", static_cast<double>(std::fmax(lo, hi)));
    Cvar_Set("cl_camera_max_pitch", text);
    fprintf(stderr, "Input: converted legacy wrapped camera pitch limits to Euler degrees\n");
}

// What the view and the screen read from input: the pointer, the interface under it, readiness,
// a drag or the gamepad's cursor holding the pointer, the edge-scroll direction.
void ViewPointer(float out[2]) {
    out[0] = mouse.x;
    out[1] = mouse.y;
}
// Mouse-look is not counted here; CL_MouseCaptured is the test that includes it.
bool ViewCursorTaken() { return camera_drag.active || CL_GamepadOwnsPointer(); }
void ViewScroll(int32_t out[2]) {
    float edge[2];
    CL_MouseScroll(edge);
    // The cast drops fractions toward zero, so a direction of 0.5 or -0.5 becomes 0.
    out[0] = static_cast<int32_t>(edge[0]);
    out[1] = static_cast<int32_t>(edge[1]);
}
constexpr cl_view_input_t kViewInput{ViewPointer, CL_SelectBoxHeld, CL_MouseOverGameplayUI, CL_GameplayInputReady,
                                     ViewCursorTaken, ViewScroll};

}  // namespace

// Rebuilds the axis map from the cvars. The map is a snapshot: a changed joy cvar has no effect on
// it until this command runs again.
void CL_JoyAdvancedUpdate_f() {
    // Starts from all zeros, so axes not assigned below stay at JOY_NONE.
    joy_map = {};
    if (Cvar_Integer("joy_advanced", 0)) {
        const char *name = Cvar_String("joy_name", "joystick");
        if (strcmp(name, "joystick") != 0)
            fprintf(stderr, "\n%s configured\n\n", name);
        for (int i = 0; i < JOY_AXES; ++i) {
            char cvar[16];
            snprintf(cvar, sizeof(cvar), "joy_advaxis%d", i);
            const uint32_t value = static_cast<uint32_t>(Cvar_Integer(cvar, 0));
            // The low four bits choose the control and bit 4 marks the axis as relative: 19 is 16
            // + 3, so control 3 (JOY_SIDE), relative.
            joy_map.axes[i] = {value & 15u, static_cast<uint8_t>((value >> 4) & 1u)};
        }
    } else {
        joy_map.axes[0].control = JOY_SIDE;
        joy_map.axes[1].control = JOY_FORWARD;
    }
    for (int i = 0; i < JOY_CONTROLS; ++i) {
        char cvar[32];
        snprintf(cvar, sizeof(cvar), "joy_%sthreshold", kControlNames[i]);
        // Held within 0..1, so a threshold of -0.5 acts as 0 and one of 3 as 1. Sensitivities are
        // not limited, and a negative one is kept.
        joy_map.thresholds[i] = std::fmin(std::fmax(Cvar_Value(cvar, 0.15f), 0.0f), 1.0f);
        snprintf(cvar, sizeof(cvar), "joy_%ssensitivity", kControlNames[i]);
        joy_map.sensitivities[i] = Cvar_Value(cvar, 1.0f);
    }
}

void CL_InitInput() {
    // SDL would otherwise make mouse events out of touches and touches out of the mouse.
    // CL_TouchEvent already imitates the mouse, so a finger would be handled twice.
    SDL_SetHint("SDL_TOUCH_MOUSE_EVENTS", "0");
    SDL_SetHint("SDL_MOUSE_TOUCH_EVENTS", "0");
    fprintf(stderr, "Input initialization.\n");
    RegisterCvars(kGamepadCvars, sizeof(kGamepadCvars) / sizeof(kGamepadCvars[0]));
    // Lets controllers report while the window is not focused.
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    // Failure is not fatal: no controller is opened and the rest of input starts as usual.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) {
        SDL_GameControllerEventState(SDL_ENABLE);
        SDL_JoystickEventState(SDL_ENABLE);
        CL_GamepadOpenAll();
    }
    // The game controller subsystem brings the joystick one up with it. SDL_NumJoysticks is
    // negative on error, which the message shows as 0.
    const int joysticks = SDL_WasInit(SDL_INIT_JOYSTICK) ? SDL_NumJoysticks() : 0;
    fprintf(stderr, "%d joysticks were found.\n", joysticks < 0 ? 0 : joysticks);
    fprintf(stderr, "Input initialized.\n\n");

    Cmd_AddCommand("+select", IN_SelectDown_f);
    Cmd_AddCommand("-select", IN_SelectUp_f);
    Cmd_AddCommand("cmd", Cmd_f);
    Cmd_AddCommand("zoom", CL_Zoom_f);
    Cmd_AddCommand("zoomkey", CL_ZoomKey_f);
    Cmd_AddCommand("zoomdefault", CL_ZoomDefault_f);
    Cmd_AddCommand("messagemode", CL_MessageMode_f);
    Cmd_AddCommand("joy_advancedupdate", CL_JoyAdvancedUpdate_f);
    Cmd_AddCommand("group", CL_Group_f);
    Cmd_AddCommand("+pan", PanDown_f);
    Cmd_AddCommand("-pan", PanUp_f);
    Cmd_AddCommand("+smart", IN_SmartDown_f);
    Cmd_AddCommand("-smart", IN_SmartUp_f);
    Cmd_AddCommand("+camwest", FlagDown_f<&cam_west>);
    Cmd_AddCommand("-camwest", FlagUp_f<&cam_west>);
    Cmd_AddCommand("+cameast", FlagDown_f<&cam_east>);
    Cmd_AddCommand("-cameast", FlagUp_f<&cam_east>);
    Cmd_AddCommand("+camnorth", FlagDown_f<&cam_north>);
    Cmd_AddCommand("-camnorth", FlagUp_f<&cam_north>);
    Cmd_AddCommand("+camsouth", FlagDown_f<&cam_south>);
    Cmd_AddCommand("-camsouth", FlagUp_f<&cam_south>);
    Cmd_AddCommand("camera", CL_Camera_f);
    // The gamepad role commands share one handler, so it has to tell them apart by the command's
    // own name.
    for (const char *name : kGamepadRoleCommands)
        Cmd_AddCommand(name, CL_GamepadCommand_f);
    const char *ui_test = getenv("QLM_UI_TEST");
    if (ui_test && strcmp(ui_test, "1") == 0)
        Cmd_AddCommand("click_at", ClickAt_f);
    Cmd_AddCommand("+attack", IN_AttackDown_f);
    Cmd_AddCommand("-attack", IN_AttackUp_f);
    Cmd_AddCommand("+look", LookDown_f);
    Cmd_AddCommand("-look", LookUp_f);
    Cmd_AddCommand("+forward", MoveDown_f<1>);
    Cmd_AddCommand("-forward", MoveUp_f<1>);
    Cmd_AddCommand("+back", MoveDown_f<2>);
    Cmd_AddCommand("-back", MoveUp_f<2>);
    Cmd_AddCommand("+moveleft", MoveDown_f<4>);
    Cmd_AddCommand("-moveleft", MoveUp_f<4>);
    Cmd_AddCommand("+moveright", MoveDown_f<8>);
    Cmd_AddCommand("-moveright", MoveUp_f<8>);
    Cmd_AddCommand("+entityoverlaya", FlagDown_f<&overlay_a>);
    Cmd_AddCommand("-entityoverlaya", FlagUp_f<&overlay_a>);
    Cmd_AddCommand("+entityoverlayb", FlagDown_f<&overlay_b>);
    Cmd_AddCommand("-entityoverlayb", FlagUp_f<&overlay_b>);
    Cmd_AddCommand("+entityoverlayall", OverlayAllDown_f);
    Cmd_AddCommand("-entityoverlayall", OverlayAllUp_f);
    RegisterCvars(kInputCvars, sizeof(kInputCvars) / sizeof(kInputCvars[0]));
    CL_JoyAdvancedUpdate_f();
    ConvertLegacyPitchLimits();
    // Passes the address of a namespace constant, which stays valid for the whole process.
    V_SetInputHooks(&kViewInput);
    CL_InitSelection();
}

// True when the world may take input: the window is focused, keys go to the game, the client is
// active, and no interface state or modal window is in the way. Handlers ask this at each press,
// and drags ask again later because the answer can change while a button is held.
bool CL_GameplayInputReady() {
    if (!input.focused || cls.key_dest != key_game || cls.state != ca_active || cl.frame.ps.client_ui_state != 0)
        return false;
    // A filled layer 9 or 8 blocks the world unless uiflags has the bit of the same number: 1 << 9
    // is 0x200 and 1 << 8 is 0x100.
    if (cl.layer_buffers[9] && !(cl.frame.ps.uiflags & 0x200))
        return false;
    if (cl.layer_buffers[8] && !(cl.frame.ps.uiflags & 0x100))
        return false;
    return !CL_WindowModalActive();
}

// Has an effect only while keys go to the game, so text input started for the menu, console or
// chat is left alone.
void CL_SetTransientTextInput(bool on) {
    if (cls.key_dest != key_game || !SDL_WasInit(SDL_INIT_VIDEO))
        return;
    if (on)
        SDL_StartTextInput();
    else
        SDL_StopTextInput();
}

void CL_SetGameplayInput() {
    if (cls.key_dest != key_game)
        fprintf(stderr, "CL_SetGameplayInput: switching key_dest %u -> key_game\n", cls.key_dest);
    // Set before the call below, which returns without doing anything under another destination.
    cls.key_dest = key_game;
    CL_SetTransientTextInput(CL_WindowTextInputActive());
}

void CL_GameplayInputOn() { CL_SetGameplayInput(); }

void CL_SetGameplayBindings() {
    CL_SetGameplayInput();
    cls.netchan.remote_address.type = NA_LOOPBACK;
}

bool CL_MouseCaptured() { return camera_drag.active || input.look; }
bool CL_MouseOverGameplayUI() { return SCR_LayoutHitTest(mouse.x, mouse.y) || CL_WindowMouseOver(mouse.x, mouse.y); }
bool CL_EntityOverlayAllHeld() { return overlay_all_keys != 0; }

// Combines the held overlay buttons into bits 23 to 25. 0x3800000 is all three; otherwise the
// first button or the default cvar gives bit 23 and the second gives bit 24.
uint32_t CL_EntityOverlayMask() {
    if (CL_EntityOverlayAllHeld())
        return 0x3800000u;
    uint32_t mask = (overlay_a || Cvar_Integer("cl_entity_overlay_default", 0) != 0) ? 1u << 23 : 0u;
    return mask | (static_cast<uint32_t>(overlay_b) << 24);
}

// The view's entity of that number carries the marker bit 5 of its flags' low byte (its renderfx).
bool CL_HoverTargetMarked(uint32_t entity) {
    // An entity the view does not hold counts as unmarked.
    refentity_t drawn;
    return V_FindEntity(entity, &drawn) && (drawn.flags & 0x20);
}

int CL_FirstSelectedEntity() { return cl.selection_count ? cl.selection[0] : 0; }

void CL_ClientCommand(const char *text) { CL_WriteStringCommand(text); }

void CL_ClientInput(const client_input_t *record) {
    sizebuf_t *reliable = Netchan_Reliable(&cls.netchan);
    MSG_Message message(reliable);
    MSG_WriteByte(reliable, clc_input);
    MSG_WriteInput(reliable, record);
}

void CL_ResetInput() { IN_ResetInput(false); }

// Brings held input to rest. Mouse-button keys still owed a release are not covered:
// IN_ReleaseMouseButtonKeys handles those.
void IN_ResetInput(bool keep_stick) {
    // Must come before sent_move is cleared below. The zeroed record tells the server that
    // movement ended; without it the last mask sent would stand.
    if (input.sent_move != 0 && cls.state == ca_active) {
        client_input_t stop{};
        stop.kind = INPUT_MOVE;
        CL_ClientInput(&stop);
    }
    overlay_b = 0;
    input.move = 0;
    input.sent_move = 0;
    overlay_a = 0;
    overlay_all_keys = 0;
    cl.view_override.pending = 0;
    cl.camera_override.pending = 0;
    CL_ClearSmartPress();
    // A pan motion may still be pending; CL_FlushPan drops it when it finds no active drag.
    camera_drag.active = 0;
    input.armed = 0;
    input.look = 0;
    input.last_click_entity = 0;
    input.last_click_time = 0;
    cam_west = cam_east = cam_north = cam_south = 0;
    // Held commands get their "-" forms before the gamepad state that remembers them is reset.
    CL_GamepadReleaseHeld(CL_Ticks());
    CL_GamepadReset(keep_stick);
    minimap_drag_active = 0;
    CL_ClearSelectionBox();
    cl.hover_entity = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO))
        SDL_SetRelativeMouseMode(SDL_FALSE);
}

void CL_FlushPan() {
    if (!pan_motion.pending)
        return;
    pan_motion.pending = 0;
    if (!camera_drag.active)
        return;
    // Readiness may have been lost after the motion was stored; the drag then ends instead of
    // moving the camera behind an interface.
    if (!CL_GameplayInputReady()) {
        camera_drag.active = 0;
        return;
    }
    float hit[3];
    // Moves the camera by anchor minus hit, which brings the grabbed point back under the pointer:
    // with the anchor at x 100, the hit at 130 and the origin at 500, the camera goes to 470. Only
    // x and y change. On a miss it stays put and the drag goes on.
    if (CL_TraceDrag(pan_motion.x, pan_motion.y, hit))
        CL_SetCameraPosition(cl.refdef.view.origin[0] + camera_drag.anchor[0] - hit[0],
                             cl.refdef.view.origin[1] + camera_drag.anchor[1] - hit[1]);
}

// Picks the entity under the pointer, filters it, stores it, then picks the cursor. When the world
// is not ready or interface lies under the pointer, the entity stays 0, which clears the previous
// hover.
void CL_UpdateHover(float x, float y) {
    uint32_t entity = 0;
    if (CL_GameplayInputReady() && !CL_MouseOverGameplayUI() && cl_renderer_ready && re.R_PickEntity &&
        !re.R_PickEntity(CL_InputView(), static_cast<int>(x), static_cast<int>(y), &entity))
        entity = 0;
    if (entity && Cvar_Integer("cl_hover_health_only", 1)) {
        // The number is checked against the array's size before it is used as an index; one out of
        // range counts as showing no health.
        const entity_state_t *s = entity < static_cast<uint32_t>(MAX_EDICTS) ? &cl.entities[entity].current : nullptr;
        // Needs a model, a nonzero stats[1], flag 0x80 clear, and one of: a name, flag 0x100 or
        // flag 0x8000.
        const bool shows_health = s && s->model != 0 && s->stats[1] != 0 && !(s->flags & 0x80) &&
                                  (s->name != 0 || (s->flags & 0x100) || (s->flags & 0x8000));
        if (!shows_health)
            entity = 0;
    }
    cl.hover_entity = entity;
    if (!Cvar_Integer("cl_context_cursor", 0) || !SDL_WasInit(SDL_INIT_VIDEO))
        return;
    // The cursors are made on first use and kept in input. Each is tested by itself, so after a
    // partial failure the next call creates just the missing ones.
    if (!input.cursor_arrow || !input.cursor_target || !input.cursor_hand) {
        if (!input.cursor_arrow)
            input.cursor_arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        if (!input.cursor_target)
            input.cursor_target = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
        if (!input.cursor_hand)
            input.cursor_hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
        if (!input.cursor_arrow || !input.cursor_target || !input.cursor_hand) {
            Com_Error(0, "Input cursor creation failed: %s", SDL_GetError());
            return;
        }
    }
    // Arrow over nothing, crosshair over an entity the view marked, hand over any other entity.
    SDL_SetCursor(!entity                         ? input.cursor_arrow
                  : CL_HoverTargetMarked(entity) ? input.cursor_target
                                                 : input.cursor_hand);
}

const refdef_t *CL_InputView() { return &cl.refdef; }
