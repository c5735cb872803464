#include "TQEntity.h"

#include "TQAssert.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------- tables

TQHandle TQEntity::s_handles[MAX_ENTITIES];
TQHandle TQEntity::s_dependency[MAX_ENTITIES];
TQEntityTRS TQEntity::s_trs[MAX_ENTITIES];
uint8_t TQEntity::s_dirty[MAX_ENTITIES];
mat4a TQEntity::s_matrix_acc[MAX_ENTITIES];
mat4a TQEntity::s_matrix[MAX_ENTITIES];
TQEntityList TQEntity::s_components[MAX_ENTITIES];
int32_t TQEntity::s_names[MAX_ENTITIES];
uint8_t TQEntity::s_flags[MAX_ENTITIES];
int32_t TQEntity::s_counts[2];
int32_t TQEntity::s_created;

namespace {

void clearRecord(int slot)
{
    TQEntity::s_handles[slot] = TQHandle::null;
    TQEntity::s_dependency[slot] = TQHandle::null;
    TQEntity::s_trs[slot].clear();
    TQEntity::s_dirty[slot] = 0;
    TQEntity::s_matrix_acc[slot].identity();
    TQEntity::s_matrix[slot].identity();
    memset((void*)&TQEntity::s_components[slot], 0, sizeof(TQEntityList));
    TQEntity::s_names[slot] = 0;
    TQEntity::s_flags[slot] = 0;
}

// Local matrix := translation x rotation x scale of the slot's TRS.
void buildLocalMatrix(int slot)
{
    const TQEntityTRS& trs = TQEntity::s_trs[slot];
    mat4a t, r, s;
    t.translation(trs.translation);
    r.rotation(trs.rotation);
    s.scale(trs.scale);
    TQEntity::s_matrix[slot] = t * (r * s);
}

// Visits the entity in `slot` and then its subtree, depth first in list
// order: visit(slot) returns the slot whose list to descend into (the
// entity's slot after whatever the visit did to it), or -1 to stop the walk.
// The walk keeps its own stack rather than recursing: a scene can nest far
// deeper than a thread's stack holds frames. Its depth never exceeds the
// number of visits, which the callers bound by the young pool's size.
template <typename Visit>
void walkSubtree(int slot, Visit visit)
{
    static TQEntityList::Node* s_next[TQEntity::YOUNG_POOL_SIZE + 1];
    int top = visit(slot);
    if (top < 0) return;
    int depth = 0;
    s_next[depth++] = TQEntity::s_components[top].first;
    while (depth > 0) {
        TQEntityList::Node* node = s_next[depth - 1];
        if (!node) {
            --depth;
            continue;
        }
        s_next[depth - 1] = node->next;
        TQHandle h = node->value;
        if (h.getType() != TQHandle::TYPE_ENTITY) continue;
        int at = visit(*h);
        if (at < 0) return;
        TQ_ASSERT(depth <= TQEntity::YOUNG_POOL_SIZE);
        s_next[depth++] = TQEntity::s_components[at].first;
    }
}

// Entities in the subtree of `slot`, itself included: the young slots a
// move of it will use. Counting stops once the pool could not take them.
int subtreeSize(int slot)
{
    int n = 0;
    walkSubtree(slot, [&](int at) { return ++n > TQEntity::YOUNG_POOL_SIZE ? -1 : at; });
    return n;
}

void refuseYoungPoolOverflow(int needed)
{
    if (TQEntity::s_counts[1] + needed <= TQEntity::YOUNG_POOL_SIZE) return;
    printf("bombed out the young pool.. increase YOUNG_POOL_SIZE\n");
    TQ_RAISE("Exceeded entity count");
}

// Walks from `slot` up the parents: whether `ancestor` is on the way
// (`slot` itself included).
bool isAncestorOrSelf(TQHandle ancestor, TQHandle entity)
{
    for (TQHandle h = entity; h != TQHandle::null; h = TQEntity::s_dependency[*h])
        if (h == ancestor) return true;
    return false;
}

} // namespace

void TQEntityTRS::clear()
{
    translation = vec3(0.0f, 0.0f, 0.0f);
    rotation = quat4::axisAngle(vec3(1.0f, 0.0f, 0.0f), 0.0f);
    scale = vec3(1.0f, 1.0f, 1.0f);
}

// ---------------------------------------------------------------- init

void TQEntity::init()
{
    TQHandle::setNotifyCallback(TQHandle::TYPE_ENTITY, &TQEntity::notifyCallback);
    // A second init (a restarted engine, a test) frees the lists it finds.
    for (int slot = 0; slot < MAX_ENTITIES; ++slot) {
        s_components[slot].clear();
        clearRecord(slot);
    }
    s_counts[0] = 1;
    s_counts[1] = 0;
    s_created = 0;
    s_handles[0] = TQHandle::alloc(TQHandle::TYPE_ENTITY, 0);
}

TQHandle TQEntity::getRoot() { return s_handles[0]; }

// ---------------------------------------------------------------- update

namespace {

// Drops the record in `slot`: an empty slot left behind by a move, or an
// entity whose deletion has completed.
void releaseSlot(int slot)
{
    TQEntity::s_components[slot].clear();
    TQHandle self = TQEntity::s_handles[slot];
    TQEntity::s_dependency[slot].notify(TQEntity::NOTIFY_DETACHED, self);
    TQEntity::s_dependency[slot] = TQHandle::null;
    self.dealloc();
    TQEntity::s_handles[slot] = TQHandle::null;
}

} // namespace

void TQEntity::update(int* rebuilt, int* concatenated, int* active)
{
    int rebuiltCount = 0;
    int concatenatedCount = 0;
    int activeCount = 0;
    int w = 1;
    auto visit = [&](int j) {
        TQHandle self = s_handles[j];
        self.refresh();
        if (self == TQHandle::null || self.inStateDE2()) {
            releaseSlot(j);
            return;
        }
        s_dirty[j] &= (uint8_t)~DIRTY_WORLD_RECOMPUTED;
        TQHandle parent = s_dependency[j];
        parent.refresh();
        if (self.combineState(parent) == TQHandle::A) {
            ++activeCount;
            if (s_dirty[j] & DIRTY_LOCAL_CHANGED) {
                buildLocalMatrix(j);
                ++rebuiltCount;
            }
            // The parent was visited earlier in this pass (it lies in a lower
            // slot), so its byte says whether its world matrix moved now.
            int p = *parent;
            if (s_dirty[j] != 0 || s_dirty[p] != 0) {
                s_dirty[j] = DIRTY_WORLD_RECOMPUTED;
                s_matrix_acc[j] = s_matrix_acc[p] * s_matrix[j];
                ++concatenatedCount;
            }
        } else if (parent.getState() >= TQHandle::DE1) {
            // The entity goes with its parent; it must not reach the parent's
            // handle once that is released.
            s_dependency[j] = TQHandle::null;
        }
        // What survives always fits the settled pool (create refuses first);
        // going past it would overwrite the young slots handed out next.
        TQ_ASSERT_MSG(w < SETTLED_POOL_SIZE, "settled pool overflow");
        if (j != w) move(j, w);
        ++w;
    };
    for (int j = 1; j < s_counts[0]; ++j) visit(j);
    for (int j = YOUNG_POOL_START; j < YOUNG_POOL_START + s_counts[1]; ++j) visit(j);
    s_counts[0] = w;
    s_counts[1] = 0;
    s_created = 0;
    *rebuilt = rebuiltCount;
    *concatenated = concatenatedCount;
    *active = activeCount;
}

// ---------------------------------------------------------------- hierarchy

TQHandle TQEntity::create(TQHandle parent)
{
    // Two limits: the young pool holds what was created or moved since the
    // last update, and what the update keeps must fit the settled pool, or
    // the settled range would run into the young slots still to be handed
    // out and a later create would overwrite a live entity.
    if (s_counts[1] >= YOUNG_POOL_SIZE || s_counts[0] + s_created >= SETTLED_POOL_SIZE)
        TQ_RAISE("Exceeded entity count");
    if (parent.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("TQEntity::create Expecting an entity");
    // A stale parent would leave the new entity in the young pool with a
    // parent no update can resolve; refuse it before anything changes.
    parent.refresh();

    int slot = YOUNG_POOL_START + s_counts[1];
    TQHandle handle = TQHandle::alloc(TQHandle::TYPE_ENTITY, slot);
    clearRecord(slot);
    s_handles[slot] = handle;
    s_dependency[slot] = parent;
    s_dirty[slot] = DIRTY_LOCAL_CHANGED;
    s_counts[1] += 1;
    s_created += 1;

    parent.notify(NOTIFY_ATTACHED, handle);
    return handle;
}

void TQEntity::reparent(TQHandle child, TQHandle parent)
{
    if (child.getType() != TQHandle::TYPE_ENTITY || parent.getType() != TQHandle::TYPE_ENTITY)
        TQ_RAISE("Both parent and child must be entities");
    child.refresh();
    parent.refresh();
    TQHandle oldParent = s_dependency[*child];
    if (oldParent == parent) return;
    // Every upward walk (world queries, the update's order) ends at the root
    // only while the hierarchy stays a tree.
    if (child == getRoot()) TQ_RAISE("TQEntity::reparent Cannot move the root entity");
    if (isAncestorOrSelf(child, parent))
        TQ_RAISE("TQEntity::reparent Cannot parent an entity to itself or its descendant");
    refuseYoungPoolOverflow(subtreeSize(*child));

    s_dependency[*child] = parent;
    moveSubtreeUp(*child);
    oldParent.notify(NOTIFY_DETACHED, child);
    parent.notify(NOTIFY_ATTACHED, child);
}

// Refuses before anything moves when the subtree does not fit the young
// pool, so a move never writes past its end or stops half-way.
void TQEntity::moveUp(int slot)
{
    refuseYoungPoolOverflow(subtreeSize(slot));
    moveSubtreeUp(slot);
}

// Each entity goes behind the end of the young pool, its children after it
// depth first, so every parent stays below its children. The moved headers
// keep their nodes, so the walk goes on through the moved lists.
void TQEntity::moveSubtreeUp(int slot)
{
    walkSubtree(slot, [](int at) {
        s_dirty[at] = DIRTY_LOCAL_CHANGED;
        int target = YOUNG_POOL_START + s_counts[1];
        move(at, target);
        s_counts[1] += 1;
        return target;
    });
}

void TQEntity::move(int from, int to)
{
    s_handles[from].update(to);
    s_handles[to] = s_handles[from];
    s_dependency[to] = s_dependency[from];
    s_dirty[to] = s_dirty[from];
    s_trs[to] = s_trs[from];
    s_matrix[to] = s_matrix[from];
    // The header moves; the nodes now belong to `to`.
    memcpy((void*)&s_components[to], (const void*)&s_components[from], sizeof(TQEntityList));
    s_matrix_acc[to] = s_matrix_acc[from];
    s_names[to] = s_names[from];
    s_flags[to] = s_flags[from];

    s_handles[from] = TQHandle::null;
    s_dependency[from] = TQHandle::null;
    memset((void*)&s_components[from], 0, sizeof(TQEntityList));
}

// Each member learns of a newcomer and the newcomer of each member; a
// departure is announced to those that stay. Codes 3 and 4 reach child
// entities as list members and mean nothing to them.
void TQEntity::notifyCallback(TQHandle target, int msg, TQHandle other)
{
    TQEntityList* list = &s_components[*target];
    if (msg == NOTIFY_ATTACHED) {
        list->append(other);
        TQChunkListIterator<TQHandle, TQHandle> it(list);
        while (it.hasNext()) {
            TQHandle h = it.next()->value;
            if (h == other) continue;
            h.notify(NOTIFY_SIBLING_ATTACHED, other);
            other.notify(NOTIFY_SIBLING_ATTACHED, h);
        }
    } else if (msg == NOTIFY_DETACHED) {
        TQChunkListIterator<TQHandle, TQHandle> it(list);
        while (it.hasNext()) {
            TQHandle h = it.next()->value;
            if (h == other)
                it.itDelete();
            else
                h.notify(NOTIFY_SIBLING_DETACHED, other);
        }
    }
}

void TQEntity::removeAllChildren(bool includePermanent)
{
    TQChunkListIterator<TQHandle, TQHandle> it(&s_components[m_index]);
    while (it.hasNext()) {
        TQHandle h = it.next()->value;
        h.refresh();
        if (h.getType() == TQHandle::TYPE_ENTITY) {
            uint8_t flags = s_flags[*h];
            if (flags & FLAG_EDITOR_PERMANENT) continue;
            if ((flags & FLAG_PERMANENT) && !includePermanent) continue;
        }
        h.setStateSafe(TQHandle::DE1);
    }
}

// ---------------------------------------------------------------- one entity

TQEntity::TQEntity(TQHandle handle)
{
    m_index = handle.resolveAs(TQHandle::TYPE_ENTITY, "Expecting an entity handle");
}

void TQEntity::setTranslation(const vec3& t)
{
    if (!(s_trs[m_index].translation != t)) return;
    s_trs[m_index].translation = t;
    s_dirty[m_index] |= DIRTY_LOCAL_CHANGED;
}

void TQEntity::setRotation(const quat4& r)
{
    if (!(s_trs[m_index].rotation != r)) return;
    s_trs[m_index].rotation = r;
    s_dirty[m_index] |= DIRTY_LOCAL_CHANGED;
}

void TQEntity::setScale(const vec3& s)
{
    if (!(s_trs[m_index].scale != s)) return;
    s_trs[m_index].scale = s;
    s_dirty[m_index] |= DIRTY_LOCAL_CHANGED;
}

vec3 TQEntity::getXVector() const
{
    const float* m = s_matrix_acc[m_index].m;
    return vec3(m[0], m[1], m[2]);
}

vec3 TQEntity::getYVector() const
{
    const float* m = s_matrix_acc[m_index].m;
    return vec3(m[4], m[5], m[6]);
}

vec3 TQEntity::getZVector() const
{
    const float* m = s_matrix_acc[m_index].m;
    return vec3(m[8], m[9], m[10]);
}

// An ancestor whose local matrix an earlier call rebuilt (local-rebuilt bit)
// has not reached the cached world matrices of its other descendants yet, so
// it counts as changed too: otherwise a sibling asked second would get its
// stale cached matrix.
mat4a TQEntity::getCurrentWorldMatrix()
{
    mat4a acc = mat4a::createIdentity();
    bool changed = false;
    for (TQHandle h = s_handles[m_index]; h != TQHandle::null; h = s_dependency[*h]) {
        int slot = *h;
        if (s_dirty[slot] & DIRTY_LOCAL_CHANGED) {
            buildLocalMatrix(slot);
            s_dirty[slot] = (uint8_t)((s_dirty[slot] & ~DIRTY_LOCAL_CHANGED) | DIRTY_LOCAL_REBUILT);
        }
        if (s_dirty[slot] & DIRTY_LOCAL_REBUILT) changed = true;
        acc = s_matrix[slot] * acc;
    }
    if (!changed) return s_matrix_acc[m_index];
    s_dirty[m_index] |= DIRTY_LOCAL_REBUILT;
    s_matrix_acc[m_index] = acc;
    return acc;
}

vec3 TQEntity::getWorldTranslation() const
{
    vec3 p(0.0f, 0.0f, 0.0f);
    for (TQHandle h = s_handles[m_index]; h != TQHandle::null; h = s_dependency[*h]) {
        const TQEntityTRS& trs = s_trs[*h];
        p = trs.translation + trs.rotation.rotate(trs.scale * p);
    }
    return p;
}

void TQEntity::setWorldTranslation(const vec3& world)
{
    TQHandle parent = s_dependency[m_index];
    if (parent == TQHandle::null) {
        setTranslation(world);
        return;
    }
    mat4a parentWorld = TQEntity(parent).getCurrentWorldMatrix();
    setTranslation(invert(parentWorld) * world);
}

// Parent before child, the order in which world matrices compose.
quat4 TQEntity::getWorldRotation() const
{
    quat4 q = quat4::identity();
    for (TQHandle h = s_handles[m_index]; h != TQHandle::null; h = s_dependency[*h])
        q = s_trs[*h].rotation * q;
    return q;
}

void TQEntity::setWorldRotation(const quat4& world)
{
    TQHandle parent = s_dependency[m_index];
    if (parent == TQHandle::null) {
        setRotation(world);
        return;
    }
    setRotation(invert(TQEntity(parent).getWorldRotation()) * world);
}

void TQEntity::setLocatorTransform(const mat4a& m)
{
    const float* f = m.m;
    vec3 c0(f[0], f[1], f[2]), c1(f[4], f[5], f[6]), c2(f[8], f[9], f[10]);
    TQEntityTRS& trs = s_trs[m_index];
    trs.translation = vec3(f[12], f[13], f[14]);
    trs.rotation = quat4::createFromRotationMat3(c0 / length(c0), c1 / length(c1), c2 / length(c2));
    trs.scale = vec3(1.0f, 1.0f, 1.0f);
    s_dirty[m_index] = DIRTY_LOCAL_CHANGED;
}

void TQEntity::setEditorPriority(int priority)
{
    if (priority < 0) priority = 0;
    if (priority > 3) priority = 3;
    s_flags[m_index] = (uint8_t)((s_flags[m_index] & ~FLAG_EDITOR_PRIORITY_MASK) |
                                 (priority << FLAG_EDITOR_PRIORITY_SHIFT));
}

void TQEntity::setFlag(uint8_t flag, bool on)
{
    if (on)
        s_flags[m_index] |= flag;
    else
        s_flags[m_index] &= (uint8_t)~flag;
}

// ---------------------------------------------------------------- check

namespace {

bool listContains(TQEntityList* list, TQHandle h)
{
    TQChunkListIterator<TQHandle, TQHandle> it(list);
    while (it.hasNext())
        if (it.next()->value == h) return true;
    return false;
}

const char* checkSlot(int slot)
{
    TQHandle self = TQEntity::s_handles[slot];
    if (self == TQHandle::null) return nullptr;
    if (!self.isValid() || self.getType() != TQHandle::TYPE_ENTITY) return "entity slot holds a stale handle";
    if (*self != slot) return "entity handle does not point at its slot";
    if (TQEntity::s_components[slot].check()) return "entity list is broken";
    TQHandle parent = TQEntity::s_dependency[slot];
    if (parent == TQHandle::null) {
        if (slot != 0 && self.getState() < TQHandle::DE1) return "live entity without a parent";
    } else {
        if (!parent.isValid() || parent.getType() != TQHandle::TYPE_ENTITY) return "stale parent";
        if (*parent >= slot) return "parent does not lie below its child";
        if (!listContains(&TQEntity::s_components[*parent], self)) return "parent does not list its child";
    }
    TQChunkListIterator<TQHandle, TQHandle> it(&TQEntity::s_components[slot]);
    while (it.hasNext()) {
        TQHandle member = it.next()->value;
        if (member.getType() != TQHandle::TYPE_ENTITY || !member.isValid()) continue;
        TQHandle memberParent = TQEntity::s_dependency[*member];
        // A child of an entity being deleted has its link cut but stays
        // listed until the parent's record goes.
        if (memberParent != self && memberParent != TQHandle::null)
            return "listed child names another parent";
    }
    return nullptr;
}

} // namespace

const char* TQEntity::check()
{
    if (s_handles[0] == TQHandle::null || *s_handles[0] != 0) return "root is not slot 0";
    if (s_dependency[0] != TQHandle::null) return "root has a parent";
    if (s_counts[0] < 1 || s_counts[0] + s_created > SETTLED_POOL_SIZE) return "settled pool overflow";
    if (s_counts[1] < 0 || s_counts[1] > YOUNG_POOL_SIZE) return "young pool overflow";
    for (int slot = 0; slot < MAX_ENTITIES; ++slot) {
        bool inUse = slot < s_counts[0] ||
                     (slot >= YOUNG_POOL_START && slot < YOUNG_POOL_START + s_counts[1]);
        if (!inUse && s_handles[slot] != TQHandle::null) return "entity outside the used slots";
        if (const char* broken = checkSlot(slot)) return broken;
    }
    return nullptr;
}
