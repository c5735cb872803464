#include "TQConvexHull.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

enum Shape { CUBE, NEGZ_CUBE, PYRAMID };

int clip(Shape shape, const mat4a& m, float near, vec3* out, int capacity)
{
    TQConvexHull hull;
    hull.setNear(near);
    vec3 one(1.0f);
    switch (shape) {
    case CUBE: return hull.clipUnitCube(m, one, out, capacity);
    case NEGZ_CUBE: return hull.clipNegZCube(m, one, out, capacity);
    default: return hull.clipUnitPyramid(m, one, out, capacity);
    }
}

// Every vertex on the kept side of the plane and every triangle of non-zero
// area facing away from the volume's centre: a closed convex volume whose
// faces are counter-clockwise seen from outside.
void expectClosedVolume(const vec3* v, int count, float near)
{
    vec3 centre(0.0f);
    for (int i = 0; i < count; i++) {
        EXPECT_LE(v[i].z, near + 1e-5f) << "vertex " << i;
        centre += v[i];
    }
    centre = centre / (float)count;
    for (int i = 0; i < count; i += 3) {
        vec3 n = cross(v[i + 1] - v[i], v[i + 2] - v[i]);
        if (n.magnitude() < 1e-5f)
            continue;
        vec3 mid = (v[i] + v[i + 1] + v[i + 2]) / 3.0f;
        EXPECT_GT(dot(n, mid - centre), 0.0f) << "triangle " << i / 3 << " faces inwards";
    }
}

// z' = x + y + z + 1 puts cube corners 3, 4 and 6 on the plane z = 0, each
// the end of two edges from the corners beyond it: their crossing points
// coincide with them and the cap's hull keeps each once.
mat4a cornerPlane()
{
    return mat4a(vec3(1.0f, 0.0f, 1.0f), vec3(0.0f, 1.0f, 1.0f), vec3(0.0f, 0.0f, 1.0f),
                 vec3(0.0f, 0.0f, 1.0f));
}

} // namespace

TEST(TQConvexHull, ClipsTheBuiltInShapes)
{
    struct Case {
        const char* name;
        Shape shape;
        float near;
        int capacity;
        int expected;
        bool corner;
    } cases[] = {
        {"cube cut through its middle", CUBE, 0.0f, 72, 36, false},
        {"cube wholly inside", CUBE, 2.0f, 72, 36, false},
        {"cube wholly beyond", CUBE, -2.0f, 72, 0, false},
        {"cube inside, five faces fit", CUBE, 2.0f, 30, 0, false},
        {"cube inside, exact fit", CUBE, 2.0f, 36, 36, false},
        {"half cube inside", NEGZ_CUBE, 0.5f, 72, 36, false},
        {"pyramid inside", PYRAMID, 0.0f, 72, 18, false},
        {"pyramid without its apex", PYRAMID, -0.5f, 72, 36, false},
        // Cap triangle 3, the cube's six faces clipped to the tetrahedron
        // 3-4-6-7 (polygons of 3, 5, 3, 3, 5, 5 points, some of zero area).
        {"cube cut through three corners", CUBE, 0.0f, 72, 3 + 3 + 9 + 3 + 3 + 9 + 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vec3 out[72];
        int n = clip(c.shape, c.corner ? cornerPlane() : mat4a::createIdentity(), c.near, out,
                     c.capacity);
        ASSERT_EQ(n, c.expected);
        if (n > 0)
            expectClosedVolume(out, n, c.near);
    }
}

TEST(TQConvexHull, CubeCutAtZeroCapsTheSquareOnThePlane)
{
    vec3 out[72];
    ASSERT_EQ(clip(CUBE, mat4a::createIdentity(), 0.0f, out, 72), 36);
    // The cap comes first, facing the camera (+z).
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(out[i].z, 0.0f);
    EXPECT_GT(cross(out[1] - out[0], out[2] - out[0]).z, 0.0f);
}

TEST(TQConvexHull, RandomOrientationsStayWithinTheirBounds)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int maxCube = 0, maxPyramid = 0, cut = 0;
    for (int i = 0; i < 3000; i++) {
        quat4 q(unit(rng), unit(rng), unit(rng), unit(rng));
        float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        q = quat4(q.x / len, q.y / len, q.z / len, q.w / len);
        mat4a m;
        m.rotation(q);
        float near = unit(rng) * 1.8f;
        Shape shape = (Shape)(i % 3);
        vec3 out[72];
        int n = clip(shape, m, near, out, 72);
        if (shape == PYRAMID)
            maxPyramid = std::max(maxPyramid, n);
        else
            maxCube = std::max(maxCube, n);
        if (n > 0) {
            cut++;
            expectClosedVolume(out, n, near);
        }
        if (HasFailure())
            FAIL() << "orientation " << i;
    }
    EXPECT_LE(maxCube, 48);
    EXPECT_GT(maxCube, 36); // some cuts are hexagons or corners
    EXPECT_LE(maxPyramid, 36);
    EXPECT_GT(cut, 1000);
}

// Shapes the work area cannot hold give 0 instead of writing past its
// lookup, its cap slots or its scratch polygon.
TEST(TQConvexHull, ShapesBeyondTheWorkAreaGiveNothing)
{
    vec3 points[17];
    for (int i = 0; i < 17; i++) // first 8 at z = 1 (beyond), the rest at z = -1
        points[i] = vec3((float)i, (float)(i * i % 5), i < 8 ? 1.0f : -1.0f);
    vec2i edges[16];
    for (int i = 0; i < 16; i++)
        edges[i] = vec2i(i % 8, 8 + i % 8);
    vec3 transformed[17 + 16];
    vec3 out[256];
    mat4a id = mat4a::createIdentity();
    vec3 one(1.0f);

    struct Case {
        const char* name;
        int points, edges;
        std::vector<unsigned char> faces;
    } cases[] = {
        {"17 points", 17, 8, {3, 8, 9, 10, 0}},
        {"face corner outside the shape", 16, 8, {3, 8, 9, 16, 0}},
        {"edge point outside the shape", 16, 8, {3, 8, 9, 10, 0}},
        {"13 crossing edges", 16, 13, {3, 8, 9, 10, 0}},
        {"clipped face of 25 points", 16, 8,
         {25, 8, 9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 11, 12, 13, 14, 15, 8, 9, 10, 11, 12, 13,
          14, 15, 8, 0}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        vec2i e[16];
        std::copy(edges, edges + 16, e);
        if (std::string(c.name) == "edge point outside the shape")
            e[3] = vec2i(3, 16);
        TQConvexHull hull;
        hull.setNear(0.0f);
        EXPECT_EQ(hull.process(id, one, points, c.points, e, c.edges, transformed, c.faces.data(),
                               out, 256),
                  0);
    }

    // The same shape within the bounds clips: 8 crossing edges, a face of 24.
    std::vector<unsigned char> faces = {24};
    for (int i = 0; i < 24; i++)
        faces.push_back((unsigned char)(8 + i % 8));
    faces.push_back(0);
    TQConvexHull hull;
    hull.setNear(0.0f);
    EXPECT_GT(hull.process(id, one, points, 16, edges, 8, transformed, faces.data(), out, 256), 0);
}

TEST(TQConvexHull, HullDropsCollinearAndRepeatedPoints)
{
    vec3 pts[] = {{1, 0, 5}, {0, 0, 5}, {2, 0, 5}, {2, 2, 5}, {0, 2, 5}, {0, 2, 5}, {1, 1, 5}};
    vec3 hull[14];
    ASSERT_EQ(TQConvexHull::makeConvexHull(pts, 7, hull), 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_GT(TQConvexHull::ccw(hull[i], hull[(i + 1) % 4], hull[(i + 2) % 4]), 0.0f);
        EXPECT_EQ(hull[i].z, 5.0f);
    }
    vec3 out[6];
    EXPECT_EQ(TQConvexHull::attemptTriangulate(hull, 2, out, 6), 0);
    EXPECT_EQ(TQConvexHull::attemptTriangulate(hull, 4, out, 5), 0);
    EXPECT_EQ(TQConvexHull::attemptTriangulate(hull, 4, out, 6), 6);
}
