// Materials with real textures and shaders (llvmpipe under Xvfb): texture
// references stay balanced through every parameter change, copy and owner
// deletion; features and uniform types come from a shader of the writer.

#include "support/TQMaterialBalance.h"
#include "support/TQTextureTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include "TQMaterial.h"
#include "TQShader.h"

namespace {

class TQMaterialGLTest : public TQTextureTest {
protected:
    void SetUp() override
    {
        TQTextureTest::SetUp();
        if (HasFatalFailure()) return;
        TQEntity::init();
        TQMaterial::init();
        entity = TQEntity::create(TQEntity::getRoot());
    }
    void TearDown() override
    {
        EXPECT_EQ(nullptr, TQMaterial::check());
        if (checkBalance) {
            EXPECT_EQ(nullptr, tqMaterialBalance());
        }
        TQTextureTest::TearDown();
    }

    TQMaterial material(TQHandle owner = TQHandle::null)
    {
        return TQMaterial(TQMaterial::create(owner == TQHandle::null ? entity : owner));
    }
    // A texture without a path: it dies with its last engine reference.
    static TQHandle pathless() { return TQ3DTexture::createColored(0xff00ff00); }
    static int refs(TQHandle t) { return record(t).refCount; }

    TQHandle entity;
    bool checkBalance = true; // every texture is held by materials alone
};

} // namespace

TEST_F(TQMaterialGLTest, TexturesHoldOneReferencePerParameter)
{
    TQHandle a = pathless(), b = pathless();
    TQMaterial m = material();
    m.setTexture(1, a, 0, 0);
    m.setTexture(1, a, 0, 0); // the same again: still one
    m.setTexture(1, a, 2, 5);
    m.setTexture(2, b, 0, 0);
    EXPECT_EQ(refs(a), 2);
    EXPECT_EQ(m.getTexture(1, 2, 5), a);
    EXPECT_EQ(nullptr, tqMaterialBalance());

    m.setTexture(2, a, 0, 0); // b loses its only holder and dies
    EXPECT_FALSE(alive(b));
    m.clearRangedParameters();
    EXPECT_EQ(refs(a), 2);
    m.removeParameter(1);
    EXPECT_EQ(refs(a), 1);
    m.setTexture(2, TQHandle::null, 0, 0);
    EXPECT_FALSE(alive(a));
    EXPECT_EQ(m.getTexture(2, 0, 0), TQHandle::null);
}

TEST_F(TQMaterialGLTest, RefusedTexturesLeaveNoParameter)
{
    TQMaterial m = material();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.setTexture(1, entity, 0, 0)).rfind("Expecting a texture handle", 0), 0u);
    TQHandle gone = pathless();
    TQ3DTexture(gone).attemptKill();
    ASSERT_FALSE(alive(gone));
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(m.setTexture(1, gone, 0, 0)), "<no error>");
    EXPECT_EQ(m.imp()->parameterCount, 0);
}

TEST_F(TQMaterialGLTest, TypeChangesUnderOneNameKeepReferencesBalanced)
{
    TQHandle t = pathless();
    TQHandle keep = pathless();
    TQ3DTexture(keep).ref(); // the test's own, so it outlives its parameters
    TQMaterial m = material();

    // A float where a texture was gives the texture back.
    m.setTexture(1, t, 0, 0);
    m.setFloatUniform(1, 1.5f, 0, 0);
    EXPECT_FALSE(alive(t));
    EXPECT_EQ(m.getTexture(1, 0, 0), TQHandle::null);
    EXPECT_EQ(m.getFloatUniform(1, 0, 0), 1.5f);

    // A texture where a float was: the float's bits are not a handle to give
    // back (1.5f would read as a handle of type 15).
    m.setTexture(1, keep, 0, 0);
    EXPECT_EQ(refs(keep), 2);
    EXPECT_EQ(m.getFloatUniform(1, 0, 0), 0.0f);

    // Round the other types and back.
    m.setMat4Uniform(1, mat4a(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 2, 3)), 0, 0);
    EXPECT_EQ(refs(keep), 1);
    m.setTexture(1, keep, 0, 0);
    EXPECT_EQ(refs(keep), 2);
    TQMaterialImp_Parameter* p = m.imp()->findSlot(1, 0, 0);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(p->value.words[i], 0u) << i; // nothing of the matrix left
    m.removeParameter(1);
    EXPECT_EQ(refs(keep), 1);
    TQ3DTexture(keep).unref();
}

TEST_F(TQMaterialGLTest, CopiesHoldTheirOwnReferences)
{
    TQHandle a = pathless(), b = pathless(), old1 = pathless(), old2 = pathless();
    TQMaterial source = material();
    source.setTexture(1, a, 0, 0);
    source.setFloatUniform(2, 2.0f, 0, 0);
    source.setTexture(3, b, 1, 4);

    TQMaterial copy(TQMaterial::clone(entity, source.getHandle()));
    EXPECT_EQ(refs(a), 2);
    EXPECT_EQ(refs(b), 2);
    copy.setFloatUniform(4, 4.0f, 0, 0);
    EXPECT_EQ(copy.imp()->parameterCount, 4);
    EXPECT_EQ(copy.getTexture(1, 0, 0), a);
    EXPECT_EQ(copy.getTexture(3, 1, 4), b);

    // Copying into a material with textures of its own gives them back.
    TQMaterial target = material();
    target.setTexture(7, old1, 0, 0);
    target.setTexture(8, old2, 0, 0);
    target.setTexture(9, a, 0, 0);
    target.clone(source);
    EXPECT_FALSE(alive(old1));
    EXPECT_FALSE(alive(old2));
    EXPECT_EQ(refs(a), 3);
    EXPECT_TRUE(target.identical(source));
    target.setTexture(10, b, 0, 0); // grows the copied array
    EXPECT_EQ(refs(b), 4);
}

TEST_F(TQMaterialGLTest, DeletedOwnersTexturesLoseItsReferences)
{
    writeTexture("/kept.png", tqSolidSource(4, 4, "ff0000ff"));
    TQHandle loaded = TQ3DTexture::load("/kept.png");
    TQHandle free = pathless();
    TQHandle shared = pathless();
    TQHandle doomed = TQEntity::create(TQEntity::getRoot());
    TQHandle m = TQMaterial::create(doomed);
    TQMaterial(m).setTexture(1, loaded, 0, 0);
    TQMaterial(m).setTexture(2, free, 0, 0);
    TQMaterial(m).setTexture(3, shared, 3, 4);
    TQMaterial other = material();
    other.setTexture(1, shared, 0, 0);

    doomed.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 3; ++i) {
        tqEntityUpdate();
        TQMaterial::update();
    }
    EXPECT_FALSE(m.isValid());
    EXPECT_FALSE(alive(free)); // no path: gone with its last holder
    ASSERT_TRUE(alive(loaded)); // a path keeps it for the sweep
    EXPECT_EQ(refs(loaded), 0);
    EXPECT_EQ(refs(shared), 1);
}

TEST_F(TQMaterialGLTest, FeaturesAndUniformTypesComeFromTheShader)
{
    TQResourceFile::setAssetFolder(TQ_BINARY_DIR "/tests/assets");
    TQShader::init();
    checkBalance = false; // the shader pool holds its error textures
    TQHandle shader = TQShader::load("/shaders/variants.shader");
    const int color = TQStringMap::fetchId("f_color");
    const int textured = TQStringMap::fetchId("f_textured");
    const int unknown = TQStringMap::fetchId("f_skinned");

    TQMaterial m = material();
    EXPECT_EQ(m.setFeatureEnabled(color, true), 0); // no shader yet
    m.setShader(shader);
    EXPECT_TRUE(m.hasFeature(textured));
    EXPECT_FALSE(m.hasFeature(unknown));

    EXPECT_EQ(m.setFeatureEnabled(textured, true), 1);
    EXPECT_EQ(m.setFeatureEnabled(color, true), 1);
    EXPECT_EQ(m.getActiveFeatureBits(), 3u);
    EXPECT_EQ(m.setFeatureEnabled(textured, false), 1);
    EXPECT_EQ(m.getActiveFeatureBits(), 1u);
    EXPECT_EQ(m.getDisabledFeatureBits(), 2u);
    EXPECT_EQ(m.setFeatureEnabled(unknown, true), 0);
    EXPECT_EQ(m.getActiveFeatureBits(), 1u);
    EXPECT_EQ(m.getDisabledFeatureBits(), 2u);

    const struct {
        const char* name;
        int type;
    } uniforms[] = {{"u_mvp", 8}, {"u_tint", 7}, {"t_albedo", 2}, {"a_pos", 1}, {"u_missing", 0}};
    for (const auto& u : uniforms) EXPECT_EQ(m.getUniformType(TQStringMap::fetchId(u.name)), u.type) << u.name;

    m.setShader(shader); // setting it again clears both sets
    EXPECT_EQ(m.getActiveFeatureBits(), 0u);
    EXPECT_EQ(m.getDisabledFeatureBits(), 0u);
    EXPECT_EQ(m.getShader(), shader);
}
