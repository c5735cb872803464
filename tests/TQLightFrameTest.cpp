// Lights in whole frames: the engine started once per process on a 64 x 64
// window, a ground and a small caster drawn by mesh renderers with the
// standard material, a key light over them, frames read back.

#include "support/TQAudioTestSupport.h"
#include "support/TQFrameWorld.h"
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

class TQLightFrame : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        tqStartFrameWorld("light-frame-test");
        TQEngine_setAmbientColor(0.25f, 0.25f, 0.25f);
        tqLitSquare(8.0f, 0.0f, vec3(1.0f));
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
    tqLitSquare(1.0f, 2.0f, vec3(0.0f)); // the caster, black, so its own light does not count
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
