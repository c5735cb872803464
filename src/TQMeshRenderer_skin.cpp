// CPU skinning of one renderer's stream, on a job queue worker. It reads the
// mesh and the bone matrices it is handed and writes only the stream.

#include "TQMeshRenderer.h"

#include "TQMemory.h"

#include <cmath>
#include <cstring>

namespace {

// Blends the four columns of the influencing bones. False when the vertex
// has no bone at all (its first index is the list's end marker).
bool blend(const TQMeshInfluence& inf, const mat4a* bones, float* m)
{
    if (inf.bone[0] == 255) return false;
    const float* b0 = bones[inf.bone[0]].m;
    for (int e = 0; e < 16; ++e) m[e] = inf.weight[0] * b0[e];
    for (int k = 1; k < 4; ++k) {
        if (inf.bone[k] == 255) break;
        const float* b = bones[inf.bone[k]].m;
        float w = inf.weight[k];
        for (int e = 0; e < 16; ++e) m[e] += w * b[e];
    }
    return true;
}

// A direction as three normalised signed bytes and a spare 0 (so a stream
// holds no uninitialised bytes). A zero, infinite or NaN length has no
// direction: (0, 0, 0), never a conversion of inf or NaN.
void packDirection(float x, float y, float z, int8_t* out)
{
    out[3] = 0;
    double length = std::sqrt((double)x * x + (double)y * y + (double)z * z);
    if (!(length > 0.0) || !std::isfinite(length)) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    double s = 127.0 / length;
    out[0] = (int8_t)(int)(x * s);
    out[1] = (int8_t)(int)(y * s);
    out[2] = (int8_t)(int)(z * s);
}

void transformDirection(const float* m, const float* d, float* out)
{
    out[0] = m[0] * d[0] + m[4] * d[1] + m[8] * d[2];
    out[1] = m[1] * d[0] + m[5] * d[1] + m[9] * d[2];
    out[2] = m[2] * d[0] + m[6] * d[1] + m[10] * d[2];
}

} // namespace

void TQMeshRenderer::skin(const TQMesh& mesh, const mat4a* bones, int boneCount, TQSkinnedStream& stream,
                          int posId, int normId, int tangId)
{
    stream.error = 0;
    int posStride = 0, normStride = 0, tangStride = 0;
    const uint8_t* pos = (const uint8_t*)mesh.getRamData(posId, 'f', 3, posStride);
    const uint8_t* norm = (const uint8_t*)mesh.getRamData(normId, 'f', 3, normStride);
    const uint8_t* tang = (const uint8_t*)mesh.getRamData(tangId, 'f', 3, tangStride);
    if (!pos) {
        stream.error = 1;
        return;
    }

    int stride = 12 + (norm ? 4 : 0) + (tang ? 4 : 0);
    int vertices = mesh.getVertexCount();
    int size = stride * vertices;
    if (stream.data && stream.size != size) {
        TQ_FREE(stream.data);
        stream.data = nullptr;
    }
    if (!stream.data && size > 0) stream.data = TQ_MALLOC((uint64_t)size);
    stream.size = size;

    const TQMeshInfluence* influences = mesh.getInfluences();
    if (mesh.getBoneCount() != boneCount || (vertices > 0 && (!bones || !influences))) {
        stream.error = 1;
        return;
    }

    int fieldCount = 0;
    int offset = 0;
    stream.fields[fieldCount++] = TQMeshField{TQMeshField::STREAM, (uint8_t)offset, 'f', 3, posId};
    offset += 12;
    int normOffset = offset;
    if (norm) {
        stream.fields[fieldCount++] = TQMeshField{TQMeshField::STREAM, (uint8_t)offset, 'B', 3, normId};
        offset += 4;
    }
    int tangOffset = offset;
    if (tang) stream.fields[fieldCount++] = TQMeshField{TQMeshField::STREAM, (uint8_t)offset, 'B', 3, tangId};
    stream.fieldCount = fieldCount;
    stream.stride = stride;

    uint8_t* out = (uint8_t*)stream.data;
    float m[16];
    for (int v = 0; v < vertices; ++v, out += stride) {
        float p[3], n[3], t[3];
        memcpy(p, pos + (size_t)v * posStride, sizeof(p));
        if (norm) memcpy(n, norm + (size_t)v * normStride, sizeof(n));
        if (tang) memcpy(t, tang + (size_t)v * tangStride, sizeof(t));
        float po[3], no[3], to[3];
        if (blend(influences[v], bones, m)) {
            po[0] = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
            po[1] = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
            po[2] = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
            if (norm) transformDirection(m, n, no);
            if (tang) transformDirection(m, t, to);
        } else {
            // No bone moves it: the stored vertex.
            memcpy(po, p, sizeof(po));
            memcpy(no, n, sizeof(no));
            memcpy(to, t, sizeof(to));
        }
        memcpy(out, po, sizeof(po));
        if (norm) packDirection(no[0], no[1], no[2], (int8_t*)out + normOffset);
        if (tang) packDirection(to[0], to[1], to[2], (int8_t*)out + tangOffset);
    }
}
