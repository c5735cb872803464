// The mesh animator's pose jobs on two worker threads (run under
// ThreadSanitizer in CI): a full table of animators over several updates,
// on meshes loaded without GL, gives bitwise the matrices and revisions of
// the same frames run with no workers.

#include "TQMeshAnimator.h"

#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQJobQueue.h"
#include "TQMesh.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "support/TQTestSupport.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kFixtures = std::string(TQ_BINARY_DIR) + "/fixtures/meshes";
const char* const kClips[] = {"walk", "idle", "long", "flipA", "flipB"};

struct Frames {
    std::vector<float> matrices; // every animator's bones after every update
    std::vector<int> revisions;
};

// Every animator of a full table plays one clip, most of them blend a
// second, some cross-fade half way; speeds and times differ per animator.
// Both runs share the handles, the string map, the entities and the meshes;
// the animator table and the job queue start afresh for each.
Frames run(int workers, const TQHandle* meshes)
{
    TQMeshAnimator::init();
    TQJobQueue::init(workers);
    std::vector<TQHandle> animators;
    TQHandle entity;
    for (int i = 0; i < TQMeshAnimator::MAX_MESH_ANIMATORS; ++i) {
        if (i % 64 == 0) entity = TQEntity::create(TQEntity::getRoot());
        TQHandle h = TQMeshAnimator::create(entity);
        TQMeshAnimator a(h);
        a.setMesh(meshes[i % 3]);
        animators.push_back(h);
        if (i % 3 == 2) continue; // the unordered chain plays its default
        const char* first = kClips[i % 5];
        const char* second = kClips[(i / 5) % 5];
        a.nativeCallback(TQMeshAnimator::OP_PLAY, first, 0, 0, 0);
        a.nativeCallback(TQMeshAnimator::OP_SET_LOOPED, first, i % 2, 0, 0);
        a.nativeCallback(TQMeshAnimator::OP_SET_SPEED, first, 0, 0.5 + (i % 7) * 0.25, 0);
        a.nativeCallback(TQMeshAnimator::OP_SET_TIME, first, 0, (i % 11) * 0.03, 0);
        if (i % 4 != 0) {
            a.nativeCallback(TQMeshAnimator::OP_PLAY, second, 1, 0, 0);
            a.nativeCallback(TQMeshAnimator::OP_FADE, second, 0, 0.25 * (i % 5), 0.1);
        }
    }

    Frames out;
    for (int frame = 0; frame < 6; ++frame) {
        if (frame == 3)
            for (size_t i = 0; i < animators.size(); i += 5)
                if (i % 3 != 2)
                    TQMeshAnimator(animators[i]).nativeCallback(TQMeshAnimator::OP_CROSS_FADE, "long", 0, 0.05, 0);
        TQEngineState_setDeltaTimes(1.0f / 60, 1.0f / 60, 0.0f);
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMeshAnimator::update()), "<no error>");
        for (TQHandle h : animators) {
            TQMeshAnimator a(h);
            out.revisions.push_back(a.getRevision());
            const float* m = a.getBones()->m;
            out.matrices.insert(out.matrices.end(), m, m + 16 * a.getBoneCount());
        }
    }
    TQJobQueue::terminate();
    return out;
}

} // namespace

TEST(MeshAnimatorThreads, TwoWorkersPoseAFullTableAsNoWorkersDo)
{
    TQResourceFile::setAssetFolder(kFixtures.c_str());
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQMesh::init();
    TQMesh::setUploadEnabled(false);
    const TQHandle meshes[] = {TQMesh::load("/animation/clips_v2.obj"), TQMesh::load("/animation/clips_v0.obj"),
                               TQMesh::load("/animation/unordered.obj")};
    Frames alone = run(0, meshes);
    Frames threaded = run(2, meshes);
    TQMeshAnimator::init();
    TQResourceFile::setAssetFolder(nullptr);
    ASSERT_EQ(alone.revisions, threaded.revisions);
    ASSERT_EQ(alone.matrices.size(), threaded.matrices.size());
    EXPECT_EQ(memcmp(alone.matrices.data(), threaded.matrices.data(), alone.matrices.size() * sizeof(float)), 0);
    // The poses moved: revisions rose past the first pose.
    int raised = 0;
    for (int r : threaded.revisions) raised += r > 0;
    EXPECT_GT(raised, 0);
}
