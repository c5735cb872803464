#include "lpv/TQLightingVolume.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQEntity.h"
#include "TQGLState.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQSplat.h"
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
        TQSplat::init();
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
        TQSplat::setLightPass(nullptr);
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

    // The four floats of colour target `target` of the active volume at
    // texel (x, y).
    static vec4 activeVolumeTexel(int target, int x, int y)
    {
        TQ3DSurface(TQLightingVolume::s_buffers[TQLightingVolume::s_active_buffer]).bind(false);
        glReadBuffer(GL_COLOR_ATTACHMENT0 + target);
        float t[4] = {-1, -1, -1, -1};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, t);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        return vec4(t[0], t[1], t[2], t[3]);
    }

    TQHandle m_gbuffer, m_target;
};

// What the stand-in for the dynamic lights gives the splat atlas: one light
// everywhere, another at the texel of address 1.0 (row 1, column 0).
vec3 s_atlas_elsewhere, s_atlas_first;

void lightAtlas(int, TQHandle, const vec3&, const mat4&, const mat4a&, const mat4&, float)
{
    glClearColor(s_atlas_elsewhere.x, s_atlas_elsewhere.y, s_atlas_elsewhere.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 1, 1, 1);
    glClearColor(s_atlas_first.x, s_atlas_first.y, s_atlas_first.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
}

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
    // A geometry point and a light point from the list pass; the splat
    // atlas is dark, so nothing lights the light point, and only the step
    // from the empty volume 0 follows.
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
    s_atlas_elsewhere = s_atlas_first = vec3(0.0f);
    TQSplat::setLightPass(lightAtlas);
    TQSplat::perFrameUpdate();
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

// The frame's order: the splat pass, then the list pass reserving a splat
// sample per light point, first in the next frame's queue, and the
// propagation step injecting what the atlas holds at that address. An
// unchanged list keeps its address, so each frame's light point reads the
// light its sample got from that frame's splat pass.
TEST_F(TQLightingVolumeGLTest, LightPointsReadTheirLitSplats)
{
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/fixtures/lpv");
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    TQLightingVolume(TQLightingVolume::create(entity)).setVolume(TQLPVAsset::load("/cells.lpv"));
    TQResourceFile::setAssetFolder(kAssets.c_str());
    tqEntityUpdate();
    TQLightingVolume::update();
    TQSplat::setLightPass(lightAtlas);

    // Cell (1, 2, 3) of the fixture, facing +x with the colour (10, 20, 30),
    // lands at texel (1, 3 x 64 + 2) of the volume.
    const vec3 tint = vec3(10, 20, 30) / 255.0f;
    const vec3 cell = vec3(1, 2, 3) * 0.5f + vec3(-1.75f);
    struct Frame {
        vec3 elsewhere, first;
    };
    const Frame frames[] = {
        {vec3(0.0f), vec3(0.0f)},
        {vec3(0.0f, 0.0f, 1.0f), vec3(1.0f, 0.5f, 0.25f)},
        {vec3(1.0f, 0.0f, 0.0f), vec3(0.25f, 1.0f, 0.5f)},
    };
    for (int f = 0; f < 3; f++) {
        s_atlas_elsewhere = frames[f].elsewhere;
        s_atlas_first = frames[f].first;
        TQSplat::perFrameUpdate();
        TQLightingVolume::perFrameUpdate();
        // The sample: half a cell back from the light point's face and just
        // off it, facing the point's way.
        ASSERT_EQ(TQLightingVolume::s_inject_count, 1);
        EXPECT_EQ(TQLightingVolume::s_injects[0].splat, 1.0f) << f;
        ASSERT_EQ(TQSplat::s_backing_count, 1);
        const TQSplatBacking& sample = TQSplat::s_backing[0];
        EXPECT_EQ(std::vector<float>({sample.normal.x, sample.normal.y, sample.normal.z}),
                  std::vector<float>({1, 0, 0}));
        EXPECT_NEAR(sample.position.x, cell.x - 0.25f + 0.01f, 1e-5f);
        EXPECT_EQ(sample.position.y, cell.y);
        EXPECT_EQ(sample.position.z, cell.z);
        // Only this cell is ever lit and a step gathers from the six
        // neighbours, so it holds just this frame's light: the cosine lobe
        // along +x, per colour.
        for (int target = 0; target < 3; target++) {
            vec4 sh = activeVolumeTexel(target, 1, 194);
            float light = frames[f].first[target] * tint[target];
            EXPECT_NEAR(sh.x, 0.886227f * light, 2e-4f) << f << " " << target;
            EXPECT_NEAR(sh.y, 0.0f, 1e-5f) << f << " " << target;
            EXPECT_NEAR(sh.z, 0.0f, 1e-5f) << f << " " << target;
            EXPECT_NEAR(sh.w, 1.023328f * light, 2e-4f) << f << " " << target;
        }
    }
}
