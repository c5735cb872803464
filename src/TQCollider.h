#pragma once

// Colliders (handle type 12): a component that makes its entity's mesh
// hittable by rays. A collider names a mesh asset and a category mask; once
// per frame it copies its entity's world matrix and derives a coarse
// world-space bound (a sphere and an axis-aligned box) from the mesh's local
// bounds. A ray cast walks the colliders of the wanted categories, rejects
// most on the coarse bound, maps the ray into the collider's local space and
// asks the mesh for its nearest triangle; the hits go nearest first into a
// TQColliderResult of at most 8.
//
// Tables: parallel arrays of MAX_COLLIDERS entries, dense: entries 0 ..
// s_count - 1 are in use, in creation order, no entry reserved; each own
// handle's value is its entry index. The cast reads only these arrays, the
// mesh triangles and handle states, so it needs nothing else of the entity.
//
// Threads: the tables change only in create, setMesh, setFlag, setType and
// update, on the main thread. Ray casts run there too and, from the worker
// script, on its job thread while the main thread renders; the one thing a
// cast writes outside its result is the start hint s_last_first, which is
// therefore atomic.

#include "TQHandle.h"
#include "math/matrix.h"

#include <atomic>
#include <cstdint>

struct TQColliderResult;

// A collider's coarse world-space bound: a sphere (centre, squared radius)
// and the world-axis-aligned box centre +- halfExtents. Without a mesh the
// centre lies far away and both are empty.
struct TQColliderCoarse {
    vec3 centre;
    float radiusSq;
    vec3 halfExtents;

    // Whether the ray (origin + t ray, any length) can meet the bound: it
    // must cross the sphere ahead of the origin and the box. On a hit *t is
    // where the ray enters the box, negative when the origin lies inside.
    bool intersects(const vec3& origin, const vec3& ray, float* t) const;
};

class TQCollider {
public:
    static constexpr int MAX_COLLIDERS = 8192;

    // Category bits of the mask.
    enum : int {
        CATEGORY_DECAL = 1,
        CATEGORY_GUI = 2, // the pointer dispatch casts with this
        CATEGORY_LEVEL_EDITOR = 4,
        CATEGORY_LEVEL_EDITOR_GEOMETRY = 8,
    };
    // Cast masks: every collider, whatever its categories; and the bit that
    // tests exactly only colliders that can still beat the nearest hit (the
    // result keeps the nearest hit but may lack farther ones). MASK_ALL
    // carries MASK_NEAREST.
    static constexpr int MASK_ALL = 255;
    static constexpr int MASK_NEAREST = 128;

    static int32_t s_count;
    static TQHandleDependencyPair s_pairs[MAX_COLLIDERS]; // own handle, entity
    static TQHandle s_meshes[MAX_COLLIDERS];              // one reference held; null: none
    static int32_t s_types[MAX_COLLIDERS];                // category mask
    static uint8_t s_flags[MAX_COLLIDERS];                // carried along, read by nobody
    static TQColliderCoarse s_coarse[MAX_COLLIDERS];
    // The entity's world matrix as of the last update that found the
    // collider active.
    static mat4a s_matricies[MAX_COLLIDERS];
    // The entry of the last cast's nearest hit (-1: none), where the next
    // cast starts so that pruning bites at once for rays that move little.
    static std::atomic<int32_t> s_last_first;

    // Empties the table and registers the notification callback of type 12,
    // which ignores what it is sent.
    static void init();
    // A collider on `entity`, mask 0, no mesh. Another type, a stale entity
    // or a full table raise before anything changes.
    static TQHandle create(TQHandle entity);
    // Follows the entities, drops deleted colliders with their mesh
    // reference, and recomputes the coarse bound and matrix copy of every
    // active one.
    static void update();
    // Fills `result` with the hits of the colliders the mask selects (255:
    // all), nearest first. The counters, when not null, receive the entries
    // that passed the coarse test and those whose mesh was hit.
    static void rayCast(int mask, const vec3& origin, const vec3& ray, TQColliderResult* result, int* coarseHits,
                        int* meshHits);
    // Colliders whose coarse sphere overlaps the unit cube transformed by
    // `box`, in table order: their handles, meshes and entity world matrices,
    // at most `max` of each (none when max < 1). Returns how many.
    static int unitMeshCast(int mask, const mat4a& box, TQHandle* colliders, TQHandle* meshes, mat4a* matrices,
                            int max);
    // Bounding sphere of the box (mins, maxs) transformed by m.
    static void generateSphere(const vec3& mins, const vec3& maxs, const mat4a& m, vec3& centre, float& radius);

    // Walks the table: null when every entry's handle resolves to it, else
    // the broken rule. For tests.
    static const char* check();

    // Resolves a collider handle; stale or of another type raises. Valid
    // until the next update compacts the table.
    explicit TQCollider(TQHandle handle);

    // Holds `mesh` (null: none) in place of the current one. A handle of
    // another type raises and keeps the old mesh. The flag has no effect.
    void setMesh(TQHandle mesh, bool flag);
    // Mask := (mask without `bits`) + bits x on: on 0 clears the bits, 1
    // sets them.
    void setFlag(int bits, int on);
    // Replaces the mask.
    void setType(int mask);
    TQHandle getDependency() const { return s_pairs[m_index].dependency; }
    TQHandle getDependencyHandle() const { return getDependency(); }

private:
    int m_index;
};
