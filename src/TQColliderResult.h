#pragma once

#include "TQHandle.h"
#include "math/matrix.h"

// The result of one ray cast, shared by colliders, the pointer dispatch,
// scripts and the editor interface: the ray as the caller passed it (not
// normalised; distances are ray parameters, hit point = origin + t × ray),
// then up to 8 hits ordered by t ascending. Hits of equal t keep their arrival
// order, and a full result drops its farthest hit for a nearer one. Entries at
// and beyond m_count keep whatever they held before.
struct TQColliderResult {
    static constexpr int MAX_HITS = 8;

    int32_t m_count;
    vec3 m_origin;
    vec3 m_ray;
    TQHandle m_handles[MAX_HITS]; // the hit colliders
    float m_positions[MAX_HITS];  // ray parameter of each hit, ascending
    vec3 m_normals[MAX_HITS];     // unit world-space surface normal of each hit

    TQColliderResult() : m_count(0), m_positions() {}

    // Starts a new cast: no hits, this ray.
    void init(const vec3& origin, const vec3& ray);
    void add(TQHandle handle, float t, const vec3& normal);
    void debug() const;
};
