#pragma once

// Mesh animators (handle type 15): the component that plays the clips of a
// skinned mesh on an entity. Each animator keeps up to 32 clip entries with
// their own time, speed, weight and weight fade. Once per frame the update
// advances times and fades and queues one pose job per animator; the job
// samples the active clips, blends them by normalised weight and, when the
// pose changed, writes the skinning matrices and raises the revision that the
// mesh renderer watches.
//
// Threads: the pose jobs run on the job queue's workers. A job reads its
// record, its mesh and the engine flags and writes only its own record's
// scratch, poses, matrices and revision; the update queues the jobs after the
// whole table is walked and compacted, and waits for them before returning.

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

struct TQJobQueue_Job;

// One clip entry.
struct TQMeshAnimatorClipState {
    int32_t clipId;       // string-map id of the clip name
    uint8_t looped;
    uint8_t active;       // only active entries contribute to the pose
    float time;           // seconds into the clip
    float speed;          // factor on the simulation time step
    float weight;         // relative blend weight
    float fadeStart;
    float fadeTarget;
    float fadeElapsed;    // seconds
    float fadeDuration;   // seconds
    int32_t fadeMode;     // FADE_NONE, FADE_WEIGHT, FADE_AND_STOP
};

struct TQMeshAnimatorQueued {
    int32_t clipId;
    float time;
};

struct TQMeshAnimatorState {
    static constexpr int MAX_ENTRIES = 32;

    int32_t entryCount;
    TQMeshAnimatorClipState entries[MAX_ENTRIES];
    int32_t poseBoneCount;  // the bone count the pose buffers were made for
    TRS* scratch;           // two arrays of poseBoneCount: the keyframes around a sample
    TQMeshAnimatorQueued queue[MAX_ENTRIES];
    int32_t queueCount;
    int32_t defaultClipId;  // 0: none set ("idle" is tried)
    uint8_t defaultLooped;
};

// One animator: the per-slot values, moved together by the table walk.
struct TQMeshAnimatorImp {
    TQHandleDependencyPair pair; // own handle (type 15, value = index), entity
    TQHandle mesh;               // held with a reference; null for none
    TQMeshAnimatorState state;
    mat4a* bones;                // skinning matrices, poseBoneCount of them
    int32_t bonesRevision;       // -1: nothing published for the current mesh
    char* clipList;              // the clip names joined by ","; null until asked
    TRS* bonesTrs;               // the blended pose a job builds
    TRS* bonesLastTrs;           // the last published pose
    bool bindPoseShown;          // the matrices are the bind pose's identities
};

class TQMeshAnimator {
public:
    static constexpr int TYPE = TQHandle::TYPE_MESH_ANIMATOR;
    static constexpr int MAX_MESH_ANIMATORS = 1024;
    enum : int32_t { FADE_NONE = 0, FADE_WEIGHT = 1, FADE_AND_STOP = 2 };
    // The script operations of nativeCallback.
    enum : int {
        OP_PLAY = 0,
        OP_SET_SPEED = 1,
        OP_STOP = 2,
        OP_NOTHING = 3,
        OP_CROSS_FADE = 4,
        OP_FADE = 5,
        OP_SET_LOOPED = 6,
        OP_SET_TIME = 7,
        OP_IS_PLAYING = 8,
        OP_FPS = 9,
        OP_FRAME_COUNT = 10,
        OP_HAS_CLIP = 11,
        OP_QUEUE = 12,
    };

    // Records 0 .. s_count - 1 are in use, dense and in creation order; each
    // own handle's value is its record index.
    static TQMeshAnimatorImp s_entries[MAX_MESH_ANIMATORS];
    static int s_count;

    // A live handle of another type raises "Expecting a mesh animator handle".
    explicit TQMeshAnimator(TQHandle handle);

    // Empties the table (freeing what records hold) and registers the
    // notification callback of type 15.
    static void init();
    // An animator on an entity, with no mesh and no entries.
    static TQHandle create(TQHandle entity);
    // The frame's step: follows the entities, advances times and fades,
    // queues the pose jobs and waits for them.
    static void update();

    // Resets the entries and the published pose; null clears the mesh.
    void setMesh(TQHandle mesh);
    void setDefaultAnimation(const char* name);
    void setDefaultAnimationLooped(bool looped);

    int getRevision() const { return record().bonesRevision; }
    int getBoneCount() const { return record().state.poseBoneCount; }
    mat4a* getBones() const { return record().bones; }
    TQHandle getDependency() const { return record().pair.dependency; }
    // The clip names of the mesh joined by ","; built when first asked.
    const char* getClips();
    void generateClipList();

    // The slot's entry for the clip; with `create`, a missing one is added.
    static int getClipIndex(int slot, int clipId, bool create);
    void play(int clipId, bool exclusive);
    // Starts the default clip of a slot whose mesh was just set.
    static void triggerDefault(int slot);
    // The script entry: op codes OP_*; the reals are stored as floats.
    int nativeCallback(int op, const char* clip, int flag, double a, double b);

    // The pose job; data holds the slot index.
    static int TQMeshAnimator_jobCallback(TQJobQueue_Job* job, void* data);

    TQMeshAnimatorImp& record() const { return s_entries[m_index]; }
    int getIndex() const { return m_index; }

private:
    static void notifyCallback(TQHandle target, int msg, TQHandle other);
    static void releaseRecord(TQMeshAnimatorImp& r);
    static void freePose(TQMeshAnimatorImp& r);
    static bool preparePose(TQMeshAnimatorImp& r);

    int32_t m_index;
};
