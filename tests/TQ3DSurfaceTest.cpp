// Render surfaces against real GL: what the type bits make, read back from
// the framebuffer and its textures, the clears and bindings, resizes and the
// refusals.

#include "support/TQGLTestSupport.h"

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQGLState.h"
#include "TQResourceFile.h"
#include "TQShader.h"
#include "TQStringMap.h"

#include <string>

namespace {

class SurfaceTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        TQHandle::init();
        TQStringMap::init();
        TQ3DTexture::init();
        TQ3DSurface::init();
        glstate.reset();
    }
    void TearDown() override
    {
        EXPECT_EQ(TQ3DSurface::check(), nullptr);
        EXPECT_EQ(TQ3DTexture::check(), nullptr);
        TQGLTest::TearDown();
    }

    static GLint texParam(TQHandle texture, GLenum what)
    {
        GLint v = 0;
        glBindTexture(GL_TEXTURE_2D, TQ3DTexture(texture).getGLHandle());
        glGetTexParameteriv(GL_TEXTURE_2D, what, &v);
        return v;
    }
    static GLint internalFormat(TQHandle texture)
    {
        GLint v = 0;
        glBindTexture(GL_TEXTURE_2D, TQ3DTexture(texture).getGLHandle());
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &v);
        return v;
    }
    // What is attached at `attachment` of the bound framebuffer: GL_NONE,
    // GL_TEXTURE or GL_RENDERBUFFER.
    static GLint attachedKind(GLenum attachment)
    {
        GLint v = 0;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &v);
        return v;
    }
    static float depthAt(int x, int y)
    {
        float d = -1;
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
        return d;
    }
};

} // namespace

TEST_F(SurfaceTest, TypeBitsDecideFormatsFiltersAndAttachments)
{
    struct Case {
        int type;
        int count;
        GLint formats[5];
        GLint filter;
        GLenum depthAttachment; // GL_NONE: nothing at the depth point
        GLint depthKind;
        GLint depthFormat;      // of a depth texture
    };
    const Case cases[] = {
        // The g-buffer: five targets, nearest, a depth-stencil texture.
        {0x91F626, 5, {GL_RGB16F, GL_RGB8, GL_RGB8, GL_RGB8, GL_RGB16F}, GL_NEAREST, GL_DEPTH_STENCIL_ATTACHMENT,
         GL_TEXTURE, GL_DEPTH32F_STENCIL8},
        // 0x3000: the highest count bit wins; format code 0 is RGB5.
        {0x3020, 3, {GL_RGB5, GL_RGB5, GL_RGB5}, GL_LINEAR, GL_DEPTH_ATTACHMENT, GL_NONE, 0},
        {0x210621, 1, {GL_RGBA16F}, GL_NEAREST, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0},
        {0x400622, 1, {GL_RGB16F}, GL_LINEAR, GL_DEPTH_ATTACHMENT, GL_TEXTURE, GL_DEPTH_COMPONENT32F},
        {0xD00623, 1, {GL_R32F}, GL_LINEAR, GL_DEPTH_ATTACHMENT, GL_NONE, 0},
        {0x100623, 1, {GL_RGB10_A2}, GL_LINEAR, GL_DEPTH_ATTACHMENT, GL_NONE, 0},
        {0xC00622, 1, {GL_RGB5_A1}, GL_LINEAR, GL_DEPTH_ATTACHMENT, GL_TEXTURE, GL_DEPTH_COMPONENT32F},
        {0xA01623, 2, {GL_RGB32F, GL_RGB32F}, GL_LINEAR, GL_DEPTH_ATTACHMENT, GL_NONE, 0},
        {0xE00623, 1, {GL_R16F}, GL_LINEAR, GL_DEPTH_ATTACHMENT, GL_NONE, 0},
        // Code 0xB, the shadow surfaces', is any other code: RGB5.
        {0xB00622, 1, {GL_RGB5}, GL_LINEAR, GL_DEPTH_ATTACHMENT, GL_TEXTURE, GL_DEPTH_COMPONENT32F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type);
        TQ3DSurface s(TQ3DSurface::create(16, 8, c.type));
        EXPECT_EQ(s.imp()->colorCount, c.count);
        for (int i = 0; i < 5; ++i) {
            TQHandle t = s.getColorTexture(i);
            if (i >= c.count) {
                EXPECT_EQ(t, TQHandle::null) << i;
                continue;
            }
            EXPECT_EQ(internalFormat(t), c.formats[i]) << i;
            EXPECT_EQ(texParam(t, GL_TEXTURE_MIN_FILTER), c.filter);
            EXPECT_EQ(texParam(t, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
            EXPECT_EQ(TQ3DTexture(t).getWidth(), 16);
        }
        s.bind(false);
        for (int i = 0; i < c.count; ++i) EXPECT_EQ(attachedKind(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE) << i;
        EXPECT_EQ(attachedKind(c.depthAttachment), c.depthKind);
        EXPECT_EQ(s.getDepthTexture() != TQHandle::null, c.depthFormat != 0);
        if (c.depthFormat) {
            EXPECT_EQ(internalFormat(s.getDepthTexture()), c.depthFormat);
            EXPECT_EQ(texParam(s.getDepthTexture(), GL_TEXTURE_MIN_FILTER), c.filter);
        }
        EXPECT_EQ(s.imp()->depthRenderbuffer != 0, c.depthKind == GL_RENDERBUFFER);
        GLint drawBuffers = 0;
        glGetIntegerv(GL_DRAW_BUFFER0 + c.count - 1, &drawBuffers);
        EXPECT_EQ(drawBuffers, GL_COLOR_ATTACHMENT0 + c.count - 1);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    }
    EXPECT_EQ(TQ3DSurface::s_count, 10);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(SurfaceTest, ScreenAdoptsTheBoundFramebufferAndClearsOnEveryBind)
{
    testing::internal::CaptureStdout();
    TQHandle h = TQ3DSurface::create(64, 64, 0x400);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "TQ3DSurface::create Created surface with FBO: 0\n");
    TQ3DSurface s(h);
    EXPECT_EQ(h.getType(), TQ3DSurface::TYPE);
    EXPECT_EQ(s.imp()->clearMask, (uint32_t)(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT));
    EXPECT_EQ(s.imp()->colorCount, 0);
    EXPECT_EQ(s.getColorTexture(0), TQHandle::null);
    s.setClearColor(vec3(0.25f, 0, 0));
    glViewport(0, 0, 8, 8);
    s.bind(true);
    EXPECT_TRUE(tqImageIs(tqReadFramebuffer(0, 0, 64, 64), TQRGBA{64, 0, 0, 255}, 1));
    s.setClearColor(vec4(0, 0, 1, 1));
    s.bind(true);
    EXPECT_TRUE(tqImageIs(tqReadFramebuffer(0, 0, 64, 64), TQRGBA{0, 0, 255, 255}, 1));

    // Resizing a screen surface changes only its size.
    s.unsafeResize(32, 16);
    EXPECT_EQ(s.getWidth(), 32);
    EXPECT_EQ(s.getHeight(), 16);
    EXPECT_EQ(s.imp()->framebuffer, 0u);
    s.setFBO(5);
    EXPECT_EQ(s.imp()->framebuffer, 5u);
}

TEST_F(SurfaceTest, ClearClearsWholeWhateverTheMaskAndLeavesTheViewport)
{
    // No clear bits: a binding with defaults clears nothing, clear() clears
    // colour and depth anyway.
    TQ3DSurface s(TQ3DSurface::create(16, 16, 0x022));
    EXPECT_EQ(s.imp()->clearMask, 0u);
    s.setClearColor(vec4(0, 1, 0, 1));
    s.bind(true);
    glClearColor(1, 0, 0, 1);
    glClearDepth(0.5);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    s.bind(true);
    EXPECT_EQ(tqReadFramebuffer(0, 0, 16, 16).at(3, 3), (TQRGBA{255, 0, 0, 255}));
    EXPECT_FLOAT_EQ(depthAt(3, 3), 0.5f);

    // A pass that turned depth writes off, then a clear: depth is cleared
    // too.
    glstate.DepthMask(0);
    glViewport(0, 0, 4, 4);
    s.clear();
    EXPECT_TRUE(tqImageIs(tqReadFramebuffer(0, 0, 16, 16), TQRGBA{0, 255, 0, 255}, 1));
    EXPECT_FLOAT_EQ(depthAt(3, 3), 1.0f);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 4);
    EXPECT_EQ(glstate.depthMask, 1);

    // clearRegion: only its rectangle, and no scissor left behind.
    s.setClearColor(vec4(0, 0, 1, 1));
    glstate.DepthMask(0);
    s.clearRegion(4, 2, 3, 5);
    TQImage img = tqReadFramebuffer(0, 0, 16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            bool inside = x >= 4 && x < 7 && y >= 2 && y < 7;
            ASSERT_EQ(img.at(x, y), inside ? (TQRGBA{0, 0, 255, 255}) : (TQRGBA{0, 255, 0, 255})) << x << "," << y;
        }
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(SurfaceTest, StencilSurfacesSetTheStencilTestOthersTurnItOff)
{
    TQ3DSurface g(TQ3DSurface::create(8, 8, 0x91F626));
    EXPECT_EQ(g.imp()->clearMask, (uint32_t)(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    g.bind(true);
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    GLint func = 0, mask = 0;
    glGetIntegerv(GL_STENCIL_FUNC, &func);
    glGetIntegerv(GL_STENCIL_WRITEMASK, &mask);
    EXPECT_EQ(func, GL_ALWAYS);
    EXPECT_EQ(mask, 0xFF);
    TQ3DSurface plain(TQ3DSurface::create(8, 8, 0x622));
    plain.bind(true);
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));

    // gbufferReshape: the emissive target alone, then all five again.
    g.gbufferReshape(1);
    GLint buffer = 0;
    glGetIntegerv(GL_DRAW_BUFFER0, &buffer);
    EXPECT_EQ(buffer, GL_COLOR_ATTACHMENT3);
    g.gbufferReshape(0);
    glGetIntegerv(GL_DRAW_BUFFER0, &buffer);
    EXPECT_EQ(buffer, GL_COLOR_ATTACHMENT0);
    glGetIntegerv(GL_DRAW_BUFFER4, &buffer);
    EXPECT_EQ(buffer, GL_COLOR_ATTACHMENT4);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(SurfaceTest, ResizeGivesNewTexturesUnderOneHandle)
{
    TQHandle h = TQ3DSurface::create(16, 16, 0x210621 | 0x1000);
    TQ3DSurface s(h);
    TQHandle oldColour = s.getColorTexture(0);
    GLuint oldName = TQ3DTexture(oldColour).getGLHandle();
    GLuint oldFramebuffer = s.imp()->framebuffer;
    s.unsafeResize(8, 4);
    EXPECT_EQ(TQ3DSurface(h).imp(), s.imp());
    EXPECT_NE(s.getColorTexture(0), oldColour);
    EXPECT_FALSE(oldColour.isValid());
    EXPECT_FALSE(glIsTexture(oldName));
    EXPECT_FALSE(glIsFramebuffer(oldFramebuffer));
    EXPECT_EQ(TQ3DTexture(s.getColorTexture(1)).getWidth(), 8);
    EXPECT_EQ(TQ3DTexture(s.getColorTexture(1)).getHeight(), 4);
    EXPECT_EQ(s.getDepthTexture(), TQHandle::null);
    s.bind(true);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 8);
    EXPECT_EQ(viewport[3], 4);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(SurfaceTest, CubeFacesTakeTheViewportOfTheirLevel)
{
    // Kind 0x30: draw buffers for its count and no completeness check, so it
    // is made before anything is attached.
    TQ3DSurface s(TQ3DSurface::create(16, 16, 0x430));
    EXPECT_EQ(s.imp()->colorCount, 1);
    TQHandle cube = TQ3DTexture::createCubeMap(16, 4);
    s.setClearColor(vec4(1, 1, 0, 1));
    s.bindCubeMapFace(cube, 2, 1);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 8);
    EXPECT_EQ(viewport[3], 8);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    TQImage face = tqReadTexture(GL_TEXTURE_CUBE_MAP, TQ3DTexture(cube).getGLHandle(),
                                 GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2, 1);
    EXPECT_TRUE(tqImageIs(face, TQRGBA{255, 255, 0, 255}, 1));
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(s.bindCubeMapFace(cube, 6, 0)),
              "TQ3DSurface::bindCubeMapFace face 6 level 0 out of range");
}

TEST_F(SurfaceTest, RefusalsThrowPlainTextAndLeaveTheTable)
{
    auto thrown = [](int type) -> std::string {
        try {
            TQ3DSurface::create(8, 8, type);
        } catch (const char* text) {
            return text;
        }
        return "<nothing thrown>";
    };
    EXPECT_EQ(thrown(0x410), "Color render buffers aren't supported.  Did you mean TQ3DSurface::SCREEN?");
    EXPECT_EQ(TQ3DSurface::s_count, 0);
    EXPECT_EQ(TQ3DSurface::check(), nullptr);
    for (int i = 0; i < TQ3DSurface::CAPACITY; ++i) TQ3DSurface::create(8, 8, 0);
    EXPECT_EQ(thrown(0), "Exceeded surface count");
    EXPECT_EQ(TQ3DSurface::s_count, TQ3DSurface::CAPACITY);
}

TEST_F(SurfaceTest, AnIncompleteFramebufferIsFatal)
{
    testing::internal::CaptureStdout();
    // Zero-sized attachments leave the framebuffer incomplete.
    std::string report = TQ_FATAL_REPORT(TQ3DSurface::create(0, 0, 0x420));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("] Assertion failed.\n"), std::string::npos) << report;
    EXPECT_NE(report.find("] Framebuffer borked\n"), std::string::npos) << report;
    EXPECT_EQ(log.rfind("color-texture-count: 1\nsurface-type: 420\nstatus: 36054\n36054\n36055\n36061\n", 0), 0u)
        << log;
    // The record stays taken; nothing else is checked here.
    TQ3DSurface::init();
}

// After a binding with defaults the cache knows what GL holds: a block that
// turns culling or the depth test off really turns it off.
TEST_F(SurfaceTest, BlocksAfterABindingWithDefaultsReachGL)
{
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/tests/assets");
    TQShader::init();
    TQShader solid(TQShader::load("/shaders/solid.shader"));
    TQ3DSurface window(TQ3DSurface::create(64, 64, 0x400));
    TQGLState open;
    open.init();
    open.cull = false;
    open.depthTest = false;
    const int aPos = TQStringMap::fetchId("a_pos"), uColor = TQStringMap::fetchId("u_color");
    // Clockwise, over the left half; depth -0.5 in front of the far plane.
    const float clockwise[12] = {-1, -1, 0.5f, -1, 1, 0.5f, 0, 1, 0.5f, 0, -1, 0.5f};

    auto draw = [&](const vec4& colour) {
        glstate.shader(solid, 0);
        solid.setFloatAttribute(aPos, 3, 0, 12, clockwise);
        solid.setVec4Uniform(uColor, colour);
        TQ_GL(glDrawArrays(GL_TRIANGLE_FAN, 0, 4));
    };

    open.apply();
    window.setClearColor(vec4(0, 0, 0, 1));
    window.bind(true); // culling and depth test back on, behind no one's back
    open.apply();
    draw(vec4(1, 0, 0, 1));
    EXPECT_EQ(tqReadFramebuffer(0, 0, 64, 64).at(10, 32), (TQRGBA{255, 0, 0, 255}));

    // The right half was never drawn.
    EXPECT_EQ(tqReadFramebuffer(0, 0, 64, 64).at(50, 32), (TQRGBA{0, 0, 0, 255}));

    // Nearer depth in the way (the window has no depth buffer, so a surface
    // with one): with the test off the quad still shows.
    TQ3DSurface deep(TQ3DSurface::create(64, 64, 0x400622));
    deep.bind(true);
    glClearDepth(0.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    open.apply();
    draw(vec4(0, 1, 0, 1));
    EXPECT_EQ(tqReadFramebuffer(0, 0, 64, 64).at(10, 32), (TQRGBA{0, 255, 0, 255}));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    TQShader::preRenderCleanUp();
    TQResourceFile::setAssetFolder(nullptr);
}

// The g-buffer include's encoding lands in the g-buffer surface's targets as
// the include describes: unit normals, clamped colours, velocity in texture
// units.
TEST_F(SurfaceTest, TheGBufferIncludeFillsTheFiveTargets)
{
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/tests/assets");
    TQShader::init();
    TQShader fill(TQShader::load("/shaders/gbuffer_fill.shader"));
    TQ3DSurface g(TQ3DSurface::create(8, 8, 0x91F626));
    g.bind(true);
    const float quad[12] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
    glstate.shader(fill, 0);
    fill.setFloatAttribute(TQStringMap::fetchId("a_pos"), 3, 0, 12, quad);
    fill.setVec3Uniform(TQStringMap::fetchId("u_albedo"), vec3(0.5f, 0.25f, 1.0f));
    TQ_GL(glDrawArrays(GL_TRIANGLE_FAN, 0, 4));
    TQShader::preRenderCleanUp();

    const float want[5][3] = {
        {0, 0, 1},         // normals
        {0.5f, 0.25f, 1},  // albedo
        {0.25f, 1, 0.5f},  // roughness, metalness, specular
        {1, 0, 0.5f},      // emissive, clamped
        {0.125f, -0.25f, 0}, // velocity
    };
    for (int i = 0; i < 5; ++i) {
        float got[3] = {-9, -9, -9};
        glReadBuffer(GL_COLOR_ATTACHMENT0 + i);
        glReadPixels(4, 4, 1, 1, GL_RGB, GL_FLOAT, got);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[i][c], 0.003f) << "target " << i << " channel " << c;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    TQResourceFile::setAssetFolder(nullptr);
}
