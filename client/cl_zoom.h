// Zoom policy and the camera answers of the client: the range of zoom distances with the loaded
// map's overrides, zooming by commands and pinches, the camera preference record and commands.
#pragma once

struct camera_zoom_t {
    float min;
    float default_;  // `default` in the record; a keyword here
    float max;
};

inline constexpr float CAMERA_ZOOM_MIN = 1250.0f;
inline constexpr float CAMERA_ZOOM_MAX = 3000.0f;
inline constexpr float CAMERA_DEFAULT_PREF = 1650.0f;
inline constexpr float CAMERA_MAX_PREF = 3000.0f;
inline constexpr int CAMERA_DEFAULT_VALUES = 10;

camera_zoom_t VR_CameraZoomPolicy(float default_pref, float max_pref);
// Zooms to the distance when gameplay input is ready; pointer_check refuses it over the interface.
void CL_ApplyPlayerZoom(float distance, bool pointer_check);
void CL_SendCameraPreference();

// The client's answers about the game's camera.
bool CL_GameCameraZoomPolicy(camera_zoom_t *out, float default_pref, float max_pref);
bool CL_GameCameraPreferences(float *default_pref, float *max_pref);
bool CL_GameDefaultCamera(float out[CAMERA_DEFAULT_VALUES]);
bool CL_GameCameraUsesWorldUp();
int CL_GameCanvasPolicy();
