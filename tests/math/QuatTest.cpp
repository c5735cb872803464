/*
 * Checks quat4, TRS and dualquat4, the rotation and transform types, mostly by applying a result
 * to vectors or turning it into a matrix and comparing that with a known one. Quaternions are
 * stored x, y, z, w. Since q and -q describe the same rotation, expectQuat() is used where the
 * sign is fixed and expectSameRotation() where it may differ. TRS applies scale, then rotation,
 * then translation; a dual quaternion keeps the rotation in real and half the translation times
 * that rotation in dual.
 */
#include "math/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

const float H = (float)std::sqrt(0.5); // sin and cos of a quarter turn's half angle

void expectQuat(const quat4& q, float x, float y, float z, float w, float tol = 1e-6f)
{
    EXPECT_NEAR(q.x, x, tol);
    EXPECT_NEAR(q.y, y, tol);
    EXPECT_NEAR(q.z, z, tol);
    EXPECT_NEAR(q.w, w, tol);
}

void expectVec3(const vec3& v, float x, float y, float z, float tol = 1e-5f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

void expectSameRotation(const quat4& a, const quat4& b, float tol = 1e-5f)
{
    // For unit quaternions the dot product is the cosine of half the angle between the rotations,
    // and fabs removes the sign choice. Both inputs must be unit length. The cosine is flat near
    // 1, so a tolerance of 1e-5 still admits about half a degree.
    EXPECT_NEAR(std::fabs(dot(a, b)), 1.0f, tol) << a.x << " " << a.y << " " << a.z << " " << a.w;
}

} // namespace

TEST(MathQuat, AxisAngle)
{
    expectQuat(quat4::axisAngle(vec3(0, 0, 1), (float)(M_PI / 2)), 0, 0, H, H);
    // The axis is not normalised: the vector part scales with it.
    expectQuat(quat4::axisAngle(vec3(0, 0, 3), (float)(M_PI / 2)), 0, 0, 3 * H, H);
    vec3 v = quat4::axisAngle(vec3(0, 0, 1), (float)(M_PI / 2)).rotate(vec3(1, 0, 0));
    expectVec3(v, 0, 1, 0);
}

TEST(MathQuat, FromRotationColumnsTakesEachBranch)
{
    struct Case {
        vec3 c0, c1, c2;
        quat4 want;
    } cases[] = {
        {vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), quat4(0, 0, 0, 1)},    // trace > 0
        {vec3(1, 0, 0), vec3(0, -1, 0), vec3(0, 0, -1), quat4(1, 0, 0, 0)},  // half turn about x
        {vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, 0, -1), quat4(0, 1, 0, 0)},  // about y
        {vec3(-1, 0, 0), vec3(0, -1, 0), vec3(0, 0, 1), quat4(0, 0, 1, 0)},  // about z
        {vec3(0, 1, 0), vec3(1, 0, 0), vec3(0, 0, -1), quat4(H, H, 0, 0)},   // tie on the diagonal
    };
    for (const Case& c : cases) {
        // The half turns have a trace of -1, so the largest diagonal element picks the component
        // to solve for first. In the tie row x and y are equally large, and the expected signs are
        // both positive.
        quat4 q = quat4::createFromRotationMat3(c.c0, c.c1, c.c2);
        expectQuat(q, c.want.x, c.want.y, c.want.z, c.want.w);
    }

    // Through every branch, the quaternion rotates like the matrix.
    for (quat4 src : {normalize(quat4(0.1f, 0.2f, 0.3f, 0.9f)), normalize(quat4(0.9f, 0.2f, -0.3f, 0.1f)),
                      normalize(quat4(0.1f, -0.9f, 0.3f, 0.2f)), normalize(quat4(0.2f, 0.1f, 0.9f, -0.3f))}) {
        mat4a m;
        m.rotation(src);
        // The three columns are read from the 4x4 layout, skipping elements 3 and 7 of the last
        // row.
        quat4 q = quat4::createFromRotationMat3(vec3(m[0], m[1], m[2]), vec3(m[4], m[5], m[6]),
                                                vec3(m[8], m[9], m[10]));
        // The sign is left open: the last source has a negative w, and its negation is an equally
        // good answer.
        expectSameRotation(q, src);
    }
}

TEST(MathQuat, LookAt)
{
    // The rotation takes local +z to the view direction, so looking along +z with y up is the
    // identity.
    expectQuat(quat4::createLookAt(vec3(0, 0, 1), vec3(0, 1, 0)), 0, 0, 0, 1);
    vec3 z = quat4::createLookAt(vec3(1, 0, 0), vec3(0, 1, 0)).rotate(vec3(0, 0, 1));
    expectVec3(z, 1, 0, 0);

    // Neither input needs to be unit length; up only picks the roll.
    vec3 dir(2, -1, -3), up(0, 5, 0.5f);
    quat4 q = quat4::createLookAt(dir, up);
    expectVec3(q.rotate(vec3(0, 0, 1)), dir.x / length(dir), dir.y / length(dir), dir.z / length(dir));
    // Local x must be perpendicular to up, and local y must lean to its side. Together these fix
    // the roll without demanding that up be perpendicular to dir.
    EXPECT_NEAR(dot(q.rotate(vec3(1, 0, 0)), up), 0.0f, 1e-5f);
    EXPECT_GT(dot(q.rotate(vec3(0, 1, 0)), up), 0.0f);

    double out[4], d[3] = {2, -1, -3}, u[3] = {0, 5, 0.5};
    quat4::doubleLookAt(out, d, u);
    // The inputs are exactly representable as floats, so the double version can be held to exact
    // equality with the float result.
    EXPECT_EQ(out[0], (double)q.x);
    EXPECT_EQ(out[3], (double)q.w);

    // quat4_look_at stores the inverse of the rotation with columns
    // (forward, right, up): it takes forward to +x.
    quat4 l;
    quat4_look_at(&l, vec3(0, 0, 1), vec3(0, 1, 0));
    // This rotation takes z to x, x to y and y to z, a third of a turn about (1, 1, 1). Its
    // positive form would rotate alike, but expectQuat() pins the negative one.
    expectQuat(l, -0.5f, -0.5f, -0.5f, -0.5f);
    quat4_look_at(&l, dir, up);
    expectVec3(l.rotate(normalize(dir)), 1, 0, 0);
}

TEST(MathQuat, SlerpEdges)
{
    quat4 id = quat4::identity();
    quat4 quarter = quat4::axisAngle(vec3(0, 0, 1), (float)(M_PI / 2));
    quat4 q = normalize(quat4(0.1f, 0.2f, 0.3f, 0.9f));

    expectQuat(quat4::slerp(id, quarter, 0), 0, 0, 0, 1);
    expectQuat(quat4::slerp(id, quarter, 1), 0, 0, H, H);
    quat4 eighth = quat4::axisAngle(vec3(0, 0, 1), (float)(M_PI / 4));
    expectQuat(quat4::slerp(id, quarter, 0.5f), eighth.x, eighth.y, eighth.z, eighth.w);
    // t is not clamped: 2 extrapolates to a half turn.
    expectQuat(quat4::slerp(id, quarter, 2), 0, 0, 1, 0);

    // The far way round is flipped: -quarter lands on +quarter at t = 1.
    expectQuat(quat4::slerp(id, quarter * -1.0f, 1), 0, 0, H, H);
    // q and -q are the same rotation: q comes back.
    expectQuat(quat4::slerp(q, q * -1.0f, 0.7f), q.x, q.y, q.z, q.w);
    // Equal inputs have an angle of 0, whose sine cannot be divided by, yet the result must stay
    // finite.
    expectQuat(quat4::slerp(id, id, 0.3f), 0, 0, 0, 1);

    // Too close to divide by the sine: the plain average, whatever t, and
    // not normalised.
    quat4 near(0.5f, 0, 0, 0.99999994f);
    // id has no x part, so the dot product is just near's w, 0.99999994, despite the 0.5 in x.
    // That large x makes the average visible: (0 + 0.5) / 2 = 0.25, even at t = 0 and t = 1.
    for (float t : {0.0f, 0.5f, 1.0f}) expectQuat(quat4::slerp(id, near, t), 0.25f, 0, 0, 0.99999997f);
}

TEST(MathTRS, InitZeroAndInequality)
{
    TRS a;
    a.init();
    expectVec3(a.t, 0, 0, 0, 0);
    expectQuat(a.r, 0, 0, 0, 1, 0);
    expectVec3(a.s, 1, 1, 1, 0);
    TRS z;
    // Unlike init(), this leaves a rotation of all zeros, which is no rotation but the right start
    // for a sum.
    z.zero();
    expectQuat(z.r, 0, 0, 0, 0, 0);
    expectVec3(z.s, 0, 0, 0, 0);

    TRS b = a;
    EXPECT_FALSE(a != b);
    for (int i = 0; i < 10; ++i) {
        TRS c = a;
        // The loop walks the whole struct as an array starting at t.x. This relies on TRS being
        // ten floats without padding, which the static_assert below enforces.
        float* f = &c.t.x;
        f[i] += 1;
        EXPECT_TRUE(a != c) << i;
        f[i] = std::nanf("");
        // NaN is unequal to itself, so a comparison that skipped this float would be caught here
        // too.
        EXPECT_TRUE(c != c) << i;
    }
    static_assert(sizeof(TRS) == 10 * sizeof(float), "TRS is ten floats");
}

TEST(MathTRS, AccumulatesWeightedKeyframes)
{
    TRS a, b, acc;
    a.init();
    a.t = vec3(2, 0, 0);
    b.init();
    b.t = vec3(0, 4, 0);
    b.r = quat4::axisAngle(vec3(0, 0, 1), 1);
    acc.zero();
    // += adds component by component and takes no weight, so each keyframe is scaled beforehand.
    TRS wa = a, wb = b;
    wa.t = a.t * 0.5f;
    wa.r = a.r * 0.5f;
    wa.s = a.s * 0.5f;
    wb.t = b.t * 0.5f;
    wb.r = b.r * 0.5f;
    wb.s = b.s * 0.5f;
    acc += wa;
    acc += wb;
    expectVec3(acc.t, 1, 2, 0);
    expectVec3(acc.s, 1, 1, 1);
    // The identity contributes 0.5 to w and nothing to z. The blended quaternion is shorter than
    // 1, so it needs normalising before use as a rotation.
    expectQuat(acc.r, 0, 0, 0.5f * b.r.z, 0.5f + 0.5f * b.r.w); // no normalisation
}

TEST(MathTRS, DecomposeAndRebuild)
{
    TRS x;
    x.t = vec3(1, -2, 3);
    x.r = normalize(quat4(0.3f, -0.1f, 0.5f, 0.8f));
    x.s = vec3(2.5f, 2.5f, 2.5f);
    mat4a m;
    x.toMatrix(&m);
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
    EXPECT_EQ(m[12], 1.0f);
    vec3 p = m * vec3(1, 1, 0);
    // The same point by hand: (1, 1, 0) is scaled to (2.5, 2.5, 0), then rotated, then moved.
    vec3 want = x.t + x.r.rotate(vec3(2.5f, 2.5f, 0));
    expectVec3(p, want.x, want.y, want.z);

    TRS back;
    // The scale is uniform here, so decompose() can recover it in full; one number is stored in
    // all three components.
    back.decompose(m);
    expectVec3(back.t, 1, -2, 3);
    expectVec3(back.s, 2.5f, 2.5f, 2.5f);
    expectSameRotation(back.r, x.r);

    // Non-uniform scale: the largest column length wins.
    mat4a s;
    s.scale(vec3(1, 2, 3));
    back.decompose(s);
    expectVec3(back.s, 3, 3, 3, 0);

    mat4a zero;
    for (float& f : zero.m) f = 0;
    // With column lengths of 0 there is nothing to divide by, so the rotation must fall back to
    // the identity while the scale reports 0.
    back.decompose(zero);
    expectQuat(back.r, 0, 0, 0, 1, 0);
    expectVec3(back.s, 0, 0, 0, 0);
}

TEST(MathTRS, Invert)
{
    TRS x;
    x.t = vec3(4, 5, -6);
    x.r = normalize(quat4(0.3f, -0.1f, 0.5f, 0.8f));
    // A uniform scale commutes with the rotation, so the inverse can again be written as scale,
    // rotation and translation.
    x.s = vec3(2, 2, 2);
    mat4a m, mi;
    x.toMatrix(&m);
    invert(x).toMatrix(&mi);
    mat4a prod = mi * m;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(prod[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << i;

    x.s.y = 0;
    TRS bad = invert(x);
    // The inverse scale is a reciprocal per component, and 1 / 0 gives infinity without an error.
    EXPECT_TRUE(std::isinf(bad.s.y));
}

TEST(MathDualQuat, MatrixOfARigidTransform)
{
    quat4 r = normalize(quat4(0.3f, -0.1f, 0.5f, 0.8f));
    vec3 t(1, 2, 3);
    // The translation goes in as a quaternion with w = 0, multiplied from the left and halved.
    // Swapping the factors would express it in the rotated frame.
    dualquat4 d(r, quat4(t, 0) * r * 0.5f);
    mat4a want;
    want.rotation(r);
    want[12] = 1;
    want[13] = 2;
    want[14] = 3;
    // Scaling both parts changes nothing: the matrix normalises first.
    for (dualquat4 q : {d, d * 2.0f, normalize(d * 3.0f)}) {
        mat4a m = q.matrix();
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[i], 1e-5f) << i;
    }
    dualquat4 c = conjugate(d);
    expectQuat(c.real, -r.x, -r.y, -r.z, r.w);
    // The conjugate negates the vector part of both halves and leaves both w values alone.
    expectQuat(c.dual, -d.dual.x, -d.dual.y, -d.dual.z, d.dual.w);
}

TEST(MathDualQuat, ProductOperandOrder)
{
    // dual = b.dual * a.real + b.real * a.dual, in that order.
    dualquat4 a(quat4(0, 0, H, H), quat4(0, 0, 0, 0));
    dualquat4 b(quat4::identity(), quat4(1, 0, 0, 0));
    dualquat4 p = a * b;
    expectQuat(p.real, 0, 0, H, H);
    // i * (H k + H) is H i - H j. With the factors swapped the y term would be +H, so its sign
    // reveals the order.
    expectQuat(p.dual, H, -H, 0, 0);
}

TEST(MathDualQuat, ScrewInterpolationTracesItsSteps)
{
    // A quarter turn about z with a lift of 2 along z, halfway: an eighth
    // turn and a lift of 1.
    dualquat4 a(quat4::identity(), quat4(0, 0, 0, 0));
    quat4 r = quat4::axisAngle(vec3(0, 0, 1), (float)(M_PI / 2));
    dualquat4 b(r, quat4(0, 0, 2, 0) * r * 0.5f);

    // slerp() prints its intermediate values, so the capture must begin before the call and end
    // right after it.
    testing::internal::CaptureStdout();
    dualquat4 mid = dualquat4::slerp(a, b, 0.5f);
    std::string out = testing::internal::GetCapturedStdout();

    mat4a m = mid.matrix();
    mat4a want;
    want.rotation(quat4::axisAngle(vec3(0, 0, 1), (float)(M_PI / 4)));
    // Element 14 is the z translation, half of the full lift of 2.
    want[14] = 1;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[i], 1e-5f) << i;

    const char* lines[] = {"\tfrom: dualquat4: (0.000000,0.000000,0.000000,1.000000)  (0.000000,",
                           "\tto  : dualquat4: (",
                           "\tdiff: dualquat4: (",
                           "\tvr: vec3: 0.000000, 0.000000, 0.707107\n",
                           "\tvd: vec3: ",
                           "\taux-debug: dualquat4: ("};
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in\n" << out;
        // The next search begins after this match, so the lines must appear in the listed order.
        at = found + 1;
    }
    // Exactly one line per step: further output would pass the searches above but fail here.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
}
