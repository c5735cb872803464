#include "lpv/TQLightingVolume.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQEntity.h"
#include "TQGLState.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "lpv/TQLPVAsset.h"
#include "support/TQGLTestSupport.h"
#include "support/TQRenderWorld.h"
#include "support/TQWorldTestSupport.h"

#include <GL/glew.h>

#include <string>
#include <vector>

namespace {

const std::string kAssets = std::string(TQ_BINARY_DIR) + "/assets";

// A colour surface of 16-bit float RGBA, cleared when bound.
constexpr int kTargetType = 0x200623;
// The g-buffer's layout: a depth texture and five colour targets.
constexpr int kGBufferType = 0x91F626;

class TQLightingVolumeGLTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        tqInitRenderWorld(kAssets);
        TQGLState::initialize();
        TQLightingVolume::init();
        // Every pixel of the g-buffer halfway in depth, facing +y, with a
        // green albedo: the light added is the volume's green irradiance for
        // +y at the pixel's cell.
        m_gbuffer = TQ3DSurface::create(16, 16, kGBufferType);
        TQ3DSurface g(m_gbuffer);
        g.setClearColor(vec4(0, 1, 0, 1));
        g.bind(true);
        glClearDepth(0.5);
        glClear(GL_DEPTH_BUFFER_BIT);
        glClearDepth(1.0);
        m_target = TQ3DSurface::create(16, 16, kTargetType);
        TQ3DSurface(m_target).setClearColor(vec4(0, 0, 0, 0));
    }
    void TearDown() override
    {
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        TQResourceFile::setAssetFolder(nullptr);
        TQGLTest::TearDown();
    }
    // Fills volume surface `i`'s three targets with the light L00 = `l00`
    // in every cell.
    static void fillVolume(int i, float l00)
    {
        TQ3DSurface v(TQLightingVolume::s_buffers[i]);
        v.setClearColor(vec4(l00, 0, 0, 0));
        v.bind(true);
        v.setClearColor(vec4(0, 0, 0, 0));
    }
    // The green the screen pass adds at the target's middle. The reverse
    // matrix is the identity, so every pixel lies at world (-1 .. 1, -1 .. 1,
    // 0), inside the grid. Mode 1 returns true and draws nothing.
    float screenGreen(int mode = 0)
    {
        TQ3DSurface(m_target).bind(true);
        mat4 identity;
        identity.identity();
        mat4a affine;
        affine.identity();
        EXPECT_EQ(TQLightingVolume::render(mode, m_gbuffer, vec3(0, 0, 0), identity, affine, identity, 0.0f),
                  mode == 1);
        float pixel[4] = {-1, -1, -1, -1};
        glReadPixels(8, 8, 1, 1, GL_RGBA, GL_FLOAT, pixel);
        EXPECT_EQ(pixel[0], 0.0f);
        EXPECT_EQ(pixel[2], 0.0f);
        return pixel[1];
    }

    TQHandle m_gbuffer, m_target;
};

// Y00 with the diffuse band weight: the irradiance of L00 alone, over pi.
constexpr float kBand0 = 0.282095f;

} // namespace

TEST_F(TQLightingVolumeGLTest, PropagationFlipsTheVolumesAndTheScreenPassReadsTheLastWritten)
{
    EXPECT_EQ(TQLightingVolume::getBackingTexture(4), TQ3DSurface(TQLightingVolume::s_buffers[1]).getColorTexture(1));
    fillVolume(1, 1.0f);
    TQLightingVolume::s_active_buffer = 1;
    EXPECT_NEAR(screenGreen(), kBand0, 1e-3);
    TQLightingVolume::s_active_buffer = 0;
    EXPECT_EQ(screenGreen(), 0.0f);

    // From volume 1 into volume 0: an inside cell gathers from six
    // neighbours of uniform light, each a sixth of its lobe along the step;
    // the first-band parts cancel, L00 becomes 0.886227 x 0.282095.
    TQLightingVolume::s_active_buffer = 1;
    EXPECT_EQ(TQLightingVolume::perFrameUpdateB(), 0);
    EXPECT_EQ(TQLightingVolume::s_active_buffer, 0);
    const float once = 0.886227f * kBand0;
    EXPECT_NEAR(screenGreen(), once * kBand0, 1e-3);
    EXPECT_EQ(TQLightingVolume::perFrameUpdateB(), 1);
    EXPECT_NEAR(screenGreen(), once * once * kBand0, 1e-3);

    EXPECT_EQ(screenGreen(1), 0.0f) << "mode 1 draws nothing";
}

TEST_F(TQLightingVolumeGLTest, PointListsAreDrawnIntoTheVolumes)
{
    // A geometry point and a light point from the list pass; without a
    // splat atlas nothing lights the light point, so only the step from the
    // empty volume 0 follows.
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/fixtures/lpv");
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    TQHandle volume = TQLightingVolume::create(entity);
    TQLightingVolume(volume).setVolume(TQLPVAsset::load("/cells.lpv"));
    tqEntityUpdate();
    TQLightingVolume::update();
    int geometry, light;
    TQLightingVolume::perFrameUpdateA(&geometry, &light);
    ASSERT_EQ(geometry, 3);
    ASSERT_EQ(light, 1);
    TQResourceFile::setAssetFolder(kAssets.c_str());
    EXPECT_EQ(TQLightingVolume::perFrameUpdateB(), 1);

    // The geometry point of cell (1, 2, 3) lands at texel corner (1, 194)
    // of the x block (u = 1 / 512, v = (3 x 64 + 2) / 8,192) with its colour
    // in the surface's five bits a channel.
    TQ3DSurface(TQLightingVolume::s_geometry_buffer).bind(false);
    uint8_t texels[4 * 4 * 4];
    glReadPixels(0, 192, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    int lit = 0;
    for (int i = 0; i < 16; i++) {
        std::vector<int> t(texels + 4 * i, texels + 4 * i + 4);
        if (t == std::vector<int>({8, 16, 24, 255})) lit++;
        else EXPECT_EQ(t, std::vector<int>({0, 0, 0, 0})) << i;
    }
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(screenGreen(), 0.0f);
}
