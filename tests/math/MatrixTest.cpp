/*
 * Checks the matrix types by comparing products, inverses, projections and rotations with
 * hand-computed elements or with a second route to the same result. Storage is column by column,
 * so element (row, column) sits at 4 * column + row and a translation occupies elements 12 to 14.
 * mat4 is the general 4x4 matrix, while mat4a products treat the last row as 0, 0, 0, 1. Many
 * tests share rigid() as a transform without convenient zeros, and expectIdentity() judges a
 * matrix multiplied by its inverse.
 */
#include "math/matrix.h"

#include "support/TQTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A rotation about a skewed axis plus a translation: no element is trivially
// 0 or 1, so a swapped index shows up.
mat4a rigid()
{
    mat4a r;
    // The four numbers have a squared length of 0.94, so they are normalised to give a pure
    // rotation without scale.
    r.rotation(normalize(quat4(0.2f, -0.5f, 0.4f, 0.7f)));
    r[12] = 3;
    r[13] = -2;
    r[14] = 7;
    return r;
}

void expectIdentity(const float* m, float tol)
{
    // The diagonal elements are 0, 5, 10 and 15, the multiples of 5.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], (i % 5 == 0) ? 1.0f : 0.0f, tol) << "element " << i;
}

} // namespace

TEST(MathMatrix, MulRefusesAnAliasedDestination)
{
    mat4 a = mat4::createIdentity(), b = mat4::createIdentity();
    // Each pass makes the destination one of the two operands, so both the left and the right
    // alias must be refused.
    for (float* dest : {a.data(), b.data()}) {
        std::string r = TQ_FATAL_REPORT(matrix_mul(dest, a.data(), b.data()));
        size_t first = r.find(" matrix_mul] Assertion failed.\n[");
        EXPECT_NE(first, std::string::npos) << r;
        // The search starts at the first match, so the explanation must follow the assertion line
        // in the report.
        EXPECT_NE(r.find(" matrix_mul] Can't use left or right as the dest\n", first), std::string::npos) << r;
    }
}

TEST(MathMatrix, GeneralProducts)
{
    mat4 p = mat4::createPerspective(0.5f, 0.4f, 1, 50);
    mat4 out;
    matrix_mul(out.data(), mat4::createIdentity().data(), p.data());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], p[i]);

    // projection * view applied to a point equals the two steps in turn.
    mat4a view = rigid();
    // z is negative because the camera looks down -z. Multiplying by a vec3 also divides by w, so
    // the point must stay off the eye plane.
    vec3 pt(0.3f, -0.2f, -4.0f);
    vec3 once = (p * view) * pt;
    vec3 twice = p * (view * pt);
    EXPECT_NEAR(once.x, twice.x, 1e-5f);
    EXPECT_NEAR(once.y, twice.y, 1e-5f);
    EXPECT_NEAR(once.z, twice.z, 1e-5f);
    vec4 v = (view * p) * vec4(1, 2, 3, 1);
    vec4 w = mat4(view) * (p * vec4(1, 2, 3, 1));
    EXPECT_NEAR(v.x, w.x, 1e-4f);
    EXPECT_NEAR(v.y, w.y, 1e-4f);
    EXPECT_NEAR(v.w, w.w, 1e-4f);
}

TEST(MathMatrix, AffineProductKeepsTheLastRow)
{
    mat4a t, s;
    t.translation(vec3(1, 2, 3));
    s.scale(vec3(2, 3, 4));
    // Garbage in the last rows is ignored and not carried over.
    t[3] = 9;
    t[15] = 5;
    s[7] = -1;
    s[11] = 4;
    mat4a ts = t * s;
    // The scale acts first, so the translation 1, 2, 3 stays unscaled. The point (1, 1, 1) below
    // therefore gives x = 2 + 1 and z = 4 + 3.
    float want[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ts[i], want[i]) << i;
    vec3 p = ts * vec3(1, 1, 1);
    EXPECT_EQ(p.x, 3.0f);
    EXPECT_EQ(p.z, 7.0f);
}

TEST(MathMatrix, VectorProducts)
{
    mat4a m = rigid();
    // With w = 0 the translation drops out and the product is just column 0. With w = 0.5 below,
    // half the translation remains: 3 * 0.5 = 1.5.
    vec4 dir = m * vec4(1, 0, 0, 0);
    EXPECT_EQ(dir.x, m[0]);
    EXPECT_EQ(dir.y, m[1]);
    EXPECT_EQ(dir.z, m[2]);
    EXPECT_EQ(dir.w, 0.0f);
    vec4 half = m * vec4(0, 0, 0, 0.5f);
    EXPECT_EQ(half.x, 1.5f);
    EXPECT_EQ(half.w, 0.5f);

    mat3 r(m);
    vec3 a = r * vec3(1, 2, 3);
    // mat3 keeps just the upper 3x3 part, so rigid()'s translation has to be subtracted before the
    // two results can agree.
    vec3 b = m * vec3(1, 2, 3) - vec3(3, -2, 7);
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
    mat3 cols(vec3(1, 2, 3), vec3(4, 5, 6), vec3(7, 8, 10));
    EXPECT_EQ(cols[5], 6.0f);
    // This is column 0 minus column 2: x = 1 - 7 and z = 3 - 10.
    vec3 c = cols * vec3(1, 0, -1);
    EXPECT_EQ(c.x, -6.0f);
    EXPECT_EQ(c.z, -7.0f);

    mat4a cm(vec3(1, 2, 3), vec3(4, 5, 6), vec3(7, 8, 9), vec3(10, 11, 12));
    float want[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(cm[i], want[i]) << i;
}

TEST(MathMatrix, Inverses)
{
    mat4a m = rigid();
    mat4a inv = invert(m);
    // Both orders are tested, since an inverse must cancel from the left and from the right.
    expectIdentity((m * inv).m, 1e-5f);
    expectIdentity((inv * m).m, 1e-5f);
    mat4a same = m;
    mat4a_invert(&same, same); // out and m the same matrix
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(same[i], inv[i], 1e-6f) << i;

    // A non-uniform scale too: the inverse is more than the transpose.
    mat4a sc;
    sc.scale(vec3(2, 4, 0.5f));
    mat4a skewed = m * sc;
    expectIdentity((skewed * invert(skewed)).m, 1e-5f);

    // The projection makes the last row differ from 0, 0, 0, 1, so this needs the general mat4
    // inverse.
    mat4 p = m * mat4::createPerspective(0.7f, 0.5f, 0.1f, 100.0f);
    mat4 pi = invert(p);
    mat4 prod;
    matrix_mul(prod.data(), p.data(), pi.data());
    expectIdentity(prod.data(), 1e-4f);

    // Taken from the scaled matrix, so the 3x3 inverse must undo scale as well as rotation.
    mat3 r(skewed);
    mat3 ri = invert(r);
    vec3 v(0.3f, -1, 2);
    vec3 back = ri * (r * v);
    EXPECT_NEAR(back.x, v.x, 1e-5f);
    EXPECT_NEAR(back.y, v.y, 1e-5f);
    EXPECT_NEAR(back.z, v.z, 1e-5f);
}

TEST(MathMatrix, SingularInversesAreNonFiniteWithoutError)
{
    mat4 z = mat4::createIdentity();
    z[4] = z[5] = z[6] = z[7] = 0; // column 1 zero
    mat4 zi = invert(z);
    bool anyNonFinite = false;
    // The determinant is 0. The test asks for at least one non-finite element without fixing which
    // one, and a failed assertion inside invert() would stop it.
    for (int i = 0; i < 16; ++i) anyNonFinite |= !std::isfinite(zi[i]);
    EXPECT_TRUE(anyNonFinite);

    mat4a flat;
    flat.scale(vec3(1, 0, 1));
    // The zero y scale spoils even element 0, although the x scale is 1.
    EXPECT_FALSE(std::isfinite(invert(flat)[0]));
}

TEST(MathMatrix, PerspectiveAgainstHandValues)
{
    mat4 p = mat4::createPerspective(1, 1, 1, 100);
    // element (row, column) is float 4 * column + row
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[5], 1.0f);
    // This is -(far + near) / (far - near), and element 14 is -2 * far * near / (far - near).
    // Element 11 being -1 puts -z into w for the divide.
    EXPECT_FLOAT_EQ(p[10], -101.0f / 99.0f);
    EXPECT_FLOAT_EQ(p[14], -200.0f / 99.0f);
    EXPECT_EQ(p[11], -1.0f);
    EXPECT_EQ(p[15], 0.0f);
    for (int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13}) EXPECT_EQ(p[i], 0.0f) << i;

    mat4 q = mat4::createPerspective(0.5f, 0.25f, 2, 30);
    // The first two arguments are the half width and half height of the view at the near plane: 2
    // / 0.5 = 4 and 2 / 0.25 = 8.
    EXPECT_FLOAT_EQ(q[0], 4.0f);
    EXPECT_FLOAT_EQ(q[5], 8.0f);
    // The near plane maps to depth -1 and the far plane to +1 (looking down -z).
    EXPECT_NEAR((q * vec3(0.1f, 0.2f, -2)).z, -1.0f, 1e-6f);
    EXPECT_NEAR((q * vec3(3, -1, -30)).z, 1.0f, 1e-6f);
    // The corner of the near plane's view rectangle lands on the clip corner.
    vec3 corner = q * vec3(0.5f, 0.25f, -2);
    EXPECT_NEAR(corner.x, 1.0f, 1e-6f);
    EXPECT_NEAR(corner.y, 1.0f, 1e-6f);
    // w = 0 (a point on the eye plane) gives non-finite components.
    EXPECT_FALSE(std::isfinite((q * vec3(1, 1, 0)).x));
}

TEST(MathMatrix, OrthographicAgainstHandValues)
{
    mat4 o = mat4::createOrthographic(-2, 2, 1, -1, 0, 10);
    mat4a oa = mat4a::createOrthographic(-2, 2, 1, -1, 0, 10);
    // The arguments run left, right, top, bottom, near, far: 2 / 4 = 0.5 in x, 2 / 2 = 1 in y, -2
    // / 10 = -0.2 in z, and -(10 + 0) / 10 = -1 as the z offset. The last row stays 0, 0, 0, 1,
    // which is why mat4a can hold the same matrix.
    float want[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.2f, 0, 0, 0, -1, 1};
    for (int i = 0; i < 16; ++i) {
        EXPECT_FLOAT_EQ(o[i], want[i]) << i;
        EXPECT_FLOAT_EQ(oa[i], want[i]) << i;
    }
    // Off-centre: top before bottom, so top maps to +1.
    mat4 off = mat4::createOrthographic(0, 8, 6, 2, 1, 3);
    vec3 tl = off * vec3(0, 6, -1);
    EXPECT_FLOAT_EQ(tl.x, -1.0f);
    EXPECT_FLOAT_EQ(tl.y, 1.0f);
    EXPECT_FLOAT_EQ(tl.z, -1.0f);
    vec3 br = off * vec3(8, 2, -3);
    EXPECT_FLOAT_EQ(br.x, 1.0f);
    EXPECT_FLOAT_EQ(br.y, -1.0f);
    EXPECT_FLOAT_EQ(br.z, 1.0f);
}

TEST(MathMatrix, RotationBuilder)
{
    mat4a r;
    r.rotation(quat4::identity());
    expectIdentity(r.m, 0);

    float h = (float)std::sqrt(0.5);
    // h is both sine and cosine of 45 degrees, half the angle, so this is a quarter turn about z
    // that takes +x to +y.
    r.rotation(quat4(0, 0, h, h));
    vec3 v = r * vec3(1, 0, 0);
    EXPECT_NEAR(v.x, 0, 1e-6f);
    EXPECT_NEAR(v.y, 1, 1e-6f);
    EXPECT_NEAR(v.z, 0, 1e-6f);

    // The matrix and the quaternion rotate alike.
    quat4 q = normalize(quat4(0.2f, -0.5f, 0.4f, 0.7f));
    r.rotation(q);
    vec3 a = r * vec3(1, 2, 3), b = q.rotate(vec3(1, 2, 3));
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
    EXPECT_EQ(r[15], 1.0f);
    EXPECT_EQ(r[12], 0.0f);
}
