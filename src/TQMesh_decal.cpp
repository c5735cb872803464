// Decal meshes: the triangles of a mesh clipped against a decal's box, in
// box space, as one GL vertex buffer of TQDecalVertex. The clipper works on
// small fixed arrays per triangle; only the output array is allocated, once
// per decal mesh, and freed after the upload.

#include "TQDecal.h"
#include "TQGL.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQStringMap.h"

#include <cmath>
#include <cstring>

namespace {

// Each slab pass adds at most one corner per edge it cuts twice, so a pass
// over n corners gives at most 2n; three passes at most 8n.
constexpr int kClipRoom = 8 * TQDecal::MAX_CLIP_INPUT;

bool insideSlab(float c) { return c * c <= 1.0f; }

// The point where the edge from P along D meets the face k = side. The
// coordinate on the cut axis is the face's own: rounding of P + D * t on
// edges of huge extent would otherwise leave it anywhere.
vec3 cut(const vec3& P, const vec3& D, int k, float t, float side)
{
    vec3 p = P + D * t;
    (&p.x)[k] = side;
    return p;
}

// One pass of the clipper: the polygon against -1 <= p[k] <= 1.
int clipAxis(int k, int count, const vec3* in, vec3* out)
{
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const vec3& P = in[i == 0 ? count - 1 : i - 1];
        const vec3& V = in[i];
        vec3 D = V - P;
        float e = (&P.x)[k], g = (&V.x)[k], d = (&D.x)[k];
        float tLow = (-1.0f - e) / d, tHigh = (1.0f - e) / d;
        bool pIn = insideSlab(e), vIn = insideSlab(g);
        if (pIn && vIn) {
            out[n++] = V;
        } else if (pIn) {
            out[n++] = g <= -1.0f ? cut(P, D, k, tLow, -1.0f) : cut(P, D, k, tHigh, 1.0f);
        } else if (vIn) {
            out[n++] = e <= -1.0f ? cut(P, D, k, tLow, -1.0f) : cut(P, D, k, tHigh, 1.0f);
            out[n++] = V;
        } else if (e < 0.0f && g > 0.0f) {
            out[n++] = cut(P, D, k, tLow, -1.0f);
            out[n++] = cut(P, D, k, tHigh, 1.0f);
        } else if (e > 0.0f && g < 0.0f) {
            out[n++] = cut(P, D, k, tHigh, 1.0f);
            out[n++] = cut(P, D, k, tLow, -1.0f);
        }
    }
    return n;
}

// A unit vector as bytes: times 127, truncated toward zero.
void toBytes(const vec3& v, int8_t* out)
{
    out[0] = (int8_t)(v.x * 127.0f);
    out[1] = (int8_t)(v.y * 127.0f);
    out[2] = (int8_t)(v.z * 127.0f);
}

// The unit vector along v, or false when v has no usable direction (zero,
// or not finite: a degenerate polygon or a singular matrix). Scaled by its
// largest component first, so tiny and huge vectors keep their precision.
bool unit(const vec3& v, vec3* out)
{
    float m = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
    if (!(m > 0.0f) || !std::isfinite(m)) return false;
    vec3 s = v / m;
    if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.z)) return false;
    *out = s * (1.0f / std::sqrt(dot(s, s)));
    return true;
}

// The axis made perpendicular to the normal's bytes Q; x, or y when the
// normal lies along x and x has nothing perpendicular left.
vec3 tangentFor(const vec3& Q)
{
    vec3 t;
    if (unit(cross(cross(Q, vec3(1.0f, 0.0f, 0.0f)), Q), &t)) return t;
    unit(cross(cross(Q, vec3(0.0f, 1.0f, 0.0f)), Q), &t);
    return t;
}

} // namespace

int TQDecal::clip(int count, const vec3* in, vec3* out)
{
    if (count < 1 || count > MAX_CLIP_INPUT) return 0;
    vec3 a[kClipRoom], b[kClipRoom];
    int n = clipAxis(0, count, in, a);
    n = clipAxis(1, n, a, b);
    n = clipAxis(2, n, b, a);
    memcpy((void*)out, (const void*)a, sizeof(vec3) * (size_t)n);
    return n;
}

int TQDecal::clipPre(const vec3* triangles, int triangleCount, const mat4a& K, TQDecalVertex* out, int maxVertices)
{
    int maxTriangles = maxVertices / 3;
    int emitted = 0;
    for (int t = 0; t < triangleCount; ++t) {
        vec3 corners[3] = {K * triangles[3 * t], K * triangles[3 * t + 1], K * triangles[3 * t + 2]};
        vec3 p[kClipRoom];
        int d = clip(3, corners, p);
        if (d < 3) continue;
        if (emitted + d - 2 > maxTriangles) break;
        // The normal of the first corner's two edges; when a repeated corner
        // leaves those without a direction, the polygon's area vector.
        vec3 N, area(0.0f);
        for (int i = 2; i < d; ++i) area += cross(p[i - 1] - p[0], p[i] - p[0]);
        if (!unit(cross(p[1] - p[0], p[d - 1] - p[0]), &N) && !unit(area, &N)) continue;
        TQDecalVertex v;
        memset((void*)&v, 0, sizeof(v));
        toBytes(N, v.normal);
        toBytes(tangentFor(N * 127.0f), v.tangent);
        for (int i = 2; i < d; ++i) {
            // A corner met twice (a cut through a vertex of the triangle or
            // of the box) gives a fan triangle of no area: nothing to draw.
            vec3 unused;
            if (!unit(cross(p[i - 1] - p[0], p[i] - p[0]), &unused)) continue;
            TQDecalVertex* tri = out + 3 * emitted++;
            const vec3* fan[3] = {&p[i - 1], &p[i], &p[0]};
            for (int c = 0; c < 3; ++c) {
                tri[c] = v;
                tri[c].position = *fan[c];
            }
        }
    }
    return 3 * emitted;
}

TQHandle TQMesh::createDecalMesh(TQHandle mesh, const mat4a& decalWorld, const mat4a& meshWorld)
{
    const TQMeshImp& source = TQMesh(mesh).record();
    if (!source.triangleData || source.triangleCount <= 0) return TQHandle::null;
    mat4a B = invert(meshWorld) * decalWorld; // the box in the mesh's space
    mat4a K = invert(B);

    TQDecalVertex* vertices = (TQDecalVertex*)TQ_MALLOC(sizeof(TQDecalVertex) * TQDecal::MAX_VERTICES);
    int count = TQDecal::clipPre(source.triangleData, source.triangleCount, K, vertices, TQDecal::MAX_VERTICES);
    if (count == 0) {
        TQ_FREE(vertices);
        return TQHandle::null;
    }
    int index;
    try {
        index = allocSlot();
    } catch (...) {
        TQ_FREE(vertices);
        throw;
    }
    TQMeshImp& e = s_entries[index];
    e.internalMatrix = B;
    e.kind = KIND_DECAL;
    e.stamp = s_mark;
    e.indexSize = 0;
    e.gpuStride = (int16_t)sizeof(TQDecalVertex);
    e.cpuStride = 0;
    e.vertexCount = count;
    e.drawMode = GL_TRIANGLES;
    const char* names[3] = {"a_pos", "a_norm", "a_tang"};
    const uint8_t offsets[3] = {0, 12, 16};
    const char types[3] = {'f', 'b', 'b'};
    e.fieldCount = 3;
    for (int i = 0; i < 3; ++i) {
        e.fields[i].location = TQMeshField::GPU;
        e.fields[i].offset = offsets[i];
        e.fields[i].type = types[i];
        e.fields[i].count = 3;
        e.fields[i].nameId = TQStringMap::fetchId(names[i]);
    }
    // The bounds, like every mesh's, after the internal matrix: the box.
    box3 bounds;
    bounds.init();
    bounds.insertWithMatrix(B, vec3(-1.0f), vec3(1.0f));
    e.mins = bounds.min;
    e.maxs = bounds.max;
    GLuint buffer = 0;
    TQ_GL(glGenBuffers(1, &buffer));
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, buffer));
    TQ_GL(glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)count * (GLsizeiptr)sizeof(TQDecalVertex), vertices,
                       GL_STATIC_DRAW));
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
    TQ_FREE(vertices);
    e.glVertexBuffer = buffer;
    try {
        e.handle = TQHandle::alloc(TYPE, index);
    } catch (...) {
        releaseRecord(index);
        throw;
    }
    return e.handle;
}
