// The natives of textures, font styles, light probes and video called as
// scripts call them, through VM::call, with GL under Xvfb and the demo asset
// folder (its textures, font style, pipeline shaders and intro video).

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQFont.h"
#include "TQFontStyle.h"
#include "TQGizmo.h"
#include "TQEngineState.h"
#include "TQLight.h"
#include "TQLightProbe.h"
#include "TQMaterial.h"
#include "TQMeshRenderer.h"
#include "TQMesh.h"
#include "TQScriptBindings.h"
#include "TQShader.h"
#include "TQVideo.h"
#include "support/TQGLTestSupport.h"
#include "support/TQNativeCallSupport.h"
#include "support/TQScriptTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace tqn;

class TQScriptBindingsGL : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        if (HasFatalFailure()) return;
        TQHandle::init();
        TQStringMap::init();
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
        TQ3DSurface::init();
        TQ3DTexture::init();
        TQShader::init();
        TQEntity::init();
        TQCamera::init(TQEntity::getRoot());
        TQMesh::init();
        TQFont::init();
        TQFontStyle::init();
        TQVideo::init();
        tqServeTestScripts();
        TQScript::init();
        tqDrainMessages();
    }
    void TearDown() override
    {
        EXPECT_EQ(nullptr, TQScript::check());
        TQResourceFile::setAssetFolder(nullptr);
        TQGLTest::TearDown();
    }
    static int field(const tqvm::Box& glyph, const char* name)
    {
        tqvm::Box v;
        EXPECT_EQ(0, tqvm::VM::getField("tqeng.TQFontGlyph", name, glyph, &v)) << name;
        return v.i32;
    }
};

TEST_F(TQScriptBindingsGL, TexturesAndFontStylesAnswerScripts)
{
    const char* T = "tqeng.TQTexture";
    TQHandle texture = call(T, "load", {S("/tqengine/pipeline/error.texture2d.png")}).handle();
    ASSERT_EQ(texture.getType(), TQHandle::TYPE_TEXTURE);
    EXPECT_EQ(call(T, "width__get", {H(texture)}).i32(), TQ3DTexture(texture).getWidth());
    EXPECT_EQ(call(T, "height__get", {H(texture)}).i32(), TQ3DTexture(texture).getHeight());
    EXPECT_GT(call(T, "width__get", {H(texture)}).i32(), 0);
    EXPECT_EQ(call(T, "black__get").handle(), TQ3DTexture::getBlack());
    EXPECT_EQ(call(T, "blue__get").handle(), TQ3DTexture::getBlue());
    EXPECT_NE(TQ3DTexture::getBlack(), TQ3DTexture::getBlue());

    const char* F = "tqeng.TQFontStyle";
    TQHandle style = call(F, "load", {S("/fonts/ui.fontstyle")}).handle();
    ASSERT_EQ(style.getType(), TQHandle::TYPE_FONT_STYLE);
    TQFontStyle s(style);
    struct Metric {
        const char* method;
        int wanted;
    } metrics[] = {{"point_size__get", s.getPointSize()},
                   {"ascent__get", s.getAscent()},
                   {"descent__get", s.getDescent()},
                   {"leading__get", s.getLeading()}};
    for (const Metric& m : metrics) EXPECT_EQ(call(F, m.method, {H(style)}).i32(), m.wanted) << m.method;
    // Box 0 is not read: every style answers the shared atlas.
    EXPECT_EQ(call(F, "texture__get", {I(0)}).handle(), TQFontStyle::getTexture());

    tqvm::Box glyph = object("tqeng.TQFontGlyph");
    ASSERT_EQ(call(F, "loadGlyph", {H(style), I('A'), glyph}).error, "");
    EXPECT_EQ(field(glyph, "unicode_id"), 'A');
    EXPECT_GT(field(glyph, "width"), 0);
    EXPECT_GT(field(glyph, "height"), 0);
    EXPECT_GT(field(glyph, "advance"), 0);
    EXPECT_EQ(call(F, "loadGlyph", {H(style), I('A'), tqvm::VM::nullBox()}).error,
              "TQFontStyle::loadGlyph needs a tqeng.TQFontGlyph");

    // Handles of another type are refused by the views.
    EXPECT_EQ(call(T, "width__get", {H(style)}).error.find("Expecting a texture handle"), 0u);
    EXPECT_EQ(call(F, "ascent__get", {H(texture)}).error.find("Expecting"), 0u);
    EXPECT_EQ(call(T, "height__get", {I(0)}).error, "Null handle");

    TQHandle shader = call("tqeng.TQShader", "load", {S("/tqengine/pipeline/lightprobe.blur.shader")}).handle();
    EXPECT_EQ(shader.getType(), TQHandle::TYPE_SHADER);
}

TEST_F(TQScriptBindingsGL, LightProbesAreMadeAndMarkedForCapture)
{
    TQLightProbe::init();
    TQHandle owner = TQEntity::create(TQEntity::getRoot());
    const char* P = "tqeng.TQLightProbe";
    TQHandle probe = call(P, "create", {H(owner)}).handle();
    ASSERT_EQ(probe.getType(), TQHandle::TYPE_LIGHT_PROBE);
    EXPECT_EQ(call(P, "getParent", {H(probe)}).i32(), owner.raw_handle());
    TQLightProbe(probe).imp()->dirty = 0;
    ASSERT_EQ(call(P, "generate", {H(probe)}).error, "");
    EXPECT_EQ(TQLightProbe(probe).imp()->dirty, 1);
    EXPECT_EQ(call(P, "generate", {H(owner)}).error.find("Expecting a light probe handle"), 0u);
    EXPECT_EQ(call(P, "create", {H(probe)}).error.find("Expecting an entity handle"), 0u);
}

// Light colours cross scaled: 3.14 on the way in, 0.3184713 on the way out,
// both in single precision; the ambient colour goes in as given.
TEST_F(TQScriptBindingsGL, LightsScaleTheirColourAndRefuseBadArguments)
{
    TQLight::init();
    TQHandle owner = TQEntity::create(TQEntity::getRoot());
    const char* L = "tqeng.TQLight";
    TQHandle key = call(L, "create", {H(owner), I(1)}).handle();
    TQHandle plain = call(L, "create", {H(owner), I(0)}).handle();
    ASSERT_EQ(key.getType(), TQHandle::TYPE_LIGHT);
    EXPECT_EQ(call(L, "getCastsShadows", {H(key)}).i32(), 1);
    EXPECT_EQ(call(L, "getType", {H(key)}).i32(), 0);
    EXPECT_EQ(call(L, "getCastsShadows", {H(plain)}).i32(), 0);
    EXPECT_EQ(call(L, "getParent", {H(plain)}).i32(), owner.raw_handle());

    tqvm::Box colour = object("tqeng.math.TQVec3"), out = object("tqeng.math.TQVec3");
    struct Colour {
        double in, stored, back;
    } colours[] = {{1, 3.14f, 0.9999999403953552}, {0.5, 1.57f, 0.4999999701976776}, {0, 0, 0}};
    for (const Colour& c : colours) {
        setDoubles(colour, tqvm::s_mvo0, {c.in, c.in, c.in});
        ASSERT_EQ(call(L, "setColor", {H(key), colour}).error, "");
        EXPECT_EQ(TQLight(key).getColor()->y, (float)c.stored) << c.in;
        ASSERT_EQ(call(L, "_getColor", {H(key), out}).error, "");
        EXPECT_EQ(doubles(out, tqvm::s_mvo0, 3), (std::vector<double>{c.back, c.back, c.back})) << c.in;
    }
    setDoubles(colour, tqvm::s_mvo0, {1, 1, 1});
    ASSERT_EQ(call(L, "setAmbientColor", {H(key), colour}).error, "");
    EXPECT_EQ(TQLight::s_entries[TQLight(key).getIndex()].ambientColor.x, 1.0f);
    // A null colour is refused, the light's colour kept.
    EXPECT_EQ(call(L, "setColor", {H(key), tqvm::VM::nullBox()}).error, "Null or dead tqeng.math.TQVec3 argument");
    EXPECT_EQ(call(L, "setAmbientColor", {H(key), tqvm::VM::nullBox()}).error,
              "Null or dead tqeng.math.TQVec3 argument");
    EXPECT_EQ(TQLight(key).getColor()->x, 0.0f);

    struct Number {
        const char* set;
        const char* get;
        double value;
    } numbers[] = {{"setIntensity", "getIntensity", 2.5}, {"setRadius", "getRadius", 12}, {"setSpotAngle", "getSpotAngle", 0.75}};
    for (const Number& n : numbers) {
        ASSERT_EQ(call(L, n.set, {H(key), D(n.value)}).error, "") << n.set;
        EXPECT_EQ(call(L, n.get, {H(key)}).f64(), n.value) << n.get;
    }
    ASSERT_EQ(call(L, "setType", {H(plain), I(2)}).error, "");
    EXPECT_EQ(call(L, "getType", {H(plain)}).i32(), 2);
    ASSERT_EQ(call(L, "setShadowPriority", {H(plain), I(4)}).error, "");
    EXPECT_EQ(call(L, "getShadowPriority", {H(plain)}).i32(), 4);
    ASSERT_EQ(call(L, "setCastsShadows", {H(plain), I(3)}).error, "");
    EXPECT_EQ(call(L, "getCastsShadows", {H(plain)}).i32(), 1);

    for (const char* set : {"setCookieTexture", "setIESTexture"}) {
        EXPECT_EQ(call(L, set, {H(key), I(0)}).error, "Null handle") << set;
        EXPECT_EQ(call(L, set, {H(key), H(owner)}).error.find("Expecting a texture handle"), 0u) << set;
        EXPECT_EQ(call(L, set, {H(key), H(TQ3DTexture::getBlack())}).error, "") << set;
    }
    EXPECT_EQ(call(L, "getType", {H(owner)}).error.find("Expecting"), 0u);
}

// Gizmos exist only in the editor.
TEST_F(TQScriptBindingsGL, GizmosAreMadeOnlyInTheEditor)
{
    TQMaterial::init();
    TQMeshRenderer::init();
    TQGizmo::init();
    TQHandle owner = TQEntity::create(TQEntity::getRoot());
    const char* G = "tqeng.TQGizmo";
    TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
    EXPECT_EQ(call(G, "create", {H(owner)}).i32(), 0);
    TQEngine_setFlag(TQENGINE_IS_EDITOR, true);
    TQHandle gizmo = call(G, "create", {H(owner)}).handle();
    ASSERT_EQ(gizmo.getType(), TQHandle::TYPE_GIZMO);
    EXPECT_EQ(call(G, "getParent", {H(gizmo)}).i32(), owner.raw_handle());
    EXPECT_EQ(call(G, "getParent", {H(owner)}).error.find("Expecting"), 0u);
    TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
}

// The video kit decodes on a thread of its own, which TQVideoKitThreads
// covers under ThreadSanitizer; this suite is left out of that stage because
// the GL driver's own threads make reports of their own there.
using TQScriptBindingsVideo = TQScriptBindingsGL;

TEST_F(TQScriptBindingsVideo, PlaysTheIntroAndDisposesOfItsTexture)
{
    const char* V = "tqeng.TQVideo";
    EXPECT_NE(call(V, "play").error.find("No video file loaded"), std::string::npos);
    EXPECT_NE(call(V, "load", {S("/videos/missing.ogv")}).error.find("Failed to load video"), std::string::npos);
    ASSERT_EQ(call(V, "load", {S("/videos/intro.ogv")}).error, "");
    EXPECT_EQ(call(V, "getTexture").i32(), 0);
    while (!call(V, "isReady").i32()) std::this_thread::yield();
    TQHandle texture = call(V, "getTexture").handle();
    EXPECT_EQ(texture.getType(), TQHandle::TYPE_TEXTURE);
    ASSERT_EQ(call(V, "play").error, "");
    EXPECT_EQ(call(V, "isPlaying").i32(), 1);
    ASSERT_EQ(call(V, "stop").error, "");
    EXPECT_EQ(call(V, "isPlaying").i32(), 0);
    ASSERT_EQ(call(V, "dispose").error, "");
    EXPECT_EQ(call(V, "getTexture").i32(), 0);
    EXPECT_FALSE(texture.isValid());
}

} // namespace
