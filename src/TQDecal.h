#pragma once

// Decals (handle type 14): a material put onto the surfaces inside a box.
// The world matrix of the decal's entity maps the cube [-1, 1]^3 to the
// decal volume; the material is the material component last attached to the
// same entity. A decal is drawn in one of two ways:
//   projected  a mesh renderer on the decal's own entity draws the box mesh
//              with the material's "f_decal" feature on; the material's
//              shader projects it onto the scene.
//   clipped    built once: the triangles of up to MAX_COLLIDERS decal
//              colliders' meshes are clipped against the box into decal
//              meshes, each on a child entity of its collider's entity with a
//              mesh renderer and a copy of the material. In the editor those
//              children are recorded (s_editor_management) so that a move
//              rebuilds them and deleting the decal removes them.
//
// Tables: parallel arrays of MAX_DECALS entries, dense: entries 0 ..
// s_count - 1 are in use, in creation order, each own handle's value its
// entry index. The projected renderer belongs to the decal: it goes when the
// decal goes or stops being projected.
//
// Main thread only.

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

// The vertex of a clipped decal mesh, 20 bytes in the vertex buffer: the
// position in box space; normal and tangent as unit vectors times 127,
// truncated toward zero, each followed by a spare byte written 0.
struct TQDecalVertex {
    vec3 position;
    int8_t normal[3];
    int8_t pad0;
    int8_t tangent[3];
    int8_t pad1;
};
static_assert(sizeof(TQDecalVertex) == 20, "TQDecalVertex is the buffer's 20-byte vertex");

// (parent entity, child entity) pairs: the clipped children of decals in the
// editor. A child is nulled when it is deleted; update drops nulled items,
// so the list holds only children that may still be alive.
struct TQParentChildHandleSet {
    struct Item {
        TQHandle parent;
        TQHandle child;
    };
    int32_t count;
    int32_t capacity;
    Item* items;

    TQParentChildHandleSet() : count(0), capacity(0), items(nullptr) {}
    ~TQParentChildHandleSet();
    TQParentChildHandleSet(const TQParentChildHandleSet&) = delete;
    TQParentChildHandleSet& operator=(const TQParentChildHandleSet&) = delete;

    // Room for n items: the capacity grows by half (truncated), or to n + 2
    // when that is still short, so it runs 0, 3, 4, 6, 9, 13, ...
    void ensureCapacity(int n);
    void add(TQHandle parent, TQHandle child);
    // Requests deletion (DE1) of every live child recorded for `parent` and
    // nulls it.
    void deleteChildrenForParent(TQHandle parent);
    // Nulls children that are deleted (DE2) or gone, then drops every item
    // whose child is null.
    void update();
    // Empty, the array freed.
    void clear();
};

class TQDecal {
public:
    static constexpr int TYPE = TQHandle::TYPE_DECAL;
    static constexpr int MAX_DECALS = 1024;
    static constexpr int MAX_COLLIDERS = 4;
    // One decal mesh: 52,428 vertices, 17,476 whole triangles.
    static constexpr int MAX_VERTICES = 52428;
    // A triangle clipped by the three slabs of the box has at most 9
    // corners; clip takes polygons of at most MAX_CLIP_INPUT corners.
    static constexpr int MAX_CLIP_INPUT = 9;

    enum : uint32_t {
        FLAG_CLIPPED_BUILT = 1,
        FLAG_PROJECTED = 8,
        FLAG_PROJECTED_RENDERER = 0x10,
    };

    // ---- tables
    static int32_t s_count;
    static TQHandleDependencyPair s_pairs[MAX_DECALS]; // own handle, entity
    static TQHandle s_materials[MAX_DECALS];           // null: none
    static uint32_t s_flags[MAX_DECALS];
    static TQHandle s_mesh_renderers[MAX_DECALS];      // the projected renderer; null: none
    static TQParentChildHandleSet s_editor_management;

    // Empties the tables and registers the notification callback of type 14.
    static void init();
    // Follows the materials attached to and detached from the entity.
    static void notifyCallback(TQHandle self, int message, TQHandle other);
    // A projected decal on `entity` without a material. Another type, a stale
    // entity or a full table raise before anything changes.
    static TQHandle create(TQHandle entity);
    // The per-frame pass: follows the entities, drops deleted decals with
    // their projected renderer and recorded children, and builds what each
    // active decal lacks (projected renderer, clipped meshes).
    static void update();
    // Walks the table: null when sound, else the broken rule. For tests.
    static const char* check();

    // The game executable calls this with false before the engine starts:
    // there every decal stays projected and setProjected does nothing.
    static void setProjectedSettable(bool settable);

    // ---- the clipper (TQMesh_decal.cpp)
    // Clips each triangle (three corners after another), taken through K into
    // box space, against the box and fans the result from its first corner
    // into `out`; stops at the last whole triangle that fits in maxVertices.
    // Polygons of fewer than 3 corners or of no area give nothing. Returns
    // the vertices written.
    static int clipPre(const vec3* triangles, int triangleCount, const mat4a& K, TQDecalVertex* out,
                       int maxVertices);
    // Clips a polygon of `count` corners (at most MAX_CLIP_INPUT, else none)
    // against the slabs x, y and z in [-1, 1]; `out` receives the corners
    // (room for 8 x count) and the count is returned.
    static int clip(int count, const vec3* in, vec3* out);

    // Resolves a decal handle; stale or of another type raises.
    explicit TQDecal(TQHandle handle);

    TQHandle getDependency() const { return s_pairs[m_index].dependency; }
    // Nonzero: projected; 0: clipped (see setProjectedSettable).
    void setProjected(int projected);

private:
    static void moveEntry(int from, int to);
    static void releaseEntry(int index, TQHandle entity);
    static void updateEntry(int index, bool inEditor);
    static void buildClipped(int index, bool inEditor);

    int32_t m_index;
};
