// The texture pool: references, use generations and the sweep rule.

#include "support/TQTextureTestSupport.h"

#include "TQ3DTexture.h"

#include <string>

namespace {

class TQ3DTexturePool : public TQTextureTest {
protected:
    // A path-less texture wrapping a real GL texture.
    static TQHandle wrapped()
    {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name); // a name becomes a texture when first bound
        glBindTexture(GL_TEXTURE_2D, 0);
        return TQ3DTexture::create2D(name, GL_TEXTURE_2D, 4, 4);
    }
    TQHandle loaded(const char* path)
    {
        writeTexture(path, tqSolidSource(2, 2, "ff000080"));
        return TQ3DTexture::load(path);
    }
};

// The four conditions: a texture dies in a sweep only when no engine object
// and no script holds it and it was not made, loaded or asked for since the
// last mark. A path changes nothing here (it matters only to unref).
TEST_F(TQ3DTexturePool, SweepRule)
{
    struct Row {
        int engineRefs;
        bool scriptRef;
        bool markedAfter; // made in the current generation
        bool path;
        bool survives;
    };
    const Row rows[] = {
        {0, false, false, false, false}, {0, false, false, true, false}, //
        {1, false, false, false, true},  {1, false, false, true, true},   //
        {0, true, false, false, true},   {0, true, false, true, true},    //
        {0, false, true, false, true},   {0, false, true, true, true},    //
        {2, true, true, true, true},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(n);
        if (!r.markedAfter) TQ3DTexture::mark();
        std::string path = "/t" + std::to_string(n++) + ".png";
        TQHandle t = r.path ? loaded(path.c_str()) : wrapped();
        GLuint name = TQ3DTexture(t).getGLHandle();
        for (int i = 0; i < r.engineRefs; i++) TQ3DTexture(t).ref();
        if (r.scriptRef) t.ref();
        if (!r.markedAfter) TQ3DTexture::mark();
        TQ3DTexture::sweep();
        TQ3DTexture::sweep();
        EXPECT_EQ(alive(t), r.survives);
        EXPECT_EQ(glIsTexture(name) == GL_TRUE, r.survives);
        if (r.path) {
            EXPECT_EQ(TQStringMap::fetch(path.c_str(), true)->handle, r.survives ? t : TQHandle::null);
        }
        EXPECT_EQ(TQ3DTexture::check(), nullptr);
        if (r.survives && r.scriptRef) t.unref();
        if (r.survives) {
            for (int i = 0; i < r.engineRefs; i++) TQ3DTexture(t).unref();
            TQ3DTexture::mark();
            TQ3DTexture::sweep();
            EXPECT_FALSE(alive(t)) << "dies once nothing holds it";
        }
    }
    EXPECT_EQ(TQ3DTexture::s_manager.used, 1);
}

TEST_F(TQ3DTexturePool, AskingByPathKeepsATextureInTheNewGeneration)
{
    TQHandle a = loaded("/a.png");
    TQHandle b = loaded("/b.png");
    TQ3DTexture::mark();
    EXPECT_EQ(TQ3DTexture::load("/a.png"), a);
    TQ3DTexture::sweep();
    EXPECT_TRUE(alive(a));
    EXPECT_FALSE(alive(b));
}

TEST_F(TQ3DTexturePool, AssignTakesTheNewReferenceFirst)
{
    TQHandle held;
    TQHandle t = wrapped();
    TQ3DTexture::assign(&held, t);
    EXPECT_EQ(record(t).refCount, 1);
    // Self-assignment never lets the count touch 0.
    EXPECT_EQ(TQ3DTexture::assign(&held, held), &held);
    EXPECT_TRUE(alive(t));
    EXPECT_EQ(record(t).refCount, 1);

    TQHandle u = wrapped();
    TQ3DTexture::assign(&held, u);
    EXPECT_FALSE(alive(t)) << "the old texture, path-less, died with its last reference";
    EXPECT_EQ(record(u).refCount, 1);
    TQ3DTexture::assign(&held, TQHandle::null);
    EXPECT_FALSE(alive(u));
    EXPECT_EQ(held, TQHandle::null);
}

// Both roads of unref to 0: a path-less texture dies at once unless a script
// holds it (then at the first sweep after the script lets go, with no mark);
// a texture with a path waits for a sweep in a later generation.
TEST_F(TQ3DTexturePool, UnrefToZero)
{
    TQHandle plain = wrapped();
    TQ3DTexture(plain).ref();
    TQ3DTexture(plain).unref();
    EXPECT_FALSE(alive(plain));

    TQHandle scripted = wrapped();
    scripted.ref();
    TQ3DTexture(scripted).ref();
    TQ3DTexture(scripted).unref();
    EXPECT_TRUE(alive(scripted));
    TQ3DTexture::sweep();
    EXPECT_TRUE(alive(scripted));
    scripted.unref();
    TQ3DTexture::sweep();
    EXPECT_FALSE(alive(scripted));

    TQHandle file = loaded("/f.png");
    TQ3DTexture(file).ref();
    TQ3DTexture(file).unref();
    TQ3DTexture::sweep();
    EXPECT_TRUE(alive(file)) << "still in the generation it was loaded in";
    TQ3DTexture::mark();
    TQ3DTexture::sweep();
    EXPECT_FALSE(alive(file));
}

TEST_F(TQ3DTexturePool, UnrefWithoutReferencesIsRefused)
{
    TQHandle t = wrapped();
    std::string text = TQ_NATIVE_ERROR_TEXT(TQ3DTexture(t).unref());
    EXPECT_EQ(text.rfind("TQ3DTexture::unref of a texture without references", 0), 0u) << text;
    EXPECT_EQ(record(t).refCount, 0);
    EXPECT_TRUE(alive(t));
    // The null handle's wrapper changes nothing.
    TQ3DTexture(TQHandle::null).ref();
    TQ3DTexture(TQHandle::null).unref();
    TQ3DTexture(TQHandle::null).attemptKill();
}

TEST_F(TQ3DTexturePool, AFullPoolCreatesNothing)
{
    for (int i = 1; i < TQ3DTexture::CAPACITY; i++) wrapped();
    int32_t handles = TQHandle::s_free_list;
    GLuint name = 0;
    glGenTextures(1, &name);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture::create2D(name, GL_TEXTURE_2D, 1, 1)),
              "Exceeded element count TQTexture");
    EXPECT_EQ(TQHandle::s_free_list, handles);
    glDeleteTextures(1, &name);
    writeTexture("/full.png", tqSolidSource(1, 1, "00000000"));
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture::load("/full.png")), "Exceeded element count TQTexture");
    EXPECT_EQ(TQStringMap::fetch("/full.png", true)->handle, TQHandle::null);
    EXPECT_EQ(TQHandle::s_free_list, handles);
}

TEST_F(TQ3DTexturePool, AKilledPathIsReadAgain)
{
    TQHandle first = loaded("/k.png");
    TQ3DTexture::mark();
    TQ3DTexture::sweep();
    ASSERT_FALSE(alive(first));
    writeTexture("/k.png", tqSolidSource(4, 2, "00ff00ff"));
    TQHandle second = TQ3DTexture::load("/k.png");
    EXPECT_NE(second, first);
    EXPECT_EQ(TQ3DTexture(second).getWidth(), 4);
    EXPECT_EQ(TQStringMap::fetch("/k.png", true)->handle, second);
}

TEST_F(TQ3DTexturePool, HandlesOfOtherTypesAreRefused)
{
    TQHandle entity = TQHandle::alloc(TQHandle::TYPE_ENTITY, 5);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture{entity}),
              "Expecting a texture handle (" + (std::ostringstream() << std::hex << entity.raw_handle()).str() + ")");
    // A path cached as another asset is not taken for a texture.
    TQStringMap::fetch("/other.png", true)->handle = entity;
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQ3DTexture::load("/other.png")).find("Expecting a texture handle"),
              std::string::npos);
    TQHandle stale = wrapped();
    TQ3DTexture(stale).attemptKill();
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQ3DTexture{stale}).rfind("attempting to dereference invalid handle (a)", 0), 0u);
}

TEST_F(TQ3DTexturePool, SweepOfAnEmptyPoolDoesNothing)
{
    TQ3DTexture::mark();
    TQ3DTexture::sweep();
    EXPECT_EQ(TQ3DTexture::s_manager.used, 1);
    EXPECT_EQ(TQ3DTexture::check(), nullptr);
}

} // namespace
