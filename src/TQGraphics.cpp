#include "TQGraphics.h"

#include "TQ3DTexture.h"
#include "TQCamera.h"
#include "TQComponentTable.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMesh_append.h"
#include "TQMeshRenderer.h"
#include "TQScript.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

TQHandleDependencyPair TQGraphics::s_pairs[MAX_GRAPHICS];
TQHandle TQGraphics::s_materials[MAX_GRAPHICS];
TQHandle TQGraphics::s_meshes[MAX_GRAPHICS];
TQHandle TQGraphics::s_entities[MAX_GRAPHICS];
TQHandle TQGraphics::s_mesh_renderers[MAX_GRAPHICS];
int32_t TQGraphics::s_flags[MAX_GRAPHICS];
TQGraphicsState TQGraphics::s_states[MAX_GRAPHICS];
mat4a TQGraphics::s_matricies[MAX_GRAPHICS];
bool TQGraphics::s_behind[MAX_GRAPHICS];
int TQGraphics::s_count = 0;

namespace {

const char* const kShader = "/tqengine/pipeline/forward.graphics2d.shader";

constexpr int kScreenLayer = 8;
constexpr int kRendererScreenSpace = 24;
constexpr int kRendererWorldSpace = 8;

void moveRecord(int from, int to)
{
    TQGraphics::s_pairs[to] = TQGraphics::s_pairs[from];
    TQGraphics::s_materials[to] = TQGraphics::s_materials[from];
    TQGraphics::s_meshes[to] = TQGraphics::s_meshes[from];
    TQGraphics::s_entities[to] = TQGraphics::s_entities[from];
    TQGraphics::s_mesh_renderers[to] = TQGraphics::s_mesh_renderers[from];
    TQGraphics::s_flags[to] = TQGraphics::s_flags[from];
    TQGraphics::s_states[to] = TQGraphics::s_states[from];
    TQGraphics::s_matricies[to] = TQGraphics::s_matricies[from];
    TQGraphics::s_behind[to] = TQGraphics::s_behind[from];
}

void dropTexture(TQGraphicsState& state)
{
    if (state.texture == TQHandle::null) return;
    TQ3DTexture(state.texture).unref();
    state.texture = TQHandle::null;
}

// The children of a record being dropped: the child entity's deletion takes
// its renderer and material, and the renderer gives back the mesh.
void releaseRecord(int i)
{
    TQHandle& child = TQGraphics::s_entities[i];
    child.refreshNull();
    if (child != TQHandle::null) child.setStateSafe(TQHandle::DE1);
    child = TQHandle::null;
    dropTexture(TQGraphics::s_states[i]);
    TQGraphics::s_mesh_renderers[i] = TQHandle::null;
    TQGraphics::s_materials[i] = TQHandle::null;
    TQGraphics::s_meshes[i] = TQHandle::null;
}

struct FrameInputs {
    mat4a view;
    mat4 projection;
    int proj, model, view_;
    double width, height;
    mat4 identity;
    mat4 topLeft; // the projection of every graphic that is not anchored
};

// A pixel offset from the origin at `pos` (normalised coordinates) to
// normalised coordinates.
mat4 pixelProjection(const vec3& pos, const FrameInputs& f)
{
    mat4 projection = mat4::createIdentity();
    projection[0] = (float)(2.0 / f.width);
    projection[5] = (float)(-2.0 / f.height);
    projection[12] = pos.x;
    projection[13] = pos.y;
    projection[14] = -1.0f;
    return projection;
}

const vec3 kTopLeft(-1.0f, 1.0f, -1.0f); // the window's top-left corner

// Screen placement of an active screen-space graphic: its projection (a
// pixel offset from the origin to normalised coordinates) and its origin in
// window pixels.
void place(int i, const FrameInputs& f)
{
    TQMeshRenderer(TQGraphics::s_mesh_renderers[i]).setType(kRendererScreenSpace);
    vec3 pos = kTopLeft;
    bool behind = false;
    const bool anchored = TQGraphics::s_flags[i] & TQGraphics::MODE_ANCHORED;
    if (anchored) {
        const mat4a& world = *TQEntity(TQGraphics::s_entities[i]).getWorldMatrix();
        vec3 eye = (f.view * world) * vec3(0.0f);
        // Behind the camera the division by w mirrors the point onto the
        // screen: such a graphic is kept out of sight and out of reach.
        behind = !((f.projection * vec4(eye, 1.0f)).w > 0.0f);
        pos = f.projection * eye;
    }
    TQGraphics::s_behind[i] = behind;
    TQGraphics::s_matricies[i].translation(vec3((float)(f.width / 2.0 * (1.0 + (double)pos.x)),
                                                (float)(f.height / 2.0 * (1.0 - (double)pos.y)), pos.z));

    TQMaterial material(TQGraphics::s_materials[i]);
    TQGraphicsState& state = TQGraphics::s_states[i];
    // Nothing has touched the material since the matrices for the same
    // window went in: they are still there.
    if (!anchored && state.placedTopLeft && state.placedWrites == material.getParameterWrites() &&
        state.placedWidth == f.width && state.placedHeight == f.height)
        return;
    state.placedTopLeft = false;
    material.setMat4Uniform(f.model, f.identity, 0, 0);
    material.setMat4Uniform(f.view_, f.identity, 0, 0);
    if (!anchored) {
        material.setMat4Uniform(f.proj, f.topLeft, 0, 0);
        state.placedTopLeft = true;
        state.placedWrites = material.getParameterWrites();
        state.placedWidth = f.width;
        state.placedHeight = f.height;
    } else if (behind) {
        // Every vertex beyond the far plane: nothing is drawn.
        mat4 projection = f.identity;
        projection[0] = projection[5] = projection[10] = 0.0f;
        projection[14] = 2.0f;
        material.setMat4Uniform(f.proj, projection, 0, 0);
    } else {
        material.setMat4Uniform(f.proj, pixelProjection(pos, f), 0, 0);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The table

void TQGraphics::init()
{
    s_count = 0;
    TQHandle::setNotifyCallback(TYPE, notifyCallback);
    TQShader::preload(kShader);
}

TQHandle TQGraphics::create(TQHandle entity, int)
{
    if (entity.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("Can only add graphics to entities");
    if (s_count >= MAX_GRAPHICS) TQ_RAISE("Exceeded number maximum TQGraphics objects");

    // The children first: the record is taken only once all of them exist,
    // so a failure leaves no half-built record for later updates to trip on.
    TQHandle shader = TQShader::load(kShader);
    TQHandle child = TQEntity::create(entity);
    TQHandle mesh;
    bool meshHeld = false;
    int index = s_count;
    try {
        TQHandle renderer = TQMeshRenderer::create(child);
        TQHandle material = TQMaterial::create(child);
        const TQMeshField fields[3] = {
            {TQMeshField::CPU, 0, 'f', 2, TQStringMap::fetchId("a_pos")},
            {TQMeshField::CPU, 8, 'f', 2, TQStringMap::fetchId("a_uv")},
            {TQMeshField::CPU, 16, 'f', 4, TQStringMap::fetchId("a_mult")},
        };
        mesh = TQMesh::createMutableMesh(96, 64, (int)sizeof(TQGraphicsVertex), 3, fields, 0);
        TQMeshRenderer(renderer).setMesh(mesh, true);
        meshHeld = true;
        TQMaterial m(material);
        m.setShader(shader);
        m.setLayer(kScreenLayer);
        m.setBlendMode(1);
        m.setLayerPriority(0);

        s_pairs[index].init(TYPE, index);
        s_materials[index] = material;
        s_meshes[index] = mesh;
        s_entities[index] = child;
        s_mesh_renderers[index] = renderer;
    } catch (...) {
        if (mesh != TQHandle::null && !meshHeld) TQMesh(mesh).kill();
        child.setStateSafe(TQHandle::DE1);
        throw;
    }
    s_count = index + 1;
    s_flags[index] = MODE_SCREEN_SPACE | MODE_HIT_TESTABLE;
    s_matricies[index].identity();
    s_behind[index] = false;
    TQGraphicsState& state = s_states[index];
    state = TQGraphicsState{};
    state.initialIndexCapacity = 96;
    state.initialVertexCapacity = 64;
    s_pairs[index].setDependency(entity);
    return s_pairs[index].self;
}

void TQGraphics::notifyCallback(TQHandle, int, TQHandle) {}

void TQGraphics::update()
{
    // Nothing to place: the camera and the names are not needed (a world
    // without them, as some updates run, has no graphics either).
    if (s_count == 0) return;
    FrameInputs f;
    TQCamera camera(TQCamera::getActive());
    f.view = camera.getViewMatrix();
    f.projection = camera.getProjectionMatrix();
    f.proj = TQStringMap::fetchId("u_proj");
    f.model = TQStringMap::fetchId("u_model");
    f.view_ = TQStringMap::fetchId("u_view");
    f.width = (double)(float)TQEngine_getWidth();
    f.height = (double)(float)TQEngine_getHeight();
    f.identity = mat4::createIdentity();
    f.topLeft = pixelProjection(kTopLeft, f);

    TQComponentTable_walk(
        s_count, 0, [](int i) -> TQHandleDependencyPair& { return s_pairs[i]; }, moveRecord, releaseRecord,
        [&](int i) {
            if (s_flags[i] & MODE_SCREEN_SPACE) place(i, f);
            else TQMeshRenderer(s_mesh_renderers[i]).setType(kRendererWorldSpace);
        },
        TQComponentTable_nothing());
}

TQHandle TQGraphics::screenSpaceIntersect(TQHandle restriction, float x, float y, float* localX, float* localY,
                                          int* verdict)
{
    const int wanted = MODE_SCREEN_SPACE | MODE_HIT_TESTABLE;
    for (int i = 0; i < s_count; ++i) {
        TQHandle self = s_pairs[i].self;
        if (restriction != TQHandle::null && restriction != self) continue;
        if (self.getState() != TQHandle::A || (s_flags[i] & wanted) != wanted || s_behind[i]) continue;
        float lx = x - s_matricies[i][12];
        float ly = y - s_matricies[i][13];
        TQMesh mesh(s_meshes[i]);
        const vec3& lo = *mesh.getMins();
        const vec3& hi = *mesh.getMaxs();
        if (!(lo.x <= lx && lx < hi.x && lo.y <= ly && ly < hi.y)) continue;

        *localX = lx;
        *localY = ly;
        TQHandle script = TQEntity(s_pairs[i].dependency).getFirstComponent(TQHandle::TYPE_SCRIPT, false);
        if (script == TQHandle::null) *verdict = 1;
        else *verdict = TQScript(script).call_isWithin(self, lx, ly) ? 0 : 2;
        return self;
    }
    return TQHandle::null;
}

const char* TQGraphics::check()
{
    const char* broken = TQComponentTable_checkAt(s_count, [](int i) -> const TQHandleDependencyPair& { return s_pairs[i]; });
    if (broken) return broken;
    for (int i = 0; i < s_count; ++i) {
        if (s_meshes[i] == TQHandle::null || s_materials[i] == TQHandle::null ||
            s_mesh_renderers[i] == TQHandle::null || s_entities[i] == TQHandle::null)
            return "record without its children";
        const TQHandle& texture = s_states[i].texture;
        if (texture != TQHandle::null && !texture.isValid()) return "record holding a released texture";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// One graphic

TQGraphics::TQGraphics(TQHandle handle)
{
    m_index = handle.resolveAs(TYPE, "Expecting a graphics handle");
    m_state = &s_states[m_index];
}

void TQGraphics::clear()
{
    TQMesh mesh(s_meshes[m_index]);
    mesh.clear();
    m_mesh = &mesh.record();
    TQMaterial(s_materials[m_index]).clearRangedParameters();
    TQGraphicsState& state = s_states[m_index];
    state.rangeStart = 0;
    dropTexture(state);
    state.rangeOpen = false;
    state.tint = vec4(1.0f, 1.0f, 1.0f, 1.0f);
    s_matricies[m_index].identity();
}

void TQGraphics::setTexture(TQHandle texture)
{
    TQGraphicsState& state = s_states[m_index];
    // Refused before anything changes: a stale texture or another type.
    if (texture != TQHandle::null) (void)TQ3DTexture(texture);
    if (texture != state.texture && state.rangeOpen) {
        TQMaterial(s_materials[m_index])
            .setTexture(TQStringMap::fetchId("t_texture"), state.texture, state.rangeStart,
                        TQMesh(s_meshes[m_index]).getIndexCount());
        state.rangeOpen = false;
    }
    if (texture == state.texture) return;
    if (texture != TQHandle::null) TQ3DTexture(texture).ref();
    dropTexture(state);
    state.texture = texture;
    state.rangeStart = TQMesh(s_meshes[m_index]).getIndexCount();
}

void TQGraphics::commit(bool)
{
    setTexture(TQHandle::null);
}

void TQGraphics::setTint(float r, float g, float b, float a, float additive)
{
    s_states[m_index].tint = vec4(r * a, g * a, b * a, (1.0f - additive) * a);
}

void TQGraphics::setClip(bool on, double x, double y, double width, double height)
{
    TQGraphicsState& state = s_states[m_index];
    state.clipOn = on;
    state.clip[0] = x;
    state.clip[1] = y;
    state.clip[2] = width;
    state.clip[3] = height;
    // Worked out once here rather than for every polygon added.
    state.clipFar[0] = x + width;
    state.clipFar[1] = y + height;
    state.clipFinite = std::isfinite(x) && std::isfinite(y) && std::isfinite(state.clipFar[0]) &&
                       std::isfinite(state.clipFar[1]);
}

void TQGraphics::setMode(int flags)
{
    s_flags[m_index] = flags;
}

template <typename Fill>
void TQGraphics::addFilled(int count, Fill&& fill)
{
    TQMesh(s_meshes[m_index])
        .addPolygonFilled<sizeof(TQGraphicsVertex), offsetof(TQGraphicsVertex, x), 2>(count, [&](uint8_t* out) {
            fill((TQGraphicsVertex*)out);
        });
    m_state->rangeOpen = true;
}

namespace {

void checkCount(int count)
{
    if (count > TQGraphics::MAX_POLYGON) TQ_RAISE("Too many verticies");
    // Scripts pass counts through unchecked: a negative one would copy a
    // negative number of vertices.
    if (count < 0) TQ_RAISE("Negative vertex count");
}

// Which side of the edge through `point` along `direction` p lies on: <= 0
// inside; NaN (from NaN or infinite coordinates) counts as outside.
double clipSide(const double* point, const double* direction, const double* p)
{
    return (p[0] - point[0]) * direction[1] - (p[1] - point[1]) * direction[0];
}

// Whether every vertex lies in the rectangle [x, right] x [y, bottom]; a NaN
// lies nowhere.
bool allInside(const double* vertices, int count, double x, double y, double right, double bottom)
{
#if defined(__SSE2__)
    // Both axes of a vertex at once: the four comparisons of each vertex
    // are two here, and no branch depends on them.
    const __m128d low = _mm_set_pd(y, x), high = _mm_set_pd(bottom, right);
    __m128d in = _mm_castsi128_pd(_mm_set1_epi32(-1));
    for (int i = 0; i < count; ++i) {
        const __m128d p = _mm_loadu_pd(vertices + 4 * i);
        in = _mm_and_pd(in, _mm_and_pd(_mm_cmpge_pd(p, low), _mm_cmple_pd(p, high)));
    }
    return _mm_movemask_pd(in) == 3;
#else
    bool inside = true;
    for (int i = 0; i < count; ++i) {
        const double* p = vertices + 4 * i;
        inside &= (p[0] >= x) & (p[0] <= right) & (p[1] >= y) & (p[1] <= bottom);
    }
    return inside;
#endif
}

TQGraphicsVertex vertexOf(const double* v, const vec4& tint)
{
    return TQGraphicsVertex{(float)v[0], (float)v[1], (float)v[2], (float)v[3], tint};
}

} // namespace

#if defined(__SSE2__)
bool TQGraphics::addInsideQuad(const double* v)
{
    TQGraphicsState& state = *m_state;
    // Wholly inside when the quad's least x and y are on or past the near
    // edges and its greatest on or before the far ones, with no NaN among
    // the positions: the same verdict as allInside. min and max give their
    // second operand when either is NaN, so the least keeps vertex 3's NaN
    // and the greatest vertex 0's, and vertices 1 and 2 are looked at on
    // their own.
    const __m128d p0 = _mm_loadu_pd(v), p1 = _mm_loadu_pd(v + 4), p2 = _mm_loadu_pd(v + 8),
                  p3 = _mm_loadu_pd(v + 12);
    const __m128d lo = _mm_min_pd(_mm_min_pd(p0, p1), _mm_min_pd(p2, p3));
    const __m128d hi = _mm_max_pd(_mm_max_pd(p3, p2), _mm_max_pd(p1, p0));
    const __m128d inside = _mm_and_pd(_mm_cmpord_pd(p1, p2), _mm_and_pd(_mm_cmpge_pd(lo, _mm_loadu_pd(state.clip)),
                                                                       _mm_cmple_pd(hi, _mm_loadu_pd(state.clipFar))));
    if (_mm_movemask_pd(inside) != 3) return false;

    if (!m_mesh) m_mesh = &TQMesh(s_meshes[m_index]).record();
    TQMeshImp& mesh = *m_mesh;
    uint8_t* room;
    if (!TQMeshAppend::polygonRoom<sizeof(TQGraphicsVertex), offsetof(TQGraphicsVertex, x), 2>(mesh, 4, &room))
        return false;
    // Wholly inside, the passes hand the quad on in its own order.
    const __m128 f0 = _mm_movelh_ps(_mm_cvtpd_ps(p0), _mm_cvtpd_ps(_mm_loadu_pd(v + 2)));
    const __m128 f1 = _mm_movelh_ps(_mm_cvtpd_ps(p1), _mm_cvtpd_ps(_mm_loadu_pd(v + 6)));
    const __m128 f2 = _mm_movelh_ps(_mm_cvtpd_ps(p2), _mm_cvtpd_ps(_mm_loadu_pd(v + 10)));
    const __m128 f3 = _mm_movelh_ps(_mm_cvtpd_ps(p3), _mm_cvtpd_ps(_mm_loadu_pd(v + 14)));
    const __m128 tint = _mm_loadu_ps(&state.tint.x);
    static_assert(offsetof(TQGraphicsVertex, mult) == 16, "x, y, u, v, then the tint");
    float* out = (float*)room;
    _mm_storeu_ps(out, f0);
    _mm_storeu_ps(out + 4, tint);
    _mm_storeu_ps(out + 8, f1);
    _mm_storeu_ps(out + 12, tint);
    _mm_storeu_ps(out + 16, f2);
    _mm_storeu_ps(out + 20, tint);
    _mm_storeu_ps(out + 24, f3);
    _mm_storeu_ps(out + 28, tint);
    // Finite positions inside a finite rectangle: no NaN reaches the bounds.
    TQMeshAppend::growBoundsQuad2Held(mesh.mins, mesh.maxs, f0, f1, f2, f3);
    TQMeshAppend::quadAdded(mesh);
    state.rangeOpen = true;
    return true;
}
#endif

void TQGraphics::addDoublePolygon(const double* vertices, int count)
{
    checkCount(count);
    const TQGraphicsState& state = *m_state;
#if defined(__SSE2__)
    // The common case, a quad wholly inside the clip, takes a path of its own.
    if (count == 4 && state.clipOn && state.clipFinite && addInsideQuad(vertices)) return;
#endif
    // Vertices first..count - 1, then 0..first - 1.
    auto addTurned = [&](int first) {
        const vec4 tint = state.tint;
        addFilled(count, [&](TQGraphicsVertex* out) {
            for (int i = 0, k = first; i < count; ++i, k = k + 1 == count ? 0 : k + 1)
                out[i] = vertexOf(vertices + 4 * k, tint);
        });
    };
    if (!state.clipOn) {
        addTurned(0);
        return;
    }

    const double x = state.clip[0], y = state.clip[1], w = state.clip[2], h = state.clip[3];
    // Wholly inside, the four passes only turn the polygon: each starts its
    // output at vertex 1, so it comes out turned by 4 mod n. For finite
    // values these comparisons are exactly the passes' side tests; anything
    // else takes the passes. With the rectangle finite a NaN or infinite
    // vertex coordinate already fails a comparison.
    if (state.clipFinite && allInside(vertices, count, x, y, state.clipFar[0], state.clipFar[1])) {
        if (count >= 3) addTurned(count == 3 ? 1 : 0); // 4 mod 3, 4 mod 4
        return;
    }

    struct Edge {
        double point[2];
        double direction[2];
    };
    const Edge edges[4] = {
        {{x, y}, {1, 0}},          // top: y >= clip y
        {{x + w, y + h}, {-1, 0}}, // bottom: y <= clip y + height
        {{x + w, y}, {0, 1}},      // right: x <= clip x + width
        {{x, y}, {0, -1}},         // left: x >= clip x
    };
    double work[2][CLIP_BUFFER * 4];
    memcpy(work[0], vertices, sizeof(double) * 4 * (size_t)count);
    int n = count;
    int from = 0;
    for (const Edge& e : edges) {
        n = TQGraphics_clipAgainst(e.point, e.direction, work[from], n, work[1 - from], CLIP_BUFFER);
        from = 1 - from;
    }
    const double* out = work[from];
    if (n < 3) return;
    const vec4 tint = state.tint;
    if (n <= MAX_POLYGON) {
        addFilled(n, [&](TQGraphicsVertex* built) {
            for (int i = 0; i < n; ++i) built[i] = vertexOf(out + 4 * i, tint);
        });
        return;
    }
    for (int j = 1; j + 1 < n; ++j) {
        addFilled(3, [&](TQGraphicsVertex* built) {
            built[0] = vertexOf(out, tint);
            built[1] = vertexOf(out + 4 * j, tint);
            built[2] = vertexOf(out + 4 * (j + 1), tint);
        });
    }
}

void TQGraphics::addFloatPolygon(const float* vertices, int count)
{
    checkCount(count);
    const vec4 tint = s_states[m_index].tint;
    addFilled(count, [&](TQGraphicsVertex* built) {
        for (int i = 0; i < count; ++i) {
            const float* v = vertices + 4 * i;
            built[i] = TQGraphicsVertex{v[0], v[1], v[2], v[3], tint};
        }
    });
}

int TQGraphics_clipAgainst(const double* edge, const double* direction, const double* in, int n, double* out,
                           int capacity)
{
    auto side = [&](const double* p) { return clipSide(edge, direction, p); };
    int written = 0;
    auto emit = [&](const double* v) {
        if (written >= capacity) return;
        memcpy(out + 4 * written, v, sizeof(double) * 4);
        ++written;
    };
    for (int i = 0; i < n; ++i) {
        const double* p = in + 4 * i;
        const double* q = in + 4 * ((i + 1) % n);
        double sp = side(p), sq = side(q);
        bool pIn = sp <= 0, qIn = sq <= 0; // NaN: outside
        if (pIn != qIn) {
            double s = sp / (sp - sq);
            double cut[4];
            for (int k = 0; k < 4; ++k) cut[k] = p[k] * (1.0 - s) + q[k] * s;
            emit(cut);
        }
        if (qIn) emit(q);
    }
    return written;
}
