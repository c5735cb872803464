// Particle systems under Xvfb: the frame update builds the material from
// the renderer settings (pipeline shaders and default textures from the
// demo asset folder), rebuilds it when a setting that shapes it changes,
// and splits long frames into steps of 1/15 s.

#include "TQParticleSystem.h"

#include "TQ3DTexture.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "support/TQGLTestSupport.h"

namespace {

class TQParticleSystemGLTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        TQHandle::init();
        TQStringMap::init();
        TQ3DTexture::init();
        // Set before the first shader or texture load, as the "/tqengine/..." paths used below lie
        // in this folder.
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
        TQShader::init();
        TQEntity::init();
        TQMesh::init();
        TQMaterial::init();
        TQParticleSystem::init();
    }
    void TearDown() override
    {
        TQParticleSystem::init();
        TQEngineState_setDeltaTimes(0, 0, 0);
        // Read before the base TearDown, since glGetError needs a current context.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        TQGLTest::TearDown();
    }
    // Runs one frame with materials updated before particle systems, so a material built here
    // first goes through TQMaterial::update in the next frame. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    void frame(float dt)
    {
        TQEngineState_setDeltaTimes(dt, dt, 0);
        int rebuilt, concatenated, active;
        TQEntity::update(&rebuilt, &concatenated, &active);
        TQMaterial::update();
        TQParticleSystem::update();
        ASSERT_EQ(TQParticleSystem::check(), nullptr);
    }
};

int id(const char* name) { return TQStringMap::fetchId(name); }

} // namespace

TEST_F(TQParticleSystemGLTest, UpdateBuildsTheMaterialAndSplitsLongFrames)
{
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    TQParticleSystem s(TQParticleSystem::create(entity));
    s.setProperty("gr_renderer_layer_priority", "3");
    frame(1.0f / 60);
    // Copied because a rebuild replaces the handle in the record; the old one is needed later to
    // see that it was given up.
    TQHandle first = s.imp().material;
    ASSERT_NE(first, TQHandle::null);
    TQMaterial m(first);
    EXPECT_EQ(m.getShader(), TQShader::load("/tqengine/pipeline/particles2.additive.shader"));
    EXPECT_EQ(m.getTexture(id("t_color"), 0, 0), TQ3DTexture::load("/tqengine/white.png"));
    EXPECT_EQ(m.getLayerPriority(), 3);
    frame(1.0f / 60);
    EXPECT_EQ(s.imp().material, first) << "built once while the settings hold";

    s.setProperty("gr_renderer_shader", "Distortion");
    frame(1.0f / 60);
    TQHandle second = s.imp().material;
    EXPECT_NE(second, first);
    // The replaced material may be at any stage of deletion, so DE1 and the states ordered after
    // it pass.
    EXPECT_GE(first.getState(), TQHandle::DE1);
    TQMaterial d(second);
    EXPECT_EQ(d.getShader(), TQShader::load("/tqengine/pipeline/particles2.distortion.shader"));
    // This shader gets its default texture in t_normals, so t_color stays unset.
    EXPECT_EQ(d.getTexture(id("t_color"), 0, 0), TQHandle::null);
    EXPECT_EQ(d.getTexture(id("t_normals"), 0, 0), TQ3DTexture::load("/tqengine/pipeline/zposnormal.png"));

    s.setProperty("gr_renderer_shader", "SystemLit");
    frame(1.0f / 60);
    TQMaterial lit(s.imp().material);
    EXPECT_EQ(lit.getShader(), TQShader::load("/tqengine/pipeline/particles2.lit.shader"));
    EXPECT_TRUE(lit.hasFeature(id("f_splat_normal")));

    // A frame of 0.2 s: three steps of 1/15 s and a rest of about 0.
    s.play();
    // Takes the baseline once play() has been through an update, with no time to add.
    frame(0.0f);
    float before = s.getTime();
    frame(0.2f);
    EXPECT_NEAR(s.getTime() - before, 0.2f, 1e-5f);
    frame(1000.0f);
    // The baseline was read ahead of the 0.2 s frame, so that time is part of the bound. Without a
    // cap, 1000 s would take 15,000 steps of 1/15 s.
    EXPECT_LE(s.getTime() - before, 0.2f + TQParticleSystem::MAX_FRAME_STEPS * TQParticleSystem::STEP + 1e-3f)
        << "a frame of any length runs a bounded number of steps";

    // Deleting the entity drops the record with what it holds.
    TQHandle other = TQParticleSystem::create(TQEntity::create(TQEntity::getRoot()));
    entity.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 3; ++i) frame(1.0f / 60);
    // Only one system is left, at index 1, yet the count is 2: index 0 is counted too.
    EXPECT_EQ(TQParticleSystem::s_count, 2);
    EXPECT_EQ(TQParticleSystem(other).getIndex(), 1) << "moved down, still resolving";
}
