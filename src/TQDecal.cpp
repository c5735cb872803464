/*
 * Keeps the table of decals and turns each active one that has a material into something drawable.
 * A projected decal gets one box mesh renderer on its own entity; any other is cut once against
 * the colliders it touches, giving a child entity with its own mesh for each piece. Materials
 * arrive through `notifyCallback`, and `updateEntry` compares the flags with what exists and
 * builds or removes the difference. In the editor the children are also recorded in
 * `s_editor_management`, so they can be deleted and rebuilt when the decal moves. `init` must run
 * before decals are created, as it resets the table and registers the callback.
 */
#include "TQDecal.h"

#include "TQCollider.h"
#include "TQComponentTable.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQMaterial.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cstring>

// ---------------------------------------------------------------- tables

int32_t TQDecal::s_count = 0;
// One decal is spread over these arrays and `s_entities` at the same index. A new array must also
// be handled in `init`, `create`, `moveEntry` and `releaseEntry`, or its values end up with the
// wrong decal when records move down.
TQHandleDependencyPair TQDecal::s_pairs[MAX_DECALS];
TQHandle TQDecal::s_materials[MAX_DECALS];
uint32_t TQDecal::s_flags[MAX_DECALS];
TQHandle TQDecal::s_mesh_renderers[MAX_DECALS];
TQParentChildHandleSet TQDecal::s_editor_management;

namespace {

// The entity each decal was created on. The pair forgets its dependency
// once that entity is being deleted, but the decal's recorded children are
// keyed by it and must go with the decal.
TQHandle s_entities[TQDecal::MAX_DECALS];

// While false, `setProjected` does nothing for any decal, and new ones stay projected as `create`
// made them.
bool s_projected_settable = true;

const char* const kBoxMesh = "/tqengine/pipeline/boundingbox.obj";

// The material, unless it went without the detach message reaching us.
TQHandle liveMaterial(int index)
{
    TQHandle m = TQDecal::s_materials[index];
    if (m != TQHandle::null && !m.isValid()) TQDecal::s_materials[index] = m = TQHandle::null;
    return m;
}

} // namespace

// ---------------------------------------------------------------- TQParentChildHandleSet

TQParentChildHandleSet::~TQParentChildHandleSet() { clear(); }

void TQParentChildHandleSet::clear()
{
    if (items) TQ_FREE(items);
    items = nullptr;
    count = capacity = 0;
}

void TQParentChildHandleSet::ensureCapacity(int n)
{
    if (capacity >= n) return;
    // Growth is by half, or to n + 2 when that is too little: capacity 0 asked for 1 becomes 3, 3
    // asked for 4 becomes 4, and 4 asked for 5 becomes 6.
    int grown = (int)(capacity * 1.5);
    if (grown < n) grown = n + 2;
    Item* next = (Item*)TQ_MALLOC(sizeof(Item) * (size_t)grown);
    if (count > 0) memcpy((void*)next, (const void*)items, sizeof(Item) * (size_t)count);
    if (items) TQ_FREE(items);
    items = next;
    capacity = grown;
}

void TQParentChildHandleSet::add(TQHandle parent, TQHandle child)
{
    ensureCapacity(count + 1);
    items[count].parent = parent;
    items[count].child = child;
    ++count;
}

void TQParentChildHandleSet::deleteChildrenForParent(TQHandle parent)
{
    for (int i = 0; i < count; ++i) {
        Item& item = items[i];
        if (item.parent != parent || item.child == TQHandle::null) continue;
        TQComponentTable_requestDeletion(item.child);
        // The entry is only emptied, which keeps a second call from requesting the deletion again;
        // the next `update` closes the gap.
        item.child = TQHandle::null;
    }
}

void TQParentChildHandleSet::update()
{
    int write = 0;
    for (int i = 0; i < count; ++i) {
        Item item = items[i];
        // Children that are gone or already in DE2 are forgotten, and the rest move down in order.
        if (item.child != TQHandle::null && (!item.child.isValid() || item.child.inStateDE2()))
            item.child = TQHandle::null;
        if (item.child == TQHandle::null) continue;
        items[write++] = item;
    }
    count = write;
}

// ---------------------------------------------------------------- init, create

void TQDecal::init()
{
    s_count = 0;
    for (int i = 0; i < MAX_DECALS; ++i) {
        s_pairs[i] = TQHandleDependencyPair();
        s_materials[i] = s_mesh_renderers[i] = s_entities[i] = TQHandle::null;
        s_flags[i] = 0;
    }
    s_editor_management.clear();
    TQHandle::setNotifyCallback(TYPE, notifyCallback);
}

void TQDecal::setProjectedSettable(bool settable) { s_projected_settable = settable; }

void TQDecal::notifyCallback(TQHandle self, int message, TQHandle other)
{
    if (other.getType() != TQHandle::TYPE_MATERIAL) return;
    int index = *self;
    // A detach clears the slot only if it names the stored material, so the late detach of a
    // replaced material leaves the new one in place.
    if (message == TQEntity::NOTIFY_SIBLING_ATTACHED) s_materials[index] = other;
    else if (message == TQEntity::NOTIFY_SIBLING_DETACHED && s_materials[index] == other)
        s_materials[index] = TQHandle::null;
}

TQHandle TQDecal::create(TQHandle entity)
{
    if (entity.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("Can only add decals to entities");
    if (s_count >= MAX_DECALS) TQ_RAISE("Exceeded capacity");
    // A stale entity would stay in the pair and make every later update
    // raise; refuse it before anything changes.
    entity.refresh();

    // Appending at the count lets a decal created during the walk be visited in the same pass.
    int index = s_count++;
    s_pairs[index].init(TYPE, index);
    s_materials[index] = TQHandle::null;
    s_mesh_renderers[index] = TQHandle::null;
    s_flags[index] = FLAG_PROJECTED;
    s_entities[index] = entity;
    s_pairs[index].setDependency(entity);
    return s_pairs[index].self;
}

// The index is looked up once, here. `update` can move records, so a TQDecal must not be kept
// across it; keep the handle instead.
TQDecal::TQDecal(TQHandle handle) : m_index(handle.resolveAs(TYPE, "Expecting a decal handle")) {}

void TQDecal::setProjected(int projected)
{
    // Only the flag changes here; renderers and children follow when `updateEntry` next runs for
    // this decal.
    if (!s_projected_settable) return;
    if (projected) s_flags[m_index] |= FLAG_PROJECTED;
    else s_flags[m_index] &= ~(uint32_t)FLAG_PROJECTED;
}

// ---------------------------------------------------------------- update

void TQDecal::moveEntry(int from, int to)
{
    s_pairs[to] = s_pairs[from];
    s_materials[to] = s_materials[from];
    s_flags[to] = s_flags[from];
    s_mesh_renderers[to] = s_mesh_renderers[from];
    s_entities[to] = s_entities[from];
}

// The entity comes in as an argument because the pair is already empty when the walk releases a
// record.
void TQDecal::releaseEntry(int index, TQHandle entity)
{
    s_editor_management.deleteChildrenForParent(entity);
    TQComponentTable_requestDeletion(s_mesh_renderers[index]);
    s_mesh_renderers[index] = s_materials[index] = s_entities[index] = TQHandle::null;
    s_flags[index] = 0;
}

void TQDecal::update()
{
    bool inEditor = TQEngine_getFlag(TQENGINE_IS_EDITOR);
    // Done before the walk, so children deleted in earlier frames leave the set before new ones
    // are added.
    s_editor_management.update();
    TQComponentTable_walk(
        s_count, 0, [](int i) -> TQHandleDependencyPair& { return s_pairs[i]; }, moveEntry,
        [](int i) { releaseEntry(i, s_entities[i]); }, [inEditor](int i) { updateEntry(i, inEditor); },
        TQComponentTable_nothing());
}

void TQDecal::updateEntry(int index, bool inEditor)
{
    uint32_t& flags = s_flags[index];
    TQHandle material = liveMaterial(index);
    TQHandle entity = s_pairs[index].dependency;

    // Without a material the old pieces stay, since nothing could replace them in this update.
    if (inEditor && material != TQHandle::null && (flags & FLAG_CLIPPED_BUILT) &&
        (TQEntity(entity).didLocalMatrixChange() || (flags & FLAG_PROJECTED))) {
        // Rebuilt below in this same update unless the decal became projected.
        s_editor_management.deleteChildrenForParent(entity);
        flags &= ~(uint32_t)FLAG_CLIPPED_BUILT;
    }
    // A decal that stops being projected must stop drawing its box, in the
    // editor or not.
    if ((flags & FLAG_PROJECTED_RENDERER) && !(flags & FLAG_PROJECTED)) {
        // Comes before the material test below, so a decal that has lost its material still drops
        // its box.
        TQComponentTable_requestDeletion(s_mesh_renderers[index]);
        s_mesh_renderers[index] = TQHandle::null;
        flags &= ~(uint32_t)FLAG_PROJECTED_RENDERER;
    }

    // No flag is set on this path, so the decal is built in the first active update that finds a
    // material.
    if (material == TQHandle::null) return;
    if (flags & FLAG_PROJECTED) {
        if (flags & FLAG_PROJECTED_RENDERER) return;
        TQMaterial(material).setFeatureEnabled(TQStringMap::fetchId("f_decal"), true);
        TQHandle renderer = TQMeshRenderer::create(entity);
        // Recorded and flagged before the mesh is loaded, so if loading raises, the renderer still
        // belongs to the decal and no second one is created.
        s_mesh_renderers[index] = renderer;
        flags |= FLAG_PROJECTED_RENDERER;
        TQMeshRenderer(renderer).setMesh(TQMesh::load(kBoxMesh));
    } else if (!(flags & FLAG_CLIPPED_BUILT)) {
        // Set first, whatever the build finds: a decal that hits nothing
        // does not search again every frame.
        flags |= FLAG_CLIPPED_BUILT;
        buildClipped(index, inEditor);
    }
}

void TQDecal::buildClipped(int index, bool inEditor)
{
    TQHandle entity = s_pairs[index].dependency;
    TQHandle material = s_materials[index];
    // Copied by value, so the matrix stays the same while entities are created in the loop.
    mat4a W = *TQEntity(entity).getWorldMatrix();
    TQHandle colliders[MAX_COLLIDERS];
    TQHandle meshes[MAX_COLLIDERS];
    mat4a worlds[MAX_COLLIDERS];
    int hits = TQCollider::unitMeshCast(TQCollider::CATEGORY_DECAL, W, colliders, meshes, worlds, MAX_COLLIDERS);
    for (int k = 0; k < hits; ++k) {
        TQHandle mesh = TQMesh::createDecalMesh(meshes[k], W, worlds[k]);
        if (mesh == TQHandle::null) continue;
        TQHandle child;
        try {
            // The child is created on the collider's entity, not the decal's, which is why the
            // editor set must record the decal's entity beside it.
            child = TQEntity::create(TQCollider(colliders[k]).getDependencyHandle());
        } catch (...) {
            // No renderer holds the new mesh yet, so it has to be killed here before the error
            // goes on.
            TQMesh(mesh).kill();
            throw;
        }
        // Recorded straight after creation, so the child can still be found and deleted if a later
        // step raises.
        if (inEditor) s_editor_management.add(entity, child);
        TQEntity(child).setEditorIgnore(true);
        TQMeshRenderer(TQMeshRenderer::create(child)).setMesh(mesh);
        TQMaterial::clone(child, material);
    }
}

// ---------------------------------------------------------------- check

const char* TQDecal::check()
{
    if (const char* broken = TQComponentTable_checkAt(s_count, [](int i) -> const TQHandleDependencyPair& {
            return s_pairs[i];
        }))
        return broken;
    for (int i = 0; i < s_count; ++i) {
        bool hasRenderer = s_mesh_renderers[i] != TQHandle::null;
        // Either mismatch matters: a flag without a renderer would keep the box from being
        // created, and a renderer without its flag would be overwritten by a second one.
        if (hasRenderer != ((s_flags[i] & FLAG_PROJECTED_RENDERER) != 0))
            return "projected renderer and its flag disagree";
    }
    const TQParentChildHandleSet& set = s_editor_management;
    if (set.count < 0 || set.count > set.capacity) return "editor set count outside its capacity";
    return nullptr;
}
