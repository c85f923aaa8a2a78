// Scalar interpolation of the shared math module.
// Kept in the a + (b - a) * t form so t == 0 gives a exactly.
#include "lerp.h"

extern "C" float LerpNumber(float a, float b, float t) { return a + (b - a) * t; }
