#include "math/matrix.h"

#include <cstdio>

dualquat4 conjugate(const dualquat4& a)
{
    return dualquat4(conjugate(a.real), conjugate(a.dual));
}

dualquat4 normalize(const dualquat4& a)
{
    float n = (float)(1.0 / std::sqrt((double)dot(a.real, a.real)));
    return dualquat4(a.real * n, a.dual * n);
}

// The operand order of the dual part's products matters: quaternion
// products do not commute.
dualquat4 operator*(const dualquat4& a, const dualquat4& b)
{
    return dualquat4(a.real * b.real, b.dual * a.real + b.real * a.dual);
}

dualquat4 operator*(const dualquat4& a, float s)
{
    return dualquat4(a.real * s, a.dual * s);
}

mat4a dualquat4::matrix() const
{
    dualquat4 q = normalize(*this);
    float x = q.real.x, y = q.real.y, z = q.real.z, w = q.real.w;
    quat4 t = (q.dual * 2.0f) * conjugate(q.real);
    return mat4a(vec3(x * x + w * w - y * y - z * z, 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y),
                 vec3(2 * x * y - 2 * w * z, y * y + w * w - x * x - z * z, 2 * y * z + 2 * w * x),
                 vec3(2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, z * z + w * w - x * x - y * y),
                 vec3(t.x, t.y, t.z));
}

// Screw interpolation: the relative transform d = a^-1 * b is turned into an
// axis n, angle, pitch and moment m, and a * (the screw scaled by t) is the
// result. Equal operands have no axis, so the result is non-finite.
dualquat4 dualquat4::slerp(dualquat4 a, dualquat4 b, float t)
{
    printf("\tfrom: ");
    a.debug();
    printf("\tto  : ");
    b.debug();
    if (dot(a.real, b.real) < 0.0f) b = b * -1.0f;

    dualquat4 d = conjugate(a) * b;
    printf("\tdiff: ");
    d.debug();
    vec3 vr(d.real.x, d.real.y, d.real.z);
    vec3 vd(d.dual.x, d.dual.y, d.dual.z);
    printf("\tvr: ");
    vr.debug();
    printf("\tvd: ");
    vd.debug();

    float inv = (float)(1.0 / std::sqrt((double)dot(vr, vr)));
    vec3 n = vr * inv;
    float pitch = -2.0f * d.dual.w * inv;
    vec3 m = (vd - n * pitch * d.real.w * 0.5f) * inv;

    float h = (float)(2.0 * std::acos((double)d.real.w)) * t * 0.5f;
    float sinH = (float)std::sin((double)h);
    float cosH = (float)std::cos((double)h);
    dualquat4 aux(quat4(n * sinH, cosH),
                  quat4(sinH * m + (pitch * t * 0.5f * cosH) * n, pitch * t * -0.5f * sinH));
    printf("\taux-debug: ");
    aux.debug();
    return a * aux;
}

void dualquat4::debug() const
{
    printf("dualquat4: (%f,%f,%f,%f)  (%f,%f,%f,%f)\n", real.x, real.y, real.z, real.w, dual.x, dual.y,
           dual.z, dual.w);
}
