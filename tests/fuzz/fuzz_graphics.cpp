// Drives a 2D graphic's polygon input with fuzzed clip rectangles, tints,
// vertex counts and coordinates (NaN and infinities among them): every
// polygon must be refused with a native error or reach the mesh within its
// capacities, and the clipper must never write past its work buffers. A
// polygon of at most 4 vertices must fit them through all four passes, and
// the bounds must be those of a plain walk over the vertices added.
//
// No GL here: the graphic's record is set up by hand around a mutable mesh,
// which is all the polygon input touches.

#include "TQGraphics.h"
#include "TQMesh.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    // Mostly small pixel values, sometimes a value that breaks arithmetic.
    double coordinate()
    {
        static const double special[] = {std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity(),
                                         1e300,
                                         -1e300,
                                         0.0,
                                         -0.0,
                                         5e-324};
        uint8_t kind = byte();
        if (kind < 16) return special[kind % 8];
        int16_t v = (int16_t)(byte() | byte() << 8);
        return v / 64.0;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

[[noreturn]] void broken(const char* what)
{
    fprintf(stderr, "fuzz_graphics: %s\n", what);
    abort();
}

TQHandle s_graphic;

void setUp()
{
    TQHandle::init();
    TQStringMap::init();
    TQMesh::init();
    const TQMeshField fields[3] = {
        {TQMeshField::CPU, 0, 'f', 2, TQStringMap::fetchId("a_pos")},
        {TQMeshField::CPU, 8, 'f', 2, TQStringMap::fetchId("a_uv")},
        {TQMeshField::CPU, 16, 'f', 4, TQStringMap::fetchId("a_mult")},
    };
    TQGraphics::s_count = 1;
    TQGraphics::s_pairs[0].init(TQGraphics::TYPE, 0);
    TQGraphics::s_meshes[0] = TQMesh::createMutableMesh(96, 64, 32, 3, fields, 0);
    s_graphic = TQGraphics::s_pairs[0].self;
}

// The four passes over a copy with room to spare: what they would write,
// the polygon left in `a` with its count returned.
int checkClipper(const double* vertices, int count, const double* clip, double* a)
{
    const int room = 4 * TQGraphics::CLIP_BUFFER;
    double b[room * 4 + 4];
    const double canary = 12345.678;
    memcpy(a, vertices, sizeof(double) * 4 * (size_t)count);
    const double x = clip[0], y = clip[1], w = clip[2], h = clip[3];
    const double edges[4][4] = {{x, y, 1, 0}, {x + w, y + h, -1, 0}, {x + w, y, 0, 1}, {x, y, 0, -1}};
    int n = count;
    for (const double* e : edges) {
        for (int k = 0; k < 4; ++k) b[room * 4 + k] = canary;
        n = TQGraphics_clipAgainst(e, e + 2, a, n, b, room);
        for (int k = 0; k < 4; ++k)
            if (memcmp(&b[room * 4 + k], &canary, sizeof(canary)) != 0) broken("clip wrote past its buffer");
        if (n > TQGraphics::CLIP_BUFFER) broken("at most 4 vertices outgrew the clip buffers");
        memcpy(a, b, sizeof(double) * 4 * (size_t)n);
    }
    return n;
}

bool sameFloat(float a, double b)
{
    float f = (float)b;
    return memcmp(&a, &f, sizeof(f)) == 0;
}

// What a clipped polygon added: the passes' output as one polygon, or as a
// fan beyond 4 vertices, whatever shortcut the graphic took.
void checkAdded(const TQMeshImp& e, int before, const double* a, int n)
{
    int expected = n < 3 ? 0 : n <= 4 ? n : 3 * (n - 2);
    if (e.vertexCount - before != expected) broken("clipped polygon added the wrong vertex count");
    const TQGraphicsVertex* v = (const TQGraphicsVertex*)e.cpuVertices + before;
    for (int k = 0; k < expected; ++k) {
        int source = n <= 4 ? k : (k % 3 == 0 ? 0 : k / 3 + k % 3);
        const double* p = a + 4 * source;
        if (!sameFloat(v[k].x, p[0]) || !sameFloat(v[k].y, p[1]) || !sameFloat(v[k].u, p[2]) ||
            !sameFloat(v[k].v, p[3]))
            broken("clipped polygon differs from the four passes");
    }
}

// The bounds as the plain walk over the added vertices gives them, from the
// bounds before: each value in turn replaces a bound it passes. Bit for bit,
// whatever shortcut the mesh took.
void checkBounds(const TQMeshImp& e, int before, const vec3& mins, const vec3& maxs)
{
    float lo[2] = {mins.x, mins.y}, hi[2] = {maxs.x, maxs.y};
    const TQGraphicsVertex* v = (const TQGraphicsVertex*)e.cpuVertices;
    for (int i = before; i < e.vertexCount; ++i) {
        const float p[2] = {v[i].x, v[i].y};
        for (int k = 0; k < 2; ++k) {
            if (p[k] < lo[k]) lo[k] = p[k];
            if (p[k] > hi[k]) hi[k] = p[k];
        }
    }
    const vec3 wantMins(lo[0], lo[1], mins.z), wantMaxs(hi[0], hi[1], maxs.z);
    if (memcmp(&wantMins, &e.mins, sizeof(vec3)) != 0 || memcmp(&wantMaxs, &e.maxs, sizeof(vec3)) != 0)
        broken("bounds differ from the walk over the added vertices");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        setUp();
        ready = true;
    }
    Input in(data, size);
    TQGraphics g(s_graphic);
    TQMesh mesh(TQGraphics::s_meshes[0]);
    mesh.clear();
    TQGraphics::s_states[0] = TQGraphicsState{};

    for (int op = 0; op < 32 && !in.empty(); ++op) {
        uint8_t kind = in.byte();
        if (kind % 4 == 0) {
            double clip[4];
            for (double& c : clip) c = in.coordinate();
            g.setClip(in.byte() & 1, clip[0], clip[1], clip[2], clip[3]);
        } else if (kind % 4 == 1) {
            g.setTint((float)in.coordinate(), (float)in.coordinate(), (float)in.coordinate(),
                      (float)in.coordinate(), (float)in.coordinate());
        } else {
            int count = (int)(in.byte() % 10) - 3; // -3 .. 6
            double vertices[6 * 4] = {};
            for (int k = 0; k < 4 * (count > 0 ? count : 0); ++k) vertices[k] = in.coordinate();
            const bool clipped = TQGraphics::s_states[0].clipOn && count >= 0 && count <= TQGraphics::MAX_POLYGON;
            double passes[4 * TQGraphics::CLIP_BUFFER * 4];
            int n = 0;
            if (clipped) n = checkClipper(vertices, count, TQGraphics::s_states[0].clip, passes);
            int before = mesh.record().vertexCount;
            const vec3 mins = mesh.record().mins, maxs = mesh.record().maxs;
            try {
                g.addDoublePolygon(vertices, count);
                if (count < 0 || count > TQGraphics::MAX_POLYGON) broken("a bad count was accepted");
                if (clipped) checkAdded(mesh.record(), before, passes, n);
                checkBounds(mesh.record(), before, mins, maxs);
            } catch (const tqvm::NativeError&) {
            }
        }
        const TQMeshImp& e = mesh.record();
        if (e.vertexCount < 0 || e.vertexCount > e.maxVertexCount) broken("vertex count past capacity");
        if (e.indexCount < 0 || e.indexCount > e.maxIndexCount) broken("index count past capacity");
    }
    return 0;
}
