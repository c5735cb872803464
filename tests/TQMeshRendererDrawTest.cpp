// The mesh pass drawing under Xvfb with fixture shaders and real materials:
// which tags each pass accepts (through the accepted copies and each tag's
// rejection code), the runs and their draws (counted through the GL
// recorder and primitive queries), ranged parameters, per-tag probe rows,
// the g-buffer stencil, instanced runs against the per-tag image, and the
// skeleton lines. Tags are written into the frame's list by hand, in sorted
// order, as the renderer's update and sort would leave them.

#include "TQMeshRenderer.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQCameraSettings.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQGLState.h"
#include "TQLightProbe.h"
#include "TQMaterial.h"
#include "TQMeshAnimator.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQSplat.h"
#include "TQStringMap.h"
#include "support/TQGLTestSupport.h"
#include "support/TQWorldTestSupport.h"
#include "tqvm/TQNativeError.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The engine's own pipeline assets (probe shaders, the bone shader); the
// fixtures are in the tests' asset folder.
const char* const kPipelineAssets = TQ_BINARY_DIR "/assets";

enum Layer { SKYBOX = 0, TERRAIN = 1, STATIC_MESH = 2, STATIC_DECAL = 3, MESH = 4, DECAL = 5, TRANSPARENCY = 6,
             SCREENSPACE = 8 };

// Calls the GL recorder saw, by function name.
std::map<std::string, int> s_calls;

void recordCall(const char* text, const char*, int)
{
    std::string t(text);
    s_calls[t.substr(0, t.find('('))]++;
}

int id(const char* name)
{
    return TQStringMap::fetchId(name);
}

const TQRGBA kBlack{0, 0, 0, 255};
const TQRGBA kWhite{255, 255, 255, 255};

bool near(TQRGBA a, TQRGBA b, int tolerance = 2)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

class TQMeshRendererDrawTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        if (HasFatalFailure()) return;
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/tests/assets");
        TQHandle::init();
        TQStringMap::init();
        TQ3DSurface::init();
        TQ3DTexture::init();
        TQShader::init();
        TQEntity::init();
        TQMesh::init();
        TQMaterial::init();
        TQMeshRenderer::init();
        glstate.reset();
        entity = TQEntity::create(TQEntity::getRoot());
        forward = TQShader::load("/shaders/mesh_forward.shader");
        deferred = TQShader::load("/shaders/mesh_deferred.shader");
        quad = quadMesh(-1, -1, 1, 1);
        settings.init();
        settings.view = mat4a::createIdentity();
        settings.projection = mat4::createIdentity();
        settings.viewportSize = vec2(TQGLWindow::kWidth, TQGLWindow::kHeight);
        settings.nearPlane = 0.5f;
        settings.farPlane = 50.0f;
        s_calls.clear();
    }
    void TearDown() override
    {
        TQGL_setRecorder(nullptr);
        TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        TQResourceFile::setAssetFolder(nullptr);
        TQGLTest::TearDown();
    }

    // A rectangle in the xy plane, counter-clockwise.
    static TQHandle quadMesh(float x0, float y0, float x1, float y1)
    {
        TQMeshField position = {TQMeshField::GPU, 0, 'f', 3, id("a_pos")};
        TQHandle h = TQMesh::createMutableMesh(6, 4, 12, 1, &position, 0);
        const float corners[12] = {x0, y0, 0, x1, y0, 0, x1, y1, 0, x0, y1, 0};
        TQMesh(h).addPolygon(corners, 4);
        return h;
    }

    TQMaterial material(TQHandle shader, int layer, vec4 colour = vec4(1, 1, 1, 1))
    {
        TQMaterial m(TQMaterial::create(entity));
        m.setShader(shader);
        m.setLayer(layer);
        m.setVec4Uniform(id("u_color"), colour, 0, 0);
        return m;
    }

    // Appends a tag as the renderer's update makes it; tags must be added in
    // their sorted order.
    TQMeshRendererTag& tag(const TQMaterial& m, TQHandle mesh, vec3 at = vec3(0, 0, 0), int slot = 0)
    {
        TQMeshRendererTag& t = TQMeshRenderer::s_tags[TQMeshRenderer::s_tag_count++];
        memset((void*)&t, 0, sizeof(t));
        t.layerKey = (uint16_t)((m.getLayer() << 8) | 128);
        t.slot = (uint16_t)slot;
        t.material = m.getHandle();
        t.mesh = mesh;
        t.world = mat4a::createIdentity();
        t.world.translation(at);
        t.previousWorld = t.world;
        TQMeshRenderer::s_counts[m.getLayer() == SCREENSPACE ? 1 : 0]++;
        return t;
    }

    void clear()
    {
        glClearColor(0, 0, 0, 1);
        glClearDepth(1);
        glClearStencil(7);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }

    static TQRGBA pixel(int x, int y) { return tqReadFramebuffer().at(x, y); }

    TQHandle entity, forward, deferred, quad;
    TQCameraSettings settings;
};

} // namespace

// ---------------------------------------------------------------------------
// Accepting

TEST_F(TQMeshRendererDrawTest, EachPassAcceptsItsTagsAndNamesWhyItLeavesOthersOut)
{
    using Setup = std::function<void(TQMaterial&, TQMeshRendererTag&, TQCameraSettings&)>;
    auto none = [](TQMaterial&, TQMeshRendererTag&, TQCameraSettings&) {};
    auto shader = [](TQHandle s) {
        return [s](TQMaterial& m, TQMeshRendererTag&, TQCameraSettings&) { m.setShader(s); };
    };
    TQHandle plain = TQShader::load("/shaders/solid.shader"); // no features at all
    struct Case {
        const char* what;
        int pass;
        int layer;
        TQHandle shader;
        Setup setup;
        int code;
    };
    const Case cases[] = {
        {"pre-pass: a mesh with a depth-only variant", 6, MESH, forward, none, 0},
        {"pre-pass: terrain", 6, TERRAIN, forward, none, 0},
        {"pre-pass: static decals are not its layers", 6, STATIC_DECAL, forward, none, 1},
        {"pre-pass: nor transparency", 6, TRANSPARENCY, forward, none, 1},
        {"pre-pass: nor the sky, even sky-only", 6 | 0x20, SKYBOX, forward, none, 1},
        {"pre-pass: its layers win over static-only", 6 | 0x10, MESH, forward, none, 0},
        {"pre-pass: a shader without a depth-only variant", 6, MESH, plain, none, 7},
        {"no shader", 1, MESH, forward, shader(TQHandle::null), 2},
        {"deferred: a deferred shader", 5, MESH, deferred, none, 0},
        {"deferred: the material disables f_deferred", 5, MESH, deferred,
         [](TQMaterial& m, TQMeshRendererTag&, TQCameraSettings&) { m.setFeatureEnabled(id("f_deferred"), false); },
         3},
        {"deferred: a forward shader", 5, MESH, forward, none, 3},
        {"forward: a deferred shader", 1, MESH, deferred, none, 4},
        {"forward: a forward shader", 1, MESH, forward, none, 0},
        {"screen space: a deferred shader", 2, SCREENSPACE, deferred, none, 4},
        {"shadow: a caster with a deferred shader", 0, MESH, deferred,
         [](TQMaterial& m, TQMeshRendererTag&, TQCameraSettings&) { m.setFlag(2, 1); }, 0},
        {"shadow: a decal caster", 0, DECAL, deferred,
         [](TQMaterial& m, TQMeshRendererTag&, TQCameraSettings&) { m.setFlag(2, 1); }, 7},
        {"shadow: not a caster", 0, MESH, deferred, none, 5},
        {"shadow: a caster whose renderer disables f_shadow", 0, MESH, forward,
         [](TQMaterial& m, TQMeshRendererTag& t, TQCameraSettings&) {
             m.setFlag(2, 1);
             t.slot = 1;
             TQMeshRenderer::s_features[1] = TQMeshRendererFeatures{1, {id("f_shadow")}, {0}};
         },
         7},
        {"a culled tag in a view that skips them", 1, MESH, forward,
         [](TQMaterial&, TQMeshRendererTag& t, TQCameraSettings& s) {
             t.culled = 1;
             s.frustumCull = 1;
         },
         8},
        {"a culled tag in a capture", 1, MESH, forward,
         [](TQMaterial&, TQMeshRendererTag& t, TQCameraSettings&) { t.culled = 1; }, 0},
        {"outside the shadow frustum the view selects", 0, MESH, forward,
         [](TQMaterial& m, TQMeshRendererTag& t, TQCameraSettings& s) {
             m.setFlag(2, 1);
             t.shadowCullMask = 4 | 1;
             s.cullMask = 4;
         },
         8},
        {"outside another shadow frustum only", 0, MESH, forward,
         [](TQMaterial& m, TQMeshRendererTag& t, TQCameraSettings& s) {
             m.setFlag(2, 1);
             t.shadowCullMask = 1;
             s.cullMask = 4;
         },
         0},
        {"a renderer whose skinning failed", 1, MESH, forward,
         [](TQMaterial&, TQMeshRendererTag& t, TQCameraSettings&) {
             t.slot = 1;
             TQMeshRenderer::s_skinned_mesh[1].error = 1;
         },
         9},
        {"sky-only: the sky", 1 | 0x20, SKYBOX, forward, none, 0},
        {"sky-only: a mesh", 1 | 0x20, MESH, forward, none, 1},
        {"static-only: a static decal", 1 | 0x10, STATIC_DECAL, forward, none, 0},
        {"static-only: a mesh", 1 | 0x10, MESH, forward, none, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TQMeshRenderer::s_tag_count = 0;
        TQMeshRenderer::s_counts[0] = TQMeshRenderer::s_counts[1] = 0;
        TQMeshRenderer::s_features[1] = TQMeshRendererFeatures{};
        TQMeshRenderer::s_skinned_mesh[1].error = 0;
        TQCameraSettings s = settings;
        TQMaterial m = material(c.shader, c.layer);
        TQMeshRendererTag& t = tag(m, quad);
        c.setup(m, t, s);
        TQMeshRenderer::debugRender(c.pass, &s);
        EXPECT_EQ(TQMeshRenderer::s_rejections[0], c.code)
            << TQMeshRenderer::s_rejection_strings[TQMeshRenderer::s_rejections[0]];
        EXPECT_EQ(TQMeshRenderer::s_batch_count, c.code == 0 ? 1 : 0);
    }
}

TEST_F(TQMeshRendererDrawTest, TheVariantOfAnAcceptedTagFollowsMaterialOverridesAndView)
{
    TQShader shader(forward);
    auto bit = [&](const char* name) { return (uint32_t)shader.getFeatureBit(id(name)); };
    using Setup = std::function<void(TQMaterial&, TQCameraSettings&)>;
    auto none = [](TQMaterial&, TQCameraSettings&) {};
    auto withDepth = [](TQMaterial&, TQCameraSettings& s) { s.depthTexture = TQ3DTexture::getBlack(); };
    struct Case {
        const char* what;
        int pass;
        Setup setup;
        std::vector<const char*> on, off;
        uint8_t splat = 0;
    };
    const Case cases[] = {
        {"forward drops the depth-only variant; no probe, no depth, no copy", 1, none, {},
         {"f_shadow", "f_sh_diffuse_probe", "f_soft_particles", "f_pre_pass_depth", "f_distortion"}},
        {"the shadow pass keeps it", 0, [](TQMaterial& m, TQCameraSettings&) { m.setFlag(2, 1); }, {"f_shadow"}, {}},
        {"a depth texture turns on soft particles and the pre-pass depth", 1, withDepth,
         {"f_soft_particles", "f_pre_pass_depth"}, {}},
        {"soft particles need a depth test", 1,
         [](TQMaterial& m, TQCameraSettings& s) {
             m.setDepthMode(2);
             s.depthTexture = TQ3DTexture::getBlack();
         },
         {"f_pre_pass_depth"}, {"f_soft_particles"}},
        {"test-only depth keeps them", 1,
         [](TQMaterial& m, TQCameraSettings& s) {
             m.setDepthMode(1);
             s.depthTexture = TQ3DTexture::getBlack();
         },
         {"f_soft_particles"}, {}},
        {"a scene copy turns on distortion", 1,
         [](TQMaterial&, TQCameraSettings& s) { s.sceneCopyTexture = TQ3DTexture::getBlack(); }, {"f_distortion"},
         {}},
        {"the material disables distortion", 1,
         [](TQMaterial& m, TQCameraSettings& s) {
             m.setFeatureEnabled(id("f_distortion"), false);
             s.sceneCopyTexture = TQ3DTexture::getBlack();
         },
         {}, {"f_distortion"}},
        {"stipple needs material flag 1", 1, [](TQMaterial& m, TQCameraSettings&) { m.setFlag(1, 1); },
         {"f_stipple_alpha"}, {}},
        {"without it none", 1, none, {}, {"f_stipple_alpha"}},
        {"the material's active bits", 1,
         [](TQMaterial& m, TQCameraSettings&) { m.setFeatureEnabled(id("f_splat_normal"), true); },
         {"f_splat_normal"}, {}},
        {"sky-only calls ignore them", 1 | 0x20,
         [](TQMaterial& m, TQCameraSettings&) {
             m.setLayer(SKYBOX);
             m.setFeatureEnabled(id("f_splat_normal"), true);
         },
         {}, {"f_splat_normal"}},
        {"and the material's disabled bits", 1 | 0x20,
         [](TQMaterial& m, TQCameraSettings& s) {
             m.setLayer(SKYBOX);
             m.setFeatureEnabled(id("f_distortion"), false);
             s.sceneCopyTexture = TQ3DTexture::getBlack();
         },
         {"f_distortion"}, {}},
        {"the editor's variant in the editor", 1,
         [](TQMaterial&, TQCameraSettings&) { TQEngine_setFlag(TQENGINE_IS_EDITOR, true); }, {"f_editor"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TQMeshRenderer::s_tag_count = 0;
        TQMeshRenderer::s_counts[0] = TQMeshRenderer::s_counts[1] = 0;
        TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
        TQCameraSettings s = settings;
        TQMaterial m = material(forward, MESH);
        c.setup(m, s);
        TQMeshRendererTag& t = tag(m, quad);
        (void)t;
        TQMeshRenderer::debugRender(c.pass, &s);
        ASSERT_EQ(TQMeshRenderer::s_batch_count, 1);
        uint32_t mask = TQMeshRenderer::s_batch[0].featureMask;
        for (const char* f : c.on) EXPECT_TRUE(mask & bit(f)) << f;
        for (const char* f : c.off) EXPECT_FALSE(mask & bit(f)) << f;
    }
}

// A renderer's overrides switch its shader's features off and on; turning a
// splat feature on binds the lit splat atlas for the run.
namespace {
// Lights every texel of the splat atlas white.
void whiteLight(int, TQHandle, const vec3&, const mat4&, const mat4a&, const mat4&, float)
{
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}
} // namespace

TEST_F(TQMeshRendererDrawTest, RendererOverridesSwitchFeaturesAndSplatFeaturesBindTheSplatTexture)
{
    // The atlas of a frame whose lights lit it white, with the splat shader
    // of the pipeline's assets.
    TQResourceFile::setAssetFolder(kPipelineAssets);
    TQSplat::init();
    TQSplat::setLightPass(whiteLight);
    TQSplat::perFrameUpdate();
    TQSplat::setLightPass(nullptr);
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/tests/assets");
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, TQGLWindow::kWidth, TQGLWindow::kHeight);
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQMeshRenderer r(TQMeshRenderer::create(e));
    ASSERT_EQ(r.getIndex(), 1);
    r.setFeatureEnabled(id("f_splat_sh"), true);
    r.setFeatureEnabled(id("f_distortion"), false);
    TQMaterial m = material(forward, MESH);
    tag(m, quad, vec3(0, 0, 0), 1);
    settings.sceneCopyTexture = TQ3DTexture::getBlack();
    clear();
    TQMeshRenderer::debugRender(1, &settings);
    ASSERT_EQ(TQMeshRenderer::s_batch_count, 1);
    TQShader shader(forward);
    const TQMeshRendererTag& copy = TQMeshRenderer::s_batch[0];
    EXPECT_EQ(copy.splat, 1);
    EXPECT_TRUE(copy.featureMask & (uint32_t)shader.getFeatureBit(id("f_splat_sh")));
    EXPECT_FALSE(copy.featureMask & (uint32_t)shader.getFeatureBit(id("f_distortion")));
    // White times the white atlas; without the binding the sampler would
    // read the error texture, and the black texture of no atlas gives black.
    EXPECT_TRUE(near(pixel(32, 32), kWhite)) << pixel(32, 32);
}

// ---------------------------------------------------------------------------
// Runs and draws

TEST_F(TQMeshRendererDrawTest, IdenticalNeighboursFormOneRunAndSkinnedTagsRunAlone)
{
    TQMaterial a = material(forward, MESH), b = material(forward, MESH), c = material(forward, MESH);
    // Tag by tag: each tag its own draw call.
    for (TQMaterial* m : {&a, &b, &c}) m->setFeatureEnabled(id("f_batch"), false);
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQMeshRenderer r(TQMeshRenderer::create(e));
    // A stream that was uploaded: its tags are skinned and draw with it.
    TQVBOBufferEntry uploaded{0, 0, nullptr};
    tag(a, quad);
    tag(b, quad);
    tag(c, quad);
    TQGL_setRecorder(recordCall);
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    TQMeshRenderer::debugRender(1, &settings);
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint primitives = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
    EXPECT_EQ(primitives, 6u);
    EXPECT_EQ(s_calls["glDrawElements"], 3);
    EXPECT_EQ(s_calls["glVertexAttribPointer"], 1); // bound once, redrawn twice
    EXPECT_EQ(s_calls["glUseProgram"], 1);

    // The middle one skinned: three runs, each bound.
    TQMeshRenderer::s_tags[1].slot = (uint16_t)r.getIndex();
    TQMeshRenderer::s_skinned_mesh[r.getIndex()].gpu = &uploaded;
    s_calls.clear();
    TQMeshRenderer::debugRender(1, &settings);
    EXPECT_EQ(TQMeshRenderer::s_batch[1].skinned, 1);
    EXPECT_EQ(s_calls["glDrawElements"], 3);
    EXPECT_EQ(s_calls["glVertexAttribPointer"], 3);

    // A material that draws differently ends the run.
    TQMeshRenderer::s_skinned_mesh[r.getIndex()].gpu = nullptr;
    b.setVec4Uniform(id("u_color"), vec4(1, 0, 0, 1), 0, 0);
    s_calls.clear();
    TQMeshRenderer::debugRender(1, &settings);
    EXPECT_EQ(s_calls["glVertexAttribPointer"], 3);
    glDeleteQueries(1, &query);
}

// Three thirds of a 90-index strip, each drawn with its range's colour, for
// every tag of the run, tag by tag and instanced. A range start past the end
// draws nothing of its own.
TEST_F(TQMeshRendererDrawTest, RangedParametersSplitEveryTagOfARun)
{
    TQMeshField position = {TQMeshField::GPU, 0, 'f', 3, id("a_pos")};
    TQHandle strip = TQMesh::createMutableMesh(90, 60, 12, 1, &position, 0);
    for (int q = 0; q < 15; ++q) {
        float x0 = -1.0f + q * (2.0f / 15), x1 = x0 + 2.0f / 15;
        const float corners[12] = {x0, -1, 0, x1, -1, 0, x1, 0, 0, x0, 0, 0};
        TQMesh(strip).addPolygon(corners, 4);
    }
    ASSERT_EQ(TQMesh(strip).getIndexCount(), 90);
    const TQRGBA thirds[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "instanced" : "tag by tag");
        TQMeshRenderer::s_tag_count = 0;
        TQMeshRenderer::s_counts[0] = 0;
        TQMaterial m = material(forward, MESH);
        if (!batched) m.setFeatureEnabled(id("f_batch"), false);
        m.setVec4Uniform(id("u_color"), vec4(1, 0, 0, 1), 0, 30);
        m.setVec4Uniform(id("u_color"), vec4(0, 1, 0, 1), 30, 60);
        m.setVec4Uniform(id("u_color"), vec4(0, 0, 1, 1), 60, 90);
        tag(m, strip);
        tag(m, strip, vec3(0, 1, 0)); // the top half
        clear();
        s_calls.clear();
        TQGL_setRecorder(recordCall);
        TQMeshRenderer::debugRender(1, &settings);
        TQGL_setRecorder(nullptr);
        EXPECT_EQ(s_calls["glDrawElements"], batched ? 0 : 6);
        EXPECT_EQ(s_calls["glDrawElementsInstanced"], batched ? 3 : 0);
        TQImage image = tqReadFramebuffer();
        for (int k = 0; k < 3; ++k) {
            int x = 10 + k * 21;
            EXPECT_TRUE(near(image.at(x, 16), thirds[k])) << "bottom third " << k << " " << image.at(x, 16);
            EXPECT_TRUE(near(image.at(x, 48), thirds[k])) << "top third " << k << " " << image.at(x, 48);
        }
    }

    // Starts past the end are held to the mesh: nothing is drawn with a
    // negative count, and the whole mesh keeps its colour.
    TQMaterial wild = material(forward, MESH, vec4(1, 1, 1, 1));
    wild.setFeatureEnabled(id("f_batch"), false);
    wild.setVec4Uniform(id("u_color"), vec4(1, 0, 0, 1), 200, 300);
    TQMeshRenderer::s_tags[0].material = wild.getHandle();
    TQMeshRenderer::s_tags[1].material = wild.getHandle();
    clear();
    s_calls.clear();
    TQGL_setRecorder(recordCall);
    TQMeshRenderer::debugRender(1, &settings);
    TQGL_setRecorder(nullptr);
    EXPECT_EQ(s_calls["glDrawElements"], 2);
    EXPECT_TRUE(near(pixel(10, 16), kWhite)) << pixel(10, 16);
    EXPECT_TRUE(near(pixel(50, 48), kWhite)) << pixel(50, 48);
}

// Each tag of a run reads the probe row nearest to it.
TEST_F(TQMeshRendererDrawTest, EveryTagOfARunIsLitByItsOwnProbe)
{
    TQResourceFile::setAssetFolder(kPipelineAssets);
    TQLightProbe::init();
    for (float x : {-10.0f, 10.0f}) {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(vec3(x, 0, 0));
        TQLightProbe::create(e);
    }
    tqEntityUpdate();
    TQLightProbe::update();
    TQLightProbe::render(mat4a::createIdentity(), 0.25f);
    ASSERT_EQ(TQLightProbe::getDiffuseLightProbe(vec3(-9, 0, 0)), 0.5f / 512);
    ASSERT_EQ(TQLightProbe::getDiffuseLightProbe(vec3(9, 0, 0)), 1.5f / 512);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glstate.reset();

    // x / 20 on screen: the tag at -10 fills the left quarter, the one at
    // +10 the right one.
    settings.projection[0] = 0.05f;
    TQMaterial m = material(forward, MESH);
    TQHandle mesh = quadMesh(-5, -1, 5, 1);
    tag(m, mesh, vec3(-10, 0, 0));
    tag(m, mesh, vec3(10, 0, 0));
    clear();
    TQMeshRenderer::debugRender(1, &settings);
    ASSERT_EQ(TQMeshRenderer::s_batch_count, 2);
    EXPECT_EQ(TQMeshRenderer::s_batch[1].shProbe, 1);
    // The fixture shows the row's coordinate times 256 in red.
    EXPECT_TRUE(near(pixel(16, 32), TQRGBA{64, 0, 0, 255})) << pixel(16, 32);
    EXPECT_TRUE(near(pixel(48, 32), TQRGBA{191, 0, 0, 255})) << pixel(48, 32);
}

// The g-buffer's stencil: 0 under static meshes, 2 under meshes, decals leave
// it; the second of two mesh runs does not set it again, and a material's own
// stencil is set every time and makes the next run set its layer's again.
TEST_F(TQMeshRendererDrawTest, TheDeferredPassWritesTheStencilByLayer)
{
    TQ3DSurface target(TQ3DSurface::create(TQGLWindow::kWidth, TQGLWindow::kHeight, 0x626));
    target.bind(false);
    TQMaterial statics = material(deferred, STATIC_MESH), meshes = material(deferred, MESH),
               decals = material(deferred, DECAL);
    TQHandle thirds[3] = {quadMesh(-1, -1, -0.34f, 1), quadMesh(-0.33f, -1, 0.33f, 1), quadMesh(0.34f, -1, 1, 0)};
    TQHandle corner = quadMesh(0.34f, 0, 1, 1);
    tag(statics, thirds[0]);
    tag(meshes, thirds[1]);
    tag(meshes, corner); // another mesh: a run of its own
    tag(decals, thirds[2]);
    clear();
    TQGL_setRecorder(recordCall);
    TQMeshRenderer::debugRender(5, &settings);
    TQGL_setRecorder(nullptr);
    ASSERT_EQ(TQMeshRenderer::s_batch_count, 4);
    EXPECT_EQ(s_calls["glStencilFunc"], 2);
    auto stencil = [](int x, int y) {
        GLubyte v = 0;
        glReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &v);
        return (int)v;
    };
    EXPECT_EQ(stencil(8, 32), 0);
    EXPECT_EQ(stencil(32, 32), 2);
    EXPECT_EQ(stencil(56, 48), 2);
    EXPECT_EQ(stencil(56, 16), 7); // the decal
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));

    // A material stencil on the first mesh run: the second sets its layer's.
    meshes.setStencil(GL_ALWAYS, 5, 0xFF, GL_KEEP, GL_KEEP, GL_REPLACE);
    TQMeshRenderer::s_tags[2].material = material(deferred, MESH, vec4(0, 1, 0, 1)).getHandle();
    clear();
    s_calls.clear();
    TQGL_setRecorder(recordCall);
    TQMeshRenderer::debugRender(5, &settings);
    TQGL_setRecorder(nullptr);
    EXPECT_EQ(s_calls["glStencilFunc"], 3);
    EXPECT_EQ(stencil(32, 32), 5);
    EXPECT_EQ(stencil(56, 48), 2);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// An instanced run draws what the same run draws tag by tag.
TEST_F(TQMeshRendererDrawTest, AnInstancedRunMatchesThePerTagImage)
{
    ASSERT_NE(glVertexAttribDivisorARB, nullptr);
    TQHandle mesh = quadMesh(-0.2f, -0.2f, 0.2f, 0.2f);
    auto draw = [&](bool batched) {
        TQMeshRenderer::s_tag_count = 0;
        TQMeshRenderer::s_counts[0] = 0;
        TQMaterial m = material(forward, MESH, vec4(0.2f, 0.6f, 1.0f, 1));
        if (!batched) m.setFeatureEnabled(id("f_batch"), false);
        tag(m, mesh, vec3(-0.6f, -0.5f, 0));
        tag(m, mesh, vec3(0.1f, 0.3f, 0)).worldSpace = 1; // drawn where its mesh is
        tag(m, mesh, vec3(0.6f, 0.6f, 0));
        clear();
        s_calls.clear();
        TQGL_setRecorder(recordCall);
        TQMeshRenderer::debugRender(1, &settings);
        TQGL_setRecorder(nullptr);
        return tqReadFramebuffer();
    };
    TQImage perTag = draw(false);
    EXPECT_EQ(s_calls["glDrawElements"], 3);
    TQImage instanced = draw(true);
    EXPECT_EQ(s_calls["glDrawElementsInstanced"], 1);
    EXPECT_EQ(s_calls["glDrawElements"], 0);
    EXPECT_TRUE(tqImageNear(instanced, perTag, 1));
    EXPECT_TRUE(near(perTag.at(32, 32), TQRGBA{51, 153, 255, 255})) << perTag.at(32, 32);

    // The divisors are back to per-vertex: a later plain draw is whole.
    TQMeshRenderer::s_tag_count = 1;
    TQMeshRenderer::s_counts[0] = 1;
    TQMeshRenderer::s_tags[0].mesh = quad;
    clear();
    TQMeshRenderer::debugRender(1, &settings);
    EXPECT_TRUE(near(pixel(2, 2), TQRGBA{51, 153, 255, 255})) << pixel(2, 2);
}

// The screen-space pass draws the layer-8 tags after the world tags, from
// its own starting state; every call leaves the colour mask open.
TEST_F(TQMeshRendererDrawTest, TheScreenSpacePassDrawsTheLayerEightTailFromItsOwnState)
{
    TQMaterial world = material(forward, MESH, vec4(1, 0, 0, 1));
    TQMaterial overlay = material(forward, SCREENSPACE, vec4(0, 1, 0, 1));
    overlay.setBlendMode(3);   // leaves blending as the pass set it
    overlay.setFlag(0x20, 1);  // two-sided
    tag(world, quad);
    tag(overlay, quad);
    glstate.Blend(true);
    glstate.DepthTest(false);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    clear();
    TQMeshRenderer::debugRender(2, &settings);
    ASSERT_EQ(TQMeshRenderer::s_batch_count, 1);
    EXPECT_EQ(TQMeshRenderer::s_batch[0].material, overlay.getHandle());
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    GLboolean mask[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    // Drawn with the colour mask the caller left: closed.
    EXPECT_TRUE(near(pixel(32, 32), kBlack)) << pixel(32, 32);
    clear();
    TQMeshRenderer::debugRender(2, &settings);
    EXPECT_TRUE(near(pixel(32, 32), TQRGBA{0, 255, 0, 255})) << pixel(32, 32);

    // The viewport is the view's, truncated.
    settings.viewportOrigin = vec2(1.9f, 2.7f);
    settings.viewportSize = vec2(20.5f, 10.99f);
    TQMeshRenderer::debugRender(1, &settings);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 1);
    EXPECT_EQ(viewport[1], 2);
    EXPECT_EQ(viewport[2], 20);
    EXPECT_EQ(viewport[3], 10);

    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMeshRenderer::debugRender(1, nullptr)),
              "Wtf I seriously call this without a set of overrides?");
}

// The whole frame: tags the renderers' update makes from their entities'
// materials, sorted and culled, then drawn where the entities are, each
// with its own renderer's overrides.
TEST_F(TQMeshRendererDrawTest, TagsOfTheRenderersFrameDrawWhereTheirEntitiesAre)
{
    TQHandle mesh = quadMesh(-0.25f, -0.25f, 0.25f, 0.25f);
    TQHandle renderers[2];
    const vec4 colours[2] = {vec4(1, 0, 0, 1), vec4(0, 1, 0, 1)};
    for (int k = 0; k < 2; ++k) {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(vec3(k ? 0.5f : -0.5f, 0, 0));
        TQMaterial m(TQMaterial::create(e));
        m.setShader(forward);
        m.setLayer(MESH);
        m.setVec4Uniform(id("u_color"), colours[k], 0, 0);
        renderers[k] = TQMeshRenderer::create(e);
        TQMeshRenderer(renderers[k]).setMesh(mesh);
    }
    // The right one splatted: white times the black splat texture.
    TQMeshRenderer(renderers[1]).setFeatureEnabled(id("f_splat_sh"), true);
    tqEntityUpdate();
    TQMeshRenderer::update();
    ASSERT_EQ(TQMeshRenderer::s_tag_count, 2);
    TQMeshRenderer::perframeUpdate(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    clear();
    TQMeshRenderer::debugRender(1, &settings);
    EXPECT_EQ(TQMeshRenderer::s_batch_count, 2);
    EXPECT_TRUE(near(pixel(16, 32), TQRGBA{255, 0, 0, 255})) << pixel(16, 32);
    EXPECT_TRUE(near(pixel(48, 32), kBlack)) << pixel(48, 32);
    EXPECT_TRUE(near(pixel(32, 32), kBlack)) << pixel(32, 32);

    TQMeshRenderer(renderers[1]).setFeatureEnabled(id("f_splat_sh"), false);
    TQMeshRenderer::update();
    TQMeshRenderer::perframeUpdate(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    clear();
    TQMeshRenderer::debugRender(1, &settings);
    EXPECT_TRUE(near(pixel(48, 32), TQRGBA{0, 255, 0, 255})) << pixel(48, 32);
}

// ---------------------------------------------------------------------------
// Skeletons

TEST_F(TQMeshRendererDrawTest, SkeletonsAreBlueWhenParentsComeFirstAndRedOtherwise)
{
    TQResourceFile::setAssetFolder(kPipelineAssets);
    TQCamera::init(TQEntity::getRoot());
    TQCamera(TQCamera::getActive()).setPerspectiveFrustum(1.0f, 0.5f, 100.0f, 1.0f);
    TQMeshAnimator::init();
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQEntity(e).setTranslation(vec3(0, 0, -5));
    tqEntityUpdate();
    TQMeshRenderer r(TQMeshRenderer::create(e));
    TQHandle animatorHandle = TQMeshAnimator::create(e);
    TQMeshAnimatorImp& animator = TQMeshAnimator(animatorHandle).record();
    TQMeshImp& mesh = TQMesh(quad).record();

    // Two bones, one above the other; the matrices are the bind pose's
    // identities, so the lines run between the bind-pose translations.
    std::vector<mat4a> bones(2, mat4a::createIdentity()), bind(2, mat4a::createIdentity());
    bind[0].translation(vec3(0.3f, -1, 0));
    bind[1].translation(vec3(0.3f, 1, 0));
    uint8_t parents[2] = {255, 0};
    mesh.boneCount = 2;
    mesh.bindPose = bind.data();
    mesh.boneParents = parents;
    animator.bones = bones.data();
    animator.state.poseBoneCount = 3; // more than the mesh has: only both's bones
    TQVBOBufferEntry uploaded{0, 0, nullptr};
    int i = r.getIndex();
    TQMeshRenderer::s_meshes[i] = quad;
    TQMeshRenderer::s_mesh_animators[i] = animatorHandle;
    TQMeshRenderer::s_skinned_mesh[i].gpu = &uploaded;

    auto skeleton = [&]() {
        clear();
        TQMeshRenderer::boneDebug();
        TQImage image = tqReadFramebuffer();
        TQRGBA seen{0, 0, 0, 255};
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                TQRGBA c = image.at(x, y);
                if (c.r || c.b) seen = c;
            }
        return seen;
    };
    EXPECT_EQ(skeleton(), (TQRGBA{0, 0, 255, 255}));
    parents[0] = 1;
    parents[1] = 255;
    EXPECT_EQ(skeleton(), (TQRGBA{255, 0, 0, 255}));
    // A failed skinning shows nothing.
    TQMeshRenderer::s_skinned_mesh[i].error = 1;
    EXPECT_EQ(skeleton(), kBlack);

    TQMeshRenderer::s_skinned_mesh[i] = TQSkinnedStream{};
    TQMeshRenderer::s_meshes[i] = TQHandle::null;
    animator.bones = nullptr;
    animator.state.poseBoneCount = 0;
    mesh.boneCount = 0;
    mesh.bindPose = nullptr;
    mesh.boneParents = nullptr;
}
