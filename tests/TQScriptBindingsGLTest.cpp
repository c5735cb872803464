// The natives of textures, font styles, 2D graphics, lights, probes, gizmos
// and video called as scripts call them, through VM::call, with GL under
// Xvfb and the demo asset folder (its textures, font style, pipeline shaders
// and intro video).

#include "TQ3DSurface.h"
#include "TQ3DTexture.h"
#include "TQCameraSettings.h"
#include "TQFont.h"
#include "TQFontStyle.h"
#include "TQGraphics.h"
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
#include "tqasm/TQAsm.h"
#include "support/TQGLTestSupport.h"
#include "support/TQGraphicsTestSupport.h"
#include "support/TQNativeCallSupport.h"
#include "support/TQScriptTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using namespace tqn;

// Base for the suite's tests. It brings up only what they all share; lights, probes, graphics,
// gizmos and materials are started by the tests that use them, at the top of each test. The
// helpers call, object, H, I, D and S come from the support headers.
class TQScriptBindingsGL : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        // A fatal failure inside the base SetUp returns only from that function, so it has to be
        // asked for here. Without the early return the inits below would run with no working GL
        // test set up.
        if (HasFatalFailure()) return;
        TQHandle::init();
        TQStringMap::init();
        TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/assets");
        TQ3DSurface::init();
        TQ3DTexture::init();
        TQShader::init();
        TQEntity::init();
        // The camera takes the root entity as its argument, so the entities have to be initialised
        // on the line before.
        TQCamera::init(TQEntity::getRoot());
        TQMesh::init();
        TQFont::init();
        TQFontStyle::init();
        TQVideo::init();
        tqServeTestScripts();
        TQScript::init();
        // Drops the messages start-up gathered, so that a later drain holds only what the test
        // itself caused.
        tqDrainMessages();
    }
    void TearDown() override
    {
        // Checked after each test: whatever natives it called, and however many of them refused
        // their arguments, no script error may be left standing.
        EXPECT_EQ(nullptr, TQScript::check());
        // The asset folder is set through a static call and outlives the fixture object, so it is
        // cleared rather than left for the next test.
        TQResourceFile::setAssetFolder(nullptr);
        TQGLTest::TearDown();
    }
    // Reads an integer field by its name through the VM, so the test sees the value a script would
    // see. A failed lookup is reported with the field's name, but the test carries on.
    static int field(const tqvm::Box& glyph, const char* name)
    {
        tqvm::Box v;
        EXPECT_EQ(0, tqvm::VM::getField("tqeng.TQFontGlyph", name, glyph, &v)) << name;
        return v.i32;
    }
};

// Each native's answer is compared with the answer of the C++ view built on the same handle, so
// the expected numbers follow the assets and need no change here when an asset does.
TEST_F(TQScriptBindingsGL, TexturesAndFontStylesAnswerScripts)
{
    const char* T = "tqeng.TQTexture";
    TQHandle texture = call(T, "load", {S("/tqengine/pipeline/error.texture2d.png")}).handle();
    // Fatal, because the lines below build a TQ3DTexture view on this handle.
    ASSERT_EQ(texture.getType(), TQHandle::TYPE_TEXTURE);
    EXPECT_EQ(call(T, "width__get", {H(texture)}).i32(), TQ3DTexture(texture).getWidth());
    EXPECT_EQ(call(T, "height__get", {H(texture)}).i32(), TQ3DTexture(texture).getHeight());
    // The two comparisons above would also hold if the native and the view both answered 0; this
    // rules that out.
    EXPECT_GT(call(T, "width__get", {H(texture)}).i32(), 0);
    EXPECT_EQ(call(T, "black__get").handle(), TQ3DTexture::getBlack());
    EXPECT_EQ(call(T, "blue__get").handle(), TQ3DTexture::getBlue());
    // If both getters gave the same handle, the two checks above could not tell a mixed-up pair of
    // natives from a right one.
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

    // loadGlyph delivers its result by filling the fields of an object the caller passes in, so
    // the script object is made first and read afterwards.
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
    // find(...) equal to 0 means the message starts with these words; whatever follows them is
    // left open. A message without them gives npos and fails.
    EXPECT_EQ(call(F, "ascent__get", {H(texture)}).error.find("Expecting"), 0u);
    // A zero handle is told apart from one of the wrong type: it has a message of its own,
    // compared whole.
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
    // Cleared by hand, so that the 1 read after generate can only come from generate and not from
    // the probe's creation.
    TQLightProbe(probe).imp()->dirty = 0;
    ASSERT_EQ(call(P, "generate", {H(probe)}).error, "");
    EXPECT_EQ(TQLightProbe(probe).imp()->dirty, 1);
    // The two refusals mirror each other: an entity where a probe is due, then a probe where an
    // entity is due.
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
    // The second argument of create is the shadow flag, read back below as 1 for this light and 0
    // for the other. The type is not given and starts at 0.
    TQHandle key = call(L, "create", {H(owner), I(1)}).handle();
    TQHandle plain = call(L, "create", {H(owner), I(0)}).handle();
    ASSERT_EQ(key.getType(), TQHandle::TYPE_LIGHT);
    EXPECT_EQ(call(L, "getCastsShadows", {H(key)}).i32(), 1);
    EXPECT_EQ(call(L, "getType", {H(key)}).i32(), 0);
    EXPECT_EQ(call(L, "getCastsShadows", {H(plain)}).i32(), 0);
    EXPECT_EQ(call(L, "getParent", {H(plain)}).i32(), owner.raw_handle());

    tqvm::Box colour = object("tqeng.math.TQVec3"), out = object("tqeng.math.TQVec3");
    // The round trip is not exact, and the table pins down the loss: 1 is stored as 3.14f and
    // comes back as 0.9999999403953552, the single-precision number just below 1. Working in
    // double precision anywhere on the way would give other digits and fail the exact comparison.
    // The row of zeros has to stay last, since a check further down relies on the colour it
    // leaves.
    struct Colour {
        double in, stored, back;
    } colours[] = {{1, 3.14f, 0.9999999403953552}, {0.5, 1.57f, 0.4999999701976776}, {0, 0, 0}};
    for (const Colour& c : colours) {
        setDoubles(colour, tqvm::s_mvo0, {c.in, c.in, c.in});
        ASSERT_EQ(call(L, "setColor", {H(key), colour}).error, "");
        // One component is enough here because all three are set to the same number; the read back
        // through the script checks all of them.
        EXPECT_EQ(TQLight(key).getColor()->y, (float)c.stored) << c.in;
        // Like loadGlyph, this native writes into the object passed to it.
        ASSERT_EQ(call(L, "_getColor", {H(key), out}).error, "");
        EXPECT_EQ(doubles(out, tqvm::s_mvo0, 3), (std::vector<double>{c.back, c.back, c.back})) << c.in;
    }
    setDoubles(colour, tqvm::s_mvo0, {1, 1, 1});
    ASSERT_EQ(call(L, "setAmbientColor", {H(key), colour}).error, "");
    // Exactly 1, where the light's own colour would have been stored as 3.14.
    EXPECT_EQ(TQLight::s_entries[TQLight(key).getIndex()].ambientColor.x, 1.0f);
    // A null colour is refused, the light's colour kept.
    EXPECT_EQ(call(L, "setColor", {H(key), tqvm::VM::nullBox()}).error, "Null or dead tqeng.math.TQVec3 argument");
    EXPECT_EQ(call(L, "setAmbientColor", {H(key), tqvm::VM::nullBox()}).error,
              "Null or dead tqeng.math.TQVec3 argument");
    // Still the 0 of the last table row. Neither the refused null nor the ambient colour of 1 set
    // in between has touched it.
    EXPECT_EQ(TQLight(key).getColor()->x, 0.0f);

    // The values 2.5, 12 and 0.75 have exact binary forms in single and double precision alike, so
    // they can be compared for equality whichever of the two the light stores.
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
    // Any 3 passed as the flag reads back as 1. This light was created without shadows, so the 1
    // can only come from this call.
    ASSERT_EQ(call(L, "setCastsShadows", {H(plain), I(3)}).error, "");
    EXPECT_EQ(call(L, "getCastsShadows", {H(plain)}).i32(), 1);

    // The same three cases for both setters: a null handle, a live handle of the wrong type, and a
    // texture, which is taken.
    for (const char* set : {"setCookieTexture", "setIESTexture"}) {
        EXPECT_EQ(call(L, set, {H(key), I(0)}).error, "Null handle") << set;
        EXPECT_EQ(call(L, set, {H(key), H(owner)}).error.find("Expecting a texture handle"), 0u) << set;
        EXPECT_EQ(call(L, set, {H(key), H(TQ3DTexture::getBlack())}).error, "") << set;
    }
    EXPECT_EQ(call(L, "getType", {H(owner)}).error.find("Expecting"), 0u);
}

// 2D graphics: the tint in the scripts' argument order, commit dropping the
// texture, and polygons read only inside their arrays.
TEST_F(TQScriptBindingsGL, GraphicsTintCommitAndReadPolygonsInsideTheirArrays)
{
    TQMaterial::init();
    TQMeshRenderer::init();
    TQGraphics::init();
    TQHandle owner = TQEntity::create(TQEntity::getRoot());
    const char* G = "tqeng.TQGraphics";
    TQHandle g = call(G, "create", {H(owner)}).handle();
    ASSERT_EQ(g.getType(), TQHandle::TYPE_GRAPHICS);
    EXPECT_EQ(call(G, "getParent", {H(g)}).i32(), owner.raw_handle());
    // A reference rather than a copy, so each check below reads what the call before it has just
    // left in the graphic's state.
    const TQGraphicsState& state = TQGraphics::s_states[TQGraphics(g).getIndex()];

    // The fourth argument multiplies the first three: 1, 0.5 and 0 become 2, 1 and 0. The stored w
    // of 1.5 equals 2 x (1 - 0.25), from the last two arguments.
    ASSERT_EQ(call(G, "setTint", {H(g), D(1), D(0.5), D(0), D(2), D(0.25)}).error, "");
    EXPECT_EQ(state.tint.x, 2.0f);
    EXPECT_EQ(state.tint.y, 1.0f);
    EXPECT_EQ(state.tint.z, 0.0f);
    EXPECT_EQ(state.tint.w, 1.5f);
    ASSERT_EQ(call(G, "setClip", {H(g), I(1), D(0.5), D(1.25), D(30.75), D(40.125)}).error, "");
    EXPECT_TRUE(state.clipOn);
    EXPECT_EQ(state.clip[3], 40.125);
    ASSERT_EQ(call(G, "setClip", {H(g), I(0), D(0), D(0), D(0), D(0)}).error, "");

    // Both values of the flag drop the texture. It is set again in each round because the commit
    // before has cleared it.
    for (int flag : {1, 0}) {
        ASSERT_EQ(call(G, "setTexture", {H(g), H(TQ3DTexture::getBlack())}).error, "");
        EXPECT_EQ(state.texture, TQ3DTexture::getBlack());
        ASSERT_EQ(call(G, "commit", {H(g), I(flag)}).error, "");
        EXPECT_EQ(state.texture, TQHandle::null) << flag;
    }
    ASSERT_EQ(call(G, "setTextureFromPath", {H(g), S("/tqengine/pipeline/error.texture2d.png")}).error, "");
    EXPECT_NE(state.texture, TQHandle::null);
    // The path "none" clears the texture without an error, whereas setTexture refuses a null
    // handle. The check before it makes sure there was a texture to clear.
    ASSERT_EQ(call(G, "setTextureFromPath", {H(g), S("none")}).error, "");
    EXPECT_EQ(state.texture, TQHandle::null);
    EXPECT_EQ(call(G, "setTexture", {H(g), I(0)}).error, "Null handle");
    EXPECT_EQ(call(G, "setTexture", {H(g), H(owner)}).error.find("Expecting a texture handle"), 0u);

    const char* A = "test.script.NativeArrays";
    tqvm::Box twelve = call(A, "makeDoubles", {I(12)}).result; // three vertices
    // Made to match the array above in bytes: 24 integers of 4 bytes and 12 doubles of 8 bytes are
    // both 96, which is three vertices of 32 bytes, or four doubles each.
    tqvm::Box ints = call(A, "makeInts", {I(24)}).result;
    TQMesh mesh(TQGraphics::s_meshes[TQGraphics(g).getIndex()]);
    // The rows run in order on one mesh, and meshVertices is its running total: 3 after the first,
    // unchanged through the four refusals, 6 after the last. A count of 5 is refused for its size
    // alone, while 4 gets as far as the bounds check and fails there, since 4 x 32 = 128 bytes
    // exceed 96.
    struct Add {
        tqvm::Box vertices;
        int count;
        const char* error;
        int meshVertices;
    } adds[] = {
        {twelve, 3, "", 3},
        {tqvm::VM::nullBox(), 5, "Too many verticies", 3}, // refused before the array is looked at
        {twelve, 4, "vertex count of 4 x 32 bytes beyond an array of 96 bytes", 3},
        {twelve, -1, "Negative vertex count: -1", 3},
        {tqvm::VM::nullBox(), 3, "Null array", 3},
        {ints, 3, "", 6}, // 96 bytes of integers: in bounds, read as they are
    };
    for (const Add& a : adds) {
        EXPECT_EQ(call(G, "addPolygon", {H(g), a.vertices, I(a.count)}).error, a.error) << a.count;
        // Read after refused calls too, which shows that a refusal adds no vertices before it
        // reports.
        EXPECT_EQ(mesh.getVertexCount(), a.meshVertices) << a.count;
    }
    ASSERT_EQ(call(G, "setMode", {H(g), I(2)}).error, "");
    EXPECT_EQ(TQGraphics::s_flags[TQGraphics(g).getIndex()], 2u);
    ASSERT_EQ(call(G, "clear", {H(g)}).error, "");
    EXPECT_EQ(mesh.getVertexCount(), 0);
    EXPECT_EQ(call(G, "clear", {H(owner)}).error.find("Expecting"), 0u);
}

// A word laid out by an assembled script, through loadGlyph and addPolygon,
// on a graphic textured with the glyph atlas, over a mesh another assembled
// script coloured through its material: each cell's texels land at the
// window pixels the layout gave its quad, and the mesh's pixels are its
// material's colour.
TEST_F(TQScriptBindingsGL, AScriptLaysOutAWordOverAMeshItColoured)
{
    std::ifstream source(std::string(TQ_SOURCE_DIR) + "/bench/scripts/bench/TextLayout.tqs");
    std::string text((std::istreambuf_iterator<char>(source)), {});
    tqasm::AssemblyResult layout = tqasm::assemble(text, "TextLayout.tqs");
    ASSERT_TRUE(layout.ok);
    // The class is served under the path its own name gives, so that the calls to bench.TextLayout
    // below find it like any other script.
    std::string path = "scripts/" + tqasm::classFilePath(layout.className);
    TQResourceFile::override(path.c_str(), (char*)layout.bytes.data(), (int)layout.bytes.size());

    // The picture is 64 by 64 throughout: the viewport below, the row flip and the limits on the
    // quads all count on it.
    TQEngineState_setRenderSize(64, 64);
    TQMaterial::init();
    TQMeshRenderer::init();
    TQGraphics::init();
    TQHandle style = call("tqeng.TQFontStyle", "load", {S("/fonts/ui.fontstyle")}).handle();
    TQHandle g = call("tqeng.TQGraphics", "create", {H(TQEntity::create(TQEntity::getRoot()))}).handle();
    TQHandle atlas = call("tqeng.TQFontStyle", "texture__get", {H(style)}).handle();
    // The texture has to be set before the commit, which drops it from the graphic's state.
    ASSERT_EQ(call("tqeng.TQGraphics", "setTexture", {H(g), H(atlas)}).error, "");
    // White with a last argument of 0, so the atlas texels reach the window unscaled and can be
    // compared with it directly.
    ASSERT_EQ(call("tqeng.TQGraphics", "setTint", {H(g), D(1), D(1), D(1), D(1), D(0)}).error, "");
    const char* word = "Hi!";
    tqvm::Box codes = call("bench.TextLayout", "ints", {I(3)}).result;
    tqvm::Array view;
    ASSERT_EQ(0, tqvm::VM::getArray(codes, &view));
    // Writes the character codes straight into the script array's storage through the view; the
    // elements are 32-bit integers.
    for (int i = 0; i < 3; i++) ((int32_t*)view.data)[i] = word[i];
    tqvm::Box glyph = object("tqeng.TQFontGlyph");
    // Sixteen doubles hold one quad, four vertices of four doubles, while the word needs three
    // quads.
    tqvm::Box quad = call("bench.TextLayout", "doubles", {I(16)}).result;
    const int size = TQFont::s_backing_size;
    Called laid = call("bench.TextLayout", "layout",
                       {H(style), H(g), glyph, quad, codes, I(3), I(4), I(40), D(size)});
    ASSERT_EQ(laid.error, "");
    EXPECT_GT(laid.i32(), 4);
    ASSERT_EQ(call("tqeng.TQGraphics", "commit", {H(g), I(1)}).error, "");

    // The mesh: a quad over the window's bottom 16 rows, below the word.
    std::ifstream shaderFile(std::string(TQ_BINARY_DIR) + "/tests/assets/shaders/mesh_forward.shader",
                             std::ios::binary);
    std::vector<char> shader((std::istreambuf_iterator<char>(shaderFile)), {});
    // A file that cannot be opened gives an empty vector and no error of its own, so it is caught
    // here.
    ASSERT_FALSE(shader.empty());
    TQResourceFile::override("/shaders/mesh_forward.shader", shader.data(), (int)shader.size());
    TQMeshField position = {TQMeshField::GPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")};
    // The 12 is the size of a vertex in bytes: the single field a_pos, three floats of 4 bytes.
    TQHandle square = TQMesh::createMutableMesh(6, 4, 12, 1, &position, 0);
    // With the identity matrices set below, these are clip coordinates. Heights from -1 to -0.5
    // map to window rows (y + 1) / 2 x 64, that is from 0 to 16, over the full width.
    const float corners[12] = {-1, -1, 0, 1, -1, 0, 1, -0.5f, 0, -1, -0.5f, 0};
    TQMesh(square).addPolygon(corners, 4);
    Called painted = call("test.script.Painter", "paint",
                          {H(TQEntity::create(TQEntity::getRoot())), H(square), S("/shaders/mesh_forward.shader"),
                           D(0.25), D(0.5), D(1), D(1)});
    ASSERT_EQ(painted.error, "");
    ASSERT_EQ(painted.handle().getType(), TQHandle::TYPE_MATERIAL);

    // No frame driver runs in this test, so the per-frame steps are called by hand, after the
    // scripts have made their changes and before anything is drawn.
    TQFont::update();
    tqGraphicsFrame();
    TQMeshRenderer::perframeUpdate(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    TQCameraSettings settings;
    settings.init();
    settings.view = mat4a::createIdentity();
    settings.projection = mat4::createIdentity();
    settings.viewportSize = vec2(64, 64);
    settings.nearPlane = 0.5f;
    settings.farPlane = 50.0f;
    TQImage image = tqDrawGraphicOver(g, vec4(0, 0, 0, 1), [&] { TQMeshRenderer::debugRender(1, &settings); });
    // Row 0 is the bottom of the window, so these are the mesh's 16 rows. The colour 0.25, 0.5, 1
    // becomes 63.75, 127.5 and 255 in bytes; the tolerance of 1 covers either rounding of the
    // first two.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x) {
            TQRGBA got = image.at(x, y);
            ASSERT_NEAR(got.r, 64, 1) << x << ", " << y;
            ASSERT_NEAR(got.g, 128, 1) << x << ", " << y;
            ASSERT_EQ(got.b, 255) << x << ", " << y;
        }
    EXPECT_EQ(image.at(1, 16), (TQRGBA{0, 0, 0, 255})); // the row above the mesh
    // Read back from GL rather than from memory, so the word is compared with the texels that were
    // there to be sampled.
    TQImage cells = tqReadTexture(GL_TEXTURE_2D, TQ3DTexture(atlas).getGLHandle(), GL_TEXTURE_2D, 0);
    TQMesh mesh(TQGraphics::s_meshes[TQGraphics(g).getIndex()]);
    // Three letters of four corners. Fatal, because the loop below indexes the vertices up to 11.
    ASSERT_EQ(mesh.getVertexCount(), 12);
    const TQGraphicsVertex* v = (const TQGraphicsVertex*)mesh.record().cpuVertices;
    int inked = 0;
    for (int q = 0; q < 3; q++) {
        const TQGraphicsVertex& topLeft = v[4 * q];
        const TQGraphicsVertex& bottomRight = v[4 * q + 2];
        int left = (int)topLeft.x, top = (int)topLeft.y;
        int width = (int)bottomRight.x - left, height = (int)bottomRight.y - top;
        // Texture coordinates times the atlas size give the cell's first texel. Rounding matters:
        // a product such as 36.9999 would be cut to 36 by a plain cast and shift the whole
        // comparison by one texel.
        int cellX = (int)lround(topLeft.u * size), cellY = (int)lround(topLeft.v * size);
        ASSERT_LE(left + width, 64);
        // The layout counts rows from the top, so 48 is where the mesh's 16 rows begin. A quad
        // reaching further would be compared with pixels the mesh shares.
        ASSERT_LE(top + height, 48); // above the mesh
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The layout's y runs down and the image's runs up: row 0 of the layout is image
                // row 63, and row 47 is image row 16.
                TQRGBA want = cells.at(cellX + x, cellY + y), got = image.at(left + x, 63 - (top + y));
                ASSERT_NEAR(got.r, want.r, 2) << word[q] << " " << x << ", " << y;
                if (want.a == 255) ++inked;
            }
    }
    // Without this count, empty cells over the black background would match everywhere and the
    // comparison would prove nothing.
    EXPECT_GT(inked, 30); // the cells hold real glyphs
    EXPECT_EQ(image.at(1, 62), (TQRGBA{0, 0, 0, 255}));
}

// Gizmos exist only in the editor.
TEST_F(TQScriptBindingsGL, GizmosAreMadeOnlyInTheEditor)
{
    TQMaterial::init();
    TQMeshRenderer::init();
    TQGizmo::init();
    TQHandle owner = TQEntity::create(TQEntity::getRoot());
    const char* G = "tqeng.TQGizmo";
    // Set explicitly rather than assumed, since the flag belongs to the engine and not to this
    // fixture. Outside the editor, create answers the null handle 0.
    TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
    EXPECT_EQ(call(G, "create", {H(owner)}).i32(), 0);
    TQEngine_setFlag(TQENGINE_IS_EDITOR, true);
    TQHandle gizmo = call(G, "create", {H(owner)}).handle();
    ASSERT_EQ(gizmo.getType(), TQHandle::TYPE_GIZMO);
    EXPECT_EQ(call(G, "getParent", {H(gizmo)}).i32(), owner.raw_handle());
    EXPECT_EQ(call(G, "getParent", {H(owner)}).error.find("Expecting"), 0u);
    // Put back so that tests running later in the same process do not find themselves in the
    // editor.
    TQEngine_setFlag(TQENGINE_IS_EDITOR, false);
}

// The video kit decodes on a thread of its own, which TQVideoKitThreads
// covers under ThreadSanitizer; this suite is left out of that stage because
// the GL driver's own threads make reports of their own there.
using TQScriptBindingsVideo = TQScriptBindingsGL;

// These natives take no handle: they all act on one current video, so the order of the calls is
// what is tested, from play with nothing loaded to the state after dispose.
TEST_F(TQScriptBindingsVideo, PlaysTheIntroAndDisposesOfItsTexture)
{
    const char* V = "tqeng.TQVideo";
    EXPECT_NE(call(V, "play").error.find("No video file loaded"), std::string::npos);
    EXPECT_NE(call(V, "load", {S("/videos/missing.ogv")}).error.find("Failed to load video"), std::string::npos);
    ASSERT_EQ(call(V, "load", {S("/videos/intro.ogv")}).error, "");
    // A successful load does not mean there is a picture yet: the texture is still the null
    // handle. The loop that follows polls isReady and yields, giving the decoding thread time to
    // run.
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
    // The handle kept from before dispose must be dead as well. The check above only shows that
    // the video has let go of the texture, not that the texture itself is gone.
    EXPECT_FALSE(texture.isValid());
}

} // namespace
