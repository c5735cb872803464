// Gizmos under Xvfb in the editor: icons in the shared mesh (size, corners,
// atlas cell), shapes from lights, cameras and particles, the guide's life
// through selection, custom meshes, the icon flag, and picking through the
// icons. Lights and particles are stand-in components answering through
// TQGizmo::s_sources.

#include "TQGizmo.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQLight.h"
#include "TQLightProbe.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQParticleEmitter.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "support/TQGLTestSupport.h"

#include <cmath>
#include <map>

namespace {

// What lightOf reports for one light handle. In these tests type 1 yields the point light shape
// and type 2 the spot light shape.
struct FakeLight {
    int type;
    float radius;
    float angle;
};
// Keyed by raw handle. Both maps outlive a test, so SetUp clears them to keep one test's answers
// out of the next.
std::map<int, FakeLight> s_lights;
std::map<int, vec3> s_sizes;

// The map's at() throws for a handle that was never registered, so a light must be attached
// through light(), which fills the map, before a frame visits it.
void lightOf(TQHandle light, int* type, float* radius, float* angle)
{
    const FakeLight& l = s_lights.at(light.raw_handle());
    *type = l.type;
    *radius = l.radius;
    *angle = l.angle;
}

vec3 sizeOf(TQHandle h) { return s_sizes.at(h.raw_handle()); }

// A stand-in component of `type` on `entity`.
TQHandle attach(int type, TQHandle entity)
{
    // Makes just the handle and its link to the entity. No light, decal or emitter record stands
    // behind it, so the type's own init() is not needed, but its data must come from the source
    // callbacks.
    TQHandleDependencyPair pair;
    pair.init(type, 0);
    pair.setDependency(entity);
    return pair.self;
}

// The angle is in radians: the spot light test expects tanf(angle) back as the guide's slope.
TQHandle light(TQHandle entity, int type, float radius, float angle = 0)
{
    TQHandle h = attach(TQHandle::TYPE_LIGHT, entity);
    s_lights[h.raw_handle()] = {type, radius, angle};
    return h;
}

// The icon mesh's vertices: position, uv, colour.
struct Vertex {
    // icons() casts the mesh's raw memory to this struct, so the order and size of these fields
    // must match the vertices TQGizmo writes.
    vec3 p;
    vec2 uv;
    vec3 color;
};

// The pointer goes straight into the mesh's own CPU memory and is not a copy. Call this again
// after a frame rather than keeping the old pointer.
const Vertex* icons(int* count)
{
    TQMesh mesh(TQGizmo::s_mutable_mesh);
    *count = mesh.getVertexCount();
    return (const Vertex*)mesh.record().cpuVertices;
}

// Corners 0 and 1 are the ends of one side of the square icon, so half their distance is the
// half-size: a side of 0.46875 gives 0.234375.
float halfSize(const vec3* corners) { return (corners[1] - corners[0]).magnitude() * 0.5f; }

// Starts the engine's parts by hand and steps them with frame(), so a test decides exactly when
// gizmos are rebuilt. The gizmo sources and engine flags are global state, which SetUp changes and
// TearDown puts back.
class TQGizmoGLTest : public TQGLTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the later steps need its GL context. Entities come
        // before the camera, whose init takes the root entity.
        TQGLTest::SetUp();
        TQHandle::init();
        TQStringMap::init();
        TQ3DTexture::init();
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
        TQShader::init();
        TQEntity::init();
        TQCamera::init(TQEntity::getRoot());
        TQMesh::init();
        TQMaterial::init();
        TQMeshRenderer::init();
        TQGizmo::init();
        // The real callbacks are saved before they are replaced, so a test can switch a single one
        // back and TearDown can restore them all. The probe callback stays real throughout.
        m_sources = TQGizmo::s_sources;
        TQGizmo::s_sources = {lightOf, m_sources.probe, sizeOf, sizeOf};
        s_lights.clear();
        s_sizes.clear();
        // TQGizmo::create returns null while this flag is off, so it has to be set before a test
        // makes its gizmos.
        TQEngine_setFlag(TQENGINE_IS_EDITOR, true);
        TQEngine_setFlag(TQENGINE_DISABLE_GIZMOICONS, false);
    }
    void TearDown() override
    {
        TQGizmo::s_sources = m_sources;
        TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
        TQEngine_setFlag(TQENGINE_DISABLE_GIZMOICONS, false);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        TQGLTest::TearDown();
    }
    void frame()
    {
        // Entities and the camera are updated before the gizmos, because icon corners depend on
        // the active camera's position and axes. Mesh renderers follow, after the gizmos have made
        // or dropped their guides.
        int rebuilt, concatenated, active;
        TQEntity::update(&rebuilt, &concatenated, &active);
        TQCamera::update();
        TQMaterial::update();
        TQGizmo::update();
        TQMeshRenderer::update();
        // A fatal assertion in a helper returns from the helper alone, so after a failure here the
        // calling test still runs on.
        ASSERT_EQ(TQGizmo::check(), nullptr);
        ASSERT_EQ(TQEntity::check(), nullptr);
    }
    TQHandle entityAt(const vec3& t)
    {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(t);
        return e;
    }
    // The guide's line entity (the guide's last child entity).
    TQHandle lines(TQHandle gizmo)
    {
        // The dereferenced handle is the gizmo's index in the static tables. A null guide is
        // passed back as it is, so callers can use the result to test that no guide exists.
        TQHandle guide = TQGizmo::s_entities[*gizmo];
        return guide == TQHandle::null ? guide : TQEntity(guide).getFirstComponent(TQHandle::TYPE_ENTITY, false);
    }

    TQGizmoSources m_sources;
};

} // namespace

// Two different refusals: outside the editor create gives null and takes no record, while inside
// it a handle that is no entity, here a camera, raises an error.
TEST_F(TQGizmoGLTest, OutsideTheEditorThereAreNone)
{
    TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
    TQHandle e = entityAt(vec3(0.0f));
    EXPECT_EQ(TQGizmo::create(e), TQHandle::null);
    EXPECT_EQ(TQGizmo::s_count, 0);
    TQEngine_setFlag(TQENGINE_IS_EDITOR, true);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQGizmo::create(TQCamera::getActive())), "Can only add gizmos to entities");
}

TEST_F(TQGizmoGLTest, PointLightShowsItsIconAndSelectedItsBox)
{
    TQHandle e = entityAt(vec3(0, 0, -10));
    light(e, 1, 5.0f);
    TQHandle g = TQGizmo::create(e);
    TQGizmo(g).setColor(vec3(1, 0, 0));
    frame();

    int n = 0;
    const Vertex* v = icons(&n);
    ASSERT_EQ(n, 4);
    // An atlas cell is 0.125 wide, and icon N, counted from 1, starts at u = (N - 1) * 0.125. The
    // light's is icon 2, so u runs from 0.125 to 0.25. The first two corners take the larger v.
    const float u[4] = {0.125f, 0.25f, 0.25f, 0.125f}, vv[4] = {0.125f, 0.125f, 0, 0};
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        EXPECT_FLOAT_EQ(v[c].uv.x, u[c]);
        EXPECT_FLOAT_EQ(v[c].uv.y, vv[c]);
        EXPECT_EQ(v[c].color.x, 1.0f);
    }
    // The root camera at the origin looks down -z: corners in its x and y
    // axes, half-size 0.0234375 per unit of distance.
    const vec3* corners = TQGizmo(g).getIconBounds();
    ASSERT_NE(corners, nullptr);
    // The icon is 10 units away, and 10 * 0.0234375 = 0.234375.
    EXPECT_NEAR(corners[0].x, -0.234375f, 1e-5f);
    EXPECT_NEAR(corners[0].y, -0.234375f, 1e-5f);
    EXPECT_NEAR(corners[2].x, 0.234375f, 1e-5f);
    EXPECT_NEAR(corners[2].z, -10.0f, 1e-5f);
    EXPECT_EQ(lines(g), TQHandle::null) << "no guide unless selected";

    TQGizmo(g).setFlag(TQGizmo::FLAG_SELECTED, true);
    EXPECT_TRUE(TQEntity(e).isEditorSelected());
    frame();
    TQHandle box = lines(g);
    ASSERT_NE(box, TQHandle::null);
    TQEntity b(box);
    // The guide's size comes from the entity's scale, so the light's radius of 5 appears here and
    // not in the mesh's vertices.
    EXPECT_EQ(b.getScale().x, 5.0f);
    EXPECT_EQ(b.getScale().z, 5.0f);
    EXPECT_EQ(b.getTranslation().x, 0.0f);
    EXPECT_TRUE(b.getEditorIgnore());
    TQHandle renderer = b.getFirstComponent(TQHandle::TYPE_MESH_RENDERER, false);
    ASSERT_NE(renderer, TQHandle::null);
    EXPECT_EQ(TQMesh(TQMeshRenderer(renderer).getMesh()).record().drawMode, (uint32_t)GL_LINES);
    EXPECT_EQ(TQGizmo::s_state[*g].shape.type, TQGizmo::SHAPE_POINT_LIGHT);

    // Picking finds the entity through its icon.
    EXPECT_EQ(TQEntity::editorRayCast(vec3(0.0f), vec3(0, 0, -1)), e);
    // A ray straight up misses the icon at z = -10, which shows that the hit above came from the
    // icon's place.
    EXPECT_EQ(TQEntity::editorRayCast(vec3(0.0f), vec3(0, 1, 0)), TQHandle::null);
}

TEST_F(TQGizmoGLTest, IconSizeFollowsDistanceOnlyUnderAPerspectiveCamera)
{
    TQHandle e = entityAt(vec3(0, 0, -10));
    TQHandle camera = TQCamera::create(e);
    TQHandle g = TQGizmo::create(e);
    frame();
    ASSERT_NE(TQGizmo(g).getIconBounds(), nullptr);
    // Seen from the root camera, 10 units away: 10 * 0.0234375. Under the orthographic camera
    // below, the distance drops out and the half-size is 0.0234375 itself.
    EXPECT_NEAR(halfSize(TQGizmo(g).getIconBounds()), 0.234375f, 1e-5f);
    int n = 0;
    EXPECT_FLOAT_EQ(icons(&n)[0].uv.x, 0.0f) << "camera icon";

    TQHandle viewer = entityAt(vec3(0, 0, 0));
    TQCamera ortho(TQCamera::create(viewer));
    ortho.setOrthographic(true);
    ortho.setActive(true);
    frame();
    ASSERT_EQ(TQCamera::getActive(), ortho.getHandle());
    EXPECT_NEAR(halfSize(TQGizmo(g).getIconBounds()), 0.0234375f, 1e-7f);
    (void)camera;
}

// Components are visited in the order they were attached. The later light replaces the camera's
// icon and shape type, but the bounds grow to hold both.
TEST_F(TQGizmoGLTest, CameraThenLightShowsTheLightOverBothBounds)
{
    TQHandle e = entityAt(vec3(0.0f));
    TQCamera c(TQCamera::create(e));
    c.setPerspectiveFrustum(1.0f, 1.0f, 50.0f, 1.0f);
    light(e, 1, 2.0f);
    TQHandle g = TQGizmo::create(e);
    TQGizmo(g).setFlag(TQGizmo::FLAG_SELECTED, true);
    frame();
    int n = 0;
    EXPECT_FLOAT_EQ(icons(&n)[0].uv.x, 0.125f) << "the light's icon";
    const TQGizmoShape& shape = TQGizmo::s_state[*g].shape;
    EXPECT_EQ(shape.type, TQGizmo::SHAPE_POINT_LIGHT);
    // The camera looks down -z, so its far distance of 50 becomes z = -50, which reaches beyond
    // the light's -2. On the other side the light's +2 is the larger.
    EXPECT_FLOAT_EQ(shape.bounds.min.z, -50.0f) << "the camera's far plane";
    EXPECT_FLOAT_EQ(shape.bounds.max.z, 2.0f) << "the light's radius";
    EXPECT_FLOAT_EQ(shape.bounds.max.x, std::fmax(c.getFarX(), 2.0f));
}

TEST_F(TQGizmoGLTest, GuideGoesWithDeselectionAndComesBackNew)
{
    TQHandle e = entityAt(vec3(0.0f));
    light(e, 1, 1.0f);
    TQHandle g = TQGizmo::create(e);
    TQGizmo(g).setFlag(TQGizmo::FLAG_SELECTED, true);
    frame();
    TQHandle first = TQGizmo::s_entities[*g];
    ASSERT_NE(first, TQHandle::null);
    frame();
    EXPECT_EQ(TQGizmo::s_entities[*g], first) << "an unchanged shape is not rebuilt";

    TQGizmo(g).setFlag(TQGizmo::FLAG_SELECTED, false);
    frame();
    EXPECT_EQ(TQGizmo::s_entities[*g], TQHandle::null);
    // Deletion runs through several states, so the old handle is tested for having reached at
    // least the first of them, not for being gone already.
    EXPECT_GE(first.getState(), TQHandle::DE1);
    TQGizmo(g).setFlag(TQGizmo::FLAG_SELECTED, true);
    frame();
    TQHandle second = TQGizmo::s_entities[*g];
    ASSERT_NE(second, TQHandle::null);
    EXPECT_NE(second, first);

    // A component attached marks it dirty: rebuilt on the next update.
    attach(TQHandle::TYPE_DECAL, e);
    frame();
    EXPECT_NE(TQGizmo::s_entities[*g], second);

    // Flag 128 hides every icon but keeps the guides.
    TQEngine_setFlag(TQENGINE_DISABLE_GIZMOICONS, true);
    // Read again here because the rebuild above replaced the guide held in second.
    TQHandle guide = TQGizmo::s_entities[*g];
    frame();
    // The shared icon renderer is switched to state D and later back to A. It is not deleted, so
    // the same handle serves both checks.
    EXPECT_EQ(TQGizmo::s_mesh_renderer_h.getState(), TQHandle::D);
    EXPECT_EQ(TQGizmo::s_entities[*g], guide);
    TQEngine_setFlag(TQENGINE_DISABLE_GIZMOICONS, false);
    frame();
    EXPECT_EQ(TQGizmo::s_mesh_renderer_h.getState(), TQHandle::A);

    // A deleted gizmo takes its guide along.
    g.setStateSafe(TQHandle::DE1);
    // Deletion is staged over updates, so the gizmo's record and its guide need a few frames to
    // go.
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(TQGizmo::s_count, 0);
    EXPECT_GE(guide.getState(), TQHandle::DE1);
}

TEST_F(TQGizmoGLTest, SpotLightGuideAndWorldRadius)
{
    TQHandle e = entityAt(vec3(1, 2, 3));
    light(e, 2, 4.0f, 0.5f);
    TQHandle g = TQGizmo::create(e);
    vec3 p;
    float r = 0;
    frame();
    EXPECT_FALSE(TQGizmo(g).getWorldPositionAndRadius(&p, &r)) << "no guide built yet";
    TQGizmo(g).setFlag(TQGizmo::FLAG_SELECTED, true);
    frame();
    ASSERT_TRUE(TQGizmo(g).getWorldPositionAndRadius(&p, &r));
    EXPECT_EQ(r, 10.0f);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 2.0f);
    EXPECT_EQ(p.z, 3.0f);
    const TQGizmoShape& shape = TQGizmo::s_state[*g].shape;
    EXPECT_EQ(shape.type, TQGizmo::SHAPE_SPOT_LIGHT);
    // The cone points down -z, so the radius of 4 gives far = -4. At the near plane, one unit out,
    // the half-width is tan(0.5), about 0.546.
    EXPECT_EQ(shape.near, -1.0f);
    EXPECT_EQ(shape.far, -4.0f);
    EXPECT_FLOAT_EQ(shape.x, tanf(0.5f));
    TQHandle renderer = TQEntity(lines(g)).getFirstComponent(TQHandle::TYPE_MESH_RENDERER, false);
    // A box-like volume has 12 edges, and drawn as separate lines each takes two vertices: 12 * 2
    // = 24.
    EXPECT_EQ(TQMesh(TQMeshRenderer(renderer).getMesh()).getVertexCount(), 24) << "a view volume";
}

TEST_F(TQGizmoGLTest, ParticlesSetTheBoundsAndEndTheVisit)
{
    TQHandle e = entityAt(vec3(0.0f));
    TQHandle emitter = attach(TQHandle::TYPE_PARTICLE_EMITTER, e);
    s_sizes[emitter.raw_handle()] = vec3(2, 0, 2);
    light(e, 1, 9.0f); // after the emitter: never visited
    TQHandle g = TQGizmo::create(e);
    TQGizmo(g).setFlag(TQGizmo::FLAG_SELECTED, true);
    frame();
    const box3& b = TQGizmo::s_state[*g].shape.bounds;
    // The size is a half-extent: 2 gives -2 to 2. A zero is widened to 0.01 so the box never goes
    // flat. Had the light been visited, its radius of 9 would show here.
    EXPECT_EQ(b.min.x, -2.0f);
    EXPECT_EQ(b.min.y, -0.01f);
    EXPECT_EQ(b.max.y, 0.01f);
    EXPECT_EQ(b.max.z, 2.0f);
    int n = 0;
    EXPECT_FLOAT_EQ(icons(&n)[0].uv.x, 0.5f) << "icon 5";
    EXPECT_EQ(TQGizmo::s_state[*g].shape.type, TQGizmo::SHAPE_NONE);

    // A real emitter answers with its own size.
    testing::internal::CaptureStdout();
    TQParticleEmitter::init();
    testing::internal::GetCapturedStdout();
    TQGizmo::s_sources.emitterSize = m_sources.emitterSize;
    TQHandle other = entityAt(vec3(0.0f));
    TQParticleEmitter(TQParticleEmitter::create(other)).setSize(vec3(0, 3, 0));
    TQHandle g2 = TQGizmo::create(other);
    TQGizmo(g2).setFlag(TQGizmo::FLAG_SELECTED, true);
    frame();
    const box3& b2 = TQGizmo::s_state[*g2].shape.bounds;
    // The same widening through the real callback: size (0, 3, 0) gives 0.01 in x and the full 3
    // in y.
    EXPECT_EQ(b2.min.x, -0.01f);
    EXPECT_EQ(b2.max.y, 3.0f);
}

TEST_F(TQGizmoGLTest, CustomMeshReplacesIconAndGuide)
{
    TQHandle e = entityAt(vec3(0.0f));
    light(e, 1, 1.0f);
    TQHandle g = TQGizmo::create(e);
    TQGizmo gizmo(g);
    gizmo.setPriority(2);
    gizmo.setMeshFromPath("/tqengine/pipeline/sphere.obj");
    // The mesh is built inside setMeshFromPath, before any frame has run, so the child entity can
    // be read on the next line. The dirty flag still waits for the update.
    EXPECT_EQ(TQGizmo::s_flags[*g], (uint32_t)(TQGizmo::FLAG_CUSTOM_MESH | TQGizmo::FLAG_DIRTY | TQGizmo::FLAG_BUILT));
    TQHandle child = TQGizmo::s_entities[*g];
    // Set after the child's material exists, so the colour must still reach it, as u_color, by the
    // end of the next frame.
    TQGizmo(g).setColor(vec3(0, 1, 0));
    frame();
    EXPECT_EQ(TQGizmo(g).getIconBounds(), nullptr);
    EXPECT_EQ(TQGizmo::s_entities[*g], child) << "kept, selected or not";
    TQEntity c(child);
    EXPECT_EQ(c.getScale().x, 0.125f);
    TQMaterial m(c.getFirstComponent(TQHandle::TYPE_MATERIAL, false));
    EXPECT_EQ(m.getVec3Uniform(TQStringMap::fetchId("u_color"), 0, 0).y, 1.0f);
    EXPECT_EQ(m.getBlendMode(), 1);
    EXPECT_EQ(m.getDepthMode(), 3);
    EXPECT_EQ(m.getLayerPriority(), 5);
    EXPECT_NE(m.getTexture(TQStringMap::fetchId("t_albedo"), 0, 0), TQHandle::null);
}

TEST_F(TQGizmoGLTest, DiffuseProbeGuideShowsItsSHRowOnASphere)
{
    // The probe callback was never replaced, so this test needs a real probe, and with it the
    // surfaces and probe tables that SetUp leaves out.
    TQ3DSurface::init();
    TQLightProbe::init();
    TQHandle e = entityAt(vec3(0.0f));
    TQHandle probe = TQLightProbe::create(e);
    TQHandle g = TQGizmo::create(e);
    TQGizmo(g).setFlag(TQGizmo::FLAG_SELECTED, true);
    frame();
    int n = 0;
    EXPECT_FLOAT_EQ(icons(&n)[0].uv.x, 0.375f) << "icon 4";
    EXPECT_EQ(TQGizmo::s_state[*g].shape.type, TQGizmo::SHAPE_DIFFUSE_PROBE);
    // This guide carries its material and sphere renderer on the guide entity itself, unlike the
    // line guides, which lines() finds on a child entity.
    TQEntity guide(TQGizmo::s_entities[*g]);
    TQMaterial m(guide.getFirstComponent(TQHandle::TYPE_MATERIAL, false));
    EXPECT_EQ(m.getShader(), TQShader::load("/tqengine/pipeline/deferred.diffuseprobedebug.shader"));
    EXPECT_EQ(m.getLayer(), 4);
    EXPECT_EQ(m.getTexture(TQStringMap::fetchId("t_texture"), 0, 0), TQLightProbe(probe).getTexture());
    vec2 uv = m.getVec2Uniform(TQStringMap::fetchId("u_sh_coord"), 0, 0);
    EXPECT_EQ(uv.x, TQLightProbe(probe).getUV().x);
    EXPECT_EQ(uv.y, TQLightProbe(probe).getUV().y);
    TQHandle sphere = guide.getFirstComponent(TQHandle::TYPE_MESH_RENDERER, false);
    ASSERT_NE(sphere, TQHandle::null);
    // Loading a path again gives back the same handle, and that is what makes this comparison, and
    // the shader's above, meaningful.
    EXPECT_EQ(TQMeshRenderer(sphere).getMesh(), TQMesh::load("/tqengine/pipeline/sphere.obj"));
}

TEST_F(TQGizmoGLTest, RealLightsAnswerTheirShape)
{
    TQ3DSurface::init();
    TQLight::init();
    // Puts back the real light callback alone, so the radius set on the light has to travel
    // through it into the shape's bounds and then into the guide's scale, 5 in both.
    TQGizmo::s_sources.light = m_sources.light;
    TQHandle e = entityAt(vec3(0.0f));
    TQLight l(TQLight::create(e));
    l.setType(1);
    l.setRadius(5.0f);
    TQHandle g = TQGizmo::create(e);
    TQGizmo(g).setFlag(TQGizmo::FLAG_SELECTED, true);
    frame();
    EXPECT_EQ(TQGizmo::s_state[*g].shape.type, TQGizmo::SHAPE_POINT_LIGHT);
    EXPECT_EQ(TQGizmo::s_state[*g].shape.bounds.max.x, 5.0f);
    EXPECT_EQ(TQEntity(lines(g)).getScale().x, 5.0f);
}
