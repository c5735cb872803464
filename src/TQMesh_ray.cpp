// Ray tests against a mesh's triangle data and against convex polygons. Both
// work on the caller's nearest distance so far, so a caller can test many
// meshes in turn and keep the nearest hit. Distances are in units of the
// ray's direction, which need not be normalised: a ray mapped into a mesh's
// space by an affine matrix keeps its parameter.

#include "TQMesh.h"

#include <initializer_list>

namespace {

// The ray origin + t dir against the triangle p0, p1, p2 (both faces): the
// system [dir e1 e2] (s, u, v) = origin - p0 gives t = -s. A hit needs t in
// (0, best) and (u, v) inside the triangle. A degenerate system gives
// non-finite values, which fail every test.
bool hitTriangle(const vec3& origin, const vec3& dir, const vec3& p0, const vec3& p1, const vec3& p2, float best,
                 float* t)
{
    vec3 e1 = p1 - p0;
    vec3 e2 = p2 - p0;
    vec3 sol = invert(mat3(dir, e1, e2)) * (origin - p0);
    float at = -sol.x, u = sol.y, v = sol.z;
    if (!(at > 0 && u >= 0 && v >= 0 && u + v <= 1 && at < best)) return false;
    *t = at;
    return true;
}

// Whether the line through the ray crosses the box of centre c and half
// extents h (behind the origin too). A flat box is thickened so a floor or
// a wall can be hit.
bool crossesBox(const vec3& mins, const vec3& maxs, const vec3& origin, const vec3& dir)
{
    vec3 c = (mins + maxs) * 0.5f;
    vec3 h = (maxs - mins) * 0.5f;
    if (h.y * h.y < 0.0001f) h.y = 0.005f;
    else if (h.x * h.x < 0.0001f) h.x = 0.005f;
    if (h.z * h.z < 0.0001f) h.z = 0.005f;
    vec3 o = (origin - c) / h;
    vec3 d = dir / h;
    const float* po = &o.x;
    const float* pd = &d.x;
    for (int a = 0; a < 3; ++a) {
        if (pd[a] == 0) continue;
        int b = (a + 1) % 3, k = (a + 2) % 3;
        for (float side : {1.0f, -1.0f}) {
            float t = (side - po[a]) / pd[a];
            float pb = po[b] + pd[b] * t, pk = po[k] + pd[k] * t;
            if (pb * pb <= 1 && pk * pk <= 1) return true;
        }
    }
    return false;
}

} // namespace

bool TQMesh::collide(const vec3& origin, const vec3& dir, float* distance, vec3* normal) const
{
    const TQMeshImp& e = record();
    if (!crossesBox(e.mins, e.maxs, origin, dir)) return false;
    float best = *distance;
    vec3 n = *normal;
    bool hit = false;
    for (int i = 0; i < e.triangleCount; ++i) {
        const vec3* p = e.triangleData + 3 * i;
        if (hitTriangle(origin, dir, p[0], p[1], p[2], best, &best)) {
            n = cross(p[1] - p[0], p[2] - p[0]);
            hit = true;
        }
    }
    *distance = best;
    *normal = n;
    return hit;
}

bool TQMesh::polyCollide(const vec3* corners, int count, const vec3& origin, const vec3& dir, float* distance)
{
    float best = *distance;
    bool hit = false;
    for (int i = 1; i + 1 < count; ++i) hit |= hitTriangle(origin, dir, corners[0], corners[i], corners[i + 1], best, &best);
    *distance = best;
    return hit;
}
