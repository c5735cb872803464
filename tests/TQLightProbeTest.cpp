// Light probes under Xvfb: the capture atlas and SH target for real, the
// projection pass read back against a CPU sum, real sky-ground captures, and
// the table's rules. Captures of the scene go through the frame pipeline's
// stand-in, which binds the target and the viewport; these tests paint what
// the scene would be through its hook, with fixed-function GL and the
// capture's own matrices, so the face cameras are what is tested.

#include "TQLightProbe.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCameraSettings.h"
#include "TQEngine.h"
#include "TQEntity.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQSphericalHarmonics.h"
#include "TQStringMap.h"
#include "support/TQGLTestSupport.h"
#include "support/TQRenderWorld.h"
#include "support/TQWorldTestSupport.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const std::string kAssets = std::string(TQ_BINARY_DIR) + "/assets";

struct Capture {
    int type;
    uint8_t skipShadowJobs;
    vec2 origin;
    vec3 eye;
};

std::vector<Capture> s_captures;
std::function<void(const TQCameraSettings&)> s_paint;

void recordCapture(TQHandle, int type, TQCameraSettings& settings)
{
    mat4a camera = invert(settings.view);
    s_captures.push_back(Capture{type, settings.skipShadowJobs, settings.viewportOrigin,
                                 vec3(camera[12], camera[13], camera[14])});
    if (s_paint) s_paint(settings);
}

// Fixed-function drawing with the capture's matrices: six quads of the box
// [-1, 1]^3 around the eye, each vertex coloured by colour(corner).
void paintBox(const TQCameraSettings& settings, vec3 (*colour)(const vec3& corner, int face))
{
    static const int kFaces[6][4][3] = {
        {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},     {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}},
        {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},     {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},     {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}},
    };
    mat4a camera = invert(settings.view);
    vec3 eye(camera[12], camera[13], camera[14]);
    glUseProgram(0);
    glActiveTexture(GL_TEXTURE0);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_TEXTURE_CUBE_MAP);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(settings.projection.data());
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(settings.view.data());
    glBegin(GL_QUADS);
    for (int f = 0; f < 6; f++) {
        for (int k = 0; k < 4; k++) {
            vec3 corner((float)kFaces[f][k][0], (float)kFaces[f][k][1], (float)kFaces[f][k][2]);
            vec3 c = colour(corner, f);
            glColor4f(c.x, c.y, c.z, 1.0f);
            vec3 p = eye + corner;
            glVertex3f(p.x, p.y, p.z);
        }
    }
    glEnd();
    ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

std::vector<float> readTexture(TQHandle texture, GLenum target, GLenum format, int components)
{
    TQ3DTexture t(texture);
    int w = t.getWidth(), h = t.getHeight();
    std::vector<float> texels((size_t)w * h * components);
    glBindTexture(target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP, t.getGLHandle());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(target, 0, format, GL_FLOAT, texels.data());
    glBindTexture(target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP, 0);
    return texels;
}

// Slot s's nine RGB coefficients as the SH texture holds them.
std::vector<float> shRow(int slot)
{
    std::vector<float> all = readTexture(TQLightProbe::getSHTexture(), GL_TEXTURE_2D, GL_RGB, 3);
    return std::vector<float>(all.begin() + slot * 48, all.begin() + slot * 48 + 27);
}

class TQLightProbeTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        tqInitRenderWorld(kAssets);
        TQMesh::init();
        TQLightProbe::init();
        s_captures.clear();
        s_paint = nullptr;
        TQEngine_renderToSurfaceHook = recordCapture;
    }
    void TearDown() override
    {
        TQEngine_renderToSurfaceHook = nullptr;
        EXPECT_EQ(TQLightProbe::check(), nullptr);
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        TQResourceFile::setAssetFolder(nullptr);
        TQGLTest::TearDown();
    }

    TQHandle probeAt(const vec3& position, TQHandle* entity = nullptr)
    {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(position);
        if (entity) *entity = e;
        return TQLightProbe::create(e);
    }
    // One frame: entity transforms, the probe update, the probe render.
    void frame()
    {
        tqEntityUpdate();
        TQLightProbe::update();
        ASSERT_EQ(TQLightProbe::check(), nullptr);
        TQLightProbe::render(mat4a::createIdentity(), 0.25f);
    }
    static TQLightProbeImp& rec(TQHandle h) { return *TQLightProbe(h).imp(); }
};

// ---------------------------------------------------------------- projection

TEST_F(TQLightProbeTest, UniformRadianceProjectsOntoTheFirstCoefficient)
{
    s_paint = [](const TQCameraSettings& s) {
        paintBox(s, [](const vec3&, int) { return vec3(1.0f); });
    };
    TQHandle probe = probeAt(vec3(3.0f, 0.0f, 0.0f));
    frame();
    ASSERT_EQ(s_captures.size(), 6u);
    for (const Capture& c : s_captures) {
        EXPECT_EQ(c.type, 2);              // a mode-0 probe sees the static scene
        EXPECT_EQ(c.skipShadowJobs, 1);    // the frame's shadow maps stay as they are
        EXPECT_EQ(c.eye.x, 3.0f);
        EXPECT_EQ(c.origin.y, 0.0f);
    }
    EXPECT_EQ(rec(probe).shSlot, 0);
    EXPECT_EQ(TQLightProbe(probe).getUV().y, 0.5f / 512);
    EXPECT_EQ(TQLightProbe::getDiffuseLightProbe(vec3(-100.0f)), 0.0009765625f);

    std::vector<float> row = shRow(0);
    for (int i = 0; i < 9; i++)
        for (int ch = 0; ch < 3; ch++)
            EXPECT_NEAR(row[i * 3 + ch], i == 0 ? 100.0f : 0.0f, i == 0 ? 0.5f : 0.05f)
                << "coefficient " << i << " channel " << ch;
    // Rows of slots never captured come out of cleared tiles.
    std::vector<float> next = shRow(1);
    for (float v : next)
        EXPECT_EQ(v, 0.0f);
}

// Light from +x in red, +y in green and +z in blue: each channel's band-1
// terms point along its own axis, so the capture cameras look where the
// weights say each atlas tile looks. The whole row also matches a CPU sum of
// the read-back atlas times the weights.
TEST_F(TQLightProbeTest, FaceColoursGiveBandOneSignsAlongTheFaces)
{
    s_paint = [](const TQCameraSettings& s) {
        paintBox(s, [](const vec3&, int face) {
            return face == 0 ? vec3(1, 0, 0) : face == 2 ? vec3(0, 1, 0) : face == 4 ? vec3(0, 0, 1) : vec3(0.0f);
        });
    };
    probeAt(vec3(0.0f));
    frame();
    std::vector<float> row = shRow(0);
    auto c = [&](int i, int ch) { return row[i * 3 + ch]; };
    // Coefficients 1, 2, 3 follow y, z, x (their constants are folded in).
    EXPECT_GT(c(3, 0), 10.0f);
    EXPECT_GT(c(1, 1), 10.0f);
    EXPECT_GT(c(2, 2), 10.0f);
    for (int ch = 0; ch < 3; ch++) {
        EXPECT_NEAR(c(0, ch), 100.0f / 6.0f, 0.2f);
        for (int i = 1; i <= 3; i++)
            if (!((i == 3 && ch == 0) || (i == 1 && ch == 1) || (i == 2 && ch == 2))) {
                EXPECT_NEAR(c(i, ch), 0.0f, 0.05f) << "coefficient " << i << " channel " << ch;
            }
    }

    std::vector<float> atlas = readTexture(TQLightProbe::getCubeMapTexture(), GL_TEXTURE_2D, GL_RGBA, 4);
    for (int i = 0; i < 9; i++) {
        int l = TQSphericalHarmonics::BAND_TO_LM[i][0], m = TQSphericalHarmonics::BAND_TO_LM[i][1];
        double sum[3] = {0, 0, 0};
        for (int f = 0; f < 6; f++)
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    vec3 d = TQSphericalHarmonics::cubeMapTexelToNormal(8, f, x, y);
                    float basis = (float)(TQSphericalHarmonics::COEFFICIENT_SCALE[i] * TQSphericalHarmonics::sample(l, m, d));
                    double w = basis * TQSphericalHarmonics::cubeMapTexelSolidAngle(8, x, y) * 100.0;
                    const float* t = &atlas[((size_t)y * 64 + 8 * f + x) * 4];
                    for (int ch = 0; ch < 3; ch++) sum[ch] += t[ch] * (float)w;
                }
        for (int ch = 0; ch < 3; ch++)
            EXPECT_NEAR(c(i, ch), sum[ch], 1e-3 + 1e-4 * std::fabs(sum[ch])) << "coefficient " << i;
    }
}

TEST_F(TQLightProbeTest, SkyGroundProbeSeesSkyAboveAndGroundBelow)
{
    TQHandle probe = probeAt(vec3(5.0f, 2.0f, 0.0f));
    TQLightProbe p(probe);
    p.setSampleMode(TQLightProbe::SAMPLE_SKY_GROUND);
    p.setSkyColor(vec3(0.0f, 0.0f, 1.0f));
    p.setGroundColor(vec3(1.0f, 0.0f, 0.0f));
    frame();
    EXPECT_TRUE(s_captures.empty()); // drawn by the probe itself
    std::vector<float> row = shRow(rec(probe).shSlot);
    // Half the sphere each: about 50 in coefficient 0; the y term (1) is
    // positive for the sky's blue and negative for the ground's red.
    EXPECT_NEAR(row[0 * 3 + 2], 50.0f, 2.0f);
    EXPECT_NEAR(row[0 * 3 + 0], 50.0f, 2.0f);
    EXPECT_GT(row[1 * 3 + 2], 20.0f);
    EXPECT_LT(row[1 * 3 + 0], -20.0f);
    EXPECT_NEAR(row[1 * 3 + 1], 0.0f, 0.01f);
    EXPECT_NEAR(row[3 * 3 + 2], 0.0f, 0.5f); // nothing along x or z
    EXPECT_NEAR(row[2 * 3 + 2], 0.0f, 0.5f);
}

// Each cube-map face holds, at texel (s, t), the direction OpenGL's cube
// lookup gives that texel: the box's corners coloured by position show it.
TEST_F(TQLightProbeTest, SpecularCaptureIsInCubeMapFaceOrientation)
{
    s_paint = [](const TQCameraSettings& s) {
        paintBox(s, [](const vec3& corner, int) { return corner * 0.5f + vec3(0.5f); });
    };
    TQHandle probe = probeAt(vec3(1.0f, 2.0f, 3.0f));
    TQLightProbe(probe).setMode(TQLightProbe::MODE_SPECULAR);
    frame();
    ASSERT_EQ(s_captures.size(), 6u);
    ASSERT_TRUE(rec(probe).ready);
    TQLightProbeProfile profile;
    ASSERT_EQ(TQLightProbe::getSpecularLightProbe(profile, vec3(0.0f)), 1);
    EXPECT_EQ(profile.cubeMap, rec(probe).cubeMap);
    EXPECT_EQ(TQLightProbe(probe).getTexture(), rec(probe).cubeMap);

    for (int f = 0; f < 6; f++) {
        std::vector<float> face = readTexture(profile.cubeMap, GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, GL_RGB, 3);
        for (int t : {8, 55})
            for (int s : {8, 55}) {
                float sc = (s + 0.5f) / 32.0f - 1.0f, tc = (t + 0.5f) / 32.0f - 1.0f;
                // The OpenGL cube-map table: major axis and (sc, tc) per face.
                vec3 d = f == 0 ? vec3(1, -tc, -sc) : f == 1 ? vec3(-1, -tc, sc) : f == 2 ? vec3(sc, 1, tc)
                       : f == 3 ? vec3(sc, -1, -tc) : f == 4 ? vec3(sc, -tc, 1) : vec3(-sc, -tc, -1);
                vec3 want = d * 0.5f + vec3(0.5f);
                const float* got = &face[((size_t)t * 64 + s) * 3];
                for (int ch = 0; ch < 3; ch++)
                    EXPECT_NEAR(got[ch], want[ch], 0.02f) << "face " << f << " texel " << s << ", " << t;
            }
    }
}

// ---------------------------------------------------------------- table rules

TEST_F(TQLightProbeTest, QueriesTakeTheNearestReadyProbeAndTheEarlierOnATie)
{
    EXPECT_EQ(TQLightProbe::getDiffuseLightProbe(vec3(0.0f)), -1.0f);
    TQLightProbeProfile profile;
    EXPECT_EQ(TQLightProbe::getSpecularLightProbe(profile, vec3(0.0f)), 0);
    EXPECT_EQ(profile.cubeMap, TQLightProbe::s_black_specular_h);

    TQHandle a = probeAt(vec3(-2.0f, 0.0f, 0.0f));
    TQHandle b = probeAt(vec3(2.0f, 0.0f, 0.0f));
    TQHandle c = probeAt(vec3(0.0f, 0.0f, 9.0f));
    frame();
    float va = (rec(a).shSlot + 0.5f) / 512, vb = (rec(b).shSlot + 0.5f) / 512, vc = (rec(c).shSlot + 0.5f) / 512;
    struct Row { vec3 at; float want; } rows[] = {
        {vec3(0.0f), va},            // equal distances: the earlier record
        {vec3(1.5f, 0.0f, 0.0f), vb},
        {vec3(0.0f, 0.0f, 8.0f), vc},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TQLightProbe::getDiffuseLightProbe(r.at), r.want);
    EXPECT_EQ(TQLightProbe::getSpecularLightProbe(profile, vec3(0.0f)), 0);
}

TEST_F(TQLightProbeTest, WhatMarksAProbeDirty)
{
    TQHandle probe = probeAt(vec3(0.0f));
    TQLightProbe p(probe);
    p.setSkyColor(vec3(0.5f));
    p.setGroundColor(vec3(0.25f));
    frame();
    ASSERT_FALSE(rec(probe).dirty);
    struct Row {
        const char* what;
        std::function<void()> change;
        bool dirty;
    } rows[] = {
        {"same sky colour", [&] { p.setSkyColor(vec3(0.5f)); }, false},
        {"same ground colour", [&] { p.setGroundColor(vec3(0.25f)); }, false},
        {"same mode", [&] { p.setMode(TQLightProbe::MODE_DIFFUSE); }, false},
        {"same sample mode", [&] { p.setSampleMode(TQLightProbe::SAMPLE_DEFAULT); }, false},
        {"intensity", [&] { p.setIntensity(3.0f); }, false},
        {"radius", [&] { p.setRadius(4.0f); }, false},
        {"other sky colour", [&] { p.setSkyColor(vec3(1.0f)); }, true},
        {"other ground colour", [&] { p.setGroundColor(vec3(1.0f)); }, true},
        {"other sample mode", [&] { p.setSampleMode(TQLightProbe::SAMPLE_SKY_GROUND); }, true},
        {"generate", [&] { p.generate(); }, true},
        {"moved", [&] { TQEntity(p.getDependency()).setTranslation(vec3(1.0f)); }, true},
    };
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        r.change();
        tqEntityUpdate();
        TQLightProbe::update();
        EXPECT_EQ(rec(probe).dirty != 0, r.dirty);
        TQLightProbe::render(mat4a::createIdentity(), 0.25f);
        EXPECT_FALSE(rec(probe).dirty);
        EXPECT_TRUE(rec(probe).ready);
    }
    EXPECT_EQ(rec(probe).intensity, 3.0f);
    EXPECT_EQ(rec(probe).radius, 4.0f);
}

// A mode change clears ready as well: the probe holds what its old mode made
// (an SH row or a cube map) and must not be offered in the new one.
TEST_F(TQLightProbeTest, AModeChangeTakesTheProbeOutOfTheQueriesUntilCaptured)
{
    TQHandle spec = probeAt(vec3(0.0f));
    TQHandle diff = probeAt(vec3(50.0f, 0.0f, 0.0f));
    TQLightProbe(spec).setMode(TQLightProbe::MODE_SPECULAR);
    frame();
    ASSERT_TRUE(rec(spec).ready && rec(diff).ready);

    TQLightProbe(spec).setMode(TQLightProbe::MODE_DIFFUSE);
    TQLightProbe(diff).setMode(TQLightProbe::MODE_SPECULAR);
    EXPECT_FALSE(rec(spec).ready);
    EXPECT_FALSE(rec(diff).ready);
    EXPECT_EQ(TQLightProbe::getDiffuseLightProbe(vec3(0.0f)), -1.0f);
    TQLightProbeProfile profile;
    EXPECT_EQ(TQLightProbe::getSpecularLightProbe(profile, vec3(50.0f, 0.0f, 0.0f)), 0);
    EXPECT_EQ(profile.cubeMap, TQLightProbe::s_black_specular_h);
    EXPECT_EQ(TQLightProbe::check(), nullptr);

    frame();
    EXPECT_EQ(TQLightProbe::getDiffuseLightProbe(vec3(0.0f)), (rec(spec).shSlot + 0.5f) / 512);
    EXPECT_EQ(TQLightProbe::getSpecularLightProbe(profile, vec3(50.0f, 0.0f, 0.0f)), 1);
}

TEST_F(TQLightProbeTest, InactiveProbesAreNotReadyAndCapturedAgainWhenBack)
{
    TQHandle entity;
    TQHandle probe = probeAt(vec3(0.0f), &entity);
    frame();
    EXPECT_EQ(TQLightProbe::s_diffuse_vertex_count, 36);
    entity.setStateSafe(TQHandle::D);
    frame();
    EXPECT_FALSE(rec(probe).ready);
    EXPECT_TRUE(rec(probe).dirty);
    EXPECT_EQ(TQLightProbe::getDiffuseLightProbe(vec3(0.0f)), -1.0f);
    EXPECT_EQ(TQLightProbe::s_diffuse_vertex_count, 0);
    s_captures.clear();
    entity.setStateSafe(TQHandle::A);
    frame();
    EXPECT_EQ(s_captures.size(), 6u);
    EXPECT_TRUE(rec(probe).ready);
    EXPECT_EQ(TQLightProbe::s_diffuse_vertex_count, 36);
}

TEST_F(TQLightProbeTest, DeletionFreesTheSlotAndTheCubeMap)
{
    TQHandle a = probeAt(vec3(0.0f));
    TQHandle b = probeAt(vec3(1.0f));
    TQLightProbe(b).setMode(TQLightProbe::MODE_SPECULAR);
    frame();
    ASSERT_EQ(rec(a).shSlot, 0);
    TQHandle cube = rec(b).cubeMap;
    ASSERT_TRUE(cube.isValid());
    a.setStateSafe(TQHandle::DE1);
    b.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 3 && TQLightProbe::s_count > 0; i++) {
        tqEntityUpdate();
        TQLightProbe::update();
    }
    EXPECT_EQ(TQLightProbe::s_count, 0);
    EXPECT_FALSE(cube.isValid()); // its only reference went with the probe
    TQHandle c = probeAt(vec3(2.0f));
    frame();
    EXPECT_EQ(rec(c).shSlot, 0);
}

TEST_F(TQLightProbeTest, CreateRefusesNonEntitiesAndThe513thProbe)
{
    std::string message;
    try {
        TQLightProbe::create(TQLightProbe::s_dynamic_specular[6]);
    } catch (const tqvm::NativeError& e) {
        message = e.message;
    }
    EXPECT_NE(message.find(" LightProbes can only be attached to entities"), std::string::npos) << message;
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    for (int i = 0; i < 512; i++)
        TQLightProbe::create(entity);
    message.clear();
    try {
        TQLightProbe::create(entity);
    } catch (const tqvm::NativeError& e) {
        message = e.message;
    }
    EXPECT_NE(message.find(" Exceeded max LightProbe count"), std::string::npos) << message;
    EXPECT_EQ(TQLightProbe::s_count, 512);
}

// The volume of a probe around the camera is closed by its cap; frames of
// ready probes, volumes and their draw allocate nothing.
TEST_F(TQLightProbeTest, FramesWithProbeVolumesAllocateNothing)
{
    for (int i = 0; i < 4; i++)
        probeAt(vec3(0.0f, 0.0f, -3.0f * i));
    frame();
    TQHandle gbuffer = TQ3DSurface::create(64, 64, 0x91F626);
    vec3 eye(0.0f);
    mat4 projection = mat4::createPerspective(0.25f, 0.25f, 0.25f, 100.0f);
    mat4 reverse = invert(projection);
    // The first draw loads its shader.
    TQLightProbe::renderProbes(gbuffer, eye, reverse, projection, mat4a::createIdentity());
    uint64_t before = 0, after = 0;
    TQ_MALLOC_STATS(&before);
    for (int i = 0; i < 3; i++) {
        frame();
        TQLightProbe::renderProbes(gbuffer, eye, reverse, projection, mat4a::createIdentity());
    }
    TQ_MALLOC_STATS(&after);
    EXPECT_EQ(before, after);
    // Probe 0 holds the camera: cut, capped, more than a whole cube's 36.
    EXPECT_GT(TQLightProbe::s_diffuse_vertex_count, 3 * 36);
}

// ---------------------------------------------------------------- autoGen

TEST_F(TQLightProbeTest, AutoGenBakesInBatchesOf512)
{
    // Each position's tiles are painted with a radiance of its own.
    s_paint = [](const TQCameraSettings& s) {
        mat4a camera = invert(s.view);
        float r = (float)((int)camera[12] % 16) / 4.0f;
        glClearColor(r, 1.0f, 0.0f, 1.0f);
        glEnable(GL_SCISSOR_TEST);
        glScissor((int)s.viewportOrigin.x, (int)s.viewportOrigin.y, 8, 8);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    };
    TQHandle probe = probeAt(vec3(0.0f));
    frame();
    std::vector<vec3> positions;
    for (int i = 0; i < 1000; i++)
        positions.push_back(vec3((float)i, 0.0f, 0.0f));
    std::vector<TQLightProbeCoeffs> out(1000);
    s_captures.clear();
    testing::internal::CaptureStdout();
    TQLightProbe::autoGen(1000, positions.data(), out.data());
    std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(log.rfind("autoGen 1000\nrunning 512 autoGen entries\n0) ", 0), 0u);
    EXPECT_NE(log.find("\nrunning 488 autoGen entries\n0) "), std::string::npos);
    EXPECT_NE(log.find("\n487) "), std::string::npos);
    EXPECT_TRUE(rec(probe).dirty);
    ASSERT_EQ(s_captures.size(), 6000u);
    for (size_t i = 0; i < s_captures.size(); i++) {
        const Capture& c = s_captures[i];
        int entry = (int)i / 6, batchEntry = entry % 512;
        EXPECT_EQ(c.type, 2);
        EXPECT_EQ(c.skipShadowJobs, i == 0 ? 0 : 1);
        EXPECT_EQ(c.origin.y, 8.0f * batchEntry);
        EXPECT_EQ(c.eye.x, (float)entry);
        if (HasFailure()) FAIL() << "capture " << i;
    }
    for (int i = 0; i < 1000; i += 37) {
        float r = (float)(i % 16) / 4.0f;
        EXPECT_NEAR(out[i].rgb[0][0], 100.0f * r, 0.5f) << "position " << i;
        EXPECT_NEAR(out[i].rgb[0][1], 100.0f, 0.5f) << "position " << i;
        EXPECT_NEAR(out[i].rgb[4][1], 0.0f, 0.05f) << "position " << i;
    }
    EXPECT_NEAR(out[999].rgb[0][0], 100.0f * (999 % 16) / 4.0f, 0.5f);
}

// A capture that raises gives the load buffer back: later loads still get it.
TEST_F(TQLightProbeTest, AutoGenThatRaisesReturnsTheLoadBuffer)
{
    s_paint = [](const TQCameraSettings&) { TQ_RAISE("capture failed"); };
    vec3 position(0.0f);
    TQLightProbeCoeffs out;
    testing::internal::CaptureStdout();
    EXPECT_THROW(TQLightProbe::autoGen(1, &position, &out), tqvm::NativeError);
    testing::internal::GetCapturedStdout();
    TQLinearBuffer again(1024);
    EXPECT_NE(again.data(), nullptr);
}

} // namespace
