// Colliders on mesh files written by tools/meshfile (the cube [-1, 1]^3 of
// tests/fixtures/meshes/colliders), loaded without GL: the table and its
// update, the coarse bound and its test, ray casts and the unit-cube query.

#include "TQCollider.h"

#include "TQColliderResult.h"
#include "TQJobQueue.h"
#include "TQMesh.h"
#include "TQResourceFile.h"
#include "TQScript.h"
#include "TQStringMap.h"
#include "support/TQScriptTestSupport.h"
#include "support/TQTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Held at namespace scope, so the pointer SetUp takes from c_str() outlives the tests that use it.
const std::string kFixtures = std::string(TQ_BINARY_DIR) + "/fixtures/meshes";

::testing::AssertionResult near3(const vec3& got, const vec3& want)
{
    // The tolerance is absolute and the comparison strict, so a not-a-number component fails. Near
    // -100000, where the far-away bound is compared, neighbouring floats are about 0.008 apart, so
    // there the check amounts to exact equality.
    if (std::fabs(got.x - want.x) < 1e-5f && std::fabs(got.y - want.y) < 1e-5f && std::fabs(got.z - want.z) < 1e-5f)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ") instead of (" << want.x
                                         << ", " << want.y << ", " << want.z << ")";
}

// Gives a test fresh tables and one loaded cube mesh. Tests place colliders with cube(), call
// frame() to bring matrices and bounds up to date, then query with cast() or rayCast. The start
// hint s_last_first is static and carries over from one cast to the next within a test.
class TQColliderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The asset folder has to be set and uploads switched off before the load below: the path
        // is looked up under the fixtures, and there is no GL context to upload to.
        TQResourceFile::setAssetFolder(kFixtures.c_str());
        tqWorldInit();
        TQStringMap::init();
        TQMesh::init();
        TQMesh::setUploadEnabled(false);
        TQCollider::init();
        m_cube = TQMesh::load("/colliders/cube.obj");
        // A fatal failure here makes gtest skip the test body, though TearDown still runs.
        ASSERT_NE(m_cube, TQHandle::null);
    }
    void TearDown() override
    {
        // check() gives null for a consistent table. It runs after the test body, so a test that
        // alters the table's statics by hand has to put them back first.
        EXPECT_EQ(TQCollider::check(), nullptr);
        EXPECT_EQ(TQMesh::check(), nullptr);
        TQResourceFile::setAssetFolder(nullptr);
    }

    // A collider with the cube and this mask on a new entity at `at`.
    TQHandle cube(const vec3& at, int mask, TQHandle* entity = nullptr)
    {
        // The translation reaches the collider's matrix and bound through frame(), so a cast made
        // before that does not see the new place.
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(at);
        if (entity) *entity = e;
        TQHandle c = TQCollider::create(e);
        TQCollider(c).setMesh(m_cube, false);
        TQCollider(c).setType(mask);
        return c;
    }
    // What the frame driver runs before a cast sees new colliders.
    static void frame()
    {
        // Entities go first because the collider update reads the world matrices this step brings
        // up to date.
        tqEntityUpdate();
        TQCollider::update();
        // A fatal assertion leaves just this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_EQ(TQCollider::check(), nullptr);
    }
    static TQColliderResult cast(int mask, const vec3& origin, const vec3& ray)
    {
        TQColliderResult r;
        TQCollider::rayCast(mask, origin, ray, &r, nullptr, nullptr);
        return r;
    }
    static std::vector<TQHandle> hits(const TQColliderResult& r)
    {
        return std::vector<TQHandle>(r.m_handles, r.m_handles + r.m_count);
    }
    // Loading takes no reference of its own: with one collider holding the mesh this is 1, and
    // with none it is 0.
    int refs() const { return TQMesh(m_cube).record().refCount; }

    TQHandle m_cube;
};

// Length 1, so a hit's t is also its distance: from z = 10 to the top face of a cube at the
// origin, z = 1, t is 9.
const vec3 kDown(0, 0, -1);
const vec3 kAbove(0, 0, 10);

} // namespace

// ---------------------------------------------------------------- table

TEST_F(TQColliderTest, CreationAndItsRefusals)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQHandle c = TQCollider::create(e);
    EXPECT_EQ(c.getType(), TQHandle::TYPE_COLLIDER);
    EXPECT_EQ(TQCollider(c).getDependency(), e);
    EXPECT_EQ(TQCollider(c).getDependencyHandle(), e);
    EXPECT_EQ(tqListOf(e), std::vector<TQHandle>{c}) << "joins its entity's list";
    EXPECT_EQ(TQCollider::s_types[0], 0);
    // A collider that has had no mesh or update yet is parked far outside the scene with mask 0.
    EXPECT_TRUE(near3(TQCollider::s_coarse[0].centre, vec3(-100000.0f)));

    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQCollider::create(m_cube)), "TQCollider::create Expecting an entity");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQCollider(c).setMesh(e, false)), "Expecting a mesh");
    EXPECT_EQ(TQCollider::s_meshes[0], TQHandle::null) << "the old mesh stays";
    // The message carries the handle in hexadecimal, so the expected text has to be built at run
    // time.
    char expecting[64];
    snprintf(expecting, sizeof(expecting), "Expecting a collider handle (%x)", (unsigned)e.raw_handle());
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQCollider{e}), expecting) << "a live handle of another type";

    // Fakes a full table by moving the count alone. The entries below it are not real records, so
    // create must refuse before it uses them, and the true count of 1 must be back before TearDown
    // checks the table.
    TQCollider::s_count = TQCollider::MAX_COLLIDERS;
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQCollider::create(e)), "TQCollider::create exceeded capacity");
    TQCollider::s_count = 1;
}

TEST_F(TQColliderTest, MasksFromFlagsAndTypes)
{
    TQCollider c(TQCollider::create(TQEntity::create(TQEntity::getRoot())));
    c.setFlag(TQCollider::CATEGORY_GUI, 1);
    c.setFlag(TQCollider::CATEGORY_LEVEL_EDITOR, 1);
    // The two category flags are the bits 2 and 4, so together they give 6; clearing the first
    // leaves 4.
    EXPECT_EQ(TQCollider::s_types[0], 6);
    c.setFlag(TQCollider::CATEGORY_GUI, 0);
    EXPECT_EQ(TQCollider::s_types[0], 4);
    // Replaces the whole mask: adding 9 to the bits already there would have given 13.
    c.setType(9);
    EXPECT_EQ(TQCollider::s_types[0], 9);
    c.setFlag(1, 2000000000); // property text: no overflow trap
}

TEST_F(TQColliderTest, MeshReferencesFollowAssignmentAndDeletion)
{
    TQHandle e;
    TQHandle c = cube(vec3(0, 0, 0), 1, &e);
    EXPECT_EQ(refs(), 1);
    TQCollider(c).setMesh(m_cube, true);
    EXPECT_EQ(refs(), 1) << "assigning the held mesh changes nothing";
    TQCollider(c).setMesh(TQHandle::null, false);
    EXPECT_EQ(refs(), 0);
    TQCollider(c).setMesh(m_cube, false);

    TQHandle kept = cube(vec3(5, 0, 0), 1);
    EXPECT_EQ(refs(), 2);
    frame();
    // Deleting the entity, not the collider. The frames that follow let the deletion pass to the
    // collider and then release its record and its mesh reference.
    e.setStateSafe(TQHandle::DE1);
    frame();
    frame();
    EXPECT_FALSE(c.isValid());
    EXPECT_EQ(TQCollider::s_count, 1);
    EXPECT_EQ(refs(), 1) << "the deleted collider's reference is released";
    // Dereferencing a handle gives its table index: this collider was created at 1 and now sits at
    // 0.
    EXPECT_EQ(*kept, 0) << "the survivor moved down and its handle follows";
}

// ---------------------------------------------------------------- the bound

TEST_F(TQColliderTest, TheCoarseBoundFollowsTheWorldMatrix)
{
    TQHandle e;
    cube(vec3(3, 4, 5), 1, &e);
    TQEntity(e).setScale(vec3(2, 1, 1));
    TQEntity(e).setRotation(quat4::axisAngle(vec3(0, 0, 1), (float)M_PI / 4));
    frame();
    // A reference into the table, not a copy, so the checks after the second update read the new
    // values through it.
    const TQColliderCoarse& b = TQCollider::s_coarse[0];
    EXPECT_TRUE(near3(b.centre, vec3(3, 4, 5)));
    // 2 * 2 + 1 * 1 + 1 * 1 = 6. Scale enters the radius, while the turn about z leaves it alone
    // and changes the half extents.
    EXPECT_NEAR(b.radiusSq, 6.0f, 1e-4f) << "a corner (2, 1, 1) from the centre";
    // x and y of the turned corners reach (2 + 1) / sqrt 2.
    EXPECT_TRUE(near3(b.halfExtents, vec3(3 / std::sqrt(2.0f), 3 / std::sqrt(2.0f), 1)));
    // Elements 12 to 14 hold the translation.
    EXPECT_TRUE(near3(vec3(TQCollider::s_matricies[0].m[12], TQCollider::s_matricies[0].m[13],
                           TQCollider::s_matricies[0].m[14]),
                      vec3(3, 4, 5)));

    // The handle is fetched from the table because the one cube() returned was not kept. The
    // entity has not moved, so the collider update alone is enough.
    TQCollider(TQCollider::s_pairs[0].self).setMesh(TQHandle::null, false);
    TQCollider::update();
    EXPECT_TRUE(near3(b.centre, vec3(-100000.0f)));
    EXPECT_EQ(b.radiusSq, 0.0f);
    EXPECT_TRUE(near3(b.halfExtents, vec3(0.0f)));
}

TEST_F(TQColliderTest, CoarseTestOnFacesEdgesAndInside)
{
    // The bound of the unscaled cube: half extents of 1 give a squared radius of 1 + 1 + 1 = 3.
    TQColliderCoarse box;
    box.centre = vec3(0, 0, 0);
    box.radiusSq = 3;
    box.halfExtents = vec3(1, 1, 1);
    struct Row {
        const char* why;
        vec3 origin, ray;
        bool hit;
        float t;
    };
    const float nan = std::nanf("");
    // t is where the ray enters the box: from z = 5 to the face at z = 1 is 4. An origin inside
    // gives a negative t and still counts as a hit, so callers can't take t < 0 for a miss. The
    // sphere row passes the centre at a squared distance of 1.2 * 1.2 + 1.2 * 1.2 = 2.88, inside
    // the 3 of the sphere, but y = 1.2 is beyond the half extent 1, so the box test has to reject
    // it.
    const Row rows[] = {
        {"straight at a face", vec3(0, 0, 5), vec3(0, 0, -1), true, 4},
        {"from inside: entered behind the origin", vec3(0, 0, 0), vec3(0, 0, -1), true, -1},
        {"pointing away", vec3(0, 0, 5), vec3(0, 0, 1), false, 0},
        // Axis-parallel rays whose origin lies on a face plane: 0 x infinity.
        {"along the face y = 1", vec3(-5, 1, 0), vec3(1, 0, 0), true, 4},
        {"along the edge y = z = 1", vec3(-5, 1, 1), vec3(1, 0, 0), true, 4},
        {"along the face y = -1", vec3(-5, -1, 0), vec3(1, 0, 0), true, 4},
        {"just outside the face", vec3(-5, 1.0001f, 0), vec3(1, 0, 0), false, 0},
        {"through the sphere, beside the box", vec3(-5, 1.2f, 1.2f), vec3(1, 0, 0), false, 0},
        {"a ray of not-a-number", vec3(0, 0, 5), vec3(nan, 0, -1), false, 0},
        {"an origin of infinity", vec3(INFINITY, 0, 5), vec3(0, 0, -1), false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // A marker value: on a miss the test must leave t unwritten, which the last check in this
        // loop confirms.
        float t = 123;
        EXPECT_EQ(box.intersects(row.origin, row.ray, &t), row.hit);
        EXPECT_FLOAT_EQ(t, row.hit ? row.t : 123);
    }
}

TEST_F(TQColliderTest, BoundingSphereOfATransformedBox)
{
    vec3 centre;
    float radius;
    mat4a m;
    m.translation(vec3(1, 2, 3));
    // The box's half size is (1, 2, 2), so the radius is sqrt(1 + 4 + 4) = 3. The box is centred
    // on zero, which puts the sphere's centre at the translation.
    TQCollider::generateSphere(vec3(-1, -2, -2), vec3(1, 2, 2), m, centre, radius);
    EXPECT_TRUE(near3(centre, vec3(1, 2, 3)));
    EXPECT_FLOAT_EQ(radius, 3);
}

// ---------------------------------------------------------------- ray casts

TEST_F(TQColliderTest, CastsSelectByMaskAndState)
{
    struct Row {
        const char* why;
        int colliderMask, castMask;
        bool hit;
    };
    // Selection is by shared bits: 3 & 2 = 2 hits, 1 & 2 = 0 does not. Cast mask 255 is a special
    // case, as it reaches a collider with mask 0 although 255 & 0 is 0.
    const Row rows[] = {
        {"a shared bit", 3, 2, true},
        {"no shared bit", 1, 2, false},
        {"255 reaches mask 0", 0, 255, true},
        {"127 does not", 0, 127, false},
        {"mask 0 reaches nothing", 1, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Empties the collider table between rows. Cubes of earlier rows stand at the same place
        // and would be counted as hits of this one.
        TQCollider::init();
        TQHandle c = cube(vec3(0, 0, 0), row.colliderMask);
        frame();
        TQColliderResult r = cast(row.castMask, kAbove, kDown);
        EXPECT_EQ(r.m_count, row.hit ? 1 : 0);
        if (row.hit) {
            EXPECT_EQ(r.m_handles[0], c);
        }
    }
}

TEST_F(TQColliderTest, AHitGivesTheColliderDistanceAndWorldNormal)
{
    struct Row {
        const char* why;
        quat4 rotation;
        vec3 scale, origin, ray;
        float t;
        vec3 normal;
    };
    const quat4 none = quat4::identity();
    // From inside, the ray meets the bottom face at t = 1 and the normal still points outwards,
    // along the ray. In the last row the face lies at x = 4, so t = 10 - 4 = 6, and the normal
    // keeps length 1 in spite of the scale of 4.
    const Row rows[] = {
        {"from above", none, vec3(1), kAbove, kDown, 9, vec3(0, 0, 1)},
        {"from inside the box", none, vec3(1), vec3(0, 0, 0), kDown, 1, vec3(0, 0, -1)},
        // The local +x face turned 90 degrees about y faces world -z.
        {"turned about y", quat4::axisAngle(vec3(0, 1, 0), (float)M_PI / 2), vec3(1), vec3(0.5f, 0.25f, -10),
         vec3(0, 0, 1), 9, vec3(0, 0, -1)},
        // Scaled: the face lies at z = 2; a ray of length 2 reaches it at
        // t = 4, as it does in local space.
        {"scaled, a long ray", none, vec3(1, 1, 2), kAbove, vec3(0, 0, -2), 4, vec3(0, 0, 1)},
        {"scaled along x, the +x face", none, vec3(4, 1, 1), vec3(10, 0.5f, 0.5f), vec3(-1, 0, 0), 6, vec3(1, 0, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        TQCollider::init();
        TQHandle e;
        TQHandle c = cube(vec3(0, 0, 0), 1, &e);
        TQEntity(e).setRotation(row.rotation);
        TQEntity(e).setScale(row.scale);
        frame();
        // Starting from -1 shows that rayCast sets the counters: if it added to them, one collider
        // would leave 0.
        int coarse = -1, exact = -1;
        TQColliderResult r;
        TQCollider::rayCast(1, row.origin, row.ray, &r, &coarse, &exact);
        ASSERT_EQ(r.m_count, 1);
        EXPECT_EQ(coarse, 1);
        EXPECT_EQ(exact, 1);
        EXPECT_EQ(r.m_handles[0], c);
        EXPECT_NEAR(r.m_positions[0], row.t, 1e-5f);
        EXPECT_TRUE(near3(r.m_normals[0], row.normal));
        EXPECT_TRUE(near3(r.m_origin, row.origin));
        EXPECT_TRUE(near3(r.m_ray, row.ray)) << "kept as passed";
    }
}

TEST_F(TQColliderTest, EqualDistancesKeepVisitingOrderFromTheStartEntry)
{
    // The first two coincide and are both met at t = 9; the third has its top at z = -4 and is met
    // at t = 14.
    TQHandle a = cube(vec3(0, 0, 0), 1);
    TQHandle b = cube(vec3(0, 0, 0), 1);
    TQHandle c = cube(vec3(0, 0, -5), 1);
    frame();
    TQColliderResult r = cast(127, kAbove, kDown);
    EXPECT_EQ(hits(r), (std::vector<TQHandle>{a, b, c}));
    EXPECT_EQ(TQCollider::s_last_first.load(), 0) << "the first of the nearest";

    // The walk starts at the entry of the last nearest hit and wraps.
    TQCollider::s_last_first = 1;
    // The walk visits entries 1, 2, 0, so hits arrive as b at 9, c at 14, a at 9. The last one is
    // sorted in ahead of c but stays behind b, its equal.
    r = cast(127, kAbove, kDown);
    EXPECT_EQ(hits(r), (std::vector<TQHandle>{b, a, c}));
    EXPECT_EQ(TQCollider::s_last_first.load(), 1);
    TQCollider::s_last_first = 3; // past the table: from 0
    EXPECT_EQ(hits(cast(127, kAbove, kDown)), (std::vector<TQHandle>{a, b, c}));

    // Pointing up from z = 10, away from all three cubes.
    EXPECT_EQ(cast(127, kAbove, vec3(0, 0, 1)).m_count, 0);
    EXPECT_EQ(TQCollider::s_last_first.load(), -1) << "a cast without hits leaves no start";
}

TEST_F(TQColliderTest, ANinthHitDisplacesTheFarthestOnlyWhenNearer)
{
    for (bool ninthNearest : {true, false}) {
        SCOPED_TRACE(ninthNearest ? "ninth nearest" : "ninth farthest");
        TQCollider::init();
        std::vector<TQHandle> made;
        // The tops lie at z = -2, -5 and so on down to -23, so these eight are met at t = 12, 15,
        // ... 33. The ninth is met at 9 or at 39.
        for (int i = 0; i < 8; ++i) made.push_back(cube(vec3(0, 0, -3.0f * (i + 1)), 1));
        TQHandle ninth = cube(vec3(0, 0, ninthNearest ? 0.0f : -30.0f), 1);
        frame();
        TQColliderResult r = cast(127, kAbove, kDown);
        ASSERT_EQ(r.m_count, 8);
        std::vector<TQHandle> want(made.begin(), made.end());
        if (ninthNearest) {
            // The ninth takes the first place and the hit at 33 falls off the end.
            want.insert(want.begin(), ninth);
            want.pop_back();
        }
        EXPECT_EQ(hits(r), want);
        for (int i = 1; i < 8; ++i) EXPECT_LT(r.m_positions[i - 1], r.m_positions[i]);
    }
}

TEST_F(TQColliderTest, TheNearestBitSkipsCollidersBoxedBeyondTheBestHit)
{
    TQHandle nearCube = cube(vec3(0, 0, 0), 1);
    TQHandle farCube = cube(vec3(0, 0, -10), 1);
    frame();
    int coarse = 0;
    TQColliderResult r;
    TQCollider::rayCast(255, kAbove, kDown, &r, &coarse, nullptr);
    EXPECT_EQ(hits(r), std::vector<TQHandle>{nearCube});
    // The near cube is met at t = 9 and the far one's box is entered at 19, so it is passed over
    // before it is even counted as a coarse hit.
    EXPECT_EQ(coarse, 1);
    // Puts the walk back to entry 0. Mask 127 lacks the bit 128 that asks for pruning, so both
    // cubes are reported.
    TQCollider::s_last_first = -1;
    EXPECT_EQ(hits(cast(127, kAbove, kDown)), (std::vector<TQHandle>{nearCube, farCube}));
    // Met in the other order, the far one was tested before the best hit
    // was known.
    TQCollider::s_last_first = 1;
    EXPECT_EQ(hits(cast(255, kAbove, kDown)), (std::vector<TQHandle>{nearCube, farCube}));
}

TEST_F(TQColliderTest, ADisabledEntitysColliderIsSkippedAndKeepsItsBound)
{
    TQHandle e;
    TQHandle c = cube(vec3(0, 0, 0), 1, &e);
    frame();
    e.setStateSafe(TQHandle::D);
    // Moved while disabled: the bound stays at the old place until the entity is active again and
    // a frame has run.
    TQEntity(e).setTranslation(vec3(20, 0, 0));
    // Recomputed, a collider without a mesh would have its bound far away.
    TQCollider(c).setMesh(TQHandle::null, false);
    frame();
    EXPECT_EQ(cast(255, kAbove, kDown).m_count, 0);
    EXPECT_TRUE(near3(TQCollider::s_coarse[0].centre, vec3(0, 0, 0))) << "not recomputed";
    EXPECT_FLOAT_EQ(TQCollider::s_coarse[0].radiusSq, 3);

    // With the mesh back and the old bound still in the ray's path, the disabled state alone keeps
    // the collider out.
    TQCollider(c).setMesh(m_cube, false);
    EXPECT_EQ(cast(255, kAbove, kDown).m_count, 0) << "still skipped";
    e.setStateSafe(TQHandle::A);
    frame();
    EXPECT_EQ(hits(cast(1, vec3(20, 0, 10), kDown)), std::vector<TQHandle>{c});
    EXPECT_TRUE(near3(TQCollider::s_coarse[0].centre, vec3(20, 0, 0)));
}

TEST_F(TQColliderTest, ColliderWithoutAMeshIsNeverHit)
{
    TQHandle c = cube(vec3(0, 0, 0), 1);
    TQCollider(c).setMesh(TQHandle::null, false);
    frame();
    int coarse = -1, exact = -1;
    TQColliderResult r;
    // Aimed straight through the parking place of bounds without a mesh, with a mask that matches
    // the collider. Even so the zero-sized bound must not pass the coarse test.
    TQCollider::rayCast(255, vec3(-100000, -100000, 10), kDown, &r, &coarse, &exact);
    EXPECT_EQ(r.m_count, 0);
    EXPECT_EQ(coarse, 0);
    EXPECT_EQ(exact, 0);
}

// ---------------------------------------------------------------- unit-cube query

TEST_F(TQColliderTest, UnitMeshCastStopsAtMaxInTableOrder)
{
    std::vector<TQHandle> made;
    // Centres run from x = 0 to 2.5 in table order. The last cube spans 1.5 to 3.5 and still
    // counts as touching the query box.
    for (int i = 0; i < 6; ++i) made.push_back(cube(vec3(0.5f * i, 0, 0), 1));
    cube(vec3(0, 0, 0), 2);   // another category
    cube(vec3(50, 0, 0), 1);  // too far
    frame();
    mat4a box;
    box.scale(vec3(2, 2, 2));

    TQHandle colliders[8], meshes[8];
    mat4a matrices[8];
    // Used for comparison alone and never resolved, so it need not name a live object.
    const TQHandle untouched(0x12345);
    std::fill(colliders, colliders + 8, untouched);
    // More colliders match than there is room for: the first four in table order are returned and
    // the fifth slot keeps its marker.
    EXPECT_EQ(TQCollider::unitMeshCast(1, box, colliders, meshes, matrices, 4), 4);
    EXPECT_EQ(std::vector<TQHandle>(colliders, colliders + 4), std::vector<TQHandle>(made.begin(), made.begin() + 4));
    EXPECT_EQ(colliders[4], untouched);
    EXPECT_EQ(meshes[3], m_cube);
    EXPECT_FLOAT_EQ(matrices[3].m[12], 1.5f) << "the entity's world matrix";
    // With room for eight, the six cubes of this category are found; the one with mask 2 and the
    // one at x = 50 are left out.
    EXPECT_EQ(TQCollider::unitMeshCast(1, box, colliders, meshes, matrices, 8), 6);

    // No room: nothing is written.
    for (int max : {0, -1}) {
        std::fill(colliders, colliders + 8, untouched);
        EXPECT_EQ(TQCollider::unitMeshCast(1, box, colliders, meshes, matrices, max), 0);
        EXPECT_EQ(colliders[0], untouched);
    }
}

// ---------------------------------------------------------------- scripts

namespace {

// The script world (the assembled tqeng classes) with colliders beside it.
class TQColliderScriptTest : public TQScriptWorldTest {
protected:
    void SetUp() override
    {
        // The base comes first, because the mesh and collider tables are set up beside the world
        // it prepares.
        TQScriptWorldTest::SetUp();
        TQMesh::init();
        TQMesh::setUploadEnabled(false);
        TQCollider::init();
        // The fixture folder is needed just for this load; afterwards the script world's own
        // assets are in place again.
        TQResourceFile::setAssetFolder(kFixtures.c_str());
        m_cube = TQMesh::load("/colliders/cube.obj");
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
    }
    TQHandle m_cube;
};

} // namespace

// The script's cast is the collider cast: the same hits reach the
// assembled tqeng.TQColliderResult through its "add".
TEST_F(TQColliderScriptTest, ScriptRayCastsFindColliders)
{
    TQHandle made[2];
    for (int i = 0; i < 2; ++i) {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(vec3(0, 0, -4.0f * i));
        made[i] = TQCollider::create(e);
        TQCollider(made[i]).setMesh(m_cube, false);
        TQCollider(made[i]).setType(TQCollider::CATEGORY_GUI);
    }
    tqEntityUpdate();
    TQCollider::update();
    TQColliderResult direct;
    // The native cast is the reference: tops at z = 1 and z = -3 give hits at t = 9 and 13.
    TQCollider::rayCast(127, vec3(0.5f, 0, 10), vec3(0, 0, -1), &direct, nullptr, nullptr);
    ASSERT_EQ(direct.m_count, 2);

    tqvm::Box args[6] = {};
    // The constructor arguments are the origin followed by the ray, the same numbers as in the
    // native cast above.
    double ray[6] = {0.5, 0, 10, 0, 0, -1};
    for (int i = 0; i < 6; ++i) args[i].f64 = ray[i];
    tqvm::Box result;
    ASSERT_EQ(0, tqvm::VM::call("tqeng.TQColliderResult", "alloc", args, 6, result));
    // The root holds on to the script object while native code uses it, until freeRoot at the end.
    tqvm::Root keep = tqvm::VM::allocRoot();
    tqvm::VM::setRoot(keep, result);
    // The return value reports that the cast was carried out, not the number of hits, which is 2
    // here.
    EXPECT_EQ(TQScript::script_rayCast(127, result), 1);

    tqvm::Box count, handles, positions, normals;
    tqvm::VM::getField("tqeng.TQColliderResult", "m_count", result, &count);
    tqvm::VM::getField("tqeng.TQColliderResult", "m_handles", result, &handles);
    tqvm::VM::getField("tqeng.TQColliderResult", "m_positions", result, &positions);
    tqvm::VM::getField("tqeng.TQColliderResult", "m_normals", result, &normals);
    ASSERT_EQ(count.i32, 2);
    tqvm::Array hv, tv, nv;
    ASSERT_EQ(0, tqvm::VM::getArray(handles, &hv));
    ASSERT_EQ(0, tqvm::VM::getArray(positions, &tv));
    ASSERT_EQ(0, tqvm::VM::getArray(normals, &nv));
    const int32_t* h = (const int32_t*)hv.data;
    // The script side stores doubles. Widening a float to double is exact, so the distances can be
    // compared with plain equality.
    const double* t = (const double*)tv.data;
    const double* n = (const double*)nv.data;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(h[i], direct.m_handles[i].raw_handle());
        EXPECT_EQ(t[i], (double)direct.m_positions[i]);
        // Normals lie flat, three numbers per hit, so 3 * i + 2 is the z of hit i.
        EXPECT_EQ(n[3 * i + 2], 1.0);
    }
    EXPECT_EQ(h[0], made[0].raw_handle());
    tqvm::VM::freeRoot(keep);
}

// ---------------------------------------------------------------- threads

namespace {

// The worker script's slice, bound to "invokeWorker": casts through the
// script service on the job thread, as a worker script's native call does,
// and counts the casts that found both colliders.
tqvm::Box s_worker_result;
// Atomic because the job thread counts while the main thread polls the value in its loop.
std::atomic<int> s_worker_casts{0};
std::atomic<int> s_worker_misses{0};

int castingSlice(const tqvm::Box*, tqvm::Box& more)
{
    for (int i = 0; i < 20; ++i) {
        // Cleared before the cast, so that a cast which adds nothing can't pass on the 2 left by
        // the one before.
        tqvm::VM::setField("tqeng.TQColliderResult", "m_count", s_worker_result, tqvm::VM::i32Box(0));
        tqvm::Box count;
        // A refused cast, a failed field read or a wrong count makes one miss. Mask 127 does no
        // pruning, so both cubes are certain to be found wherever the start hint points.
        if (TQScript::script_rayCast(127, s_worker_result) != 1 ||
            tqvm::VM::getField("tqeng.TQColliderResult", "m_count", s_worker_result, &count) || count.i32 != 2)
            s_worker_misses++;
        s_worker_casts++;
    }
    // Asks to be run again. At 20 casts a slice, the main loop's 200 need ten slices.
    more.i32 = 1;
    return 0;
}

class ColliderThreads : public TQColliderScriptTest {
protected:
    void SetUp() override
    {
        TQColliderScriptTest::SetUp();
        TQJobQueue::init(2);
        // The counters are statics, so values from an earlier run in the same process must not
        // count.
        s_worker_casts = 0;
        s_worker_misses = 0;
    }
    void TearDown() override
    {
        // The worker is stopped before the job queue and the world it uses are taken down. This
        // also covers a test that left early at a fatal assertion; after a normal run it is the
        // second stop.
        TQScript::stopWorkerThread();
        TQJobQueue::terminate();
        TQColliderScriptTest::TearDown();
    }
};

} // namespace

// The start hint is the one thing every cast writes outside its result: the
// worker's casts and the main thread's run side by side, clean.
TEST_F(ColliderThreads, WorkerScriptCastsBesideMainThreadCasts)
{
    TQHandle made[2];
    for (int i = 0; i < 2; ++i) {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(vec3(0, 0, -4.0f * i));
        made[i] = TQCollider::create(e);
        TQCollider(made[i]).setMesh(m_cube, false);
        TQCollider(made[i]).setType(1);
    }
    tqEntityUpdate();
    TQCollider::update();

    tqvm::Box args[6] = {};
    double ray[6] = {0, 0.5, 10, 0, 0, -1};
    for (int i = 0; i < 6; ++i) args[i].f64 = ray[i];
    ASSERT_EQ(0, tqvm::VM::call("tqeng.TQColliderResult", "alloc", args, 6, s_worker_result));
    tqvm::Root keep = tqvm::VM::allocRoot();
    // The worker casts into this object, so the root is freed only once the worker thread has been
    // stopped.
    tqvm::VM::setRoot(keep, s_worker_result);
    // Bound before the thread starts, so the first slice already runs the casting function. That
    // function ignores its arguments, which is why a null box will do as the script.
    ASSERT_EQ(0, tqvm::VM::setNativeFunction("tqeng.TQEngine", "invokeWorker", castingSlice));
    TQScript::addWorkerScript(tqvm::VM::nullBox());

    TQScript::startWorkerThread();
    int mainCasts = 0, mainMisses = 0;
    // Goes on until both sides have made 200 casts, so that neither finishes before the other has
    // got going.
    while (s_worker_casts < 200 || mainCasts < 200) {
        // From above and from below in turn, so the start hint moves both
        // ways; with pruning only the nearest hit is certain.
        bool below = mainCasts % 2 != 0;
        TQColliderResult r;
        // From above the cube at z = 0 is nearest, at t = 9. From below the one at z = -4 has its
        // underside at -5 and is met at t = 15, ahead of the other at 19.
        TQCollider::rayCast(255, vec3(0, 0.25f, below ? -20.0f : 10.0f), vec3(0, 0, below ? 1.0f : -1.0f), &r,
                            nullptr, nullptr);
        // The count is tested first, so an empty result is a miss without its first handle being
        // read.
        mainMisses += r.m_count < 1 || r.m_handles[0] != made[below ? 1 : 0];
        ++mainCasts;
        // If the worker script has been dropped its count stops rising, and without this exit the
        // loop would not end.
        if (!TQScript::hasWorkerScript()) break;
    }
    // Stopped before the counters are judged, so they no longer change between the checks.
    TQScript::stopWorkerThread();
    EXPECT_TRUE(TQScript::hasWorkerScript()) << "the worker slice failed";
    EXPECT_GE(s_worker_casts, 200);
    EXPECT_EQ(s_worker_misses, 0);
    EXPECT_EQ(mainMisses, 0);
    tqvm::VM::freeRoot(keep);
}
