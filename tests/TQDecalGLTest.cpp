// Decals under Xvfb: the decal mesh's vertex buffer read back, the projected
// decal's renderer and its going, and clipped decals built on colliders,
// rebuilt by an editor move and removed with the decal.

#include "TQDecal.h"

#include "TQ3DTexture.h"
#include "TQCollider.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "support/TQGLTestSupport.h"

#include <cstring>
#include <vector>

namespace {

// A mutable mesh with triangle data holding the given triangles.
TQHandle triangleMesh(const std::vector<vec3>& corners)
{
    TQMeshField field = {TQMeshField::CPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")};
    int n = (int)corners.size();
    // The last argument gives the mesh its triangle data; the decal mesh test passes 0 there for a
    // mesh with nothing to clip.
    TQHandle h = TQMesh::createMutableMesh(n, n, 12, 1, &field, 1);
    TQMesh mesh(h);
    // Corners are taken three at a time, so the list's length must be a multiple of three or the
    // last call reads past its end.
    for (int i = 0; i < n; i += 3) mesh.addPolygon(&corners[(size_t)i], 3);
    return h;
}

// The square [-1, 1]^2 in z = 0 as two triangles.
TQHandle square()
{
    return triangleMesh({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
}

// Counts the child entities directly under an entity. The buffer holds 16, ample for tests that
// expect one child at most.
int liveChildren(TQHandle entity)
{
    TQHandle out[16];
    return TQEntity(entity).getAllComponents(TQHandle::TYPE_ENTITY, out, 16, false);
}

// Brings up the systems a decal depends on, in dependency order, for each test. The settings it
// touches are static, so SetUp puts each one in a known state instead of relying on what a
// previous test left.
class TQDecalGLTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        TQHandle::init();
        TQStringMap::init();
        TQ3DTexture::init();
        // The asset folder is global and changes twice: the decal shader comes from the test
        // assets, while later loads such as the bounding box mesh need the engine's own folder.
        // The shader must therefore be loaded between the two calls.
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/tests/assets");
        TQShader::init();
        TQEntity::init();
        TQMesh::init();
        TQMaterial::init();
        TQMeshRenderer::init();
        TQCollider::init();
        TQDecal::init();
        // Lets setProjected take effect while the editor flag is off, which the projected decal
        // test relies on.
        TQDecal::setProjectedSettable(true);
        TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
        m_shader = TQShader::load("/shaders/decal.shader");
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
    }
    void TearDown() override
    {
        TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
        // GL keeps an error until it is read, so this one check catches errors from anywhere in
        // the test body.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        TQGLTest::TearDown();
    }
    // One frame of the parts a decal reads, then the decal update.
    void frame()
    {
        int rebuilt, concatenated, active;
        // Order matters: decals update after entities, materials and colliders so that they see
        // this frame's state, and before the renderers they create or delete.
        TQEntity::update(&rebuilt, &concatenated, &active);
        TQMaterial::update();
        TQCollider::update();
        TQDecal::update();
        TQMeshRenderer::update();
        // A failed ASSERT here returns from frame() only; the calling test carries on, marked as
        // failed.
        ASSERT_EQ(TQDecal::check(), nullptr);
        ASSERT_EQ(TQEntity::check(), nullptr);
    }
    TQHandle material(TQHandle entity)
    {
        TQHandle m = TQMaterial::create(entity);
        TQMaterial(m).setShader(m_shader);
        return m;
    }

    TQHandle m_shader;
};

} // namespace

TEST_F(TQDecalGLTest, DecalMeshBufferHoldsTwentyByteVertices)
{
    TQHandle mesh = triangleMesh({{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}});
    mat4a meshWorld, decalWorld, scale;
    meshWorld.translation(vec3(1, 0, 0));
    scale.scale(vec3(2.0f));
    // The mesh's own translation cancels out when the box is taken into mesh space, leaving just
    // the scale by 2. These values are exact in floating point, which is why the matrix can be
    // compared with memcmp below.
    decalWorld = meshWorld * scale;
    TQHandle decalMesh = TQMesh::createDecalMesh(mesh, decalWorld, meshWorld);
    ASSERT_NE(decalMesh, TQHandle::null);

    const TQMeshImp& e = TQMesh(decalMesh).record();
    EXPECT_EQ(e.kind, TQMesh::KIND_DECAL);
    EXPECT_EQ(e.vertexCount, 3);
    EXPECT_EQ(e.gpuStride, 20);
    EXPECT_EQ(e.indexSize, 0);
    EXPECT_EQ(e.drawMode, (uint32_t)GL_TRIANGLES);
    EXPECT_EQ(e.cpuVertices, nullptr);
    EXPECT_EQ(e.refCount, 0);
    EXPECT_EQ(memcmp(&e.internalMatrix, &scale, sizeof(mat4a)), 0) << "the box in the mesh's space";
    ASSERT_EQ(e.fieldCount, 3);
    const char* names[3] = {"a_pos", "a_norm", "a_tang"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e.fields[i].nameId, TQStringMap::fetchId(names[i]));
        EXPECT_EQ(e.fields[i].location, TQMeshField::GPU);
        // Position takes bytes 0 to 11, then the normal starts at 8 + 4 = 12 and the tangent at 8
        // + 8 = 16. Each is three signed bytes padded to four, which makes the stride of 20.
        EXPECT_EQ(e.fields[i].offset, i == 0 ? 0 : 8 + 4 * i);
        EXPECT_EQ(e.fields[i].type, i == 0 ? 'f' : 'b');
        EXPECT_EQ(e.fields[i].count, 3);
    }

    // Box space is half the mesh's: the fan of the one triangle is (p1, p2, p0).
    std::vector<uint8_t> got = tqBufferBytes(GL_ARRAY_BUFFER, e.glVertexBuffer);
    ASSERT_EQ(got.size(), 60u);
    const float positions[3][3] = {{0.25f, -0.25f, 0}, {0, 0.25f, 0}, {-0.25f, -0.25f, 0}};
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(v);
        const uint8_t* p = &got[(size_t)(20 * v)];
        float xyz[3];
        memcpy(xyz, p, 12);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(xyz[k], positions[v][k]);
        // Normal +z and tangent +x, each with 127 for 1.0 and a zero pad byte.
        EXPECT_EQ(std::vector<uint8_t>(p + 12, p + 20), (std::vector<uint8_t>{0, 0, 127, 0, 127, 0, 0, 0}));
    }

    // Nothing inside, or nothing to clip: no mesh, and no record taken.
    mat4a far;
    // This box spans x from 9 to 11, while the mesh in the world spans 0.5 to 1.5.
    far.translation(vec3(10, 0, 0));
    int used = TQMesh::s_slots.used;
    EXPECT_EQ(TQMesh::createDecalMesh(mesh, far, meshWorld), TQHandle::null);
    EXPECT_EQ(TQMesh::s_slots.used, used);
    TQMeshField field = {TQMeshField::CPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")};
    TQHandle bare = TQMesh::createMutableMesh(3, 3, 12, 1, &field, 0);
    // Counted again because the bare mesh has just taken a record of its own.
    used = TQMesh::s_slots.used;
    EXPECT_EQ(TQMesh::createDecalMesh(bare, decalWorld, meshWorld), TQHandle::null);
    EXPECT_EQ(TQMesh::s_slots.used, used);
    EXPECT_EQ(TQMesh::check(), nullptr);
}

TEST_F(TQDecalGLTest, ProjectedDecalDrawsItsBoxWhileProjectedAndAlive)
{
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    TQHandle decal = TQDecal::create(entity);
    frame();
    EXPECT_EQ(TQEntity(entity).getFirstComponent(TQHandle::TYPE_MESH_RENDERER, false), TQHandle::null)
        << "nothing before a material";

    TQHandle m = material(entity);
    frame();
    TQHandle renderer = TQEntity(entity).getFirstComponent(TQHandle::TYPE_MESH_RENDERER, false);
    ASSERT_NE(renderer, TQHandle::null);
    EXPECT_EQ(TQMeshRenderer(renderer).getMesh(), TQMesh::load("/tqengine/pipeline/boundingbox.obj"));
    EXPECT_EQ(TQMaterial(m).getActiveFeatureBits(), 1u) << "f_decal";
    frame();
    EXPECT_EQ(TQMeshRenderer::s_count, 2) << "one renderer, made once";

    // Made clipped outside the editor, it stops drawing the box.
    TQDecal(decal).setProjected(0);
    frame();
    // The renderer update runs after the decal update in the same frame and may already have moved
    // the deletion on, so any state from DE1 onwards is accepted.
    EXPECT_GE(renderer.getState(), TQHandle::DE1);
    TQDecal(decal).setProjected(1);
    frame();
    renderer = TQEntity(entity).getFirstComponent(TQHandle::TYPE_MESH_RENDERER, false);
    ASSERT_NE(renderer, TQHandle::null);

    // Deleting the decal takes its renderer along.
    decal.setStateSafe(TQHandle::DE1);
    // Deletion moves through its states over several updates, so the count is checked only after a
    // few frames.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(TQDecal::s_count, 0);
    EXPECT_EQ(TQEntity(entity).getFirstComponent(TQHandle::TYPE_MESH_RENDERER, false), TQHandle::null);

    // In the game setProjected does nothing: the decal stays projected.
    TQDecal::setProjectedSettable(false);
    TQHandle kept = TQDecal::create(entity);
    TQDecal(kept).setProjected(0);
    frame();
    // The first decal is gone and the count was 0, so the new one sits in row 0.
    EXPECT_EQ(TQDecal::s_flags[0] & TQDecal::FLAG_PROJECTED, (uint32_t)TQDecal::FLAG_PROJECTED);
    TQDecal::setProjectedSettable(true);
}

TEST_F(TQDecalGLTest, ClippedDecalUsesFourCollidersAndFollowsEditorMoves)
{
    TQEngine_setFlag(TQENGINE_IS_EDITOR, true);
    // One target more than a decal will use, so that the limit of four shows.
    TQHandle targets[5];
    for (TQHandle& t : targets) {
        t = TQEntity::create(TQEntity::getRoot());
        TQCollider c(TQCollider::create(t));
        c.setMesh(square(), false);
        c.setType(TQCollider::CATEGORY_DECAL);
    }
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    TQEntity(entity).setScale(vec3(0.5f));
    TQHandle decal = TQDecal::create(entity);
    TQDecal(decal).setProjected(0);
    material(entity);
    frame();

    for (int k = 0; k < 5; ++k) EXPECT_EQ(liveChildren(targets[k]), k < 4 ? 1 : 0) << "collider " << k;
    EXPECT_EQ(TQDecal::s_editor_management.count, 4);
    TQHandle child = TQEntity(targets[0]).getFirstComponent(TQHandle::TYPE_ENTITY, false);
    EXPECT_TRUE(TQEntity(child).getEditorIgnore());
    TQHandle renderer = TQEntity(child).getFirstComponent(TQHandle::TYPE_MESH_RENDERER, false);
    ASSERT_NE(renderer, TQHandle::null);
    TQMesh mesh(TQMeshRenderer(renderer).getMesh());
    EXPECT_EQ(mesh.record().kind, TQMesh::KIND_DECAL);
    // With the entity scaled by 0.5 the square spans -2 to 2 in box space. Its diagonal runs
    // through the box's corners, so each of its two triangles leaves half of the box's
    // cross-section: 2 * 3 = 6 vertices.
    EXPECT_EQ(mesh.getVertexCount(), 6) << "the square cut to the box: two triangles";
    EXPECT_NE(TQEntity(child).getFirstComponent(TQHandle::TYPE_MATERIAL, false), TQHandle::null);

    // Standing still builds nothing more; a move rebuilds in the same update.
    frame();
    EXPECT_EQ(TQDecal::s_editor_management.count, 4);
    TQEntity(entity).setTranslation(vec3(0.25f, 0, 0));
    frame();
    // Exactly DE1: entities were updated earlier in this frame, before the decal update marked the
    // child, so its deletion has not advanced yet.
    EXPECT_EQ(child.getState(), TQHandle::DE1);
    // The lookup passes over the child being deleted and finds its replacement.
    TQHandle rebuilt = TQEntity(targets[0]).getFirstComponent(TQHandle::TYPE_ENTITY, false);
    ASSERT_NE(rebuilt, TQHandle::null);
    EXPECT_NE(rebuilt, child);
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(TQDecal::s_editor_management.count, 4) << "the deleted children are dropped from the record";

    // Deleting the decal's entity deletes the decal and its children.
    TQEntity(entity).getHandle().setStateSafe(TQHandle::DE1);
    // The deletion has to pass from the entity to its decal and on to the children under other
    // entities, so it gets one frame more than above.
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_EQ(TQDecal::s_count, 0);
    for (TQHandle t : targets) EXPECT_EQ(liveChildren(t), 0);
    EXPECT_EQ(TQDecal::s_editor_management.count, 0);
}
