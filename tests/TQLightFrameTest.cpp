// Lights in whole frames: the engine started once per process on a 64 x 64
// window, a ground and a small caster drawn by mesh renderers with the
// standard material, a key light over them, frames read back.

#include "support/TQAudioTestSupport.h"
#include "support/TQGLTestSupport.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQCameraSettings.h"
#include "TQEngine.h"
#include "TQEntity.h"
#include "TQGLState.h"
#include "TQLight.h"
#include "TQLightProbe.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQPipeline.h"
#include "TQShader.h"
#include "TQStringMap.h"

#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSide = TQGLWindow::kWidth;

// The demo folder's engine assets in a folder of the test's own: start-up
// rewrites engine.config where it runs.
std::string assetFolder()
{
    std::string dir = std::string(TQ_BINARY_DIR) + "/light-frame-test-" + std::to_string(getpid());
    std::string assets = std::string(TQ_BINARY_DIR) + "/assets";
    std::string cmd = "mkdir -p '" + dir + "' && ln -sfn '" + assets + "/tqengine' '" + dir + "/tqengine' && cp '" +
                      assets + "/asset.db' '" + dir + "/'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return dir;
}

// A horizontal square of half-size `half` at height y, facing up, drawn by
// a mesh renderer with the standard material that casts shadows.
TQHandle square(float half, float y, vec3 albedo)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQMeshField fields[2] = {{TQMeshField::GPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")},
                             {TQMeshField::GPU, 12, 'f', 3, TQStringMap::fetchId("a_norm")}};
    TQHandle mesh = TQMesh::createMutableMesh(6, 4, 24, 2, fields, 0);
    const float corners[24] = {-half, y, half, 0, 1, 0, half, y, half, 0, 1, 0,
                               half, y, -half, 0, 1, 0, -half, y, -half, 0, 1, 0};
    TQMesh(mesh).addPolygon(corners, 4);
    TQMeshRenderer(TQMeshRenderer::create(e)).setMesh(mesh);
    TQMaterial m(TQMaterial::create(e));
    m.setShader(TQShader::load("/tqengine/pipeline/standard.shader"));
    m.setLayer(4);
    m.setFlag(2 | 0x20, 1); // casts shadows, two-sided
    m.setVec4Uniform(TQStringMap::fetchId("u_albedo_color"), vec4(albedo.x, albedo.y, albedo.z, 1.0f), 0, 0);
    return e;
}

class TQLightFrame : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        TQDriverLeakScope driver;
        tqAudioInit();
        TQEngine_init(kSide, kSide, 0, assetFolder().c_str());
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        TQEntity(e).setTranslation(vec3(0.0f, 6.0f, 6.0f));
        TQEntity(e).setRotation(quat4::axisAngle(vec3(1.0f, 0.0f, 0.0f), (float)(-M_PI / 4)));
        TQCamera c(TQCamera::create(e));
        c.setNear(0.5f);
        c.setFar(60.0f);
        c.setPerspectiveFrustum2(1.0f, 1.2f);
        c.setActive(true);
        c.setBloomIntensity(0.0f); // no glow spilling over the pixels compared
        TQEngine_setAmbientColor(0.25f, 0.25f, 0.25f);
        square(8.0f, 0.0f, vec3(1.0f));
        // The key light looks down over the box x, z in [-3, 3], y in [-1, 5].
        TQHandle k = TQEntity::create(TQEntity::getRoot());
        TQEntity(k).setTranslation(vec3(0.0f, 5.0f, 0.0f));
        TQEntity(k).setRotation(quat4::axisAngle(vec3(1, 0, 0), (float)(-M_PI / 2)));
        TQEntity(k).setScale(vec3(3.0f, 3.0f, 6.0f));
        m_key = TQLight::createKey(k);
        TQLight(m_key).setIntensity(1.0f);
    }

    TQImage frame()
    {
        TQDriverLeakScope driver;
        TQEngine_update(1.0 / 60.0);
        TQEngine_render();
        return tqReadFramebuffer();
    }
    static float red(const TQImage& img, vec3 world)
    {
        TQCamera c(TQCamera::getActive());
        vec4 clip = c.getProjectionMatrix() * (c.getViewMatrix() * vec4(world.x, world.y, world.z, 1.0f));
        int x = (int)((clip.x / clip.w * 0.5f + 0.5f) * kSide);
        int y = (int)((clip.y / clip.w * 0.5f + 0.5f) * kSide);
        EXPECT_TRUE(x >= 0 && x < kSide && y >= 0 && y < kSide) << x << ", " << y;
        return img.at(std::min(std::max(x, 0), kSide - 1), std::min(std::max(y, 0), kSide - 1)).r;
    }

    TQHandle m_key;
};

// The main view adds the key light where the shadow map sees the floor:
// under the caster only the ambient light is left.
TEST_F(TQLightFrame, TheMainViewIsLitByAKeyLightAndItsShadowMap)
{
    square(1.0f, 2.0f, vec3(0.0f)); // the caster, black, so its own light does not count
    TQLight(m_key).setIntensity(0.0f);
    TQImage unlit = frame();
    TQLight(m_key).setIntensity(1.0f);
    TQImage lit = frame();
    const vec3 open(2.0f, 0.0f, 1.5f), shadowed(0.0f, 0.0f, -0.2f), outside(5.0f, 0.0f, 1.5f);
    EXPECT_GT(red(lit, open), red(unlit, open) + 60) << "open floor";
    EXPECT_NEAR(red(lit, shadowed), red(unlit, shadowed), 6) << "under the caster";
    EXPECT_NEAR(red(lit, outside), red(unlit, outside), 6) << "outside the light's box";
    TQEngine_setFlag(32, true); // disable_lights
    EXPECT_NEAR(red(frame(), open), red(unlit, open), 6);
    TQEngine_setFlag(32, false);
}

// The frame draws the shadow maps once, before the probes capture; a capture
// must leave them as the main view will read them. The shadow map's casters
// are painted by pass: depth 0.25 for the frame's pass 0, 0.75 for anything
// else.
TEST_F(TQLightFrame, ProbeCapturesLeaveTheFramesShadowMapsAsTheShadowPassDrewThem)
{
    static std::vector<int> s_passes;
    TQLight::s_draw_casters = [](int pass, TQCameraSettings*) {
        s_passes.push_back(pass);
        glUseProgram(0);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        glDepthMask(GL_TRUE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        float z = pass == 0 ? -0.5f : 0.5f;
        glBegin(GL_QUADS);
        glVertex3f(-1, -1, z);
        glVertex3f(1, -1, z);
        glVertex3f(1, 1, z);
        glVertex3f(-1, 1, z);
        glEnd();
        glDepthFunc(GL_LESS);
        TQGLState::initialize();
    };
    TQHandle at = TQEntity::create(TQEntity::getRoot());
    TQEntity(at).setTranslation(vec3(0.0f, 1.0f, 0.0f));
    TQHandle probe = TQLightProbe::create(at);
    frame();
    EXPECT_TRUE(TQLightProbe(probe).imp()->ready); // captured in this frame
    EXPECT_EQ(s_passes, std::vector<int>{0});
    TQ3DTexture depth(TQLight::getShadowSurfaceDepthTexture(0));
    std::vector<float> texels((size_t)depth.getWidth() * depth.getHeight());
    glBindTexture(GL_TEXTURE_2D, depth.getGLHandle());
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    int wrong = 0;
    for (float d : texels) wrong += std::fabs(d - 0.25f) > 1e-4f;
    EXPECT_EQ(wrong, 0);
}

} // namespace
