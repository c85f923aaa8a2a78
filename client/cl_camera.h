// Moving the camera from the client: clamping a target to the map, predicting its height on the
// terrain, the camera and view records sent to the server, and scrolling by keys, edges and stick.
#pragma once

#include <cstdint>

void CL_SetCameraPosition(float x, float y);
void CL_SendView(const float angles[3], float distance);
void CL_ClampCameraPosition(float *x, float *y);
void CL_PredictCameraPosition(float x, float y);
// Screen-edge scroll direction of the pointer, (0, 0) when edge scrolling does not apply.
void CL_MouseScroll(float out[2]);
// One scroll step at the given ticks: keys, stick and edges move the camera.
void CL_CameraScroll(uint32_t ticks);
void CL_CameraScrollRestart();  // the next step is a first one (dt 0)
