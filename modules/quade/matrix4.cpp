// Matrices and quaternions of the shared math module: the view's camera, projection and light
// transforms. Kept in float throughout, as the renderer consumes them.
#include "matrix4.h"

#include <cmath>
#include <cstring>

namespace {

// Radians per degree, so 180 * kDegrees is pi. The half-angle users multiply by a further 0.5.
constexpr float kDegrees = 3.14159265358979323846f / 180.0f;

// Scales v to unit length in place. A zero vector stays zero, because dividing by its length would
// fill it with NaN.
void Normalise(float v[3]) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

// Right-handed cross product, x cross y giving z. The components are written as they are computed,
// so out must not overlap a or b.
void Cross(float out[3], const float a[3], const float b[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Hamilton product a * b in (x, y, z, w) order; as a rotation it turns by b first and then by a.
// The result is held in locals until the end, so out may be either input.
void QuaternionMultiply(float out[4], const float a[4], const float b[4]) {
    const float x = a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1];
    const float y = a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0];
    const float z = a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3];
    const float w = a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2];
    out[0] = x, out[1] = y, out[2] = z, out[3] = w;
}

}  // namespace

extern "C" {

void Matrix4_identity(float out[16]) {
    memset(out, 0, 16 * sizeof(float));
    out[0] = out[5] = out[10] = out[15] = 1;
}

// Column c of the result is a applied to column c of b, so on a column vector the product applies
// b first and a second.
void Matrix4_multiply(float out[16], const float a[16], const float b[16]) {
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            r[c * 4 + row] = a[row] * b[c * 4] + a[4 + row] * b[c * 4 + 1] + a[8 + row] * b[c * 4 + 2] +
                             a[12 + row] * b[c * 4 + 3];
    // Writing out only now is what lets it alias a or b, since every element of r needs a whole
    // row of a and a whole column of b.
    memcpy(out, r, sizeof(r));
}

// Inverts through the adjugate: inv collects the signed 3 x 3 cofactors, already transposed, and
// each is divided by the determinant. For a diagonal of 2, 2, 2, 1, inv[0] is 4 and det is 8,
// which gives 0.5. Since out is written only after m has been read in full, the two may be the
// same array.
bool Matrix4_inverse(float out[16], const float m[16]) {
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Row 0 of the adjugate times column 0 of m is the determinant, so the cofactors above are
    // reused instead of expanding it again.
    const float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    // An infinite or NaN determinant, from overflow or bad elements, is treated like a singular
    // matrix, so the caller gets the identity and not NaN elements.
    if (det == 0 || !std::isfinite(det)) {
        Matrix4_identity(out);
        return false;
    }
    for (int i = 0; i < 16; ++i)
        out[i] = inv[i] / det;
    return true;
}

// Builds a symmetric frustum, with fovy_degrees as the full vertical angle. With near 1 and far 3,
// out[10] is -2 and out[14] is -3: a point at z = -1 gets clip z -1 and w 1, depth -1, while z =
// -3 gets 3 and 3, depth 1.
void Matrix4_perspective(float out[16], float fovy_degrees, float aspect, float znear, float zfar) {
    memset(out, 0, 16 * sizeof(float));
    // Cotangent of half the view angle: 90 degrees gives 1, and a narrower angle gives a larger
    // scale.
    const float f = 1.0f / std::tan(fovy_degrees * kDegrees * 0.5f);
    // A zero aspect is treated as 1, which avoids the division.
    out[0] = aspect != 0 ? f / aspect : f;
    out[5] = f;
    // Negative when zfar lies beyond znear. If the planes coincide, the fallbacks below avoid
    // dividing by zero.
    const float depth = znear - zfar;
    out[10] = depth != 0 ? (zfar + znear) / depth : -1;
    // Copies -z into clip w for the perspective divide; out[15] has to stay 0 for this, as the
    // memset left it.
    out[11] = -1;
    out[14] = depth != 0 ? 2 * zfar * znear / depth : 0;
}

void Matrix4_orthographic(float out[16], float left, float right, float bottom, float top, float znear, float zfar) {
    memset(out, 0, 16 * sizeof(float));
    out[0] = 2 / (right - left);
    out[5] = 2 / (top - bottom);
    out[10] = -2 / (zfar - znear);
    out[12] = -(right + left) / (right - left);
    out[13] = -(top + bottom) / (top - bottom);
    out[14] = -(zfar + znear) / (zfar - znear);
    out[15] = 1;
}

// Builds the axes s (right), u (up) and f (forward), then writes them as the rows of the rotation.
// For an eye at (0, 0, 5) looking at the origin with +y up, s is +x, u is +y and out[14] is -5,
// which puts the target 5 units down -z.
void Matrix4_lookAt(float out[16], const float eye[3], const float target[3], const float up[3]) {
    float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    Normalise(f);
    float s[3];
    Cross(s, f, up);
    // The length is tested before Normalise, which would stretch the rounding noise of a nearly
    // parallel up into an arbitrary unit axis.
    if (s[0] * s[0] + s[1] * s[1] + s[2] * s[2] < 1e-12f) {
        const float fallback[3] = {0, 1, 0};
        Cross(s, f, fallback);
    }
    Normalise(s);
    float u[3];
    // s and f are perpendicular unit vectors here, so u has unit length without another Normalise.
    Cross(u, s, f);
    Matrix4_identity(out);
    out[0] = s[0], out[4] = s[1], out[8] = s[2];
    out[1] = u[0], out[5] = u[1], out[9] = u[2];
    out[2] = -f[0], out[6] = -f[1], out[10] = -f[2];
    // The translation is minus the eye measured along each row, so the eye itself maps to the
    // origin. The third term is positive because its row is already -f.
    out[12] = -(s[0] * eye[0] + s[1] * eye[1] + s[2] * eye[2]);
    out[13] = -(u[0] * eye[0] + u[1] * eye[1] + u[2] * eye[2]);
    out[14] = f[0] * eye[0] + f[1] * eye[1] + f[2] * eye[2];
}

void Matrix4_translation(float out[16], float x, float y, float z) {
    Matrix4_identity(out);
    out[12] = x, out[13] = y, out[14] = z;
}

// A positive angle turns +x towards +y: at a quarter turn column 0 becomes (0, 1).
void Matrix4_rotationZ(float out[16], float radians) {
    Matrix4_identity(out);
    const float c = std::cos(radians), s = std::sin(radians);
    out[0] = c, out[1] = s, out[4] = -s, out[5] = c;
}

// Expects a unit quaternion; another length would mix scaling and skew into the result. q and -q
// give the same matrix, since every term is a product of two components. A quarter turn about z,
// (0, 0, 0.7071, 0.7071), gives out[0] = 0 and out[1] = 1, matching Matrix4_rotationZ.
void Matrix4_fromQuaternion(float out[16], const float q[4]) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    Matrix4_identity(out);
    out[0] = 1 - 2 * (y * y + z * z);
    out[1] = 2 * (x * y + z * w);
    out[2] = 2 * (x * z - y * w);
    out[4] = 2 * (x * y - z * w);
    out[5] = 1 - 2 * (x * x + z * z);
    out[6] = 2 * (y * z + x * w);
    out[8] = 2 * (x * z + y * w);
    out[9] = 2 * (y * z - x * w);
    out[10] = 1 - 2 * (x * x + y * y);
}

// A w of 1 moves a point with the translation column, and 0 turns a direction without it. The
// result is not divided by its w, which a projection leaves to the caller.
void Matrix4_transform(float out[4], const float m[16], const float v[3], float w) {
    float r[4];
    for (int row = 0; row < 4; ++row)
        r[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * w;
    memcpy(out, r, sizeof(r));
}

void Quaternion_fromEulerOrder5(float out[4], const float degrees[3]) {
    // Quaternions hold the sine and cosine of half the angle, so 90 degrees about x becomes
    // (0.7071, 0, 0, 0.7071).
    const float hx = degrees[0] * kDegrees * 0.5f, hy = degrees[1] * kDegrees * 0.5f,
                hz = degrees[2] * kDegrees * 0.5f;
    const float qx[4] = {std::sin(hx), 0, 0, std::cos(hx)};
    const float qy[4] = {0, std::sin(hy), 0, std::cos(hy)};
    const float qz[4] = {0, 0, std::sin(hz), std::cos(hz)};
    float zy[4];
    QuaternionMultiply(zy, qz, qy);
    QuaternionMultiply(out, zy, qx);
}

// Weights a and b by sines of the angle between them, so the turn advances evenly with t. At 60
// degrees and t = 0.5 both weights are 0.577. t is not clamped.
void Quaternion_slerp(float out[4], const float a[4], const float b[4], float t) {
    float target[4] = {b[0], b[1], b[2], b[3]};
    float cosine = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    // b and -b are the same rotation, so negating the copy when the dot product is negative
    // selects the shorter arc.
    if (cosine < 0) {
        cosine = -cosine;
        for (float &v : target)
            v = -v;
    }
    float wa = 1 - t, wb = t;
    // Close to 1 the sine nears zero and would spoil the division, and rounding can push the
    // cosine past 1, where acos gives NaN. The plain 1 - t and t weights serve there.
    if (cosine < 0.9995f) {
        const float angle = std::acos(cosine);
        const float sine = std::sin(angle);
        wa = std::sin((1 - t) * angle) / sine;
        wb = std::sin(t * angle) / sine;
    }
    float length = 0;
    for (int i = 0; i < 4; ++i) {
        out[i] = wa * a[i] + wb * target[i];
        length += out[i] * out[i];
    }
    // The linear weights cut across the arc and shorten the result, so it is brought back to unit
    // length.
    length = std::sqrt(length);
    if (length > 0)
        for (int i = 0; i < 4; ++i)
            out[i] /= length;
}
}
