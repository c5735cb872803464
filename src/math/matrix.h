#pragma once

// The engine's math types: plain float aggregates copied by value.
//
// Conventions every function here keeps:
// - Matrices are column-major: row r, column c is float 4c + r (3c + r for a
//   mat3). Vectors are columns multiplied on the right (M * v); the
//   translation of a 4x4 transform is in floats 12, 13 and 14.
// - A mat4a keeps its last row (floats 3, 7, 11, 15) at 0, 0, 0, 1: every
//   builder and product below writes it so, whatever the operands hold.
// - Quaternions are x, y, z, w with the scalar last; the identity is
//   (0, 0, 0, 1). Angles are radians.
// - Square roots and trigonometry run in double and are stored back as float.
// - Nothing checks for zero lengths, singular matrices or non-finite values:
//   the IEEE result comes back, and NaN compares as different everywhere.
// - Default constructors leave the components uninitialised; callers that
//   need a value set one (identity(), init(), ...).
//
// The small operations are inline because they run per vertex, per particle
// and per entity; the larger builders live in mat.cpp, quat.cpp, trs.cpp,
// box.cpp and dualquat.cpp.

#include "TQAssert.h"

#include <cmath>

struct mat4a;
struct quat4;

// Reads up to `count` (at most 16) comma-separated numbers from the first 255
// characters of `text` into out[0..count-1]; every component the text does
// not give is 0. Shared by all the text constructors.
void math_parseFloats(const char* text, float* out, int count);

// ---------------------------------------------------------------- vectors

struct vec2 {
    float x, y;

    vec2() {}
    explicit vec2(float s) : x(s), y(s) {}
    vec2(float x_, float y_) : x(x_), y(y_) {}
    explicit vec2(const char* text);

    void copyToDoubleArray(double* out) const { out[0] = x; out[1] = y; }
    void copyFromDoubleArray(const double* in) { x = (float)in[0]; y = (float)in[1]; }
};

struct vec3 {
    float x, y, z;

    vec3() {}
    explicit vec3(float s) : x(s), y(s), z(s) {}
    vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    explicit vec3(const double* p) : x((float)p[0]), y((float)p[1]), z((float)p[2]) {}
    explicit vec3(const char* text);

    float magnitudeSquared() const { return (x * x + y * y) + z * z; }
    float magnitude() const { return (float)std::sqrt((double)magnitudeSquared()); }
    // A zero vector becomes non-finite.
    void normalize()
    {
        float s = (float)(1.0 / std::sqrt((double)magnitudeSquared()));
        x *= s;
        y *= s;
        z *= s;
    }
    // 0 x, 1 y, 2 z; no range test.
    float& operator[](int i) { return (&x)[i]; }
    const float& operator[](int i) const { return (&x)[i]; }
    bool operator!=(const vec3& o) const { return !(x == o.x && y == o.y && z == o.z); }

    void copyToDoubleArray(double* out) const { out[0] = x; out[1] = y; out[2] = z; }
    void copyFromDoubleArray(const double* in) { x = (float)in[0]; y = (float)in[1]; z = (float)in[2]; }

    void debug() const;
};

struct vec4 {
    float x, y, z, w;

    vec4() {}
    vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    vec4(const vec3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
    explicit vec4(const char* text);

    vec3 xyz() const { return vec3(x, y, z); }

    void copyToDoubleArray(double* out) const { out[0] = x; out[1] = y; out[2] = z; out[3] = w; }
    void copyFromDoubleArray(const double* in)
    {
        x = (float)in[0];
        y = (float)in[1];
        z = (float)in[2];
        w = (float)in[3];
    }
};

// Integer pair for surface and viewport sizes.
struct ivec2 {
    int x, y;

    ivec2() {}
    ivec2(int x_, int y_) : x(x_), y(y_) {}
};

// A second integer pair, kept apart from ivec2 on purpose (edge lists and
// texel positions); the two do not convert into each other.
struct vec2i {
    int x, y;

    vec2i() {}
    vec2i(int x_, int y_) : x(x_), y(y_) {}
};

// ---------------------------------------------------------------- quaternions

struct quat4 {
    float x, y, z, w;

    quat4() {}
    quat4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    quat4(const vec3& v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}
    explicit quat4(const char* text);

    static quat4 identity() { return quat4(0.0f, 0.0f, 0.0f, 1.0f); }
    // (axis * sin(angle / 2), cos(angle / 2)); the axis is not normalised.
    static quat4 axisAngle(const vec3& axis, float angle);
    // From the three columns of a rotation matrix; not normalised.
    static quat4 createFromRotationMat3(const vec3& c0, const vec3& c1, const vec3& c2);
    // Takes +z onto `direction` and +y towards `up` (which must not be
    // parallel to it).
    static quat4 createLookAt(const vec3& direction, const vec3& up);
    // createLookAt on arrays of doubles: out gets x, y, z, w.
    static void doubleLookAt(double* out, const double* direction, const double* up);
    // Spherical interpolation; neither normalised nor clamped in t.
    static quat4 slerp(const quat4& q1, const quat4& q2, float t);

    // q * (v, 0) * q^-1 for a unit q.
    vec3 rotate(const vec3& v) const;

    void copyToDoubleArray(double* out) const { out[0] = x; out[1] = y; out[2] = z; out[3] = w; }
    void copyFromDoubleArray(const double* in)
    {
        x = (float)in[0];
        y = (float)in[1];
        z = (float)in[2];
        w = (float)in[3];
    }

    void debug() const;
};

// Writes the conjugate of the rotation whose columns are (forward, right, up).
void quat4_look_at(quat4* out, const vec3& direction, const vec3& up);

// ---------------------------------------------------------------- matrices

// General 4x4 matrix, four columns.
struct mat4 {
    vec4 c[4];

    mat4() {}
    mat4(const mat4a& m);
    explicit mat4(const char* text);

    float* data() { return &c[0].x; }
    const float* data() const { return &c[0].x; }
    float& operator[](int i) { return data()[i]; }
    const float& operator[](int i) const { return data()[i]; }

    void identity();
    static mat4 createIdentity();
    // Symmetric frustum of half-width a and half-height b on the near plane,
    // looking down -z; depth -1 at the near plane, +1 at the far plane.
    static mat4 createPerspective(float halfWidth, float halfHeight, float near, float far);
    // Note the order: top before bottom.
    static mat4 createOrthographic(float left, float right, float top, float bottom, float near,
                                   float far);

    void copyToDoubleArray(double* out) const;
};

// Affine matrix: same 16-float layout as mat4, last row kept at 0, 0, 0, 1.
struct mat4a {
    float m[16];

    mat4a() {}
    // Columns x, y, z and translation t.
    mat4a(const vec3& x, const vec3& y, const vec3& z, const vec3& t)
    {
        m[0] = x.x; m[1] = x.y; m[2] = x.z; m[3] = 0.0f;
        m[4] = y.x; m[5] = y.y; m[6] = y.z; m[7] = 0.0f;
        m[8] = z.x; m[9] = z.y; m[10] = z.z; m[11] = 0.0f;
        m[12] = t.x; m[13] = t.y; m[14] = t.z; m[15] = 1.0f;
    }

    float* data() { return m; }
    const float* data() const { return m; }
    float& operator[](int i) { return m[i]; }
    const float& operator[](int i) const { return m[i]; }

    void identity();
    static mat4a createIdentity();
    // Identity with translation t.
    void translation(const vec3& t)
    {
        identity();
        m[12] = t.x;
        m[13] = t.y;
        m[14] = t.z;
    }
    // Identity with the diagonal s.
    void scale(const vec3& s)
    {
        identity();
        m[0] = s.x;
        m[5] = s.y;
        m[10] = s.z;
    }
    // The rotation of a unit quaternion (not normalised here), translation 0.
    void rotation(const quat4& q);
    // Note the order: top before bottom.
    static mat4a createOrthographic(float left, float right, float top, float bottom, float near,
                                    float far);

    // The last row is written as 0, 0, 0, 1 whatever is stored.
    void copyToDoubleArray(double* out) const;
    void debug() const;
};

// 3x3 matrix, three columns.
struct mat3 {
    vec3 c[3];

    mat3() {}
    // The upper 3x3 of m (scale kept, translation dropped).
    explicit mat3(const mat4a& m)
    {
        c[0] = vec3(m.m[0], m.m[1], m.m[2]);
        c[1] = vec3(m.m[4], m.m[5], m.m[6]);
        c[2] = vec3(m.m[8], m.m[9], m.m[10]);
    }
    mat3(const vec3& c0, const vec3& c1, const vec3& c2) { c[0] = c0; c[1] = c1; c[2] = c2; }

    float* data() { return &c[0].x; }
    const float* data() const { return &c[0].x; }
    float& operator[](int i) { return data()[i]; }
    const float& operator[](int i) const { return data()[i]; }
};

// Vertex data, packed tables and the 16-float views rely on these layouts.
static_assert(sizeof(vec2) == 2 * sizeof(float), "vec2 must be two packed floats");
static_assert(sizeof(vec3) == 3 * sizeof(float), "vec3 must be three packed floats");
static_assert(sizeof(vec4) == 4 * sizeof(float), "vec4 must be four packed floats");
static_assert(sizeof(quat4) == 4 * sizeof(float), "quat4 must be four packed floats");
static_assert(sizeof(mat3) == 9 * sizeof(float), "mat3 must be nine floats");
static_assert(sizeof(mat4) == 16 * sizeof(float), "mat4 must be sixteen floats");
static_assert(sizeof(mat4a) == 16 * sizeof(float), "mat4a must be sixteen floats");

inline mat4::mat4(const mat4a& m)
{
    for (int i = 0; i < 16; ++i) data()[i] = m.m[i];
}

// ---------------------------------------------------------------- TRS, dual quaternions

// Translation, rotation, per-axis scale; as a matrix T * R * S.
struct TRS {
    vec3 t;
    quat4 r;
    vec3 s;

    TRS() {}

    // The identity transform.
    void init()
    {
        t = vec3(0.0f, 0.0f, 0.0f);
        r = quat4::identity();
        s = vec3(1.0f, 1.0f, 1.0f);
    }
    // All ten floats 0 (r too, so not a rotation): the start of a weighted sum.
    void zero()
    {
        t = vec3(0.0f, 0.0f, 0.0f);
        r = quat4(0.0f, 0.0f, 0.0f, 0.0f);
        s = vec3(0.0f, 0.0f, 0.0f);
    }
    // Keeps a uniform scale, the largest column length.
    void decompose(const mat4a& m);
    void toMatrix(mat4a* out) const;
    void debug() const;
};

// A rigid transform real + e * dual; its translation is the vector part of
// 2 * dual * conjugate(real).
struct dualquat4 {
    quat4 real;
    quat4 dual;

    dualquat4() {}
    dualquat4(const quat4& real_, const quat4& dual_) : real(real_), dual(dual_) {}

    mat4a matrix() const;
    // Screw interpolation; prints a trace of its steps on standard output.
    static dualquat4 slerp(dualquat4 a, dualquat4 b, float t);
    void debug() const;
};

// ---------------------------------------------------------------- boxes, planes

// Axis-aligned box. `valid` is false until the first insertion, which
// replaces both corners; later insertions only grow it.
struct box3 {
    vec3 min;
    vec3 max;
    bool valid;

    box3() {}

    // A placeholder -1..1 box, not yet valid.
    void init()
    {
        min = vec3(-1.0f, -1.0f, -1.0f);
        max = vec3(1.0f, 1.0f, 1.0f);
        valid = false;
    }
    void insert(const vec3& p) { insert(p, p); }
    // Only lo is compared with min and only hi with max.
    void insert(const vec3& lo, const vec3& hi);
    void insertWithMatrix(const mat4a& m, const vec3& lo, const vec3& hi);
    vec3 getSize() const;
    vec3 getCenter() const;
    // Bounding sphere of the box transformed by m; `valid` is not consulted.
    void getMidpointAndRadius(const mat4a& m, vec3* mid, float* radius) const;
    bool operator!=(const box3& o) const;
};

// Plane with unit normal n: the signed distance of p is dot(n, p) + d,
// positive on the side n points to.
struct plane3 {
    vec3 n;
    float d;

    plane3() {}

    void initFromNormalAndPosition(const vec3& normal, const vec3& point);
    float distance(const vec3& p) const;
};

// ---------------------------------------------------------------- vector functions

inline vec2 operator+(const vec2& a, const vec2& b) { return vec2(a.x + b.x, a.y + b.y); }
inline vec2 operator-(const vec2& a, const vec2& b) { return vec2(a.x - b.x, a.y - b.y); }
inline vec2 operator*(const vec2& a, const vec2& b) { return vec2(a.x * b.x, a.y * b.y); }

inline vec3 operator+(const vec3& a, const vec3& b) { return vec3(a.x + b.x, a.y + b.y, a.z + b.z); }
inline vec3 operator-(const vec3& a, const vec3& b) { return vec3(a.x - b.x, a.y - b.y, a.z - b.z); }
inline vec3 operator*(const vec3& a, const vec3& b) { return vec3(a.x * b.x, a.y * b.y, a.z * b.z); }
inline vec3 operator/(const vec3& a, const vec3& b) { return vec3(a.x / b.x, a.y / b.y, a.z / b.z); }
inline vec3 operator-(const vec3& v) { return vec3(-v.x, -v.y, -v.z); }
inline vec3 operator*(const vec3& v, float s) { return vec3(v.x * s, v.y * s, v.z * s); }
inline vec3 operator*(float s, const vec3& v) { return vec3(s * v.x, s * v.y, s * v.z); }
// A division per component, not a multiplication by the reciprocal.
inline vec3 operator/(const vec3& v, float s) { return vec3(v.x / s, v.y / s, v.z / s); }
inline vec3& operator+=(vec3& a, const vec3& b) { a.x += b.x; a.y += b.y; a.z += b.z; return a; }
inline vec3& operator-=(vec3& a, const vec3& b) { a.x -= b.x; a.y -= b.y; a.z -= b.z; return a; }
inline vec3& operator*=(vec3& a, const vec3& b) { a.x *= b.x; a.y *= b.y; a.z *= b.z; return a; }

inline vec4 operator+(const vec4& a, const vec4& b) { return vec4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
inline vec4 operator-(const vec4& a, const vec4& b) { return vec4(a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w); }
inline vec4 operator*(const vec4& a, const vec4& b) { return vec4(a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w); }
inline vec4 operator-(const vec4& v) { return vec4(-v.x, -v.y, -v.z, -v.w); }
inline vec4 operator*(const vec4& v, float s) { return vec4(v.x * s, v.y * s, v.z * s, v.w * s); }
inline vec4 operator*(float s, const vec4& v) { return vec4(s * v.x, s * v.y, s * v.z, s * v.w); }
inline vec4 operator/(const vec4& v, float s) { return vec4(v.x / s, v.y / s, v.z / s, v.w / s); }
inline vec4& operator+=(vec4& a, const vec4& b) { a.x += b.x; a.y += b.y; a.z += b.z; a.w += b.w; return a; }
inline vec4& operator-=(vec4& a, const vec4& b) { a.x -= b.x; a.y -= b.y; a.z -= b.z; a.w -= b.w; return a; }
inline vec4& operator*=(vec4& a, const vec4& b) { a.x *= b.x; a.y *= b.y; a.z *= b.z; a.w *= b.w; return a; }

inline float dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline vec3 cross(const vec3& a, const vec3& b)
{
    return vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
inline float length(const vec3& v) { return v.magnitude(); }
inline vec3 normalize(const vec3& v)
{
    vec3 r = v;
    r.normalize();
    return r;
}

// With a NaN operand these return the second operand when the NaN is first
// and the NaN when it is second: the comparison is false either way.
inline float min(float a, float b) { return a < b ? a : b; }
inline float max(float a, float b) { return a > b ? a : b; }
inline int min(int a, int b) { return a < b ? a : b; }
inline int max(int a, int b) { return b < a ? a : b; }
inline vec3 min(const vec3& a, const vec3& b)
{
    return vec3(a.x > b.x ? b.x : a.x, a.y > b.y ? b.y : a.y, a.z > b.z ? b.z : a.z);
}
inline vec3 max(const vec3& a, const vec3& b)
{
    return vec3(a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y, a.z < b.z ? b.z : a.z);
}
inline vec3 mix(const vec3& a, const vec3& b, float t) { return a * (1.0f - t) + b * t; }
// Halves away from zero.
inline vec3 round(const vec3& v) { return vec3(roundf(v.x), roundf(v.y), roundf(v.z)); }
// Clamps to [0, 1]; a NaN passes through.
inline float saturate(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// ---------------------------------------------------------------- quaternion functions

// Hamilton product: a * b rotates by b first, then by a.
inline quat4 operator*(const quat4& a, const quat4& b)
{
    return quat4(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                 a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
                 a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
                 a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}
inline quat4 operator*(const quat4& q, float s) { return quat4(q.x * s, q.y * s, q.z * s, q.w * s); }
inline quat4 operator+(const quat4& a, const quat4& b) { return quat4(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w); }
inline quat4& operator+=(quat4& a, const quat4& b) { a.x += b.x; a.y += b.y; a.z += b.z; a.w += b.w; return a; }
inline bool operator!=(const quat4& a, const quat4& b)
{
    return !(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w);
}
inline float dot(const quat4& a, const quat4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
inline quat4 normalize(const quat4& q)
{
    float len = (float)std::sqrt((double)dot(q, q));
    return quat4(q.x / len, q.y / len, q.z / len, q.w / len);
}
inline quat4 conjugate(const quat4& q) { return quat4(-q.x, -q.y, -q.z, q.w); }
// The conjugate: the inverse only of a unit quaternion.
inline quat4 invert(const quat4& q) { return conjugate(q); }

// ---------------------------------------------------------------- matrix products

// dest = left * right on 16 floats each. The sum is accumulated in dest
// itself, so dest must be neither operand.
inline void matrix_mul(float* dest, const float* left, const float* right)
{
    TQ_ASSERT_MSG(dest != left && dest != right, "Can't use left or right as the dest");
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            dest[i + 4 * j] = 0.0f;
            for (int k = 0; k < 4; ++k) dest[i + 4 * j] += right[4 * j + k] * left[i + 4 * k];
        }
    }
}

// Affine product; the last row comes out 0, 0, 0, 1 whatever the operands hold.
inline mat4a operator*(const mat4a& A, const mat4a& B)
{
    const float* a = A.m;
    const float* b = B.m;
    mat4a out;
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r)
            out.m[4 * c + r] = a[r] * b[4 * c] + a[4 + r] * b[4 * c + 1] + a[8 + r] * b[4 * c + 2];
        out.m[4 * c + 3] = 0.0f;
    }
    for (int r = 0; r < 3; ++r) out.m[12 + r] = a[r] * b[12] + a[4 + r] * b[13] + a[8 + r] * b[14] + a[12 + r];
    out.m[15] = 1.0f;
    return out;
}

inline mat4 operator*(const mat4a& A, const mat4& B)
{
    mat4 out;
    matrix_mul(out.data(), A.m, B.data());
    return out;
}

inline mat4 operator*(const mat4& A, const mat4a& B)
{
    mat4 out;
    matrix_mul(out.data(), A.data(), B.m);
    return out;
}

inline vec4 operator*(const mat4& M, const vec4& v)
{
    const float* m = M.data();
    return vec4(m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
                m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
                m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w,
                m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w);
}

// Projective transform of a point: divides by the resulting w (0 gives
// non-finite components).
inline vec3 operator*(const mat4& M, const vec3& p)
{
    const float* m = M.data();
    float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return vec3((m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]) / w,
                (m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]) / w,
                (m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]) / w);
}

// Affine transform of a point (the translation added).
inline vec3 operator*(const mat4a& M, const vec3& p)
{
    const float* m = M.m;
    return vec3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

// w weighs the translation (0 transforms a direction) and passes through.
inline vec4 operator*(const mat4a& M, const vec4& v)
{
    const float* m = M.m;
    return vec4(m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
                m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
                m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w, v.w);
}

inline vec3 operator*(const mat3& M, const vec3& v)
{
    const float* m = M.data();
    return vec3(m[0] * v.x + m[3] * v.y + m[6] * v.z,
                m[1] * v.x + m[4] * v.y + m[7] * v.z,
                m[2] * v.x + m[5] * v.y + m[8] * v.z);
}

// ---------------------------------------------------------------- inverses

// Inverts the 3x3 whose column k starts at m[k * stride], writing the result
// in the same places of out. Everything is read before anything is written,
// so out may be m. No test for a zero determinant.
inline void math_invert3x3(float* out, const float* m, int stride)
{
    const float* c0 = m;
    const float* c1 = m + stride;
    const float* c2 = m + 2 * stride;
    float a = c0[0], b = c0[1], c = c0[2];
    float d = c1[0], e = c1[1], f = c1[2];
    float g = c2[0], h = c2[1], k = c2[2];
    float i0 = e * k - h * f, i1 = h * c - b * k, i2 = b * f - e * c;
    float s = 1.0f / (a * i0 + d * i1 + g * i2);
    float* o0 = out;
    float* o1 = out + stride;
    float* o2 = out + 2 * stride;
    o0[0] = i0 * s;
    o0[1] = i1 * s;
    o0[2] = i2 * s;
    o1[0] = (g * f - d * k) * s;
    o1[1] = (a * k - g * c) * s;
    o1[2] = (d * c - a * f) * s;
    o2[0] = (d * h - g * e) * s;
    o2[1] = (g * b - a * h) * s;
    o2[2] = (a * e - d * b) * s;
}

// Inverse of an affine matrix: R^-1 and -R^-1 * t. out may be &m: the
// translation is read before it is overwritten.
inline void mat4a_invert(mat4a* out, const mat4a& m)
{
    float tx = m.m[12], ty = m.m[13], tz = m.m[14];
    float* o = out->m;
    math_invert3x3(o, m.m, 4);
    o[3] = o[7] = o[11] = 0.0f;
    for (int r = 0; r < 3; ++r) o[12 + r] = -tx * o[r] - ty * o[4 + r] - tz * o[8 + r];
    o[15] = 1.0f;
}

inline mat4a invert(const mat4a& m)
{
    mat4a out;
    mat4a_invert(&out, m);
    return out;
}

// General inverse by the adjugate; a singular matrix gives non-finite elements.
mat4 invert(const mat4& m);
mat3 invert(const mat3& m);

// ---------------------------------------------------------------- TRS, dual quaternion functions

// Adds b into a component by component (r too, without normalising): the
// accumulation of weighted keyframes.
TRS& operator+=(TRS& a, const TRS& b);
bool operator!=(const TRS& a, const TRS& b);
// Exact for a uniform scale.
TRS invert(const TRS& x);

dualquat4 conjugate(const dualquat4& a);
dualquat4 normalize(const dualquat4& a);
dualquat4 operator*(const dualquat4& a, const dualquat4& b);
dualquat4 operator*(const dualquat4& a, float s);

// ---------------------------------------------------------------- plane members

inline void plane3::initFromNormalAndPosition(const vec3& normal, const vec3& point)
{
    n = ::normalize(normal);
    d = -dot(n, point);
}

inline float plane3::distance(const vec3& p) const { return dot(n, p) + d; }
