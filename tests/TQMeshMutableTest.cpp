// Mutable meshes as tables, without GL: creation and its refusals, capacity
// and growth, the append rules with their partial states, direct quads, the
// line builders, the script form of creation, and a per-frame refill that
// allocates nothing.

#include "TQMesh.h"
#include "TQMesh_append.h"

#include "TQMemory.h"
#include "TQStringMap.h"
#include "support/TQScriptTestSupport.h"
#include "support/TQTestSupport.h"
#include "tqvm/TQVM.h"

#include <GL/glew.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Three packed floats, so sizeof(V) is 12 and matches the stride that positions() creates. The
// tests pass arrays of V as raw vertex bytes and cast cpuVertices back to V*, so a further member
// would break both directions.
struct V {
    float x, y, z;
};

// Reads the allocator's running byte total. A test takes it before and after a step and compares
// the two, so only the difference means anything.
uint64_t allocatedBytes()
{
    uint64_t n = 0;
    TQ_MALLOC_STATS(&n);
    return n;
}

// Sets up the handle table, the string map and the mesh table anew for each test, and lets the two
// tables check themselves afterwards. A test that leaves a slot and its handle out of step
// therefore fails in TearDown even if its own expectations held.
class TQMeshMutableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQHandle::init();
        TQStringMap::init();
        TQMesh::init();
        // fetchId needs the string map, so the field is filled in here after TQStringMap::init and
        // not in a constructor. It says GPU on purpose: creation is expected to record CPU
        // whatever the caller passed.
        m_pos = {TQMeshField::GPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")};
    }
    void TearDown() override
    {
        EXPECT_EQ(TQMesh::check(), nullptr);
        EXPECT_EQ(TQHandle::check(), nullptr);
    }

    // Positions only, 12 bytes a vertex.
    TQMesh positions(int maxIndices, int maxVertices, int flags = 0)
    {
        // One field of three floats fills the whole 12-byte stride. Passing 1 as flags asks for
        // the triangle store, which exists only when maxIndices is above 0.
        return TQMesh(TQMesh::createMutableMesh(maxIndices, maxVertices, 12, 1, &m_pos, flags));
    }
    // Builds count copies of the same right triangle with its corner at x, so the data has 3 *
    // count vertices and spans x to x + 1 in x and 0 to 1 in y.
    static std::vector<V> triangles(int count, float x = 0)
    {
        std::vector<V> v;
        for (int i = 0; i < count; ++i) v.insert(v.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}});
        return v;
    }
    // Derives the polygon count from the vertex count by integer division: 8 vertices at 4 per
    // polygon give 2 quads. The size should be a multiple of perPolygon, as a remainder would be
    // dropped silently. The mesh is passed by value, yet the append shows in the caller's mesh
    // because both copies name the same record.
    static void addAll(TQMesh m, const std::vector<V>& v, int perPolygon, bool grow = false)
    {
        m.addPolygons(v.data(), (int)(v.size() * sizeof(V)), perPolygon, (int)v.size() / perPolygon, grow);
    }

    TQMeshField m_pos;
};

} // namespace

// ---------------------------------------------------------------------------
// Creation

TEST_F(TQMeshMutableTest, CreationSetsTheRecordUpEmpty)
{
    // The second field takes 4 bytes at offset 12 and ends exactly at the stride of 16, the last
    // position that still fits.
    TQMeshField fields[2] = {m_pos, {TQMeshField::GPU, 12, 'B', 4, TQStringMap::fetchId("a_norm")}};
    TQMesh m(TQMesh::createMutableMesh(300, 40, 16, 2, fields, 1));
    const TQMeshImp& e = m.record();
    EXPECT_EQ(e.kind, TQMesh::KIND_MUTABLE);
    EXPECT_EQ(e.isMutable, 1);
    EXPECT_EQ(e.stamp, TQMesh::s_mark);
    EXPECT_EQ(e.refCount, 0);
    EXPECT_EQ(e.indexSize, 2);
    EXPECT_EQ(e.cpuStride, 16);
    EXPECT_EQ(e.gpuStride, 0);
    EXPECT_EQ(e.drawMode, (uint32_t)GL_TRIANGLES);
    EXPECT_EQ(e.maxIndexCount, 300);
    EXPECT_EQ(e.maxVertexCount, 40);
    // Three indices make a triangle, so 300 indices give room for 100.
    EXPECT_EQ(e.maxTriangleCount, 100);
    EXPECT_NE(e.triangleData, nullptr);
    EXPECT_NE(e.clientIndices, nullptr);
    // No GL objects are made at creation, which is what lets these tests run without a context.
    EXPECT_EQ(e.glIndexBuffer, 0u);
    EXPECT_EQ(e.glVertexBuffer, 0u);
    EXPECT_EQ(e.vertexCount + e.indexCount + e.triangleCount, 0);
    ASSERT_EQ(e.fieldCount, 2);
    // The loop runs over the record's whole fixed array, so the pointer difference stops it after
    // the two fields that were set.
    for (const TQMeshField& f : e.fields) {
        if (&f - e.fields >= 2) break;
        EXPECT_EQ(f.location, TQMeshField::CPU) << "every field lies in the CPU block";
    }
    EXPECT_EQ(e.fields[1].offset, 12);
    EXPECT_EQ(e.fields[1].type, 'B');
    int stride = 0;
    // The lookup goes by name id, type and component count. The position lies at offset 0, so the
    // returned pointer is the start of the vertex block, and the stride comes back through the
    // last argument.
    EXPECT_EQ(m.getRamData(m_pos.nameId, 'f', 3, stride), (void*)e.cpuVertices);
    EXPECT_EQ(stride, 16);

    // Without indices: index size 0, no client indices, no triangle store.
    TQMesh bare = positions(0, 8, 1);
    EXPECT_EQ(bare.record().indexSize, 0);
    EXPECT_EQ(bare.record().clientIndices, nullptr);
    EXPECT_EQ(bare.record().triangleData, nullptr);
    EXPECT_EQ(bare.record().maxTriangleCount, 0);
}

TEST_F(TQMeshMutableTest, BadSizesAndFieldsAreRefusedBeforeAnythingIsTaken)
{
    const char b = 'b';
    // Each row breaks one limit and gives the exact message. The size rows show that products are
    // formed in more than 32 bits: INT_MAX / 4 is 536870911, times 12 is 6442450932, and INT_MAX
    // indices of 2 bytes are 4294967294. For the fields, offset 4 plus three floats ends at 16,
    // past 12. The row with offset 200 also passes the stride, so its message shows that the
    // offset range is tested first.
    struct Case {
        int maxIndices, maxVertices, stride, fieldCount;
        TQMeshField field;
        const char* error;
    } cases[] = {
        {6, 4, 12, 7, m_pos, "Exceeded maximum number of mesh fields: 6\n"},
        {6, 4, 12, -1, m_pos, "TQMesh field count out of range: -1"},
        {-3, 4, 12, 1, m_pos, "TQMesh index capacity out of range: -3"},
        {6, -4, 12, 1, m_pos, "TQMesh vertex capacity out of range: -4"},
        {6, 4, -12, 1, m_pos, "TQMesh stride out of range: -12"},
        {6, 4, 40000, 1, m_pos, "TQMesh stride out of range: 40000"},
        {6, INT_MAX / 4, 12, 1, m_pos, "TQMesh vertex block size out of range: 6442450932"},
        {INT_MAX, 4, 12, 1, m_pos, "TQMesh index block size out of range: 4294967294"},
        {6, 4, 12, 1, {1, 0, 'x', 3, m_pos.nameId}, "TQMesh field 0 has type 120: not 'f', 'b' or 'B'"},
        {6, 4, 12, 1, {1, 0, 'f', 0, m_pos.nameId}, "TQMesh field 0 has 0 components: not 1 to 4"},
        {6, 4, 12, 1, {1, 0, 'f', 5, m_pos.nameId}, "TQMesh field 0 has 5 components: not 1 to 4"},
        {6, 4, 12, 1, {1, 200, b, 1, m_pos.nameId}, "TQMesh field 0 has offset 200: not 0 to 127"},
        {6, 4, 12, 1, {1, 4, 'f', 3, m_pos.nameId}, "TQMesh field 0 passes the stride of 12 bytes"},
        {6, 4, 3, 1, {1, 0, 'B', 4, m_pos.nameId}, "TQMesh field 0 passes the stride of 3 bytes"},
    };
    // Taken once before the loop, so a leak in any row also shows in the rows after it.
    uint64_t bytes = allocatedBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Seven copies, so that the row with a field count of 7 still has an array as long as it
        // claims.
        TQMeshField fields[7] = {c.field, c.field, c.field, c.field, c.field, c.field, c.field};
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::createMutableMesh(c.maxIndices, c.maxVertices, c.stride, c.fieldCount,
                                                                 fields, 1)),
                  c.error);
        // One slot is in use before any mesh is created, so a count of 1 means that the refused
        // call took none.
        EXPECT_EQ(TQMesh::s_slots.used, 1);
        EXPECT_EQ(allocatedBytes(), bytes);
    }
}

// ---------------------------------------------------------------------------
// Capacity and growth

TEST_F(TQMeshMutableTest, TheTriangleStoreBoundsAppendsWithoutGrow)
{
    TQMesh m = positions(300, 300, 1);
    addAll(m, triangles(80), 3);
    addAll(m, triangles(10), 3);
    EXPECT_EQ(m.record().triangleCount, 90) << "90 <= 100 triangles, 270 <= 300 indices";
    // 90 + 21 is 111 triangles, over the 100 in the store, and 333 vertices and indices are over
    // 300 as well. addPolygons tests the whole batch before it copies, so the counts below are
    // still 270 and not some partial sum.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(addAll(m, triangles(21), 3)), "Adding the data will exceed the meshes capacity");
    EXPECT_EQ(m.record().vertexCount, 270);
    EXPECT_EQ(m.record().indexCount, 270);

    // Without a triangle store only vertices and indices count.
    TQMesh plain = positions(9, 9);
    addAll(plain, triangles(3), 3);
    EXPECT_EQ(plain.record().indexCount, 9);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(addAll(plain, triangles(1), 3)), "Adding the data will exceed the meshes capacity");
}

TEST_F(TQMeshMutableTest, GrowthIsToExactlyTheNeededSizesKeepingTheContents)
{
    // Room for exactly one triangle, so the two quads that follow cannot fit without growth.
    TQMesh m = positions(3, 3, 1);
    addAll(m, triangles(1, 7), 3);
    std::vector<V> quads;
    for (int i = 0; i < 2; ++i) quads.insert(quads.end(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    addAll(m, quads, 4, true);
    const TQMeshImp& e = m.record();
    // 3 vertices are there and two quads add 8, which makes 11. The indices go from 3 to 3 + 2 * 6
    // = 15. There is no spare room on top, so a caller that appends one polygon at a time with
    // grow set resizes again and again.
    EXPECT_EQ(e.maxVertexCount, 11);
    EXPECT_EQ(e.maxIndexCount, 15);
    EXPECT_EQ(e.maxTriangleCount, 5) << "(15 + 2) / 3";
    EXPECT_EQ(e.triangleCount, 5);
    EXPECT_EQ(((V*)e.cpuVertices)[0].x, 7) << "the first triangle survives the move";
    // The triangle store holds corner positions, three per triangle, so it has to be carried over
    // by the growth just like the vertex block.
    EXPECT_EQ(e.triangleData[0].x, 7);
    // A quad with base b becomes b, b+1, b+2 and b, b+2, b+3. The first quad starts at vertex 3
    // and the second at 7, which gives 3 4 5 3 5 6 and 7 8 9 7 9 10.
    const uint16_t want[15] = {0, 1, 2, 3, 4, 5, 3, 5, 6, 7, 8, 9, 7, 9, 10};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(((uint16_t*)e.clientIndices)[i], want[i]) << i;

    // Smaller sizes cut the counts and keep the capacities.
    TQMesh big = positions(30, 20);
    std::vector<V> fiveQuads(20);
    addAll(big, fiveQuads, 4);
    // Five quads had filled all 20 vertices and 30 indices. The cut is to the plain number asked
    // for, so 10 indices remain even though that is not a whole number of triangles.
    big.resizeMutableMesh(10, 10);
    EXPECT_EQ(big.record().maxIndexCount, 30);
    EXPECT_EQ(big.record().maxVertexCount, 20);
    EXPECT_EQ(big.record().indexCount, 10);
    EXPECT_EQ(big.record().vertexCount, 10);
}

TEST_F(TQMeshMutableTest, AMeshWithoutIndicesTakesPolygonsAsVerticesOnly)
{
    TQMesh m = positions(0, 4, 1);
    addAll(m, triangles(1), 3);
    // 3 + 12 = 15 vertices pass the capacity of 4, so this append grows the mesh. The next one
    // takes it to 18.
    addAll(m, triangles(4), 3, true);
    addAll(m, triangles(1), 3, true);
    std::vector<V> five(5, V{1, 2, 3});
    // Five vertices per polygon are accepted here because no index has to describe how they are
    // split; 18 + 5 gives the 23 below.
    addAll(m, five, 5, true);
    const TQMeshImp& e = m.record();
    EXPECT_EQ(e.vertexCount, 23);
    EXPECT_EQ(e.maxVertexCount, 23);
    EXPECT_EQ(e.maxIndexCount, 0) << "no index capacity without storage";
    EXPECT_EQ(e.indexCount, 0);
    EXPECT_EQ(e.clientIndices, nullptr);
    EXPECT_EQ(e.triangleCount, 0);
    m.resizeMutableMesh(50, 30);
    EXPECT_EQ(e.maxIndexCount, 0);
    EXPECT_EQ(e.maxVertexCount, 30);
    // 7 of the 30 vertices are still free, so the vertex check passes and the missing index
    // storage is what refuses the quad. Both quad calls always write indices, unlike addPolygon.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.startDirectAddQuads(1)), "Exceeded index capacity. Quad");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.addSimpleQuad(five.data())), "Exceeded index capacity. Quad");
}

// ---------------------------------------------------------------------------
// Appending one polygon

TEST_F(TQMeshMutableTest, FailedAppendsLeaveThePrescribedPartialState)
{
    // Index capacity: the vertex bytes are copied and the bounds grown, the
    // vertex count is not raised.
    TQMesh m = positions(5, 8);
    addAll(m, triangles(1), 3);
    const V far[3] = {{5, 6, 7}, {5, 6, 7}, {5, 6, 7}};
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.addPolygon(far, 3)), "Exceeded index capacity. Triangle");
    EXPECT_EQ(m.record().vertexCount, 3);
    EXPECT_EQ(m.record().indexCount, 3);
    // Vertex 3 lies just past the counted vertices. Its bytes are already written, and the next
    // successful append overwrites them.
    EXPECT_EQ(((V*)m.record().cpuVertices)[3].z, 7);
    EXPECT_EQ(m.record().maxs.z, 7);
    const V line[2] = {{0, 0, 0}, {0, 0, 1}};
    // The macro yields this text when the call raises nothing. The segment brings the index count
    // to 3 + 2 = 5, so the next one finds no room.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.addPolygon(line, 2)), "<no error>") << "a segment takes two indices";
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.addPolygon(line, 2)), "Exceeded index capacity. Line segment ");

    // Triangle store with room for one triangle: the quad's six indices are
    // written and counted, no triangle is stored, the vertex count stays.
    TQMesh t = positions(12, 16, 1);
    addAll(t, triangles(3), 3);
    // Without this cut the quad would need 9 + 6 = 15 of 12 indices and fail on the index check
    // first. With 3 indices it reaches 9, and the triangle check then sees 3 + 2 = 5 over a
    // capacity of 4.
    t.resizeMutableMesh(3, 16); // cuts the indices to 3, the store keeps 3 of 4 triangles
    const V quad[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(t.addPolygon(quad, 4)), "Exceeded triangle counts");
    EXPECT_EQ(t.record().indexCount, 9);
    EXPECT_EQ(t.record().triangleCount, 3);
    EXPECT_EQ(t.record().vertexCount, 9);

    // Five vertices: refused in index mode after the copy, appended without.
    TQMesh indexed = positions(30, 30);
    std::vector<V> five(5, V{1, 1, 1});
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(indexed.addPolygon(five.data(), 5)),
              "Must add groups of 3 (triangle) or 4 (quad) verticies, in index mode. Found: 5");
    EXPECT_EQ(indexed.record().vertexCount, 0);
    TQMesh unindexed = positions(0, 30);
    unindexed.addPolygon(five.data(), 5);
    EXPECT_EQ(unindexed.record().vertexCount, 5);

    // 5 + 26 = 31 passes the capacity of 30. The array holds only 5 vertices, so this check has to
    // come before any vertex is read.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(unindexed.addPolygon(five.data(), 26)), "TQMesh Exceeded maximum vertex count");
}

// A NaN coordinate leaves the bound it would have moved (no comparison with
// it holds), an infinite one moves it; a 2-float position leaves z, a
// 1-float one y and z. Direct quads are bounded the same way.
TEST_F(TQMeshMutableTest, BoundsSkipNaNTakeInfinitiesAndOnlyThePositionsWidth)
{
    const float nan = std::nanf(""), inf = INFINITY;
    // Vertices stay 12 bytes apart whatever the width. Floats beyond the width lie in the data but
    // belong to no field, so the 9s in the narrow cases must not reach the bounds.
    struct Case {
        const char* what;
        int width;       // floats of the position
        float v[3][3];   // a triangle, 3 floats a vertex
        V mins, maxs;
    };
    // The bounds start at the origin, so an expected value can be a 0 that no vertex supplied. In
    // the first case x takes -1 and 2 from the second and third vertex, and in the infinities case
    // the smallest x stays 0.
    const Case cases[] = {
        {"NaN x", 3, {{nan, 1, 2}, {-1, 3, 0}, {2, -4, 5}}, {-1, -4, 0}, {2, 3, 5}},
        {"only NaN", 3, {{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}}, {0, 0, 0}, {0, 0, 0}},
        {"infinities", 3, {{inf, -inf, 1}, {0, 0, 0}, {1, 1, 1}}, {0, -inf, 0}, {inf, 1, 1}},
        {"two floats", 2, {{-3, 4, 9}, {5, -6, 9}, {0, 0, -9}}, {-3, -6, 0}, {5, 4, 0}},
        {"one float", 1, {{-3, 4, 9}, {5, -6, 9}, {0, 0, -9}}, {-3, 0, 0}, {5, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TQMeshField f = {TQMeshField::GPU, 0, 'f', (uint8_t)c.width, m_pos.nameId};
        TQMesh m(TQMesh::createMutableMesh(3, 3, 12, 1, &f, 0));
        m.addPolygon(c.v, 3);
        const TQMeshImp& e = m.record();
        EXPECT_EQ(std::vector<float>({e.mins.x, e.mins.y, e.mins.z}), std::vector<float>({c.mins.x, c.mins.y, c.mins.z}));
        EXPECT_EQ(std::vector<float>({e.maxs.x, e.maxs.y, e.maxs.z}), std::vector<float>({c.maxs.x, c.maxs.y, c.maxs.z}));
    }
    // Room for exactly one quad. The corners put NaN in x and y and an infinity in z, and the
    // bounds are looked at only after endDirectAddQuads, which is where they are computed.
    TQMesh quads = positions(6, 4);
    float* at = quads.startDirectAddQuads(1);
    const V corners[4] = {{nan, 0, 0}, {2, nan, 0}, {2, 2, -inf}, {-1, 2, 0}};
    memcpy(at, corners, sizeof(corners));
    quads.endDirectAddQuads();
    EXPECT_EQ(quads.record().mins.x, -1);
    EXPECT_EQ(quads.record().maxs.x, 2);
    EXPECT_EQ(quads.record().mins.z, -inf);
}

TEST_F(TQMeshMutableTest, TheLastFloatPositionFieldFeedsBoundsAndTriangles)
{
    // Bounds only grow, so after clear they hold the origin.
    TQMesh m = positions(30, 30, 1);
    addAll(m, triangles(1, -4), 3);
    m.clear();
    EXPECT_EQ(m.record().vertexCount + m.record().indexCount + m.record().triangleCount, 0);
    // The triangle at x = -4 had pulled this minimum down, so 0 shows that clear resets the bounds
    // and not only the counts.
    EXPECT_EQ(m.record().mins.x, 0);
    addAll(m, triangles(1, 2), 3);
    // The new triangle lies between x = 2 and x = 3, yet the minimum stays at the origin left by
    // clear. The bounds always contain the origin here and are not tight around the data.
    EXPECT_EQ(m.record().mins.x, 0);
    EXPECT_EQ(m.record().maxs.x, 3);
    EXPECT_EQ(m.record().maxs.y, 1);
    EXPECT_EQ(m.record().triangleData[1].x, 3);

    // Two "a_pos" fields: the second, at offset 12, is the position. A
    // byte position feeds nothing.
    TQMeshField two[2] = {m_pos, {TQMeshField::GPU, 12, 'f', 2, m_pos.nameId}};
    // 12 bytes for the first field and two floats at offset 12 give the stride of 20.
    TQMesh last(TQMesh::createMutableMesh(3, 3, 20, 2, two, 1));
    // The 9s belong to the first field. If it were taken as the position, the maximum of y would
    // be 9 and not 5.
    const float v[15] = {9, 9, 9, -1, -2, 9, 9, 9, 4, 5, 9, 9, 9, 0, 0};
    last.addPolygon(v, 3);
    EXPECT_EQ(last.record().mins.x, -1);
    EXPECT_EQ(last.record().maxs.y, 5);
    EXPECT_EQ(last.record().maxs.z, 0) << "two components only";
    EXPECT_EQ(last.record().triangleData[0].x, -1);

    // The mesh is created with a triangle store, yet triangleCount stays 0 because only a float
    // position can fill it. The indices are written all the same, so the polygon still counts as
    // appended.
    TQMeshField bytePos = {TQMeshField::GPU, 0, 'b', 3, m_pos.nameId};
    TQMesh bytes(TQMesh::createMutableMesh(3, 3, 4, 1, &bytePos, 1));
    const int8_t bv[12] = {100, 100, 100, 0, 100, 100, 100, 0, 100, 100, 100, 0};
    bytes.addPolygon(bv, 3);
    EXPECT_EQ(bytes.record().maxs.x, 0);
    EXPECT_EQ(bytes.record().triangleCount, 0);
    EXPECT_EQ(bytes.record().indexCount, 3);
}

TEST_F(TQMeshMutableTest, IndicesPast65535AreRefused)
{
    TQMesh m = positions(12, 65540);
    // The count is set directly to spare appending 65533 vertices. The capacity of 65540 has room
    // for all that follows, so the refusals come from the index width alone.
    m.record().vertexCount = 65533;
    const V tri[3] = {};
    m.addPolygon(tri, 3); // vertices 65533..65535
    EXPECT_EQ(((uint16_t*)m.record().clientIndices)[2], 65535);
    // The message names the last vertex of the polygon. The next free vertex is 65536, so a
    // triangle reaches 65538 and a quad 65539.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.addPolygon(tri, 3)), "TQMesh vertex 65538 cannot be named by a 16-bit index");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.startDirectAddQuads(1)), "TQMesh vertex 65539 cannot be named by a 16-bit index");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.addSimpleQuad(tri)), "TQMesh vertex 65539 cannot be named by a 16-bit index");
    EXPECT_EQ(m.record().vertexCount, 65536);
    EXPECT_EQ(m.record().indexCount, 3);

    // Without indices nothing names a vertex.
    TQMesh bare = positions(0, 65540);
    bare.record().vertexCount = 65533;
    bare.addPolygon(tri, 3);
    bare.addPolygon(tri, 3);
    EXPECT_EQ(bare.record().vertexCount, 65539);
}

TEST_F(TQMeshMutableTest, SizesAreCheckedIn64Bits)
{
    TQMesh m = positions(30, 30);
    std::vector<V> v = triangles(2);
    int bytes = (int)(v.size() * sizeof(V));
    // The sizes are chosen so that each row passes the checks before the one it names. In the last
    // row INT_MAX / 12 is 178956970 vertices, or 2147483640 bytes, just within the claimed length
    // of INT_MAX. It passes the data check and is refused by capacity, before any of the 72 real
    // bytes are read.
    struct Case {
        int byteLength, perPolygon, count;
        const char* error;
    } cases[] = {
        {bytes, 3, INT_MAX / 4, "Insufficient data provided."}, // 12 * 3 * count wraps in 32 bits
        {-1, 3, 2, "TQMesh data length out of range: -1"},
        {bytes, -3, 2, "TQMesh vertices per polygon out of range: -3"},
        {bytes, 3, -2, "TQMesh polygon count out of range: -2"},
        {INT_MAX, 1, INT_MAX / 12, "Adding the data will exceed the meshes capacity"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.addPolygons(v.data(), c.byteLength, c.perPolygon, c.count, false)), c.error);
    }
    // Without a stride the data check passes whatever the count.
    TQMesh empty(TQMesh::createMutableMesh(30, 30, 0, 0, nullptr, 0));
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(empty.addPolygons(v.data(), 0, 3, INT_MAX / 2, true)),
              "TQMesh vertex count out of range: 3221225469");
    EXPECT_EQ(empty.record().maxVertexCount, 30);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.addPolygon(v.data(), -1)), "TQMesh polygon vertex count out of range: -1");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.resizeMutableMesh(-1, 4)), "TQMesh index capacity out of range: -1");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.resizeMutableMesh(4, INT_MAX / 6)),
              "TQMesh vertex block size out of range: 4294967292");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.startDirectAddQuads(-1)), "TQMesh quad count out of range: -1");
    // 1073741823 quads are 4294967292 vertices, which would wrap to -4 in 32 bits and slip under
    // the limit of 30.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.startDirectAddQuads(INT_MAX / 2)), "TQMesh Exceeded maximum vertex count: 30");
    const TQMeshImp& e = m.record();
    EXPECT_EQ(e.vertexCount + e.indexCount, 0);
    EXPECT_EQ(e.maxVertexCount, 30);
}

TEST_F(TQMeshMutableTest, ImmutableMeshesAreRefused)
{
    // Takes a slot and gives it a handle by hand, without the creation call that marks a mesh as
    // mutable. This gives an immutable mesh without loading a file.
    int index = TQMesh::allocSlot();
    TQMesh::s_entries[index].handle = TQHandle::alloc(TQMesh::TYPE, index);
    TQMesh loaded(TQMesh::s_entries[index].handle);
    V quad[4] = {};
    int stride = 0;
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(loaded.resizeMutableMesh(4, 4)), "Cannot resize an immutable mesh.");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(loaded.clear()), "Cannot clear an immutable mesh.");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(loaded.addPolygons(quad, 48, 4, 1, true)), "Adding polygons to an immutable mesh.");
    // The polygon count is looked at before mutability, so an empty append is accepted even on an
    // immutable mesh.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(loaded.addPolygons(quad, 48, 4, 0, true)), "<no error>") << "0 polygons: nothing";
    // The unary plus turns each lambda, none of which captures anything, into a plain function
    // pointer. Without it the list would hold four different closure types and auto could not
    // deduce one.
    for (auto op : {+[](TQMesh m, V* q) { m.addPolygon(q, 3); }, +[](TQMesh m, V*) { m.startDirectAddQuads(1); },
                    +[](TQMesh m, V*) { m.endDirectAddQuads(); }, +[](TQMesh m, V* q) { m.addSimpleQuad(q); }})
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(op(loaded, quad)), "Adding verticies to an immutable mesh");
    EXPECT_EQ(loaded.getRamData(0, 'f', 3, stride), nullptr);
    // The slot was taken by hand, so it is given back by hand before TearDown checks the tables.
    loaded.kill();
}

// ---------------------------------------------------------------------------
// Polygons filled in place

#if defined(__SSE2__)
// The quad step reduces the four vertices before they meet the bounds: the
// same bits as the walk, for every mix of NaN, infinities, signed zeros and
// plain values, from bounds of any of those values.
TEST_F(TQMeshMutableTest, TheQuadStepGivesTheWalksBounds)
{
    const float nan = std::nanf(""), inf = INFINITY;
    // Seven values over four vertices give 7^4 = 2401 combinations, run from each of the six
    // starting bounds.
    const float values[] = {nan, -inf, -1, -0.0f, 0.0f, 1, inf};
    const int n = (int)(sizeof(values) / sizeof(values[0]));
    const float starts[][2] = {{0, 0}, {-0.0f, 0.0f}, {-1, 1}, {-inf, inf}, {inf, -inf}, {nan, nan}};
    // Compares bit patterns, because float equality would call -0.0 and 0.0 the same and a NaN
    // different from itself. Both results would hide or invent a difference.
    auto bits = [](const vec3& a, const vec3& b) {
        uint32_t w[6];
        memcpy(w, &a, 12);
        memcpy(w + 3, &b, 12);
        return std::vector<uint32_t>(w, w + 6);
    };
    // Counts every mismatch of both variants but reports only the first five, since a broken step
    // could otherwise print thousands of failures.
    int differing = 0;
    for (const auto& start : starts)
        for (int code = 0; code < n * n * n * n; ++code) {
            float quad[4][8] = {}; // 32-byte vertices, the position at byte 0
            // The digits of code in base 7 choose x for the four vertices. y takes the same digit
            // shifted by 3 * k + 1, so the two lanes see different mixes: code 0 gives NaN for
            // every x, and -inf, 0.0, NaN, -0.0 for y.
            for (int k = 0, c = code; k < 4; ++k, c /= n) {
                quad[k][0] = values[c % n];
                quad[k][1] = values[(c + 3 * k + 1) % n];
            }
            // The z bounds start at 5 and 7, which no vertex supplies. bits() covers all three
            // components, so a step that writes its unused lanes into z is caught.
            vec3 walkMins(start[0], start[0], 5), walkMaxs(start[1], start[1], 7);
            vec3 stepMins = walkMins, stepMaxs = walkMaxs;
            TQMeshAppend::growBoundsWalk<2>(walkMins, walkMaxs, (const uint8_t*)quad, 4, 32, 0);
            TQMeshAppend::growBoundsQuad2(stepMins, stepMaxs, (const uint8_t*)quad, 32, 0);
            if (bits(walkMins, walkMaxs) != bits(stepMins, stepMaxs) && ++differing <= 5)
                ADD_FAILURE() << "start " << start[0] << ", " << start[1] << " code " << code;
            // The step on vertices held in registers, for positions with no NaN.
            bool anyNaN = false;
            for (int k = 0; k < 4; ++k) anyNaN |= std::isnan(quad[k][0]) || std::isnan(quad[k][1]);
            // The held variant requires positions without NaN, so these combinations are checked
            // only for the variant above.
            if (anyNaN) continue;
            vec3 heldMins(start[0], start[0], 5), heldMaxs(start[1], start[1], 7);
            // Each load takes the first four floats of a vertex, the position and the two after
            // it. The unaligned form is used because a plain float array need not lie on a 16-byte
            // boundary.
            TQMeshAppend::growBoundsQuad2Held(heldMins, heldMaxs, _mm_loadu_ps(quad[0]), _mm_loadu_ps(quad[1]),
                                              _mm_loadu_ps(quad[2]), _mm_loadu_ps(quad[3]));
            if (bits(walkMins, walkMaxs) != bits(heldMins, heldMaxs) && ++differing <= 5)
                ADD_FAILURE() << "held: start " << start[0] << ", " << start[1] << " code " << code;
        }
    EXPECT_EQ(differing, 0);
}
#endif

// A polygon filled straight into the mesh leaves the record a general
// append of the same bytes leaves, whether it fits, needs the mesh to grow,
// is a line, is refused, or meets a mesh the fill does not fit (another
// stride, triangle data).
TEST_F(TQMeshMutableTest, AFilledPolygonAppendsAsTheGeneralAppend)
{
    const float nan = std::nanf(""), inf = INFINITY;
    // positionAt is the byte offset of the position. The fill below is compiled for stride 32,
    // position at 0 and two floats, so shapes that differ from it test that the result does not
    // depend on a matching layout.
    struct Mesh {
        int stride, flags, maxIndices, positionAt;
    };
    // The fill's own layout, then triangle data, another stride, no indices
    // and the position elsewhere.
    const Mesh meshes[] = {{32, 0, 8, 0}, {32, 1, 8, 0}, {24, 0, 8, 0}, {32, 0, 0, 0}, {32, 0, 8, 8}};
    struct Polygon {
        int n;
        float xy[4][2];
    };
    // The list is run in order on the same two meshes, so each polygon meets the state left by
    // those before it. The vertices go 4, 7, 11, 13, 17; the first two fit the capacity of 8. The
    // single vertex is refused in index mode and counted without indices, and the empty polygon
    // adds none.
    const Polygon polygons[] = {
        {4, {{-0.0f, 3}, {5, -2}, {0.0f, 7}, {-4, 1}}},
        {3, {{nan, 2}, {6, nan}, {-inf, 9}}},
        {4, {{inf, -inf}, {1, 1}, {nan, nan}, {2, -8}}}, // the mesh grows here
        {2, {{-9, 9}, {9, -9}}},
        {4, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
        {1, {{1, 1}}},
        {0, {}},
    };
    for (const Mesh& shape : meshes) {
        SCOPED_TRACE(testing::Message() << shape.stride << " " << shape.flags << " " << shape.maxIndices << " "
                                        << shape.positionAt);
        // The second field ends at byte 24, so the same pair of fields fits both the 24-byte and
        // the 32-byte stride.
        const TQMeshField fields[2] = {{TQMeshField::CPU, (uint8_t)shape.positionAt, 'f', 2, m_pos.nameId},
                                       {TQMeshField::CPU, 16, 'f', 2, TQStringMap::fetchId("a_uv")}};
        TQMesh general(TQMesh::createMutableMesh(shape.maxIndices, 8, shape.stride, 2, fields, shape.flags));
        TQMesh filled(TQMesh::createMutableMesh(shape.maxIndices, 8, shape.stride, 2, fields, shape.flags));
        for (const Polygon& p : polygons) {
            SCOPED_TRACE(p.n);
            uint8_t bytes[4][32] = {};
            for (int k = 0; k < p.n; ++k) {
                // Floats 2 and 3 repeat the position with x and y swapped. A mesh with its
                // position at byte 8 then reads other values than one with it at 0, so using the
                // wrong offset changes the bounds.
                const float v[8] = {p.xy[k][0], p.xy[k][1], p.xy[k][1], p.xy[k][0], (float)k, 2, 3, 4};
                memcpy(bytes[k], v, sizeof(v));
            }
            // On a mesh of another stride both read the mesh's stride out
            // of the same 32-byte vertices.
            std::string a = TQ_NATIVE_ERROR_TEXT(general.addPolygons(bytes, 4 * 32, p.n, 1, true));
            auto fill = [&](uint8_t* out) { memcpy(out, bytes, 32 * (size_t)p.n); };
            // The extra parentheses keep the commas of the template arguments from splitting the
            // macro's argument.
            std::string b = TQ_NATIVE_ERROR_TEXT((filled.addPolygonFilled<32, 0, 2>(p.n, fill)));
            EXPECT_EQ(a, b);
            const TQMeshImp& g = general.record();
            const TQMeshImp& f = filled.record();
            EXPECT_EQ(f.vertexCount, g.vertexCount);
            EXPECT_EQ(f.indexCount, g.indexCount);
            EXPECT_EQ(f.triangleCount, g.triangleCount);
            EXPECT_EQ(f.maxVertexCount, g.maxVertexCount);
            EXPECT_EQ(f.maxIndexCount, g.maxIndexCount);
            // Compared as bytes, since some coordinates are NaN or -0.0 and a float comparison
            // would misjudge them. The same holds for the bounds below.
            EXPECT_EQ(memcmp(f.cpuVertices, g.cpuVertices, (size_t)g.vertexCount * shape.stride), 0);
            if (g.clientIndices) {
                EXPECT_EQ(memcmp(f.clientIndices, g.clientIndices, (size_t)g.indexCount * 2), 0);
            }
            if (g.triangleData) {
                // A stored triangle is three corners of three floats, 36 bytes.
                EXPECT_EQ(memcmp(f.triangleData, g.triangleData, (size_t)g.triangleCount * 36), 0);
            }
            EXPECT_EQ(memcmp(&f.mins, &g.mins, sizeof(vec3)), 0);
            EXPECT_EQ(memcmp(&f.maxs, &g.maxs, sizeof(vec3)), 0);
        }
        EXPECT_EQ(general.record().vertexCount, shape.maxIndices ? 17 : 18) << "without indices 1 vertex is taken";
    }
    TQMesh any = positions(8, 8);
    // The mesh has room for 8 vertices, so it is the limit of the fill itself that refuses 5. The
    // empty lambda would leave nothing to append if it were called.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT((any.addPolygonFilled<12, 0, 3>(5, [](uint8_t*) {}))),
              "TQMesh polygon of 5 vertices: at most 4 are filled");
    EXPECT_EQ(any.record().vertexCount, 0);
}

// ---------------------------------------------------------------------------
// Quads written in place

TEST_F(TQMeshMutableTest, DirectQuadsReserveFirstAndBoundLater)
{
    TQMesh m = positions(12, 8);
    const V first[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    m.addSimpleQuad(first);
    EXPECT_EQ(m.record().maxs.x, 0) << "a simple quad leaves the bounds";
    float* at = m.startDirectAddQuads(1);
    // The pointer is the start of the whole vertex block, not of the reserved quad. The caller has
    // to skip the vertices already there, hence the 4 * 3 floats added before the copy.
    EXPECT_EQ((void*)at, (void*)m.record().cpuVertices);
    const V second[4] = {{-2, 0, 0}, {3, 0, 0}, {3, 4, 0}, {-2, 4, 0}};
    memcpy(at + 4 * 3, second, sizeof(second));
    // Must follow the copy, because the bounds are taken from the bytes that lie in the mesh at
    // this moment.
    m.endDirectAddQuads();
    EXPECT_EQ(m.record().mins.x, -2);
    EXPECT_EQ(m.record().maxs.y, 4);
    EXPECT_EQ(m.record().vertexCount, 8);
    EXPECT_EQ(m.record().triangleCount, 0);
    const uint16_t want[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(((uint16_t*)m.record().clientIndices)[i], want[i]) << i;
    // Vertices and indices are both full here, so the message shows that vertices are checked
    // first. Raising only the vertex capacity below then brings out the index refusal.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.startDirectAddQuads(1)), "TQMesh Exceeded maximum vertex count: 8");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.addSimpleQuad(first)), "TQMesh Exceeded maximum vertex count");
    m.resizeMutableMesh(12, 12);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.startDirectAddQuads(1)), "Exceeded index capacity. Quad");
}

TEST_F(TQMeshMutableTest, AClearAndRefillEachFrameAllocatesNothing)
{
    // A frame adds 30 + 4 + 4 = 38 vertices and 30 + 6 + 6 = 42 indices, within 40 and 60, so no
    // append needs to grow.
    TQMesh m = positions(60, 40, 1);
    std::vector<V> v = triangles(10);
    addAll(m, v, 3);
    // Taken after the first fill, when the mesh has all its storage. clear keeps the capacity, so
    // the total must not move from here on.
    uint64_t bytes = allocatedBytes();
    for (int frame = 0; frame < 3; ++frame) {
        m.clear();
        addAll(m, v, 3);
        V quad[4] = {};
        m.addSimpleQuad(quad);
        m.startDirectAddQuads(1);
        m.endDirectAddQuads();
    }
    EXPECT_EQ(allocatedBytes(), bytes);
}

// ---------------------------------------------------------------------------
// Line meshes

TEST_F(TQMeshMutableTest, TheLineBuildersMakeNewLineMeshes)
{
    auto corner = [](const TQMeshImp& e, int vertex) { return ((const V*)e.cpuVertices)[vertex]; };
    auto expectAt = [&](const TQMeshImp& e, int vertex, V want) {
        V got = corner(e, vertex);
        EXPECT_NEAR(got.x, want.x, 1e-5) << vertex;
        EXPECT_NEAR(got.y, want.y, 1e-5) << vertex;
        EXPECT_NEAR(got.z, want.z, 1e-5) << vertex;
    };

    TQHandle box = TQMesh::getWireBox();
    EXPECT_NE(TQMesh::getWireBox(), box) << "each call makes a new mesh";
    // The record lives in the mesh table and not in this temporary TQMesh, so the reference stays
    // usable after the statement.
    const TQMeshImp& b = TQMesh(box).record();
    EXPECT_EQ(b.drawMode, (uint32_t)GL_LINES);
    // 12 edges with two vertices each. Corners are repeated and not shared, so there are as many
    // indices as vertices.
    EXPECT_EQ(b.vertexCount, 24);
    EXPECT_EQ(b.indexCount, 24);
    expectAt(b, 0, {-1, -1, -1});
    expectAt(b, 1, {-1, -1, 1});
    expectAt(b, 23, {-1, 1, -1});
    EXPECT_EQ(b.mins.x, -1);
    EXPECT_EQ(b.maxs.z, 1);

    // The first edges run from the origin to the corners at z = 10. The half sizes 0.5 and 0.25
    // hold at z = 1, so at ten times the depth they become 5 and 2.5. The vertices from 16 on
    // include the corners at z = 1, unscaled.
    const TQMeshImp& c = TQMesh(TQMesh::createPerspectiveCameraBox(1, 10, 0.5f, 0.25f)).record();
    EXPECT_EQ(c.vertexCount, 24);
    expectAt(c, 0, {0, 0, 0});
    expectAt(c, 1, {-5, -2.5f, 10});
    expectAt(c, 5, {5, 2.5f, 10});
    expectAt(c, 16, {0.5f, 0.25f, 1});
    expectAt(c, 19, {-0.5f, -0.25f, 1});

    const TQMeshImp& k = TQMesh(TQMesh::getWireCone()).record();
    // 16 steps around the rim with four vertices each: one segment from the tip to the rim and one
    // along the rim. Vertices 62 and 63 are thus the last rim segment.
    EXPECT_EQ(k.vertexCount, 64);
    EXPECT_EQ(k.indexCount, 64);
    EXPECT_EQ(k.drawMode, (uint32_t)GL_LINES);
    expectAt(k, 0, {0, 0, 1});
    expectAt(k, 1, {1, 0, -1});
    expectAt(k, 62, {cosf(15 / 16.0f * 2 * 3.14f), sinf(15 / 16.0f * 2 * 3.14f), -1});
    // 3.14 short of pi: the rim ends just below the x axis, not on its start.
    V end = corner(k, 63);
    EXPECT_NEAR(end.y, sinf(6.28f), 1e-6);
    // sin(6.28) is about -0.0032, which is well outside the tolerance above, so using a more exact
    // pi in the builder would fail this test.
    EXPECT_LT(end.y, -0.003f);
}

// ---------------------------------------------------------------------------
// The script form

class TQMeshMutableScriptTest : public TQScriptWorldTest {
protected:
    // The base class goes first because it brings up the script world, and the mesh table is set
    // up on top of it.
    void SetUp() override
    {
        TQScriptWorldTest::SetUp();
        TQMesh::init();
    }
    void TearDown() override
    {
        // The roots are released while the VM still exists, before the base class takes it down.
        for (tqvm::Root& r : m_roots) tqvm::VM::freeRoot(r);
        EXPECT_EQ(TQMesh::check(), nullptr);
        TQScriptWorldTest::TearDown();
    }

    // A rooted tqeng.TQMeshField; its handle word as an array holds it.
    uint32_t field(const char* key, int offset, char type, int entries)
    {
        // Slot 0 is left unused; the constructor's four arguments start at args + 1.
        tqvm::Box args[5];
        EXPECT_EQ(tqvm::VM::stringFromUTF8Bytes(key, args[1], false), 0);
        m_roots.push_back(tqvm::VM::allocRoot());
        // The string is rooted at once, because creating the object below allocates in the VM
        // while the string is held only by a C++ local.
        tqvm::VM::setRoot(m_roots.back(), args[1]);
        args[2] = tqvm::VM::i32Box(offset);
        args[3] = tqvm::VM::i32Box(type);
        args[4] = tqvm::VM::i32Box(entries);
        tqvm::Box object;
        EXPECT_EQ(tqvm::VM::newObject("tqeng.TQMeshField", args + 1, 4, object), 0) << tqvm::VM::getErrorMessage();
        m_roots.push_back(tqvm::VM::allocRoot());
        tqvm::VM::setRoot(m_roots.back(), object);
        // The bare word does not keep the object alive. The root just stored does, until TearDown,
        // so tests may keep the word in plain C++ arrays.
        return object.handle;
    }

    std::vector<tqvm::Root> m_roots;
};

TEST_F(TQMeshMutableScriptTest, ScriptFieldsBecomeCpuDescriptors)
{
    // Two floats take bytes 0 to 7 and four bytes follow at 8, which fills the stride of 12.
    uint32_t words[2] = {field("a_pos", 0, 'f', 2), field("a_mult", 8, 'B', 4)};
    // A script array is built here by hand as a length and a pointer to the handle words, so words
    // has to outlive each call that uses it.
    tqvm::Array fields = {2, words};
    TQMesh m(TQMesh::createMutableMesh2(6, 4, 12, &fields, 0));
    const TQMeshImp& e = m.record();
    ASSERT_EQ(e.fieldCount, 2);
    EXPECT_EQ(TQStringMap::keyToString(e.fields[1].nameId), std::string("a_mult"));
    EXPECT_EQ(e.fields[1].offset, 8);
    EXPECT_EQ(e.fields[1].type, 'B');
    EXPECT_EQ(e.fields[1].count, 4);
    EXPECT_EQ(e.fields[0].location, TQMeshField::CPU);

    // Cut to a byte, 300 would become 44 and pass the range check of 0 to 127, and the message
    // would then not name the offset the script gave.
    uint32_t bad[1] = {field("a_pos", 300, 'f', 2)};
    tqvm::Array badFields = {1, bad};
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::createMutableMesh2(6, 4, 12, &badFields, 0)),
              "TQMesh field 0 has offset 300: not 0 to 127")
        << "checked before it is narrowed to a byte";
    uint32_t seven[7] = {words[0], words[0], words[0], words[0], words[0], words[0], words[0]};
    tqvm::Array tooMany = {7, seven};
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::createMutableMesh2(6, 4, 12, &tooMany, 0)),
              "Exceeded maximum number of mesh fields: 6\n");
    // A zero word is a null element, as in a script array that was created but not filled.
    uint32_t notField[1] = {0};
    tqvm::Array nulls = {1, notField};
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMesh::createMutableMesh2(6, 4, 12, &nulls, 0)),
              "TQMesh::createMutableMesh2: field 0 is not a tqeng.TQMeshField");
    // The slot in use from the start plus the one for m, so none of the four refused calls kept a
    // slot.
    EXPECT_EQ(TQMesh::s_slots.used, 2);
}
