// tqrendererbench: CPU skinning through the mesh renderer against a plain
// loop doing the same arithmetic, and the frame cost of a full table of
// unskinned renderers, in one run on one machine.
//
//   tqrendererbench [--repeat N] [--markdown FILE]
//
// Skinning: 64 renderers of 20,000 vertices with positions, normals and
// tangents and four influences each, all given a new pose every frame,
// timed in wall-clock time (the workers' work is the point) through
// perframeUpdate and the wait for the jobs, with the engine's 2 workers and
// with none, against a single-threaded loop over the same meshes and
// matrices into streams of its own. The plain loop's bytes and the
// renderer's are compared after the measured runs: a difference is reported
// as a wrong result. Frame cost: update plus perframeUpdate (sort and
// culling against six planes) for 8,191 renderers with one material each
// and no animator. Every figure is the best of N frames (default 60; the
// machine is shared, and the three skinning runs take turns so that a busy
// moment hurts them alike).
//
// No GL: the meshes are built in memory and nothing is uploaded.

#include "TQBenchSupport.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQJobQueue.h"
#include "TQMaterial.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQMeshAnimator.h"
#include "TQMeshRenderer.h"
#include "TQStringMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRenderers = 64;
constexpr int kVertices = 20000;
constexpr int kBones = 32;
constexpr int kCpuStride = 36; // position, normal, tangent as floats
constexpr int kStreamStride = 20;

void startWorld()
{
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQMesh::init();
    TQMesh::setUploadEnabled(false);
    TQMaterial::init();
    TQMeshAnimator::init();
    TQMeshRenderer::init();
}

// A skinned mesh record in memory: CPU positions, normals and tangents, four
// influences per vertex on different bones, weights summing to 1.
TQHandle makeMesh(uint32_t seed, int vertices)
{
    int index = TQMesh::allocSlot();
    TQMeshImp& e = TQMesh::s_entries[index];
    e.internalMatrix.identity();
    e.vertexCount = vertices;
    e.cpuStride = kCpuStride;
    e.fieldCount = 3;
    const char* names[3] = {"a_pos", "a_norm", "a_tang"};
    for (int f = 0; f < 3; ++f)
        e.fields[f] = TQMeshField{TQMeshField::CPU, (uint8_t)(12 * f), 'f', 3, TQStringMap::fetchId(names[f])};
    e.cpuVertices = (uint8_t*)TQ_MALLOC((uint64_t)kCpuStride * vertices);
    e.influences = (TQMeshInfluence*)TQ_MALLOC(sizeof(TQMeshInfluence) * (uint64_t)vertices);
    e.boneCount = kBones;
    float* v = (float*)e.cpuVertices;
    const float weights[4] = {0.4f, 0.3f, 0.2f, 0.1f};
    for (int i = 0; i < vertices; ++i) {
        seed = seed * 1103515245u + 12345u;
        float a = (float)(seed >> 8) * (1.0f / 16777216.0f) * 6.2831853f;
        float* p = v + 9 * i;
        p[0] = std::cos(a), p[1] = std::sin(a), p[2] = (float)(i % 100) * 0.01f;
        p[3] = std::cos(a), p[4] = std::sin(a), p[5] = 0.0f;
        p[6] = -std::sin(a), p[7] = std::cos(a), p[8] = 0.0f;
        TQMeshInfluence& inf = e.influences[i];
        int first = (int)((seed >> 16) % kBones);
        for (int k = 0; k < 4; ++k) {
            inf.bone[k] = (uint8_t)((first + 7 * k) % kBones);
            inf.weight[k] = weights[k];
        }
    }
    e.mins = vec3(-1, -1, 0);
    e.maxs = vec3(1, 1, 1);
    e.handle = TQHandle::alloc(TQMesh::TYPE, index);
    e.stamp = TQMesh::s_mark;
    return e.handle;
}

// ---------------------------------------------------------------------------
// The plain loop: the skinning job's arithmetic in one straight function, no
// tables, handles, attribute lookups or jobs.

void plainDirection(const float* m, const float* d, int8_t* out)
{
    float x = m[0] * d[0] + m[4] * d[1] + m[8] * d[2];
    float y = m[1] * d[0] + m[5] * d[1] + m[9] * d[2];
    float z = m[2] * d[0] + m[6] * d[1] + m[10] * d[2];
    double length = std::sqrt((double)x * x + (double)y * y + (double)z * z);
    out[3] = 0;
    if (!(length > 0.0) || !std::isfinite(length)) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    double s = 127.0 / length;
    out[0] = (int8_t)(int)(x * s);
    out[1] = (int8_t)(int)(y * s);
    out[2] = (int8_t)(int)(z * s);
}

void plainSkin(const TQMeshImp& e, const mat4a* bones, uint8_t* out)
{
    const float* v = (const float*)e.cpuVertices;
    for (int i = 0; i < e.vertexCount; ++i, out += kStreamStride) {
        const TQMeshInfluence& inf = e.influences[i];
        const float* p = v + 9 * i;
        if (inf.bone[0] == 255) {
            memcpy(out, p, 12);
            continue; // not in this scene
        }
        float m[16];
        for (int c = 0; c < 16; ++c) m[c] = inf.weight[0] * bones[inf.bone[0]].m[c];
        for (int k = 1; k < 4 && inf.bone[k] != 255; ++k)
            for (int c = 0; c < 16; ++c) m[c] += inf.weight[k] * bones[inf.bone[k]].m[c];
        float po[3] = {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
                       m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                       m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
        memcpy(out, po, 12);
        plainDirection(m, p + 3, (int8_t*)out + 12);
        plainDirection(m, p + 6, (int8_t*)out + 16);
    }
}

// Six planes a box of half-size `h` around the origin keeps.
void boxPlanes(float h, plane3* planes)
{
    const vec3 normals[6] = {vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0),
                             vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1)};
    for (int k = 0; k < 6; ++k) {
        planes[k].n = normals[k];
        planes[k].d = h;
    }
}

template <class Setup, class Run>
double best(int repeat, Setup setup, Run run)
{
    double t = 1e30;
    for (int i = 0; i < repeat; ++i) {
        setup();
        double start = tqBenchNow();
        run();
        t = std::min(t, tqBenchNow() - start);
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 60;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqrendererbench [--repeat N] [--markdown FILE]", repeat, markdown)) return 2;

    // ---- skinning: one entity per renderer with a material and an animator
    // whose pose the bench publishes itself, as the pose jobs would.
    startWorld();
    std::vector<mat4a> bones(kBones);
    for (int b = 0; b < kBones; ++b) {
        float a = 0.05f * (float)b, s = 1.0f + 0.01f * (float)b;
        bones[b].translation(vec3((float)b, 0.5f, -0.25f * (float)b));
        bones[b].m[0] = s * std::cos(a), bones[b].m[1] = s * std::sin(a);
        bones[b].m[4] = -s * std::sin(a), bones[b].m[5] = s * std::cos(a);
    }
    std::vector<TQHandle> meshes, animators, renderers;
    for (int r = 0; r < kRenderers; ++r) {
        TQHandle entity = TQEntity::create(TQEntity::getRoot());
        TQMaterial::create(entity);
        TQHandle animator = TQMeshAnimator::create(entity);
        TQMeshAnimatorImp& pose = TQMeshAnimator(animator).record();
        pose.bones = (mat4a*)TQ_MALLOC(sizeof(mat4a) * kBones);
        memcpy((void*)pose.bones, bones.data(), sizeof(mat4a) * kBones);
        pose.state.poseBoneCount = kBones;
        animators.push_back(animator);
        renderers.push_back(TQMeshRenderer::create(entity));
        meshes.push_back(makeMesh(1234u + (uint32_t)r, kVertices));
        TQMeshRenderer(renderers.back()).setMesh(meshes.back());
    }
    int rebuilt, concatenated, active;
    TQEntity::update(&rebuilt, &concatenated, &active);

    int revision = 0, wrongJobs = 0;
    auto newPose = [&] {
        ++revision;
        for (TQHandle a : animators) TQMeshAnimator(a).record().bonesRevision = revision;
        TQMeshRenderer::update();
    };
    auto engineSkin = [&] {
        int queued = 0;
        TQMeshRenderer::perframeUpdate(&queued, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        TQJobQueue::waitTillAllCompleted();
        if (queued != kRenderers) wrongJobs++;
    };
    std::vector<std::vector<uint8_t>> plainOut(kRenderers, std::vector<uint8_t>((size_t)kStreamStride * kVertices));
    auto plain = [&] {
        for (int r = 0; r < kRenderers; ++r) plainSkin(TQMesh(meshes[r]).record(), bones.data(), plainOut[r].data());
    };
    int wrongStreams = 0;
    auto compare = [&] {
        for (int r = 0; r < kRenderers; ++r) {
            const TQSkinnedStream& s = TQMeshRenderer::s_skinned_mesh[TQMeshRenderer(renderers[r]).getIndex()];
            if (s.error || s.size != (int)plainOut[r].size() || memcmp(s.data, plainOut[r].data(), (size_t)s.size))
                wrongStreams++;
        }
    };

    // Warm every path once, then measure the three in turn.
    plain();
    TQJobQueue::init(2);
    newPose();
    engineSkin();
    double tPlain = 1e30, tTwo = 1e30, tZero = 1e30;
    for (int round = 0; round < repeat; ++round) {
        tPlain = std::min(tPlain, best(1, [] {}, plain));
        TQJobQueue::init(2);
        tTwo = std::min(tTwo, best(1, newPose, engineSkin));
        compare();
        TQJobQueue::init(0);
        tZero = std::min(tZero, best(1, newPose, engineSkin));
        compare();
    }

    // ---- frame cost: a full table of unskinned renderers, one material each.
    startWorld();
    TQJobQueue::init(2);
    TQHandle small = makeMesh(99u, 4);
    for (int r = 1; r < TQMeshRenderer::MAX_RENDERERS; ++r) {
        TQHandle entity = TQEntity::create(TQEntity::getRoot());
        TQEntity(entity).setTranslation(vec3((float)(r % 100), (float)(r / 100), -5.0f));
        TQMaterial::create(entity);
        TQMeshRenderer(TQMeshRenderer::create(entity)).setMesh(small);
    }
    TQEntity::update(&rebuilt, &concatenated, &active);
    plane3 view[6];
    boxPlanes(50.0f, view); // culls about half of them
    int tags = 0, culled = 0;
    double tFrame = best(
        repeat, [] {},
        [&] {
            TQMeshRenderer::update();
            TQMeshRenderer::perframeUpdate(nullptr, nullptr, nullptr, &culled, view, nullptr, 0);
            tags = TQMeshRenderer::s_tag_count;
        });
    TQJobQueue::terminate();

    double vertices = (double)kRenderers * kVertices;
    char text[2048];
    snprintf(text, sizeof(text),
             "Skinning %d renderers x %d vertices (4 influences; position, normal, tangent), best of %d\n\n"
             "| run | ms | vertices / ms | vs plain loop |\n"
             "|---|---|---|---|\n"
             "| plain loop, one thread | %.2f | %.0f | 1.00 |\n"
             "| perframeUpdate + wait, 2 workers | %.2f | %.0f | %.2f |\n"
             "| perframeUpdate + wait, 0 workers | %.2f | %.0f | %.2f |\n"
             "\n%s\n\n"
             "| frame, %d unskinned renderers (%d tags, %d culled) | ms |\n"
             "|---|---|\n"
             "| update + perframeUpdate | %.3f |\n",
             kRenderers, kVertices, repeat, tPlain * 1e3, vertices / (tPlain * 1e3), tTwo * 1e3,
             vertices / (tTwo * 1e3), tPlain / tTwo, tZero * 1e3, vertices / (tZero * 1e3), tPlain / tZero,
             wrongStreams || wrongJobs ? "WRONG RESULT: the renderer's streams differ from the plain loop's"
                                       : "The renderer's streams equal the plain loop's bytes.",
             TQMeshRenderer::MAX_RENDERERS - 1, tags, culled, tFrame * 1e3);
    fputs(text, stdout);
    if (!markdown.empty()) {
        FILE* f = fopen(markdown.c_str(), "w");
        if (!f) {
            fprintf(stderr, "tqrendererbench: cannot write %s\n", markdown.c_str());
            return 1;
        }
        fputs(text, f);
        fclose(f);
    }
    return wrongStreams || wrongJobs ? 1 : 0;
}
