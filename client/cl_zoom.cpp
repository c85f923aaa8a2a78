// Zoom policy and the camera answers of the client: the distance range from the player's wishes
// and the loaded map's overrides, zoom by command, key and pinch, the preference record sent with
// "begin", and the camera command. The server owns the camera; these only ask for a view.
#include "client/cl_zoom.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_camera.h"
#include "client/cl_input.h"
#include "client/cl_state.h"
#include "client/client.h"
#include "common/cmodel.h"
#include "common/cmd.h"
#include "common/cvar.h"

namespace {

// Map information flags and the format that first carries the camera words.
constexpr uint32_t kFormatWithCamera = 32;
// Each bit says that one word of the map's extra array is meant to be used: extra[0] for the
// default distance, extra[1] for the maximum, extra[2] for the minimum.
constexpr uint32_t kMapDefaultDistance = 0x100000;
constexpr uint32_t kMapMaxDistance = 0x200000;
constexpr uint32_t kMapMinDistance = 0x400000;
constexpr int kExpandCenterCanvas = 2;
constexpr float kMaxPinchExponent = 4.0f;
constexpr float kPinchDeadBand = 0.0001f;

// The result lies in 1250 to 3000 for any input. fmax returns its other operand when one is NaN,
// so a NaN becomes 1250.
float ClampDistance(float d) { return std::fmin(std::fmax(d, CAMERA_ZOOM_MIN), CAMERA_ZOOM_MAX); }

// A preference cvar that is absent, not finite or negative reads as its fallback.
float Preference(const char *name, float fallback) {
    // Zero passes as a valid wish here; ClampDistance later raises it to 1250.
    const float v = Cvar_Value(name, fallback);
    return std::isfinite(v) && v >= 0 ? v : fallback;
}

// Worked out anew on each call, so a changed cvar or a newly loaded map counts from the next zoom
// on.
camera_zoom_t PlayerPolicy() {
    float d = CAMERA_DEFAULT_PREF, m = CAMERA_MAX_PREF;
    CL_GameCameraPreferences(&d, &m);
    return VR_CameraZoomPolicy(d, m);
}

// Positive steps bring the camera closer: with zoom_speed 100, two steps from 1650 ask for 1450.
// No argument means one step, and text that is not a number reads as 0 and keeps the distance.
void Zoom(bool pointer_check) {
    const float steps = Cmd_Argc() > 1 ? static_cast<float>(atof(Cmd_Argv(1))) : 1.0f;
    CL_ApplyPlayerZoom(cl.refdef.view.distance - steps * Cvar_Value("zoom_speed", 1.0f), pointer_check);
}

// The command line as typed, without leading blanks.
const char *WholeLine() {
    // The result points into current_command and is no copy. Using the line itself keeps the typed
    // quoting and spacing, which joining the arguments again would lose.
    const char *line = current_command ? current_command : "";
    while (*line && Cmd_IsSpace(*line))
        ++line;
    return line;
}

}  // namespace

// Keeps min <= default <= max in every result. Map values replace the player's wishes, but they
// are held to the same fixed limits.
camera_zoom_t VR_CameraZoomPolicy(float default_pref, float max_pref) {
    float d = ClampDistance(default_pref);
    const float m = ClampDistance(max_pref);
    // A default above the wished maximum raises the maximum: 2500 and 2000 give a range up to
    // 2500. The map's own maximum is applied later and may lower it again, taking the default down
    // with it.
    float max = std::fmax(d, m);
    const cm_mapinfo_t &info = world.info;
    if (info.format_version >= kFormatWithCamera) {
        if (info.flags & kMapDefaultDistance)
            d = ClampDistance(static_cast<float>(info.extra[0]));
        if (info.flags & kMapMaxDistance)
            max = ClampDistance(static_cast<float>(info.extra[1]));
        const float map_min = static_cast<float>(info.extra[2]);
        // The minimum counts only in formats above 32. One below 1250, or NaN, leaves the fixed
        // floor in place.
        if (info.format_version != kFormatWithCamera && (info.flags & kMapMinDistance) && map_min >= CAMERA_ZOOM_MIN) {
            const float min = std::fmin(map_min, CAMERA_ZOOM_MAX);
            // The minimum wins over a smaller maximum: 2800 against 2000 gives 2800 for all three
            // values.
            max = std::fmax(min, max);
            return {min, std::fmax(min, std::fmin(max, d)), max};
        }
    }
    return {CAMERA_ZOOM_MIN, std::fmin(max, d), max};
}

void CL_ApplyPlayerZoom(float distance, bool pointer_check) {
    if (!CL_GameplayInputReady() || (pointer_check && CL_MouseOverGameplayUI()) || !std::isfinite(distance))
        return;
    const camera_zoom_t zoom = PlayerPolicy();
    if (zoom.min < zoom.max)
        distance = std::fmin(std::fmax(distance, zoom.min), zoom.max);
    // The floor of 0 matters only when the range was not applied because its ends are equal; a
    // clamped distance is at least 1250.
    CL_SendView(cl.refdef.view.angles, distance < 0 ? 0 : distance);
}

void CL_FlushPinch(float factor) {
    // Cleared before the checks, so a pinch that is dropped below is not counted again by a later
    // flush.
    pinch_motion.pending = 0;
    if (std::fabs(factor - 1.0f) <= kPinchDeadBand)
        return;
    const float s = Cvar_Value("cl_touch_pinch_sensitivity", 1.0f);
    if (!std::isfinite(s) || !std::isfinite(factor) || factor <= 0 || s <= 0)
        return;
    // As an exponent, the sensitivity gives the same total however a pinch is split between
    // flushes. A factor of 1.1 at sensitivity 2 multiplies by 1.21, taking 1650 to 1996.5; a
    // sensitivity of 10 acts as 4.
    const float exponent = std::fmin(s, kMaxPinchExponent);
    CL_ApplyPlayerZoom(cl.refdef.view.distance * std::pow(factor, exponent), false);
}

// Sends the wishes as the cvars hold them, neither clamped nor adjusted to the map.
void CL_SendCameraPreference() {
    float d = 0, m = 0;
    if (!CL_GameCameraPreferences(&d, &m) || !std::isfinite(d) || !std::isfinite(m) || d < 0 || m < 0)
        return;
    client_input_t record{};
    record.kind = INPUT_CAMERA_PREFS;
    record.values[0] = d;
    record.values[1] = m;
    CL_ClientInput(&record);
}

bool CL_GameCameraZoomPolicy(camera_zoom_t *out, float default_pref, float max_pref) {
    if (!out)
        return false;
    *out = VR_CameraZoomPolicy(default_pref, max_pref);
    return true;
}

bool CL_GameCameraPreferences(float *default_pref, float *max_pref) {
    if (!default_pref || !max_pref)
        return false;
    *default_pref = Preference("vth_camera_default_distance", CAMERA_DEFAULT_PREF);
    *max_pref = Preference("vth_camera_max_distance", CAMERA_MAX_PREF);
    return true;
}

bool CL_GameDefaultCamera(float out[CAMERA_DEFAULT_VALUES]) {
    if (!out)
        return false;
    // The distance starts from the built-in preferences, not the player's cvars, though the map
    // may still override it. The list must keep ten entries, since a shorter one would be filled
    // up with zeros silently.
    const float values[CAMERA_DEFAULT_VALUES] = {
        0, 0, 0, VR_CameraZoomPolicy(CAMERA_DEFAULT_PREF, CAMERA_MAX_PREF).default_, 326, 0, 50, 100, 5000, 0};
    memcpy(out, values, sizeof(values));
    return true;
}

bool CL_GameCameraUsesWorldUp() { return true; }
int CL_GameCanvasPolicy() { return kExpandCenterCanvas; }

// The command is refused while the pointer is over the interface; the key version below works
// there too.
void CL_Zoom_f() { Zoom(true); }
void CL_ZoomKey_f() { Zoom(false); }

// Gamepad zoom is cleared even when input is not ready. The default already lies within the range,
// so it is sent without going through CL_ApplyPlayerZoom.
void CL_ZoomDefault_f() {
    CL_GamepadClearZoom();
    if (CL_GameplayInputReady())
        CL_SendView(cl.refdef.view.angles, PlayerPolicy().default_);
}

void CL_Camera_f() {
    const int argc = Cmd_Argc();
    const char *what = argc > 1 ? Cmd_Argv(1) : "";
    if (strcmp(what, "edge") == 0) {
        // A missing value or an extra argument becomes the empty string, which fails both
        // comparisons and prints the usage line.
        const char *value = argc == 3 ? Cmd_Argv(2) : "";
        if (strcmp(value, "0") == 0 || strcmp(value, "1") == 0)
            Cvar_Set("cl_camera_edge_scroll", value);
        else
            fprintf(stderr, "usage: camera edge <0|1>\n");
        return;
    }
    // The game module moves the camera itself: the line goes to it as typed.
    if ((strcmp(what, "move") == 0 && argc == 4) || (strcmp(what, "selected") == 0 && argc == 2)) {
        // The counts include the command name, so "camera move 10 20" has four. The coordinates
        // are passed on unchecked.
        CL_ClientCommand(WholeLine());
        return;
    }
    fprintf(stderr, "usage: camera <move <x> <y>|edge <0|1>|selected>\n");
}
