// The skinning jobs on the job queue's two workers, under ThreadSanitizer in
// CI: more jobs than the ring holds are queued in chunks, and each job
// writes only its own renderer's stream.

#include "TQMeshRenderer.h"

#include "TQEntity.h"
#include "TQJobQueue.h"
#include "TQMemory.h"
#include "TQStringMap.h"

#include <gtest/gtest.h>

namespace {

class MeshRendererThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        TQHandle::init();
        TQStringMap::init();
        TQEntity::init();
        TQMesh::init();
        TQMesh::setUploadEnabled(false);
        TQMeshRenderer::init();
    }
    void TearDown() override { TQJobQueue::terminate(); }
};

} // namespace

TEST_F(MeshRendererThreads, MoreJobsThanTheRingHoldsAreQueuedInChunks)
{
    TQJobQueue::init(2);
    TQHandle root = TQEntity::getRoot();
    const int n = 3 * TQJOBQUEUE_CAPACITY;
    for (int i = 0; i < n; ++i) {
        int slot = TQMeshRenderer(TQMeshRenderer::create(root)).getIndex();
        TQMeshRenderer::s_flags[slot] |= TQMeshRenderer::FLAG_SKIN_NOW;
    }
    int queued = -1, visited = -1, skipped = -1, culled = -1;
    TQMeshRenderer::perframeUpdate(&queued, &visited, &skipped, &culled, nullptr, nullptr, 0);
    TQJobQueue::waitTillAllCompleted();
    EXPECT_EQ(queued, n);
    EXPECT_EQ(visited, n);
    // Without a mesh there is nothing to skin: every job reports it.
    for (int i = 1; i <= n; ++i) EXPECT_EQ(TQMeshRenderer::s_skinned_mesh[i].error, 1) << i;
}
