/*
 * Builds quaternions from text, an axis and angle, a matrix or a viewing direction, and rotates
 * and blends with them. Both look functions pass the vectors of lookFrame to
 * createFromRotationMat3 as columns, each in its own order. Nothing here normalizes a quaternion,
 * so callers supply unit ones.
 */
#include "math/matrix.h"

#include <cstdio>

quat4::quat4(const char* text)
{
    math_parseFloats(text, &x, 4);
}

quat4 quat4::axisAngle(const vec3& axis, float angle)
{
    // Half the angle goes in because rotate applies the quaternion twice, once on each side. The
    // result has unit length when axis has.
    float h = angle * 0.5f;
    float s = (float)std::sin((double)h);
    return quat4(axis.x * s, axis.y * s, axis.z * s, (float)std::cos((double)h));
}

// Picks the largest of the trace and the three diagonal elements so the
// square root stays away from zero. Ties skip a branch: the comparisons are
// strict.
quat4 quat4::createFromRotationMat3(const vec3& c0, const vec3& c1, const vec3& c2)
{
    const vec3* col[3] = {&c0, &c1, &c2};
    auto m = [&](int r, int k) { return (*col[k])[r]; };
    float trace = m(0, 0) + m(1, 1) + m(2, 2);
    if (trace > 0.0f) {
        // S is four times w: the identity has trace 3, so S = 2 * sqrt(4) = 4 and w = 1.
        float S = (float)(2.0 * std::sqrt((double)(trace + 1.0f)));
        return quat4((m(2, 1) - m(1, 2)) / S, (m(0, 2) - m(2, 0)) / S, (m(1, 0) - m(0, 1)) / S, S / 4.0f);
    }
    if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        float S = (float)(2.0 * std::sqrt((double)(1.0f + m(0, 0) - m(1, 1) - m(2, 2))));
        return quat4(S / 4.0f, (m(0, 1) + m(1, 0)) / S, (m(0, 2) + m(2, 0)) / S, (m(2, 1) - m(1, 2)) / S);
    }
    if (m(1, 1) > m(2, 2)) {
        float S = (float)(2.0 * std::sqrt((double)(1.0f + m(1, 1) - m(0, 0) - m(2, 2))));
        return quat4((m(0, 1) + m(1, 0)) / S, S / 4.0f, (m(1, 2) + m(2, 1)) / S, (m(0, 2) - m(2, 0)) / S);
    }
    float S = (float)(2.0 * std::sqrt((double)(1.0f + m(2, 2) - m(0, 0) - m(1, 1))));
    return quat4((m(0, 2) + m(2, 0)) / S, (m(1, 2) + m(2, 1)) / S, S / 4.0f, (m(1, 0) - m(0, 1)) / S);
}

namespace {

// The orthonormal frame of a look rotation: forward f, right r, up u.
void lookFrame(const vec3& direction, const vec3& up, vec3* f, vec3* r, vec3* u)
{
    *f = normalize(direction);
    // up must not be parallel to direction, or the cross product below is zero and right has no
    // direction.
    vec3 u0 = normalize(up);
    *r = normalize(cross(u0, *f));
    *u = cross(*f, *r);
}

} // namespace

quat4 quat4::createLookAt(const vec3& direction, const vec3& up)
{
    vec3 f, r, u;
    lookFrame(direction, up, &f, &r, &u);
    return createFromRotationMat3(r, u, f);
}

void quat4::doubleLookAt(double* out, const double* direction, const double* up)
{
    createLookAt(vec3(direction), vec3(up)).copyToDoubleArray(out);
}

void quat4_look_at(quat4* out, const vec3& direction, const vec3& up)
{
    // With f as first column the matrix turns +x onto direction; the conjugate reverses that and
    // turns direction onto +x.
    vec3 f, r, u;
    lookFrame(direction, up, &f, &r, &u);
    *out = conjugate(quat4::createFromRotationMat3(f, r, u));
}

vec3 quat4::rotate(const vec3& v) const
{
    // A quaternion that is not of unit length would also scale v, by its squared length.
    quat4 p = *this * quat4(v, 0.0f);
    quat4 out = p * conjugate(*this);
    return vec3(out.x, out.y, out.z);
}

quat4 quat4::slerp(const quat4& q1, const quat4& q2in, float t)
{
    quat4 q2 = q2in;
    double c = dot(q1, q2);
    // Take the short way round.
    if (c < 0.0) {
        q2 = q2 * -1.0f;
        c = dot(q1, q2);
    }
    // Rounding can push the dot product of equal unit quaternions past 1, where acos gives NaN.
    if (c >= 1.0) return q1;
    double theta = std::acos(c);
    double s = std::sqrt(1.0 - c * c);
    // Too close to divide by the sine: average instead.
    if (std::fabs(s) < 0.001) return q1 * 0.5f + q2 * 0.5f;
    float a = (float)(std::sin((1.0 - t) * theta) / s);
    float b = (float)(std::sin(t * theta) / s);
    return q1 * a + q2 * b;
}

void quat4::debug() const
{
    const double pi = 3.141592653589793;
    float theta = (float)(2.0 * std::acos((double)w));
    double s = std::sin((double)theta);
    printf("quat4: %f %f %f %f ", x, y, z, w);
    printf("as deg axis angle (%f,%f,%f) deg: %f\n", x / s, y / s, z / s, 180.0 * theta / pi);
}
