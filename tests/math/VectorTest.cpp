/*
 * Pins down the numeric behaviour of the vector, quaternion and matrix types, including results
 * that callers might not expect, such as how NaN passes through or what a zero length gives. Each
 * test builds its own values and shares only the NaN constant and the two expect helpers, so the
 * tests can run in any order. Results that rounding may disturb are compared with a tolerance,
 * while copies, NaN cases and printed text are checked exactly.
 */
#include "math/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

const float NaN = std::nanf("");

void expectVec3(const vec3& v, float x, float y, float z)
{
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

// The tolerance is absolute because terms that should cancel to 0 can leave a tiny residue, which
// a comparison relative to 0 would reject.
void expectQuat(const quat4& q, float x, float y, float z, float w, float tol = 1e-6f)
{
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
    EXPECT_NEAR(q.w, w, tol);
}

} // namespace

TEST(MathVector, Vec3ArraysArePackedFloats)
{
    vec3 a[3] = {vec3(1, 2, 3), vec3(4, 5, 6), vec3(7, 8, 9)};
    // f[3] is a[1].x only while a vec3 is exactly three floats; padding to 16 bytes would shift
    // every later value.
    const float* f = &a[0].x;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(f[i], (float)(i + 1));
}

TEST(MathVector, FloatMinMaxFollowTheComparisonWithNaN)
{
    // When a comparison with NaN fails, the scalar forms return their second argument, so the
    // order of arguments decides whether NaN survives.
    EXPECT_EQ(min(NaN, 1.0f), 1.0f);
    EXPECT_TRUE(std::isnan(min(1.0f, NaN)));
    EXPECT_EQ(max(NaN, 1.0f), 1.0f);
    EXPECT_TRUE(std::isnan(max(1.0f, NaN)));
    EXPECT_EQ(min(2, -3), -3);
    EXPECT_EQ(max(2, -3), 2);

    // The vec3 forms compare the other way round, so the NaN side flips.
    vec3 lo = min(vec3(NaN, 1, 5), vec3(1, NaN, 2));
    EXPECT_TRUE(std::isnan(lo.x));
    EXPECT_EQ(lo.y, 1.0f);
    EXPECT_EQ(lo.z, 2.0f);
    vec3 hi = max(vec3(NaN, 1, 5), vec3(1, NaN, 2));
    EXPECT_TRUE(std::isnan(hi.x));
    EXPECT_EQ(hi.y, 1.0f);
    EXPECT_EQ(hi.z, 5.0f);
}

TEST(MathVector, SaturateRoundMix)
{
    EXPECT_EQ(saturate(-0.5f), 0.0f);
    EXPECT_EQ(saturate(2.0f), 1.0f);
    EXPECT_EQ(saturate(0.25f), 0.25f);
    EXPECT_TRUE(std::isnan(saturate(NaN)));
    // Halves round away from zero: -0.5 gives -1, where rounding to even would give 0.
    expectVec3(round(vec3(0.5f, -0.5f, 1.49f)), 1, -1, 1);
    // A quarter of the way from the first to the second: 10 + (20 - 10) * 0.25 = 12.5.
    expectVec3(mix(vec3(0, 10, -2), vec3(4, 20, 2), 0.25f), 1, 12.5f, -1);
}

TEST(MathVector, Vec3Arithmetic)
{
    vec3 a(1, 2, 3), b(4, -5, 6);
    expectVec3(cross(vec3(1, 0, 0), vec3(0, 1, 0)), 0, 0, 1);
    EXPECT_FLOAT_EQ(dot(a, b), 12.0f);
    expectVec3(a / b, 0.25f, -0.4f, 0.5f);
    expectVec3(-a * 2.0f, -2, -4, -6);
    expectVec3(3.0f / 1.0f * a / 3.0f, 1, 2, 3);
    vec3 c = a;
    c += b;
    c -= vec3(1, 1, 1);
    c *= vec3(2, 0.5f, -1);
    // Step by step: a + b is (5, -3, 9), less one is (4, -4, 8), then scaled by (2, 0.5, -1).
    expectVec3(c, 8, -2, -8);
    EXPECT_FLOAT_EQ(length(vec3(2, 3, 6)), 7.0f);
    EXPECT_FLOAT_EQ(vec3(2, 3, 6).magnitudeSquared(), 49.0f);
    expectVec3(normalize(vec3(0, 3, 4)), 0, 0.6f, 0.8f);
    a[2] = 9;
    EXPECT_EQ(a.z, 9.0f);
}

TEST(MathVector, ZeroLengthNormalisesToNonFinite)
{
    // normalize does not special-case a zero length, so callers that may pass one must test for it
    // first.
    vec3 v = normalize(vec3(0, 0, 0));
    EXPECT_FALSE(std::isfinite(v.x));
    quat4 q = normalize(quat4(0, 0, 0, 0));
    EXPECT_FALSE(std::isfinite(q.w));
}

TEST(MathVector, InequalityTreatsNaNAsDifferent)
{
    vec3 v(1, NaN, 3);
    EXPECT_TRUE(v != v);
    EXPECT_FALSE(vec3(1, 2, 3) != vec3(1, 2, 3));
    EXPECT_TRUE(vec3(1, 2, 3) != vec3(1, 2, 4));
    quat4 q(0, 0, NaN, 1);
    EXPECT_TRUE(q != q);
    EXPECT_FALSE(quat4::identity() != quat4(0, 0, 0, 1));
}

TEST(MathVector, Vec4OperatorsUseAllFourComponents)
{
    vec4 a(1, 2, 3, 4), b(10, 20, 30, 40);
    vec4 s = a + b, d = b - a, p = a * b, n = -a, q = b / 10.0f, k = 2.0f * a;
    float want[6][4] = {{11, 22, 33, 44}, {9, 18, 27, 36}, {10, 40, 90, 160},
                        {-1, -2, -3, -4}, {1, 2, 3, 4},   {2, 4, 6, 8}};
    // The order must match the rows of want; the index streamed on failure tells which operator
    // broke.
    vec4 got[6] = {s, d, p, n, q, k};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(got[i].x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(got[i].y, want[i][1]) << i;
        EXPECT_FLOAT_EQ(got[i].z, want[i][2]) << i;
        EXPECT_FLOAT_EQ(got[i].w, want[i][3]) << i;
    }
    vec4 c = a;
    c += b;
    c -= vec4(1, 1, 1, 1);
    c *= vec4(1, 2, 3, 4);
    // w runs 4 + 40 = 44, then 43, then 43 * 4 = 172.
    EXPECT_FLOAT_EQ(c.w, 172.0f);
    expectVec3((a * 3.0f).xyz(), 3, 6, 9);
}

TEST(MathVector, QuaternionProductAndInverse)
{
    quat4 q(0.1f, 0.2f, 0.3f, 0.9f);
    expectQuat(quat4::identity() * q, q.x, q.y, q.z, q.w);
    expectQuat(q * quat4::identity(), q.x, q.y, q.z, q.w);
    float h = (float)std::sqrt(0.5);
    quat4 quarterZ(0, 0, h, h);
    expectQuat(quarterZ * quarterZ, 0, 0, 1, 0);
    // b is applied first: a quarter turn about x, then one about z.
    quat4 quarterX(h, 0, 0, h);
    // The x turn takes y to z, which the z turn leaves alone. In the opposite order y would end at
    // -x, so this fixes the order of the product.
    vec3 r = (quarterZ * quarterX).rotate(vec3(0, 1, 0));
    EXPECT_NEAR(r.x, 0, 1e-6f);
    EXPECT_NEAR(r.y, 0, 1e-6f);
    EXPECT_NEAR(r.z, 1, 1e-6f);

    // invert is only the conjugate: for a non-unit quaternion it is no inverse.
    quat4 big(0, 0, 2, 2);
    expectQuat(invert(big), 0, 0, -2, 2);
    // The product's w is the squared length, 2 * 2 + 2 * 2 = 8; it is 1 only for unit quaternions.
    expectQuat(big * invert(big), 0, 0, 0, 8);
    quat4 acc = q;
    acc += q;
    expectQuat(acc, 0.2f, 0.4f, 0.6f, 1.8f);
    expectQuat(q + q * -1.0f, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(dot(q, q), 0.01f + 0.04f + 0.09f + 0.81f);
}

TEST(MathVector, DoubleArrayCopies)
{
    double d[16];
    vec2(1.5f, -2).copyToDoubleArray(d);
    EXPECT_EQ(d[0], 1.5);
    EXPECT_EQ(d[1], -2.0);
    vec4(1, 2, 3, 0.1f).copyToDoubleArray(d);
    EXPECT_EQ(d[3], (double)0.1f); // widened exactly
    double in[4] = {0.1, 2, 3, 4};
    quat4 q;
    q.copyFromDoubleArray(in);
    EXPECT_EQ(q.x, 0.1f); // rounded to the nearest float
    EXPECT_EQ(q.w, 4.0f);
    vec3 v(in);
    EXPECT_EQ(v.z, 3.0f);

    // The last row of a mat4a goes out as 0, 0, 0, 1 whatever is stored.
    mat4a m = mat4a::createIdentity();
    // Element 12 lies outside the last row (3, 7, 11, 15), so it must come out as stored.
    m[12] = 5;
    m[3] = 7;
    m[7] = 8;
    m[11] = 9;
    m[15] = 2;
    m.copyToDoubleArray(d);
    EXPECT_EQ(d[3], 0.0);
    EXPECT_EQ(d[7], 0.0);
    EXPECT_EQ(d[11], 0.0);
    EXPECT_EQ(d[15], 1.0);
    EXPECT_EQ(d[12], 5.0);
    // The conversion keeps the stored last row, so 7 and 2 reappear: the fixed row belongs to
    // mat4a's copy-out, not to its storage.
    mat4 full(m);
    full.copyToDoubleArray(d);
    EXPECT_EQ(d[3], 7.0);
    EXPECT_EQ(d[15], 2.0);
}

TEST(MathVector, DebugPrintFormats)
{
    testing::internal::CaptureStdout();
    vec3(1, -2.5f, 3).debug();
    // The angle is kept as a float before it turns into degrees: 90.000003.
    quat4(0, 0, (float)std::sin(M_PI / 4), (float)std::cos(M_PI / 4)).debug();
    mat4a::createIdentity().debug();
    TRS t;
    t.init();
    // Scale is left as init set it, which is why the expected text shows ones for S.
    t.r = quat4::axisAngle(vec3(0, 1, 0), (float)(M_PI / 2));
    t.t = vec3(4, 5, 6);
    t.debug();
    dualquat4(quat4(0, 0, 0, 1), quat4(1, 2, 3, 0)).debug();
    std::string out = testing::internal::GetCapturedStdout();
    // One exact comparison covers every call above, so their order and spacing matter. The printed
    // axis is the quaternion's raw vector part, 0.707107 long for a quarter turn, not a unit axis.
    EXPECT_EQ(out,
              "vec3: 1.000000, -2.500000, 3.000000\n"
              "quat4: 0.000000 0.000000 0.707107 0.707107 as deg axis angle (0.000000,0.000000,0.707107) "
              "deg: 90.000003\n"
              "1.000000 0.000000 0.000000 0.000000\n"
              "0.000000 1.000000 0.000000 0.000000\n"
              "0.000000 0.000000 1.000000 0.000000\n"
              "0.000000 0.000000 0.000000 1.000000\n"
              "TRS\n"
              "\tT: vec3: 4.000000, 5.000000, 6.000000\n"
              "\tR: quat4: 0.000000 0.707107 0.000000 0.707107 as deg axis angle (0.000000,0.707107,0.000000) deg: 90.000003\n"
              "\tS: vec3: 1.000000, 1.000000, 1.000000\n"
              "dualquat4: (0.000000,0.000000,0.000000,1.000000)  (1.000000,2.000000,3.000000,0.000000)\n");
}
