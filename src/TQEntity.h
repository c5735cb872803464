#pragma once

// Entities: the nodes of the scene graph (handle type 2). Every object of a
// scene is an entity or a component attached to one. An entity has a local
// transform, a parent, a name, editor flags and one list holding its child
// entities and its components in attach order.
//
// The records live in static parallel arrays of MAX_ENTITIES slots, indexed
// by the record index that the entity handle's slot value holds. The slots
// form two pools:
//   settled  0 .. SETTLED_POOL_SIZE - 1: every entity that existed at the
//            last update, dense from 0; slot 0 is the root, always.
//   young    YOUNG_POOL_START .. MAX_ENTITIES - 1: every entity created or
//            re-parented since the last update, appended in order. A move
//            leaves the slot it came from empty (null handle).
// Creation and re-parenting append at the end of the young pool and move the
// whole subtree behind the moved entity, and the update compacts both pools
// into the settled pool without reordering; so a parent always lies in a
// lower slot than its children and one pass in slot order reaches parents
// before children.
//
// Invariants (walked by TQEntity::check):
// - The root is slot 0, its handle's value is 0 and its parent is null.
// - Every other live entity has a parent entity (null only while that parent
//   is being deleted, and then the entity itself is being deleted) that lies
//   in a lower slot and lists it.
// - Every entity listed by an entity names that entity as its parent, or no
//   parent once that entity's deletion has cut it loose.
// - The entities alive after the next update fit the settled pool: the
//   settled count plus the entities created since the last update never
//   exceed SETTLED_POOL_SIZE.
//
// A TQEntity is a view of one record index: it stays valid only until the
// entity next moves (a re-parent or the next update), so make one, use it
// and drop it within one operation.

#include "TQHandle.h"
#include "collections/TQChunkList.h"
#include "math/matrix.h"

#include <cstdint>

namespace tqvm {
union Box;
}

// The local transform: translation, rotation (x y z w), scale.
struct TQEntityTRS {
    vec3 translation;
    quat4 rotation;
    vec3 scale;

    // Translation 0, the rotation of angle 0 about x (the identity), scale 1.
    void clear();
};

typedef TQChunkList<TQHandle, TQHandle> TQEntityList;

// What the queries, editor picking and the hierarchy print ask of components
// that other parts of the engine own. Each such component puts its lookup in
// TQEntity::s_lookups at its init; while a lookup is null, members of that
// type show nothing of it (they are not picked, selected or printed with it).
struct TQEntityLookups {
    // Mesh renderers (type 8): the renderer's mesh, null for none.
    TQHandle (*rendererMesh)(TQHandle renderer);
    // Gizmos (type 18): the four world-space corners of the editor icon as
    // the last gizmo update placed them, null when it shows none.
    const vec3* (*gizmoIcon)(TQHandle gizmo);
    // Gizmos: whether the selected flag (4) is set.
    bool (*gizmoSelected)(TQHandle gizmo);
    // Materials (type 6): the material's shader, null for none.
    TQHandle (*materialShader)(TQHandle material);
};

class TQEntity {
public:
    static constexpr int SETTLED_POOL_SIZE = 16384;
    static constexpr int YOUNG_POOL_START = 16384;
    static constexpr int YOUNG_POOL_SIZE = 16384;
    static constexpr int MAX_ENTITIES = YOUNG_POOL_START + YOUNG_POOL_SIZE;

    // Dirty bits. Any non-zero byte makes the next update recompute the
    // entity's world matrix; after an update the byte of an active entity
    // holds DIRTY_WORLD_RECOMPUTED or 0.
    enum : uint8_t {
        DIRTY_LOCAL_CHANGED = 1,    // the local matrix must be rebuilt
        DIRTY_WORLD_RECOMPUTED = 2, // the last update recomputed the world matrix
        DIRTY_LOCAL_REBUILT = 4,    // rebuilt on demand since the last update;
                                    // the world matrix still has to follow
    };

    // Editor flags.
    enum : uint8_t {
        FLAG_EDITOR_IGNORE = 1,
        FLAG_EDITOR_DEFER_TO_PARENT = 2,
        FLAG_EDITOR_PRIORITY_SHIFT = 2, // bits 2-3: priority 0 to 3
        FLAG_EDITOR_PRIORITY_MASK = 12,
        FLAG_EDITOR_PERMANENT = 16, // never removed by removeAllChildren
        FLAG_PERMANENT = 32,        // removed only when permanent ones are asked for
    };

    // Notification codes of the entity lists: the two every pair sends
    // (TQHandle.h), then the entity's own.
    enum : int {
        NOTIFY_ATTACHED = TQHandle::NOTIFY_ATTACHED,
        NOTIFY_DETACHED = TQHandle::NOTIFY_DETACHED,
        NOTIFY_SIBLING_ATTACHED = 3,
        NOTIFY_SIBLING_DETACHED = 4,
    };

    // ------------------------------------------------------------- tables

    static TQHandle s_handles[MAX_ENTITIES];    // own handle; null: empty slot
    static TQHandle s_dependency[MAX_ENTITIES]; // parent; null for the root
    static TQEntityTRS s_trs[MAX_ENTITIES];
    static uint8_t s_dirty[MAX_ENTITIES];
    static mat4a s_matrix_acc[MAX_ENTITIES]; // world matrix
    static mat4a s_matrix[MAX_ENTITIES];     // local matrix, T * R * S as last built
    static TQEntityList s_components[MAX_ENTITIES];
    static int32_t s_names[MAX_ENTITIES]; // string id; 0: unnamed
    static uint8_t s_flags[MAX_ENTITIES];
    // [0] settled count, root included; [1] young slots used since the last
    // update (some possibly emptied again by a later move).
    static int32_t s_counts[2];
    // Entities created since the last update (moves not counted): with the
    // settled count, what the next update can keep at most.
    static int32_t s_created;

    // ------------------------------------------------------------- operations

    // Registers the notification callback of type 2 and builds the root.
    static void init();
    static TQHandle getRoot();
    // A new entity under `parent`, announced to it. Refused ("Exceeded entity
    // count") when the young pool is full or the survivors of the next update
    // would not fit the settled pool, and for a parent that is not a live
    // entity; nothing changes then.
    static TQHandle create(TQHandle parent);
    // Moves `child` and its subtree under `parent`. Refused, before anything
    // changes, for the root as the child, a parent inside the child's own
    // subtree, and a subtree that does not fit the rest of the young pool.
    static void reparent(TQHandle child, TQHandle parent);
    // Moves the entity in `slot` and its subtree to the end of the young
    // pool; refused like reparent when it does not fit.
    static void moveUp(int slot);
    // Moves one record and re-points its handle.
    static void move(int from, int to);
    // Keeps the target's list when members attach and detach.
    static void notifyCallback(TQHandle target, int msg, TQHandle other);
    // The per-frame pass: settles the young pool into the settled pool,
    // releases deleted entities, combines every state with its parent's and
    // recomputes the world matrices that changed. Counts the local matrices
    // rebuilt, the world matrices recomputed and the active entities. Slot 0,
    // the root, is never visited.
    static void update(int* rebuilt, int* concatenated, int* active);

    // Walks both pools against the invariants above: null when they hold,
    // else the broken rule. For tests.
    static const char* check();

    // ---- editor picking and debug output (TQEntity_query.cpp)

    static TQEntityLookups s_lookups;

    // The settled entity the ray hits (entities created since the last
    // update are not pickable): the highest editor priority first, then the
    // nearest, through the meshes of mesh renderers and the icons of gizmos.
    // A picked entity that defers to its parent gives the parent. Null when
    // nothing is hit.
    static TQHandle editorRayCast(const vec3& origin, const vec3& direction);
    // Prints the subtree of `slot`, `depth` levels in, to standard output.
    static void printHeirarchy(int slot, int depth);
    // Prints the transforms from the entity up to the root.
    static void debugTRS(TQHandle handle);

    // ------------------------------------------------------------- one entity

    // A stale handle, or one of another type, raises.
    explicit TQEntity(TQHandle handle);

    int getSlot() const { return m_index; }

    const vec3& getTranslation() const { return s_trs[m_index].translation; }
    const quat4& getRotation() const { return s_trs[m_index].rotation; }
    const vec3& getScale() const { return s_trs[m_index].scale; }
    // Each marks the local transform changed, only when the value differs in
    // some component (NaN always differs).
    void setTranslation(const vec3& t);
    void setRotation(const quat4& r);
    void setScale(const vec3& s);

    const mat4a* getMatrix() const { return &s_matrix[m_index]; }
    // As of the last update.
    const mat4a* getWorldMatrix() const { return &s_matrix_acc[m_index]; }
    // The world axes, scaled, from the cached world matrix.
    vec3 getXVector() const;
    vec3 getYVector() const;
    vec3 getZVector() const;
    // The world matrix brought up to date now.
    mat4a getCurrentWorldMatrix();

    // From the local transforms up to the root, current before any update.
    vec3 getWorldTranslation() const;
    void setWorldTranslation(const vec3& world);
    quat4 getWorldRotation() const;
    void setWorldRotation(const quat4& world);
    // Translation and rotation from a matrix; its scale is dropped.
    void setLocatorTransform(const mat4a& m);

    TQEntityList* getComponents() const { return &s_components[m_index]; }
    TQHandle getDependency() const { return s_dependency[m_index]; }
    TQHandle getHandle() const { return s_handles[m_index]; }
    int getName() const { return s_names[m_index]; }
    void setName(int nameId) { s_names[m_index] = nameId; }
    bool didLocalMatrixChange() const { return (s_dirty[m_index] & DIRTY_WORLD_RECOMPUTED) != 0; }

    bool getEditorIgnore() const { return (s_flags[m_index] & FLAG_EDITOR_IGNORE) != 0; }
    void setEditorIgnore(bool on) { setFlag(FLAG_EDITOR_IGNORE, on); }
    void setEditorDeferToParent(bool on) { setFlag(FLAG_EDITOR_DEFER_TO_PARENT, on); }
    void setEditorPermanent(bool on) { setFlag(FLAG_EDITOR_PERMANENT, on); }
    void setPermanent(bool on) { setFlag(FLAG_PERMANENT, on); }
    // Clamped to 0..3.
    void setEditorPriority(int priority);
    // Requests deletion of the children and components (kept: editor-
    // permanent children, and permanent ones unless `includePermanent`).
    void removeAllChildren(bool includePermanent);

    // ---- queries over the list (TQEntity_query.cpp)
    //
    // Depth first in list order, a member entity's own members right after
    // it when `recursive`. Members being deleted (DE1, DE2) are passed over;
    // a stale member raises.

    // The first member of `type` (2: the first child entity), null if none.
    TQHandle getFirstComponent(int type, bool recursive) const;
    // Up to `max` members of `type` into `out` (none when max < 1); returns
    // how many.
    int getAllComponents(int type, TQHandle* out, int max, bool recursive) const;
    // The object of the first script component whose object is an instance
    // of `className`; the VM's null box if none.
    tqvm::Box getFirstScriptObject(const char* className, bool recursive) const;
    // Pushes every such object into the script vector (a
    // tqlang.Vector<tqlang.Object>); the Active form passes over members not
    // in state A, child entities too. A failed push raises; what was pushed
    // before stays.
    void getAllScriptObjects(const char* className, bool recursive, tqvm::Box vector) const;
    void getAllActiveScriptObjects(const char* className, bool recursive, tqvm::Box vector) const;
    // This entity when it carries the name (whatever its state), else the
    // first descendant that does; null if none.
    TQHandle findFirstNamed(int nameId) const;
    // Whether the entity's first gizmo is selected; and whether it or an
    // ancestor is.
    bool isEditorSelected() const;
    bool isEditorHeirarchySelected() const;

private:
    static void moveSubtreeUp(int slot);
    void setFlag(uint8_t flag, bool on);

    int m_index;
};
