// The mesh ray tests on records filled by hand (no file, no GL): the bounds
// test, the triangle test and its nearest-hit bookkeeping, and the polygon
// fan.

#include "TQMesh.h"

#include "TQMemory.h"
#include "TQStringMap.h"
#include "support/TQTestSupport.h"

#include <cfloat>
#include <cstring>
#include <vector>

namespace {

// Exercises ray against mesh and ray against polygon tests without a GL context. The fixture
// initialises the handle, string and mesh tables before each test, and its helper writes corners
// and bounds straight into a mesh record. The tests then cast rays whose distances and normals can
// be worked out by hand. The distance passed in is both limit and result: a hit must be nearer
// than it to count and then replaces it, so tests set it again before an unrelated ray.
class TQMeshRayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQHandle::init();
        TQStringMap::init();
        TQMesh::init();
    }
    // Runs after each test, so a record the helper filled inconsistently fails the test that made
    // it.
    void TearDown() override { EXPECT_EQ(TQMesh::check(), nullptr); }

    // A mesh holding these triangles; bounds from the corners unless given.
    static TQMesh mesh(const std::vector<vec3>& corners, const vec3* mins = nullptr, const vec3* maxs = nullptr)
    {
        int index = TQMesh::allocSlot();
        TQMeshImp& e = TQMesh::s_entries[index];
        e.handle = TQHandle::alloc(TQMesh::TYPE, index);
        // Three corners make a triangle; the integer division leaves an incomplete last one out of
        // the count.
        e.triangleCount = (int)corners.size() / 3;
        if (!corners.empty()) {
            e.triangleData = (vec3*)TQ_MALLOC(sizeof(vec3) * corners.size());
            // The record needs its own copy, since callers may pass a temporary vector that is
            // gone before the ray is cast.
            memcpy((void*)e.triangleData, corners.data(), sizeof(vec3) * corners.size());
        }
        vec3 lo(0, 0, 0), hi(0, 0, 0);
        // Starting from a real corner keeps the origin out of the box: a triangle at z = 1 gets z
        // bounds 1 to 1, not 0 to 1.
        if (!corners.empty()) lo = hi = corners[0];
        for (const vec3& c : corners) {
            lo = min(lo, c);
            hi = max(hi, c);
        }
        e.mins = mins ? *mins : lo;
        e.maxs = maxs ? *maxs : hi;
        return TQMesh(e.handle);
    }
};

// Exact comparison; vec3 has only !=.
::testing::AssertionResult same(const vec3& got, const vec3& want)
{
    if (!(got != want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") instead of (" << want.x
                                         << ", " << want.y << ", " << want.z << ")";
}

// Counter-clockwise seen from +z, with the slanted edge on x + y = 2. Its edge cross product is
// (2, 0, 0) x (0, 2, 0) = (0, 0, 4).
const std::vector<vec3> kTriangle = {vec3(0, 0, 0), vec3(2, 0, 0), vec3(0, 2, 0)};

} // namespace

TEST_F(TQMeshRayTest, ATriangleHitGivesItsDistanceAndUnnormalisedNormal)
{
    TQMesh m = mesh(kTriangle);
    float t = FLT_MAX;
    vec3 n(9, 9, 9);
    ASSERT_TRUE(m.collide(vec3(0.5f, 0.5f, 5), vec3(0, 0, -2), &t, &n));
    // The plane is 5 away and the direction has length 2, so t = 5 / 2.
    EXPECT_FLOAT_EQ(t, 2.5f) << "in units of the direction";
    EXPECT_TRUE(same(n, vec3(0, 0, 4)));

    // From below, the back face counts too.
    t = FLT_MAX;
    EXPECT_TRUE(m.collide(vec3(0.5f, 0.5f, -1), vec3(0, 0, 1), &t, &n));
    EXPECT_FLOAT_EQ(t, 1.0f);
}

TEST_F(TQMeshRayTest, MissesLeaveDistanceAndNormalAlone)
{
    struct Row {
        const char* why;
        bool farBounds; // bounds at x in [5, 6], away from the triangle
        vec3 origin, dir;
        // Passed in as the nearest hit so far; 4 rejects the triangle at distance 5.
        float distance;
    };
    const Row rows[] = {
        {"the box is missed, though the triangle is not", true, vec3(0.5f, 0.5f, 5), vec3(0, 0, -1), FLT_MAX},
        {"the triangle lies behind the origin", false, vec3(0.5f, 0.5f, -5), vec3(0, 0, -1), FLT_MAX},
        {"the triangle lies past the nearest hit so far", false, vec3(0.5f, 0.5f, 5), vec3(0, 0, -1), 4.0f},
        {"the ray passes beside the triangle", false, vec3(1.5f, 1.5f, 5), vec3(0, 0, -1), FLT_MAX},
    };
    const vec3 farMins(5, 0, -1), farMaxs(6, 2, 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        TQMesh m = row.farBounds ? mesh(kTriangle, &farMins, &farMaxs) : mesh(kTriangle);
        float t = row.distance;
        // Arbitrary values that no triangle here would produce, so a stray write shows.
        vec3 n(7, 8, 9);
        EXPECT_FALSE(m.collide(row.origin, row.dir, &t, &n));
        EXPECT_EQ(t, row.distance);
        EXPECT_TRUE(same(n, vec3(7, 8, 9)));
    }
    float t = 4.0f;
    vec3 n;
    EXPECT_TRUE(mesh(kTriangle).collide(vec3(0.5f, 0.5f, 3.5f), vec3(0, 0, -1), &t, &n)) << "nearer than 4";
    EXPECT_FLOAT_EQ(t, 3.5f);
    t = FLT_MAX;
    EXPECT_FALSE(mesh({}).collide(vec3(0, 0, 5), vec3(0, 0, -1), &t, &n)) << "no triangle data: the box is hit, nothing else";
    EXPECT_EQ(t, FLT_MAX);
}

TEST_F(TQMeshRayTest, TheNearerOfTwoTrianglesWinsInEitherOrder)
{
    std::vector<vec3> near = {vec3(0, 0, 1), vec3(2, 0, 1), vec3(0, 2, 1)};
    // Wound the other way from the near triangle, so its normal is (0, 0, -4) and the sign tells
    // which triangle wrote the result.
    std::vector<vec3> far = {vec3(0, 0, -1), vec3(0, 2, -1), vec3(2, 0, -1)};
    for (bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst ? "near first" : "far first");
        std::vector<vec3> corners = nearFirst ? near : far;
        corners.insert(corners.end(), (nearFirst ? far : near).begin(), (nearFirst ? far : near).end());
        float t = FLT_MAX;
        vec3 n;
        ASSERT_TRUE(mesh(corners).collide(vec3(0.5f, 0.5f, 5), vec3(0, 0, -1), &t, &n));
        // The planes are 4 and 6 away. With the far one first, t goes to 6 and then 4; with the
        // near one first, 6 must not replace 4.
        EXPECT_FLOAT_EQ(t, 4.0f);
        EXPECT_TRUE(same(n, vec3(0, 0, 4))) << "the near triangle's normal";
    }
}

TEST_F(TQMeshRayTest, AFloorFlatInYIsHitThroughTheThickenedBox)
{
    // Bounds y from 0 to 0: without thickening the box's y extent divides by 0.
    std::vector<vec3> floor = {vec3(-10, 0, -10), vec3(-10, 0, 10), vec3(10, 0, -10)};
    float t = FLT_MAX;
    vec3 n;
    ASSERT_TRUE(mesh(floor).collide(vec3(-5, 3, -5), vec3(0, -1, 0), &t, &n));
    EXPECT_FLOAT_EQ(t, 3.0f);
    // (0, 0, 20) x (20, 0, 0) = (0, 400, 0), pointing up at the ray's origin.
    EXPECT_TRUE(same(n, cross(floor[1] - floor[0], floor[2] - floor[0])));
}

TEST_F(TQMeshRayTest, APolygonIsTheFanOfItsFirstCorner)
{
    // A dart whose corner 2 points inwards: the fan (0, 1, 2) + (0, 2, 3)
    // covers it exactly, while the other split (0, 1, 3) + (1, 2, 3) would
    // also cover the notch around (2, 1.5).
    vec3 dart[4] = {vec3(0, 0, 0), vec3(4, 0, 0), vec3(1, 1, 0), vec3(0, 4, 0)};
    const vec3 down(0, 0, -1);
    struct Row {
        float x, y;
        bool hit;
    };
    const Row rows[] = {
        {0.5f, 0.2f, true},  // in (0, 1, 2)
        {0.2f, 2.0f, true},  // in (0, 2, 3)
        {2.0f, 1.5f, false}, // in the notch
        {5.0f, 5.0f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << ", " << row.y);
        float t = FLT_MAX;
        EXPECT_EQ(TQMesh::polyCollide(dart, 4, vec3(row.x, row.y, 2), down, &t), row.hit);
        // The rays start at z = 2 above the plane z = 0, so a hit gives exactly 2 and a miss
        // leaves the starting value.
        EXPECT_EQ(t, row.hit ? 2.0f : FLT_MAX);
    }
    float t = 1.5f;
    EXPECT_FALSE(TQMesh::polyCollide(dart, 4, vec3(0.5f, 0.2f, 2), down, &t)) << "past the nearest so far";
    EXPECT_EQ(t, 1.5f);
    t = FLT_MAX;
    // This ray hits the full dart and t is wide open, so only the corner count can cause the miss.
    EXPECT_FALSE(TQMesh::polyCollide(dart, 2, vec3(0.5f, 0.2f, 2), down, &t)) << "fewer than 3 corners";
    EXPECT_FALSE(TQMesh::polyCollide(dart, 0, vec3(0.5f, 0.2f, 2), down, &t));
}
