// The event pass: every pending SDL event becomes key presses for the bindings, pointer events for
// windows, layouts and the menu, text for the console or the chat line; then the movement record
// and the camera scroll. One pass per client frame; it allocates nothing.
#include "client/cl_input.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "client/cl_camera.h"
#include "client/cl_chat.h"
#include "client/cl_minimap.h"
#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/client.h"
#include "client/con_console.h"
#include "client/key_bindings.h"
#include "common/cmd.h"
#include "common/cvar.h"

namespace {

// Runs one input pass: CL_InputPass takes events from a source until it is empty or a quit
// arrives, and HandleEvent decides whether each goes to the gamepad, the loading screen, a
// cinematic, the touch recogniser or Dispatch. Keys and buttons reach the bindings through RunKey;
// pointer events are also offered to windows first and layouts second. Pans, pinches and the hover
// are gathered during the events and applied once afterwards, followed by the movement record and
// camera scroll. The cinematic and loading flags are sampled at the start and hold for the whole
// pass. This limit caps the time one movement record can claim after a stall.
constexpr uint32_t kMaxSampleMs = 250;

// Per-pass state.
bool pass_cinematic;      // a cinematic plays (sampled once per pass)
bool pass_loading_wait;   // the loading screen waits for a key
bool pass_motion;         // a motion event was handled while active
float pass_motion_at[2];  // its position, for the hover
bool was_cinematic;       // a cinematic played during the previous pass
bool not_ready_reset;     // the reset of this not-ready period has run

bool Active() { return cls.state == ca_active; }
// Offers the pointer to the menu only when it holds the keys and supplies a mouse handler.
bool MenuTakesPointer() { return cl.frame.ps.client_ui_state != 1 && cls.key_dest == key_menu && menu.M_MouseEvent; }

// Key numbers below 256 that a key code of 256 and above may not take by its low byte.
constexpr bool OwnedKeyNumber(int n) {
    // The gaps are 65 to 90 and 150 to 199, among others: SDL reports letter keys by their
    // lowercase codes, so the uppercase numbers are free for other keys.
    return n == 8 || n == 9 || n == 13 || n == 27 || (n >= 32 && n <= 64) || (n >= 91 && n <= 149) ||
           (n >= 200 && n <= 252);
}

// Runs the bound command at once, so its effects, such as a new key_dest, are in place before the
// next event is routed. Keys numbered -1 are dropped.
void RunKey(int key, int mods, bool down, uint32_t time) {
    if (key < 0)
        return;
    Key_Event(key, mods, down, time);
    Cbuf_Execute();
}

// Mouse events carry no modifiers, so the current keyboard state is asked. Key -1 keeps the Alt
// bit.
int CurrentMods() { return CL_KeyMods(static_cast<uint16_t>(SDL_GetModState()), -1); }

void KeyDown(const SDL_KeyboardEvent &e) {
    const int32_t sym = e.keysym.sym;
    const int key = CL_KeyNumber(sym);
    const int mods = CL_KeyMods(e.keysym.mod, key);
    // Chat comes before the backquote test, so that key goes to the chat line and does not open
    // the console. Chat and console take SDL's code, not the key number.
    if (cls.key_dest == key_message) {
        CL_ChatKey(sym);
        return;
    }
    if (sym == SDLK_BACKQUOTE) {
        CON_ToggleConsole();
        return;
    }
    if (cls.key_dest == key_console) {
        CON_KeyEvent(sym, true);
        return;
    }
    if (cls.key_dest == key_game) {
        // Repeats do not reach the bindings in the game, or a held key would run its command over
        // and over; they serve editing in a window with text focus.
        if (e.repeat) {
            if (CL_WindowTextInputActive())
                CL_WindowEditRepeat(key, mods);
            return;
        }
        // The minimap has first call on a key, and one it takes does not reach the bindings.
        if (key >= 0 && CL_MinimapKeyEvent(key, false))
            return;
        RunKey(key, mods, true, e.timestamp);
        return;
    }
    // Unlike the game, the menu gets repeats too.
    if (cls.key_dest == key_menu)
        RunKey(key, mods, true, e.timestamp);
}

void KeyUp(const SDL_KeyboardEvent &e) {
    const int32_t sym = e.keysym.sym;
    // The event's modifiers are those left after this release.
    if ((sym == SDLK_LSHIFT || sym == SDLK_RSHIFT) && Active() && !(e.keysym.mod & KMOD_SHIFT))
        CL_ClientCommand("orderqueuerelease");
    // The console gets no releases, and the backquote's press was not passed to the bindings, so
    // its release is not either.
    if (cls.key_dest == key_console || sym == SDLK_BACKQUOTE)
        return;
    const int key = CL_KeyNumber(sym);
    // Releases are passed on even while chat is open, so a key held when it opened is still
    // reported as let go.
    RunKey(key, CL_KeyMods(e.keysym.mod, key), false, e.timestamp);
}

void TextInput(const SDL_TextInputEvent &e) {
    if (cls.key_dest == key_message)
        CL_ChatTextInput(e.text);
    else if (cls.key_dest == key_console)
        CON_TextInput(e.text);
    else if (Active() && cls.key_dest == key_game)
        CL_WindowTextInput(e.text);
    else if (cl.frame.ps.client_ui_state != 1 && cls.key_dest == key_menu && menu.M_TextInput)
        menu.M_TextInput(e.text);
}

// Updates the pointer, offers the motion to the interface, then drives mouse-look, pans, the
// minimap drag and the selection box. While the client is not active, only the menu can get it.
void Motion(const SDL_MouseMotionEvent &e, bool from_touch) {
    mouse.x = static_cast<float>(e.x);
    mouse.y = static_cast<float>(e.y);
    input.from_touch = from_touch;
    const int mods = CurrentMods();
    if (!Active()) {
        if (MenuTakesPointer())
            menu.M_MouseEvent(0, e.x, e.y, 0, mods);
        return;
    }
    if (!CL_WindowMouseEventWithMods(0, mouse.x, mouse.y, 0, mods)) {
        const layout_mouse_event_t event{0, mouse.x, mouse.y, 0, (mods & 1) != 0};
        SCR_LayoutMouseEvent(&event);
    }
    // Noted ahead of the returns below, so the hover is refreshed, or cleared, even when the world
    // does not take this motion.
    pass_motion = true;
    pass_motion_at[0] = mouse.x;
    pass_motion_at[1] = mouse.y;
    if (CL_TouchTwoFingerActive())
        return;
    const bool ready = CL_GameplayInputReady();
    if (!ready) {
        // A drag must not resume when readiness returns, so drags and the selection box end here.
        camera_drag.active = 0;
        minimap_drag_active = 0;
        CL_ClearSelectionBox();
        cl.hover_entity = 0;
        return;
    }
    if (input.look) {
        const float speed = Cvar_Value("cl_mouse_speed", 0.18f);
        input.look_delta[0] += static_cast<float>(e.xrel);
        input.look_delta[1] += static_cast<float>(e.yrel);
        float angles[3] = {cl.refdef.view.angles[0], cl.refdef.view.angles[1], cl.refdef.view.angles[2]};
        // Works on deltas because the pointer stands still in relative mode. At speed 0.18 a move
        // of 50 turns 9 degrees; from -175 that gives -184, which wraps to 176.
        angles[2] = std::remainder(angles[2] - static_cast<float>(e.xrel) * speed, 360.0f);
        // Wrapped before clamping: a pitch of 350 counts as -10, where the clamp alone would snap
        // it to the upper limit. From 80, a move of 50 gives 89, held to 85 by the default limit.
        const float pitch = std::remainder(angles[0], 360.0f) + static_cast<float>(e.yrel) * speed;
        angles[0] = std::fmin(std::fmax(pitch, Cvar_Value("cl_camera_min_pitch", -85)),
                              Cvar_Value("cl_camera_max_pitch", 85));
        CL_SendView(angles, cl.refdef.view.distance);
    }
    // Stored for CL_FlushPan, which traces once per pass however many motions arrive.
    if (camera_drag.active)
        pan_motion = {1, mouse.x, mouse.y};
    CL_UpdateMinimapDrag(mouse.x, mouse.y);
    // With a limit of one entity a box has no use, so it is not updated.
    if (Cvar_Integer("cl_selection_limit", 64) > 1)
        CL_SelectionBoxMotion(mouse.x, mouse.y);
}

int ButtonKey(uint8_t button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return K_MOUSE1;
    case SDL_BUTTON_RIGHT: return K_MOUSE2;
    case SDL_BUTTON_MIDDLE: return K_MOUSE3;
    default: return 0;
    }
}

// Sends the button's key to the bindings first, then offers the event to the menu, or to windows
// and layouts. The binding therefore runs even when a window takes the click; only mouse.click is
// withheld.
void Button(const SDL_MouseButtonEvent &e, bool down) {
    if (e.which != SDL_TOUCH_MOUSEID)  // the recogniser keeps only real buttons
        CL_TouchMarkButton(e.button, down);
    mouse.x = static_cast<float>(e.x);
    mouse.y = static_cast<float>(e.y);
    const int mods = CurrentMods();
    if (down && e.button >= 1 && e.button <= 3 && cls.key_dest != key_console) {
        // Recorded before the key runs, so a bound command that leads to IN_ReleaseMouseButtonKeys
        // finds this button held.
        mouse_button_keys[e.button] = static_cast<uint8_t>(ButtonKey(e.button));
        RunKey(ButtonKey(e.button), mods, true, e.timestamp);
    } else if (!down && e.button < MOUSE_BUTTON_KEYS && mouse_button_keys[e.button] && cls.key_dest != key_console) {
        // Sends the key stored at the press and clears the slot first, so the release cannot be
        // sent twice. The size test keeps buttons numbered 8 and up out of the table.
        const int key = mouse_button_keys[e.button];
        mouse_button_keys[e.button] = 0;
        RunKey(key, mods, false, e.timestamp);
    }
    mouse.button = down ? e.button : 0;
    const int kind = down ? 1 : 2;
    if (!Active()) {
        if (MenuTakesPointer())
            menu.M_MouseEvent(kind, e.x, e.y, e.button, mods);
        return;
    }
    if (CL_WindowMouseEventWithMods(kind, mouse.x, mouse.y, e.button, mods))
        return;
    const layout_mouse_event_t event{kind, mouse.x, mouse.y, e.button, (mods & 1) != 0};
    if (SCR_LayoutMouseEvent(&event))
        return;
    if (e.button == SDL_BUTTON_LEFT)
        mouse.click = down ? 1 : 2;
    else if (e.button == SDL_BUTTON_RIGHT)
        mouse.click = down ? 4 : 5;
}

void Wheel(const SDL_MouseWheelEvent &e) {
    // A wheel event is handled at the pointer's current place, asked from SDL unless a touch is
    // driving the pointer.
    if (!CL_TouchPointerDown()) {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        mouse.x = static_cast<float>(x);
        mouse.y = static_cast<float>(y);
    }
    // Flipped devices report reversed signs; undoing that makes a positive step mean up in both
    // cases.
    const int flip = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
    const int vertical = e.y * flip, horizontal = e.x * flip;
    mouse.wheel += vertical;
    const int mods = CurrentMods();
    // Packs both directions into one number, horizontal in the low 16 bits: horizontal -1 with
    // vertical 2 gives 0x2FFFF. The shift is done unsigned so a negative count is well defined.
    const int detail = static_cast<int>((static_cast<uint32_t>(horizontal) & 0xFFFFu) | (static_cast<uint32_t>(vertical) << 16));
    if (!Active()) {
        if (MenuTakesPointer())
            menu.M_MouseEvent(3, static_cast<int>(mouse.x), static_cast<int>(mouse.y), detail, mods);
        return;
    }
    const bool window = CL_WindowMouseEventWithMods(3, mouse.x, mouse.y, detail, mods);
    if (!window) {
        const layout_mouse_event_t event{3, mouse.x, mouse.y, detail, (mods & 1) != 0};
        SCR_LayoutMouseEvent(&event);
    }
    if (window || cls.key_dest == key_console)
        return;
    const int key = vertical > 0 ? K_MWHEELUP : K_MWHEELDOWN;
    // Each step is a full press and release, so three steps run the binding three times. A purely
    // horizontal turn has no steps and sends no key.
    for (int i = 0, steps = std::abs(vertical); i < steps; ++i) {
        RunKey(key, mods, true, e.timestamp);
        RunKey(key, mods, false, e.timestamp);
    }
}

// Marks mouse events that SDL derived from touch, and real motions and buttons while the
// recogniser holds the left button, so the two sources do not mix.
bool TouchMouseEvent(const SDL_Event &e) {
    switch (e.type) {
    case SDL_MOUSEMOTION: return e.motion.which == SDL_TOUCH_MOUSEID || CL_TouchHoldsLeft();
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.which == SDL_TOUCH_MOUSEID || CL_TouchHoldsLeft();
    case SDL_MOUSEWHEEL: return e.wheel.which == SDL_TOUCH_MOUSEID;
    default: return false;
    }
}

// Step 8: one event, real or imitated by the touch recogniser.
void Dispatch(const SDL_Event &e, bool from_touch) {
    // The recogniser's own events skip this test; otherwise they would be thrown away with SDL's.
    if (!from_touch && TouchMouseEvent(e))
        return;
    switch (e.type) {
    case SDL_WINDOWEVENT: CL_WindowEvent(&e); break;
    case SDL_KEYDOWN: KeyDown(e.key); break;
    case SDL_KEYUP: KeyUp(e.key); break;
    case SDL_TEXTINPUT: TextInput(e.text); break;
    case SDL_MOUSEMOTION: Motion(e.motion, from_touch); break;
    case SDL_MOUSEBUTTONDOWN: Button(e.button, true); break;
    case SDL_MOUSEBUTTONUP: Button(e.button, false); break;
    case SDL_MOUSEWHEEL: Wheel(e.wheel); break;
    default: break;
    }
}

bool FingerEvent(uint32_t type) { return type == SDL_FINGERDOWN || type == SDL_FINGERUP || type == SDL_FINGERMOTION; }

// Steps 2 to 8 for one polled event; false ends the pass.
bool HandleEvent(SDL_Event &e) {
    if (e.type == SDL_QUIT) {
        Cmd_ExecuteString("quit");
        return false;
    }
    // The gamepad comes ahead of the loading and cinematic tests, so it sees events during both.
    if (CL_GamepadEvent(&e))
        return true;
    if (e.type == SDL_MOUSEBUTTONUP) {
        // The pending release is settled even if the event is dropped just below. A cancelled one
        // moves to (-1, -1), outside the window, so the release does not land on what lies under
        // the pointer.
        if (e.button.which == GAMEPAD_MOUSE_ID && e.button.button == SDL_BUTTON_LEFT && CL_GamepadAReleasePending()) {
            bool cancel = false;
            CL_GamepadClearRelease(&cancel);
            if (cancel)
                e.button.x = e.button.y = -1;
        }
        if (pass_cinematic || pass_loading_wait)
            return true;
    }
    if (pass_loading_wait) {
        // A new key press, click or touch continues; a repeat does not, so a key held down from
        // before cannot skip the wait.
        if ((e.type == SDL_FINGERDOWN || e.type == SDL_MOUSEBUTTONDOWN || (e.type == SDL_KEYDOWN && !e.key.repeat)))
            CL_ContinueLoading(e.common.timestamp);
        else if (e.type == SDL_WINDOWEVENT)
            CL_WindowEvent(&e);
        // Other events are swallowed, and so is the rest of this pass, since the flag was sampled
        // at its start.
        return true;
    }
    if (e.type == SDL_MOUSEMOTION && CL_GamepadRadialActive())
        return true;
    // A cinematic lets keys and window events through; motion only keeps the pointer current, and
    // clicks, wheel, text and touches are dropped.
    if (pass_cinematic) {
        if (e.type == SDL_WINDOWEVENT) {
            CL_WindowEvent(&e);
        } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            const int key = CL_KeyNumber(e.key.keysym.sym);
            RunKey(key, CL_KeyMods(e.key.keysym.mod, key), e.type == SDL_KEYDOWN, e.key.timestamp);
        } else if (e.type == SDL_MOUSEMOTION) {
            mouse.x = static_cast<float>(e.motion.x);
            mouse.y = static_cast<float>(e.motion.y);
        }
        return true;
    }
    if (FingerEvent(e.type)) {
        SDL_Event imitated[2];
        const int count = CL_TouchEvent(&e, imitated);
        // The count is also held to the array's size of two.
        for (int i = 0; i < count && i < 2; ++i)
            Dispatch(imitated[i], true);
        return true;
    }
    Dispatch(e, false);
    return true;
}

void MovementSample(uint32_t ticks) {
    // The first sample has no predecessor and reports 0 ms. Unsigned subtraction stays right when
    // the tick counter wraps, and a gap of 1000 ms is reported as 250.
    const uint32_t ms = input.sample_ms == 0 ? 0 : std::min(ticks - input.sample_ms, kMaxSampleMs);
    input.sample_ms = ticks;
    if (!CL_GameplayInputReady()) {
        // Resets once when readiness is lost, not on each frame of the wait. The stick is spared
        // when the window has focus and a gamepad mode is the cause.
        if (!not_ready_reset) {
            not_ready_reset = true;
            IN_ResetInput(input.focused && CL_GamepadModal());
        }
        CL_GamepadFrame(static_cast<float>(ms) / 1000.0f);
        return;
    }
    not_ready_reset = false;
    uint32_t mask = input.move;
    // Holding attack or select together with mouse-look walks forward when the cvar allows it.
    if (Cvar_Integer("cl_move_mouse", 0) && input.armed && input.look)
        mask |= 1;
    // An empty mask is still sent once after a nonzero one: masks 1, 1, 0, 0 send three records,
    // the last of them the stop.
    if (mask || input.sent_move) {
        client_input_t record{};
        record.kind = INPUT_MOVE;
        record.words[0] = mask;
        record.words[1] = ms;
        CL_ClientInput(&record);
    }
    input.sent_move = mask;
    CL_GamepadFrame(static_cast<float>(ms) / 1000.0f);
}

// Reports no event until SDL's event subsystem runs, so a pass without it simply finds nothing.
bool PollSDL(SDL_Event *event, void *) { return SDL_WasInit(SDL_INIT_EVENTS) && SDL_PollEvent(event); }

}  // namespace

// Codes below 256 stand for themselves, F1 to F12 become 128 to 139, and named keys get fixed
// numbers. Others fall back on their low byte: Pause ends in 72, which is free, and becomes 72;
// left Shift ends in 225, which is owned, and gives -1.
int CL_KeyNumber(int32_t sym) {
    if (sym >= 0 && sym < 256)
        return sym;
    if (sym >= SDLK_F1 && sym <= SDLK_F12)
        return 128 + (sym - SDLK_F1);
    switch (sym) {
    case SDLK_UP: return 140;
    case SDLK_DOWN: return 141;
    case SDLK_LEFT: return 142;
    case SDLK_RIGHT: return 143;
    case SDLK_PAGEUP: return 144;
    case SDLK_PAGEDOWN: return 145;
    case SDLK_HOME: return 146;
    case SDLK_END: return 147;
    case SDLK_KP_ENTER: return 13;
    case SDLK_LALT: return K_LALT;
    case SDLK_RALT: return K_RALT;
    default: break;
    }
    const int low = sym & 0xFF;
    return OwnedKeyNumber(low) ? -1 : low;
}

int CL_KeyMods(uint16_t sdl_mods, int key) {
    int mods = ((sdl_mods & KMOD_SHIFT) ? 1 : 0) | ((sdl_mods & KMOD_CTRL) ? 2 : 0) | ((sdl_mods & KMOD_ALT) ? 4 : 0);
    // An Alt key does not count as its own modifier, so its press and its release look alike to
    // the bindings.
    if (key == K_LALT || key == K_RALT)
        mods &= ~4;
    return mods;
}

void IN_SetFocused(bool focused) { input.focused = focused; }
bool IN_Focused() { return input.focused != 0; }
// Collects system events into SDL's queue without handling them; they wait for the next pass.
void IN_PumpOnly() {
    if (SDL_WasInit(SDL_INIT_EVENTS))
        SDL_PumpEvents();
}
void IN_StartTextInput() {
    if (SDL_WasInit(SDL_INIT_VIDEO) && !SDL_IsTextInputActive())
        SDL_StartTextInput();
}

// Sends a release for each button key still owed one, running its commands before the next, then
// drops pending pans, pinches and touches. A later real release finds its slot empty and sends
// nothing.
void IN_ReleaseMouseButtonKeys(uint32_t time, bool bypass_cinematic) {
    for (int button = 0; button < MOUSE_BUTTON_KEYS; ++button) {
        if (!mouse_button_keys[button])
            continue;
        const int key = mouse_button_keys[button];
        if (bypass_cinematic)
            Key_ReleaseBinding(key, 0, time);
        else
            Key_Event(key, 0, false, time);
        Cbuf_Execute();
    }
    pan_motion = {};
    pinch_motion = {};
    CL_TouchClear();
    memset(mouse_button_keys, 0, sizeof(mouse_button_keys));
}
void IN_ReleaseMouseButtonKeys(uint32_t time) { IN_ReleaseMouseButtonKeys(time, false); }

void IN_Frame() { CL_Input(); }
void CL_Input() { CL_InputPass(PollSDL, nullptr); }

void CL_InputPass(cl_event_source_t next, void *context) {
    // Click and wheel describe a single pass, so they start at zero; mouse.button lasts across
    // passes.
    mouse.click = 0;
    mouse.wheel = 0;
    pass_cinematic = CL_MoviePlaying() || CL_ModelCinematicPlaying();
    pass_loading_wait = cl.loading_wait != 0;
    pass_motion = false;
    // Runs on the first pass of a cinematic alone; later passes find was_cinematic set.
    if (pass_cinematic && !was_cinematic) {
        // Releases are dropped while it plays: let go of held input now, as focus loss does.
        CL_ResetInput();
        IN_ReleaseMouseButtonKeys(CL_Ticks(), true);
    }
    was_cinematic = pass_cinematic;

    SDL_Event event;
    while (next(&event, context)) {
        // A quit stops the reading of events, but the steps below still run for this pass.
        if (!HandleEvent(event))
            break;
    }

    CL_FlushPan();
    if (pinch_motion.pending) {
        // Cleared before the call, so a pinch is applied once.
        pinch_motion.pending = 0;
        CL_FlushPinch(pinch_motion.factor);
    }
    // Picks once, at the last motion, after the pan and pinch have been applied.
    if (pass_motion && Active())
        CL_UpdateHover(pass_motion_at[0], pass_motion_at[1]);
    // One reading serves both steps, so movement and camera scroll agree on the time.
    const uint32_t ticks = CL_Ticks();
    MovementSample(ticks);
    CL_CameraScroll(ticks);
}
