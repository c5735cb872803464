/*
 * Marks entities in the editor with camera-facing icons and, while a gizmo is selected, with a
 * guide of lines or a probe sphere. create adds a row to parallel tables, and each update empties
 * one shared icon mesh, then walks the rows. For a row, updateEntry visits the entity's active
 * components, adds an icon quad, and builds, keeps or drops the guide, which is a child entity.
 * Attach and detach messages only set a dirty flag that the next update acts on. A gizmo given its
 * own mesh skips the icon and guide steps. init must run first, because update does nothing
 * without the icon mesh.
 */
#include "TQGizmo.h"

#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQComponentTable.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQLight.h"
#include "TQLightProbe.h"
#include "TQParticleEmitter.h"
#include "TQParticleSystem.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstring>

// ---------------------------------------------------------------- tables

int32_t TQGizmo::s_count = 0;
// Row i of these five arrays describes one gizmo, and rows 0 to s_count - 1 are in use.
TQHandleDependencyPair TQGizmo::s_pairs[MAX_GIZMOS];
// The row's guide or custom mesh entity, null when it has none.
TQHandle TQGizmo::s_entities[MAX_GIZMOS];
uint32_t TQGizmo::s_flags[MAX_GIZMOS];
TQGizmoState TQGizmo::s_state[MAX_GIZMOS];
vec3 TQGizmo::s_color[MAX_GIZMOS];
// One mesh for the icons of all gizmos, refilled at each update.
TQHandle TQGizmo::s_mutable_mesh;
TQHandle TQGizmo::s_mesh_renderer_h;
namespace {

void lightOf(TQHandle light, int* type, float* radius, float* spotAngle)
{
    TQLight l(light);
    *type = l.getType();
    *radius = l.getRadius();
    *spotAngle = l.getSpotAngle();
}

void probeOf(TQHandle probe, TQHandle* texture, vec2* shCoord, int* mode)
{
    TQLightProbe p(probe);
    *texture = p.getTexture();
    *shCoord = p.getUV();
    *mode = p.getMode();
}

vec3 emitterSizeOf(TQHandle emitter) { return TQParticleEmitter(emitter).getSize(); }
vec3 systemSizeOf(TQHandle system) { return TQParticleSystem(system).getSize(); }

} // namespace

// Visit::take reads lights, probes and particles through these pointers and passes over a
// component whose pointer is null. The last two have the same signature, so swapping them would
// still compile.
TQGizmoSources TQGizmo::s_sources = {lightOf, probeOf, emitterSizeOf, systemSizeOf};

namespace {

const char* const kIconShader = "/tqengine/pipeline/gizmo_icon.shader";
const char* const kIconAtlas = "/tqengine/pipeline/editoricons.png";
const char* const kMeshShader = "/tqengine/pipeline/gizmo_mesh.shader";
const char* const kWhite = "/tqengine/pipeline/white.png";
const char* const kLineShader = "/tqengine/pipeline/gizmo.shader";
const char* const kSpecularProbeShader = "/tqengine/pipeline/deferred.specularprobedebug.shader";
const char* const kDiffuseProbeShader = "/tqengine/pipeline/deferred.diffuseprobedebug.shader";
const char* const kSphere = "/tqengine/pipeline/sphere.obj";

// Material layers the gizmos draw in.
constexpr int kLayerMesh = 4;
constexpr int kLayerTransparency = 6;

// One vertex of the icon mesh (CPU stride 32).
struct IconVertex {
    // The offsets 0, 12 and 20 are written out again in the field table of TQGizmo::init; change
    // both together.
    vec3 position;
    vec2 uv;
    vec3 color;
};
static_assert(sizeof(IconVertex) == 32, "the icon mesh's stride");

const vec3 kGrey(0.5f, 0.5f, 0.5f);

int id(const char* name) { return TQStringMap::fetchId(name); }

// A material on `owner` with this shader, layer and (when not null) texture.
TQMaterial addMaterial(TQHandle owner, const char* shader, int layer, const char* textureName, TQHandle texture)
{
    TQMaterial m(TQMaterial::create(owner));
    m.setShader(TQShader::load(shader));
    m.setLayer(layer);
    if (textureName) m.setTexture(id(textureName), texture, 0, 0);
    return m;
}

// A new child entity of `parent` that editor picking passes over.
TQHandle ignoredChild(TQHandle parent)
{
    TQHandle child = TQEntity::create(parent);
    TQEntity(child).setEditorIgnore(true);
    return child;
}

// Zero components of a size raised to 0.01, so the bounds never collapse.
vec3 nonZero(vec3 s)
{
    // Only an exact zero changes: (2, 0, 3) becomes (2, 0.01, 3), while tiny or negative
    // components pass as they are.
    for (int k = 0; k < 3; ++k)
        if (s[k] == 0.0f) s[k] = 0.01f;
    return s;
}

const vec3* iconLookup(TQHandle gizmo) { return TQGizmo(gizmo).getIconBounds(); }
bool selectedLookup(TQHandle gizmo) { return TQGizmo(gizmo).getFlag(TQGizmo::FLAG_SELECTED); }

} // namespace

// Compares floats exactly, so the smallest change of a value counts. A NaN in near, far, x or y
// never compares equal, which keeps a selected gizmo rebuilding its guide at each update.
bool TQGizmoShape::equals(const TQGizmoShape& o) const
{
    return type == o.type && near == o.near && far == o.far && x == o.x && y == o.y && !(bounds != o.bounds);
}

// ---------------------------------------------------------------- init, create

void TQGizmo::init()
{
    s_count = 0;
    TQHandle::setNotifyCallback(TYPE, notifyCallback);
    TQEntity::s_lookups.gizmoIcon = iconLookup;
    TQEntity::s_lookups.gizmoSelected = selectedLookup;

    TQHandle atlas = TQ3DTexture::load(kIconAtlas);
    TQ3DTexture(atlas).ref();
    TQHandle entity = TQEntity::create(TQEntity::getRoot());
    TQEntity(entity).setEditorPermanent(true);
    addMaterial(entity, kIconShader, kLayerTransparency, "t_albedo", atlas);
    s_mesh_renderer_h = TQMeshRenderer::create(entity);
    const TQMeshField fields[3] = {
        {TQMeshField::CPU, 0, 'f', 3, id("a_pos")},
        {TQMeshField::CPU, 12, 'f', 2, id("a_uv")},
        {TQMeshField::CPU, 20, 'f', 3, id("a_color")},
    };
    s_mutable_mesh = TQMesh::createMutableMesh(170, 1024, (int)sizeof(IconVertex), 3, fields, 0);
    TQMeshRenderer(s_mesh_renderer_h).setMesh(s_mutable_mesh);
}

void TQGizmo::notifyCallback(TQHandle self, int message, TQHandle other)
{
    if (message != TQEntity::NOTIFY_SIBLING_ATTACHED && message != TQEntity::NOTIFY_SIBLING_DETACHED) return;
    // Guides are entities themselves. If they counted here, replacing a guide could mark the gizmo
    // dirty again, and a selected gizmo could go on rebuilding without end.
    if (other.getType() == TQHandle::TYPE_ENTITY) return;
    s_flags[*self] |= FLAG_DIRTY;
}

TQHandle TQGizmo::create(TQHandle entity)
{
    // Tested before the argument checks, so outside the editor even a wrong handle gives null and
    // raises nothing. Callers must expect null.
    if (!TQEngine_getFlag(TQENGINE_IS_EDITOR)) return TQHandle::null;
    if (entity.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("Can only add gizmos to entities");
    if (s_count >= MAX_GIZMOS) TQ_RAISE("Exceeded capacity");
    // A stale entity would stay in the pair and make every later update
    // raise; refuse it before anything changes.
    entity.refresh();

    int index = s_count++;
    s_pairs[index].init(TYPE, index);
    // moveEntry copies a row without clearing its source, so a reused row may still name a guide
    // that now belongs to another gizmo. Kept, it would get that guide deleted.
    s_entities[index] = TQHandle::null;
    s_flags[index] = 0;
    s_color[index] = kGrey;
    memset((void*)&s_state[index], 0, sizeof(TQGizmoState));
    s_pairs[index].setDependency(entity);
    return s_pairs[index].self;
}

// The index is the row at this moment. An update may move rows, so a TQGizmo object must not be
// kept across one.
TQGizmo::TQGizmo(TQHandle handle) : m_index(handle.resolveAs(TYPE, "Expecting a gizmo handle")) {}

// ---------------------------------------------------------------- one gizmo

void TQGizmo::setFlag(int mask, bool on)
{
    uint32_t& flags = s_flags[m_index];
    // Takes several flags in one mask. Changing FLAG_SELECTED builds or drops nothing here; that
    // waits for the next update.
    flags = (flags & ~(uint32_t)mask) | (on ? (uint32_t)mask : 0u);
}

const vec3* TQGizmo::getIconBounds() const
{
    // The result points into this row, so the next update may overwrite the corners or move
    // another gizmo's state there.
    const TQGizmoState& s = s_state[m_index];
    return s.iconShown ? s.iconCorners : nullptr;
}

bool TQGizmo::getWorldPositionAndRadius(vec3* position, float* radius) const
{
    const TQGizmoState& s = s_state[m_index];
    // The shape is recorded only when a guide is built. This therefore fails until the gizmo has
    // been selected during an update, and afterwards answers from the last shape built, even once
    // deselected.
    if (!s.shape.bounds.valid) return false;
    // Shapes with a direction report the entity's own position and a fixed radius, not the extent
    // of their volume: a spot light reaching 500 units still gives 10.
    switch (s.shape.type) {
    case SHAPE_PERSPECTIVE_CAMERA:
    case SHAPE_SPOT_LIGHT:
    case SHAPE_DIRECTIONAL_LIGHT:
        *position = vec3(s.world.m[12], s.world.m[13], s.world.m[14]);
        *radius = 10.0f;
        return true;
    default: s.shape.bounds.getMidpointAndRadius(s.world, position, radius); return true;
    }
}

void TQGizmo::setMeshFromPath(const char* path)
{
    int i = m_index;
    // From here on updateEntry takes its short path for this row, so no guide is built over the
    // custom mesh while the flag stays set.
    s_flags[i] |= FLAG_CUSTOM_MESH;
    TQComponentTable_requestDeletion(s_entities[i]);
    s_entities[i] = TQHandle::null;

    TQHandle child = TQEntity::create(s_pairs[i].dependency);
    s_entities[i] = child;
    TQEntity e(child);
    e.setEditorDeferToParent(true);
    e.setEditorPriority(s_state[i].editorPriority);
    e.setScale(vec3(0.125f));
    TQMaterial m = addMaterial(child, kMeshShader, kLayerTransparency, "t_albedo", TQ3DTexture::load(kWhite));
    m.setVec3Uniform(id("u_color"), s_color[i], 0, 0);
    m.setBlendMode(1);
    m.setDepthMode(3);
    m.setLayerPriority(5);
    TQMeshRenderer(TQMeshRenderer::create(child)).setMesh(TQMesh::load(path));
    // check demands the built flag wherever a guide handle is held. The dirty flag is not
    // consulted while FLAG_CUSTOM_MESH is set; if that is cleared, the next update drops this mesh
    // or replaces it with an ordinary guide.
    s_flags[i] |= FLAG_DIRTY | FLAG_BUILT;
}

// ---------------------------------------------------------------- update

void TQGizmo::moveEntry(int from, int to)
{
    // Every per-gizmo array must be copied here. One left out would give the moved gizmo the
    // values of the row's former owner.
    s_pairs[to] = s_pairs[from];
    s_entities[to] = s_entities[from];
    s_flags[to] = s_flags[from];
    s_state[to] = s_state[from];
    s_color[to] = s_color[from];
}

void TQGizmo::releaseEntry(int index)
{
    TQComponentTable_requestDeletion(s_entities[index]);
    s_entities[index] = TQHandle::null;
}

void TQGizmo::update()
{
    // Before init (frame-driver tests without GL) there is no icon mesh, and
    // no gizmo either.
    if (s_mutable_mesh == TQHandle::null || !s_mutable_mesh.isValid()) return;
    // Emptied even when no gizmos remain, or the last frame's icons would stay on screen.
    TQMesh(s_mutable_mesh).clear();
    // Only the renderer is switched. Quads and corners are still computed, so getIconBounds
    // answers while the icons are hidden.
    if (s_mesh_renderer_h.isValid())
        s_mesh_renderer_h.setStateSafe(TQEngine_getFlag(TQENGINE_DISABLE_GIZMOICONS) ? TQHandle::D : TQHandle::A);

    // Without an active camera, icons lie in the world's xy plane at a fixed size.
    mat4a R = mat4a::createIdentity();
    vec3 P(0.0f);
    bool perspective = false;
    TQHandle camera = TQCamera::getActive();
    if (s_count > 0 && camera != TQHandle::null) {
        TQCamera c(camera);
        // The inverse of the view matrix is the camera's world matrix: its rotation turns the
        // icons to face the camera, and its last column is the camera's position.
        R = invert(c.getViewMatrix());
        P = vec3(R.m[12], R.m[13], R.m[14]);
        perspective = c.isPerspective();
    }
    TQComponentTable_walk(
        s_count, 0, [](int i) -> TQHandleDependencyPair& { return s_pairs[i]; }, moveEntry, releaseEntry,
        [&](int i) { updateEntry(i, R, P, perspective); }, TQComponentTable_nothing());
}

namespace {

// What the visit of one entity's components finds.
struct Visit {
    int icon = 0;
    TQGizmoShape shape;
    TQHandle probeTexture;
    vec2 shCoord = vec2(0.0f, 0.0f);
    int probeMode = 0;

    Visit()
    {
        // equals compares near, far, x and y for all shapes, though only spot lights and
        // perspective cameras set them. Zeroing keeps the unused ones equal from one update to the
        // next.
        memset((void*)&shape, 0, sizeof(shape));
        shape.bounds.init();
    }
    void resetBounds(const vec3& lo, const vec3& hi)
    {
        shape.bounds.init();
        shape.bounds.insert(lo, hi);
    }
    // False when the visit stops at this component.
    bool take(TQHandle member);
};

// Components are taken in list order. Those that insert bounds add to what is there, and the last
// one with an icon decides it: a mesh followed by a light gives the light icon around the bounds
// of both. Particles replace the bounds and end the visit.
bool Visit::take(TQHandle member)
{
    const TQGizmoSources& sources = TQGizmo::s_sources;
    switch (member.getType()) {
    case TQHandle::TYPE_PARTICLE_EMITTER:
    case TQHandle::TYPE_PARTICLE_SYSTEM: {
        vec3 (*size)(TQHandle) =
            member.getType() == TQHandle::TYPE_PARTICLE_EMITTER ? sources.emitterSize : sources.systemSize;
        if (!size) return true;
        // The size serves as half extents, so a component of 1 gives a box 2 units long on that
        // axis.
        vec3 S = nonZero(size(member));
        resetBounds(-S, S);
        icon = TQGizmo::ICON_PARTICLES;
        return false;
    }
    case TQHandle::TYPE_MESH_RENDERER: {
        TQHandle mesh = TQMeshRenderer(member).getMesh();
        // A mesh adds bounds but neither an icon nor a shape type, so an entity with nothing else
        // shows no icon, only a wire box when selected.
        if (mesh != TQHandle::null) {
            TQMesh m(mesh);
            shape.bounds.insert(*m.getMins(), *m.getMaxs());
        }
        return true;
    }
    case TQHandle::TYPE_DECAL:
        shape.bounds.insert(vec3(-1.0f), vec3(1.0f));
        icon = TQGizmo::ICON_DECAL;
        return true;
    case TQHandle::TYPE_LIGHT: {
        if (!sources.light) return true;
        int type = 0;
        float r = 0.0f, angle = 0.0f;
        sources.light(member, &type, &r, &angle);
        icon = TQGizmo::ICON_LIGHT;
        if (type == 0) {
            // Replaces the bounds gathered so far with a box one unit deep behind the xy plane; a
            // mesh visited later still extends it.
            resetBounds(vec3(-1.0f), vec3(1.0f, 1.0f, 0.0f));
            shape.type = TQGizmo::SHAPE_DIRECTIONAL_LIGHT;
        } else if (type == 2) {
            shape.bounds.insert(vec3(-r), vec3(r));
            shape.type = TQGizmo::SHAPE_SPOT_LIGHT;
            // The light looks down negative z, hence the signs. x and y are half extents on the
            // near plane, one unit away, where the cone's half width is the tangent itself. With
            // radius 10 and an angle of 0.5 radians, the half width is about 0.55 at z = -1 and
            // 5.5 at z = -10.
            shape.near = -1.0f;
            shape.far = -r;
            shape.x = shape.y = tanf(angle);
        } else {
            shape.bounds.insert(vec3(-r), vec3(r));
            shape.type = TQGizmo::SHAPE_POINT_LIGHT;
        }
        return true;
    }
    case TQHandle::TYPE_LIGHT_PROBE:
        if (!sources.probe) return true;
        shape.bounds.insert(vec3(-1.0f), vec3(1.0f));
        sources.probe(member, &probeTexture, &shCoord, &probeMode);
        shape.type = probeMode == 1 ? TQGizmo::SHAPE_SPECULAR_PROBE : TQGizmo::SHAPE_DIFFUSE_PROBE;
        icon = TQGizmo::ICON_LIGHT_PROBE;
        return true;
    case TQHandle::TYPE_CAMERA: {
        TQCamera c(member);
        // The distances in use, which the half extents come from too.
        const TQCameraImp& e = TQCamera::s_entries[*member];
        float n = e.orthographic ? e.orthoNear : e.near, f = e.orthographic ? e.orthoFar : e.far;
        icon = TQGizmo::ICON_CAMERA;
        // The far half extents enclose a perspective frustum, which is widest there. With
        // distances 1 and 100 the box runs from z = -100 to z = -1.
        shape.bounds.insert(vec3(-c.getFarX(), -c.getFarY(), -f), vec3(c.getFarX(), c.getFarY(), -n));
        // An orthographic camera sets no shape type, since its volume is already the box given by
        // the bounds.
        if (c.isPerspective()) {
            shape.type = TQGizmo::SHAPE_PERSPECTIVE_CAMERA;
            shape.near = -n;
            shape.far = -f;
            shape.x = c.getNearX();
            shape.y = c.getNearY();
        }
        return true;
    }
    default: return true;
    }
}

} // namespace

void TQGizmo::updateEntry(int index, const mat4a& R, const vec3& P, bool perspective)
{
    uint32_t& flags = s_flags[index];
    TQGizmoState& state = s_state[index];
    TQHandle entity = s_pairs[index].dependency;

    if (flags & FLAG_CUSTOM_MESH) {
        TQHandle guide = s_entities[index];
        if (guide == TQHandle::null || !guide.isValid()) return;
        TQHandle material = TQEntity(guide).getFirstComponent(TQHandle::TYPE_MATERIAL, false);
        // Colour and priority are passed on at each update, so changes to the row reach a mesh
        // that already exists.
        if (material != TQHandle::null) TQMaterial(material).setVec3Uniform(id("u_color"), s_color[index], 0, 0);
        TQEntity(guide).setEditorPriority(state.editorPriority);
        return;
    }

    Visit visit;
    const mat4a W = *TQEntity(entity).getWorldMatrix();
    for (TQEntityList::Node* node = TQEntity(entity).getComponents()->first; node; node = node->next) {
        TQHandle member = node->value;
        // Child entities, a guide among them, must not count as content, and neither do stale
        // components or those not in state A.
        if (member.getType() == TQHandle::TYPE_ENTITY || !member.isValid() || member.getState() != TQHandle::A)
            continue;
        if (!visit.take(member)) break;
    }

    // The icon: a quad facing the camera, its size constant on screen under
    // a perspective camera.
    state.iconShown = visit.icon != 0;
    if (state.iconShown) {
        vec3 T(W.m[12], W.m[13], W.m[14]);
        float size = ICON_SIZE;
        // Growing with distance cancels the perspective shrink: an icon 10 units away is twice as
        // large in the world as one at 5, and looks the same size.
        if (perspective) size *= (T - P).magnitude();
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        IconVertex quad[4];
        for (int c = 0; c < 4; ++c) {
            float cx = corners[c][0], cy = corners[c][1];
            // With w at 0 only the rotation of R applies; the entity's position is added
            // separately.
            vec4 offset = R * vec4(cx * size, cy * size, 0.0f, 0.0f);
            state.iconCorners[c] = T + vec3(offset.x, offset.y, offset.z);
            quad[c].position = state.iconCorners[c];
            // Icons fill the atlas's first row in cells of 0.125, numbered from 1. Icon 3 spans u
            // from 0.25 to 0.375. v is flipped, so the quad's top edge reads v = 0 and its bottom
            // edge 0.125.
            quad[c].uv = vec2((visit.icon - 1) * 0.125f + 0.125f * (cx * 0.5f + 0.5f), (-cy * 0.5f + 0.5f) * 0.125f);
            quad[c].color = s_color[index];
        }
        TQMesh(s_mutable_mesh).addPolygons(quad, (int)sizeof(quad), 4, 1, true);
    }

    // Compared with the shape of the last guide built, not with the last frame. The world matrix
    // is left out, so moving the entity causes no rebuild; the guide hangs below it as a child.
    if (!visit.shape.equals(state.shape)) flags |= FLAG_DIRTY;
    bool selected = (flags & FLAG_SELECTED) != 0;
    if (!selected && (flags & FLAG_BUILT)) {
        TQComponentTable_requestDeletion(s_entities[index]);
        s_entities[index] = TQHandle::null;
        // Dropping the flag makes the next selection build a new guide even if the shape is
        // unchanged.
        flags &= ~(uint32_t)FLAG_BUILT;
    }
    state.world = W;
    if (selected && (!(flags & FLAG_BUILT) || (flags & FLAG_DIRTY))) {
        TQComponentTable_requestDeletion(s_entities[index]);
        s_entities[index] = TQHandle::null;
        // An entity without bounds gets no guide, yet FLAG_BUILT is still set below: it records
        // that a build was carried out, not that a guide exists.
        if (visit.shape.bounds.valid) {
            buildGuide(index, visit.shape, visit.probeTexture, visit.shCoord, visit.probeMode);
            state.shape = visit.shape;
        }
        // Changed after buildGuide, so dirty marks set during the build are dropped as well. If
        // the build raises, both flags stay as they were and the next update tries again.
        flags &= ~(uint32_t)FLAG_DIRTY;
        flags |= FLAG_BUILT;
    }
}

void TQGizmo::buildGuide(int index, const TQGizmoShape& shape, TQHandle probeTexture, const vec2& shCoord,
                         int probeMode)
{
    TQHandle child = ignoredChild(s_pairs[index].dependency);
    // Known as the guide at once, so a later step that raises leaves
    // nothing the next rebuild would not delete.
    s_entities[index] = child;
    if (probeTexture != TQHandle::null) {
        bool specular = probeMode == 1;
        TQMaterial m =
            addMaterial(child, specular ? kSpecularProbeShader : kDiffuseProbeShader, kLayerMesh, "t_texture",
                        probeTexture);
        // Only the diffuse probe material is given the coordinate.
        if (!specular) m.setVec2Uniform(id("u_sh_coord"), shCoord, 0, 0);
        TQMeshRenderer(TQMeshRenderer::create(child)).setMesh(TQMesh::load(kSphere));
    }
    // The lines need a material and renderer of their own, since the child may already carry the
    // probe sphere's. Hanging them below it leaves one handle to track.
    TQHandle lines = ignoredChild(child);
    addMaterial(lines, kLineShader, kLayerMesh, nullptr, TQHandle::null);
    TQMeshRenderer renderer(TQMeshRenderer::create(lines));
    // The low four bits of the type choose the mesh, so 2 and 18 both draw a frustum, and other
    // values a box.
    if ((shape.type & 15) == 2) {
        renderer.setMesh(TQMesh::createPerspectiveCameraBox(shape.near, shape.far, shape.x, shape.y));
    } else {
        TQEntity e(lines);
        // Fits a wire box reaching from -1 to 1 on each axis. Bounds from (-1, -1, -1) to (1, 1,
        // 0) give the centre (0, 0, -0.5) and the scale (1, 1, 0.5).
        e.setTranslation(shape.bounds.getCenter());
        e.setScale(shape.bounds.getSize() * 0.5f);
        renderer.setMesh(TQMesh::getWireBox());
    }
}

// ---------------------------------------------------------------- check

const char* TQGizmo::check()
{
    if (const char* broken = TQComponentTable_checkAt(s_count, [](int i) -> const TQHandleDependencyPair& {
            return s_pairs[i];
        }))
        return broken;
    // The reverse, a built flag without a guide, is allowed: updateEntry leaves it when the bounds
    // are not valid.
    for (int i = 0; i < s_count; ++i) {
        if (s_entities[i] != TQHandle::null && !(s_flags[i] & FLAG_BUILT)) return "guide without the built flag";
    }
    return nullptr;
}
