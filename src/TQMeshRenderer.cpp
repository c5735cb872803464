// Mesh renderers: the table, the frame's tags, culling and the skinning jobs'
// queue. The skinning arithmetic is in TQMeshRenderer_skin.cpp, the buffer
// recycler and the uploads in TQMeshRenderer_gl.cpp.

#include "TQMeshRenderer.h"

#include "TQCamera.h"
#include "TQComponentTable.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQJobQueue.h"
#include "TQMaterial.h"
#include "TQMemory.h"
#include "TQMeshAnimator.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Keeps the renderer records in parallel tables and turns them into a sorted, culled list of
// render tags each frame. update comes first: it empties the list, then updateRecord adds tags and
// raises FLAG_SKIN_NOW when the animator's revision differs from the one last skinned for. Tags
// may then be added through inject, before perframeUpdate sorts and culls the list, cancels
// skinning that would not be seen and queues skinJob for the rest. The jobs read and write these
// same static tables, so no record may be moved or released while they run.
TQHandleDependencyPair TQMeshRenderer::s_pairs[MAX_RENDERERS];
TQHandle TQMeshRenderer::s_meshes[MAX_RENDERERS];
uint32_t TQMeshRenderer::s_flags[MAX_RENDERERS];
TQHandle TQMeshRenderer::s_mesh_animators[MAX_RENDERERS];
mat4a TQMeshRenderer::s_world_position[MAX_RENDERERS];
TQMeshRendererFeatures TQMeshRenderer::s_features[MAX_RENDERERS];
TQSkinnedStream TQMeshRenderer::s_skinned_mesh[MAX_RENDERERS];
int TQMeshRenderer::s_count = 1;

TQMeshRendererTag TQMeshRenderer::s_tags[MAX_TAGS];
int TQMeshRenderer::s_tag_count = 0;
int TQMeshRenderer::s_counts[2] = {0, 0};
int TQMeshRenderer::s_world_tag_count = 0;
double TQMeshRenderer::s_render_time = 0.0;
float TQMeshRenderer::s_elapsed_time = 0.0f;
int TQMeshRenderer::s_a_pos = 0;
int TQMeshRenderer::s_a_norm = 0;
int TQMeshRenderer::s_a_tang = 0;
TQVBOBuffer TQMeshRenderer::s_vbo_buffer;

namespace {

// Jobs queued between waits. The ring holds 1,023 jobs and other parts may
// have a few of their own in it; a full ring would raise mid-render.
constexpr int kJobChunk = TQJOBQUEUE_CAPACITY / 2;

// Per-record scratch of perframeUpdate: some tag of the renderer can be seen
// by the view or by a shadow frustum this frame.
uint8_t s_seen[TQMeshRenderer::MAX_RENDERERS];

// ---- what the renderer reads of its neighbours

// The layer and priority of a material component; false when the handle
// names none (a tag without a material could not be drawn).
bool materialKeys(TQHandle material, int* layer, int* priority)
{
    // The null test comes first, so the type and validity are only asked of a handle that names
    // something.
    if (material == TQHandle::null || material.getType() != TQMaterial::TYPE || !material.isValid()) return false;
    TQMaterial m(material);
    *layer = m.getLayer();
    *priority = m.getLayerPriority();
    return true;
}

// The pose an animator published: its revision (-1: none yet), matrices and
// bone count.
struct Pose {
    int revision;
    const mat4a* bones;
    int boneCount;
};

// Hands out the animator's own matrix pointer, not a copy, so the pose is only good while the
// animator keeps that buffer. On false, *pose is left untouched; callers that go on regardless
// must initialise it themselves.
bool animatorPose(TQHandle animator, Pose* pose)
{
    if (animator == TQHandle::null || !animator.isValid()) return false;
    TQMeshAnimator a(animator);
    pose->revision = a.getRevision();
    pose->bones = a.getBones();
    pose->boneCount = a.getBoneCount();
    return true;
}

mat4a activeView()
{
    TQHandle camera = TQCamera::getActive();
    // Without a camera the view is the identity, so depth keys are then made from plain world z.
    if (camera == TQHandle::null) return mat4a::createIdentity();
    return TQCamera(camera).getViewMatrix();
}

// A sphere is outside once it lies wholly behind one of the six planes: with r = 2, a centre at
// distance -3 is out, while one at -1 still reaches in. A sphere near a frustum corner can pass
// all six tests without touching the frustum, so the test errs towards drawing.
bool outside(const plane3* planes, const vec3& c, float r)
{
    for (int p = 0; p < 6; ++p)
        if (planes[p].distance(c) < -r) return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------
// Tags

bool TQMeshRendererTag::compare(const TQMeshRendererTag& a, const TQMeshRendererTag& b)
{
    // Both keys are packed into one number, so the layer key outweighs any depth. On equal keys
    // the mesh handle decides, which puts tags of the same mesh next to each other.
    uint32_t ka = (uint32_t)a.layerKey * 65536u + a.depthKey;
    uint32_t kb = (uint32_t)b.layerKey * 65536u + b.depthKey;
    if (ka != kb) return ka < kb;
    return (uint32_t)a.mesh.raw_handle() < (uint32_t)b.mesh.raw_handle();
}

// Positive floats order like their bit patterns, so the top 16 bits serve as a coarse integer
// depth. For z = -1 the key is 0x3F80 and for z = -2 it is 0x4000; for z = 1, behind the camera,
// the sign bit is set and the key is 0xBF80, after both. Depths that differ only in the dropped
// low bits share a key.
uint16_t TQMeshRendererTag::depthKeyFor(float viewZ)
{
    float negated = -viewZ;
    uint32_t bits;
    memcpy(&bits, &negated, sizeof(bits));
    return (uint16_t)(bits >> 16);
}

// ---------------------------------------------------------------------------
// The table

TQMeshRenderer::TQMeshRenderer(TQHandle handle)
    : m_index(handle.resolveAs(TYPE, "Expecting a mesh renderer handle"))
{
}

void TQMeshRenderer::init()
{
    s_vbo_buffer.init();
    // Injected tags carry slot 0, so record 0 has to stay empty: no mesh, no stream and no flags.
    clearRecord(0);
    s_count = 1;
    s_tag_count = 0;
    s_counts[0] = s_counts[1] = 0;
    s_world_tag_count = 0;
    s_render_time = 0.0;
    s_elapsed_time = 0.0f;
    TQHandle::setNotifyCallback(TYPE, notifyCallback);
    // Editor picking and the hierarchy print see the renderers' meshes.
    TQEntity::s_lookups.rendererMesh = [](TQHandle renderer) { return TQMeshRenderer(renderer).getMesh(); };
}

// Overwrites without releasing anything, so the record must not own a mesh or stream at this
// point. A new parallel table needs a line here and another in moveRecord.
void TQMeshRenderer::clearRecord(int index)
{
    s_pairs[index] = TQHandleDependencyPair{};
    s_meshes[index] = TQHandle::null;
    s_mesh_animators[index] = TQHandle::null;
    s_flags[index] = 0;
    memset((void*)&s_world_position[index], 0, sizeof(mat4a));
    memset(&s_features[index], 0, sizeof(TQMeshRendererFeatures));
    memset(&s_skinned_mesh[index], 0, sizeof(TQSkinnedStream));
    // Zero could be mistaken for a real revision and -1 means nothing was published; -2 differs
    // from both, so the first published pose is skinned.
    s_skinned_mesh[index].lastRevision = -2;
}

TQHandle TQMeshRenderer::create(TQHandle entity)
{
    if (entity.getType() != TQHandle::TYPE_ENTITY || entity == TQHandle::null)
        TQ_RAISE("Can only add mesh renderers to entities");
    if (s_count >= MAX_RENDERERS) {
        printf("exceeded mesh renderer count");
        TQ_RAISE("Exceeded mesh renderer count");
    }
    int index = s_count++;
    // moveRecord leaves the old values behind in the slot it copied from. Without this clear, a
    // new renderer could inherit stream pointers that now belong to another record.
    clearRecord(index);
    TQHandleDependencyPair& pair = s_pairs[index];
    pair.init(TYPE, index);
    pair.setDependency(entity);
    return pair.self;
}

// The GL buffer goes back to the recycler because the GPU may still be drawing from it, while the
// CPU copy is freed at once. No skinning job may be writing this stream at that time. Nulling the
// pointers makes a second call harmless to the stream.
void TQMeshRenderer::releaseRecord(int index)
{
    TQMesh::assign(&s_meshes[index], TQHandle::null);
    TQSkinnedStream& stream = s_skinned_mesh[index];
    if (stream.gpu) s_vbo_buffer.dealloc(stream.gpu);
    stream.gpu = nullptr;
    if (stream.data) TQ_FREE(stream.data);
    stream.data = nullptr;
}

// Ownership of the mesh reference and the stream moves along with the bits. The source still holds
// the same pointers afterwards and must be treated as empty, not released.
void TQMeshRenderer::moveRecord(int from, int to)
{
    s_pairs[to] = s_pairs[from];
    s_meshes[to] = s_meshes[from];
    s_flags[to] = s_flags[from];
    s_mesh_animators[to] = s_mesh_animators[from];
    s_world_position[to] = s_world_position[from];
    s_features[to] = s_features[from];
    s_skinned_mesh[to] = s_skinned_mesh[from];
}

void TQMeshRenderer::update()
{
    mat4a view = activeView();
    s_elapsed_time = TQEngine_getSimulationDeltaTime();
    s_render_time += s_elapsed_time;
    // Tags live for one update only, so anything injected before this point is lost.
    s_tag_count = 0;
    s_counts[0] = s_counts[1] = 0;
    TQComponentTable_walk(
        s_count, 1, [](int i) -> TQHandleDependencyPair& { return s_pairs[i]; }, moveRecord, releaseRecord,
        [&](int i) {
            // Last frame's request is dropped before updateRecord decides anew; the final callback
            // does the same for records that do not get that far. A leftover flag would queue a
            // job for a pose that was already handled.
            s_flags[i] &= ~FLAG_SKIN_NOW;
            updateRecord(i, view);
        },
        [](int i) { s_flags[i] &= ~FLAG_SKIN_NOW; });
    if (s_tag_count == MAX_TAGS) printf("TQMeshRenderer::TAG-COUNT: Hit tag count limit %d\n", MAX_TAGS);
}

// Only the revision is reset. The skinned vertices, the GL buffer and the field count stay usable
// until a later job replaces them.
void TQMeshRenderer::forgetPose(TQSkinnedStream& stream)
{
    stream.lastRevision = -2;
}

void TQMeshRenderer::updateRecord(int i, const mat4a& view)
{
    TQEntity entity(s_pairs[i].dependency);
    mat4a previous = s_world_position[i];
    s_world_position[i] = *entity.getWorldMatrix();
    // In its first update a record has no earlier matrix, so the current one stands in and the
    // renderer shows no motion. Otherwise the cleared table entry would count as last frame's
    // position.
    if (!(s_flags[i] & FLAG_PREVIOUS_WORLD)) {
        previous = s_world_position[i];
        s_flags[i] |= FLAG_PREVIOUS_WORLD;
    }
    TQHandle mesh = s_meshes[i];
    if (mesh == TQHandle::null) return;

    int before = s_tag_count;
    bool worldSpace = (s_flags[i] & FLAG_WORLD_SPACE) != 0;
    TQChunkListIterator<TQHandle, TQHandle> it(entity.getComponents());
    while (it.hasNext()) {
        TQHandle component = it.next()->value;
        if (component.getType() != TQHandle::TYPE_MATERIAL || !component.isValid() || !component.isActive())
            continue;
        if (s_tag_count >= MAX_TAGS) {
            printf("exceeded max tags");
            continue;
        }
        addTag(i, component, mesh, s_world_position[i], previous, worldSpace, false, view);
    }
    // With no tag added, the revision is deliberately left unread: a pose published meanwhile
    // still differs from lastRevision when a material becomes active again, and is skinned then.
    if (s_tag_count == before) return;

    // A new mesh under the renderer (setMesh, or a reload swapping the record
    // under the same handle) invalidates the stream whatever the animator's
    // revision: its vertices belong to the old mesh.
    TQSkinnedStream& stream = s_skinned_mesh[i];
    int unique = TQMesh(mesh).record().uniqueIndex;
    if (stream.meshUniqueIndex != unique) {
        stream.meshUniqueIndex = unique;
        forgetPose(stream);
    }
    Pose pose;
    if (!animatorPose(s_mesh_animators[i], &pose)) return;
    if (pose.revision == -1) {
        // Nothing published (a mesh without clips): drawn with the mesh's own
        // vertices, as without an animator.
        stream.fieldCount = 0;
        stream.error = 0;
        stream.lastRevision = -1;
        return;
    }
    if (pose.revision != stream.lastRevision) {
        // Recorded when the job is requested, not when it finishes. perframeUpdate must therefore
        // call forgetPose if it cancels the request, or this pose would count as skinned.
        stream.lastRevision = pose.revision;
        s_flags[i] |= FLAG_SKIN_NOW;
    }
}

void TQMeshRenderer::addTag(int slot, TQHandle material, TQHandle mesh, const mat4a& world,
                            const mat4a& previous, bool worldSpace, bool splat, const mat4a& view)
{
    int layer = 0, priority = 0;
    if (!materialKeys(material, &layer, &priority)) return;
    TQMeshRendererTag& tag = s_tags[s_tag_count++];
    memset((void*)&tag, 0, sizeof(tag));
    // Layer in the high byte, priority shifted by 128 in the low byte: layer 6 with priority 0
    // gives 0x0680, and priority -1 gives 0x067F, which sorts before it. Priorities from -128 to
    // 127 keep their order; values beyond that wrap.
    tag.layerKey = (uint16_t)(((layer & 0xff) << 8) | ((priority + 128) & 0xff));
    // Tags of renderers below the transparency layer keep depth key 0, so within one layer key
    // they sort by mesh alone. Injected tags get a depth on every layer.
    if (slot == 0 || layer >= TRANSPARENCY_LAYER) {
        vec3 t(world.m[12], world.m[13], world.m[14]);
        tag.depthKey = TQMeshRendererTag::depthKeyFor((view * t).z);
    }
    tag.slot = (uint16_t)slot;
    tag.worldSpace = worldSpace ? 1 : 0;
    tag.splat = splat ? 1 : 0;
    tag.material = material;
    tag.mesh = mesh;
    tag.world = world;
    tag.previousWorld = previous;
    s_counts[layer == SCREENSPACE_LAYER ? 1 : 0]++;
}

// A full list drops the tag silently. The current matrix is also passed as the previous one, so an
// injected tag carries no motion.
void TQMeshRenderer::inject(TQHandle entity, TQHandle material, TQHandle mesh, bool worldSpace, bool splat)
{
    if (s_tag_count >= MAX_TAGS) return;
    mat4a world = *TQEntity(entity).getWorldMatrix();
    addTag(0, material, mesh, world, world, worldSpace, splat, activeView());
}

// Keeps a direct handle to the sibling animator, which saves searching the entity's components
// each frame. A detach only clears the entry if it names the animator stored here, so a late
// message about another one does no harm.
void TQMeshRenderer::notifyCallback(TQHandle renderer, int msg, TQHandle other)
{
    if (other.getType() != TQHandle::TYPE_MESH_ANIMATOR) return;
    int index = TQMeshRenderer(renderer).m_index;
    if (msg == TQEntity::NOTIFY_SIBLING_ATTACHED) {
        s_mesh_animators[index] = other;
    } else if (msg == TQEntity::NOTIFY_SIBLING_DETACHED && s_mesh_animators[index] == other) {
        s_mesh_animators[index] = TQHandle::null;
    }
}

// The tests run from general to specific: the handle must be non-null, live and of this type
// before its value is compared with the index.
const char* TQMeshRenderer::check()
{
    if (s_count < 1 || s_count > MAX_RENDERERS) return "count out of range";
    if (s_pairs[0].self != TQHandle::null) return "record 0 names a renderer";
    for (int i = 1; i < s_count; ++i) {
        TQHandle self = s_pairs[i].self;
        if (self == TQHandle::null) return "record without a handle";
        if (!self.isValid()) return "record with a released handle";
        if (self.getType() != TYPE) return "record with a handle of another type";
        if (self.getValue() != i) return "handle does not resolve to its record";
        if (s_meshes[i] != TQHandle::null && s_meshes[i].getType() != TQMesh::TYPE) return "mesh of another type";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// One renderer

void TQMeshRenderer::setMesh(TQHandle mesh, bool)
{
    if (mesh != TQHandle::null && mesh.getType() != TQMesh::TYPE) TQ_RAISE("Expecting a mesh");
    // Setting the same mesh again keeps the skinned stream and costs no new job.
    if (mesh == s_meshes[m_index]) return;
    TQMesh::assign(&s_meshes[m_index], mesh);
    // The stream was skinned from the old mesh: skin again next frame even
    // when the animator's revision holds.
    forgetPose(s_skinned_mesh[m_index]);
}

void TQMeshRenderer::setType(int type)
{
    // Only the low 16 bits are replaced: flags 0x280001 with type 2 become 0x280002, so the
    // world-space and previous-world bits survive.
    s_flags[m_index] = (s_flags[m_index] & ~FLAG_TYPE_MASK) | ((uint32_t)type & FLAG_TYPE_MASK);
}

// A known name is updated in place, so repeated calls use no further slot. Once four different
// names are stored, a fifth is dropped with a message.
void TQMeshRenderer::setFeatureEnabled(int featureNameId, bool enabled)
{
    TQMeshRendererFeatures& f = s_features[m_index];
    for (int k = 0; k < f.count; ++k) {
        if (f.nameId[k] == featureNameId) {
            f.enabled[k] = enabled ? 1 : 0;
            return;
        }
    }
    if (f.count >= TQMeshRendererFeatures::MAX) {
        printf("TQMeshRenderer ran out of feature slots");
        return;
    }
    f.nameId[f.count] = featureNameId;
    f.enabled[f.count] = enabled ? 1 : 0;
    f.count++;
}

void TQMeshRenderer::setAutoGenerateDecalCollider(bool)
{
    TQ_RAISE("No longer supported boyo");
}

// ---------------------------------------------------------------------------
// The render

void TQMeshRenderer::perframeUpdate(int* jobsQueued, int* slotsVisited, int* skinningSkipped, int* tagsCulled,
                                    const plane3* viewPlanes, const plane3* shadowPlanes, int shadowFrustumCount)
{
    std::sort(s_tags, s_tags + s_tag_count, TQMeshRendererTag::compare);

    // Screen-space tags sort last and are never culled.
    int world = s_tag_count;
    while (world > 0 && s_tags[world - 1].layerKey / 256 == SCREENSPACE_LAYER) s_tags[--world].culled = 0;
    // After the sort, tags below this index are the cullable ones and the rest are screen-space.
    s_world_tag_count = world;

    memset(s_seen, 0, (size_t)s_count);
    // Screen-space tags skip culling, so their renderers are marked here; otherwise their skinning
    // would be cancelled below.
    for (int t = world; t < s_tag_count; ++t) s_seen[s_tags[t].slot] = 1;

    // One bit per shadow frustum: 3 frusta give 0b111, none gives 0. Shifting a 32-bit value by 32
    // is undefined, hence the separate case.
    uint32_t allShadows = shadowFrustumCount >= 32 ? 0xffffffffu : ((1u << shadowFrustumCount) - 1u);
    int culled = 0;
    for (int t = 0; t < world; ++t) {
        TQMeshRendererTag& tag = s_tags[t];
        tag.culled = 0;
        tag.shadowCullMask = 0;
        TQMesh mesh(tag.mesh);
        vec3 a = *mesh.getMins(), b = *mesh.getMaxs();
        // World-space meshes are drawn through their own vertices, not the
        // entity's matrix: their bounds are where they are drawn.
        if (!tag.worldSpace) {
            a = tag.world * a;
            b = tag.world * b;
        }
        // The sphere spans the box diagonal: corners (0,0,0) and (2,4,4) give the centre (1,2,2)
        // and r = 3.
        vec3 c((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f);
        vec3 da(a.x - c.x, a.y - c.y, a.z - c.z), db(b.x - c.x, b.y - c.y, b.z - c.z);
        float r = (float)std::sqrt((double)std::min(da.magnitudeSquared(), db.magnitudeSquared()));
        if (viewPlanes && outside(viewPlanes, c, r)) tag.culled = 1;
        for (int k = 0; k < shadowFrustumCount && k < 32; ++k)
            if (outside(shadowPlanes + 6 * k, c, r)) tag.shadowCullMask |= 1u << k;
        culled += tag.culled;
        // Being out of view is not enough to skip skinning, as the mesh may still cast a visible
        // shadow. With two frusta and mask 0b01, the second can still see it, so the slot counts
        // as seen. With no frusta the view alone decides.
        if (!tag.culled || (tag.shadowCullMask & allShadows) != allShadows) s_seen[tag.slot] = 1;
    }

    // A renderer none of whose tags the view or any shadow frustum can see
    // keeps its uploaded vertices; it forgets the revision they were skinned
    // for, so it is skinned afresh when it shows again.
    int skipped = 0;
    for (int i = 1; i < s_count; ++i) {
        // A renderer without an uploaded buffer is skinned even when unseen, since it has no
        // earlier vertices to fall back on.
        if (!(s_flags[i] & FLAG_SKIN_NOW) || s_seen[i] || !s_skinned_mesh[i].gpu) continue;
        s_flags[i] &= ~FLAG_SKIN_NOW;
        forgetPose(s_skinned_mesh[i]);
        skipped++;
    }

    // The ids are looked up before any job is queued, because skinJob reads these statics from the
    // workers.
    s_a_pos = TQStringMap::fetchId("a_pos");
    s_a_norm = TQStringMap::fetchId("a_norm");
    s_a_tang = TQStringMap::fetchId("a_tang");

    int queued = 0;
    for (int i = 1; i < s_count; ++i) {
        if (!(s_flags[i] & FLAG_SKIN_NOW)) continue;
        Pose pose{-1, nullptr, 0};
        animatorPose(s_mesh_animators[i], &pose);
        TQMeshRendererSkinJob job{i, pose.boneCount, pose.bones};
        // Waits before each further full chunk, but never before the first job. The last chunk may
        // still be running when this function returns.
        if (queued > 0 && queued % kJobChunk == 0) TQJobQueue::waitTillAllCompleted();
        TQJobQueue::add(skinJob, &job, sizeof(job), 1);
        queued++;
    }

    if (jobsQueued) *jobsQueued = queued;
    if (slotsVisited) *slotsVisited = s_count - 1;
    if (skinningSkipped) *skinningSkipped = skipped;
    if (tagsCulled) *tagsCulled = culled;
}

int TQMeshRenderer::skinJob(TQJobQueue_Job*, void* data)
{
    const TQMeshRendererSkinJob& job = *(const TQMeshRendererSkinJob*)data;
    TQSkinnedStream& stream = s_skinned_mesh[job.slot];
    try {
        skin(TQMesh(s_meshes[job.slot]), job.bones, job.boneCount, stream, s_a_pos, s_a_norm, s_a_tang);
    } catch (...) {
        // Out of memory for the stream: nothing to upload, the tags are
        // skipped, and the main thread never sees the error mid-render.
        stream.error = 1;
    }
    return 0;
}

// Slot 0 has no stream and reports a count of 0. For a renderer, the GL buffer wins once it
// exists, and the CPU pointer is passed only while there is none. A fieldCount of 0 means the
// stream holds nothing skinned, although the count is still 1.
void TQMeshRenderer::generateMeshAuxForSlot(int slot, TQMeshAux* stream, int* count)
{
    if (slot == 0) {
        *count = 0;
        return;
    }
    const TQSkinnedStream& s = s_skinned_mesh[slot];
    stream->glBuffer = s.gpu ? s.gpu->glBuffer : 0;
    stream->data = s.gpu ? nullptr : s.data;
    stream->fieldCount = s.fieldCount;
    stream->stride = s.stride;
    stream->fields = s.fields;
    *count = 1;
}

void TQMeshRenderer::updateLocatorNodes()
{
    for (int i = 1; i < s_count; ++i) {
        if (!s_pairs[i].self.isActive() || s_meshes[i] == TQHandle::null) continue;
        TQMesh mesh(s_meshes[i]);
        int count = mesh.getLocatorCount();
        if (count == 0) continue;
        // The animator's matrices follow its own mesh: they place this mesh's
        // bones only when the counts agree.
        Pose pose{-1, nullptr, 0};
        bool posed =
            animatorPose(s_mesh_animators[i], &pose) && pose.bones && pose.boneCount == mesh.getBoneCount();
        TQEntity owner(s_pairs[i].dependency);
        for (int k = 0; k < count; ++k) {
            const TQMeshLocator& locator = mesh.getLocators()[k];
            TQHandle found = owner.findFirstNamed(locator.nameId);
            if (found == TQHandle::null) continue;
            // With a pose, the locator is carried along by its bone's matrix; without one, it
            // keeps the placement stored in the mesh. The mesh's internal matrix is applied last
            // in both cases.
            mat4a m = posed ? pose.bones[locator.bone] * locator.matrix : locator.matrix;
            TQEntity(found).setLocatorTransform(*mesh.getInternalMatrix() * m);
        }
    }
}
