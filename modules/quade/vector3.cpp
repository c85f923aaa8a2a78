// Three-component vectors of the shared math module.
// Rotation by Rodrigues' formula in double, so a quarter turn of an axis vector lands within float rounding.
#include "vector3.h"

#include <cmath>

extern "C" void Vector3_rotateAroundAxis(float out[3], const float v[3], const float axis[3], float radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    const double x = v[0], y = v[1], z = v[2];
    const double kx = axis[0], ky = axis[1], kz = axis[2];
    const double dot = kx * x + ky * y + kz * z;
    const double cx = ky * z - kz * y, cy = kz * x - kx * z, cz = kx * y - ky * x;
    out[0] = static_cast<float>(x * c + cx * s + kx * dot * (1 - c));
    out[1] = static_cast<float>(y * c + cy * s + ky * dot * (1 - c));
    out[2] = static_cast<float>(z * c + cz * s + kz * dot * (1 - c));
}
