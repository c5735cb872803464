// The GL state cache against real GL: the calls it makes, counted by the
// checked-call counter, and the state it leaves, read back.

#include "support/TQGLTestSupport.h"

#include "TQ3DTexture.h"
#include "TQGLState.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQStringMap.h"

#include <cmath>

namespace {

// Drives the shared `glstate` cache through its setters and through separate blocks, checking both
// how many checked GL calls a step makes and what GL itself reports afterwards. The fixture resets
// the cache before each test, so counts start from known values: blending, culling, depth test and
// depth writes on, counter-clockwise fronts, GL_ONE/GL_ZERO factors and a zero offset. Steps
// within a test build on one another, because a call that goes out also changes what the next one
// is compared with. Reordering them can therefore change the expected counts.
class GLStateTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        glstate.reset();
    }

    // Checked GL calls made by `f`.
    template <typename F>
    static uint64_t calls(F&& f)
    {
        // Only the difference counts, so calls made by SetUp or by earlier steps don't matter.
        uint64_t before = TQGL_callCount();
        f();
        return TQGL_callCount() - before;
    }
};

} // namespace

TEST_F(GLStateTest, MatchingStatesMakeNoCall)
{
    EXPECT_EQ(calls([] {
                  // Each argument here equals the value left by the reset, hence zero calls in
                  // total.
                  glstate.Blend(true);
                  glstate.DepthMask(1);
                  glstate.BlendFunc(GL_ONE, GL_ZERO);
                  glstate.CullFace(true);
                  glstate.DepthTest(true);
                  glstate.FrontFace(GL_CCW);
                  glstate.PolygonOffset(0, 0);
              }),
              0u);
    // The first call moves the cached value from true to false; the identical second call then
    // finds a match and sends nothing.
    EXPECT_EQ(calls([] { glstate.Blend(false); }), 1u);
    EXPECT_EQ(calls([] { glstate.Blend(false); }), 0u);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    // Either factor differing sends both.
    EXPECT_EQ(calls([] { glstate.BlendFunc(GL_ONE, GL_ONE); }), 1u);
    // Only the units differ from the cached 0, 0, which is enough to send the pair.
    EXPECT_EQ(calls([] { glstate.PolygonOffset(0, 1); }), 1u);
}

TEST_F(GLStateTest, ANaNOffsetAlwaysReachesGL)
{
    // NaN compares unequal even to itself, so a remembered NaN never matches and the repeated call
    // goes out too.
    EXPECT_EQ(calls([] { glstate.PolygonOffset(NAN, 0); }), 1u);
    EXPECT_EQ(calls([] { glstate.PolygonOffset(NAN, 0); }), 1u);
    EXPECT_EQ(calls([] { glstate.PolygonOffset(0, NAN); }), 1u);
}

TEST_F(GLStateTest, ForceSendsOnlyTheStatesThatConsultIt)
{
    glstate.force = true;
    // DepthMask, FrontFace, PolygonOffset and BlendFunc go out; the three
    // enables do not look at force.
    EXPECT_EQ(calls([] {
                  // The arguments repeat the reset values, so the four calls counted can only come
                  // from `force`.
                  glstate.DepthMask(1);
                  glstate.FrontFace(GL_CCW);
                  glstate.PolygonOffset(0, 0);
                  glstate.BlendFunc(GL_ONE, GL_ZERO);
                  glstate.CullFace(true);
                  glstate.Blend(true);
                  glstate.DepthTest(true);
              }),
              4u);
    // Applying with no block ends the forcing, after which a matching DepthMask is skipped again.
    glstate.apply(nullptr);
    EXPECT_FALSE(glstate.force);
    EXPECT_EQ(calls([] { glstate.DepthMask(1); }), 0u);
}

TEST_F(GLStateTest, ABlockAppliesOnlyWhatDiffers)
{
    TQGLState block;
    block.init();
    // A new block differs from the reset state in blending alone.
    EXPECT_EQ(calls([&] { block.apply(); }), 1u);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(calls([&] { block.apply(); }), 0u);

    // Four differences, one call each: culling on to off, depth writes on to off, blending back on
    // after the first apply turned it off, and the two blend factors together.
    block.cull = false;
    block.depthMask = false;
    block.blend = true;
    block.blendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(calls([&] { block.apply(); }), 4u);
    GLint src = 0, dst = 0;
    GLboolean writes = GL_TRUE;
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    EXPECT_EQ(src, GL_SRC_ALPHA);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_FALSE(writes);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
}

TEST_F(GLStateTest, ResetPutsGLAndTheCacheInStep)
{
    // Scramble GL behind the cache's back, then reset.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDepthMask(GL_FALSE);
    glFrontFace(GL_CW);
    glDepthFunc(GL_ALWAYS);
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    glPolygonOffset(2, 3);
    glClearColor(1, 1, 1, 0);
    // An arbitrary marker, checked at the end to show that the reset leaves it alone.
    glstate.shaderId = 7;
    glstate.force = true;
    TQGLState::initialize();

    // Starting `arrayBuffer`, `factor` and `units` at -1 keeps a query that wrote nothing from
    // passing as the expected 0.
    GLint front = 0, func = 0, src = 0, dst = 0, arrayBuffer = -1;
    GLfloat factor = -1, units = -1, colour[4] = {};
    GLboolean writes = GL_FALSE;
    glGetIntegerv(GL_FRONT_FACE, &front);
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
    glGetFloatv(GL_POLYGON_OFFSET_UNITS, &units);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, colour);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &writes);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST) && glIsEnabled(GL_CULL_FACE) && glIsEnabled(GL_BLEND) &&
                glIsEnabled(GL_POLYGON_OFFSET_FILL));
    EXPECT_TRUE(writes);
    EXPECT_EQ(front, GL_CCW);
    EXPECT_EQ(func, GL_LEQUAL);
    EXPECT_EQ(src, GL_ONE);
    EXPECT_EQ(dst, GL_ZERO);
    EXPECT_EQ(arrayBuffer, 0);
    EXPECT_EQ(factor, 0.0f);
    EXPECT_EQ(units, 0.0f);
    EXPECT_EQ(colour[0], 0.0f);
    EXPECT_EQ(colour[3], 1.0f);

    // The cache must agree with the GL values just read; otherwise a later setter could skip a
    // call that GL needs.
    EXPECT_EQ(glstate.depthMask, 1);
    EXPECT_EQ(glstate.frontFace, (uint32_t)GL_CCW);
    EXPECT_TRUE(glstate.cull && glstate.blend && glstate.depthTest);
    EXPECT_EQ(glstate.sfactor, (uint32_t)GL_ONE);
    EXPECT_EQ(glstate.dfactor, (uint32_t)GL_ZERO);
    EXPECT_FALSE(glstate.force);
    // The remembered shader survives a reset.
    EXPECT_EQ(glstate.shaderId, 7);
}

TEST_F(GLStateTest, ShaderBindsAndRemembersTheVariant)
{
    TQHandle::init();
    TQStringMap::init();
    TQ3DTexture::init();
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/tests/assets");
    TQShader::init();
    TQShader s(TQShader::load("/shaders/variants.shader"));
    // Mask 3 sets the two lowest bits and is also the index of the variant whose program must be
    // current.
    glstate.shader(s, 3);
    EXPECT_EQ(glstate.shaderId, s.getUniqueId());
    EXPECT_EQ(glstate.featureMask, 3);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ((GLuint)program, s.imp()->variants[3].program);
    // The asset folder is static state that would otherwise carry over into later tests.
    TQResourceFile::setAssetFolder(nullptr);
}
