// 2D graphics on real entities, mesh renderers, materials, textures and the
// 2D shader of the demo assets (llvmpipe under Xvfb): creation and its
// refusals, polygons through the clipper, tints, texture ranges, screen
// placement at 800 x 600, the hit test with and without a script, deletion,
// and the graphic drawn at its window pixels.

#include "support/TQGraphicsTestSupport.h"
#include "support/TQScriptTestSupport.h"
#include "support/TQTextureTestSupport.h"

#include "TQCamera.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQFont.h"
#include "TQFontStyle.h"
#include "TQGLState.h"
#include "TQGraphics.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQScript.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"
#include "tqvm/TQVM.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Quad {
    double v[16];
};

// The corners (x0, y0) to (x1, y1) clockwise on screen, uv 0 to 1.
Quad quad(double x0, double y0, double x1, double y1)
{
    return Quad{{x0, y0, 0, 0, x1, y0, 1, 0, x1, y1, 1, 1, x0, y1, 0, 1}};
}

class TQGraphicsTest : public TQTextureTest {
protected:
    void SetUp() override
    {
        TQTextureTest::SetUp();
        if (HasFatalFailure()) return;
        // The root camera takes its aspect from the render size.
        TQEngineState_setRenderSize(800, 600);
        TQEntity::init();
        TQCamera::init(TQEntity::getRoot());
        TQMesh::init();
        TQMaterial::init();
        TQMeshRenderer::init();
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
        TQShader::init();
        TQGraphics::init();
    }
    void TearDown() override
    {
        EXPECT_EQ(nullptr, TQGraphics::check());
        EXPECT_EQ(nullptr, TQMaterial::check());
        EXPECT_EQ(nullptr, TQMeshRenderer::check());
        TQTextureTest::TearDown();
    }

    // A graphic on a new entity under the root.
    static TQHandle graphic(TQHandle* entity = nullptr)
    {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        if (entity) *entity = e;
        return TQGraphics::create(e);
    }
    static std::vector<TQGraphicsVertex> vertices(TQHandle g)
    {
        TQMesh mesh(TQGraphics::s_meshes[TQGraphics(g).getIndex()]);
        const TQGraphicsVertex* v = (const TQGraphicsVertex*)mesh.record().cpuVertices;
        return std::vector<TQGraphicsVertex>(v, v + mesh.getVertexCount());
    }
    static int indexCount(TQHandle g) { return TQMesh(TQGraphics::s_meshes[TQGraphics(g).getIndex()]).getIndexCount(); }
    static TQMaterial materialOf(TQHandle g) { return TQMaterial(TQGraphics::s_materials[TQGraphics(g).getIndex()]); }
    static const TQGraphicsState& stateOf(TQHandle g) { return TQGraphics::s_states[TQGraphics(g).getIndex()]; }
    static void frame() { tqGraphicsFrame(); }
};

bool near(const vec4& a, const vec4& b) { return fabsf(a.x - b.x) + fabsf(a.y - b.y) + fabsf(a.z - b.z) + fabsf(a.w - b.w) < 1e-6f; }

} // namespace

TEST_F(TQGraphicsTest, CreationBuildsTheChildrenAndRefusesMisuse)
{
    TQHandle e;
    TQHandle g = graphic(&e);
    ASSERT_EQ(g.getType(), TQHandle::TYPE_GRAPHICS);
    TQGraphics gr(g);
    EXPECT_EQ(gr.getDependency(), e);
    int i = gr.getIndex();
    EXPECT_EQ(TQGraphics::s_flags[i], 10);
    EXPECT_EQ(TQGraphics::s_matricies[i][12], 0.0f);
    EXPECT_TRUE(near(stateOf(g).tint, vec4(0, 0, 0, 0)));
    EXPECT_EQ(stateOf(g).initialIndexCapacity, 96);
    EXPECT_EQ(stateOf(g).initialVertexCapacity, 64);

    // The child entity under e carries the renderer (with the mesh) and the
    // material.
    TQHandle child = TQGraphics::s_entities[i];
    EXPECT_EQ(TQEntity(e).getFirstComponent(TQHandle::TYPE_ENTITY, false), child);
    EXPECT_EQ(TQEntity(child).getFirstComponent(TQHandle::TYPE_MESH_RENDERER, false), TQGraphics::s_mesh_renderers[i]);
    EXPECT_EQ(TQMeshRenderer(TQGraphics::s_mesh_renderers[i]).getMesh(), TQGraphics::s_meshes[i]);
    TQMaterial m = materialOf(g);
    EXPECT_EQ(m.getDependency(), child);
    EXPECT_EQ(m.getLayer(), 8);
    EXPECT_EQ(m.getBlendMode(), 1);
    EXPECT_EQ(m.getLayerPriority(), 0);
    EXPECT_EQ(m.getShader(), TQShader::load("/tqengine/pipeline/forward.graphics2d.shader"));
    TQMesh mesh(TQGraphics::s_meshes[i]);
    EXPECT_EQ(mesh.getMaxIndexCount(), 96);
    EXPECT_EQ(mesh.getMaxVertexCount(), 64);

    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQGraphics::create(m.getHandle())), "Can only add graphics to entities");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQGraphics::create(TQHandle::null)), "Can only add graphics to entities");
    for (int k = 1; k < TQGraphics::MAX_GRAPHICS; ++k) graphic();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(graphic()), "Exceeded number maximum TQGraphics objects");
    EXPECT_EQ(TQGraphics::s_count, TQGraphics::MAX_GRAPHICS);
}

// A child that cannot be made (the material table is full) leaves no record
// and no child entity: later updates find nothing half-built.
TEST_F(TQGraphicsTest, AFailedCreateLeavesNothing)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    while (TQMaterial::s_count < TQMaterial::MAX_MATERIALS) TQMaterial::create(e);
    int renderers = TQMeshRenderer::s_count;
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQGraphics::create(e)), "<no error>");
    EXPECT_EQ(TQGraphics::s_count, 0);
    for (int k = 0; k < 3; ++k) frame();
    EXPECT_EQ(TQEntity(e).getFirstComponent(TQHandle::TYPE_ENTITY, false), TQHandle::null);
    EXPECT_EQ(TQMeshRenderer::s_count, renderers);
}

TEST_F(TQGraphicsTest, PolygonsPassTheClipper)
{
    struct Case {
        const char* what;
        bool clip;
        std::vector<double> in; // x, y, u, v per vertex
        std::vector<float> out; // x, y, u, v per vertex added
        int indices;
    };
    const Quad inside = quad(0, 0, 100, 50);
    const Quad crossing = quad(25, 25, 75, 75);
    const Quad outside = quad(60, 60, 80, 80);
    const Case cases[] = {
        {"unclipped quad", false, {inside.v, inside.v + 16}, {0, 0, 0, 0, 100, 0, 1, 0, 100, 50, 1, 1, 0, 50, 0, 1}, 6},
                // Each pass starts its output at the edge from vertex 0 to 1: four
        // passes turn a triangle by one vertex.
        {"inside the clip", true, {10, 10, 0, 0, 40, 10, 1, 0, 10, 40, 0, 1}, {40, 10, 1, 0, 10, 40, 0, 1, 10, 10, 0, 0}, 3},
        // The bottom and right passes cut it to (25, 25)-(50, 50), uv
        // interpolated; the output starts where the last pass met it.
        {"crossing",
         true,
         {crossing.v, crossing.v + 16},
         {25, 50, 0, 0.5f, 25, 25, 0, 0, 50, 25, 0.5f, 0, 50, 50, 0.5f, 0.5f},
         6},
        {"wholly outside", true, {outside.v, outside.v + 16}, {}, 0},
        // A triangle whose far edge cuts the clip's bottom-right corner:
        // five vertices, added as a fan of three triangles.
        {"corner cut into a 5-gon",
         true,
         {40, 40, 0, 0, 60, 38, 1, 0, 38, 60, 0, 1},
         {40, 40, 0, 0, 50, 39, 0.5f, 0, 50, 48, 6.0f / 11, 5.0f / 11,
          40, 40, 0, 0, 50, 48, 6.0f / 11, 5.0f / 11, 48, 50, 5.0f / 11, 6.0f / 11,
          40, 40, 0, 0, 48, 50, 5.0f / 11, 6.0f / 11, 39, 50, 0, 0.5f},
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TQHandle g = graphic();
        TQGraphics gr(g);
        gr.clear();
        gr.setClip(c.clip, 0, 0, 50, 50);
        gr.addDoublePolygon(c.in.data(), (int)c.in.size() / 4);
        std::vector<TQGraphicsVertex> got = vertices(g);
        ASSERT_EQ(got.size() * 4, c.out.size());
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_FLOAT_EQ(got[k].x, c.out[4 * k]);
            EXPECT_FLOAT_EQ(got[k].y, c.out[4 * k + 1]);
            EXPECT_FLOAT_EQ(got[k].u, c.out[4 * k + 2]);
            EXPECT_FLOAT_EQ(got[k].v, c.out[4 * k + 3]);
        }
        EXPECT_EQ(indexCount(g), c.indices);
        EXPECT_EQ(stateOf(g).rangeOpen, c.indices > 0);
    }
}

// A polygon wholly inside the clip skips the four passes: it must add what
// they give, bit for bit, on the edges, with signed zeros, and where the
// rectangle or a vertex is not finite; a quad goes straight into the mesh and
// must leave the bounds and indices a general append of the same vertices
// leaves.
TEST_F(TQGraphicsTest, TheInsideShortcutAddsWhatThePassesGive)
{
    const double nan = std::nan(""), inf = INFINITY;
    struct Case {
        std::string what;
        double clip[4];
        std::vector<double> in;
    };
    std::vector<Case> cases = {
        {"on every edge", {0, 0, 50, 50}, {0, 0, 0, 0, 50, 0, 1, 0, 50, 50, 1, 1, 0, 50, 0, 1}},
        {"signed zeros on the edges", {0, 0, 50, 50}, {-0.0, 10, 0, 0, 40, -0.0, 1, 0, 40, 40, 1, 1}},
        {"just outside", {0, 0, 50, 50}, {10, 10, 0, 0, 50.000000001, 10, 1, 0, 10, 40, 0, 1}},
        {"a NaN vertex", {0, 0, 50, 50}, {10, 10, 0, 0, nan, 10, 1, 0, 10, 40, 0, 1}},
        {"an endless clip", {0, 0, inf, 50}, {10, 10, 0, 0, 40, 10, 1, 0, 10, 40, 0, 1}},
        {"a NaN clip", {nan, 0, 50, 50}, {10, 10, 0, 0, 40, 10, 1, 0, 10, 40, 0, 1}},
        {"a far edge past the largest double",
         {1e308, 1e308, 1e308, 1e308},
         {1.5e308, 1.5e308, 0, 0, 1.6e308, 1.5e308, 1, 0, 1.5e308, 1.6e308, 0, 1}},
        {"a quad of signed zeros", {-1, -1, 50, 50}, {-0.0, 0.0, 0, 0, 0.0, -0.0, 1, 0, 40, 40, 1, 1, -0.0, -0.0, 0, 1}},
        {"a quad of values that round to signed zeros",
         {-1, -1, 2, 2},
         {1e-50, -1e-50, 0, 0, -1e-50, 1e-50, 1, 0, 0.5, 0.5, 1, 1, -1e-50, -1e-50, 0, 1}},
        {"a quad past the float range", {0, 0, 1e300, 1e300}, {1e39, 5, 0, 0, 2e39, 5, 1, 0, 2e39, 1e39, 1, 1, 5, 5, 0, 1}},
        {"a quad just outside at its last corner", {0, 0, 50, 50}, {10, 10, 0, 0, 40, 10, 1, 0, 40, 40, 1, 1, 10, 50.0000001, 0, 1}},
        {"a quad with a NaN uv", {0, 0, 50, 50}, {10, 10, nan, 0, 40, 10, 1, 0, 40, 40, 1, nan, 10, 40, 0, 1}},
    };
    // A NaN or an infinity at each corner of a quad, in x and in y.
    for (double odd : {nan, inf, -inf})
        for (int k = 0; k < 4; ++k)
            for (int axis = 0; axis < 2; ++axis) {
                Case c{"an odd value at corner " + std::to_string(k) + " axis " + std::to_string(axis), {0, 0, 50, 50},
                       {10, 10, 0, 0, 40, 10, 1, 0, 40, 40, 1, 1, 10, 40, 0, 1}};
                c.in[4 * k + axis] = odd;
                cases.push_back(c);
            }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The four passes themselves, then one polygon or a fan.
        const double x = c.clip[0], y = c.clip[1], w = c.clip[2], h = c.clip[3];
        const double edges[4][4] = {{x, y, 1, 0}, {x + w, y + h, -1, 0}, {x + w, y, 0, 1}, {x, y, 0, -1}};
        double a[4 * TQGraphics::CLIP_BUFFER] = {}, b[4 * TQGraphics::CLIP_BUFFER] = {};
        memcpy(a, c.in.data(), sizeof(double) * c.in.size());
        int n = (int)c.in.size() / 4;
        for (const double* e : edges) {
            n = TQGraphics_clipAgainst(e, e + 2, a, n, b, TQGraphics::CLIP_BUFFER);
            memcpy(a, b, sizeof(a));
        }
        std::vector<int> order;
        for (int j = 1; n >= 3 && j + 1 < n; ++j) {
            if (n <= 4) {
                for (int k = 0; k < n; ++k) order.push_back(k);
                break;
            }
            order.insert(order.end(), {0, j, j + 1});
        }
        // Compared as bits: signed zeros and NaN payloads count.
        auto bits = [](float f) {
            uint32_t b;
            memcpy(&b, &f, sizeof(b));
            return b;
        };
        std::vector<uint32_t> want;
        for (int k : order)
            for (int f = 0; f < 4; ++f) want.push_back(bits((float)a[4 * k + f]));

        // Twice, so the second polygon's indices start past the first's.
        TQHandle g = graphic();
        TQGraphics gr(g);
        gr.clear();
        gr.setClip(true, x, y, w, h);
        gr.addDoublePolygon(c.in.data(), (int)c.in.size() / 4);
        gr.addDoublePolygon(c.in.data(), (int)c.in.size() / 4);
        const std::vector<TQGraphicsVertex> added = vertices(g);
        std::vector<uint32_t> got;
        for (size_t k = 0; k < added.size() / 2; ++k)
            got.insert(got.end(), {bits(added[k].x), bits(added[k].y), bits(added[k].u), bits(added[k].v)});
        EXPECT_EQ(got, want);

        // The same vertices through the general append, polygon by polygon.
        const TQMeshField fields[3] = {
            {TQMeshField::CPU, 0, 'f', 2, TQStringMap::fetchId("a_pos")},
            {TQMeshField::CPU, 8, 'f', 2, TQStringMap::fetchId("a_uv")},
            {TQMeshField::CPU, 16, 'f', 4, TQStringMap::fetchId("a_mult")},
        };
        TQMesh general(TQMesh::createMutableMesh(96, 64, (int)sizeof(TQGraphicsVertex), 3, fields, 0));
        const int per = order.size() <= 4 ? (int)order.size() : 3;
        for (size_t k = 0; per >= 3 && k < added.size(); k += (size_t)per)
            general.addPolygons(&added[k], (int)sizeof(TQGraphicsVertex) * per, per, 1, true);
        const TQMeshImp& mine = TQMesh(TQGraphics::s_meshes[gr.getIndex()]).record();
        const TQMeshImp& theirs = general.record();
        ASSERT_EQ(mine.indexCount, theirs.indexCount);
        EXPECT_EQ(memcmp(mine.clientIndices, theirs.clientIndices, sizeof(uint16_t) * (size_t)theirs.indexCount), 0);
        EXPECT_EQ(memcmp(&mine.mins, &theirs.mins, sizeof(vec3)), 0);
        EXPECT_EQ(memcmp(&mine.maxs, &theirs.maxs, sizeof(vec3)), 0);
        general.kill();
    }
}

TEST_F(TQGraphicsTest, VertexCountsOutsideZeroToFourAreRefused)
{
    TQHandle g = graphic();
    TQGraphics gr(g);
    const double d[20] = {};
    const float f[20] = {};
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(gr.addDoublePolygon(d, 5)), "Too many verticies");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(gr.addFloatPolygon(f, 5)), "Too many verticies");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(gr.addDoublePolygon(d, -1)), "Negative vertex count");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(gr.addFloatPolygon(f, -3)), "Negative vertex count");
    gr.setClip(true, 0, 0, 50, 50);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(gr.addDoublePolygon(d, -1)), "Negative vertex count");
    EXPECT_EQ(vertices(g).size(), 0u);
    EXPECT_FALSE(stateOf(g).rangeOpen);
    // A float polygon is never clipped.
    const float q[16] = {60, 60, 0, 0, 80, 60, 1, 0, 80, 80, 1, 1, 60, 80, 0, 1};
    gr.addFloatPolygon(q, 4);
    EXPECT_EQ(vertices(g).size(), 4u);
    EXPECT_EQ(indexCount(g), 6);
}

TEST_F(TQGraphicsTest, TintsArePremultipliedIntoEveryVertex)
{
    TQHandle g = graphic();
    TQGraphics gr(g);
    const double tri[12] = {0, 0, 0, 0, 10, 0, 1, 0, 0, 10, 0, 1};
    gr.addDoublePolygon(tri, 3); // straight after create: tint 0
    struct Case {
        float r, g, b, a, additive;
        vec4 tint;
    };
    const Case cases[] = {
        {1, 0.5f, 0, 0.5f, 1, vec4(0.5f, 0.25f, 0, 0)},
        {1, 1, 1, 1, 0, vec4(1, 1, 1, 1)},
        {0.2f, 0.4f, 0.6f, 0.5f, 0.5f, vec4(0.1f, 0.2f, 0.3f, 0.25f)},
    };
    for (const Case& c : cases) {
        gr.setTint(c.r, c.g, c.b, c.a, c.additive);
        gr.addDoublePolygon(tri, 3);
    }
    std::vector<TQGraphicsVertex> v = vertices(g);
    ASSERT_EQ(v.size(), 12u);
    EXPECT_TRUE(near(v[0].mult, vec4(0, 0, 0, 0)));
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        for (int j = 0; j < 3; ++j) EXPECT_TRUE(near(v[3 + 3 * k + j].mult, cases[k].tint));
    }
    gr.clear();
    EXPECT_TRUE(near(stateOf(g).tint, vec4(1, 1, 1, 1)));
    EXPECT_EQ(vertices(g).size(), 0u);
}

TEST_F(TQGraphicsTest, TextureChangesCloseRanges)
{
    TQHandle a = TQ3DTexture::createColored(0xff0000ff), b = TQ3DTexture::createColored(0xff00ff00);
    TQHandle g = graphic();
    TQGraphics gr(g);
    TQMaterial m = materialOf(g);
    const int t = TQStringMap::fetchId("t_texture");
    const Quad q = quad(0, 0, 10, 10);
    gr.clear();

    gr.addDoublePolygon(q.v, 4); // before any texture
    gr.setTexture(a);            // closes it with no texture
    EXPECT_EQ(m.getTexture(t, 0, 6), TQHandle::null);
    EXPECT_NE(m.imp()->findSlot(t, 0, 6), nullptr);
    gr.addDoublePolygon(q.v, 4);
    gr.setTexture(a); // the same: the range stays open
    EXPECT_TRUE(stateOf(g).rangeOpen);
    gr.addDoublePolygon(q.v, 4);
    gr.setTexture(b);
    gr.addDoublePolygon(q.v, 4);
    gr.commit(true);
    EXPECT_EQ(m.getTexture(t, 6, 18), a);
    EXPECT_EQ(m.getTexture(t, 18, 24), b);
    EXPECT_EQ(stateOf(g).texture, TQHandle::null);
    EXPECT_FALSE(stateOf(g).rangeOpen);
    // The graphic gave its references back; the material holds one each.
    EXPECT_EQ(record(a).refCount, 1);
    EXPECT_EQ(record(b).refCount, 1);
    // A commit with nothing open adds nothing.
    int params = m.imp()->parameterCount;
    gr.commit(false);
    EXPECT_EQ(m.imp()->parameterCount, params);

    // A texture that is no texture is refused before the range closes.
    gr.setTexture(a);
    gr.addDoublePolygon(q.v, 4);
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(gr.setTexture(m.getHandle())), "<no error>");
    EXPECT_TRUE(stateOf(g).rangeOpen);
    EXPECT_EQ(stateOf(g).texture, a);

    // Clearing drops every range and the texture.
    gr.clear();
    EXPECT_FALSE(alive(b));
    EXPECT_EQ(m.getTexture(t, 6, 18), TQHandle::null);
    EXPECT_FALSE(alive(a));
}

TEST_F(TQGraphicsTest, ScreenPlacementAt800x600)
{
    TQHandle e;
    TQHandle g = graphic(&e);
    frame();
    int i = TQGraphics(g).getIndex();
    EXPECT_EQ(TQMeshRenderer::s_flags[*TQGraphics::s_mesh_renderers[i]] & 0xff, 24u);
    TQMaterial m = materialOf(g);
    TQMaterialImp_Parameter* proj = m.imp()->findSlot(TQStringMap::fetchId("u_proj"), 0, 0);
    ASSERT_NE(proj, nullptr);
    mat4 p;
    memcpy(&p, proj->value.floats, sizeof(p));
    // Window pixels to normalised coordinates: (0, 0) top left, (800, 600)
    // bottom right.
    vec3 topLeft = p * vec3(0, 0, 0), bottomRight = p * vec3(800, 600, 0);
    EXPECT_FLOAT_EQ(topLeft.x, -1);
    EXPECT_FLOAT_EQ(topLeft.y, 1);
    EXPECT_FLOAT_EQ(bottomRight.x, 1);
    EXPECT_FLOAT_EQ(bottomRight.y, -1);
    EXPECT_NE(m.imp()->findSlot(TQStringMap::fetchId("u_view"), 0, 0), nullptr);
    EXPECT_NE(m.imp()->findSlot(TQStringMap::fetchId("u_model"), 0, 0), nullptr);
    EXPECT_EQ(TQGraphics::s_matricies[i][12], 0.0f);
    EXPECT_EQ(TQGraphics::s_matricies[i][13], 0.0f);

    // Anchored to an entity straight ahead of the camera: the window's
    // centre.
    TQEntity(e).setTranslation(vec3(0, 0, -5));
    TQGraphics(g).setMode(2 | 4 | 8);
    frame();
    EXPECT_NEAR(TQGraphics::s_matricies[i][12], 400.0f, 1e-3f);
    EXPECT_NEAR(TQGraphics::s_matricies[i][13], 300.0f, 1e-3f);
    EXPECT_FALSE(TQGraphics::s_behind[i]);
    // It follows the entity: to the right and up on screen (y down).
    TQEntity(e).setTranslation(vec3(1, 1, -5));
    frame();
    EXPECT_GT(TQGraphics::s_matricies[i][12], 400.0f);
    EXPECT_LT(TQGraphics::s_matricies[i][13], 300.0f);

    // World space: renderer type 8, nothing else changed.
    float placedX = TQGraphics::s_matricies[i][12];
    TQGraphics(g).setMode(8);
    TQEntity(e).setTranslation(vec3(0, 0, -5));
    frame();
    EXPECT_EQ(TQMeshRenderer::s_flags[*TQGraphics::s_mesh_renderers[i]] & 0xff, 8u);
    EXPECT_EQ(TQGraphics::s_matricies[i][12], placedX);
}

// The update leaves the matrices it wrote last frame alone only while
// nothing else changed the material and the window keeps its size: a
// script's write or removal, or a new size, has them written again.
TEST_F(TQGraphicsTest, TheMatricesAreWrittenAgainWhenTheMaterialOrWindowChanged)
{
    TQHandle g = graphic();
    frame();
    TQMaterial m = materialOf(g);
    const int proj = TQStringMap::fetchId("u_proj"), model = TQStringMap::fetchId("u_model");
    auto bottomRight = [&](float w, float h) {
        const TQMaterialImp_Parameter* p = m.imp()->findSlot(proj, 0, 0);
        if (!p || p->type != 8) return vec3(NAN);
        mat4 matrix;
        memcpy(&matrix, p->value.floats, sizeof(matrix));
        return matrix * vec3(w, h, 0);
    };
    auto identityModel = [&] {
        const TQMaterialImp_Parameter* p = m.imp()->findSlot(model, 0, 0);
        return p && p->type == 8 && p->value.floats[0] == 1.0f && p->value.floats[5] == 1.0f &&
               p->value.floats[12] == 0.0f;
    };
    mat4 junk = mat4::createIdentity();
    junk[0] = 7.0f;
    junk[12] = 9.0f;
    struct Change {
        const char* what;
        std::function<void()> run;
        float width, height;
    };
    const Change changes[] = {
        {"the projection overwritten", [&] { m.setMat4Uniform(proj, junk, 0, 0); }, 800, 600},
        {"the model matrix overwritten", [&] { m.setMat4Uniform(model, junk, 0, 0); }, 800, 600},
        {"the model matrix removed", [&] { m.removeParameter(model); }, 800, 600},
        {"another parameter set", [&] { m.setFloatUniform(TQStringMap::fetchId("u_other"), 1.0f, 0, 0); }, 800, 600},
        {"a new window size", [&] { TQEngineState_setRenderSize(1024, 768); }, 1024, 768},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        c.run();
        frame();
        vec3 corner = bottomRight(c.width, c.height);
        EXPECT_FLOAT_EQ(corner.x, 1.0f);
        EXPECT_FLOAT_EQ(corner.y, -1.0f);
        EXPECT_TRUE(identityModel());
    }
    TQEngineState_setRenderSize(800, 600);
}

// Behind the camera the projected point has w <= 0; dividing by it would
// mirror the graphic onto the screen. It is neither drawn nor hit.
TEST_F(TQGraphicsTest, AnAnchoredGraphicBehindTheCameraIsHidden)
{
    TQHandle e;
    TQHandle g = graphic(&e);
    TQGraphics gr(g);
    gr.clear();
    gr.setMode(2 | 4 | 8);
    const Quad q = quad(-20, -20, 20, 20);
    gr.addDoublePolygon(q.v, 4);
    TQEntity(e).setTranslation(vec3(0, 0, 5));
    frame();
    int i = gr.getIndex();
    EXPECT_TRUE(TQGraphics::s_behind[i]);
    float lx, ly;
    int verdict = -1;
    EXPECT_EQ(TQGraphics::screenSpaceIntersect(TQHandle::null, 400, 300, &lx, &ly, &verdict), TQHandle::null);
    mat4 p;
    memcpy(&p, materialOf(g).imp()->findSlot(TQStringMap::fetchId("u_proj"), 0, 0)->value.floats, sizeof(p));
    EXPECT_GT(fabsf((p * vec4(0, 0, 0, 1)).z), 1.0f); // beyond the clip volume

    TQEntity(e).setTranslation(vec3(0, 0, -5));
    frame();
    EXPECT_FALSE(TQGraphics::s_behind[i]);
    EXPECT_EQ(TQGraphics::screenSpaceIntersect(TQHandle::null, 400, 300, &lx, &ly, &verdict), g);
}

TEST_F(TQGraphicsTest, DeletingTheEntityReleasesTheGraphic)
{
    TQHandle keep, e;
    TQHandle kept = graphic(&keep);
    TQHandle g = graphic(&e);
    TQHandle t = TQ3DTexture::createColored(0xffffffff);
    TQ3DTexture(t).ref(); // the test's own
    TQGraphics(g).setTexture(t);
    EXPECT_EQ(record(t).refCount, 2);
    TQHandle child = TQGraphics::s_entities[TQGraphics(g).getIndex()];
    frame();
    int renderers = TQMeshRenderer::s_count;
    e.setStateSafe(TQHandle::DE1);
    for (int k = 0; k < 4; ++k) frame();
    EXPECT_EQ(TQGraphics::s_count, 1);
    EXPECT_FALSE(g.isValid());
    EXPECT_FALSE(child.isValid());
    EXPECT_EQ(record(t).refCount, 1);
    EXPECT_EQ(TQGraphics(kept).getIndex(), 0);
    EXPECT_EQ(TQMeshRenderer::s_count, renderers - 1);
    TQ3DTexture(t).unref();
}

// ---------------------------------------------------------------------------
// The hit test

namespace {

int s_within = 1; // what test.script.Pointer.within answers; 2: it raises

int pointerWithin(const tqvm::Box*, tqvm::Box& result)
{
    if (s_within == 2) TQ_RAISE("within fails");
    result = tqvm::VM::i32Box(s_within);
    return 0;
}

int pointerEvent(const tqvm::Box*, tqvm::Box&) { return 0; }

} // namespace

TEST_F(TQGraphicsTest, HitsFollowTheBoundsAndTheScript)
{
    tqServeTestScripts();
    TQScript::init();
    ASSERT_EQ(0, tqvm::VM::setNativeFunction("test.script.Pointer", "within", pointerWithin));
    ASSERT_EQ(0, tqvm::VM::setNativeFunction("test.script.Pointer", "event", pointerEvent));

    // A graphic whose only polygon lies at (10, 10)-(20, 20): its bounds
    // still hold the origin.
    TQHandle plainEntity;
    TQHandle plain = graphic(&plainEntity);
    TQGraphics(plain).clear();
    const Quad q = quad(10, 10, 20, 20);
    TQGraphics(plain).addDoublePolygon(q.v, 4);
    frame();

    struct Case {
        const char* what;
        float x, y;
        bool hit;
        float lx, ly;
    };
    const Case cases[] = {
        {"inside", 15, 15, true, 15, 15},
        {"the origin is inside the bounds", 5, 5, true, 5, 5},
        {"minimum edge", 0, 0, true, 0, 0},
        {"maximum x edge", 20, 15, false, 0, 0},
        {"maximum y edge", 15, 20, false, 0, 0},
        {"outside", 30, 30, false, 0, 0},
        {"negative", -1, 5, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float lx = -7, ly = -7;
        int verdict = -7;
        TQHandle got = TQGraphics::screenSpaceIntersect(TQHandle::null, c.x, c.y, &lx, &ly, &verdict);
        EXPECT_EQ(got, c.hit ? plain : TQHandle::null);
        EXPECT_EQ(lx, c.hit ? c.lx : -7);
        EXPECT_EQ(ly, c.hit ? c.ly : -7);
        EXPECT_EQ(verdict, c.hit ? 1 : -7); // no script on the entity
    }

    // Hit-testable screen space only, and only the restricted graphic.
    float lx, ly;
    int verdict;
    TQGraphics(plain).setMode(2);
    EXPECT_EQ(TQGraphics::screenSpaceIntersect(TQHandle::null, 15, 15, &lx, &ly, &verdict), TQHandle::null);
    TQGraphics(plain).setMode(8);
    EXPECT_EQ(TQGraphics::screenSpaceIntersect(TQHandle::null, 15, 15, &lx, &ly, &verdict), TQHandle::null);
    TQGraphics(plain).setMode(10);

    // A later graphic with a script: the first hit in index order wins, so
    // it is reached past the first only through the restriction.
    TQHandle scriptedEntity;
    TQHandle scripted = graphic(&scriptedEntity);
    TQGraphics(scripted).clear();
    TQGraphics(scripted).addDoublePolygon(q.v, 4);
    TQScript(TQScript::create(scriptedEntity)).setScript("test.script.Pointer");
    frame();
    TQScript::update(); // the script runs
    for (const std::string& m : tqDrainMessages()) ADD_FAILURE() << m;
    EXPECT_EQ(TQGraphics::screenSpaceIntersect(TQHandle::null, 15, 15, &lx, &ly, &verdict), plain);
    EXPECT_EQ(TQGraphics::screenSpaceIntersect(scripted, 15, 15, &lx, &ly, &verdict), scripted);
    EXPECT_EQ(verdict, 0);
    struct Verdict {
        int answer;
        int verdict;
    };
    const Verdict verdicts[] = {{1, 0}, {0, 2}, {2, 2}};
    for (const Verdict& v : verdicts) {
        s_within = v.answer;
        verdict = -1;
        EXPECT_EQ(TQGraphics::screenSpaceIntersect(scripted, 15, 15, &lx, &ly, &verdict), scripted);
        EXPECT_EQ(verdict, v.verdict) << v.answer;
    }
    tqDrainMessages();
    s_within = 1;
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// Window pixel (x, y), origin top left, of the 64 x 64 window.
TQRGBA windowPixel(const TQImage& image, int x, int y) { return image.at(x, 63 - y); }

} // namespace

// A textured, tinted, clipped graphic lands at its window pixels over what
// was drawn before it (a blue clear standing in for the 3D frame).
TEST_F(TQGraphicsTest, AGraphicDrawsAtItsWindowPixels)
{
    TQEngineState_setRenderSize(64, 64);
    TQHandle g = graphic();
    TQGraphics gr(g);
    gr.clear();
    gr.setTexture(TQ3DTexture::createColored(0xff8080ffu)); // r 255, g and b 128
    gr.setTint(1, 0.5f, 1, 1, 0);
    gr.setClip(true, 0, 0, 25, 64);
    const Quad q = quad(10, 20, 40, 40);
    gr.addDoublePolygon(q.v, 4);
    gr.commit(true);
    frame();

    TQImage image = tqDrawGraphicOver(g, vec4(0, 0, 1, 1));
    const TQRGBA blue{0, 0, 255, 255};
    struct Probe {
        int x, y;
        bool drawn;
    };
    const Probe probes[] = {
        {10, 20, true}, {24, 39, true}, {15, 30, true}, // inside, both corners
        {25, 30, false},                                // clipped away
        {9, 30, false}, {15, 19, false}, {15, 40, false}, // just outside the quad
    };
    for (const Probe& p : probes) {
        TQRGBA got = windowPixel(image, p.x, p.y);
        if (!p.drawn) {
            EXPECT_EQ(got, blue) << p.x << ", " << p.y;
            continue;
        }
        EXPECT_NEAR(got.r, 255, 2) << p.x << ", " << p.y;
        EXPECT_NEAR(got.g, 64, 2) << p.x << ", " << p.y;
        EXPECT_NEAR(got.b, 128, 2) << p.x << ", " << p.y;
    }
}
