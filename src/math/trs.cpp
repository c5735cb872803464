/*
 * Converts between column-major matrices and translation, rotation and scale parts, which act in
 * the order scale, rotation, translation.
 */
#include "math/matrix.h"

#include <cstdio>

void TRS::decompose(const mat4a& m)
{
    t = vec3(m.m[12], m.m[13], m.m[14]);
    vec3 c0(m.m[0], m.m[1], m.m[2]);
    vec3 c1(m.m[4], m.m[5], m.m[6]);
    vec3 c2(m.m[8], m.m[9], m.m[10]);
    // The scale is uniform: the longest column sets it for all three axes.
    float k = ::max(length(c0), ::max(length(c1), length(c2)));
    s = vec3(k, k, k);
    // Columns of length zero carry no rotation, so the identity stands in and the division by k is
    // skipped.
    r = k != 0.0f ? normalize(quat4::createFromRotationMat3(c0 / k, c1 / k, c2 / k)) : quat4::identity();
}

void TRS::toMatrix(mat4a* out) const
{
    out->rotation(r);
    float* m = out->m;
    for (int i = 0; i < 3; ++i) {
        m[i] *= s.x;
        m[4 + i] *= s.y;
        m[8 + i] *= s.z;
    }
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
}

void TRS::debug() const
{
    printf("TRS\n");
    printf("\tT: ");
    t.debug();
    printf("\tR: ");
    r.debug();
    printf("\tS: ");
    s.debug();
}

TRS& operator+=(TRS& a, const TRS& b)
{
    a.t += b.t;
    a.s += b.s;
    a.r += b.r;
    return a;
}

bool operator!=(const TRS& a, const TRS& b)
{
    return a.t != b.t || a.s != b.s || a.r != b.r;
}

TRS invert(const TRS& x)
{
    TRS out;
    out.s = vec3(1.0f / x.s.x, 1.0f / x.s.y, 1.0f / x.s.z);
    out.r = invert(x.r);
    // With s = 2, t = (4, 0, 0) and no rotation this gives (-2, 0, 0). It relies on a uniform
    // scale, which commutes with the rotation.
    out.t = out.r.rotate(-out.s * x.t);
    return out;
}
