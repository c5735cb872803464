#pragma once

// Near-plane clipper for light and probe volumes: a convex shape is scaled,
// transformed into view space, cut by the plane z = near, the part on the
// camera's side (z > near) dropped, the cut closed by a cap on the plane, and
// the result written as a flat list of triangles wound counter-clockwise seen
// from outside. A volume drawn this way never reaches past the near plane,
// and a camera inside it still sees the cap.
//
// A TQConvexHull is a work area for one call, made on the caller's stack; it
// holds nothing between calls and allocates nothing. Every failure (nothing
// left after the cut, a result larger than the caller's capacity, a shape
// larger than the work area) gives 0 vertices, never a partial volume.
//
// A shape is given as:
// - points: at most MAX_POINTS_PER_MESH, in the shape's unit space (an index
//   must fit in 4 bits, the edge lookup being 16 x 16);
// - edges: each edge of the shape once, as a pair of point indices;
// - faces: a byte string of faces, each a count n and n point indices
//   counter-clockwise seen from outside, ended by a count of 0;
// - transformed: the caller's room for pointCount + edgeCount points, which
//   receives the transformed points and then the crossing points.

#include "math/matrix.h"

class TQConvexHull {
public:
    static constexpr int MAX_POINTS_PER_MESH = 16;
    static constexpr int MAX_CAP_POINTS = 12;
    static constexpr int MAX_POLYGON_POINTS = 24;

    TQConvexHull() {}

    // Keeps the part with z <= z. Callers pass -(camera near) x 1.001, so the
    // plane lies just beyond the near plane.
    void setNear(float z) { m_near = z; }

    // The built-in shapes, scaled component-wise by `scale` and then moved by
    // `transform` (normally view x world). Return the vertices written to
    // out (a multiple of 3) or 0.
    int clipUnitCube(const mat4a& transform, const vec3& scale, vec3* out, int capacity);   // -1..1
    int clipNegZCube(const mat4a& transform, const vec3& scale, vec3* out, int capacity);   // z 0..-1
    int clipUnitPyramid(const mat4a& transform, const vec3& scale, vec3* out, int capacity); // apex 0, base z -1

    int process(const mat4a& transform, const vec3& scale, const vec3* points, int pointCount,
                const vec2i* edges, int edgeCount, vec3* transformed, unsigned char* faces,
                vec3* out, int capacity);

    // Monotone chain in the x-y plane (z carried along): sorts `points` in
    // place and writes the hull, counter-clockwise and without collinear
    // points, to hull, which needs room for 2 x count points.
    static int makeConvexHull(vec3* points, int count, vec3* hull);
    // qsort order: x ascending, ties by y ascending.
    static int makeConvexHullCompare(const void* a, const void* b);
    // Fans a convex polygon from its first point; 0 when it has fewer than 3
    // points or its 3 x (count - 2) vertices do not fit in capacity.
    static int attemptTriangulate(const vec3* polygon, int count, vec3* out, int capacity);
    // Positive for a counter-clockwise turn o -> a -> b in the x-y plane.
    static float ccw(const vec3& o, const vec3& a, const vec3& b)
    {
        return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    }

private:
    float m_near; // set by setNear before any clip
    vec3 m_cap[MAX_CAP_POINTS];
    vec3 m_scratch[MAX_POLYGON_POINTS];
    // Entry (a << 4) | b and (b << 4) | a: index in `transformed` of the point
    // where the edge a-b crosses the plane. Cleared by every process call.
    unsigned char m_edgeLookup[MAX_POINTS_PER_MESH * MAX_POINTS_PER_MESH];
};
