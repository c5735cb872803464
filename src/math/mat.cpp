#include "math/matrix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- text

// Scene files and the editor hand these texts over unchecked: the copy is
// bounded, the table of starts is never written past, and a component the
// text does not give reads as 0 rather than through an unset start.
void math_parseFloats(const char* text, float* out, int count)
{
    enum { MAX_CHARS = 255, MAX_COMPONENTS = 16 };
    TQ_ASSERT(count >= 0 && count <= MAX_COMPONENTS);

    char work[MAX_CHARS + 1];
    size_t len = text ? strnlen(text, MAX_CHARS) : 0;
    memcpy(work, text ? text : "", len);
    work[len] = '\0';

    // Every comma ends a component, even past the last one recorded, so a
    // number never runs on into the next one whatever atof's locale takes
    // for a decimal mark.
    const char* starts[MAX_COMPONENTS];
    int found = 0;
    if (count > 0) starts[found++] = work;
    for (size_t i = 0; i < len; ++i) {
        if (work[i] != ',') continue;
        work[i] = '\0';
        if (found < count) starts[found++] = work + i + 1;
    }
    for (int i = 0; i < count; ++i) out[i] = i < found ? (float)atof(starts[i]) : 0.0f;
}

// The components lie in order from x (or the first column), as operator[]
// and data() rely on too.
vec2::vec2(const char* text)
{
    math_parseFloats(text, &x, 2);
}

vec3::vec3(const char* text)
{
    math_parseFloats(text, &x, 3);
}

vec4::vec4(const char* text)
{
    math_parseFloats(text, &x, 4);
}

mat4::mat4(const char* text)
{
    math_parseFloats(text, data(), 16);
}

// ---------------------------------------------------------------- printers

void vec3::debug() const
{
    printf("vec3: %f, %f, %f\n", x, y, z);
}

void mat4a::debug() const
{
    for (int r = 0; r < 4; ++r) printf("%f %f %f %f\n", m[r], m[r + 4], m[r + 8], m[r + 12]);
}

// ---------------------------------------------------------------- builders

namespace {

void setIdentity(float* m)
{
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

// The one orthographic projection, shared by mat4 and mat4a (whose last row
// it leaves at 0, 0, 0, 1).
void setOrthographic(float* m, float l, float r, float t, float b, float n, float f)
{
    setIdentity(m);
    m[0] = 2.0f / (r - l);
    m[5] = 2.0f / (t - b);
    m[10] = -2.0f / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    m[15] = 1.0f;
}

} // namespace

void mat4::identity()
{
    setIdentity(data());
}

mat4 mat4::createIdentity()
{
    mat4 out;
    out.identity();
    return out;
}

void mat4a::identity()
{
    setIdentity(m);
}

mat4a mat4a::createIdentity()
{
    mat4a out;
    out.identity();
    return out;
}

void mat4a::rotation(const quat4& q)
{
    float x = q.x, y = q.y, z = q.z, w = q.w;
    m[0] = 1.0f - 2.0f * (y * y + z * z);
    m[1] = 2.0f * (x * y + w * z);
    m[2] = 2.0f * (x * z - w * y);
    m[3] = 0.0f;
    m[4] = 2.0f * (x * y - w * z);
    m[5] = 1.0f - 2.0f * (x * x + z * z);
    m[6] = 2.0f * (y * z + w * x);
    m[7] = 0.0f;
    m[8] = 2.0f * (x * z + w * y);
    m[9] = 2.0f * (y * z - w * x);
    m[10] = 1.0f - 2.0f * (x * x + y * y);
    m[11] = 0.0f;
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

mat4 mat4::createPerspective(float a, float b, float n, float f)
{
    mat4 out;
    float* m = out.data();
    setIdentity(m);
    m[0] = n / a;
    m[5] = n / b;
    m[10] = -(f + n) / (f - n);
    m[11] = -1.0f;
    m[14] = -2.0f * f * n / (f - n);
    m[15] = 0.0f;
    return out;
}

mat4 mat4::createOrthographic(float left, float right, float top, float bottom, float near, float far)
{
    mat4 out;
    setOrthographic(out.data(), left, right, top, bottom, near, far);
    return out;
}

mat4a mat4a::createOrthographic(float left, float right, float top, float bottom, float near, float far)
{
    mat4a out;
    setOrthographic(out.m, left, right, top, bottom, near, far);
    return out;
}

// ---------------------------------------------------------------- doubles

void mat4::copyToDoubleArray(double* out) const
{
    for (int i = 0; i < 16; ++i) out[i] = data()[i];
}

void mat4a::copyToDoubleArray(double* out) const
{
    for (int i = 0; i < 16; ++i) out[i] = (i % 4 == 3) ? (i == 15 ? 1.0 : 0.0) : m[i];
}

// ---------------------------------------------------------------- inverses

namespace {

// Determinant of the 3x3 left when row `row` and column `col` of the
// column-major 4x4 m are struck out.
float minor3(const float* m, int row, int col)
{
    int r[3], c[3];
    for (int i = 0, n = 0; i < 4; ++i)
        if (i != row) r[n++] = i;
    for (int i = 0, n = 0; i < 4; ++i)
        if (i != col) c[n++] = i;
    auto at = [&](int i, int j) { return m[4 * c[j] + r[i]]; };
    return at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
           at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
           at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
}

} // namespace

mat4 invert(const mat4& M)
{
    const float* m = M.data();
    float cof[16]; // cofactor of element (r, c) at 4c + r
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) cof[4 * c + r] = ((r + c) & 1 ? -1.0f : 1.0f) * minor3(m, r, c);
    float det = 0.0f;
    for (int c = 0; c < 4; ++c) det += m[4 * c] * cof[4 * c];
    // The inverse is the transposed cofactor matrix over the determinant.
    mat4 out;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) out[4 * c + r] = cof[4 * r + c] / det;
    return out;
}

mat3 invert(const mat3& m)
{
    mat3 out;
    math_invert3x3(out.data(), m.data(), 3);
    return out;
}
