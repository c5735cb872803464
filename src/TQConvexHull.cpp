/*
 * Each built-in shape lists its unit points, copies its face table to the stack and hands both to
 * `process`, which does the real work. There the points are transformed and sorted into inside and
 * outside, and every edge that crosses the plane yields one crossing point. The crossings become
 * the cap through `makeConvexHull`; then the faces are clipped one by one, finding the same
 * crossings again through the edge lookup. Cap and faces are appended to `out` by
 * `attemptTriangulate`. `setNear` must have been called first, since the constructor leaves
 * `m_near` unset.
 */
#include "TQConvexHull.h"

#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------- shapes

namespace {

// The cube's edges and faces serve the half cube too: it is the same
// topology with the z = 1 corners moved to z = 0.
const vec2i kCubeEdges[12] = {
    {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
};
// Only a 0 in the place of a count ends the string. In the last face, 4, 7, 4, 0, 3, the 0 is
// point 0, and the 0 after it is the end.
const unsigned char kCubeFaces[] = {
    4, 0, 1, 2, 3, 4, 7, 6, 5, 4, 4, 4, 5, 1, 0, 4, 5, 6, 2, 1, 4, 6, 7, 3, 2, 4, 7, 4, 0, 3, 0,
};

const vec2i kPyramidEdges[8] = {
    {0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 4}, {1, 4}, {2, 4}, {3, 4},
};
const unsigned char kPyramidFaces[] = {
    4, 3, 2, 1, 0, 3, 0, 1, 4, 3, 1, 2, 4, 3, 2, 3, 4, 3, 3, 0, 4, 0,
};

void cubePoints(vec3* p, float top)
{
    p[0] = vec3(-1.0f, 1.0f, top);
    p[1] = vec3(1.0f, 1.0f, top);
    p[2] = vec3(1.0f, 1.0f, -1.0f);
    p[3] = vec3(-1.0f, 1.0f, -1.0f);
    p[4] = vec3(-1.0f, -1.0f, top);
    p[5] = vec3(1.0f, -1.0f, top);
    p[6] = vec3(1.0f, -1.0f, -1.0f);
    p[7] = vec3(-1.0f, -1.0f, -1.0f);
}

// The cube and the half cube differ only in the z of their top corners.
int clipCube(TQConvexHull& hull, float top, const mat4a& transform, const vec3& scale, vec3* out,
             int capacity)
{
    vec3 points[8];
    // Room for the 8 corners and one crossing for each of the 12 edges.
    vec3 transformed[8 + 12];
    unsigned char faces[sizeof kCubeFaces];
    cubePoints(points, top);
    std::memcpy(faces, kCubeFaces, sizeof faces);
    return hull.process(transform, scale, points, 8, kCubeEdges, 12, transformed, faces, out,
                        capacity);
}

} // namespace

int TQConvexHull::clipUnitCube(const mat4a& transform, const vec3& scale, vec3* out, int capacity)
{
    return clipCube(*this, 1.0f, transform, scale, out, capacity);
}

int TQConvexHull::clipNegZCube(const mat4a& transform, const vec3& scale, vec3* out, int capacity)
{
    return clipCube(*this, 0.0f, transform, scale, out, capacity);
}

int TQConvexHull::clipUnitPyramid(const mat4a& transform, const vec3& scale, vec3* out,
                                  int capacity)
{
    const vec3 points[5] = {
        {1.0f, 1.0f, -1.0f}, {-1.0f, 1.0f, -1.0f}, {-1.0f, -1.0f, -1.0f}, {1.0f, -1.0f, -1.0f},
        {0.0f, 0.0f, 0.0f},
    };
    vec3 transformed[5 + 8];
    unsigned char faces[sizeof kPyramidFaces];
    std::memcpy(faces, kPyramidFaces, sizeof faces);
    return process(transform, scale, points, 5, kPyramidEdges, 8, transformed, faces, out,
                   capacity);
}

// ---------------------------------------------------------------- process

// The work area bounds the shapes it takes: point indices go through the
// 16 x 16 edge lookup, crossing points into MAX_CAP_POINTS cap slots and a
// clipped face into the MAX_POLYGON_POINTS scratch polygon. A shape beyond
// any of these gives 0 instead of writing past them.
int TQConvexHull::process(const mat4a& transform, const vec3& scale, const vec3* points,
                          int pointCount, const vec2i* edges, int edgeCount, vec3* transformed,
                          unsigned char* faces, vec3* out, int capacity)
{
    // The upper limit also keeps the bit mask below valid, as each point takes one bit of an
    // unsigned.
    if (pointCount <= 0 || pointCount > MAX_POINTS_PER_MESH || edgeCount < 0)
        return 0;
    std::memset(m_edgeLookup, 0, sizeof m_edgeLookup);
    int written = 0;

    // Bit j: point j is inside. A NaN z compares false, so it is outside.
    unsigned inside = 0;
    for (int j = 0; j < pointCount; j++) {
        transformed[j] = transform * (points[j] * scale);
        // A point exactly on the plane counts as inside.
        if (transformed[j].z <= m_near)
            inside |= 1u << j;
    }
    if (inside == 0)
        return 0;
    const unsigned all = (1u << pointCount) - 1u;

    // With every point inside there is no cut, so no cap is made and the faces go out whole.
    if (inside != all) {
        int capCount = 0;
        for (int e = 0; e < edgeCount; e++) {
            int a = edges[e].x, b = edges[e].y;
            if (a < 0 || a >= pointCount || b < 0 || b >= pointCount)
                return 0;
            bool aIn = (inside >> a) & 1u, bIn = (inside >> b) & 1u;
            if (aIn == bIn)
                continue;
            if (capCount == MAX_CAP_POINTS)
                return 0;
            float za = transformed[a].z, zb = transformed[b].z;
            // For finite points zb - za cannot be 0 here, as one end is inside and the other is
            // not. With near -1, za -3 and zb 1, t is 2 / 4 = 0.5 and the crossing gets z -1.
            float t = (m_near - za) / (zb - za);
            vec3 crossing = transformed[a] * (1.0f - t) + transformed[b] * t;
            int slot = pointCount + capCount;
            transformed[slot] = crossing;
            // The cap keeps its own copy because `makeConvexHull` sorts its input, while the slots
            // in `transformed` must stay where the lookup points.
            m_cap[capCount++] = crossing;
            // Stored both ways round because the two faces sharing an edge walk it in opposite
            // directions.
            m_edgeLookup[(a << 4) | b] = (unsigned char)slot;
            m_edgeLookup[(b << 4) | a] = (unsigned char)slot;
        }
        // Up to 12 crossings need 24 hull slots, exactly the size of `m_scratch`, so the two
        // limits must change together. Counter-clockwise in x-y makes the cap face +z, the side
        // cut away.
        int hullCount = makeConvexHull(m_cap, capCount, m_scratch);
        written = attemptTriangulate(m_scratch, hullCount, out, capacity);
        if (written == 0)
            return 0;
    }

    for (const unsigned char* face = faces; *face != 0; face += 1 + *face) {
        int n = *face;
        const unsigned char* corners = face + 1;
        for (int k = 0; k < n; k++) {
            // Triangles may already be in `out` when this or a later test fails; the returned 0
            // tells the caller to ignore them.
            if (corners[k] >= pointCount)
                return 0;
        }
        int polygon = 0;
        // Starting from the last corner makes the closing edge the first one tested.
        int previous = corners[n - 1];
        for (int k = 0; k < n; k++) {
            int current = corners[k];
            bool prevIn = (inside >> previous) & 1u, curIn = (inside >> current) & 1u;
            int adds = (prevIn != curIn ? 1 : 0) + (curIn ? 1 : 0);
            if (polygon + adds > MAX_POLYGON_POINTS)
                return 0;
            // The crossing goes in before the current corner, which keeps the winding. Corners in,
            // in, out, out give crossing, corner, corner, crossing: 4 points, so 6 vertices. Each
            // face edge must be listed in `edges`, or its lookup entry stays 0 and names point 0.
            if (prevIn != curIn)
                m_scratch[polygon++] = transformed[m_edgeLookup[(previous << 4) | current]];
            if (curIn)
                m_scratch[polygon++] = transformed[current];
            previous = current;
        }
        if (polygon > 0) {
            int n3 = attemptTriangulate(m_scratch, polygon, out + written, capacity - written);
            if (n3 == 0)
                return 0;
            written += n3;
        }
    }
    return written;
}

// ---------------------------------------------------------------- helpers

int TQConvexHull::makeConvexHullCompare(const void* a, const void* b)
{
    const vec3& p = *static_cast<const vec3*>(a);
    const vec3& q = *static_cast<const vec3*>(b);
    if (p.x < q.x)
        return -1;
    if (p.x > q.x)
        return 1;
    if (p.y < q.y)
        return -1;
    if (p.y > q.y)
        return 1;
    return 0;
}

int TQConvexHull::makeConvexHull(vec3* points, int count, vec3* hull)
{
    if (count <= 0)
        return 0;
    std::qsort(points, (size_t)count, sizeof(vec3), makeConvexHullCompare);
    int size = 0;
    for (int i = 0; i < count; i++) {
        // Popping on 0 as well as on a right turn removes collinear and repeated points.
        while (size >= 2 && ccw(hull[size - 2], hull[size - 1], points[i]) <= 0.0f)
            size--;
        hull[size++] = points[i];
    }
    // Keeps the second pass from popping the finished lower chain, whose last point is the start
    // of the upper one.
    const int floor = size + 1;
    for (int i = count - 2; i >= 0; i--) {
        while (size >= floor && ccw(hull[size - 2], hull[size - 1], points[i]) <= 0.0f)
            size--;
        hull[size++] = points[i];
    }
    // The upper chain ends on the first point again.
    return size - 1;
}

int TQConvexHull::attemptTriangulate(const vec3* polygon, int count, vec3* out, int capacity)
{
    if (count < 3)
        return 0;
    // A polygon of 5 points gives 3 triangles, 9 vertices. Capacity is tested before the first
    // write, so a failed call leaves `out` untouched.
    int vertices = 3 * (count - 2);
    if (vertices > capacity)
        return 0;
    for (int i = 1; i + 1 < count; i++) {
        *out++ = polygon[0];
        *out++ = polygon[i];
        *out++ = polygon[i + 1];
    }
    return vertices;
}
