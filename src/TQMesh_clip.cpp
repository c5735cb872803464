// Clip queries and sampling: the mesh's side of skeletal animation. The pose
// jobs of the mesh animator sample on worker threads, so nothing here writes
// the record or any shared state.

#include "TQMesh.h"

#include "TQEngineState.h"
#include "collections/TQContainerAlloc.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint8_t kNoParent = 255;

// The two keyframes around a sample and the fraction between them.
struct ClipFrames {
    int f0;
    int f1;
    float frac;
};

// The frame arithmetic. The product is taken in 32-bit float as the clip's
// rate and time give it, but clamped or wrapped in double before it becomes
// an integer: a negative rate, a negative, huge or non-finite time and any
// frame count still name frames 0..frames - 1.
ClipFrames clipFrames(int fps, int frames, float time, bool looped)
{
    // A negative (or NaN) time counts as 0, and so does a negative rate.
    float f = time > 0.0f && fps > 0 ? (float)fps * time : 0.0f;
    double at = f;
    if (looped) {
        at = std::fmod(at, (double)frames);
        if (!(at >= 0.0)) at = 0.0; // an infinite time has no place in the loop
    } else if (!(at < (double)frames - 1.0)) {
        at = (double)frames - 1.0; // held on the last keyframe
    }
    ClipFrames out;
    out.f0 = (int)at;
    out.frac = (float)(at - (double)out.f0);
    out.f1 = out.f0 + 1;
    if (out.f0 >= frames) out.f0 = looped ? out.f0 % frames : frames - 1;
    if (out.f1 >= frames) out.f1 = looped ? out.f1 % frames : frames - 1;
    if (out.f0 == out.f1) out.frac = 0.0f;
    return out;
}

// One keyframe set composed down the hierarchy: roots as stored, every other
// bone placed by its parent's composed transform (scale not inherited).
void compose(const TQMeshImp& e, const TRS* keys, TRS* out)
{
    // Read once: the stores into `out` could otherwise alias the record.
    const uint8_t* parents = e.boneParents;
    const int32_t* order = e.boneOrder;
    const int bones = e.boneCount;
    for (int i = 0; i < bones; ++i) {
        int b = order ? order[i] : i;
        const TRS& k = keys[b];
        if (parents[b] == kNoParent) {
            out[b] = k;
            continue;
        }
        const TRS& p = out[parents[b]];
        TRS& o = out[b];
        o.t = p.t + p.r.rotate(k.t * p.s);
        o.r = normalize(p.r * k.r);
        o.s = k.s;
    }
}

} // namespace

const TQMeshClip* TQMesh::findClip(int id) const
{
    const TQMeshImp& e = record();
    for (int i = 0; i < e.clipCount; ++i)
        if (e.clips[i].nameId == id) return &e.clips[i];
    return nullptr;
}

bool TQMesh::hasClip(int id) const { return findClip(id) != nullptr; }

int TQMesh::getClipFPS(int id) const
{
    const TQMeshClip* clip = findClip(id);
    if (!clip) TQ_RAISE("Couldn't find clip.");
    return clip->fps;
}

int TQMesh::getClipFrameCount(int id) const
{
    const TQMeshClip* clip = findClip(id);
    if (!clip) TQ_RAISE("Couldn't find clip.");
    return clip->frames;
}

void TQMesh::getBonesPreMultiplied(int id, float time, bool looped, TRS* pose, TRS* next) const
{
    const TQMeshClip* clip = findClip(id);
    if (!clip) TQ_RAISE("Couldn't find appropriate clip.");
    const TQMeshImp& e = record();
    if (e.boneCount <= 0 || !clip->keyframes) return;
    ClipFrames at = clipFrames(clip->fps, clip->frames, time, looped);
    int64_t bones = e.boneCount;
    compose(e, clip->keyframes + at.f0 * bones, pose);
    // The second keyframe matters only when the pose moves towards it.
    if (at.frac == 0.0f || TQEngine_getFlag(TQENGINE_DISABLE_INTERPOLATION)) return;
    compose(e, clip->keyframes + at.f1 * bones, next);
    // Interpolated between the composed poses, not the local keyframes.
    for (int b = 0; b < e.boneCount; ++b) {
        pose[b].s = mix(pose[b].s, next[b].s, at.frac);
        pose[b].t = mix(pose[b].t, next[b].t, at.frac);
        pose[b].r = quat4::slerp(pose[b].r, next[b].r, at.frac);
    }
}

void TQMesh::orderBones(TQMeshImp& e)
{
    int bones = e.boneCount;
    const uint8_t* parents = e.boneParents;
    bool stored = true;
    for (int b = 0; b < bones && stored; ++b) stored = parents[b] == kNoParent || parents[b] < b;
    if (stored) return;

    // Sorted by depth, stably: a parent is one level above its children, so
    // it comes first. The load refused cycles, so every walk up ends within
    // 256 steps.
    int32_t* depth = (int32_t*)TQ_CONTAINER_ALLOC(sizeof(int32_t) * (uint64_t)bones);
    int maxDepth = 0;
    for (int b = 0; b < bones; ++b) {
        int d = 0;
        for (int at = b; parents[at] != kNoParent; at = parents[at]) ++d;
        depth[b] = d;
        if (d > maxDepth) maxDepth = d;
    }
    int32_t* order = nullptr;
    try {
        order = (int32_t*)TQ_CONTAINER_ALLOC(sizeof(int32_t) * (uint64_t)bones);
    } catch (...) {
        TQ_FREE(depth);
        throw;
    }
    int written = 0;
    for (int d = 0; d <= maxDepth; ++d)
        for (int b = 0; b < bones; ++b)
            if (depth[b] == d) order[written++] = b;
    TQ_FREE(depth);
    e.boneOrder = order;
}
