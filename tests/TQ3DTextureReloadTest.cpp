// Reloads in place: the handle, its references and its generation stay;
// the contents are replaced, whole or by whole array layers.

#include "support/TQAudioTestSupport.h"
#include "support/TQTextureTestSupport.h"

#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQEngine.h"
#include "TQEntity.h"
#include "TQInput.h"
#include "TQTimeline.h"

#include <string>
#include <vector>

namespace {

const int kLayerBytes = 64 * 64 * 4;

class TQ3DTextureReload : public TQTextureTest {
protected:
    static std::vector<uint8_t> contents(TQHandle t)
    {
        TQ3DTexture texture(t);
        size_t n = (size_t)texture.getWidth() * texture.getHeight() * 4;
        GLenum target = texture.getGLTextureType();
        return tqReadTextureBytes(target, texture.getGLHandle(), target, 0, GL_RGBA, GL_UNSIGNED_BYTE, n);
    }
    static std::string array(int seed) { return "flags 0x228\nwidth 64\nheight 256\nimage 64 256 noise " + std::to_string(seed) + "\n"; }

    // The frame driver's world, for reloads requested through an update.
    void startFrames()
    {
        TQEngine_configure(64, 64, 0, m_dir.c_str());
        TQEntity::init();
        TQTimeline::init();
        TQCamera::init(TQEntity::getRoot());
        TQInput::init();
        tqAudioInit();
    }
};

} // namespace

TEST_F(TQ3DTextureReload, WholeReloadKeepsHandleReferencesAndGeneration)
{
    writeTexture("/w.png", tqSolidSource(2, 2, "ff0000ff"));
    TQHandle t = TQ3DTexture::load("/w.png");
    TQ3DTexture(t).ref();
    TQ3DTexture(t).ref();
    t.ref();
    int mark = record(t).useMark;
    GLuint oldName = TQ3DTexture(t).getGLHandle();
    TQ3DTexture::mark();

    writeTexture("/w.png", tqSolidSource(4, 2, "00ff00ff"));
    TQHandle::reload("/w.png");
    EXPECT_TRUE(alive(t));
    EXPECT_EQ(TQ3DTexture(t).getWidth(), 4);
    std::vector<uint8_t> file = tqTextureBytes(tqSolidSource(4, 2, "00ff00ff"));
    EXPECT_EQ(contents(t), std::vector<uint8_t>(file.begin() + 20, file.end()));
    EXPECT_EQ(record(t).refCount, 2);
    EXPECT_EQ(record(t).useMark, mark);
    EXPECT_EQ(TQHandle::userRefCount(t.getSlot()), 1);
    EXPECT_EQ(TQStringMap::fetch("/w.png", true)->handle, t);
    EXPECT_FALSE(glIsTexture(oldName)) << "the old GL texture was deleted";
    EXPECT_EQ(TQ3DTexture::s_manager.used, 2);
    t.unref();
}

// A reload that cannot be read leaves everything as it was: the contents,
// the record, and the handle table (no handle taken and given back).
TEST_F(TQ3DTextureReload, AFailedReloadChangesNothing)
{
    writeTexture("/f.png", tqSolidSource(2, 2, "ff0000ff"));
    TQHandle t = TQ3DTexture::load("/f.png");
    std::vector<uint8_t> before = contents(t);
    int index = *t;
    const char* broken[] = {
        "raw\nflags 5\nwidth 2\nheight 2\n",
        "raw\nflags 0x28\nwidth 2\nheight 2\nbytes 00 01\n",
    };
    for (const char* source : broken) {
        SCOPED_TRACE(source);
        writeTexture("/f.png", source);
        int32_t handles = TQHandle::s_free_list;
        EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQHandle::reload("/f.png")), "<no error>");
        EXPECT_EQ(*t, index);
        EXPECT_EQ(contents(t), before);
        EXPECT_EQ(TQHandle::s_free_list, handles);
        EXPECT_EQ(TQ3DTexture::s_manager.used, 2);
    }
    std::filesystem::remove(m_dir / "f.png");
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQHandle::reload("/f.png")), "<no error>");
    EXPECT_EQ(contents(t), before);
}

// The editor's road: a whole override, then a patch of layers 1 and 2 with a
// ranged reload request that the next update carries out. Only those layers
// change; a range that is not whole layers reloads the whole texture.
TEST_F(TQ3DTextureReload, EditorRangesReplaceWholeLayers)
{
    startFrames();
    writeTexture("/a.png", array(1));
    TQHandle t = TQ3DTexture::load("/a.png");
    TQ3DTexture(t).ref();
    ASSERT_EQ(record(t).refCount, 1);

    std::vector<uint8_t> first = tqTextureBytes(array(1));
    std::vector<uint8_t> second = tqTextureBytes(array(2));
    TQResourceFile::override("/a.png", (char*)first.data(), (int)first.size());
    ASSERT_EQ(TQEngine_reloadAsset("/a.png"), 0);
    TQEngine_update(0.01);
    EXPECT_EQ(record(t).refCount, 1) << "a whole reload keeps the references, the override's own included";

    TQResourceFile::overrideRange("/a.png", (char*)second.data(), 20 + kLayerBytes, 2 * kLayerBytes);
    ASSERT_EQ(TQEngine_reloadAssetRange("/a.png", 20 + kLayerBytes, 2 * kLayerBytes), 0);
    int index = *t;
    TQEngine_update(0.01);
    EXPECT_EQ(*t, index) << "applied in place, no new record";
    std::vector<uint8_t> got = contents(t);
    for (int layer = 0; layer < 4; layer++) {
        const std::vector<uint8_t>& want = (layer == 1 || layer == 2) ? second : first;
        EXPECT_TRUE(std::equal(got.begin() + layer * kLayerBytes, got.begin() + (layer + 1) * kLayerBytes,
                               want.begin() + 20 + layer * kLayerBytes))
            << "layer " << layer;
    }
    // Each ranged reload from an override adds a reference (kept as it was).
    EXPECT_EQ(record(t).refCount, 2);

    // A range shifted by one texel: the shape line, then the whole texture.
    TQResourceFile::override("/a.png", (char*)second.data(), (int)second.size());
    testing::internal::CaptureStdout();
    ASSERT_EQ(TQEngine_reloadAssetRange("/a.png", 20 + kLayerBytes + 4, 2 * kLayerBytes), 0);
    TQEngine_update(0.01);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Invalid shape for reload 1 0 1\n"), std::string::npos) << out;
    EXPECT_TRUE(alive(t));
    EXPECT_NE(*t, index) << "reloaded whole, into a new record";
    EXPECT_EQ(contents(t), std::vector<uint8_t>(second.begin() + 20, second.end()));
    EXPECT_EQ(TQStringMap::fetch("/a.png", true)->handle, t);

    // Past the last layer, or a 2D texture: a whole reload, no GL error.
    ASSERT_EQ(TQEngine_reloadAssetRange("/a.png", 20 + 3 * kLayerBytes, 2 * kLayerBytes), 0);
    TQEngine_update(0.01);
    EXPECT_EQ(contents(t), std::vector<uint8_t>(second.begin() + 20, second.end()));
    EXPECT_EQ(TQ3DTexture::reloadRangeCallback(TQ3DTexture::getBlack(), "/a.png", 20, 16), 1);
    EXPECT_EQ(TQ3DTexture::reloadRangeCallback(t, "/a.png", 19, 16), 1);
    TQResourceFile::override("/a.png", nullptr, -1);
}
