// The frame render and the deferred pipeline on the demo asset folder: the
// engine started once per process on a 64 x 64 window, a scene drawn through
// the mesh pass seam with the standard material (a ground, a box, and what a
// test adds), frames read back from the window.

#include "support/TQAudioTestSupport.h"
#include "support/TQGLTestSupport.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQCameraSettings.h"
#include "TQEngine.h"
#include "TQEntity.h"
#include "TQGLState.h"
#include "TQInput.h"
#include "TQLight.h"
#include "TQLightProbe.h"
#include "TQMaterial.h"
#include "TQMeshRenderer.h"
#include "TQParticleEmitter.h"
#include "TQParticleSystem.h"
#include "TQPipeline.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "TQTimer.h"
#include "TQVideo.h"
#include "TQFieldControllerWriter.h"
#include "TQResourceFile.h"
#include "lpv/TQLPVAsset.h"
#include "lpv/TQLightingVolume.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSide = TQGLWindow::kWidth;

struct Object {
    std::vector<vec3> positions; // triangles
    std::vector<vec3> normals;
    vec3 albedo{0.0f, 0.0f, 0.0f};
    vec3 emissive{0.0f, 0.0f, 0.0f};
    vec3 previousOffset{0.0f, 0.0f, 0.0f}; // where it was a frame ago, for motion
    bool screenSpace = false;              // clip-space positions, drawn in the UI pass
};

std::vector<Object> s_scene;
std::vector<int> s_passes; // every pass the pipeline asked for

void addQuad(Object& o, vec3 a, vec3 b, vec3 c, vec3 d, vec3 n)
{
    for (vec3 p : {a, b, c, a, c, d}) {
        o.positions.push_back(p);
        o.normals.push_back(n);
    }
}

Object ground(vec3 albedo)
{
    Object o;
    o.albedo = albedo;
    addQuad(o, vec3(-20, 0, 20), vec3(20, 0, 20), vec3(20, 0, -20), vec3(-20, 0, -20), vec3(0, 1, 0));
    return o;
}

// The box [-1, 1] x [0, 2] x [-1, 1] without its bottom.
Object box(vec3 albedo)
{
    Object o;
    o.albedo = albedo;
    addQuad(o, vec3(-1, 0, 1), vec3(1, 0, 1), vec3(1, 2, 1), vec3(-1, 2, 1), vec3(0, 0, 1));
    addQuad(o, vec3(1, 0, -1), vec3(-1, 0, -1), vec3(-1, 2, -1), vec3(1, 2, -1), vec3(0, 0, -1));
    addQuad(o, vec3(1, 0, 1), vec3(1, 0, -1), vec3(1, 2, -1), vec3(1, 2, 1), vec3(1, 0, 0));
    addQuad(o, vec3(-1, 0, -1), vec3(-1, 0, 1), vec3(-1, 2, 1), vec3(-1, 2, -1), vec3(-1, 0, 0));
    addQuad(o, vec3(-1, 2, 1), vec3(1, 2, 1), vec3(1, 2, -1), vec3(-1, 2, -1), vec3(0, 1, 0));
    return o;
}

// What the mesh renderer does for the standard material, reduced to the
// test's objects: the pass picks the variant, the settings give the view.
void drawScene(int pass, TQCameraSettings* settings)
{
    s_passes.push_back(pass);
    int base = pass & 15;
    if (base == 1) return; // the standard material has nothing forward
    int mask = base == 6 || base == 0 ? 1 : base == 5 ? 2 : 0;
    TQShader shader(TQShader::load("/tqengine/pipeline/standard.shader"));
    for (const Object& o : s_scene) {
        if (o.screenSpace != (base == 2)) continue;
        shader.bind(mask);
        if (base != 2) {
            // The user interface keeps the pipeline's state: no culling, no
            // depth test.
            TQGLState state;
            state.init();
            state.cull = false;
            state.apply();
            glViewport((int)settings->viewportOrigin.x, (int)settings->viewportOrigin.y,
                       (int)settings->viewportSize.x, (int)settings->viewportSize.y);
        }
        mat4a identity = mat4a::createIdentity();
        mat4a previous = identity;
        previous.m[12] = o.previousOffset.x;
        previous.m[13] = o.previousOffset.y;
        previous.m[14] = o.previousOffset.z;
        shader.setMat4Uniform(TQStringMap::fetchId("u_proj"), o.screenSpace ? mat4(identity) : settings->projection);
        shader.setMat4Uniform(TQStringMap::fetchId("u_view"), o.screenSpace ? identity : settings->view);
        shader.setMat4Uniform(TQStringMap::fetchId("u_model"), identity);
        shader.setMat4Uniform(TQStringMap::fetchId("u_model_prev"), previous);
        shader.setVec4Uniform(TQStringMap::fetchId("u_albedo_color"), vec4(o.albedo.x, o.albedo.y, o.albedo.z, 1.0f));
        shader.setVec3Uniform(TQStringMap::fetchId("u_emissive"), o.emissive);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        shader.setFloatAttribute(TQStringMap::fetchId("a_pos"), 3, 0, 12, o.positions.data());
        shader.setFloatAttribute(TQStringMap::fetchId("a_norm"), 3, 0, 12, o.normals.data());
        glDrawArrays(GL_TRIANGLES, 0, (GLsizei)o.positions.size());
    }
}

// The demo folder's engine assets in a folder of the test's own: start-up
// rewrites engine.config where it runs.
std::string assetFolder()
{
    static std::string dir;
    if (dir.empty()) {
        dir = std::string(TQ_BINARY_DIR) + "/pipeline-test-" + std::to_string(getpid());
        std::string assets = std::string(TQ_BINARY_DIR) + "/assets";
        std::string cmd = "mkdir -p '" + dir + "' && ln -sfn '" + assets + "/tqengine' '" + dir + "/tqengine' && cp '" +
                          assets + "/asset.db' '" + dir + "/'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    return dir;
}

TQHandle entityAt(vec3 position)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQEntity(e).setTranslation(position);
    return e;
}

float luminance(TQRGBA c)
{
    return 0.3f * c.r + 0.59f * c.g + 0.11f * c.b;
}

} // namespace

class Pipeline : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        if (!TQEngine_isInitialised()) {
            TQDriverLeakScope driver;
            tqAudioInit();
            TQEngine_init(kSide, kSide, 0, assetFolder().c_str());
            // Set once: the camera, one unit above the box top, looking down
            // at it from the front.
            TQHandle e = entityAt(vec3(0.0f, 3.5f, 7.0f));
            TQEntity(e).setRotation(quat4::axisAngle(vec3(1.0f, 0.0f, 0.0f), -0.4f));
            s_camera = TQCamera::create(e);
            TQCamera c(s_camera);
            c.setNear(0.5f);
            c.setFar(60.0f);
            c.setPerspectiveFrustum2(1.0f, 0.9f);
            c.setActive(true);
            s_first_clear_colour = TQ3DSurface(s_window).imp()->clearColor;
        }
        m_calls = TQPipeline_calls;
        TQPipeline_calls.meshPass = drawScene;
        s_scene = {ground(vec3(0.5f, 0.5f, 0.5f)), box(vec3(0.8f, 0.4f, 0.2f))};
        s_passes.clear();
        TQEngine_setAmbientColor(0.5f, 0.5f, 0.5f);
        TQEngine_setFogHeightEnabled(false);
        for (int flag : {1, 2, 32, 64, 512, 2048, 4096, 8192}) TQEngine_setFlag(flag, false);
        TQCamera(TQCamera::getActive()).setBloomIntensity(0.125f);
        TQ3DTexture::assign(&s_cursor.texture, TQHandle::null);
    }
    void TearDown() override
    {
        TQPipeline_calls = m_calls;
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        TQGLTest::TearDown();
    }

    // One update and its render, read back from the window.
    TQImage frame()
    {
        TQEngine_update(1.0 / 60.0);
        TQEngine_render();
        return tqReadFramebuffer();
    }
    // Where a world point lands in the window, in pixels from the bottom-left.
    static vec2 screenOf(vec3 world)
    {
        TQCamera c(TQCamera::getActive());
        vec4 clip = c.getProjectionMatrix() * (c.getViewMatrix() * vec4(world.x, world.y, world.z, 1.0f));
        return vec2((clip.x / clip.w * 0.5f + 0.5f) * kSide, (clip.y / clip.w * 0.5f + 0.5f) * kSide);
    }
    // The window pixel a world point lands on.
    static TQRGBA at(const TQImage& img, vec3 world)
    {
        vec2 s = screenOf(world);
        int x = (int)s.x, y = (int)s.y;
        EXPECT_TRUE(x >= 0 && x < kSide && y >= 0 && y < kSide) << x << ", " << y;
        return img.at(std::min(std::max(x, 0), kSide - 1), std::min(std::max(y, 0), kSide - 1));
    }
    static TQHandle s_camera;
    // The window's clear colour right after start-up in this process; -1
    // when another test of the process started the engine.
    static vec4 s_first_clear_colour;
    TQPipelineCalls m_calls;
};

TQHandle Pipeline::s_camera;
vec4 Pipeline::s_first_clear_colour(-1.0f, -1.0f, -1.0f, -1.0f);

TEST_F(Pipeline, TheBoxShowsItsAlbedoTimesTheAmbientLightAndTheCreaseIsDarker)
{
    TQImage img = frame();
    TQRGBA face = at(img, vec3(0.0f, 1.5f, 1.0f));
    // (0.8, 0.4, 0.2) x 0.5 in the open middle of the front face.
    EXPECT_NEAR(face.r, 102, 10) << face;
    EXPECT_NEAR(face.g, 51, 8) << face;
    EXPECT_NEAR(face.b, 25, 8) << face;
    TQRGBA open = at(img, vec3(1.8f, 0.0f, 3.0f));
    EXPECT_NEAR(open.r, 64, 10) << open;
    TQRGBA crease = at(img, vec3(0.0f, 0.0f, 1.05f));
    EXPECT_LT(luminance(crease), 0.85f * luminance(open)) << crease << " against " << open;
}

TEST_F(Pipeline, TheAmbientColourIsLoggedAndClearsTheIndirectLight)
{
    testing::internal::CaptureStdout();
    TQEngine_setAmbientColor(0.25f, 0.5f, 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TQEngine_setAmbientColor vec3: 0.250000, 0.500000, 1.000000\n");
    frame();
    TQImage gi = tqReadTexture(GL_TEXTURE_2D, TQ3DTexture(TQ3DSurface(s_gi_surface_h).getColorTexture(0)).getGLHandle(),
                               GL_TEXTURE_2D, 0);
    EXPECT_TRUE(tqImageIs(gi, TQRGBA{64, 128, 255, 255}, 1));
}

// A light probe lit by a white sky and ground adds its light inside its
// volume (the box's face), not outside it (the open ground) and not with
// flag 64.
TEST_F(Pipeline, ALightProbeBrightensItsVolumeUnlessSwitchedOff)
{
    TQLightProbe probe(TQLightProbe::create(entityAt(vec3(0.0f, 1.5f, 1.5f))));
    probe.setSampleMode(TQLightProbe::SAMPLE_SKY_GROUND);
    probe.setSkyColor(vec3(1.0f, 1.0f, 1.0f));
    probe.setGroundColor(vec3(1.0f, 1.0f, 1.0f));
    probe.setRadius(1.0f);
    probe.setIntensity(1.0f);
    frame();
    TQImage lit = frame();
    TQEngine_setFlag(64, true);
    TQImage off = frame();
    vec3 face(0.0f, 1.5f, 1.0f), open(1.8f, 0.0f, 3.0f);
    EXPECT_GT(luminance(at(lit, face)), luminance(at(off, face)) + 10.0f) << at(lit, face) << at(off, face);
    EXPECT_NEAR(luminance(at(lit, open)), luminance(at(off, open)), 2.0f);
    EXPECT_NEAR(at(off, face).r, 102, 10) << "the ambient light stays";
}

// A point light in front of the box adds its light to the face; flag 32
// leaves the dynamic lights out.
TEST_F(Pipeline, APointLightLightsTheBoxUnlessSwitchedOff)
{
    TQLight light(TQLight::create(entityAt(vec3(0.0f, 1.5f, 2.5f))));
    light.setType(TQLight::POINT);
    light.setColor(vec3(1.0f, 1.0f, 1.0f));
    light.setIntensity(1.0f);
    light.setRadius(4.0f);
    vec3 face(0.0f, 1.5f, 1.0f);
    TQRGBA lit = at(frame(), face);
    TQEngine_setFlag(32, true);
    TQRGBA off = at(frame(), face);
    EXPECT_GT(luminance(lit), luminance(off) + 10.0f) << lit << off;
    EXPECT_NEAR(off.r, 102, 10) << off;
}

// An active lighting volume adds its light to the frame through the
// indirect light: both volume surfaces start full of light, and the frame's
// propagation step and screen pass carry it onto the box.
TEST_F(Pipeline, AnActiveLightingVolumeLightsTheBox)
{
    vec3 face(0.0f, 1.5f, 1.0f);
    TQRGBA off = at(frame(), face);
    std::ifstream in(TQ_BINARY_DIR "/fixtures/lpv/cells.lpv", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    TQResourceFile::override("/pipeline-test.lpv", &bytes[0], (int)bytes.size());
    TQLightingVolume(TQLightingVolume::create(entityAt(vec3(0.0f, 0.0f, 0.0f))))
        .setVolume(TQLPVAsset::load("/pipeline-test.lpv"));
    for (TQHandle b : TQLightingVolume::s_buffers) {
        TQ3DSurface s(b);
        s.setClearColor(vec4(20.0f, 0.0f, 0.0f, 0.0f));
        s.bind(true);
        s.setClearColor(vec4(0.0f, 0.0f, 0.0f, 0.0f));
    }
    TQRGBA lit = at(frame(), face);
    EXPECT_GT(luminance(lit), luminance(off) + 10.0f) << lit << off;
}

namespace {

// The test's scene, then what the mesh renderer itself holds (the particles'
// quads and billboards).
void (*s_renderer_pass)(int pass, TQCameraSettings* settings) = nullptr;
void drawSceneAndRenderers(int pass, TQCameraSettings* settings)
{
    drawScene(pass, settings);
    s_renderer_pass(pass, settings);
}

} // namespace

// An emitter's quads (through its sibling renderer, with a material on its
// entity) and an Unlit particle system's billboards (injected into the mesh
// renderer's passes), each a square of side 1 facing the camera in front of
// the scene: the inside of each square shows its colour, and every pixel
// away from both is as in the frame without them.
TEST_F(Pipeline, AnEmittersQuadsAndAnUnlitSystemsBillboardsShowInTheirColour)
{
    s_renderer_pass = m_calls.meshPass;
    TQPipeline_calls.meshPass = drawSceneAndRenderers;
    TQImage without = frame();

    const vec3 green(0.1f, 0.6f, 0.1f), red(0.6f, 0.1f, 0.1f);
    const vec3 left(-1.8f, 1.5f, 2.5f), right(1.8f, 1.5f, 2.5f);
    TQHandle emitterEntity = entityAt(left);
    TQParticleEmitter emitter(TQParticleEmitter::create(emitterEntity));
    emitter.setLife(100, 100);
    emitter.setStartScale(5, 5); // half-size 0.5
    emitter.setEndScale(5, 5);
    emitter.setMinStartColor(green);
    emitter.setMaxStartColor(green);
    emitter.setMinEndColor(green);
    emitter.setMaxEndColor(green);
    emitter.emitAt(1, 0, 0, 0);
    TQMaterial quads(TQMaterial::create(emitterEntity));
    quads.setShader(TQShader::load("/tqengine/pipeline/particles2.simple.shader"));
    quads.setTexture(TQStringMap::fetchId("t_color"), TQ3DTexture::load("/tqengine/white.png"), 0, 0);
    quads.setLayer(6);
    quads.setBlendMode(1);
    quads.setDepthMode(1);
    quads.setFlag(TQMaterialImp::FLAG_TWO_SIDED, 1);

    TQParticleSystem system(TQParticleSystem::create(entityAt(right)));
    system.setProperty("gr_renderer_shader", "Unlit");
    system.setProperty("start_speed", tqfc::constant(0).c_str());
    system.setProperty("start_lifetime", tqfc::constant(100).c_str());
    system.setProperty("start_color", tqfc::gradient(5, {{red.x, red.y, red.z, 0}}, {{1, 0}}).c_str());
    system.setRate(0);
    system.play();
    system.emit(1);
    frame();
    TQImage with = frame();
    ASSERT_EQ(system.getNumParticles(), 1);

    // Each square's corners on screen: its centre plus or minus half the
    // camera's right and up.
    mat4a eye = invert(TQCamera(TQCamera::getActive()).getViewMatrix());
    vec3 halfRight = normalize(vec3(eye.m[0], eye.m[1], eye.m[2])) * 0.5f;
    vec3 halfUp = normalize(vec3(eye.m[4], eye.m[5], eye.m[6])) * 0.5f;
    struct Square {
        vec2 lo, hi;
        TQRGBA colour;
    };
    auto square = [&](vec3 centre, vec3 c) {
        Square q{vec2(1e9f, 1e9f), vec2(-1e9f, -1e9f),
                 TQRGBA{(uint8_t)(c.x * 255), (uint8_t)(c.y * 255), (uint8_t)(c.z * 255), 255}};
        for (float sx : {-1.0f, 1.0f})
            for (float sy : {-1.0f, 1.0f}) {
                vec2 p = screenOf(centre + halfRight * sx + halfUp * sy);
                q.lo = vec2(std::min(q.lo.x, p.x), std::min(q.lo.y, p.y));
                q.hi = vec2(std::max(q.hi.x, p.x), std::max(q.hi.y, p.y));
            }
        EXPECT_GT(q.hi.x - q.lo.x, 6.0f) << "a square of a few pixels at least";
        return q;
    };
    const Square squares[] = {square(left, green), square(right, red)};
    // The expected frame: the square's colour well inside it, the frame
    // without particles well outside, whatever was drawn along the edges.
    TQImage expected = without;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            float px = x + 0.5f, py = y + 0.5f;
            for (const Square& q : squares) {
                auto within = [&](float margin) {
                    return px > q.lo.x + margin && px < q.hi.x - margin && py > q.lo.y + margin &&
                           py < q.hi.y - margin;
                };
                if (within(1.5f)) expected.set(x, y, q.colour);
                else if (within(-2.0f)) expected.set(x, y, with.at(x, y));
            }
        }
    EXPECT_TRUE(tqImageNear(with, expected, 12));
}

// The debug tiles' corners, in clip space.
TEST(PipelineQuads, TileCorners)
{
    struct Case {
        int row, column, columns;
        vec2 o1, o2;
    };
    const Case cases[] = {
        {0, 0, 1, vec2(0.6f, 1.0f), vec2(1.0f, 0.8f)},
        {6, 1, 2, vec2(0.8f, -0.2f), vec2(1.0f, -0.4f)},
        {9, 0, 1, vec2(0.6f, -0.8f), vec2(1.0f, -1.0f)},
    };
    for (const Case& c : cases) {
        vec2 a = O1(c.row, c.column, c.columns), b = O2(c.row, c.column, c.columns);
        EXPECT_NEAR(a.x, c.o1.x, 1e-6f) << c.row;
        EXPECT_NEAR(a.y, c.o1.y, 1e-6f) << c.row;
        EXPECT_NEAR(b.x, c.o2.x, 1e-6f) << c.row;
        EXPECT_NEAR(b.y, c.o2.y, 1e-6f) << c.row;
    }
}

// The window clears to (0.25, 0, 0) until the first bloom resolve and to
// (0, 0.25, 0) afterwards; the cursor setter holds the texture at its path.
TEST_F(Pipeline, TheResolveMarksTheWindowsClearColourAndTheCursorIsSetByPath)
{
    if (s_first_clear_colour.x >= 0.0f) {
        EXPECT_EQ(s_first_clear_colour.x, 0.25f);
        EXPECT_EQ(s_first_clear_colour.y, 0.0f);
    }
    frame();
    vec4 after = TQ3DSurface(s_window).imp()->clearColor;
    EXPECT_EQ(after.x, 0.0f);
    EXPECT_EQ(after.y, 0.25f);
    TQEngine_setCursor("/tqengine/white.png", 3, 4);
    EXPECT_EQ(s_cursor.texture, TQ3DTexture::load("/tqengine/white.png"));
    EXPECT_EQ(s_cursor.hotX, 3);
    EXPECT_EQ(s_cursor.hotY, 4);
}

TEST_F(Pipeline, HeightFogTintsWhatLiesBelowItsUpperHeight)
{
    // Dim enough to stay below the bloom threshold.
    TQEngine_setFogHeightColor(vec3(0.0f, 0.0f, 0.4f));
    TQEngine_setFogHeightMinY(0.0f);
    TQEngine_setFogHeightMaxY(0.5f);
    struct Case {
        bool enabled;
        bool flag2048;
        bool tinted;
    };
    for (Case c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}}) {
        TQEngine_setFogHeightEnabled(c.enabled);
        TQEngine_setFlag(2048, c.flag2048);
        TQImage img = frame();
        TQRGBA low = at(img, vec3(1.8f, 0.0f, 3.0f)), high = at(img, vec3(0.0f, 1.5f, 1.0f));
        if (c.tinted) {
            EXPECT_EQ(low, (TQRGBA{0, 0, 102, 255})) << "below the fog's floor";
        } else {
            EXPECT_NEAR(low.r, 64, 10) << c.enabled << c.flag2048;
            EXPECT_NEAR(low.b, 64, 10) << c.enabled << c.flag2048;
        }
        EXPECT_NEAR(high.r, 102, 10) << "above the fog " << c.enabled << c.flag2048;
        EXPECT_NEAR(high.b, 25, 8) << "above the fog " << c.enabled << c.flag2048;
    }
}

TEST_F(Pipeline, AnEmissiveQuadBleedsLightAroundItUnlessTheIntensityIs0)
{
    Object glow;
    glow.emissive = vec3(1.0f, 1.0f, 1.0f);
    addQuad(glow, vec3(-0.3f, 1.2f, 1.01f), vec3(0.3f, 1.2f, 1.01f), vec3(0.3f, 1.8f, 1.01f),
            vec3(-0.3f, 1.8f, 1.01f), vec3(0, 0, 1));
    s_scene = {glow};
    TQEngine_setAmbientColor(0.0f, 0.0f, 0.0f);
    vec3 beside(0.5f, 1.5f, 1.01f);
    TQImage bloom = frame();
    EXPECT_EQ(at(bloom, vec3(0.0f, 1.5f, 1.01f)), (TQRGBA{255, 255, 255, 255}));
    TQCamera(TQCamera::getActive()).setBloomIntensity(0.0f);
    TQImage none = frame();
    EXPECT_LE(at(none, beside).g, 1);
    EXPECT_GE(at(bloom, beside).g, 4) << at(bloom, beside);
}

TEST_F(Pipeline, AClockwiseScreenSpaceMeshShowsOverEverything)
{
    Object ui;
    ui.screenSpace = true;
    ui.albedo = vec3(1.0f, 0.0f, 0.0f);
    // Clockwise as seen: top-left, top-right, bottom-right, bottom-left.
    addQuad(ui, vec3(-0.5f, 0.5f, 0.9f), vec3(0.5f, 0.5f, 0.9f), vec3(0.5f, -0.5f, 0.9f), vec3(-0.5f, -0.5f, 0.9f),
            vec3(0, 0, 1));
    s_scene.push_back(ui);
    TQImage img = frame();
    EXPECT_EQ(img.at(kSide / 2, kSide / 2), (TQRGBA{255, 0, 0, 255}));
    EXPECT_FALSE(img.at(2, 2) == (TQRGBA{255, 0, 0, 255}));
}

TEST_F(Pipeline, TheCursorsHotSpotLiesUnderThePointer)
{
    // An 8 x 8 cursor, transparent but for its hot spot at (5, 3) from the
    // top-left.
    std::vector<uint8_t> texels(8 * 8 * 4, 0);
    uint8_t* hot = &texels[(3 * 8 + 5) * 4];
    hot[1] = 255;
    hot[3] = 255;
    TQ3DTexture::assign(&s_cursor.texture, TQ3DTexture::create2DWithData(8, 8, 65 | TQ3DTexture::NEAREST, texels.data()));
    s_cursor.hotX = 5;
    s_cursor.hotY = 3;
    TQEngine_update(1.0 / 60.0);
    TQInput::setMousePosition(20, 30);
    TQEngine_render();
    TQImage img = tqReadFramebuffer();
    int greens = 0;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++)
            if (img.at(x, y) == (TQRGBA{0, 255, 0, 255})) greens++;
    EXPECT_EQ(img.at(20, kSide - 1 - 30), (TQRGBA{0, 255, 0, 255}));
    EXPECT_EQ(greens, 1);
}

// Each editor overlay shows with its flags only: the texture tiles (2 with
// 1), the thread profile (8192), the glyph atlas (4096).
TEST_F(Pipeline, TheEditorOverlaysShowOnlyWithTheirFlags)
{
    TQImage plain = frame();
    auto differs = [&](const TQImage& img, int x, int yFromTop) {
        TQRGBA a = img.at(x, kSide - 1 - yFromTop), b = plain.at(x, kSide - 1 - yFromTop);
        return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 24;
    };
    TQEngine_setFlag(2, true);
    EXPECT_FALSE(differs(frame(), 58, 2)) << "tiles need the editor flag too";
    TQEngine_setFlag(1, true);
    TQEngine_setFlag(4, false); // no ground grid
    TQImage tiles = frame();
    EXPECT_TRUE(differs(tiles, 58, 2)) << "the depth tile";
    EXPECT_FALSE(differs(tiles, 20, 40)) << "left of the tiles";
    TQEngine_setFlag(2, false);
    TQEngine_setFlag(1, false);
    TQEngine_setFlag(4, true);

    TQEngine_setFlag(8192, true);
    TQImage threads = frame();
    EXPECT_EQ(threads.at(8, kSide - 1 - 4), (TQRGBA{255, 255, 255, 255})) << "the 30 ms bar";
    TQEngine_setFlag(8192, false);
    EXPECT_FALSE(differs(frame(), 8, 4));
}

// A video's texture row 0 is the top of its picture; its tile shows it
// upright, red above blue.
TEST_F(Pipeline, TheVideoTileShowsThePictureUpright)
{
    std::vector<uint8_t> rows(4 * 4 * 3);
    for (int i = 0; i < 16; i++) {
        bool top = i / 4 < 2;
        rows[i * 3 + 0] = top ? 255 : 0;
        rows[i * 3 + 2] = top ? 0 : 255;
    }
    TQHandle picture = TQ3DTexture::create2DWithData(4, 4, 49 | TQ3DTexture::NEAREST, rows.data());
    TQ3DTexture::assign(&TQVideo::s_texture, picture);
    TQEngine_setFlag(1, true);
    TQEngine_setFlag(2, true);
    TQEngine_setFlag(4, false);
    TQImage img = frame();
    TQEngine_setFlag(4, true);
    TQ3DTexture::assign(&TQVideo::s_texture, TQHandle::null);
    // Row 9 of the tiles: the bottom tenth of the window, 58 to 63 from the top.
    TQRGBA upper = img.at(60, kSide - 1 - 58), lower = img.at(60, kSide - 1 - 63);
    EXPECT_GT(upper.r, 200) << upper;
    EXPECT_LT(upper.b, 50) << upper;
    EXPECT_GT(lower.b, 200) << lower;
    EXPECT_LT(lower.r, 50) << lower;
}

// Captures draw the pre-pass, the mini g-buffer and the accumulation into
// the caller's viewport, with white occlusion and black indirect light, and
// leave the main view's other surfaces as they were.
TEST_F(Pipeline, ACaptureDrawsIntoItsViewportAndLeavesTheMainViewAlone)
{
    Object glow;
    glow.emissive = vec3(0.0f, 1.0f, 0.0f);
    glow.albedo = vec3(1.0f, 1.0f, 1.0f);
    addQuad(glow, vec3(-30, -30, -5), vec3(30, -30, -5), vec3(30, 30, -5), vec3(-30, 30, -5), vec3(0, 0, 1));
    s_scene.push_back(glow);
    frame();
    auto read = [](TQHandle surface) {
        return tqReadTexture(GL_TEXTURE_2D, TQ3DTexture(TQ3DSurface(surface).getColorTexture(0)).getGLHandle(),
                             GL_TEXTURE_2D, 0);
    };
    const TQHandle untouched[] = {s_ssao_surface_h, s_gi_surface_h, s_render_surface[0], s_render_surface[1]};
    std::vector<TQImage> before;
    for (TQHandle s : untouched) before.push_back(read(s));
    TQImage albedo = tqReadTexture(GL_TEXTURE_2D, TQ3DTexture(TQ3DSurface(s_gbuffer).getColorTexture(1)).getGLHandle(),
                                   GL_TEXTURE_2D, 0);

    TQHandle target = TQ3DSurface::create(32, 32, 0x400622);
    TQ3DSurface(target).setClearColor(vec3(1.0f, 0.0f, 0.0f));
    for (int mode : {1, 2}) {
        TQCameraSettings settings;
        settings.init();
        TQCamera c(TQCamera::getActive());
        settings.view = c.getViewMatrix();
        settings.projection = c.getProjectionMatrix();
        settings.viewportOrigin = vec2(8.0f, 8.0f);
        settings.viewportSize = vec2(16.0f, 16.0f);
        s_passes.clear();
        TQEngine_renderToSurface(target, mode, settings, nullptr);
        std::vector<int> passes = {6 + (mode == 1 ? 32 : 16), 5 + (mode == 1 ? 32 : 16)};
        EXPECT_EQ(s_passes, passes);
        EXPECT_EQ(settings.depthTexture, TQ3DSurface(s_gbuffer_mini).getDepthTexture());
        TQImage out = read(target);
        EXPECT_EQ(out.at(2, 2), (TQRGBA{255, 0, 0, 255})) << "outside the viewport";
        // The ground and box give nothing without indirect light; the
        // emissive wall behind them shows.
        EXPECT_EQ(out.at(16, 22), (TQRGBA{0, 255, 0, 255})) << "the wall, inside the viewport";
    }
    for (size_t i = 0; i < before.size(); i++) EXPECT_TRUE(tqImageNear(read(untouched[i]), before[i], 0)) << i;
    EXPECT_TRUE(tqImageNear(tqReadTexture(GL_TEXTURE_2D,
                                          TQ3DTexture(TQ3DSurface(s_gbuffer).getColorTexture(1)).getGLHandle(),
                                          GL_TEXTURE_2D, 0),
                            albedo, 0));
}

TEST_F(Pipeline, EachCompletedUpdateAllowsOneRenderWithItsLabelsInOrder)
{
    TQEngine_update(1.0 / 60.0);
    int renders = TQFLS_counters().renders;
    TQEngine_render();
    TQEngine_render();
    EXPECT_EQ(TQFLS_counters().renders, renders + 1);
    EXPECT_EQ(s_passes, (std::vector<int>{6, 5, 1, 2}));

    std::vector<std::string> labels;
    std::string skinning, shadows;
    for (int i = 0; i < TQ_FLS_SLOTS && TQFLS_row(i).key; i++) {
        std::string key = TQFLS_row(i).key;
        if (key.rfind("RENDER", 0) == 0 || key == "GLOBAL-FOG") labels.push_back(key);
        if (key == "RENDER-SKINNING") skinning = TQFLS_row(i).note;
        if (key == "RENDER-SHADOW JOBS") shadows = TQFLS_row(i).note;
    }
    const std::vector<std::string> expected = {
        "RENDER-A",          "RENDER-PS-OLD",         "RENDER-PS-NEW",   "RENDER-SKINNING",
        "RENDER-SHADOW JOBS", "RENDER-SPLAT",          "RENDER-D",        "RENDER-E",
        "RENDER-DEPTH PREPASS", "RENDER-GEOMETRY",     "RENDER-SSAO",     "RENDER-LIGHT PROBES",
        "RENDER-DYNAMIC LIGHTS", "GLOBAL-FOG",         "RENDER-LINEAR-DEPTH", "RENDER-HEAT-BUFFER",
        "RENDER-FORWARD",    "RENDER-OUTLINE",        "RENDER-BLOOM",    "RENDER-UI"};
    EXPECT_EQ(labels, expected);
    // The mesh renderer's four counters, whatever components made renderers.
    EXPECT_TRUE(std::regex_match(skinning, std::regex("S: [0-9]+ R: [0-9]+ sX: [0-9]+ rX: [0-9]+"))) << skinning;
    EXPECT_EQ(shadows, "active: 0");
}

// The window surface follows the framebuffer the host has bound.
TEST_F(Pipeline, AHostFramebufferObjectReceivesTheFrame)
{
    GLuint fbo = 0, colour = 0, depth = 0;
    glGenFramebuffers(1, &fbo);
    glGenRenderbuffers(1, &colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSide, kSide);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kSide, kSide);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    TQEngine_update(1.0 / 60.0);
    TQEngine_render();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    TQImage img = tqReadFramebuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteRenderbuffers(1, &colour);
    glDeleteRenderbuffers(1, &depth);
    EXPECT_NEAR(at(img, vec3(0.0f, 1.5f, 1.0f)).r, 102, 10);
    // The next frame goes back to the window.
    EXPECT_NEAR(at(frame(), vec3(0.0f, 1.5f, 1.0f)).r, 102, 10);
}

// Sides below 16 would make bloom levels of no pixels, and below 2 a
// half-size surface of none: every derived size is at least 1.
TEST_F(Pipeline, TinyRenderSizesRender)
{
    for (vec2 size : {vec2(1, 1), vec2(15, 9), vec2(kSide, kSide)}) {
        TQEngine_resize((int)size.x, (int)size.y);
        TQEngine_update(1.0 / 60.0);
        TQEngine_render();
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        for (TQHandle level : s_bloom_tex_array) {
            EXPECT_GE(TQ3DSurface(level).getWidth(), 1);
            EXPECT_GE(TQ3DSurface(level).getHeight(), 1);
        }
        EXPECT_EQ(TQ3DSurface(s_bloom_tex_array[4]).getWidth(), std::max(1, (int)size.x >> 4));
        EXPECT_EQ(TQ3DSurface(s_half_particles_surface_h).getHeight(), std::max(1, (int)size.y / 2));
        EXPECT_EQ(TQ3DSurface(s_gbuffer_mini).getWidth(), 128);
    }
    EXPECT_NEAR(at(frame(), vec3(0.0f, 1.5f, 1.0f)).r, 102, 10);
}

// The motion blur divides by the simulation step: a step of 0 blurs nothing
// instead of filling the scene with infinities.
TEST_F(Pipeline, AZeroSimulationStepGivesNoMotionBlur)
{
    s_scene[1].previousOffset = vec3(0.5f, 0.0f, 0.0f);
    float saved = TQMeshRenderer::s_elapsed_time;
    for (float elapsed : {0.0f, 1.0f / 60.0f}) {
        TQMeshRenderer::s_elapsed_time = elapsed;
        TQEngine_update(1.0 / 60.0);
        TQEngine_render();
        GLuint name = TQ3DTexture(TQ3DSurface(s_render_surface[0]).getColorTexture(0)).getGLHandle();
        std::vector<float> texels(kSide * kSide * 4);
        glBindTexture(GL_TEXTURE_2D, name);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        int bad = 0;
        for (float v : texels) bad += !std::isfinite(v);
        EXPECT_EQ(bad, 0) << "elapsed " << elapsed;
    }
    TQMeshRenderer::s_elapsed_time = saved;
}
