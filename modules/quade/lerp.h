// Scalar interpolation of the shared math module (libquade).
#pragma once

extern "C" {

// a + (b - a) * t.
float LerpNumber(float a, float b, float t);
}
