// Least forms of what input hands to later work: windows, layouts and the gamepad. Nothing here
// takes an event or claims a result; the gamepad's commands say that they are not available yet.
#include "client/cl_input.h"

#include <cstdio>

#include "common/cmd.h"

namespace {

// Pointer and text-focus questions go to callbacks in one shared table, and a missing callback
// answers false, as if nothing were there. The table is a zero-initialised global, so it starts
// empty, and CL_SetInputHooks replaces it whole. The other functions answer with constants: no
// modal window, no gamepad, a centred stick and no event taken.
cl_input_hooks_t hooks;

void NotAvailable() { fprintf(stderr, "%s: not available yet\n", Cmd_Argv(0)); }

}  // namespace

// The table is copied, so the caller's struct may go away afterwards. Null restores the empty
// table, and a partly filled table drops the hooks it leaves out.
void CL_SetInputHooks(const cl_input_hooks_t *h) { hooks = h ? *h : cl_input_hooks_t{}; }

bool CL_WindowMouseEventWithMods(int kind, float x, float y, int buttons, int mods) {
    return hooks.window_mouse && hooks.window_mouse(kind, x, y, buttons, mods);
}
bool SCR_LayoutMouseEvent(const layout_mouse_event_t *event) { return hooks.layout_mouse && hooks.layout_mouse(event); }
bool SCR_LayoutHitTest(float x, float y) { return hooks.layout_hit && hooks.layout_hit(x, y); }
bool CL_WindowMouseOver(float x, float y) { return hooks.window_over && hooks.window_over(x, y); }
bool CL_WindowModalActive() { return false; }
bool CL_WindowFlagOpen(uint32_t) { return false; }
bool CL_WindowTextInputActive() { return hooks.window_text_focus && hooks.window_text_focus(); }
bool CL_WindowEditRepeat(int, int) { return false; }
bool CL_WindowTextInput(const char *) { return false; }

bool CL_GamepadEvent(const SDL_Event *) { return false; }
bool CL_GamepadModal() { return false; }
bool CL_GamepadOwnsPointer() { return false; }
bool CL_GamepadRadialActive() { return false; }
bool CL_GamepadAReleasePending() { return false; }
void CL_GamepadClearRelease(bool *cancel) { *cancel = false; }
void CL_GamepadStick(float out[2], bool *fast_pan) {
    // Both outputs are written even without a gamepad, so the caller need not set them first.
    out[0] = out[1] = 0;
    *fast_pan = false;
}
bool CL_GamepadControllerOpen() { return false; }
int CL_GamepadOpenAll() { return 0; }
void CL_GamepadFrame(float) {}
void CL_GamepadReleaseHeld(uint32_t) {}
void CL_GamepadReset(bool) {}
void CL_GamepadCommand_f() { NotAvailable(); }
bool CL_GamepadRole(int, bool, int, uint32_t) { return false; }
void CL_GamepadClearZoom() {}

void SCR_LayoutClampSelectionRect(cl_select_box_t *) {}
