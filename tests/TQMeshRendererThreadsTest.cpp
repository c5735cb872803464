// The skinning jobs on the job queue's two workers, under ThreadSanitizer in
// CI: more jobs than the ring holds are queued in chunks, and each job
// writes only its own renderer's stream.

#include "TQMeshRenderer.h"

#include "TQEntity.h"
#include "TQJobQueue.h"
#include "TQMemory.h"
#include "TQMeshAnimator.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        TQMeshAnimator::init();
        TQMeshRenderer::init();
    }
    void TearDown() override
    {
        TQJobQueue::terminate();
        TQResourceFile::setAssetFolder(nullptr);
    }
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

// Renderers whose animators publish a pose (written here, as a pose job
// would) skin to the same bytes on two workers as on the caller's thread.
TEST_F(MeshRendererThreads, TwoWorkersSkinTheSameStreamsAsNone)
{
    const std::string fixtures = std::string(TQ_BINARY_DIR) + "/fixtures/meshes";
    TQResourceFile::setAssetFolder(fixtures.c_str());
    TQHandle mesh = TQMesh::load("/skin/normals.obj");
    ASSERT_NE(mesh, TQHandle::null);
    const int n = 64;
    std::vector<mat4a> bones((size_t)2 * n);
    std::vector<int> slots;
    for (int r = 0; r < n; ++r) {
        TQHandle entity = TQEntity::create(TQEntity::getRoot());
        TQHandle renderer = TQMeshRenderer::create(entity);
        TQMeshAnimatorImp& pose = TQMeshAnimator(TQMeshAnimator::create(entity)).record();
        bones[2 * r].translation(vec3((float)r, 1, 2));
        bones[2 * r + 1].scale(vec3(1, (float)r, 3));
        pose.bones = &bones[2 * r];
        pose.state.poseBoneCount = 2;
        pose.bonesRevision = 1;
        TQMeshRenderer(renderer).setMesh(mesh);
        slots.push_back(TQMeshRenderer(renderer).getIndex());
    }
    std::vector<std::vector<uint8_t>> streams[2];
    for (int workers : {0, 2}) {
        TQJobQueue::init(workers);
        for (int slot : slots) TQMeshRenderer::s_flags[slot] |= TQMeshRenderer::FLAG_SKIN_NOW;
        int queued = -1;
        TQMeshRenderer::perframeUpdate(&queued, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        TQJobQueue::waitTillAllCompleted();
        EXPECT_EQ(queued, n);
        for (int slot : slots) {
            TQSkinnedStream& s = TQMeshRenderer::s_skinned_mesh[slot];
            ASSERT_EQ(s.error, 0);
            const uint8_t* data = (const uint8_t*)s.data;
            streams[workers / 2].emplace_back(data, data + s.size);
            TQ_FREE(s.data);
            s.data = nullptr;
        }
    }
    EXPECT_EQ(streams[0], streams[1]);
}
