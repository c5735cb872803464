#include "TQCollider.h"

#include "TQColliderResult.h"
#include "TQComponentTable.h"
#include "TQEntity.h"
#include "TQMesh.h"
#include "tqvm/TQNativeError.h"

#include <cfloat>
#include <cmath>

// ---------------------------------------------------------------- tables

int32_t TQCollider::s_count = 0;
TQHandleDependencyPair TQCollider::s_pairs[MAX_COLLIDERS];
TQHandle TQCollider::s_meshes[MAX_COLLIDERS];
int32_t TQCollider::s_types[MAX_COLLIDERS];
uint8_t TQCollider::s_flags[MAX_COLLIDERS];
TQColliderCoarse TQCollider::s_coarse[MAX_COLLIDERS];
mat4a TQCollider::s_matricies[MAX_COLLIDERS];
std::atomic<int32_t> TQCollider::s_last_first{-1};

namespace {

// Where a collider without a mesh keeps its bound: far from any scene, empty.
const vec3 kNowhere(-100000.0f, -100000.0f, -100000.0f);

void ignoreNotification(TQHandle, int, TQHandle) {}

void moveEntry(int from, int to)
{
    TQCollider::s_pairs[to] = TQCollider::s_pairs[from];
    TQCollider::s_meshes[to] = TQCollider::s_meshes[from];
    TQCollider::s_types[to] = TQCollider::s_types[from];
    TQCollider::s_flags[to] = TQCollider::s_flags[from];
    TQCollider::s_coarse[to] = TQCollider::s_coarse[from];
    TQCollider::s_matricies[to] = TQCollider::s_matricies[from];
}

// The bound of an active collider: the mesh's local box through the
// entity's world matrix. The box's corners are symmetric about its centre,
// so the largest absolute component per axis of the turned half size is the
// world box's half extent.
void computeBound(int i)
{
    TQColliderCoarse& coarse = TQCollider::s_coarse[i];
    TQHandle mesh = TQCollider::s_meshes[i];
    if (mesh == TQHandle::null) {
        coarse.centre = kNowhere;
        coarse.radiusSq = 0.0f;
        coarse.halfExtents = vec3(0.0f);
        return;
    }
    TQMesh m(mesh);
    const vec3& mins = *m.getMins();
    const vec3& maxs = *m.getMaxs();
    vec3 c = (mins + maxs) * 0.5f;
    vec3 h = (maxs - mins) * 0.5f;
    const mat4a& world = *TQEntity(TQCollider::s_pairs[i].dependency).getWorldMatrix();
    TQCollider::s_matricies[i] = world;
    coarse.centre = world * c;
    vec3 lo(0.0f), hi(0.0f);
    float radiusSq = 0.0f;
    for (int corner = 0; corner < 8; ++corner) {
        vec3 local((corner & 1) ? h.x : -h.x, (corner & 2) ? h.y : -h.y, (corner & 4) ? h.z : -h.z);
        vec3 turned = (world * vec4(local, 0.0f)).xyz();
        radiusSq = max(radiusSq, turned.magnitudeSquared());
        lo = min(lo, turned);
        hi = max(hi, turned);
    }
    coarse.radiusSq = radiusSq;
    coarse.halfExtents = (hi - lo) * 0.5f;
}

// The transpose of the linear part of m applied to v.
vec3 transposedLinear(const mat4a& m, const vec3& v)
{
    const float* f = m.m;
    return vec3(f[0] * v.x + f[1] * v.y + f[2] * v.z, f[4] * v.x + f[5] * v.y + f[6] * v.z,
                f[8] * v.x + f[9] * v.y + f[10] * v.z);
}

// Whether entry i takes part in casts with `mask`: active, of a selected
// category (every category for MASK_ALL) and with a mesh.
bool castable(int i, int mask, bool allCategories)
{
    if (TQCollider::s_pairs[i].self.getState() != TQHandle::A) return false;
    if (!allCategories && (mask & TQCollider::s_types[i]) == 0) return false;
    return TQCollider::s_meshes[i] != TQHandle::null;
}

} // namespace

// ---------------------------------------------------------------- init

void TQCollider::init()
{
    TQHandle::setNotifyCallback(TQHandle::TYPE_COLLIDER, ignoreNotification);
    s_count = 0;
    s_last_first.store(-1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- update

// An inactive collider keeps its last bound and matrix: casts skip it by its
// state, and it is hittable where it was once it comes back.
void TQCollider::update()
{
    TQComponentTable_walk(
        s_count, 0, [](int i) -> TQHandleDependencyPair& { return s_pairs[i]; }, moveEntry,
        [](int i) { TQMesh::assign(&s_meshes[i], TQHandle::null); }, computeBound, TQComponentTable_nothing());
}

// ---------------------------------------------------------------- operations

TQHandle TQCollider::create(TQHandle entity)
{
    if (entity.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("TQCollider::create Expecting an entity");
    if (s_count >= MAX_COLLIDERS) TQ_RAISE("TQCollider::create exceeded capacity");
    // A stale entity would stay in the pair and make every later update
    // raise; refuse it before anything changes.
    entity.refresh();

    int index = s_count++;
    s_pairs[index].init(TQHandle::TYPE_COLLIDER, index);
    s_meshes[index] = TQHandle::null;
    s_types[index] = 0;
    s_flags[index] = 0;
    s_coarse[index].centre = kNowhere;
    s_coarse[index].radiusSq = 0.0f;
    s_coarse[index].halfExtents = vec3(0.0f);
    s_matricies[index].identity();
    s_pairs[index].setDependency(entity);
    return s_pairs[index].self;
}

TQCollider::TQCollider(TQHandle handle)
    : m_index(handle.resolveAs(TQHandle::TYPE_COLLIDER, "Expecting a collider handle"))
{
}

void TQCollider::setMesh(TQHandle mesh, bool)
{
    if (mesh != TQHandle::null && mesh.getType() != TQHandle::TYPE_MESH) TQ_RAISE("Expecting a mesh");
    TQMesh::assign(&s_meshes[m_index], mesh);
}

// In unsigned arithmetic: `on` comes from property text, and a large value
// must not overflow into undefined behaviour.
void TQCollider::setFlag(int bits, int on)
{
    s_types[m_index] = (int32_t)((uint32_t)(s_types[m_index] & ~bits) + (uint32_t)bits * (uint32_t)on);
}

void TQCollider::setType(int mask)
{
    s_types[m_index] = mask;
}

// ---------------------------------------------------------------- ray casts

// The sphere by its quadratic (the stable form of the roots), then the slab
// test on the box. A ray component of 0 would make 0 x infinity for an
// origin on a face; such an axis instead holds the ray inside its slab when
// the origin is within it (bounds included) and misses otherwise. Not-a-
// number anywhere fails the comparisons and misses.
bool TQColliderCoarse::intersects(const vec3& origin, const vec3& ray, float* t) const
{
    vec3 m = origin - centre;
    float a = dot(ray, ray);
    float b = 2.0f * dot(m, ray);
    float c = dot(m, m) - radiusSq;
    float d = b * b - 4.0f * a * c;
    if (!(d >= 0.0f)) return false;
    float s = std::sqrt(d);
    float q = b < 0.0f ? (-b - s) / 2.0f : (s - b) / 2.0f;
    if (!(q / a >= 0.0f) && !(c / q >= 0.0f)) return false;

    float enter = -INFINITY, leave = INFINITY;
    for (int axis = 0; axis < 3; ++axis) {
        float lo = centre[axis] - halfExtents[axis];
        float hi = centre[axis] + halfExtents[axis];
        if (ray[axis] == 0.0f) {
            if (!(origin[axis] >= lo && origin[axis] <= hi)) return false;
            continue;
        }
        float reciprocal = 1.0f / ray[axis];
        float t1 = (lo - origin[axis]) * reciprocal;
        float t2 = (hi - origin[axis]) * reciprocal;
        enter = max(enter, min(t1, t2));
        leave = min(leave, max(t1, t2));
    }
    if (!(leave >= 0.0f) || !(enter <= leave)) return false;
    *t = enter;
    return true;
}

void TQCollider::rayCast(int mask, const vec3& origin, const vec3& ray, TQColliderResult* result, int* coarseHits,
                         int* meshHits)
{
    result->init(origin, ray);
    float best = FLT_MAX;
    const int count = s_count;
    int start = s_last_first.exchange(-1, std::memory_order_relaxed);
    if (start < 0 || start >= count) start = 0;
    const bool allCategories = mask == MASK_ALL;
    const bool nearestOnly = (mask & MASK_NEAREST) != 0;
    int coarse = 0, exact = 0;
    for (int k = 0; k < count; ++k) {
        int i = start + k < count ? start + k : start + k - count;
        if (!castable(i, mask, allCategories)) continue;
        float entry;
        if (!s_coarse[i].intersects(origin, ray, &entry)) continue;
        if (nearestOnly && entry > best) continue;
        ++coarse;

        mat4a inverse = invert(s_matricies[i]);
        vec3 localOrigin = inverse * origin;
        vec3 localRay = inverse * (origin + ray) - localOrigin;
        float t = FLT_MAX;
        vec3 normal(0.0f);
        if (!TQMesh(s_meshes[i]).collide(localOrigin, localRay, &t, &normal)) continue;
        ++exact;
        result->add(s_pairs[i].self, t, normalize(transposedLinear(inverse, normal)));
        if (t < best) {
            best = t;
            s_last_first.store(i, std::memory_order_relaxed);
        }
    }
    if (coarseHits) *coarseHits = coarse;
    if (meshHits) *meshHits = exact;
}

void TQCollider::generateSphere(const vec3& mins, const vec3& maxs, const mat4a& m, vec3& centre, float& radius)
{
    vec3 corners[8];
    vec3 sum(0.0f);
    for (int corner = 0; corner < 8; ++corner) {
        vec3 p((corner & 1) ? maxs.x : mins.x, (corner & 2) ? maxs.y : mins.y, (corner & 4) ? maxs.z : mins.z);
        corners[corner] = m * p;
        sum += corners[corner] * 0.125f;
    }
    float farthest = 0.0f;
    for (const vec3& p : corners) farthest = max(farthest, (p - sum).magnitudeSquared());
    centre = sum;
    radius = std::sqrt(farthest);
}

int TQCollider::unitMeshCast(int mask, const mat4a& box, TQHandle* colliders, TQHandle* meshes, mat4a* matrices,
                             int max)
{
    // Tested before anything is stored: no room means nothing is written.
    if (max < 1) return 0;
    vec3 centre;
    float radius;
    generateSphere(vec3(-1.0f), vec3(1.0f), box, centre, radius);
    int written = 0;
    for (int i = 0; i < s_count; ++i) {
        if (!castable(i, mask, false)) continue;
        float reach = radius + std::sqrt(s_coarse[i].radiusSq);
        if (!((s_coarse[i].centre - centre).magnitudeSquared() <= reach * reach)) continue;
        matrices[written] = *TQEntity(s_pairs[i].dependency).getWorldMatrix();
        meshes[written] = s_meshes[i];
        colliders[written] = s_pairs[i].self;
        if (++written == max) break;
    }
    return written;
}

// ---------------------------------------------------------------- check

const char* TQCollider::check()
{
    return TQComponentTable_checkAt(s_count, [](int i) -> const TQHandleDependencyPair& { return s_pairs[i]; });
}
