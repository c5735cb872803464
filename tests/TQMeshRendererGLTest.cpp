// The skinned streams' GL side under Xvfb: the recycler's two-upload delay
// and exact-size reuse by GL buffer name, and commitVBOS's uploads read back.

#include "TQMeshRenderer.h"

#include "TQEntity.h"
#include "TQMemory.h"
#include "TQStringMap.h"
#include "support/TQGLTestSupport.h"

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> bufferBytes(GLuint name)
{
    return tqBufferBytes(GL_ARRAY_BUFFER, name);
}

std::vector<uint8_t> bytes(int size, uint8_t seed)
{
    std::vector<uint8_t> out((size_t)size);
    for (int i = 0; i < size; ++i) out[(size_t)i] = (uint8_t)(seed + i);
    return out;
}

class TQMeshRendererGLTest : public TQGLTest {
protected:
    void SetUp() override
    {
        TQGLTest::SetUp();
        TQHandle::init();
        TQStringMap::init();
        TQEntity::init();
        TQMesh::init();
        TQMeshRenderer::init();
    }
    void TearDown() override
    {
        // The GL error is read before the base TearDown, so an error raised by the test body is
        // reported under that test.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        TQGLTest::TearDown();
    }
};

} // namespace

TEST_F(TQMeshRendererGLTest, ReleasedBufferIsReusedTwoUploadsLaterForItsSizeOnly)
{
    TQVBOBuffer& vbo = TQMeshRenderer::s_vbo_buffer;
    // Seeds differ, so buffers of equal size can still be told apart when they are read back.
    std::vector<uint8_t> a = bytes(64, 1), b = bytes(64, 2), c = bytes(64, 3), d = bytes(32, 4), e = bytes(64, 5);

    vbo.perFrameUpdate(); // upload 1
    TQVBOBufferEntry* first = vbo.alloc(a.data(), 64, nullptr);
    GLuint released = first->glBuffer;

    vbo.perFrameUpdate(); // upload 2: the first buffer is released
    // The third argument hands the stream's previous entry back in the same call that allocates
    // the new one; null means there is none to give back.
    TQVBOBufferEntry* second = vbo.alloc(b.data(), 64, first);
    EXPECT_NE(second->glBuffer, released);

    vbo.perFrameUpdate(); // upload 3: not yet free
    TQVBOBufferEntry* third = vbo.alloc(c.data(), 64, second);
    EXPECT_NE(third->glBuffer, released);
    EXPECT_NE(third->glBuffer, second->glBuffer);

    // Released in upload 2 and free two uploads later, in upload 4. The 32-byte request goes
    // first, while the 64-byte buffer is already available, which shows that a larger free buffer
    // does not serve a smaller request.
    vbo.perFrameUpdate(); // upload 4: free, but only for 64 bytes
    TQVBOBufferEntry* other = vbo.alloc(d.data(), 32, nullptr);
    EXPECT_NE(other->glBuffer, released);
    TQVBOBufferEntry* reused = vbo.alloc(e.data(), 64, third);
    EXPECT_EQ(reused->glBuffer, released);
    vbo.perFrameUpdateTerm();

    // The recycled buffer must hold e, not the bytes of a it was first filled with.
    EXPECT_EQ(bufferBytes(reused->glBuffer), e);
    EXPECT_EQ(bufferBytes(other->glBuffer), d);
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    // Handed back, as a stream's release would: entries live in the lists.
    vbo.dealloc(reused);
    vbo.dealloc(other);
}

TEST_F(TQMeshRendererGLTest, CommitUploadsOnlyFlaggedStreamsWithoutError)
{
    TQHandle root = TQEntity::getRoot();
    // Three cases: slot 0 of the array is flagged, slot 1 is flagged but has an error, slot 2 is
    // not flagged.
    std::vector<uint8_t> want[3] = {bytes(48, 10), bytes(48, 20), bytes(48, 30)};
    int slots[3];
    for (int k = 0; k < 3; ++k) {
        slots[k] = TQMeshRenderer(TQMeshRenderer::create(root)).getIndex();
        TQSkinnedStream& s = TQMeshRenderer::s_skinned_mesh[slots[k]];
        s.data = TQ_MALLOC(48);
        memcpy(s.data, want[k].data(), 48);
        s.size = 48;
    }
    TQMeshRenderer::s_flags[slots[0]] |= TQMeshRenderer::FLAG_SKIN_NOW;
    TQMeshRenderer::s_flags[slots[1]] |= TQMeshRenderer::FLAG_SKIN_NOW;
    // An error outranks the flag, so this stream must get no buffer although it asks for skinning.
    TQMeshRenderer::s_skinned_mesh[slots[1]].error = 1;
    TQMeshRenderer::commitVBOS();

    const TQSkinnedStream& uploaded = TQMeshRenderer::s_skinned_mesh[slots[0]];
    ASSERT_NE(uploaded.gpu, nullptr);
    EXPECT_EQ(bufferBytes(uploaded.gpu->glBuffer), want[0]);
    EXPECT_EQ(TQMeshRenderer::s_skinned_mesh[slots[1]].gpu, nullptr);
    EXPECT_EQ(TQMeshRenderer::s_skinned_mesh[slots[2]].gpu, nullptr);

    // The draw sees the uploaded buffer, not the CPU copy.
    TQMeshAux aux;
    // Starting at -1 makes a count that was not written fail the checks below.
    int count = -1;
    TQMeshRenderer::generateMeshAuxForSlot(slots[0], &aux, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(aux.glBuffer, uploaded.gpu->glBuffer);
    EXPECT_EQ(aux.data, nullptr);
    // Slot 0 belongs to no renderer, since the table hands out slots from 1; it must yield no aux
    // entry.
    TQMeshRenderer::generateMeshAuxForSlot(0, &aux, &count);
    EXPECT_EQ(count, 0);
    // The test allocated these CPU copies itself, so it also frees them.
    for (int slot : slots) TQ_FREE(TQMeshRenderer::s_skinned_mesh[slot].data);
}
