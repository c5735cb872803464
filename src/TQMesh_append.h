#pragma once

// The part of appending to a mutable mesh that runs once per polygon, in
// line: the bounds walk, the index patterns and the one-polygon append for a
// producer that knows its mesh's vertex layout. TQMesh_mutable.cpp holds the
// general append and everything else.

#include "TQMesh.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace TQMeshAppend {

// Indices are 16-bit: a vertex past this cannot be named by one.
constexpr int64_t MAX_INDEXED_VERTEX = 65535;

// The bounds grown by `count` vertices of `stride` bytes from `vertices`,
// their positions C floats at `offset`: each value in turn replaces a bound
// it passes, so a NaN never does and of equal values (0 and -0) the bound
// keeps the earlier. Kept in locals while the vertices are read (the
// record's bounds could alias the vertex bytes as far as the compiler
// knows), and chosen without branches.
template <int C>
inline void growBoundsWalk(vec3& minsOut, vec3& maxsOut, const uint8_t* vertices, int count, int stride, int offset)
{
    float mins[3] = {minsOut.x, minsOut.y, minsOut.z};
    float maxs[3] = {maxsOut.x, maxsOut.y, maxsOut.z};
    for (int i = 0; i < count; ++i) {
        float p[C];
        memcpy(p, vertices + (size_t)i * stride + offset, sizeof(p));
        for (int k = 0; k < C; ++k) {
            mins[k] = p[k] < mins[k] ? p[k] : mins[k];
            maxs[k] = p[k] > maxs[k] ? p[k] : maxs[k];
        }
    }
    minsOut = vec3(mins[0], mins[1], mins[2]);
    maxsOut = vec3(maxs[0], maxs[1], maxs[2]);
}

#if defined(__SSE2__)
// The walk's values for four vertices with 2-float positions (a quad of the
// 2D graphics), both axes at once and the four vertices reduced among
// themselves before they meet the bounds, so one polygon's bounds reach
// the next through one step instead of four. min(a, b) is a < b ? a : b,
// the walk's own choice: a NaN first becomes the infinity that can never
// pass a bound (an infinity passes nothing either), the later vertex comes
// first in each pair so ties keep the earlier, and pairs stay in vertex
// order (0 with 1, 2 with 3, then the two results).
inline void growBoundsQuad2(vec3& minsOut, vec3& maxsOut, const uint8_t* vertices, int stride, int offset)
{
    const uint8_t* p = vertices + offset;
    auto two = [](__m128 low, const uint8_t* at) { return _mm_loadh_pi(low, (const __m64*)at); };
    const __m128 none = _mm_setzero_ps();
    const __m128 even = two(_mm_loadl_pi(none, (const __m64*)p), p + 2 * stride);       // 0, 2
    const __m128 odd = two(_mm_loadl_pi(none, (const __m64*)(p + stride)), p + 3 * stride); // 1, 3
    const __m128 inf = _mm_set1_ps(INFINITY), negInf = _mm_set1_ps(-INFINITY);
    __m128 lo = _mm_min_ps(_mm_min_ps(odd, inf), _mm_min_ps(even, inf));         // 0-1, 2-3
    __m128 hi = _mm_max_ps(_mm_max_ps(odd, negInf), _mm_max_ps(even, negInf));
    lo = _mm_min_ps(_mm_movehl_ps(lo, lo), lo);                                   // 0-3
    hi = _mm_max_ps(_mm_movehl_ps(hi, hi), hi);
    _mm_storel_pi((__m64*)&minsOut.x, _mm_min_ps(lo, _mm_loadl_pi(none, (const __m64*)&minsOut.x)));
    _mm_storel_pi((__m64*)&maxsOut.x, _mm_max_ps(hi, _mm_loadl_pi(none, (const __m64*)&maxsOut.x)));
}

// The same for a quad whose four vertices the producer holds in registers,
// each with its 2-float position in the two low lanes and no NaN there.
inline void growBoundsQuad2Held(vec3& minsOut, vec3& maxsOut, __m128 v0, __m128 v1, __m128 v2, __m128 v3)
{
    const __m128 none = _mm_setzero_ps();
    const __m128 lo = _mm_min_ps(_mm_min_ps(v3, v2), _mm_min_ps(v1, v0));
    const __m128 hi = _mm_max_ps(_mm_max_ps(v3, v2), _mm_max_ps(v1, v0));
    _mm_storel_pi((__m64*)&minsOut.x, _mm_min_ps(lo, _mm_loadl_pi(none, (const __m64*)&minsOut.x)));
    _mm_storel_pi((__m64*)&maxsOut.x, _mm_max_ps(hi, _mm_loadl_pi(none, (const __m64*)&maxsOut.x)));
}
#endif

template <int C>
inline void growBounds(vec3& minsOut, vec3& maxsOut, const uint8_t* vertices, int count, int stride, int offset)
{
#if defined(__SSE2__)
    if (C == 2 && count == 4) {
        growBoundsQuad2(minsOut, maxsOut, vertices, stride, offset);
        return;
    }
#endif
    growBoundsWalk<C>(minsOut, maxsOut, vertices, count, stride, offset);
}

// The indices of one polygon whose first vertex is `first`: a line (2), a
// triangle (3) or the quad pattern first, +1, +2, first, +2, +3 (4).
inline void writeIndices(uint16_t* out, int first, int n)
{
    out[0] = (uint16_t)first;
    out[1] = (uint16_t)(first + 1);
    if (n == 2) return;
    out[2] = (uint16_t)(first + 2);
    if (n == 3) return;
    out[3] = (uint16_t)first;
    out[4] = (uint16_t)(first + 2);
    out[5] = (uint16_t)(first + 3);
}

// For a producer in its mesh's own fill layout: whether one more polygon of
// n vertices (3 or 4) fits on the in-line path, and where its vertices go.
// False when the general append must take it (another layout, growth, or
// 16-bit indices running out). The producer writes the vertices there, grows
// the bounds by their positions and counts the polygon (quadAdded for a
// quad).
template <int Stride, int PositionOffset, int PositionCount>
inline bool polygonRoom(TQMeshImp& e, int n, uint8_t** room)
{
    const int64_t v = e.vertexCount;
    const int indices = n == 4 ? 6 : 3;
    if (__builtin_expect(e.fillLayout != TQMesh::fillLayoutOf(Stride, PositionOffset, PositionCount) ||
                             v + n > e.maxVertexCount || (int64_t)e.indexCount + indices > e.maxIndexCount ||
                             v + n - 1 > MAX_INDEXED_VERTEX,
                         0))
        return false;
    *room = e.cpuVertices + (size_t)v * Stride;
    return true;
}

// Counts the quad just written where polygonRoom pointed: its indices (the
// quad pattern, as writeIndices writes it) and the vertex and index counts.
// polygonRoom saw to it that first + 3 is a 16-bit index, so no lane carries
// into the next.
inline void quadAdded(TQMeshImp& e)
{
    const uint64_t first = (uint64_t)(uint32_t)e.vertexCount * 0x0001000100010001ull;
    const uint64_t head = first + 0x0000000200010000ull; // first, +1, +2, first
    const uint32_t tail = (uint32_t)first + 0x00030002u;  // +2, +3
    uint8_t* out = (uint8_t*)((uint16_t*)e.clientIndices + e.indexCount);
    // Lanes in memory order on a little-endian machine, as the 16-bit
    // indices are read.
    memcpy(out, &head, sizeof(head));
    memcpy(out + 8, &tail, sizeof(tail));
    e.indexCount += 6;
    e.vertexCount += 4;
}

} // namespace TQMeshAppend

template <int Stride, int PositionOffset, int PositionCount, typename Fill>
inline void TQMesh::addPolygonFilled(int n, Fill&& fill)
{
    static_assert(PositionCount >= 1 && PositionCount <= 3, "positions of 1 to 3 floats feed the bounds");
    if (n < 0 || n > MAX_FILLED_POLYGON) TQ_RAISE("TQMesh polygon of %d vertices: at most 4 are filled", n);
    TQMeshImp& e = record();
    uint8_t* dst;
    // Everything else (another layout, triangle data, growth, an error to
    // raise) is filled into a buffer and takes the general append.
    if (__builtin_expect(
            (n != 3 && n != 4) || !TQMeshAppend::polygonRoom<Stride, PositionOffset, PositionCount>(e, n, &dst), 0)) {
        alignas(16) uint8_t buffer[MAX_FILLED_POLYGON * Stride];
        fill(buffer);
        addPolygons(buffer, (int)sizeof(buffer), n, 1, true);
        return;
    }
    fill(dst);
    if (n == 4) {
        TQMeshAppend::growBounds<PositionCount>(e.mins, e.maxs, dst, 4, Stride, PositionOffset);
        TQMeshAppend::quadAdded(e);
        return;
    }
    TQMeshAppend::growBounds<PositionCount>(e.mins, e.maxs, dst, 3, Stride, PositionOffset);
    TQMeshAppend::writeIndices((uint16_t*)e.clientIndices + e.indexCount, e.vertexCount, 3);
    e.indexCount += 3;
    e.vertexCount += 3;
}
