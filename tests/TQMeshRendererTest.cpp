// The mesh renderer on the CPU side: the table with its compaction, the
// setters, tags made from materials, tag keys, sorting and culling, the skip
// and revision rules of the skinning queue, and the skinning arithmetic on
// written fixtures (meshes loaded without GL).

#include "TQMeshRenderer.h"

#include "TQEntity.h"
#include "TQJobQueue.h"
#include "TQMaterial.h"
#include "TQMemory.h"
#include "TQMeshAnimator.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "support/TQTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include <cstring>
#include <utility>
#include <string>

namespace {

// Mesh names such as /skin/tangents.obj are looked up below this folder once SetUp has made it the
// asset folder.
const std::string kFixtures = std::string(TQ_BINARY_DIR) + "/fixtures/meshes";

// A point is on the kept side when dot(n, point) + d is zero or more, so d is the negated distance
// along n.
plane3 plane(const vec3& n, float d)
{
    plane3 p;
    p.n = n;
    p.d = d;
    return p;
}

// Six planes: x >= edge, and five that keep everything.
struct Frustum {
    plane3 p[6];
    explicit Frustum(float edge = -1e9f)
    {
        // For edge 100 the plane is x - 100 >= 0: a point at x = 5 gives -95 and lies outside. The
        // default edge of -1e9 leaves the fixtures' positions inside.
        p[0] = plane(vec3(1, 0, 0), -edge);
        for (int k = 1; k < 6; ++k) p[k] = plane(vec3(0, 0, 1), 1e9f); // keeps everything
    }
};

class TQMeshRendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQResourceFile::setAssetFolder(kFixtures.c_str());
        TQHandle::init();
        TQStringMap::init();
        TQEntity::init();
        TQMesh::init();
        // Must come before the first load: these tests have no GL context, so meshes keep to their
        // CPU data.
        TQMesh::setUploadEnabled(false);
        TQJobQueue::init(0);
        TQMeshRenderer::init();
    }
    void TearDown() override
    {
        // Both tables are checked after each test, so a test that passes its own expectations
        // still fails if it leaves the records inconsistent. A null result means nothing was
        // found.
        EXPECT_EQ(TQMeshRenderer::check(), nullptr);
        EXPECT_EQ(TQMesh::check(), nullptr);
        // The asset folder is a static setting that would otherwise carry over into later tests.
        TQResourceFile::setAssetFolder(nullptr);
    }

    static TQHandle entity() { return TQEntity::create(TQEntity::getRoot()); }
    static TQHandle renderer() { return TQMeshRenderer::create(entity()); }
    // Reads the count from the mesh's own record, to show that renderers take and give back their
    // references.
    static int refs(TQHandle mesh) { return TQMesh(mesh).record().refCount; }

    // A tag put straight into the list, as update or inject would leave it.
    static TQMeshRendererTag& tag(int layer, int priority, uint16_t depth, TQHandle mesh, const vec3& at,
                                  int slot = 0)
    {
        // Appends without a capacity check. The returned reference names a place in s_tags, not a
        // tag: once perframe has sorted the list, another tag may stand there.
        TQMeshRendererTag& t = TQMeshRenderer::s_tags[TQMeshRenderer::s_tag_count++];
        memset((void*)&t, 0, sizeof(t));
        // Layer in the high byte, priority shifted by 128 in the low byte, so that an unsigned
        // compare puts negative priorities first. Layer 4 with priority -5 gives 4 * 256 | 123 =
        // 0x047B. Priorities must stay within -128 to 127 or they spill into the layer.
        t.layerKey = (uint16_t)(layer * 256 | (priority + 128));
        t.depthKey = depth;
        t.mesh = mesh;
        // Slot 0 means the tag has no renderer behind it, so nothing is skinned for it.
        t.slot = (uint16_t)slot;
        t.world.translation(at);
        t.previousWorld = t.world;
        return t;
    }

    struct Counters {
        int queued, visited, skipped, culled;
    };
    static Counters perframe(const Frustum& view, const Frustum* shadows = nullptr, int shadowCount = 0)
    {
        // No counter can legitimately be -1, so one that perframeUpdate fails to write shows up in
        // the expectations.
        Counters c{-1, -1, -1, -1};
        // The shadow planes are passed as one run of six per frustum. This relies on Frustum
        // holding nothing but its six planes; another member would shift the planes of the second
        // frustum.
        TQMeshRenderer::perframeUpdate(&c.queued, &c.visited, &c.skipped, &c.culled, view.p,
                                       shadows ? shadows[0].p : nullptr, shadowCount);
        return c;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// The table

TEST_F(TQMeshRendererTest, CreateTakesRecordsFromOneAndRefusesTheEightThousandOneHundredNinetySecond)
{
    // Both a null handle and a live handle of another type are refused with the same text.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMeshRenderer::create(TQHandle::null)), "Can only add mesh renderers to entities");
    TQHandle mesh = TQMesh::load("/skin/tangents.obj");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMeshRenderer::create(mesh)), "Can only add mesh renderers to entities");

    TQHandle parent = entity();
    TQHandle first = TQMeshRenderer::create(parent);
    // Record 0 is never handed out, so the first renderer gets index 1 and s_count, which includes
    // record 0, becomes 2.
    EXPECT_EQ(TQMeshRenderer(first).getIndex(), 1);
    EXPECT_EQ(TQMeshRenderer(first).getDependency(), parent);
    // One renderer exists already, so the loop fills indices 2 to MAX_RENDERERS - 1 and leaves the
    // table exactly full.
    for (int i = 2; i < TQMeshRenderer::MAX_RENDERERS; ++i) TQMeshRenderer::create(parent);
    EXPECT_EQ(TQMeshRenderer::s_count, TQMeshRenderer::MAX_RENDERERS);

    testing::internal::CaptureStdout();
    // A refused create reports twice, with a line on stdout and a thrown error whose text starts
    // with a capital, and must leave s_count as it was.
    std::string error = TQ_NATIVE_ERROR_TEXT(TQMeshRenderer::create(parent));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "exceeded mesh renderer count");
    EXPECT_EQ(error, "Exceeded mesh renderer count");
    EXPECT_EQ(TQMeshRenderer::s_count, TQMeshRenderer::MAX_RENDERERS);
}

TEST_F(TQMeshRendererTest, HandleOfAnotherTypeAndMeshOfAnotherTypeAreRefused)
{
    TQHandle e = entity();
    TQHandle r = TQMeshRenderer::create(e);
    // Braces are needed here: as a statement of its own, TQMeshRenderer(e) would declare a
    // variable called e instead of building a renderer from the handle.
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQMeshRenderer{e}), "<no error>");

    TQHandle mesh = TQMesh::load("/skin/tangents.obj");
    TQMeshRenderer(r).setMesh(mesh, true);
    // The type check has to come before the old mesh is let go: after the refusal the renderer
    // still has its mesh and the count is still 1.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMeshRenderer(r).setMesh(e, false)), "Expecting a mesh");
    EXPECT_EQ(TQMeshRenderer(r).getMesh(), mesh);
    EXPECT_EQ(refs(mesh), 1);
    // Setting null is how a renderer gives up its reference, taking the count from 1 to 0.
    TQMeshRenderer(r).setMesh(TQHandle::null);
    EXPECT_EQ(refs(mesh), 0);
}

TEST_F(TQMeshRendererTest, SettersKeepTheirBitsAndFeatureSlots)
{
    TQMeshRenderer r(renderer());
    r.setFlag(TQMeshRenderer::FLAG_WORLD_SPACE);
    // The type occupies the low 16 bits of the flag word. 0x12345 is cut to 0x2345, so its extra
    // bit cannot leak into the flags above, and the world-space flag set earlier survives.
    r.setType(0x12345);
    EXPECT_EQ(TQMeshRenderer::s_flags[r.getIndex()], TQMeshRenderer::FLAG_WORLD_SPACE | 0x2345u);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(r.setAutoGenerateDecalCollider(true)), "No longer supported boyo");

    testing::internal::CaptureStdout();
    // Four different ids fill the four slots in order, so id 3 sits at index 2 and id 4 at index
    // 3.
    for (int id = 1; id <= 4; ++id) r.setFeatureEnabled(id, true);
    r.setFeatureEnabled(3, false); // an existing feature: no slot taken
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    // A fifth id finds no slot: it is reported on stdout without an error being thrown, and the
    // four existing entries stay.
    r.setFeatureEnabled(5, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TQMeshRenderer ran out of feature slots");
    const TQMeshRendererFeatures& f = TQMeshRenderer::s_features[r.getIndex()];
    EXPECT_EQ(f.count, 4);
    EXPECT_EQ(f.enabled[2], 0);
    EXPECT_EQ(f.nameId[3], 4);
}

TEST_F(TQMeshRendererTest, DeletedRendererIsDroppedWithItsMeshAndTheMovedHandleResolves)
{
    TQHandle mesh = TQMesh::load("/skin/tangents.obj");
    TQHandle doomed = entity();
    TQHandle a = TQMeshRenderer::create(doomed);
    TQHandle b = TQMeshRenderer::create(entity());
    TQMeshRenderer(a).setMesh(mesh);
    TQMeshRenderer(b).setMesh(mesh);
    TQMeshRenderer(b).setFeatureEnabled(7, true);
    EXPECT_EQ(refs(mesh), 2);

    // The state is set on the entity, not on the renderer, so renderer a has to follow its
    // dependency out of the table.
    doomed.setState(TQHandle::DE1);
    // Removal may take several updates, and the table must be consistent after each one, not just
    // at the end. The entity update runs first so that the renderer update sees the entity's
    // current state.
    for (int frame = 0; frame < 3; ++frame) {
        tqEntityUpdate();
        TQMeshRenderer::update();
        EXPECT_EQ(TQMeshRenderer::check(), nullptr);
    }
    EXPECT_FALSE(a.isValid());
    EXPECT_EQ(TQMeshRenderer::s_count, 2);
    // Renderer b started at index 2 and is moved down into the gap at 1. Its handle must resolve
    // to the new index, and its mesh and features must have moved along with it.
    EXPECT_EQ(TQMeshRenderer(b).getIndex(), 1);
    EXPECT_EQ(TQMeshRenderer(b).getMesh(), mesh);
    EXPECT_EQ(TQMeshRenderer::s_features[1].nameId[0], 7);
    // Dropping renderer a gives back its reference; moving b must neither add nor lose one.
    EXPECT_EQ(refs(mesh), 1);
}

// ---------------------------------------------------------------------------
// Keys, sorting and culling

TEST_F(TQMeshRendererTest, DepthKeysOrderNearToFarThenBehindTheCamera)
{
    // The key is the upper 16 bits of the negated view z as a float. The camera looks down -z, so
    // z = -10 is a distance of 10.0, bits 0x41200000, key 0x4120. Positive floats sort like their
    // bit patterns, so nearer means smaller.
    EXPECT_EQ(TQMeshRendererTag::depthKeyFor(-10.0f), 0x4120);
    EXPECT_EQ(TQMeshRendererTag::depthKeyFor(-20.0f), 0x41A0);
    // Behind the camera the distance is -10.0; its sign bit makes the unsigned key 0xC120, larger
    // than that of anything in front.
    EXPECT_EQ(TQMeshRendererTag::depthKeyFor(10.0f), 0xC120);
}

TEST_F(TQMeshRendererTest, SortByLayerKeyThenDepthThenMeshHandle)
{
    TQHandle m1 = TQMesh::load("/skin/tangents.obj"), m2 = TQMesh::load("/skin/normals.obj");
    // Handle values depend on loading, so the names are swapped until m2 has the smaller one, as
    // the expected order below assumes.
    if (m2.raw_handle() > m1.raw_handle()) std::swap(m1, m2);
    vec3 here(0, 0, 0);
    // The tags go in out of order and differ in one key at a time: depth within layer 6, priority
    // within layer 4, and mesh handle between two tags that are otherwise equal.
    tag(6, 0, 0xC120, m1, here);
    tag(4, 5, 0, m1, here);
    tag(4, -5, 0, m1, here);
    tag(4, -5, 0, m2, here);
    tag(6, 0, 0x41A0, m1, here);
    tag(6, 0, 0x4120, m1, here);
    perframe(Frustum());
    // Reading the layer keys: 0x047B is layer 4 with priority 123 - 128 = -5, 0x0485 is layer 4
    // with priority 5, and 0x0680 is layer 6 with priority 0.
    struct Want {
        uint16_t layerKey, depthKey;
        TQHandle mesh;
    } want[] = {{0x047B, 0, m2}, {0x047B, 0, m1}, {0x0485, 0, m1},
                {0x0680, 0x4120, m1}, {0x0680, 0x41A0, m1}, {0x0680, 0xC120, m1}};
    for (int i = 0; i < 6; ++i) {
        const TQMeshRendererTag& t = TQMeshRenderer::s_tags[i];
        EXPECT_EQ(t.layerKey, want[i].layerKey) << i;
        EXPECT_EQ(t.depthKey, want[i].depthKey) << i;
        EXPECT_EQ(t.mesh, want[i].mesh) << i;
    }
}

TEST_F(TQMeshRendererTest, SpheresCullAgainstTheViewAndEachShadowFrustum)
{
    // Bounds (0, 0, 0)-(1, 0, 0): a sphere of radius 0.5 around x + 0.5.
    TQHandle mesh = TQMesh::load("/skin/tangents.obj");
    Frustum view(0.0f);
    // At x = -1 the sphere's centre is at -0.5 with radius 0.5, so it just touches the plane x =
    // 0.
    TQMeshRendererTag& touching = tag(2, 0, 0, mesh, vec3(-1.0f, 0, 0));
    // Preset to 1 so that the expected 0 proves the pass writes the result, rather than finding it
    // zeroed by tag().
    touching.culled = 1;
    // The centre is now at -0.51, just further out than the radius reaches. The rising depth keys
    // 0, 1 and 2 keep the three tags in this order through the sort, so they can be checked by
    // index.
    tag(2, 0, 1, mesh, vec3(-1.01f, 0, 0));
    // With the flag set below, the bounds stay around x = 0.5 and are visible; moved by the matrix
    // they would lie at -49.5 and be culled.
    TQMeshRendererTag& worldSpace = tag(2, 0, 2, mesh, vec3(-50.0f, 0, 0));
    worldSpace.worldSpace = 1;
    TQMeshRendererTag& screen = tag(8, 0, 0, mesh, vec3(-50.0f, 0, 0));
    screen.culled = 1;
    // The first shadow frustum sees everything and the second starts at x = 100, so bit 0 stays
    // clear and bit 1 is set: mask 2 for all three world tags, including the one the view culled.
    Frustum shadows[2] = {Frustum(), Frustum(100.0f)};
    Counters c = perframe(view, shadows, 2);

    const TQMeshRendererTag* t = TQMeshRenderer::s_tags;
    EXPECT_EQ(t[0].culled, 0) << "a sphere exactly at -r is kept";
    EXPECT_EQ(t[1].culled, 1);
    EXPECT_EQ(t[2].culled, 0) << "world-space bounds are not moved by the world matrix";
    EXPECT_EQ(t[3].culled, 0) << "the layer-8 tail is never culled";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t[i].shadowCullMask, 2u) << i;
    EXPECT_EQ(t[3].shadowCullMask, 0u);
    // Sorting puts layer 8 at the end, so the first three of the four tags are the ones that take
    // part in culling.
    EXPECT_EQ(TQMeshRenderer::s_world_tag_count, 3);
    EXPECT_EQ(c.culled, 1);
    // No tag here names a renderer, so the skinning pass has none to visit.
    EXPECT_EQ(c.visited, 0);
}

// ---------------------------------------------------------------------------
// The skinning queue's skip rule: only a renderer that no frustum sees keeps
// its uploaded vertices, and it forgets the revision they were made for.

TEST_F(TQMeshRendererTest, SkinningIsSkippedOnlyForRenderersNoFrustumSees)
{
    TQHandle mesh = TQMesh::load("/skin/tangents.obj");
    // Only its address counts: a non-null gpu pointer tells the skip rule that vertices were
    // uploaded before.
    TQVBOBufferEntry uploaded{0, 0, nullptr};
    struct Row {
        const char* what;
        float x;        // outside the view below 0
        float shadowAt; // outside the shadow frustum below this
        bool uploadedBefore;
        bool skipped;
    } rows[] = {
        {"seen by the view", 5, -1e9f, true, false},
        {"outside the view, inside a shadow frustum", -5, -1e9f, true, false},
        {"outside every frustum, uploaded", -5, 0, true, true},
        {"outside every frustum, never uploaded", -5, 0, false, false},
    };
    for (const Row& row : rows) {
        // Starts each row with an empty table, so state from the previous row cannot affect the
        // result.
        TQMeshRenderer::init();
        TQHandle r = renderer();
        int slot = TQMeshRenderer(r).getIndex();
        TQMeshRenderer(r).setMesh(mesh);
        TQSkinnedStream& stream = TQMeshRenderer::s_skinned_mesh[slot];
        stream.gpu = row.uploadedBefore ? &uploaded : nullptr;
        // 7 is an arbitrary remembered revision, there to show whether the pass touches it.
        stream.lastRevision = 7;
        TQMeshRenderer::s_flags[slot] |= TQMeshRenderer::FLAG_SKIN_NOW;
        // The row's x moves the tag alone. At -5 the sphere spans -5 to -4, outside both the view
        // from 0 and a shadow frustum from 0, but inside one that starts at -1e9.
        tag(2, 0, 0, mesh, vec3(row.x, 0, 0), slot);
        Frustum shadow(row.shadowAt);
        Counters c = perframe(Frustum(0.0f), &shadow, 1);
        EXPECT_EQ(c.skipped, row.skipped ? 1 : 0) << row.what;
        EXPECT_EQ(c.queued, row.skipped ? 0 : 1) << row.what;
        // Skipping resets the revision to -2, which equals neither a pose revision (0 and up here)
        // nor the -1 of an animator without a pose, so the next visible frame has to skin again.
        EXPECT_EQ(stream.lastRevision, row.skipped ? -2 : 7) << row.what;
        // The pointer refers to a local of this test and must not stay in the table when the test
        // ends.
        stream.gpu = nullptr;
        if (stream.data) TQ_FREE(stream.data);
        stream.data = nullptr;
        TQMeshRenderer::s_tag_count = 0;
    }
}

// ---------------------------------------------------------------------------
// Skinning arithmetic

TEST_F(TQMeshRendererTest, SkinningBlendsBonesAndPacksDirections)
{
    TQHandle mesh = TQMesh::load("/skin/normals.obj");
    ASSERT_NE(mesh, TQHandle::null);
    // 255 as the first bone index marks a vertex without influences. It must be kept as stored,
    // not used as an index into a palette of two bones.
    TQMesh(mesh).getInfluences()[2].bone[0] = 255;
    mat4a bones[2];
    bones[0].translation(vec3(10, 0, 0));
    bones[1].identity();
    TQSkinnedStream stream{};
    int pos = TQStringMap::fetchId("a_pos"), norm = TQStringMap::fetchId("a_norm");
    // Called directly with a hand-made palette, so neither the animator nor the job queue plays a
    // part in the result.
    TQMeshRenderer::skin(TQMesh(mesh), bones, 2, stream, pos, norm, TQStringMap::fetchId("a_tang"));
    ASSERT_EQ(stream.error, 0);
    // Three position floats take 12 bytes and the packed normal 4, which makes a stride of 16 and,
    // for four vertices, 64 bytes. The tangent id is passed too, but the mesh has no tangents and
    // so gets no field.
    EXPECT_EQ(stream.stride, 16);
    EXPECT_EQ(stream.size, 64);
    ASSERT_EQ(stream.fieldCount, 2);
    EXPECT_EQ(stream.fields[1].offset, 12);
    EXPECT_EQ(stream.fields[1].type, 'B');
    EXPECT_EQ(stream.fields[1].location, TQMeshField::STREAM);
    EXPECT_EQ(stream.fields[1].nameId, norm);

    // Normals are brought to unit length, scaled by 127 and truncated: a diagonal one has 0.7071 *
    // 127 = 89.8, stored as 89. A zero normal has no length to divide by and must stay zero. In
    // the last row the weights are not rescaled to a sum of 1, so x = 2 becomes 0.75 * 2 + 5 =
    // 6.5, while the normal still comes out at full length.
    struct Want {
        const char* what;
        float p[3];
        int8_t n[3];
    } want[] = {
        {"bone 0 alone", {11, 2, 3}, {89, 89, 0}},
        {"zero normal", {11, 2, 3}, {0, 0, 0}},
        {"first bone index 255: stored vertex", {4, 5, 6}, {0, 0, 127}},
        // 0.5 * translate(10) + 0.25 * identity: scale 0.75, translation 5.
        {"weights 0.5 and 0.25", {6.5f, 3, 6}, {127, 0, 0}},
    };
    const uint8_t* v = (const uint8_t*)stream.data;
    for (const Want& w : want) {
        float p[3];
        // Copied out rather than read through a cast pointer, since the stream is a plain byte
        // buffer of mixed fields.
        memcpy(p, v, sizeof(p));
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(p[k], w.p[k]) << w.what;
            EXPECT_EQ((int8_t)v[12 + k], w.n[k]) << w.what;
        }
        v += 16;
    }

    // A bone count other than the mesh's leaves no stream to upload.
    TQMeshRenderer::skin(TQMesh(mesh), bones, 1, stream, pos, norm, 0);
    EXPECT_EQ(stream.error, 1);
    // This stream is a local outside the renderer table, so the test frees its data, after the
    // failed call as well.
    TQ_FREE(stream.data);
}

TEST_F(TQMeshRendererTest, TangentsWithoutNormalsGiveAStrideOfSixteen)
{
    TQHandle mesh = TQMesh::load("/skin/tangents.obj");
    mat4a bone = mat4a::createIdentity();
    TQSkinnedStream stream{};
    int tang = TQStringMap::fetchId("a_tang");
    // The mesh has no normals, and the tangent must move up to offset 12 directly behind the
    // position instead of leaving a gap. The reader finds a field by its name id, not by a fixed
    // place.
    TQMeshRenderer::skin(TQMesh(mesh), &bone, 1, stream, TQStringMap::fetchId("a_pos"),
                         TQStringMap::fetchId("a_norm"), tang);
    ASSERT_EQ(stream.error, 0);
    EXPECT_EQ(stream.stride, 16);
    ASSERT_EQ(stream.fieldCount, 2);
    EXPECT_EQ(stream.fields[1].nameId, tang);
    EXPECT_EQ(stream.fields[1].offset, 12);
    const int8_t* t = (const int8_t*)stream.data + 12;
    EXPECT_EQ(t[0], 0);
    // A tangent along +y has a component of 1.0, which packs to 127.
    EXPECT_EQ(t[1], 127);
    EXPECT_EQ(t[2], 0);

    // Without CPU positions there is nothing to skin.
    TQMeshRenderer::skin(TQMesh(mesh), &bone, 1, stream, TQStringMap::fetchId("a_uv"), 0, tang);
    EXPECT_EQ(stream.error, 1);
    TQ_FREE(stream.data);
}

// ---------------------------------------------------------------------------
// Frames: tags made from the entity's materials, and when the update asks
// for skinning.

namespace {

class TQMeshRendererFrameTest : public TQMeshRendererTest {
protected:
    void SetUp() override
    {
        TQMeshRendererTest::SetUp();
        TQMaterial::init();
        TQMeshAnimator::init();
        TQMeshRenderer::init();
    }
    void TearDown() override
    {
        // Runs before the base TearDown and starts at 1, the first slot in use. m_uploaded is a
        // member of this fixture, so no stream may still point at it once the fixture is gone.
        for (int i = 1; i < TQMeshRenderer::s_count; ++i) {
            TQSkinnedStream& s = TQMeshRenderer::s_skinned_mesh[i];
            if (s.gpu == &m_uploaded) s.gpu = nullptr;
        }
        TQMeshRendererTest::TearDown();
        TQMeshAnimator::init(); // gives back the poses written below
        TQMaterial::init();
    }

    // One frame as the driver runs it, without the pose jobs: the entity
    // update, the renderer update, the culling against a view that sees
    // x >= edge, the skinning jobs and a stand-in for the upload.
    Counters frame(float edge = -1e9f)
    {
        // The order matters: tags copy the world matrices that the entity update has computed, and
        // the culling works on the tags that the renderer update has made.
        tqEntityUpdate();
        TQMeshRenderer::update();
        Counters c = perframe(Frustum(edge));
        // The jobs write each stream's data and error, so nothing below may read them until all
        // have finished.
        TQJobQueue::waitTillAllCompleted();
        for (int i = 1; i < TQMeshRenderer::s_count; ++i) {
            TQSkinnedStream& s = TQMeshRenderer::s_skinned_mesh[i];
            // The same condition as the real upload: flagged and without error. Setting gpu makes
            // the stream count as uploaded, which is what allows a later frame to skip it.
            if ((TQMeshRenderer::s_flags[i] & TQMeshRenderer::FLAG_SKIN_NOW) && !s.error) s.gpu = &m_uploaded;
        }
        return c;
    }

    // An animator whose pose the test publishes itself, as a pose job would:
    // `bones` identity matrices owned by the animator.
    static TQMeshAnimatorImp& animator(TQHandle entity, int bones)
    {
        // The caller gets a reference to the animator's own record, so it can change the revision
        // or bone count between frames and the next update sees it.
        TQMeshAnimatorImp& pose = TQMeshAnimator(TQMeshAnimator::create(entity)).record();
        pose.bones = (mat4a*)TQ_MALLOC(sizeof(mat4a) * (size_t)bones);
        for (int b = 0; b < bones; ++b) pose.bones[b].identity();
        // Compared with the mesh's bone count when skinning; a mismatch makes the stream an error.
        pose.state.poseBoneCount = bones;
        // 0 publishes the first pose. A revision of -1 would mean that there is no pose yet.
        pose.bonesRevision = 0;
        return pose;
    }

    TQVBOBufferEntry m_uploaded{0, 0, nullptr};
};

} // namespace

TEST_F(TQMeshRendererFrameTest, OneTagPerActiveMaterialWithItsKeys)
{
    TQHandle mesh = TQMesh::load("/skin/tangents.obj");
    TQHandle e = entity();
    TQEntity(e).setTranslation(vec3(0, 0, -10));
    TQMaterial(TQMaterial::create(e)).setLayer(TQMeshRenderer::TRANSPARENCY_LAYER);
    // Four materials are created on the entity, but this one is made inactive below, leaving three
    // tags.
    TQHandle off = TQMaterial::create(e);
    TQMaterial screen(TQMaterial::create(e));
    screen.setLayer(TQMeshRenderer::SCREENSPACE_LAYER);
    screen.setLayerPriority(-5);
    TQMaterial(TQMaterial::create(e)).setLayerPriority(3); // layer 2: no depth key
    TQHandle r = TQMeshRenderer::create(e);
    TQMeshRenderer(r).setMesh(mesh);
    TQMeshRenderer::create(e); // no mesh: no tags
    TQMaterial::create(entity()); // a material without a renderer: no tags
    off.setState(TQHandle::I);

    tqEntityUpdate();
    TQMeshRenderer::update();
    ASSERT_EQ(TQMeshRenderer::s_tag_count, 3);
    // The two counters split the list between them: 2 + 1 = 3 tags.
    EXPECT_EQ(TQMeshRenderer::s_counts[0], 2);
    EXPECT_EQ(TQMeshRenderer::s_counts[1], 1);
    // Tags are still in the order the materials were created, since sorting is left to
    // perframeUpdate. 0x0680 is layer 6 at distance 10, 0x087B is layer 8 with priority 123 - 128
    // = -5, and 0x0283 is layer 2 with priority 3.
    struct Want {
        uint16_t layerKey, depthKey;
    } want[] = {{0x0680, 0x4120}, {0x087B, 0x4120}, {0x0283, 0}}; // no camera: the view is the identity
    for (int t = 0; t < 3; ++t) {
        const TQMeshRendererTag& tag = TQMeshRenderer::s_tags[t];
        EXPECT_EQ(tag.layerKey, want[t].layerKey) << t;
        EXPECT_EQ(tag.depthKey, want[t].depthKey) << t;
        // The second renderer has no mesh and would be slot 2; it must contribute nothing.
        EXPECT_EQ(tag.slot, 1) << t;
        EXPECT_EQ(tag.mesh, mesh) << t;
        // Element 14 of the matrix is the z translation.
        EXPECT_EQ(tag.world.m[14], -10.0f) << t;
        EXPECT_EQ(tag.previousWorld.m[14], -10.0f) << "the first frame's previous world is its own";
    }

    // The next frame remembers where the entity was; an inactive renderer
    // makes no tags.
    TQEntity(e).setTranslation(vec3(0, 0, -20));
    tqEntityUpdate();
    TQMeshRenderer::update();
    ASSERT_EQ(TQMeshRenderer::s_tag_count, 3);
    EXPECT_EQ(TQMeshRenderer::s_tags[0].world.m[14], -20.0f);
    EXPECT_EQ(TQMeshRenderer::s_tags[0].previousWorld.m[14], -10.0f);
    // The distance has grown to 20, so the key is 0x41A0, computed from the new position and not
    // the previous one.
    EXPECT_EQ(TQMeshRenderer::s_tags[0].depthKey, 0x41A0);
    // The materials are still active, so it is the renderer's state alone that empties the list.
    r.setState(TQHandle::I);
    tqEntityUpdate();
    TQMeshRenderer::update();
    EXPECT_EQ(TQMeshRenderer::s_tag_count, 0);
}

TEST_F(TQMeshRendererFrameTest, TheEightThousandOneHundredNinetyThirdTagIsRefused)
{
    // 64 entities of 64 materials and two renderers: 8,192 tags, then one
    // more renderer with one material.
    TQHandle mesh = TQMesh::load("/skin/tangents.obj");
    // Each renderer makes one tag per material of its entity: 64 * 64 * 2 = 8,192, exactly the
    // limit.
    for (int e = 0; e < 64; ++e) {
        TQHandle owner = entity();
        for (int m = 0; m < 64; ++m) TQMaterial::create(owner);
        for (int r = 0; r < 2; ++r) TQMeshRenderer(TQMeshRenderer::create(owner)).setMesh(mesh);
    }
    tqEntityUpdate();
    testing::internal::CaptureStdout();
    TQMeshRenderer::update();
    // The limit message appears as soon as the list is full, although no tag has been refused yet.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TQMeshRenderer::TAG-COUNT: Hit tag count limit 8192\n");
    EXPECT_EQ(TQMeshRenderer::s_tag_count, TQMeshRenderer::MAX_TAGS);

    TQHandle last = entity();
    TQHandle material = TQMaterial::create(last);
    TQMeshRenderer(TQMeshRenderer::create(last)).setMesh(mesh);
    tqEntityUpdate();
    testing::internal::CaptureStdout();
    TQMeshRenderer::update();
    // This time one tag is refused, and its message comes first, without a line break; the limit
    // message follows at the end of the update.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "exceeded max tagsTQMeshRenderer::TAG-COUNT: Hit tag count limit 8192\n");
    EXPECT_EQ(TQMeshRenderer::s_tag_count, TQMeshRenderer::MAX_TAGS);
    EXPECT_EQ(TQMeshRenderer::s_counts[0], TQMeshRenderer::MAX_TAGS);
    // Renderer 128 is the last of the 64 * 2, so the tag of renderer 129 was dropped and did not
    // overwrite the final entry.
    EXPECT_EQ(TQMeshRenderer::s_tags[TQMeshRenderer::MAX_TAGS - 1].slot, 128);

    // A full list takes no injected tag, silently.
    testing::internal::CaptureStdout();
    TQMeshRenderer::inject(last, material, mesh, false, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(TQMeshRenderer::s_tag_count, TQMeshRenderer::MAX_TAGS);
    EXPECT_EQ(TQMeshRenderer::s_counts[0], TQMeshRenderer::MAX_TAGS);

    // With room, an injected tag has no renderer and always a depth key.
    TQMeshRenderer::s_tag_count = 0;
    TQEntity(last).setTranslation(vec3(0, 0, -10));
    tqEntityUpdate();
    TQMeshRenderer::inject(last, material, mesh, true, true);
    ASSERT_EQ(TQMeshRenderer::s_tag_count, 1);
    const TQMeshRendererTag& t = TQMeshRenderer::s_tags[0];
    EXPECT_EQ(t.slot, 0);
    // The material keeps its default layer 2 and priority 0. A tag from update would have depth
    // key 0 in this layer; an injected one gets the key for distance 10.
    EXPECT_EQ(t.layerKey, 0x0280);
    EXPECT_EQ(t.depthKey, 0x4120);
    EXPECT_EQ(t.worldSpace, 1);
    EXPECT_EQ(t.splat, 1);
}

// Each row is one frame after the ones above it, on one renderer whose
// animator the test drives.
TEST_F(TQMeshRendererFrameTest, SkinningFollowsNewPosesMeshesAndRenderersShownAgain)
{
    TQHandle mesh = TQMesh::load("/skin/normals.obj"), other = TQMesh::load("/skin/normals_again.obj");
    ASSERT_NE(other, TQHandle::null);
    TQHandle e = entity();
    TQMaterial::create(e);
    // Two bones, matching the mesh, so poses are accepted until the last row changes the count.
    TQMeshAnimatorImp& pose = animator(e, 2);
    TQMeshRenderer r(TQMeshRenderer::create(e));
    r.setMesh(mesh);
    // The reference stays good because the renderer keeps its slot for the whole test.
    const TQSkinnedStream& stream = TQMeshRenderer::s_skinned_mesh[r.getIndex()];

    struct Row {
        const char* what;
        // Captureless lambdas, so each row's change fits in a plain function pointer and gets all
        // it needs as arguments.
        void (*step)(TQMeshAnimatorImp& pose, TQMeshRenderer& r, TQHandle mesh, TQHandle other);
        float viewEdge; // the view sees x >= this; nothing casts shadows
        // A field count of 2 is position and normal; 0 means drawn unskinned. The skipped row
        // shows how rows depend on each other: it can be skipped because earlier frames set gpu,
        // and it forgets its revision, so the row after it is queued although the revision is
        // still 2.
        int queued, skipped, error, fieldCount;
    } rows[] = {
        {"a first pose", [](TQMeshAnimatorImp&, TQMeshRenderer&, TQHandle, TQHandle) {}, -1e9f, 1, 0, 0, 2},
        {"an idle animator", [](TQMeshAnimatorImp&, TQMeshRenderer&, TQHandle, TQHandle) {}, -1e9f, 0, 0, 0, 2},
        {"a new revision", [](TQMeshAnimatorImp& p, TQMeshRenderer&, TQHandle, TQHandle) { p.bonesRevision = 1; },
         -1e9f, 1, 0, 0, 2},
        {"a new revision, seen by no frustum",
         [](TQMeshAnimatorImp& p, TQMeshRenderer&, TQHandle, TQHandle) { p.bonesRevision = 2; }, 100, 0, 1, 0, 2},
        {"shown again, the animator idle", [](TQMeshAnimatorImp&, TQMeshRenderer&, TQHandle, TQHandle) {}, -1e9f,
         1, 0, 0, 2},
        {"another mesh, the animator idle",
         [](TQMeshAnimatorImp&, TQMeshRenderer& r, TQHandle, TQHandle o) { r.setMesh(o); }, -1e9f, 1, 0, 0, 2},
        {"the mesh reloaded, the animator idle",
         [](TQMeshAnimatorImp&, TQMeshRenderer&, TQHandle, TQHandle o) {
             // A reload keeps the same handle and the pose revision does not change either, yet
             // the skinned vertices are out of date and must be made again.
             TQMesh::reloadCallback(o, "/skin/normals_again.obj");
         },
         -1e9f, 1, 0, 0, 2},
        {"back to the first mesh",
         [](TQMeshAnimatorImp&, TQMeshRenderer& r, TQHandle m, TQHandle) { r.setMesh(m); }, -1e9f, 1, 0, 0, 2},
        {"nothing published: drawn unskinned",
         [](TQMeshAnimatorImp& p, TQMeshRenderer&, TQHandle, TQHandle) { p.bonesRevision = -1; }, -1e9f, 0, 0, 0,
         0},
        {"still nothing published", [](TQMeshAnimatorImp&, TQMeshRenderer&, TQHandle, TQHandle) {}, -1e9f, 0, 0, 0,
         0},
        {"a pose again", [](TQMeshAnimatorImp& p, TQMeshRenderer&, TQHandle, TQHandle) { p.bonesRevision = 0; },
         -1e9f, 1, 0, 0, 2},
        {"a pose of another bone count",
         [](TQMeshAnimatorImp& p, TQMeshRenderer&, TQHandle, TQHandle) {
             // The new revision gets the job queued, and the job then finds one bone where the
             // mesh has two. It reports the error and leaves the two fields of the last good run
             // in place.
             p.bonesRevision = 3;
             p.state.poseBoneCount = 1;
         },
         -1e9f, 1, 0, 1, 2},
    };
    for (const Row& row : rows) {
        // The change comes before the frame, as a pose job's result would be there before the
        // update reads it.
        row.step(pose, r, mesh, other);
        Counters c = frame(row.viewEdge);
        EXPECT_EQ(c.queued, row.queued) << row.what;
        EXPECT_EQ(c.skipped, row.skipped) << row.what;
        EXPECT_EQ(stream.error, row.error) << row.what;
        EXPECT_EQ(stream.fieldCount, row.fieldCount) << row.what;
    }
    TQ_FREE(stream.data);
    // Cleared in the table itself, since stream is a const reference; otherwise the record would
    // keep a pointer to freed memory.
    TQMeshRenderer::s_skinned_mesh[r.getIndex()].data = nullptr;
}

// ---------------------------------------------------------------------------
// Locators, and what the entities' queries see of renderers

TEST_F(TQMeshRendererFrameTest, LocatorNodesFollowTheLocatorsAndTheirBones)
{
    TQHandle mesh = TQMesh::load("/skin/locators.obj");
    ASSERT_NE(mesh, TQHandle::null);
    TQHandle e = entity();
    TQHandle middle = TQEntity::create(e);
    TQHandle hand = TQEntity::create(middle); // found below a child: depth first
    TQEntity(hand).setName(TQStringMap::fetchId("hand"));
    TQHandle tip = TQEntity::create(e);
    TQEntity(tip).setName(TQStringMap::fetchId("tip"));
    TQMeshAnimatorImp& pose = animator(e, 2);
    // Bone 1 moves up by 5, while bone 0 remains the identity. The hand arrives at y = 10 because
    // the mesh's internal matrix, applied last, doubles the length.
    pose.bones[1].translation(vec3(0, 5, 0));
    TQHandle r = TQMeshRenderer::create(e);
    TQMeshRenderer(r).setMesh(mesh);

    struct Row {
        const char* what;
        int poseBoneCount;
        vec3 hand, tip;
    } rows[] = {
        {"posed: internal x bone x locator", 2, vec3(2, 10, 0), vec3(0, 0, 6)},
        {"a pose of another bone count is not used", 1, vec3(2, 0, 0), vec3(0, 0, 6)},
    };
    for (const Row& row : rows) {
        // With one bone instead of two the pose is ignored and the hand falls back to its unposed
        // place, y = 0. The tip lands at the same point in both rows, so it does not depend on
        // bone 1.
        pose.state.poseBoneCount = row.poseBoneCount;
        TQMeshRenderer::updateLocatorNodes();
        for (auto [node, want] : {std::make_pair(hand, row.hand), std::make_pair(tip, row.tip)}) {
            const vec3& got = TQEntity(node).getTranslation();
            EXPECT_EQ(got.x, want.x) << row.what;
            EXPECT_EQ(got.y, want.y) << row.what;
            EXPECT_EQ(got.z, want.z) << row.what;
            // The internal matrix scales the position, but a node that also took over its scale
            // would resize whatever is attached to it.
            EXPECT_EQ(TQEntity(node).getScale().x, 1.0f) << "the internal scale is not passed on";
        }
    }

    // An inactive renderer moves nothing.
    TQEntity(hand).setTranslation(vec3(7, 7, 7));
    r.setState(TQHandle::I);
    TQMeshRenderer::updateLocatorNodes();
    EXPECT_EQ(TQEntity(hand).getTranslation().x, 7.0f);
}

TEST_F(TQMeshRendererFrameTest, EditorPickingAndTheHierarchyPrintSeeTheRenderersMesh)
{
    TQHandle cube = TQMesh::load("/colliders/cube.obj");
    TQHandle e = entity();
    TQMeshRenderer(TQMeshRenderer::create(e)).setMesh(cube);
    TQMeshRenderer::create(entity()); // no mesh: neither picked nor printed with one
    // Needed before the ray cast, which has to find the new entity at its current world position.
    tqEntityUpdate();
    // The ray starts at z = 10 and runs down -z through the origin, where the cube lies. The
    // result is the entity that owns the renderer, not the renderer or the mesh.
    EXPECT_EQ(TQEntity::editorRayCast(vec3(0, 0, 10), vec3(0, 0, -1)), e);

    testing::internal::CaptureStdout();
    TQEntity::printHeirarchy(TQEntity(TQEntity::getRoot()).getSlot(), 0);
    std::string text = testing::internal::GetCapturedStdout();
    size_t first = text.find("mesh: '/colliders/cube.obj'");
    EXPECT_NE(first, std::string::npos) << text;
    // Searching on from one character past the first match shows that no second mesh was printed,
    // so the renderer without one stays out of the text.
    EXPECT_EQ(text.find("mesh:", first + 1), std::string::npos) << text;
}
