// Three-component vectors of the shared math module (libquade).
#pragma once

extern "C" {

// out = v turned by radians about the unit axis (right-handed); out may be v.
void Vector3_rotateAroundAxis(float out[3], const float v[3], const float axis[3], float radians);
}
