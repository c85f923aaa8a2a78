// 4 x 4 matrices and quaternions of the shared math module (libquade), bound by name.
// Matrices are column-major float[16] (element (row r, column c) at [c * 4 + r]) in the usual
// clip-space conventions: eye space looks down -z, clip w is -z_eye, depth maps to -1..1.
#pragma once

extern "C" {

void Matrix4_identity(float out[16]);
// out = a x b; out may alias either input.
void Matrix4_multiply(float out[16], const float a[16], const float b[16]);
// False, and out the identity, when m is singular.
bool Matrix4_inverse(float out[16], const float m[16]);
void Matrix4_perspective(float out[16], float fovy_degrees, float aspect, float znear, float zfar);
void Matrix4_orthographic(float out[16], float left, float right, float bottom, float top, float znear, float zfar);
// The view from eye towards target; an up parallel to the line of sight falls back to +y.
void Matrix4_lookAt(float out[16], const float eye[3], const float target[3], const float up[3]);
void Matrix4_translation(float out[16], float x, float y, float z);
void Matrix4_rotationZ(float out[16], float radians);
void Matrix4_fromQuaternion(float out[16], const float q[4]);
// out = m x (v, w).
void Matrix4_transform(float out[4], const float m[16], const float v[3], float w);

// Quaternions are (x, y, z, w), unit length.
// Euler order 5: angles (a0, a1, a2) in degrees turn about x by a0, then about y by a1, then about
// z by a2, all about the fixed axes: q = qz(a2) * qy(a1) * qx(a0).
void Quaternion_fromEulerOrder5(float out[4], const float degrees[3]);
// Spherical interpolation along the shorter arc; nearly equal rotations interpolate linearly.
void Quaternion_slerp(float out[4], const float a[4], const float b[4], float t);
}
