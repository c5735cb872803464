#include "TQMeshAnimator.h"

#include "TQComponentTable.h"
#include "TQEngineState.h"
#include "TQJobQueue.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQStringMap.h"
#include "collections/TQContainerAlloc.h"
#include "tqvm/TQNativeError.h"

#include <cstring>

TQMeshAnimatorImp TQMeshAnimator::s_entries[MAX_MESH_ANIMATORS];
int TQMeshAnimator::s_count = 0;

namespace {

// The pose jobs of one frame are queued in chunks no larger than half the
// job ring, waiting between chunks: a full table (1,024 animators) would
// otherwise overrun the ring's 1,023 places, and the other half leaves room
// for a job someone else has in flight (the worker script's).
constexpr int kJobChunk = TQJOBQUEUE_CAPACITY / 2;

// Slots whose pose job runs this frame, gathered during the walk.
int s_job_slots[TQMeshAnimator::MAX_MESH_ANIMATORS];

template <typename T>
T* allocArray(int count)
{
    return (T*)TQ_CONTAINER_ALLOC(sizeof(T) * (uint64_t)count);
}

void advanceEntries(TQMeshAnimatorState& s, float dt)
{
    for (int i = 0; i < s.entryCount; ++i) {
        TQMeshAnimatorClipState& c = s.entries[i];
        c.time += c.speed * dt;
        if (c.fadeMode == TQMeshAnimator::FADE_NONE) continue;
        c.fadeElapsed += dt;
        bool ended;
        if (c.fadeDuration > 0.0f) {
            // Not clamped: the last step may overshoot the target a little.
            float t = c.fadeElapsed / c.fadeDuration;
            c.weight = c.fadeStart * (1.0f - t) + c.fadeTarget * t;
            ended = c.fadeElapsed >= c.fadeDuration;
        } else {
            // A fade without duration (or a NaN one) would divide by zero:
            // it arrives at once.
            c.weight = c.fadeTarget;
            ended = true;
        }
        if (!ended) continue;
        if (c.fadeMode == TQMeshAnimator::FADE_AND_STOP) {
            c.time = 0.0f;
            c.active = 0;
        }
        c.fadeMode = TQMeshAnimator::FADE_NONE;
    }
}

void writeMatrix(mat4a* out, const TRS& pose, const mat4a& inverseBind)
{
    mat4a m;
    m.rotation(pose.r);
    for (int r = 0; r < 3; ++r) {
        m.m[r] *= pose.s.x;
        m.m[4 + r] *= pose.s.y;
        m.m[8 + r] *= pose.s.z;
    }
    m.m[12] = pose.t.x;
    m.m[13] = pose.t.y;
    m.m[14] = pose.t.z;
    *out = m * inverseBind;
}

} // namespace

TQMeshAnimator::TQMeshAnimator(TQHandle handle) : m_index(handle.resolveAs(TYPE, "Expecting a mesh animator handle")) {}

// ---------------------------------------------------------------------------
// The table

void TQMeshAnimator::init()
{
    // The handle table and the mesh pool are started afresh before this, so
    // the meshes are dropped without releasing references into them.
    for (int i = 0; i < s_count; ++i) {
        freePose(s_entries[i]);
        TQ_FREE(s_entries[i].clipList);
    }
    memset((void*)s_entries, 0, sizeof(s_entries));
    s_count = 0;
    TQHandle::setNotifyCallback(TYPE, notifyCallback);
}

void TQMeshAnimator::notifyCallback(TQHandle, int, TQHandle) {}

TQHandle TQMeshAnimator::create(TQHandle entity)
{
    if (entity.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("Can only add mesh animators to entities");
    if (s_count >= MAX_MESH_ANIMATORS) TQ_RAISE("Exceeded max mesh animators");
    // A stale entity would stay in the pair and make every later update
    // raise; refuse it before anything changes.
    entity.refresh();
    int index = s_count;
    TQMeshAnimatorImp& r = s_entries[index];
    memset((void*)&r, 0, sizeof(r));
    r.pair.init(TYPE, index);
    ++s_count;
    r.pair.setDependency(entity);
    r.bonesRevision = -1;
    return r.pair.self;
}

void TQMeshAnimator::freePose(TQMeshAnimatorImp& r)
{
    TQ_FREE(r.state.scratch);
    TQ_FREE(r.bones);
    TQ_FREE(r.bonesTrs);
    TQ_FREE(r.bonesLastTrs);
    r.state.scratch = nullptr;
    r.bones = nullptr;
    r.bonesTrs = r.bonesLastTrs = nullptr;
    r.state.poseBoneCount = 0;
}

void TQMeshAnimator::releaseRecord(TQMeshAnimatorImp& r)
{
    if (r.mesh != TQHandle::null) TQMesh::assign(&r.mesh, TQHandle::null);
    freePose(r);
    TQ_FREE(r.clipList);
    r.clipList = nullptr;
}

// Sizes the pose buffers to the mesh and retires entries whose clip the mesh
// lost in a reload, so the job only ever samples clips the mesh has. True
// when the slot gets a pose job.
bool TQMeshAnimator::preparePose(TQMeshAnimatorImp& r)
{
    if (r.mesh == TQHandle::null || r.state.entryCount == 0) return false;
    TQMesh mesh(r.mesh);
    TQMeshAnimatorState& s = r.state;
    for (int i = 0; i < s.entryCount; ++i)
        if (s.entries[i].active && !mesh.hasClip(s.entries[i].clipId)) s.entries[i].active = 0;
    int bones = mesh.getBoneCount();
    if (bones != s.poseBoneCount) {
        if (r.bones || s.scratch) r.bonesRevision = -1;
        freePose(r);
        if (bones > 0) {
            // Freed again by the next release or resize if one of them fails.
            s.scratch = allocArray<TRS>(2 * bones);
            r.bonesTrs = allocArray<TRS>(bones);
            r.bonesLastTrs = allocArray<TRS>(bones);
            r.bones = allocArray<mat4a>(bones);
        }
        s.poseBoneCount = bones;
    }
    return true;
}

void TQMeshAnimator::update()
{
    float dt = TQEngine_getSimulationDeltaTime();
    int jobs = 0;
    TQComponentTable_update(s_entries, s_count, &TQMeshAnimatorImp::pair, 0, releaseRecord,
                            [dt, &jobs](TQMeshAnimatorImp& r, int index) {
                                triggerDefault(index);
                                advanceEntries(r.state, dt);
                                if (preparePose(r)) s_job_slots[jobs++] = index;
                            },
                            TQComponentTable_nothing());
    // Queued only now: the walk has moved every record it will move.
    for (int i = 0; i < jobs; ++i) {
        if (i > 0 && i % kJobChunk == 0) TQJobQueue::waitTillAllCompleted();
        int slot = s_job_slots[i];
        TQJobQueue::add(TQMeshAnimator_jobCallback, &slot, (int)sizeof(slot), 2);
    }
    TQJobQueue::waitTillAllCompleted();
}

// ---------------------------------------------------------------------------
// The pose job

int TQMeshAnimator::TQMeshAnimator_jobCallback(TQJobQueue_Job*, void* data)
{
    int slot;
    memcpy(&slot, data, sizeof(slot));
    TQMeshAnimatorImp& r = s_entries[slot];
    const TQMeshAnimatorState& s = r.state;
    const int bones = s.poseBoneCount;
    TQMesh mesh(r.mesh);
    const mat4a* inverseBind = mesh.getBindPoseInv();

    float total = 0.0f;
    for (int i = 0; i < s.entryCount; ++i)
        if (s.entries[i].active) total += s.entries[i].weight;

    // Nothing to blend (no active entry, or weights summing to 0 or less):
    // normalising the zero quaternion would give NaN, which never compares
    // equal and would publish every frame. The bind pose is published once
    // instead.
    if (!(total > 0.0f)) {
        if (r.bindPoseShown && r.bonesRevision != -1) return 0;
        for (int b = 0; b < bones; ++b) r.bones[b].identity();
        r.bindPoseShown = true;
        ++r.bonesRevision;
        return 0;
    }

    TRS* blended = r.bonesTrs;
    for (int b = 0; b < bones; ++b) blended[b].zero();
    for (int i = 0; i < s.entryCount; ++i) {
        const TQMeshAnimatorClipState& c = s.entries[i];
        if (!c.active) continue;
        float w = c.weight / total;
        const TRS* sample = s.scratch;
        mesh.getBonesPreMultiplied(c.clipId, c.time, c.looped != 0, s.scratch, s.scratch + bones);
        for (int b = 0; b < bones; ++b) {
            const TRS& k = sample[b];
            blended[b].t = blended[b].t + k.t * w;
            blended[b].s = blended[b].s + k.s * w;
            // q and -q are the same rotation: a sample in the other
            // hemisphere of the blend so far is added negated.
            blended[b].r += k.r * (dot(blended[b].r, k.r) >= 0.0f ? w : -w);
        }
    }

    bool changed = r.bonesRevision == -1 || r.bindPoseShown;
    TRS* last = r.bonesLastTrs;
    for (int b = 0; b < bones; ++b) {
        blended[b].r = normalize(blended[b].r);
        if (blended[b] != last[b]) changed = true;
        last[b] = blended[b];
    }
    if (!changed) return 0;
    mat4a* matrices = r.bones;
    for (int b = 0; b < bones; ++b) writeMatrix(&matrices[b], blended[b], inverseBind[b]);
    r.bindPoseShown = false;
    ++r.bonesRevision;
    return 0;
}

// ---------------------------------------------------------------------------
// Properties

void TQMeshAnimator::setMesh(TQHandle mesh)
{
    if (mesh != TQHandle::null && mesh.getType() != TQMesh::TYPE) TQ_RAISE("Expecting a mesh");
    TQMeshAnimatorImp& r = record();
    TQMesh::assign(&r.mesh, mesh);
    r.state.entryCount = 0;
    TQ_FREE(r.clipList);
    r.clipList = nullptr;
    r.bonesRevision = -1;
}

void TQMeshAnimator::setDefaultAnimation(const char* name) { record().state.defaultClipId = TQStringMap::fetchId(name); }

void TQMeshAnimator::setDefaultAnimationLooped(bool looped) { record().state.defaultLooped = looped ? 1 : 0; }

const char* TQMeshAnimator::getClips()
{
    if (!record().clipList) generateClipList();
    return record().clipList;
}

void TQMeshAnimator::generateClipList()
{
    TQMeshAnimatorImp& r = record();
    TQMesh mesh(r.mesh);
    const TQMeshClip* clips = mesh.getClips();
    int count = mesh.getClipCount();
    uint64_t size = 1;
    for (int i = 0; i < count; ++i) size += strlen(TQStringMap::keyToString(clips[i].nameId)) + 1;
    char* list = (char*)TQ_CONTAINER_ALLOC(size);
    char* at = list;
    for (int i = 0; i < count; ++i) {
        if (i > 0) *at++ = ',';
        const char* name = TQStringMap::keyToString(clips[i].nameId);
        size_t n = strlen(name);
        memcpy(at, name, n);
        at += n;
    }
    *at = '\0';
    TQ_FREE(r.clipList);
    r.clipList = list;
}

// ---------------------------------------------------------------------------
// Playback

int TQMeshAnimator::getClipIndex(int slot, int clipId, bool create)
{
    TQMeshAnimatorState& s = s_entries[slot].state;
    for (int i = 0; i < s.entryCount; ++i)
        if (s.entries[i].clipId == clipId) return i;
    if (!create) return -1;
    if (s.entryCount >= TQMeshAnimatorState::MAX_ENTRIES) TQ_RAISE("TQMeshAnimator Too many active clips");
    int index = s.entryCount++;
    TQMeshAnimatorClipState& c = s.entries[index];
    // The other fade fields keep what the slot held: a new entry starts
    // without a fade, which never reads them.
    c.clipId = clipId;
    c.time = 0.0f;
    c.speed = 1.0f;
    c.weight = 1.0f;
    c.looped = 0;
    c.active = 0;
    c.fadeMode = FADE_NONE;
    return index;
}

void TQMeshAnimator::play(int clipId, bool exclusive)
{
    TQMeshAnimatorImp& r = record();
    if (r.mesh == TQHandle::null) TQ_RAISE("TQMeshAnimator No mesh assigned");
    if (!TQMesh(r.mesh).hasClip(clipId)) TQ_RAISE("TQMeshAnimator Clip not found '%s'", TQStringMap::keyToString(clipId));
    TQMeshAnimatorState& s = r.state;
    if (exclusive) {
        for (int i = 0; i < s.entryCount; ++i) {
            s.entries[i].time = 0.0f;
            s.entries[i].active = 0;
            s.entries[i].fadeMode = FADE_NONE;
        }
    }
    TQMeshAnimatorClipState& c = s.entries[getClipIndex(m_index, clipId, true)];
    if (c.active) return;
    c.time = 0.0f;
    c.active = 1;
    c.weight = 1.0f;
    c.fadeMode = FADE_NONE;
}

void TQMeshAnimator::triggerDefault(int slot)
{
    TQMeshAnimatorImp& r = s_entries[slot];
    if (r.mesh == TQHandle::null || r.bonesRevision != -1 || r.state.entryCount != 0) return;
    TQMesh mesh(r.mesh);
    if (mesh.getClipCount() == 0) return;
    int target = r.state.defaultClipId ? r.state.defaultClipId : TQStringMap::fetchId("idle");
    int chosen = mesh.hasClip(target) ? target : mesh.getClips()[0].nameId;
    TQMeshAnimator animator(r.pair.self);
    animator.play(chosen, true);
    // The looped flag belongs to the default clip, not to a stand-in.
    if (r.state.defaultLooped && r.state.defaultClipId == chosen)
        r.state.entries[getClipIndex(slot, chosen, true)].looped = 1;
}

int TQMeshAnimator::nativeCallback(int op, const char* clip, int flag, double a, double b)
{
    TQMeshAnimatorImp& r = record();
    bool named = clip[0] != '\0';
    if (!named && op != OP_STOP) TQ_RAISE("Can't pass null clip");
    if (r.mesh == TQHandle::null) TQ_RAISE("TQMeshAnimator No mesh assigned");
    triggerDefault(m_index);
    int clipId = 0;
    if (named) {
        clipId = TQStringMap::fetchId(clip);
        if (!TQMesh(r.mesh).hasClip(clipId)) {
            if (op == OP_HAS_CLIP) return 0;
            TQ_RAISE("TQMeshAnimator Clip not found: '%s'", clip);
        }
    }
    if (op < OP_PLAY || op > OP_QUEUE) TQ_RAISE("Invalid op: %d\n", op);

    TQMeshAnimatorState& s = r.state;
    auto entry = [&]() -> TQMeshAnimatorClipState& { return s.entries[getClipIndex(m_index, clipId, true)]; };
    float fa = (float)a;
    float fb = (float)b;
    switch (op) {
    case OP_PLAY:
        s.queueCount = 0;
        play(clipId, flag == 0);
        return 0;
    case OP_SET_SPEED:
        entry().speed = fa;
        return 0;
    case OP_STOP: {
        s.queueCount = 0;
        auto stop = [](TQMeshAnimatorClipState& c) {
            c.time = 0.0f;
            c.active = 0;
            c.weight = 0.0f;
            c.fadeMode = FADE_NONE;
        };
        if (named) stop(entry());
        else
            for (int i = 0; i < s.entryCount; ++i) stop(s.entries[i]);
        return 0;
    }
    case OP_NOTHING:
        return 0;
    case OP_CROSS_FADE: {
        s.queueCount = 0;
        TQMeshAnimatorClipState& c = entry();
        c.fadeMode = FADE_WEIGHT;
        if (!c.active) {
            c.weight = 0.0f;
            c.active = 1;
            c.fadeStart = 0.0f;
        } else {
            c.fadeStart = c.weight;
        }
        c.fadeTarget = 1.0f;
        c.fadeElapsed = 0.0f;
        c.fadeDuration = fa;
        c.time = 0.0f;
        for (int i = 0; i < s.entryCount; ++i) {
            TQMeshAnimatorClipState& o = s.entries[i];
            if (o.clipId == clipId || o.fadeMode == FADE_AND_STOP) continue;
            o.fadeMode = FADE_AND_STOP;
            o.fadeStart = o.weight;
            o.fadeTarget = 0.0f;
            o.fadeElapsed = 0.0f;
            o.fadeDuration = fa;
        }
        return 0;
    }
    case OP_FADE: {
        TQMeshAnimatorClipState& c = entry();
        c.active = 1;
        c.fadeMode = FADE_WEIGHT;
        c.fadeStart = c.weight;
        c.fadeTarget = fa;
        c.fadeElapsed = 0.0f;
        c.fadeDuration = fb;
        return 0;
    }
    case OP_SET_LOOPED:
        entry().looped = flag != 0 ? 1 : 0;
        return 0;
    case OP_SET_TIME:
        entry().time = fa;
        return 0;
    case OP_IS_PLAYING: {
        const TQMeshAnimatorClipState& c = entry();
        if (!c.active) return 0;
        if (c.looped) return 1;
        TQMesh mesh(r.mesh);
        float length = (float)mesh.getClipFrameCount(clipId) / (float)mesh.getClipFPS(clipId);
        return c.time < length ? 1 : 0;
    }
    case OP_FPS:
        return TQMesh(r.mesh).getClipFPS(clipId);
    case OP_FRAME_COUNT: {
        const TQMeshAnimatorClipState& c = entry();
        int frames = TQMesh(r.mesh).getClipFrameCount(clipId);
        return c.looped ? frames - 1 : frames;
    }
    case OP_HAS_CLIP:
        return 1;
    case OP_QUEUE:
        if (s.queueCount < TQMeshAnimatorState::MAX_ENTRIES) s.queue[s.queueCount++] = TQMeshAnimatorQueued{clipId, fa};
        return 0;
    }
    return 0;
}
