/*
 * Checks box3 and plane3 against results worked out by hand. The box tests start from init(),
 * whose corners at -1 and 1 are a placeholder that the first insert discards, then grow,
 * transform, measure or compare the box. The plane test builds from a normal and a point and reads
 * back signed distances.
 */
#include "math/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

void expectVec3(const vec3& v, float x, float y, float z, float tol = 1e-5f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

} // namespace

TEST(MathBox, FirstInsertReplacesThePlaceholder)
{
    box3 b;
    b.init();
    EXPECT_FALSE(b.valid);
    // With a tolerance of 0, EXPECT_NEAR demands equality, so these corners must be exact.
    expectVec3(b.min, -1, -1, -1, 0);
    expectVec3(b.max, 1, 1, 1, 0);
    b.insert(vec3(2, 3, 4));
    EXPECT_TRUE(b.valid);
    expectVec3(b.min, 2, 3, 4, 0);
    expectVec3(b.max, 2, 3, 4, 0);
    expectVec3(b.getSize(), 0, 0, 0, 0);
}

TEST(MathBox, InsertOnlyGrows)
{
    box3 b;
    b.init();
    b.insert(vec3(0, 0, 0), vec3(1, 1, 1));
    // lo above hi: lo is only compared with min and hi with max.
    b.insert(vec3(5, -2, 0.5f), vec3(-5, 3, 0.5f));
    expectVec3(b.min, 0, -2, 0, 0);
    expectVec3(b.max, 1, 3, 1, 0);
    expectVec3(b.getCenter(), 0.5f, 0.5f, 0.5f, 0);
    expectVec3(b.getSize(), 1, 5, 1, 0);
}

TEST(MathBox, InsertWithMatrixTakesTheTransformedCorners)
{
    mat4a m;
    m.rotation(quat4::axisAngle(vec3(0, 0, 1), (float)(M_PI / 4)));
    m[12] = 10;
    box3 b;
    b.init();
    b.insertWithMatrix(m, vec3(-1, -1, 0), vec3(1, 1, 2));
    float r = (float)std::sqrt(2.0);
    // Turned by 45 degrees, a corner such as (1, 1) lands on an axis at distance sqrt(2); m[12]
    // then shifts x by 10.
    expectVec3(b.min, 10 - r, -r, 0);
    expectVec3(b.max, 10 + r, r, 2);
}

TEST(MathBox, BoundingSphere)
{
    box3 b;
    b.init(); // valid is not consulted
    vec3 mid;
    float radius;
    b.getMidpointAndRadius(mat4a::createIdentity(), &mid, &radius);
    expectVec3(mid, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(radius, std::sqrt(3.0f));

    mat4a m;
    m.scale(vec3(2, 2, 2));
    m[12] = 5;
    b.min = vec3(0, 0, 0);
    b.max = vec3(1, 2, 2);
    b.getMidpointAndRadius(m, &mid, &radius);
    // The centre (0.5, 1, 1) doubles and shifts to (6, 2, 2); the half diagonal 1.5 doubles to 3.
    expectVec3(mid, 6, 2, 2);
    EXPECT_FLOAT_EQ(radius, 3.0f);
}

TEST(MathBox, InequalityLooksAtCornersAndValidFlag)
{
    box3 a;
    a.init();
    box3 b = a;
    EXPECT_FALSE(a != b);
    b.valid = true;
    EXPECT_TRUE(a != b);
    b = a;
    b.max.z = 2;
    EXPECT_TRUE(a != b);
    b = a;
    b.min.x = std::nanf("");
    EXPECT_TRUE(b != b);
}

TEST(MathPlane, FromNormalAndPosition)
{
    plane3 p;
    p.initFromNormalAndPosition(vec3(0, 2, 0), vec3(5, 3, 7));
    expectVec3(p.n, 0, 1, 0, 0);
    // d is minus the unit normal dotted with the point, here -3. distance() adds it, so y = 5
    // gives 2 and y = 1 gives -2.
    EXPECT_EQ(p.d, -3.0f);
    EXPECT_EQ(p.distance(vec3(0, 5, 0)), 2.0f);
    EXPECT_EQ(p.distance(vec3(9, 1, -4)), -2.0f);

    p.initFromNormalAndPosition(vec3(0, 0, 0), vec3(1, 1, 1));
    // A zero normal has no length to normalise by, and the non-finite result carries into d.
    EXPECT_FALSE(std::isfinite(p.d));
}
