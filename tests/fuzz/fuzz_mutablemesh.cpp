// Drives the mutable-mesh operations with fuzzed sizes, fields and data: the
// input creates one mesh (capacities, stride, up to 7 fields, flags), then
// runs a list of operations with fuzzed counts and vertex bytes. Every
// operation must either be refused with a native error or leave a record
// whose counts stay inside its capacities; nothing may read or write out of
// bounds. Sizes that the engine takes on trust (the bytes behind a data
// pointer) are always backed by a buffer of that size; sizes that it checks
// run free, negative and near the 32-bit limits included. Capacities stay
// small enough that an accepted size never asks for gigabytes.

#include "TQMesh.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int16_t i16() { return (int16_t)(byte() | byte() << 8); }
    // A count the engine checks: mostly small, sometimes an extreme.
    int count()
    {
        static const int extremes[] = {INT_MAX, INT_MIN, INT_MAX / 2, INT_MAX / 3 + 1, -1, 65535, 65536};
        uint8_t kind = byte();
        if (kind < 16) return extremes[kind % (sizeof(extremes) / sizeof(extremes[0]))];
        return i16();
    }
    // A capacity: negative, or up to past what 16-bit indices can name,
    // never one that allocates gigabytes.
    int capacity() { return i16() * 3; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

void checkCounts(TQMesh m)
{
    const TQMeshImp& e = m.record();
    const char* broken = nullptr;
    if (e.vertexCount < 0 || e.vertexCount > e.maxVertexCount) broken = "vertex count past capacity";
    if (!broken && (e.indexCount < 0 || e.indexCount > e.maxIndexCount)) broken = "index count past capacity";
    if (!broken && (e.triangleCount < 0 || e.triangleCount > e.maxTriangleCount)) broken = "triangles past capacity";
    if (!broken && !e.clientIndices && e.maxIndexCount != 0) broken = "index capacity without storage";
    if (broken) {
        fprintf(stderr, "fuzz_mutablemesh: %s\n", broken);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    static int names[3];
    if (!ready) {
        TQHandle::init();
        TQStringMap::init();
        TQMesh::init();
        names[0] = TQStringMap::fetchId("a_pos");
        names[1] = TQStringMap::fetchId("a_uv");
        names[2] = TQStringMap::fetchId("a_norm");
        ready = true;
    }
    Input in(data, size);
    int maxIndices = in.capacity(), maxVertices = in.capacity();
    int stride = in.byte() % 64 - 4;
    int fieldCount = in.byte() % 9 - 1;
    TQMeshField fields[8];
    for (TQMeshField& f : fields) {
        static const char types[] = {'f', 'b', 'B', 'x'};
        f = TQMeshField{TQMeshField::GPU, in.byte(), types[in.byte() % 4], (uint8_t)(in.byte() % 6),
                        names[in.byte() % 3]};
    }
    int flags = in.byte();

    TQHandle h;
    try {
        h = TQMesh::createMutableMesh(maxIndices, maxVertices, stride, fieldCount, fields, flags);
    } catch (const tqvm::NativeError&) {
        return 0;
    }
    TQMesh m(h);
    int cpuStride = m.record().cpuStride;
    std::vector<uint8_t> bytes;
    for (int steps = 0; !in.empty() && steps < 64; ++steps) {
        uint8_t op = in.byte() % 7;
        try {
            switch (op) {
            case 0: {
                int n = in.byte() % 7, count = in.count();
                bool grow = in.byte() & 1;
                if (grow && (count < 0 || count > 512)) grow = false;
                // Backed for every polygon the call may copy: at most the
                // vertices the capacity (after growth) holds.
                int64_t backed = grow ? (int64_t)n * count * cpuStride : (int64_t)m.record().maxVertexCount * cpuStride;
                if (backed < 0) backed = 0;
                bytes.assign((size_t)backed + 1, in.byte());
                int claimed = in.byte() & 1 ? (int)backed : in.count();
                if (claimed > backed) claimed = (int)backed;
                m.addPolygons(bytes.data(), claimed, n, count, grow);
                break;
            }
            case 1: {
                int n = in.byte() % 8 - 1;
                bytes.assign((size_t)(n > 0 ? n : 0) * cpuStride + 1, in.byte());
                m.addPolygon(bytes.data(), n);
                break;
            }
            case 2:
                m.resizeMutableMesh(in.capacity(), in.capacity());
                break;
            case 3:
                m.clear();
                break;
            case 4: {
                int q = in.count();
                int before = m.record().vertexCount;
                float* at = m.startDirectAddQuads(q);
                if (q > 0 && cpuStride > 0)
                    memset((uint8_t*)at + (size_t)before * cpuStride, in.byte(), (size_t)4 * q * cpuStride);
                break;
            }
            case 5:
                m.endDirectAddQuads();
                break;
            case 6:
                bytes.assign((size_t)4 * cpuStride + 1, in.byte());
                m.addSimpleQuad(bytes.data());
                break;
            }
        } catch (const tqvm::NativeError&) {
        }
        checkCounts(m);
    }
    if (const char* broken = TQMesh::check()) {
        fprintf(stderr, "fuzz_mutablemesh: %s\n", broken);
        abort();
    }
    m.kill();
    return 0;
}
