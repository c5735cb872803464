// tqanimbench: the mesh animator's update against a plain single-threaded
// loop doing the same sampling, blending and matrices, in one run on one
// machine.
//
//   tqanimbench [--repeat N] [--frames N] [--markdown FILE]
//
// 512 animators on one generated mesh of 64 bones (a binary tree of parents)
// with two clips of 16 keyframes, each animator blending both clips at its
// own times and speeds. Each side advances the same frames; the animator
// runs its real pose jobs with the engine's 2 workers and, in a second
// measurement, with none. The plain loop's matrices and the animator's are
// compared after every measured run: a difference is reported as a wrong
// result, never as a time. Rates are bones posed per millisecond, best of N
// runs taken in turn.

#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQJobQueue.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQMeshAnimator.h"
#include "TQStringMap.h"
#include "collections/TQContainerAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Times one animation workload two ways and checks that both give the same matrices. The start
// times, speeds and weights for both sides come from one function, and one generated mesh layout
// serves both, so the two can be compared bit for bit. The plain loop leaves its last frame's
// matrices in a shared buffer, and each animator run is then checked against that buffer. This
// means a plain run with the same frame count has to come before any animator run. A mismatch
// replaces the rate in the report and sets the exit code.
constexpr int kAnimators = 512;
constexpr int kBones = 64;
constexpr int kFrames = 16;
constexpr int kFps = 30;
constexpr float kDt = 1.0f / 60.0f;

// Elapsed time rather than CPU time, because CPU time would add up the work of parallel workers
// and hide their gain.
double wallSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// A generated mesh record: the skeleton, two looped-length clips, no vertices.
TQHandle makeMesh(int clipA, int clipB)
{
    int index = TQMesh::allocSlot();
    TQMeshImp& e = TQMesh::s_entries[index];
    e.boneCount = kBones;
    e.boneParents = (uint8_t*)TQ_CONTAINER_ALLOC(kBones);
    e.bindPose = (mat4a*)TQ_CONTAINER_ALLOC(sizeof(mat4a) * kBones);
    e.bindPoseInv = (mat4a*)TQ_CONTAINER_ALLOC(sizeof(mat4a) * kBones);
    for (int b = 0; b < kBones; ++b) {
        // 255 marks the root. Every other parent has a lower index than its child (bones 1 and 2
        // hang from 0, bone 63 from 31), which lets a single forward pass compose the hierarchy.
        e.boneParents[b] = b == 0 ? 255 : (uint8_t)((b - 1) / 2);
        e.bindPose[b].translation(vec3(0, (float)b * 0.1f, 0));
        e.bindPoseInv[b] = invert(e.bindPose[b]);
    }
    // One block holds both clips: 2 * 16 * 64 = 2048 keys, ordered by clip, then frame, then bone.
    // The second clip starts at key 1024.
    e.keyframes = (TRS*)TQ_CONTAINER_ALLOC(sizeof(TRS) * 2 * kFrames * kBones);
    for (int k = 0; k < 2 * kFrames * kBones; ++k) {
        TRS& t = e.keyframes[k];
        // The period of 97 is no divisor of the 64 bones in a frame, so a bone's rotation key
        // changes from one frame to the next.
        float a = 0.01f * (float)(k % 97);
        t.t = vec3(0.1f * (float)(k % 5), 0.3f, 0.05f * (float)(k % 3));
        t.r = normalize(quat4(std::sin(a), 0.5f * std::cos(a), 0.25f, 1.0f));
        t.s = vec3(1.0f + 0.01f * (float)(k % 4), 1.0f, 1.0f);
    }
    e.clipCount = 2;
    e.clips = (TQMeshClip*)TQ_CONTAINER_ALLOC(sizeof(TQMeshClip) * 2);
    e.clips[0] = TQMeshClip{kFps, e.keyframes, clipA, kFrames};
    e.clips[1] = TQMeshClip{kFps, e.keyframes + kFrames * kBones, clipB, kFrames};
    e.handle = TQHandle::alloc(TQMesh::TYPE, index);
    e.stamp = TQMesh::s_mark;
    return e.handle;
}

// ---------------------------------------------------------------------------
// The plain loop: arrays of times and weights, straight-line sampling,
// blending and matrices, no tables, handles, jobs or change tests.

struct Plain {
    // The second index is the clip. Times keep growing across frames and are wrapped only when a
    // key frame is picked.
    float time[kAnimators][2];
    float speed[kAnimators][2];
    float weight[kAnimators][2];
    // Scratch for one animator at a time, overwritten by the next.
    TRS pose[kBones], next[kBones], blended[kBones];
    std::vector<mat4a> bones = std::vector<mat4a>((size_t)kAnimators * kBones);
};

// Composes the two key frames around the time into model space, then mixes them into pose. Mixing
// happens after the hierarchy is applied, not on the local keys. The time must not be negative,
// since the cast truncates toward zero and the remainder would keep the sign.
void plainSample(const TQMeshImp& e, const TQMeshClip& clip, float time, TRS* pose, TRS* next)
{
    float f = (float)clip.fps * time;
    int f0 = (int)f, f1 = f0 + 1;
    float frac = f - (float)f0;
    // Wrapping both indices blends the last key into the first: at time 0.51, f is 15.3, so frame
    // 15 mixes with frame 0 at about 0.3.
    f0 %= clip.frames;
    f1 %= clip.frames;
    // Both indices coincide only for a clip of one frame, where there is nothing to mix.
    if (f0 == f1) frac = 0.0f;
    for (int k = 0; k < 2; ++k) {
        const TRS* keys = clip.keyframes + (int64_t)(k == 0 ? f0 : f1) * kBones;
        TRS* out = k == 0 ? pose : next;
        for (int b = 0; b < kBones; ++b) {
            if (e.boneParents[b] == 255) {
                out[b] = keys[b];
                continue;
            }
            // The parent's entry is already composed in this pass. Its scale stretches the child's
            // offset but is not passed on to the child's own scale.
            const TRS& p = out[e.boneParents[b]];
            out[b].t = p.t + p.r.rotate(keys[b].t * p.s);
            out[b].r = normalize(p.r * keys[b].r);
            out[b].s = keys[b].s;
        }
    }
    if (frac == 0.0f) return;
    for (int b = 0; b < kBones; ++b) {
        pose[b].s = mix(pose[b].s, next[b].s, frac);
        pose[b].t = mix(pose[b].t, next[b].t, frac);
        pose[b].r = quat4::slerp(pose[b].r, next[b].r, frac);
    }
}

void plainFrame(Plain& p, const TQMeshImp& e)
{
    for (int a = 0; a < kAnimators; ++a) {
        // Time advances before sampling, so the first frame already shows the start time plus one
        // step.
        for (int c = 0; c < 2; ++c) p.time[a][c] += p.speed[a][c] * kDt;
        float total = p.weight[a][0] + p.weight[a][1];
        for (int b = 0; b < kBones; ++b) p.blended[b].zero();
        for (int c = 0; c < 2; ++c) {
            // Weights are normalised per animator: 1.0 and 0.5 become 2/3 and 1/3.
            float w = p.weight[a][c] / total;
            plainSample(e, e.clips[c], p.time[a][c], p.pose, p.next);
            for (int b = 0; b < kBones; ++b) {
                TRS& d = p.blended[b];
                d.t = d.t + p.pose[b].t * w;
                d.s = d.s + p.pose[b].s * w;
                // A quaternion and its negative are the same rotation. Flipping the sign when the
                // dot product is negative stops two similar rotations from cancelling in the sum.
                d.r += p.pose[b].r * (dot(d.r, p.pose[b].r) >= 0.0f ? w : -w);
            }
        }
        for (int b = 0; b < kBones; ++b) {
            const TRS& d = p.blended[b];
            // The weighted sum is generally not of unit length, which a rotation matrix needs.
            quat4 q = normalize(d.r);
            mat4a m;
            m.rotation(q);
            // Scales the three basis columns, so scale applies before rotation; elements 12 to 14
            // then take the translation.
            for (int r = 0; r < 3; ++r) {
                m.m[r] *= d.s.x;
                m.m[4 + r] *= d.s.y;
                m.m[8 + r] *= d.s.z;
            }
            m.m[12] = d.t.x;
            m.m[13] = d.t.y;
            m.m[14] = d.t.z;
            // The inverse bind matrix takes a vertex from bind pose into bone space before the
            // animated pose is applied.
            p.bones[(size_t)a * kBones + b] = m * e.bindPoseInv[b];
        }
    }
}

// ---------------------------------------------------------------------------

struct Setup {
    float time[2];
    float speed[2];
    float weight[2];
};

// Depends on the index alone, so both sides start alike. Animator 14 gets times 0.01 and 0, speeds
// 1 and 1, and weights 3 and 1, which normalise to 0.75 and 0.25.
Setup setupOf(int a)
{
    return Setup{{0.01f * (float)(a % 13), 0.02f * (float)(a % 7)},
                 {1.0f, 0.5f + 0.125f * (float)(a % 5)},
                 {1.0f + (float)(a % 3), 0.5f + 0.25f * (float)(a % 4)}};
}

// Fresh tables and meshes, the animators set up as the plain loop's arrays.
std::vector<TQHandle> startAnimators(int workers, TQMeshImp** mesh)
{
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQMesh::init();
    TQMeshAnimator::init();
    TQJobQueue::init(workers);
    int clipA = TQStringMap::fetchId("a"), clipB = TQStringMap::fetchId("b");
    TQHandle m = makeMesh(clipA, clipB);
    *mesh = &TQMesh(m).record();
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    std::vector<TQHandle> out;
    for (int a = 0; a < kAnimators; ++a) {
        TQMeshAnimator anim(TQMeshAnimator::create(entity));
        anim.setMesh(m);
        Setup s = setupOf(a);
        const char* names[] = {"a", "b"};
        for (int c = 0; c < 2; ++c) {
            anim.nativeCallback(TQMeshAnimator::OP_PLAY, names[c], 1, 0, 0);
            anim.nativeCallback(TQMeshAnimator::OP_SET_LOOPED, names[c], 1, 0, 0);
            anim.nativeCallback(TQMeshAnimator::OP_SET_TIME, names[c], 0, s.time[c], 0);
            anim.nativeCallback(TQMeshAnimator::OP_SET_SPEED, names[c], 0, s.speed[c], 0);
            int i = TQMeshAnimator::getClipIndex(anim.getIndex(), c == 0 ? clipA : clipB, false);
            // The weight is written straight into the clip's state entry, found by the id of the
            // same name that was played.
            anim.record().state.entries[i].weight = s.weight[c];
        }
        // Handles are kept in creation order, so position a matches block a of the plain loop's
        // matrices.
        out.push_back(anim.record().pair.self);
    }
    return out;
}

struct Result {
    double bonesPerMs;
    bool same;
};

Result runAnimator(int workers, int frames, int repeat, Plain& reference)
{
    double best = 1e30;
    bool same = true;
    for (int r = 0; r < repeat; ++r) {
        TQMeshImp* mesh;
        std::vector<TQHandle> animators = startAnimators(workers, &mesh);
        TQEngineState_setDeltaTimes(kDt, kDt, 0.0f);
        TQMeshAnimator::update(); // the first frame allocates the pose buffers
        double start = wallSeconds();
        for (int f = 1; f < frames; ++f) TQMeshAnimator::update();
        best = std::min(best, wallSeconds() - start);
        for (int a = 0; a < kAnimators; ++a) {
            const mat4a* got = TQMeshAnimator(animators[a]).getBones();
            // An exact byte comparison with no tolerance. Reordering float operations in the plain
            // loop, even in a mathematically equal way, can make this fail.
            if (memcmp(got, &reference.bones[(size_t)a * kBones], sizeof(mat4a) * kBones) != 0) same = false;
        }
        TQJobQueue::terminate();
    }
    // The untimed first frame is left out: 60 frames give 512 * 64 * 59 = 1,933,312 bones, so a
    // best time of 0.1 s is about 19,333 per ms.
    return Result{(double)kAnimators * kBones * (frames - 1) / (best * 1000.0), same};
}

Result runPlain(int frames, int repeat, Plain& p)
{
    TQMeshImp* mesh;
    startAnimators(0, &mesh); // for the mesh only
    double best = 1e30;
    for (int r = 0; r < repeat; ++r) {
        // Times are reset for each repeat; otherwise a later run would continue from advanced
        // times and end on different matrices.
        for (int a = 0; a < kAnimators; ++a) {
            Setup s = setupOf(a);
            for (int c = 0; c < 2; ++c) {
                p.time[a][c] = s.time[c];
                p.speed[a][c] = s.speed[c];
                p.weight[a][c] = s.weight[c];
            }
        }
        // Left untimed to match the animator's first update, so both sides time the same number of
        // frames.
        plainFrame(p, *mesh);
        double start = wallSeconds();
        for (int f = 1; f < frames; ++f) plainFrame(p, *mesh);
        best = std::min(best, wallSeconds() - start);
    }
    return Result{(double)kAnimators * kBones * (frames - 1) / (best * 1000.0), true};
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 5, frames = 60;
    const char* markdown = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--frames") && i + 1 < argc) frames = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--markdown") && i + 1 < argc) markdown = argv[++i];
    }
    if (repeat < 1) repeat = 1;
    // One frame goes untimed, so at least two are needed to have something to measure.
    if (frames < 2) frames = 2;

    // The three sides alternate, one run each per repeat, so the noise of a
    // shared machine favours none of them.
    static Plain plain;
    Result reference{0, true}, two{0, true}, none{0, true};
    // Keeps the highest rate, while a single mismatch in any round sticks.
    auto keep = [](Result& best, const Result& r) {
        best.bonesPerMs = std::max(best.bonesPerMs, r.bonesPerMs);
        best.same = best.same && r.same;
    };
    for (int r = 0; r < repeat; ++r) {
        // Must come first in the round, as it fills the matrices the next two calls compare with.
        keep(reference, runPlain(frames, 1, plain));
        keep(two, runAnimator(2, frames, 1, plain));
        keep(none, runAnimator(0, frames, 1, plain));
    }

    char text[2048];
    auto cell = [](const Result& r, const Result& ref, char* out, size_t size) {
        if (!r.same) snprintf(out, size, "wrong result | -");
        else snprintf(out, size, "%.0f | %.2fx", r.bonesPerMs, r.bonesPerMs / ref.bonesPerMs);
    };
    char twoCell[64], noneCell[64];
    cell(two, reference, twoCell, sizeof(twoCell));
    cell(none, reference, noneCell, sizeof(noneCell));
    snprintf(text, sizeof(text),
             "# Mesh animator update\n\n"
             "%d animators of %d bones, two clips blending, %d frames, best of %d.\n\n"
             "| run | bones / ms | against the plain loop |\n|---|---|---|\n"
             "| plain single-threaded loop | %.0f | 1.00x |\n"
             "| animator, 2 workers | %s |\n"
             "| animator, 0 workers | %s |\n",
             kAnimators, kBones, frames, repeat, reference.bonesPerMs, twoCell, noneCell);
    fputs(text, stdout);
    if (markdown) {
        FILE* f = fopen(markdown, "w");
        if (f) {
            fputs(text, f);
            fclose(f);
        }
    }
    return two.same && none.same ? 0 : 1;
}
